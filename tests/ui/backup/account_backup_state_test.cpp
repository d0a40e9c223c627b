// The account backup screen's state with real cryptography, a real settings
// store and secure storage in memory: passphrase rules, the merge, the key
// checks, and that a failed import leaves the device exactly as it was.

#include "../../data/backup/backup_fixture.h"
#include "../../data/settings/store_fixture.h"
#include "data/backup/account_backup_content.h"
#include "data/settings/appearance_preferences.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_file_dialogs.h"
#include "ui/backup/account_backup_state.h"

namespace veltrano::test {
namespace {

using ui::AccountBackupState;

// 21 characters, inside the 12 to 256 range, used to encrypt every backup built here.
const QString kPassphrase = QStringLiteral("correct horse battery");
// The single message shown when an import fails while writing, as opposed to a refused file.
const QString kUnexpected = QStringLiteral("The account backup could not finish. Check the file and try again.");

// Creates a key for the given mailbox and server string and encodes it. A key made for a different
// server is the "key of another server" case below.
QString keyFor(const QString &mailbox)
{
    return runTask(ImapExperiment::create(mailbox)).encode();
}

// The records, their revisions, the queued changes and the appearance, as
// the program reads them.
struct StoreView {
    // One string per record, then a pending-change count and two appearance entries. Defaulted
    // equality compares them in order, so any added, changed or revised record breaks equality.
    QStringList rows;
    bool operator==(const StoreView &) const = default;
};

class AccountBackupStateTest : public StoreTest {
protected:
    // Called again by setDevice and by tests, so a fresh state picks up the current
    // deviceAccounts.
    void SetUp() override
    {
        store = openStore();
        ensureDeviceAppearanceLocal(*store);
        state = std::make_unique<AccountBackupState>(ui::AccountBackupInputs{
            .store = *store,
            .vault = AccountVault(secure),
            .accounts = deviceAccounts,
            .keyVault = ImapKeyVault(secure),
            .onImported = [this](QList<ClientAccount> accounts) -> QCoro::Task<void> {
                // Records each list the state hands over. An empty imported list proves that no
                // failed import reported accounts.
                imported.append(accounts);
                co_return;
            },
            .backup = backup,
            .picker = picker,
            .exporter = exporter,
        });
    }

    // The device before an import: its accounts in the vault and the state.
    void setDevice(QList<ClientAccount> accounts)
    {
        // deviceAccounts must be set before SetUp runs, because SetUp passes it to the new state.
        // The vault write keeps secure storage consistent with that list.
        deviceAccounts = accounts;
        runTask(AccountVault(secure).write(accounts));
        SetUp();
    }

    // Encrypts with kPassphrase. Records, keys and the appearance part are optional, so each test
    // supplies only what it checks.
    QByteArray backupOf(const QList<ClientAccount> &accounts, std::vector<ClientRecord> records = {},
                        std::map<QString, QString> keys = {}, json::Json appearance = appearancePart())
    {
        return runTask(backup.encrypt(accounts, std::move(records), kPassphrase, std::move(appearance), std::move(keys)));
    }

    // Drives a complete import: import mode, a queued file, choosing it, typing the passphrase,
    // and submitting. Afterwards the state must never be left busy, even when the import fails.
    void importBytes(const QByteArray &bytes, const QString &passphrase = kPassphrase)
    {
        state->setImportMode(true);
        files.chooseFile(QStringLiteral("accounts.veltrano-backup"), bytes);
        runTask(state->chooseFile());
        state->setPassphrase(passphrase);
        runTask(state->submit());
        EXPECT_FALSE(state->busy());
    }

    // No message reads as an empty string, so comparisons need no optional.
    QString status() const { return state->statusMessage().value_or(QString()); }
    QList<ClientAccount> vaultAccounts() { return runTask(AccountVault(secure).read()); }

    StoreView storeView()
    {
        StoreView view;
        for (const char *kind : {"identity", "signature", "account"}) {
            for (const ClientRecord &record : store->recordsOfKind(QString::fromLatin1(kind)))
                view.rows << record.id + u' ' + QString::fromUtf8(json::dump(record.payload)) + u' ' +
                                 QString::number(store->revision(record.id));
        }
        view.rows << QString::number(store->pending().size());
        // Both appearance keys are stored in sync meta rather than as records, so they are read
        // separately.
        for (const char16_t *key : {kDeviceAppearanceKey, kAccountAppearanceKey})
            view.rows << store->syncMeta(QString::fromUtf16(key)).value_or(QStringLiteral("<none>"));
        return view;
    }

    std::unique_ptr<ClientStore> store;
    MemorySecureStore secure;
    ManualClock clock;
    ScriptedFileDialogs files;
    // The manual clock fixes the timestamps, so encrypted content sizes are reproducible, and the
    // size test's clock.now() matches.
    AccountBackup backup{clock};
    AttachmentPicker picker = AttachmentPicker::accountBackup(files);
    AttachmentExporter exporter = AttachmentExporter::accountBackup(files);
    QList<ClientAccount> deviceAccounts;
    std::unique_ptr<AccountBackupState> state;
    QList<QList<ClientAccount>> imported;
};

TEST_F(AccountBackupStateTest, PassphraseRulesComeBeforeAnyWork)
{
    // Twelve emoji are 12 characters but 24 UTF-16 units, so the minimum length must be counted in
    // characters for this case to pass.
    const QString astral = QStringLiteral("\U0001F600").repeated(12);
    ASSERT_EQ(astral.size(), 24);
    struct Case {
        QString passphrase, confirmation, status;
    } cases[] = {
        {QStringLiteral("elevenchars"), QStringLiteral("elevenchars"), QStringLiteral("Use a passphrase of 12 to 256 characters.")},
        {QStringLiteral("twelve chars"), QStringLiteral("twelve charz"), QStringLiteral("The passphrases do not match.")},
        {QString(257, u'a'), QString(257, u'a'), QStringLiteral("Use a passphrase of 12 to 256 characters.")},
        // Counted in characters, not code units: accepted, and the back-up
        // then stops only because this device has no account.
        {astral, astral, QStringLiteral("Connect an email account before saving a backup.")},
    };
    // Cases in order: 11 characters is too short, a mismatched confirmation, 257 characters is too
    // long, and the astral string is accepted.
    for (const Case &c : cases) {
        state->setPassphrase(c.passphrase);
        state->setConfirmation(c.confirmation);
        runTask(state->submit());
        EXPECT_EQ(status(), c.status) << c.passphrase.size();
        EXPECT_EQ(state->passphrase(), c.passphrase) << "a failure keeps what was typed";
    }
    // No dialog was ever shown, so every passphrase rule is checked before the save dialog opens.
    EXPECT_TRUE(files.shown().isEmpty());

    // Import refuses a short passphrase and a missing file before decrypting.
    state->setImportMode(true);
    // The length check runs before the missing-file check: "short" fails on length even though no
    // file is chosen.
    state->setPassphrase(QStringLiteral("short"));
    runTask(state->submit());
    EXPECT_EQ(status(), QStringLiteral("Use a passphrase of 12 to 256 characters."));
    state->setPassphrase(kPassphrase);
    runTask(state->submit());
    EXPECT_EQ(status(), QStringLiteral("Choose an account backup first."));
}

TEST_F(AccountBackupStateTest, BackUpSavesWhatAnImportRestores)
{
    const ClientAccount first = backupAccount(0);
    setDevice({first});
    const QString key = keyFor(QStringLiteral("imap.example.com/user0"));
    runTask(ImapKeyVault(secure).write(first.id(), key));
    store->saveAll({identityRecord(first.id(), QStringLiteral("Ann")), signatureRecord(first.id(), QStringLiteral("Regards"))});

    // A cancelled save keeps the passphrases; a saved one empties them.
    state->setPassphrase(kPassphrase);
    state->setConfirmation(kPassphrase);
    // The first submit meets a cancelled dialog and the second a chosen location, so shown()
    // records two dialogs and index 1 is the save.
    files.cancel();
    runTask(state->submit());
    EXPECT_EQ(status(), QStringLiteral("Save cancelled. No backup was saved."));
    // A cancelled save keeps the confirmation, so the user can retry without retyping.
    EXPECT_EQ(state->confirmation(), kPassphrase);
    files.chooseLocation(QStringLiteral("/backups/a"));
    runTask(state->submit());
    EXPECT_EQ(status(), QStringLiteral("Encrypted account backup saved. Keep the file and passphrase in separate safe "
                                       "places."));
    EXPECT_TRUE(state->passphrase().isEmpty());
    EXPECT_TRUE(state->confirmation().isEmpty());
    ASSERT_EQ(files.shown().size(), 2);
    EXPECT_EQ(files.shown()[1].title, QStringLiteral("Save Veltrano account backup"));
    EXPECT_EQ(files.shown()[1].suggestedName, QStringLiteral("veltrano-accounts.veltrano-backup"));

    // Decrypting the saved bytes with the same passphrase must recover the password, the mailbox
    // key and both records, proving the saved file carries everything an import needs.
    const AccountBackupBundle bundle = runTask(backup.decrypt(files.shown()[1].bytes, kPassphrase));
    ASSERT_EQ(bundle.accounts().size(), 1);
    EXPECT_EQ(bundle.accounts()[0].password(), first.password());
    EXPECT_EQ(bundle.mailboxKeys().at(first.id()), key);
    EXPECT_EQ(bundle.records().size(), 2u);
}

TEST_F(AccountBackupStateTest, ImportReplacesTheSameAddressInPlaceAndTwiceChangesNothing)
{
    // The local account has another id, padded upper-case mail and an old password. The expected
    // list shows the incoming account replacing it at the same position, so addresses are matched
    // after trimming and case folding.
    const ClientAccount local = changedAccount(0, [](ClientAccount::Fields &f) {
        f.id = QStringLiteral("local-id");
        f.email = QStringLiteral("  USER0@example.com ");
        f.password = QStringLiteral("old");
    });
    const ClientAccount other = backupAccount(5);
    setDevice({local, other});
    const ClientAccount incoming = backupAccount(0);
    const QString key = keyFor(QStringLiteral("imap.example.com/user0"));
    const QByteArray file = backupOf({incoming}, {signatureRecord(incoming.id(), QStringLiteral("From backup"))},
                                     {{incoming.id(), key}});

    importBytes(file);
    EXPECT_EQ(status(), QStringLiteral("1 account imported. Mail will download after you return."));
    // The incoming account takes the local one's place at index 0, and the unrelated account keeps
    // index 1.
    const QList<ClientAccount> expected{incoming, other};
    EXPECT_EQ(vaultAccounts(), expected);
    ASSERT_EQ(imported.size(), 1);
    EXPECT_EQ(imported[0], expected);
    EXPECT_EQ(runTask(ImapKeyVault(secure).read(incoming.id())), key);
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-0")), signatureRecord(incoming.id(), "From backup").payload);
    EXPECT_EQ(store->read(QStringLiteral("account:acct-0")), incoming.toJson());
    // The device appearance after import is taken from the backup's appearance part.
    EXPECT_EQ(readDeviceAppearance(*store).theme, QStringLiteral("ocean"));
    // A successful import forgets the chosen file and the passphrase.
    EXPECT_FALSE(state->backupFile());
    EXPECT_TRUE(state->passphrase().isEmpty());

    // The second import starts from the list the first one produced.
    deviceAccounts = expected;
    SetUp();
    // The raw slots are snapshotted first, so a second import of the same file must leave secure
    // storage byte-for-byte unchanged.
    const QMap<QString, QString> slots = secure.rawSlots();
    importBytes(file);
    EXPECT_EQ(status(), QStringLiteral("1 account imported. Mail will download after you return."));
    EXPECT_EQ(vaultAccounts(), expected);
    EXPECT_EQ(imported.last(), expected);
    EXPECT_EQ(secure.rawSlots(), slots);
}

TEST_F(AccountBackupStateTest, CountsTheBundlesAccountsAndLeavesRoutedRecordsToMailboxSync)
{
    setDevice({});
    const ClientAccount a = backupAccount(0), b = backupAccount(1);
    // This device syncs b's signature through its mailbox: the backup's copy
    // must not overwrite it.
    store->setSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"), QStringLiteral("group"));
    importBytes(backupOf({a, b}, {signatureRecord(a.id(), "A"), signatureRecord(b.id(), "B")}));
    // The count comes from the bundle's two accounts.
    EXPECT_EQ(status(), QStringLiteral("2 accounts imported. Mail will download after you return."));
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-0")), signatureRecord(a.id(), "A").payload);
    EXPECT_FALSE(store->read(QStringLiteral("signature:acct-1")));
}

TEST_F(AccountBackupStateTest, RefusedFilesWriteNothing)
{
    // The device already holds account 7, so any stray write during a refused import would show up
    // in the snapshots.
    setDevice({backupAccount(7)});
    const ClientAccount incoming = backupAccount(0);
    struct Case {
        const char *name;
        QByteArray bytes;
        QString passphrase;
        QString status;
    } cases[] = {
        {"key of another server", backupOf({incoming}, {}, {{incoming.id(), keyFor("imap.other.example/user0")}}),
         kPassphrase, QStringLiteral("Use the key for this same mailbox and server.")},
        {"wrong passphrase", backupOf({incoming}), QStringLiteral("another passphrase"),
         QStringLiteral("The passphrase is incorrect or the backup is damaged.")},
        {"not a backup", QByteArray("{\"type\":\"something\"}"), kPassphrase,
         QStringLiteral("This is not a supported account backup.")},
        {"empty file", QByteArray(), kPassphrase, QStringLiteral("Choose an account backup first.")},
    };
    // Every case is compared with the same snapshot, so a partial write in any case also fails the
    // cases after it.
    const StoreView before = storeView();
    const QMap<QString, QString> slots = secure.rawSlots();
    for (const Case &c : cases) {
        importBytes(c.bytes, c.passphrase);
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_EQ(secure.rawSlots(), slots) << c.name;
        EXPECT_EQ(storeView(), before) << c.name;
        EXPECT_TRUE(imported.isEmpty()) << c.name;
    }
}

TEST_F(AccountBackupStateTest, AFailedWriteLeavesVaultKeysRecordsAndAppearanceAsTheyWere)
{
    // The device account shares its id with incoming a, so the import would overwrite its key,
    // signature and appearance.
    const ClientAccount local = backupAccount(0);
    setDevice({local});
    runTask(ImapKeyVault(secure).write(local.id(), keyFor("imap.example.com/user0")));
    store->saveAll({signatureRecord(local.id(), QStringLiteral("Mine"))});
    saveDeviceAppearance(*store, DeviceAppearance{false, true, QStringLiteral("veltrano"), 0.4});
    saveAccountAppearance(*store, local.id(), QStringLiteral("ocean"), 0.7);
    const ClientAccount a = backupAccount(0), b = backupAccount(1);
    const QByteArray file = backupOf({a, b}, {signatureRecord(a.id(), "Theirs"), identityRecord(b.id(), "Bee")},
                                     {{a.id(), keyFor("imap.example.com/user0")}, {b.id(), keyFor("imap.example.com/user1")}});
    const StoreView before = storeView();
    const QMap<QString, QString> slots = secure.rawSlots();

    // The second key's slot refuses the write.
    const QString failingSlot = ImapKeyVault::slotKey(b.id());
    secure.setFault([&](MemorySecureStore::SlotOperation operation, const QString &slot) {
        if (operation == MemorySecureStore::SlotOperation::Write && slot.startsWith(failingSlot))
            throw Failure(QStringLiteral("secure storage refused"));
    });
    importBytes(file);
    // The fault is cleared before reading back, so the checks themselves are not refused.
    secure.setFault(nullptr);
    EXPECT_EQ(status(), kUnexpected);
    EXPECT_EQ(secure.rawSlots(), slots);
    EXPECT_EQ(storeView(), before);

    // The appearance import fails half-way: the device appearance is written,
    // the account overrides are refused by the database.
    raw().run(QStringLiteral("CREATE TRIGGER refuse_overrides BEFORE UPDATE ON sync_meta "
                             "WHEN NEW.key = 'device-account-appearance-v1' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    importBytes(file);
    EXPECT_EQ(status(), kUnexpected);
    EXPECT_EQ(secure.rawSlots(), slots);
    // The signature, the keys and the already written device appearance must all be restored after
    // the late failure.
    EXPECT_EQ(storeView(), before) << "the device's signature was replaced by a failed import";
    EXPECT_TRUE(imported.isEmpty());

    // Once the database accepts the write again, the same file imports.
    raw().run(QStringLiteral("DROP TRIGGER refuse_overrides"));
    importBytes(file);
    EXPECT_EQ(status(), QStringLiteral("2 accounts imported. Mail will download after you return."));
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-0")), signatureRecord(a.id(), "Theirs").payload);
}

TEST_F(AccountBackupStateTest, TheLargestBackupThatEncryptAcceptsImportsAgain)
{
    setDevice({});
    QList<ClientAccount> accounts;
    std::vector<ClientRecord> records;
    for (int i = 0; i < 3; ++i) {
        accounts.append(backupAccount(i));
        // Three signatures of 100,000 characters each push the content past the maximum, so the
        // last one can be trimmed to hit it exactly.
        records.push_back(signatureRecord(backupAccount(i).id(), QString(100'000, u'x')));
    }
    const json::Json appearance = appearancePart();
    const auto contentSize = [&] {
        return writeAccountBackupContent(accounts, records, appearance, {}, clock.now()).size();
    };
    // Every ASCII unit of the last signature is one byte of content.
    const qsizetype over = contentSize() - kMaxAccountBackupContentBytes;
    ASSERT_GT(over, 0);
    records.back().payload["text"] = json::fromQString(QString(100'000 - over, u'x'));
    ASSERT_EQ(contentSize(), kMaxAccountBackupContentBytes);

    const QByteArray file = backupOf(accounts, records);
    // Even the largest content encrypt accepts must fit under the picker's file limit, or such a
    // backup could be saved but never chosen again.
    EXPECT_LE(file.size(), AttachmentPicker::kAccountBackupLimitBytes);
    importBytes(file);
    EXPECT_EQ(status(), QStringLiteral("3 accounts imported. Mail will download after you return."));
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-2")), records.back().payload);

    // One byte more is refused when writing.
    records.back().payload["text"] = json::fromQString(QString(100'000 - over + 1, u'x'));
    EXPECT_EQ(catchFailure([&] { backupOf(accounts, records); }),
              formatFailure(QStringLiteral("This account backup is too large.")));
}

TEST_F(AccountBackupStateTest, SwitchingTheModeForgetsTheFileAndThePassphrases)
{
    state->setImportMode(true);
    files.chooseFile(QStringLiteral("a.veltrano-backup"), QByteArray("x"));
    // Choosing goes through the picker's open dialog, whose title is checked as the first shown
    // dialog.
    runTask(state->chooseFile());
    ASSERT_TRUE(state->backupFile());
    EXPECT_EQ(files.shown()[0].title, QStringLiteral("Choose Veltrano account backup"));
    state->setPassphrase(kPassphrase);
    // Switching back to save mode drops the chosen file and the typed passphrase.
    state->setImportMode(false);
    EXPECT_FALSE(state->backupFile());
    EXPECT_TRUE(state->passphrase().isEmpty());

    // A file over 512 KiB is refused when chosen.
    state->setImportMode(true);
    // One byte over the picker limit is refused when the file is chosen, before any passphrase is
    // asked for, and no file is kept.
    files.chooseFile(QStringLiteral("big"), QByteArray(AttachmentPicker::kAccountBackupLimitBytes + 1, 'x'));
    runTask(state->chooseFile());
    EXPECT_EQ(status(), QStringLiteral("Account backups must be smaller than 512 KB."));
    EXPECT_FALSE(state->backupFile());
}

} // namespace
} // namespace veltrano::test
