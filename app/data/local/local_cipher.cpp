#include "data/local/local_cipher.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/sqlite.h"

#include <optional>
#include <utility>

namespace veltrano {

namespace {

const QString sealedPrefix = QStringLiteral("vl1:");
constexpr int minimumSealedBytes = crypto::gcmNonceBytes + crypto::gcmTagBytes;

QString keyMismatch() { return QStringLiteral("Local key does not match this database."); }

QByteArray deepCopy(const QByteArray &bytes) { return QByteArray(bytes.constData(), bytes.size()); }

// The proof row as read inside the migration transaction. The statement is
// finished before anything else runs (VACUUM refuses open statements).
struct ProofRow {
    SqlValue proof;
    std::int64_t scrub = 0;
};

std::optional<ProofRow> readProofRow(Database &db)
{
    auto s = db.prepare(QStringLiteral("SELECT proof, scrub FROM local_encryption WHERE id = 1"));
    if (!s.step())
        return std::nullopt;
    return ProofRow{s.value(0), s.integer(1)};
}

// The first column of "PRAGMA wal_checkpoint" is 1 when another connection
// kept the checkpoint from completing (readers on an older snapshot).
bool checkpointWasBusy(Database &db)
{
    auto s = db.prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return s.step() && s.integer(0) != 0;
}

void scrubFreedText(Database &db)
{
    // VACUUM rewrites every page (through the WAL), a complete TRUNCATE
    // checkpoint moves them into the main file, cuts it to its new size and
    // empties the WAL: no page that held plain text survives. Another
    // connection on an older snapshot keeps the checkpoint from completing;
    // scrub then stays 1 and the next open tries again.
    db.exec(QStringLiteral("VACUUM"));
    if (checkpointWasBusy(db))
        throw StateError(QStringLiteral("Close other Veltrano copies to finish local encryption."));
    db.exec(QStringLiteral("UPDATE local_encryption SET scrub = 0 WHERE id = 1"));
    // Only the sealed flag change can be left in the WAL if this one is busy.
    checkpointWasBusy(db);
}

} // namespace

QString sealedValueContext(const QString &scope, const QString &table, const QString &keyValue,
                           const QString &column)
{
    Q_ASSERT(!scope.contains(QLatin1Char('/')) && !table.contains(QLatin1Char('/')) &&
             !column.contains(QLatin1Char('/')));
    return scope + QLatin1Char('/') + table + QLatin1Char('/') + keyValue + QLatin1Char('/') + column;
}

QString localEncryptionProofContext(const QString &scope) { return scope + QStringLiteral("/proof"); }

void installSealedColumnTriggers(Database &db, const SealedColumn &entry)
{
    const QString table = quoteIdentifier(entry.table);
    const QString column = quoteIdentifier(entry.column);
    const QString base = QStringLiteral("encrypted_%1_%2_").arg(entry.table, entry.column);
    // substr(NULL, ...) is NULL, so NULL never starts the trigger; numbers and
    // blobs never compare equal to the text prefix, so they do.
    for (const char *event : {"INSERT", "UPDATE"}) {
        const QString name = base + QString::fromLatin1(event).toLower();
        db.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS %1 BEFORE %2 ON %3 FOR EACH ROW "
                               "WHEN substr(NEW.%4, 1, 4) != 'vl1:' "
                               "BEGIN SELECT RAISE(ABORT, 'Encrypted local data required'); END")
                    .arg(quoteIdentifier(name), QLatin1String(event), table, column));
    }
}

LocalCipher::LocalCipher(const QByteArray &key, RandomSource &random) : _random(&random)
{
    if (key.size() != crypto::aes256KeyBytes)
        throw ArgumentError(QStringLiteral("A 256-bit local key is required."));
    // Our own unshared copy, so the destructor clears the only bytes it owns.
    _key = deepCopy(key);
}

LocalCipher::LocalCipher(const LocalCipher &other) : _key(deepCopy(other._key)), _random(other._random) {}

LocalCipher &LocalCipher::operator=(const LocalCipher &other)
{
    if (this != &other) {
        crypto::secureClear(_key);
        _key = deepCopy(other._key);
        _random = other._random;
    }
    return *this;
}

LocalCipher::~LocalCipher() { crypto::secureClear(_key); }

QString LocalCipher::seal(const QString &context, const QString &plaintext) const
{
    const QByteArray nonce = _random->bytes(crypto::gcmNonceBytes);
    if (nonce.size() != crypto::gcmNonceBytes)
        throw crypto::CryptoFailure();
    QByteArray plain = plaintext.toUtf8();
    const QByteArray sealed = crypto::aes256GcmSeal(_key, nonce, plain, context.toUtf8());
    crypto::secureClear(plain);
    return sealedPrefix + encoding::base64Encode(nonce + sealed);
}

QString LocalCipher::open(const QString &context, const QString &sealed) const
{
    if (!sealed.startsWith(sealedPrefix))
        throw FormatError(QStringLiteral("Expected encrypted local data."));
    const QByteArray bytes = encoding::base64Decode(QStringView(sealed).sliced(sealedPrefix.size()));
    if (bytes.size() < minimumSealedBytes)
        throw FormatError(QStringLiteral("Incomplete encrypted local data."));
    QByteArray plain = crypto::aes256GcmOpen(_key, QByteArrayView(bytes).first(crypto::gcmNonceBytes),
                                             QByteArrayView(bytes).sliced(crypto::gcmNonceBytes), context.toUtf8());
    std::optional<QString> text = encoding::decodeUtf8(plain);
    crypto::secureClear(plain);
    if (!text)
        throw FormatError(QStringLiteral("Encrypted local data is not valid text."));
    return *std::move(text);
}

void LocalCipher::migrate(Database &db, const QString &scope, int version,
                          const std::vector<SealedColumn> &columns) const
{
    // From here on freed pages are overwritten, so sealing leaves no plain
    // text in free pages of the main file.
    db.exec(QStringLiteral("PRAGMA secure_delete=ON"));

    bool scrub = false;
    {
        // Any failure until commit rolls everything back (Transaction's
        // destructor) and passes on unchanged: nothing is ever half-sealed.
        Transaction transaction(db, Transaction::Kind::Immediate);
        db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS local_encryption ("
                               "id INTEGER PRIMARY KEY CHECK(id=1), proof TEXT NOT NULL, scrub INTEGER NOT NULL)"));
        const QString proofContext = localEncryptionProofContext(scope);
        if (const std::optional<ProofRow> row = readProofRow(db)) {
            if (db.userVersion() != version)
                throw StateError(keyMismatch());
            // A proof that does not open (another key, altered bytes) means the
            // same as one that opens to another text: this key is not the
            // database's.
            const auto *proof = std::get_if<QString>(&row->proof);
            QString marker;
            try {
                marker = proof ? open(proofContext, *proof) : QString();
            } catch (const FormatError &) {
                throw StateError(keyMismatch());
            } catch (const AuthenticationError &) {
                throw StateError(keyMismatch());
            }
            if (marker != QLatin1String(localEncryptionMarkerText))
                throw StateError(keyMismatch());
            scrub = row->scrub != 0;
        } else {
            // A current database without its marker is not sealed a second time.
            if (db.userVersion() >= version)
                throw StateError(QStringLiteral("Local encryption marker is missing."));
            for (const SealedColumn &entry : columns)
                sealColumn(db, scope, entry);
            db.run(QStringLiteral("INSERT INTO local_encryption (id, proof, scrub) VALUES (1, ?1, 1)"),
                   seal(proofContext, QLatin1String(localEncryptionMarkerText)));
            db.setUserVersion(version);
            scrub = true;
        }
        for (const SealedColumn &entry : columns)
            installSealedColumnTriggers(db, entry);
        transaction.commit();
    }

    if (scrub)
        scrubFreedText(db);
}

void LocalCipher::sealColumn(Database &db, const QString &scope, const SealedColumn &entry) const
{
    const QString table = quoteIdentifier(entry.table);
    const QString key = quoteIdentifier(entry.key);
    const QString column = quoteIdentifier(entry.column);
    // Read first, then write: updating rows while a SELECT over the same table
    // is still stepping may visit a row twice.
    std::vector<std::pair<QString, QString>> rows;
    {
        auto select = db.prepare(QStringLiteral("SELECT %1, %2 FROM %3").arg(key, column, table));
        while (select.step()) {
            // Both must be text: a NULL or a number is a TypeError that rolls
            // the whole migration back.
            rows.emplace_back(select.text(0), select.text(1));
        }
    }
    // Matching the old value as well means a key that is not unique cannot
    // make one row's sealed value overwrite another's text.
    auto update = db.prepare(QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE %3 = ?2 AND %2 = ?3").arg(table, column, key));
    for (const auto &[keyValue, plain] : rows) {
        update.bindAll(seal(sealedValueContext(scope, entry.table, keyValue, entry.column), plain), keyValue, plain);
        update.run();
        update.reset();
    }
}

} // namespace veltrano
