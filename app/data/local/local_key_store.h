#pragma once
// The key store local-key.db of a data folder: the proof that the local key
// fits the folder's data, and the lock that serialises opening and resetting
// the local data between processes.
//
// Table local_key (id INTEGER PRIMARY KEY CHECK(id=1), proof TEXT NOT NULL)
// holds at most one row: the sealed localKeyProofText under
// localKeyProofContext, written by the first successful open of the folder
// and only compared afterwards.
//
// States: open (constructed) -> locked (lock(): an exclusive transaction,
// taken with a busy timeout of 0, so a second process fails at once with
// SQLite busy instead of waiting) -> committed or abandoned -> closed.
// Destruction abandons an uncommitted transaction: the rollback runs (its
// failure ignored) and the connection closes, which also frees the lock when
// the process dies. No other connection ever writes the file.

#include "core/sqlite.h"

#include <QString>

#include <optional>

namespace veltrano {

// The key-check text and its associated data. FROZEN: key stores on users'
// devices hold this exact proof; the context is used for nothing else (it
// has two parts, like a store's proof context, under a scope no store has).
inline constexpr char localKeyProofText[] = "Veltrano local key v1";
inline constexpr char localKeyProofContext[] = "local-key/proof";
static_assert(sizeof(localKeyProofText) - 1 == 21);
static_assert(sizeof(localKeyProofContext) - 1 == 15);

class LocalKeyStore {
public:
    static constexpr char fileName[] = "local-key.db";

    // Opens (SQLite creates it when missing) "<folder>/local-key.db".
    explicit LocalKeyStore(const QString &folder);
    ~LocalKeyStore();
    LocalKeyStore(const LocalKeyStore &) = delete;
    LocalKeyStore &operator=(const LocalKeyStore &) = delete;

    // Takes the exclusive lock, creates the table when missing and returns
    // the stored proof, if any. SQLite busy (5) when another process holds it.
    std::optional<QString> lock();
    void insertProof(const QString &sealedProof);
    // Commits the transaction and closes the connection.
    void commitAndClose();
    // Rolls back (ignoring a failure of that) and closes; idempotent.
    void abandon() noexcept;

private:
    Database _db;
};

} // namespace veltrano
