// Creating and restoring a mailbox key on one device: an existing key is
// never replaced, recorded routes are respected, and key text of any other
// shape or mailbox is refused before anything is stored.

#include "data/local/local_cipher.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "support/memory_secure_store.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "sync/settings_sync/settings_stage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::stateFailure;

// Refusal when settings are managed under a key this device no longer holds.
const QString kNeedsOriginal =
    QStringLiteral("This device needs its original shared key. Scan it from a connected device.");
// Refusal when a restore brings a key other than the stored one.
const QString kDifferent =
    QStringLiteral("This device already uses a different shared key. Its saved settings have not been replaced.");

// Fixed account acct-1 with user ann. The mixed-case host checks that the mailbox is built in
// lower case as imap.example.com/ann.
ClientAccount account(MailAuthentication authentication = MailAuthentication::password,
                      const QString &host = QStringLiteral("IMAP.Example.com"))
{
    ClientAccount::Fields fields;
    fields.id = QStringLiteral("acct-1");
    fields.email = QStringLiteral("ann@example.com");
    fields.username = QStringLiteral("ann");
    fields.password = QStringLiteral("secret");
    fields.imapHost = host;
    fields.authentication = authentication;
    return ClientAccount(fields);
}

class MailboxKeySetupTest : public ::testing::Test {
protected:
    // Every call builds a new MailboxKeySetup and vault over the same store and MemorySecureStore,
    // so state carries across calls.
    MailboxKeySetup setup(const ClientAccount &of = account()) { return MailboxKeySetup(store, of, ImapKeyVault(secure)); }
    std::optional<QString> slot() { return test::runTask(ImapKeyVault(secure).read(QStringLiteral("acct-1"))); }
    ImapExperiment newKey() { return test::runTask(ImapExperiment::create(QStringLiteral("imap.example.com/ann"))); }
    // Records a signature route under the group of the signature subkey derived from key. This
    // marks the account's settings as managed by that key.
    void routeSignature(const ImapExperiment &key)
    {
        store.setSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"),
                          ImapSignatureSync::deriveSubKey(key).group());
    }

    QTemporaryDir dir;
    LocalCipher cipher{QByteArray(32, '\x33')};
    // The database lives in a temporary directory, encrypted with a fixed 32-byte local key.
    ClientStore store{dir.filePath(QStringLiteral("client-data.db")), cipher};
    MemorySecureStore secure;
};

TEST_F(MailboxKeySetupTest, CreateKeepsAStoredKeyAndRefusesManagedSettingsWithoutOne)
{
    EXPECT_EQ(setup().mailbox(), "imap.example.com/ann");
    EXPECT_EQ(test::runTask(setup().read()), std::nullopt);
    const ImapExperiment created = test::runTask(setup().create());
    EXPECT_EQ(slot(), created.encode());
    // A second create returns the stored key instead of making a new one.
    EXPECT_TRUE(test::runTask(setup().create()).sameKey(created));
    EXPECT_EQ(slot(), created.encode());
    // create alone records no key mode. Only automatic set-up does.
    EXPECT_EQ(store.syncMeta(MailboxKeySetup::keyModeKey(QStringLiteral("acct-1"))), std::nullopt);

    // Wiping the vault while the route remains leaves managed settings without their key, so
    // create refuses rather than minting a new one.
    secure.rawSlots().clear();
    routeSignature(created);
    EXPECT_TRUE(setup().hasManagedSettings());
    EXPECT_EQ(catchFailure([&] { test::runTask(setup().create()); }), stateFailure(kNeedsOriginal));
    EXPECT_EQ(slot(), std::nullopt);
}

TEST_F(MailboxKeySetupTest, RestoreStoresOnceAndRefusesADifferentKey)
{
    const ImapExperiment key = newKey();
    // An invitation, however old, is the key.
    EXPECT_TRUE(test::runTask(setup().restore(key.encodeInvitation())).sameKey(key));
    EXPECT_EQ(slot(), key.encode());
    // A password account gets no bootstrap state from restore.
    EXPECT_EQ(store.syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), std::nullopt);
    EXPECT_TRUE(test::runTask(setup().restore(key.encode())).sameKey(key));
    // Restoring the same key again succeeds, but a different key is refused and the stored one
    // stays.
    EXPECT_EQ(catchFailure([&] { test::runTask(setup().restore(newKey().encode())); }), stateFailure(kDifferent));
    EXPECT_EQ(slot(), key.encode());
}

TEST_F(MailboxKeySetupTest, RestoreOnAnOAuthAccountAsksForSetUpOnceAndLeavesItAfterwards)
{
    const ImapExperiment key = newKey();
    const ClientAccount oauth = account(MailAuthentication::oauth2);
    // On an OAuth account, restore sets pending-recovery. Once the state is ready, restoring the
    // same key leaves it ready.
    test::runTask(setup(oauth).restore(key.encode()));
    EXPECT_EQ(store.syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), "pending-recovery");
    store.setSyncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1")), QStringLiteral("ready"));
    test::runTask(setup(oauth).restore(key.encode()));
    EXPECT_EQ(store.syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), "ready");
}

TEST_F(MailboxKeySetupTest, RestoreChecksTheKeyAgainstTheRecordedRoutes)
{
    const ImapExperiment owner = newKey();
    // The recorded route names the owner's group, so only the owner's key can be restored.
    routeSignature(owner);
    EXPECT_EQ(catchFailure([&] { test::runTask(setup().restore(newKey().encode())); }),
              stateFailure("The original shared key is required for this signature."));
    EXPECT_EQ(slot(), std::nullopt);
    test::runTask(setup().restore(owner.encode()));
    EXPECT_EQ(slot(), owner.encode());
}

TEST_F(MailboxKeySetupTest, KeyTextOfAnyOtherShapeOrMailboxIsRefusedAndNothingStored)
{
    const QString refusal = QStringLiteral("Use the key for this same mailbox and server.");
    const ImapExperiment key = newKey();
    const struct {
        QString text;
        QString failure;
    } cases[] = {
        {test::runTask(ImapExperiment::create(QStringLiteral("imap.example.com/bob"))).encode(), refusal},
        {QStringLiteral("[]"), refusal},
        {QStringLiteral("{"), QStringLiteral("Invalid JSON text.")},
        {QString(), QStringLiteral("Invalid JSON text.")},
        {key.encode() + QString(4097, u' '), QStringLiteral("Invalid test key.")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(catchFailure([&] { test::runTask(setup().restore(c.text)); }), formatFailure(c.failure))
            << c.text.left(60).toStdString();
        EXPECT_EQ(slot(), std::nullopt);
    }

    // A key stored for the account before its server changed fails every
    // operation with the key parser's sentence.
    test::runTask(setup().restore(key.encode()));
    // The key was stored for imap.example.com/ann. With the host moved, its mailbox no longer
    // matches, so both read and create fail with the mailbox sentence.
    const ClientAccount moved = account(MailAuthentication::password, QStringLiteral("mail.example.org"));
    EXPECT_EQ(catchFailure([&] { test::runTask(setup(moved).read()); }), formatFailure(refusal));
    EXPECT_EQ(catchFailure([&] { test::runTask(setup(moved).create()); }), formatFailure(refusal));
}

TEST_F(MailboxKeySetupTest, EveryOperationTakesTheOperationGate)
{
    const QString restored = newKey().encode();
    int busy = 0;
    // While the gate is held, calls without the holder's FlowContext throw SyncOperationBusy.
    // Passing the held context lets create run and store a key.
    test::runTask(store.operationGate().run({}, [&](FlowContext held) -> QCoro::Task<void> {
        try {
            auto creating = setup().create();
            co_await std::move(creating);
        } catch (const SyncOperationBusy &) {
            ++busy;
        }
        try {
            auto restoring = setup().restore(restored);
            co_await std::move(restoring);
        } catch (const SyncOperationBusy &) {
            ++busy;
        }
        // The holder's own flow re-enters.
        auto creating = setup().create(held);
        co_await std::move(creating);
    }));
    EXPECT_EQ(busy, 2);
    EXPECT_TRUE(slot().has_value());
}

} // namespace
} // namespace veltrano
