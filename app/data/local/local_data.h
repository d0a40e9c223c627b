#pragma once
// What one process opens under one local key: the settings store
// (client-data.db) and the drafts database (veltrano.db) of a data folder,
// sharing one LocalCipher. Start-up opens it once for the life of the
// process; background entries open their own on the same folder and close it
// when their run ends. Whoever opened a LocalData owns both stores.
//
// The folder is resolved through symbolic links first and every file lies in
// the resolved folder:
//   client-data.db   settings and synchronisation state (ClientStore)
//   veltrano.db      drafts (SqliteDraftRepository)
//   local-key.db     the key proof and the open/reset lock (LocalKeyStore)
// The local key (32 random bytes) lives in secure storage as base64 text
// under the folder's slot, keySlot(folder), so each folder has its own key.
//
// Between processes, open() and archiveUnreadableCopy() hold the key store's
// exclusive transaction from start to end: a second opener or resetter fails
// at once with SyncOperationBusy. Within the stores SQLite's own locks apply.
//
// States: open (from a successful open()) -> closed (close() or destruction,
// which close the drafts database and then the settings store).

#include "data/settings/client_store.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "platform/clock.h"
#include "platform/random_source.h"
#include "platform/secure_store.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>

namespace veltrano {

class LocalData {
public:
    static constexpr char settingsFileName[] = "client-data.db";
    static constexpr char draftsFileName[] = "veltrano.db";
    static constexpr char recoveryFolderName[] = "local-data-recovery";

    // Opens the local data of `directory` (created with missing parents):
    // takes the key store's lock, reads the folder's key from secure storage
    // (creating one only while the folder holds no encrypted data), proves
    // it, opens both stores, checks their integrity (rebuilding indexes when
    // that is all they need), clears unused draft attachments and writes the
    // proof on a first open.
    // Failures: LocalDataKeyUnavailable, LocalDataCorrupt (SQLite 11 and 26
    // from any of the databases), SyncOperationBusy (SQLite 5 and 6), the
    // stores' own refusals and any other failure unchanged. A failure leaves
    // nothing open and writes no proof; a key stored on the way stays stored.
    // Every argument must outlive the task, and `clock` and `random` the
    // LocalData.
    static QCoro::Task<LocalData> open(QString directory, SecureStore &secureStore, Clock &clock = Clock::system(),
                                       RandomSource &random = RandomSource::secure());

    // Runs after each recovery copy is written and before it is verified
    // (tests alter the copy here to show that verification holds).
    using CopyCheckpoint = std::function<void(const QString &copyPath)>;

    // Moves the unreadable local copy of `directory` into a new subfolder of
    // "local-data-recovery" and returns that subfolder: verified copies of
    // the stores' files (length and SHA-256) first, and only when every copy
    // verified, the key moves to its archive slot, the originals are deleted
    // and local-key.db moves into the archive. The key is never written to
    // a file. Failures: StateError "No protected local data needs
    // recovery.", StateError "The encrypted recovery copy did not verify.",
    // SyncOperationBusy, and file-system or secure-storage failures
    // unchanged. Copies already made stay in the archive.
    static QCoro::Task<QString> archiveUnreadableCopy(QString directory, SecureStore &secureStore,
                                                      Clock &clock = Clock::system(), CopyCheckpoint checkpoint = {});

    // "veltrano.local-data-key.v1:" + base64url (padded) of SHA-256 over the
    // UTF-8 of the resolved folder path in native form.
    static QString keySlot(const QString &resolvedFolder);
    // Where a reset keeps the key of an archived copy: the live slot +
    // ":archive:" + the archive subfolder's name.
    static QString archiveKeySlot(const QString &liveSlot, const QString &archiveName);
    // Creates `directory` with missing parents (owner only) and resolves its
    // symbolic links.
    static QString resolveFolder(const QString &directory);

    // A store's integrity check, for verifyOrRepair().
    struct IntegrityCheck {
        std::function<QStringList()> issues;
        std::function<void()> rebuildIndexes;
    };
    // No issues: done. Only issues naming an index (the whole word, any
    // case): rebuild the indexes and ask again. Anything left fails with
    // LocalDataCorrupt "The local <name> database is damaged. ...".
    static void verifyOrRepair(const QString &name, const IntegrityCheck &check);

    // Whether `path` holds encrypted data: it exists, is not empty, and its
    // user_version is at least `threshold` or it has a local_encryption
    // table. Looks without changing anything; SQLite errors propagate.
    static bool holdsEncryptedData(const QString &path, int threshold);
    // Either store of the folder holds encrypted data (settings from version
    // 2, drafts from version 3).
    static bool holdsEncryptedStores(const QString &resolvedFolder);

    // How open() reports a failure: an SQLite error with primary result code
    // 5 (busy) or 6 (locked) becomes SyncOperationBusy; with `corruptToo`,
    // 11 (corrupt) and 26 (not a database) become LocalDataCorrupt "Veltrano
    // local storage is damaged. ..."; everything else stays as it is.
    static std::exception_ptr mappedFailure(std::exception_ptr failure, bool corruptToo);

    LocalData(LocalData &&other) noexcept = default;
    LocalData &operator=(LocalData &&other) noexcept;
    ~LocalData();

    ClientStore &settings() { return *_settings; }
    SqliteDraftRepository &drafts() { return *_drafts; }
    bool isOpen() const noexcept { return _settings != nullptr; }

    // Closes the drafts database, then the settings store; idempotent.
    void close() noexcept;

private:
    LocalData(std::unique_ptr<ClientStore> settings, std::unique_ptr<SqliteDraftRepository> drafts);

    // Declared in this order: the drafts database goes first.
    std::unique_ptr<ClientStore> _settings;
    std::unique_ptr<SqliteDraftRepository> _drafts;
};

} // namespace veltrano
