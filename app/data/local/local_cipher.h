#pragma once
// Sealed values: the text columns of the local stores hold
//   "vl1:" + base64(nonce(12) ‖ AES-256-GCM ciphertext ‖ tag(16))
// under the 256-bit local key, with a context naming the value's place
// (scope, table, row key, column) as associated data, so that a value copied
// to another row or column no longer opens.
//
// A database managed by migrate() is in one of three states:
//   plain          no local_encryption row, user_version below the store's;
//   scrub pending  sealed, local_encryption.scrub = 1 (the file or its WAL
//                  may still hold freed plain text);
//   sealed         scrub = 0.
// plain -> scrub pending happens in one transaction together with the
// version change; scrub pending -> sealed after a complete checkpoint.
// Once sealed, triggers keep every listed column sealed or NULL.

#include "platform/random_source.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace veltrano {

class Database;

// A column whose values migrate() seals: `key` names the column that
// identifies a row (its value becomes part of each value's context).
struct SealedColumn {
    QString table;
    QString key;
    QString column;
};

// The key-check text sealed into every local database's proof row.
// FROZEN: databases on users' devices are proven against these exact 28
// bytes; changing them makes every existing database refuse its key.
inline constexpr char localEncryptionMarkerText[] = "Veltrano local key check v1.";
static_assert(sizeof(localEncryptionMarkerText) - 1 == 28);

// scope/table/keyValue/column. Scope, table and column are our own names
// without "/", so only the key value may hold one and the split stays
// unambiguous; a value context has four parts, the proof context two, so
// they never meet.
QString sealedValueContext(const QString &scope, const QString &table, const QString &keyValue,
                           const QString &column);
// scope + "/proof".
QString localEncryptionProofContext(const QString &scope);

// Creates, if missing, the triggers encrypted_<table>_<column>_insert and
// _update that refuse a value not starting "vl1:" in the column. migrate()
// installs them for every column it seals; a store that adds a sealed column
// to an already sealed file installs that column's pair itself, in the same
// transaction that fills it.
void installSealedColumnTriggers(Database &db, const SealedColumn &column);

class LocalCipher {
public:
    // `key` must be 32 bytes, else ArgumentError "A 256-bit local key is
    // required.". `random` must outlive the cipher.
    explicit LocalCipher(const QByteArray &key, RandomSource &random = RandomSource::secure());
    LocalCipher(const LocalCipher &other);
    LocalCipher &operator=(const LocalCipher &other);
    ~LocalCipher();

    // Seals the UTF-8 bytes of `plaintext` under a fresh random nonce.
    QString seal(const QString &context, const QString &plaintext) const;
    // Failures: FormatError "Expected encrypted local data." (no prefix),
    // "Invalid base64 text.", "Incomplete encrypted local data." (under 28
    // bytes), "Encrypted local data is not valid text." (not UTF-8), and
    // AuthenticationError for another key, another context or altered bytes.
    QString open(const QString &context, const QString &sealed) const;

    // Proves the key against the database, seals an older plain database in
    // place, installs the triggers and scrubs freed plain text. `db` must not
    // be inside a transaction. Table and column names come from our code;
    // they are quoted all the same.
    void migrate(Database &db, const QString &scope, int version, const std::vector<SealedColumn> &columns) const;

private:
    void sealColumn(Database &db, const QString &scope, const SealedColumn &entry) const;

    QByteArray _key;
    RandomSource *_random;
};

} // namespace veltrano
