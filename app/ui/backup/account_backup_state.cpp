/*
 * Runs account backup export and import for the backup screen. run() is the single entry for both
 * actions. It refuses to start while busy and clears the status. It turns FormatError and
 * StateError messages into the status line and any other exception into a generic sentence, and it
 * emits changed() at both ends. Import checks everything before its first write. If a later write
 * fails, it puts back the accounts, mailbox keys and appearance it replaced. Each coroutine holds
 * a QPointer to the state and checks it after waiting, before touching fields.
 */
#include "ui/backup/account_backup_state.h"

#include "data/backup/account_backup_merge.h"
#include "data/backup/appearance_backup.h"
#include "data/settings/appearance_preferences.h"
#include "sync/mailbox_key/imap_experiment.h"

#include <QPointer>

#include <map>
#include <vector>

namespace veltrano::ui {

namespace {

const QString unexpectedFailure()
{
    return QStringLiteral("The account backup could not finish. Check the file and try again.");
}

// "imap.host/username", host in lower case: the mailbox a key is bound to.
QString mailboxOf(const ClientAccount &account) { return account.imapHost().toLower() + u'/' + account.username(); }

// The two meta values an appearance import writes, as they were before it.
class AppearanceSnapshot {
public:
    // Captures both appearance meta keys, with absent ones stored as nullopt, so restore() can
    // remove keys the import created.
    explicit AppearanceSnapshot(ClientStore &store) : _store(store)
    {
        // A pending move of the old synchronised appearance happens first,
        // so the snapshot holds what the import would start from.
        ensureDeviceAppearanceLocal(store);
        for (const QString &key : keys())
            _values[key] = store.syncMeta(key);
    }

    // Writes back only what differs, so a key whose write failed is not
    // written again.
    void restore() const
    {
        for (const auto &[key, value] : _values) {
            if (_store.syncMeta(key) == value)
                continue;
            if (value)
                _store.setSyncMeta(key, *value);
            else
                _store.removeSyncMeta(key);
        }
    }

private:
    static QStringList keys()
    {
        return {QString::fromUtf16(kDeviceAppearanceKey), QString::fromUtf16(kAccountAppearanceKey)};
    }

    ClientStore &_store;
    // Each key maps to its value before the import; nullopt means the key did not exist.
    std::map<QString, std::optional<QString>> _values;
};

// The records an import saves: the backup's records that no mailbox journal
// owns on this device (those are left to mailbox sync), then one account
// record per imported account, without credentials.
std::vector<ClientRecord> importedRecords(ClientStore &store, const AccountBackupBundle &bundle)
{
    std::vector<ClientRecord> records;
    for (const ClientRecord &record : bundle.records()) {
        if (!store.isImapManaged(record.id))
            records.push_back(record);
    }
    for (const ClientAccount &account : bundle.accounts())
        records.push_back({QStringLiteral("account:") + account.id(), QStringLiteral("account"), account.toJson()});
    return records;
}

QString importedStatus(qsizetype count)
{
    // The singular is used only for exactly one: 1 gives "1 account imported...", while 0 or 3
    // give "accounts".
    return QString::number(count) + QStringLiteral(" account") + (count == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" imported. Mail will download after you return.");
}

} // namespace

AccountBackupState::AccountBackupState(AccountBackupInputs inputs, QObject *parent)
    : QObject(parent), _in(std::move(inputs))
{
}

void AccountBackupState::setImportMode(bool importMode)
{
    // A mode switch while an action runs is ignored. Otherwise it drops the chosen file, the
    // status and both passphrases, so nothing carries over between modes.
    if (_busy)
        return;
    _importMode = importMode;
    _backupFile.reset();
    _statusMessage.reset();
    clearPassphrases();
    Q_EMIT changed();
}

void AccountBackupState::clearPassphrases()
{
    _passphrase.clear();
    _confirmation.clear();
}

QCoro::Task<void> AccountBackupState::run(Action action)
{
    // A call while another action runs returns at once without touching state.
    if (_busy)
        co_return;
    const QPointer<AccountBackupState> self(this);
    _busy = true;
    // The previous message is cleared, so a success that sets no message leaves the line empty.
    _statusMessage.reset();
    Q_EMIT changed();
    std::optional<QString> failure;
    try {
        // action() is called only after the busy check, so submit's choice between import and save
        // uses the mode at this moment.
        auto running = action();
        co_await std::move(running);
    } catch (const FormatError &e) {
        failure = e.message();
    } catch (const StateError &e) {
        failure = e.message();
    } catch (...) {
        failure = unexpectedFailure();
    }
    // If the state was destroyed or detached during the action, neither the failure nor the busy
    // flag is written back.
    if (!self || !_attached)
        co_return;
    if (failure)
        _statusMessage = failure;
    _busy = false;
    Q_EMIT changed();
}

QCoro::Task<void> AccountBackupState::chooseFile()
{
    const QPointer<AccountBackupState> self(this);
    auto running = run([this, self]() -> QCoro::Task<void> {
        // The picker is capped at the account backup size limit. A cancelled pick returns nothing
        // and keeps any file chosen earlier.
        auto picking = _in.picker.pick(AttachmentPicker::kAccountBackupLimitBytes);
        std::optional<MailAttachment> file = co_await std::move(picking);
        if (file && self && _attached)
            _backupFile = std::move(file);
    });
    co_await std::move(running);
}

QCoro::Task<void> AccountBackupState::submit()
{
    auto running = run([this]() { return _importMode ? importBackup() : saveBackup(); });
    co_await std::move(running);
}

QCoro::Task<void> AccountBackupState::importBackup()
{
    const QPointer<AccountBackupState> self(this);
    // Everything the import needs after its first wait is held here, so it
    // can finish its writes (and their rollback) without the screen.
    const QString passphrase = _passphrase;
    ClientStore &store = _in.store;
    const AccountVault vault = _in.vault;
    const ImapKeyVault keyVault = _in.keyVault;
    const auto onImported = _in.onImported;
    const QList<ClientAccount> existing = _in.accounts;

    // Passphrase and file checks throw before anything is decrypted. A chosen file with no bytes
    // or empty bytes counts as no file.
    AccountBackup::validatePassphrase(passphrase);
    if (!_backupFile || !_backupFile->bytes() || _backupFile->bytes()->isEmpty())
        throw FormatError(QStringLiteral("Choose an account backup first."));
    auto decrypting = _in.backup.decrypt(*_backupFile->bytes(), passphrase);
    const AccountBackupBundle bundle = co_await std::move(decrypting);

    // Every check before the first write.
    const json::Json appearance = normalizeAppearanceBackup(bundle.appearance());
    std::map<QString, QString> keys;
    for (const ClientAccount &account : bundle.accounts()) {
        const auto key = bundle.mailboxKeys().find(account.id());
        if (key == bundle.mailboxKeys().end())
            continue;
        // Each key is parsed for its account's mailbox before any write, and the result is unused.
        // Accounts with no key in the backup are skipped.
        ImapExperiment::parse(key->second, mailboxOf(account));
        keys[account.id()] = key->second;
    }
    // This merged list is what the vault receives and what onImported is given.
    const QList<ClientAccount> merged = mergeImportedAccounts(existing, bundle.accounts());

    // What a failed write puts back.
    auto readingAccounts = vault.read();
    const QList<ClientAccount> previousAccounts = co_await std::move(readingAccounts);
    std::map<QString, std::optional<QString>> previousKeys;
    for (const ClientAccount &account : bundle.accounts()) {
        auto reading = keyVault.read(account.id());
        std::optional<QString> key = co_await std::move(reading);
        // An empty stored key counts as no key, so rollback removes the slot instead of writing an
        // empty string.
        if (key && key->isEmpty())
            key.reset();
        previousKeys[account.id()] = std::move(key);
    }

    // This write comes before the try block, so if it throws, the error goes straight to run()
    // with no rollback step.
    auto writingAccounts = vault.write(merged);
    co_await std::move(writingAccounts);

    std::exception_ptr failure;
    std::optional<AppearanceSnapshot> appearanceBefore;
    try {
        for (const auto &[accountId, text] : keys) {
            auto writing = keyVault.write(accountId, text);
            co_await std::move(writing);
        }
        const std::vector<ClientRecord> records = importedRecords(store, bundle);
        // The snapshot is taken just before the appearance import, so appearance is restored only
        // if this point was reached.
        appearanceBefore.emplace(store);
        importAppearanceBackup(store, appearance);
        // Last: the records commit in one transaction or not at all.
        store.saveAll(records);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Best effort: each step of the rollback is tried even when an
        // earlier one failed; the import's own failure is what is reported.
        if (appearanceBefore) {
            try {
                appearanceBefore->restore();
            } catch (...) {
            }
        }
        // Accounts are put back from the vault's contents read before the write, not from the list
        // captured at the start.
        try {
            auto restoring = vault.write(previousAccounts);
            co_await std::move(restoring);
        } catch (...) {
        }
        for (const auto &[accountId, key] : previousKeys) {
            try {
                // A key that existed before is written back. One that did not is removed from its
                // slot, including slots this import never wrote.
                auto restoring = key ? keyVault.write(accountId, *key)
                                     : keyVault.store().remove(ImapKeyVault::slotKey(accountId));
                co_await std::move(restoring);
            } catch (...) {
            }
        }
        // The original failure reaches run(), which shows its message.
        std::rethrow_exception(failure);
    }

    // Called only after every write succeeded, with the merged list, and awaited even if the
    // screen has gone.
    if (onImported) {
        auto telling = onImported(merged);
        co_await std::move(telling);
    }
    if (!self || !_attached)
        co_return;
    _backupFile.reset();
    // The count is of accounts in the backup, not of newly added ones: importing two that already
    // exist still reports "2 accounts imported".
    _statusMessage = importedStatus(bundle.accounts().size());
    clearPassphrases();
}

QCoro::Task<void> AccountBackupState::saveBackup()
{
    const QPointer<AccountBackupState> self(this);
    const QString passphrase = _passphrase;
    // Saving requires the confirmation to equal the passphrase exactly; import never reads the
    // confirmation.
    AccountBackup::validatePassphrase(passphrase);
    if (_confirmation != passphrase)
        throw FormatError(QStringLiteral("The passphrases do not match."));
    auto readingAccounts = _in.vault.read();
    const QList<ClientAccount> accounts = co_await std::move(readingAccounts);
    if (accounts.isEmpty())
        throw StateError(QStringLiteral("Connect an email account before saving a backup."));
    if (!self)
        co_return;
    std::map<QString, QString> keys;
    for (const ClientAccount &account : accounts) {
        auto reading = _in.keyVault.read(account.id());
        const std::optional<QString> key = co_await std::move(reading);
        if (!self)
            co_return;
        // Only non-empty keys go into the backup; an account without one is saved without a
        // mailbox key.
        if (key && !key->isEmpty())
            keys[account.id()] = *key;
    }
    // Only identity and signature records are exported alongside accounts, keys and appearance.
    std::vector<ClientRecord> records = _in.store.recordsOfKind(QStringLiteral("identity"));
    for (ClientRecord &record : _in.store.recordsOfKind(QStringLiteral("signature")))
        records.push_back(std::move(record));
    auto encrypting = _in.backup.encrypt(accounts, std::move(records), passphrase,
                                         exportAppearanceBackup(_in.store), std::move(keys));
    const QByteArray bytes = co_await std::move(encrypting);
    if (!self)
        co_return;
    // The encrypted bytes are offered under the fixed backup file name, with the size taken from
    // the byte count.
    auto saving = _in.exporter.save(
        MailAttachment(QString::fromUtf16(kBackupFileName), bytes.size(), MailAttachmentExtras{.bytes = bytes}));
    const bool saved = co_await std::move(saving);
    if (!self || !_attached)
        co_return;
    // A declined save is reported as a status, not an error, and keeps the passphrases for another
    // try.
    if (!saved) {
        _statusMessage = QStringLiteral("Save cancelled. No backup was saved.");
        co_return;
    }
    _statusMessage = QStringLiteral("Encrypted account backup saved. Keep the file and passphrase in separate safe places.");
    // Passphrases are cleared only after a successful save.
    clearPassphrases();
}

} // namespace veltrano::ui
