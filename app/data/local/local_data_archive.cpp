// The reset of an unreadable local copy: the stores' files are copied into
// a recovery archive and verified before anything is deleted, and the key
// that opens them is kept in secure storage beside the archive.
#include "data/local/local_data.h"

#include "core/crypto.h"
#include "data/local/local_key_store.h"
#include "data/signin/imap_login_policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace veltrano {

namespace {

// The stores' files, in the order they are copied and deleted.
const std::array<const char *, 6> storeFiles{"client-data.db", "client-data.db-wal", "client-data.db-shm",
                                             "veltrano.db",    "veltrano.db-wal",    "veltrano.db-shm"};
// The key store's files, moved into the archive once the copies are gone.
const std::array<const char *, 4> keyStoreFiles{"local-key.db", "local-key.db-journal", "local-key.db-wal",
                                                "local-key.db-shm"};

constexpr qint64 chunkBytes = 64 * 1024;

const QString notVerifiedSentence = QStringLiteral("The encrypted recovery copy did not verify.");

[[noreturn]] void fileFailure() { throw StateError(QStringLiteral("The recovery archive could not be written.")); }

// The current UTC time with every non-digit of its ISO 8601 form removed:
// year to milliseconds, 17 digits. (Microseconds would follow when not zero;
// the clock has none.)
QString archiveName(Clock &clock) { return clock.now().toUTC().toString(QStringLiteral("yyyyMMddHHmmsszzz")); }

// A new, empty folder for this reset; an existing one is never reused.
QString createArchiveFolder(const QDir &data, Clock &clock)
{
    const QString recovery = data.filePath(QLatin1String(LocalData::recoveryFolderName));
    const QString name = archiveName(clock);
    if (!QDir().mkpath(recovery) || !QDir(recovery).mkdir(name))
        fileFailure();
    return QDir(recovery).filePath(name);
}

// Copies `from` into the new file `to` and forces it to the disk, so that a
// verified copy is still there when the original is gone after a crash.
void copyFile(const QString &from, const QString &to)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fileFailure();
    QByteArray chunk;
    do {
        chunk = source.read(chunkBytes);
        if (chunk.isNull() && source.error() != QFileDevice::NoError)
            fileFailure();
        if (target.write(chunk) != chunk.size())
            fileFailure();
    } while (!chunk.isEmpty());
    if (!target.flush())
        fileFailure();
#ifdef Q_OS_UNIX
    if (::fsync(target.handle()) != 0)
        fileFailure();
#endif
}

struct Fingerprint {
    qint64 length = 0;
    QByteArray sha256;
};

// Length and SHA-256 of a file, read as a stream.
Fingerprint fingerprint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fileFailure();
    crypto::Sha256Stream digest;
    Fingerprint print;
    while (true) {
        const QByteArray chunk = file.read(chunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                fileFailure();
            break;
        }
        print.length += chunk.size();
        digest.add(chunk);
    }
    print.sha256 = digest.finish();
    return print;
}

// Copies every store file that exists into the archive and verifies each
// copy against its original; returns the names copied. Nothing is deleted.
QStringList copyVerified(const QDir &data, const QDir &archive, const LocalData::CopyCheckpoint &checkpoint)
{
    QStringList copied;
    for (const char *name : storeFiles) {
        const QString original = data.filePath(QLatin1String(name));
        if (!QFileInfo::exists(original))
            continue;
        const QString copy = archive.filePath(QLatin1String(name));
        copyFile(original, copy);
        if (checkpoint)
            checkpoint(copy);
        const Fingerprint a = fingerprint(original);
        const Fingerprint b = fingerprint(copy);
        if (a.length != b.length || !crypto::constantTimeEquals(a.sha256, b.sha256))
            throw StateError(notVerifiedSentence);
        copied << QLatin1String(name);
    }
    return copied;
}

} // namespace

QCoro::Task<QString> LocalData::archiveUnreadableCopy(QString directory, SecureStore &secureStore, Clock &clock,
                                                      CopyCheckpoint checkpoint)
{
    const QString folder = resolveFolder(directory);
    ImapLoginPolicy::configureDirectory(folder);
    const QDir data(folder);
    const QString slot = keySlot(folder);
    LocalKeyStore keyStore(folder);

    // Held from here until the copied files are gone: no process can open
    // the local data while it is being archived.
    QString archive;
    std::exception_ptr failure;
    try {
        const std::optional<QString> proof = keyStore.lock();
        if (!proof && !holdsEncryptedStores(folder))
            throw StateError(QStringLiteral("No protected local data needs recovery."));
        archive = createArchiveFolder(data, clock);
        const QStringList copied = copyVerified(data, QDir(archive), checkpoint);

        // The archived stores open only with this key: keep it beside the
        // archive before anything is deleted. When that fails, the reset
        // fails with every file in place.
        const QString keptSlot = archiveKeySlot(slot, QFileInfo(archive).fileName());
        if (const std::optional<QString> key = co_await secureStore.read(slot))
            co_await secureStore.write(keptSlot, *key);

        for (const QString &name : copied) {
            if (!QFile::remove(data.filePath(name)))
                throw StateError(QStringLiteral("A local file could not be removed. Close other Veltrano windows."));
        }
        keyStore.commitAndClose();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        keyStore.abandon();
        std::rethrow_exception(mappedFailure(failure, false));
    }

    for (const char *name : keyStoreFiles) {
        const QString from = data.filePath(QLatin1String(name));
        if (QFileInfo::exists(from) && !QFile::rename(from, QDir(archive).filePath(QLatin1String(name))))
            fileFailure();
    }
    co_await secureStore.remove(slot);
    co_return archive;
}

} // namespace veltrano
