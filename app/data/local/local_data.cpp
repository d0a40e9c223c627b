#include "data/local/local_data.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "data/local/local_data_failures.h"
#include "data/local/local_key_store.h"
#include "data/signin/imap_login_policy.h"
#include "platform/fixed_app_paths.h"
#include "data/gate/sync_operation_failures.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <utility>

namespace veltrano {

namespace {

const QString keyUnavailableSentence =
    QStringLiteral("The local encryption key is unavailable. Existing data has not been replaced.");
const QString keyMismatchSentence =
    QStringLiteral("The local encryption key does not match. Existing data has not been replaced.");
const QString storageDamagedSentence =
    QStringLiteral("Veltrano local storage is damaged. Existing files have not been replaced.");

constexpr int localKeyBytes = 32;

// The cipher of the stored key, proven against the key store's proof when
// there is one. Whatever goes wrong here means the key does not fit.
LocalCipher provenCipher(const QString &storedKey, const std::optional<QString> &proof, RandomSource &random)
{
    try {
        QByteArray key = encoding::base64Decode(QStringView(storedKey));
        const LocalCipher cipher(key, random);
        crypto::secureClear(key);
        if (proof && cipher.open(QLatin1String(localKeyProofContext), *proof) != QLatin1String(localKeyProofText))
            throw LocalDataKeyUnavailable(keyMismatchSentence);
        return cipher;
    } catch (const LocalDataKeyUnavailable &) {
        throw;
    } catch (const Failure &) {
        throw LocalDataKeyUnavailable(keyMismatchSentence);
    }
}

// Draft attachments that nothing refers to any more. The clean-up only
// frees space: a failure to collect the retained ids skips it, and its own
// failure is ignored, so neither can keep the local data from opening.
void cleanUpDraftAttachments(ClientStore &settings, SqliteDraftRepository &drafts)
{
    QSet<QString> retained;
    try {
        retained = settings.retainedDraftAttachmentIds();
    } catch (const std::exception &) {
        return;
    }
    try {
        drafts.cleanupUnusedAttachments(retained);
    } catch (const std::exception &) {
    }
}

} // namespace

QString LocalData::resolveFolder(const QString &directory)
{
    const QString created = FixedAppPaths(directory).supportFolder();
    const QString resolved = QFileInfo(created).canonicalFilePath();
    if (resolved.isEmpty())
        throw StateError(QStringLiteral("The local data folder could not be found."));
    return resolved;
}

QString LocalData::keySlot(const QString &resolvedFolder)
{
    // Native separators: the slot names the folder as the platform writes it.
    const QByteArray digest = crypto::sha256(QDir::toNativeSeparators(resolvedFolder).toUtf8());
    return QStringLiteral("veltrano.local-data-key.v1:") + encoding::base64UrlEncode(digest);
}

QString LocalData::archiveKeySlot(const QString &liveSlot, const QString &archiveName)
{
    return liveSlot + QStringLiteral(":archive:") + archiveName;
}

bool LocalData::holdsEncryptedData(const QString &path, int threshold)
{
    const QFileInfo file(path);
    if (!file.exists() || file.size() == 0)
        return false;
    // A file without a write-ahead log is complete by itself and is read as
    // an immutable snapshot, which creates no -wal or -shm file beside it.
    // With a log present (another connection, or an unclean end) a plain
    // read-only connection sees the log too.
    const bool hasLog = QFileInfo::exists(path + QStringLiteral("-wal"));
    Database db(path, hasLog ? Database::Mode::ReadOnly : Database::Mode::ReadOnlySnapshot);
    return db.userVersion() >= threshold || db.tableExists(QStringLiteral("local_encryption"));
}

bool LocalData::holdsEncryptedStores(const QString &resolvedFolder)
{
    // The settings store is sealed from version 2 on, the drafts database
    // from version 3 on.
    const QDir files(resolvedFolder);
    return holdsEncryptedData(files.filePath(QLatin1String(settingsFileName)), 2)
        || holdsEncryptedData(files.filePath(QLatin1String(draftsFileName)), 3);
}

void LocalData::verifyOrRepair(const QString &name, const IntegrityCheck &check)
{
    static const QRegularExpression indexWord(QStringLiteral("(?<![\\p{L}\\p{N}_])index(?![\\p{L}\\p{N}_])"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList issues = check.issues();
    if (issues.isEmpty())
        return;
    const bool onlyIndexes = std::all_of(issues.cbegin(), issues.cend(),
                                         [](const QString &issue) { return indexWord.match(issue).hasMatch(); });
    if (onlyIndexes) {
        check.rebuildIndexes();
        issues = check.issues();
        if (issues.isEmpty())
            return;
    }
    throw LocalDataCorrupt(
        QStringLiteral("The local %1 database is damaged. Existing files have not been replaced.").arg(name));
}

std::exception_ptr LocalData::mappedFailure(std::exception_ptr failure, bool corruptToo)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SqliteError &error) {
        switch (error.primaryCode()) {
        case 5:  // SQLITE_BUSY
        case 6:  // SQLITE_LOCKED
            return std::make_exception_ptr(SyncOperationBusy());
        case 11: // SQLITE_CORRUPT
        case 26: // SQLITE_NOTADB
            if (corruptToo)
                return std::make_exception_ptr(LocalDataCorrupt(storageDamagedSentence));
            break;
        default:
            break;
        }
    } catch (...) {
    }
    return failure;
}

QCoro::Task<LocalData> LocalData::open(QString directory, SecureStore &secureStore, Clock &clock, RandomSource &random)
{
    const QString folder = resolveFolder(directory);
    // Sign-in cooldowns and gates live beside the local data from here on,
    // shared with every other process of this folder.
    ImapLoginPolicy::configureDirectory(folder);
    const QString slot = keySlot(folder);
    const QDir files(folder);
    LocalKeyStore keyStore(folder);

    // The key store's exclusive transaction stays open across the awaits
    // below on purpose: it is this open's own connection, and holding it is
    // what keeps other processes from opening or resetting meanwhile.
    std::unique_ptr<ClientStore> settings;
    std::unique_ptr<SqliteDraftRepository> drafts;
    std::exception_ptr failure;
    try {
        const std::optional<QString> proof = keyStore.lock();
        std::optional<QString> storedKey = co_await secureStore.read(slot);
        if (!storedKey) {
            if (proof || holdsEncryptedStores(folder))
                throw LocalDataKeyUnavailable(keyUnavailableSentence);
            QByteArray fresh = random.bytes(localKeyBytes);
            storedKey = encoding::base64Encode(fresh);
            crypto::secureClear(fresh);
            co_await secureStore.write(slot, *storedKey);
        }
        const LocalCipher cipher = provenCipher(*storedKey, proof, random);

        settings = std::make_unique<ClientStore>(files.filePath(QLatin1String(settingsFileName)), cipher, clock, random);
        drafts = std::make_unique<SqliteDraftRepository>(files.filePath(QLatin1String(draftsFileName)), cipher, clock,
                                                         random);
        verifyOrRepair(QStringLiteral("settings"),
                       {[&] { return settings->integrityIssues(); }, [&] { settings->rebuildIndexes(); }});
        verifyOrRepair(QStringLiteral("drafts"),
                       {[&] { return drafts->integrityIssues(); }, [&] { drafts->rebuildIndexes(); }});
        cleanUpDraftAttachments(*settings, *drafts);
        if (!proof)
            keyStore.insertProof(cipher.seal(QLatin1String(localKeyProofContext), QLatin1String(localKeyProofText)));
        keyStore.commitAndClose();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (drafts)
            drafts->close();
        if (settings)
            settings->close();
        keyStore.abandon();
        std::rethrow_exception(mappedFailure(failure, true));
    }
    co_return LocalData(std::move(settings), std::move(drafts));
}

LocalData::LocalData(std::unique_ptr<ClientStore> settings, std::unique_ptr<SqliteDraftRepository> drafts)
    : _settings(std::move(settings)), _drafts(std::move(drafts))
{
}

LocalData &LocalData::operator=(LocalData &&other) noexcept
{
    if (this != &other) {
        close();
        _settings = std::move(other._settings);
        _drafts = std::move(other._drafts);
    }
    return *this;
}

LocalData::~LocalData() { close(); }

void LocalData::close() noexcept
{
    if (_drafts) {
        _drafts->close();
        _drafts.reset();
    }
    if (_settings) {
        _settings->close();
        _settings.reset();
    }
}

} // namespace veltrano
