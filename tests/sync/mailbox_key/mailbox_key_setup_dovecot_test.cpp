// Automatic mailbox-key set-up against Dovecot, two devices (own settings
// store, vault and gateway each) on one mailbox: a password account derives
// and publishes one key that a second device adopts; an OAuth account
// announces its key by a plain marker that tells later devices to ask for it;
// markers of any other shape are refused.

#include "support/caught_failure.h"
#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "sync/mailbox_key/mailbox_key_setup.h"
#include "sync/settings_sync/settings_stage.h"

#include "../../mail/gateway/gateway_test_support.h"
#include "../settings_sync/settings_device.h"

namespace veltrano {
namespace {

using gateway::MailGateway;
using test::catchFailure;
using test::stateFailure;
using test::DovecotServer;

// The sentence carried by MailboxKeyRecoveryRequired when an OAuth account on the "microsoft"
// provider finds a marker but holds no key.
const QString kRecovery = QStringLiteral(
    "This Microsoft mailbox already has connected settings. Scan its QR from a connected device or restore its "
    "encrypted key backup once.");
// The expected refusal for every malformed OAuth marker shape.
const QString kDamaged = QStringLiteral("Mailbox settings setup is damaged. Restore the original encrypted key backup.");

// Each Device has its own settings store, vault and gateway. setup binds MailboxKeySetup to them,
// and slot reads the key text the vault holds for the account id.
struct Device : test::SettingsDevice {
    using SettingsDevice::SettingsDevice;
    MailboxKeySetup setup(const ClientAccount &account) { return MailboxKeySetup(*store, account, vault()); }
    std::optional<QString> slot(const ClientAccount &account) { return SettingsDevice::slot(account.id()); }
};

class MailboxKeySetupDovecotTest : public gateway::test_support::GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // Every test here needs an installed Dovecot server.
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o;
        o.oauth = true;
        // Ten users, shape0 to shape9, each with the token token-shapeN, give every
        // malformed-marker case a mailbox of its own. Markers appended to a mailbox stay there.
        for (int i = 0; i < 10; ++i)
            o.users.push_back({QStringLiteral("shape%1").arg(i), QStringLiteral("secret")});
        server = std::make_unique<DovecotServer>(o);
        // good-token signs in as alice, the user behind oauth().
        server->acceptToken(QStringLiteral("good-token"), QStringLiteral("alice"));
        for (int i = 0; i < 10; ++i)
            server->acceptToken(QStringLiteral("token-shape%1").arg(i), QStringLiteral("shape%1").arg(i));
        // Devices a and b share only the server and mailbox, not stores or vaults.
        a = std::make_unique<Device>(options(server->clientTls()));
        b = std::make_unique<Device>(options(server->clientTls()));
    }

    ClientAccount password() const
    {
        return gateway::test_support::passwordAccount(server->host(), server->implicitTlsPort());
    }
    ClientAccount oauth() const
    {
        return gateway::test_support::oauthAccount(server->host(), server->implicitTlsPort(),
                                                   QStringLiteral("microsoft"), QStringLiteral("good-token"));
    }
    // Reads and appends raw messages of a group through device a's gateway with the password
    // account, so tests can inspect or plant markers directly.
    QStringList markers(const QString &group) { return test::runTask(a->gateway->readEncryptedTests(password(), group)); }
    void append(const QString &group, const QString &text)
    {
        test::runTask(a->gateway->appendEncryptedTest(password(), group, text));
    }
    // The tests use this mailbox string for both password() and oauth().
    QString box() const { return mailboxOf(password()); }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
};

TEST_F(MailboxKeySetupDovecotTest, TheSamePasswordGivesTheSecondDeviceTheSameKey)
{
    // Device a derives the key from the account password "secret". An independent fromPassword
    // derivation must give the same key.
    const ImapExperiment first = test::runTask(a->setup(password()).automatic(*a->gateway));
    const ImapExperiment derived = test::runTask(ImapExperiment::fromPassword(box(), QStringLiteral("secret")));
    EXPECT_TRUE(first.sameKey(derived));
    EXPECT_EQ(a->slot(password()), first.encode());
    // The account id is acct-1, and password set-up records the key mode password-wrapped-v1.
    EXPECT_EQ(a->store->syncMeta(MailboxKeySetup::keyModeKey(QStringLiteral("acct-1"))), "password-wrapped-v1");

    // Device b has no key yet, so it must unwrap a's marker with the same password.
    const ImapExperiment second = test::runTask(b->setup(password()).automatic(*b->gateway));
    EXPECT_TRUE(second.sameKey(first));
    EXPECT_EQ(b->slot(password()), first.encode());
    // The second device adopted the marker and published nothing; the
    // marker holds no key in the clear.
    const QStringList stored = markers(MailboxKeySetup::passwordMarkerGroup(box()));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_FALSE(stored.front().contains(first.key()));

    // enableAutomatic switches both syncs on under that key and records it.
    test::runTask(b->setup(password()).enableAutomatic(*b->gateway));
    EXPECT_EQ(b->store->syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), "ready");
    EXPECT_TRUE(b->setup(password()).hasManagedSettings());
    EXPECT_TRUE(b->store->isImapManaged(QStringLiteral("identity:acct-1")));
}

// A key created on the device before automatic set-up wins over a password-derived one.
TEST_F(MailboxKeySetupDovecotTest, PasswordMarkersAreCheckedAgainstTheStoredKeyAndOtherPasswords)
{
    // A random key already on this device is published under the password.
    const ImapExperiment random = test::runTask(a->setup(password()).create());
    EXPECT_TRUE(test::runTask(a->setup(password()).automatic(*a->gateway)).sameKey(random));
    EXPECT_TRUE(test::runTask(b->setup(password()).automatic(*b->gateway)).sameKey(random));
    // Adoption by b left the marker count at one.
    EXPECT_EQ(markers(MailboxKeySetup::passwordMarkerGroup(box())).size(), 1);

    // Another device's different key under the same password is refused,
    // and the stored key stays.
    Device c(options(server->clientTls()));
    const ImapExperiment other = test::runTask(c.setup(password()).create());
    EXPECT_EQ(catchFailure([&] { test::runTask(c.setup(password()).automatic(*c.gateway)); }),
              stateFailure("This device has a different shared settings key. Restore its encrypted key backup "
                           "before changing the connection."));
    // After the refusal, c still holds its own key.
    EXPECT_EQ(c.slot(password()), other.encode());
}

TEST_F(MailboxKeySetupDovecotTest, MarkersOnlyUnderAnOldPasswordAreRefusedWithoutAKey)
{
    const QString group = MailboxKeySetup::passwordMarkerGroup(box());
    // The marker is sealed with a key derived from "old password", using an ImapExperiment over
    // the marker group. The current password cannot open it.
    const ImapExperiment old = test::runTask(ImapExperiment::fromPassword(box(), QStringLiteral("old password")));
    const ImapExperiment wrapping(group, old.key(), box(), ImapExperiment::kMailboxKeyPayloadLimit);
    append(group, wrapping.seal(old.encode()));

    EXPECT_EQ(catchFailure([&] { test::runTask(a->setup(password()).automatic(*a->gateway)); }),
              stateFailure("This mailbox already has encrypted settings under another password. Use a connected "
                           "device or its encrypted key backup once."));
    // A refusal stores neither a key nor a key mode.
    EXPECT_EQ(a->slot(password()), std::nullopt);
    EXPECT_EQ(a->store->syncMeta(MailboxKeySetup::keyModeKey(QStringLiteral("acct-1"))), std::nullopt);

    // Two good markers with different keys are a conflict.
    const QString current = QStringLiteral("secret");
    // Both new markers open with the current password, but they seal two different keys. The
    // old-password marker also stays in the group.
    const ImapExperiment mine = test::runTask(ImapExperiment::fromPassword(box(), current));
    const ImapExperiment wrap(group, mine.key(), box(), ImapExperiment::kMailboxKeyPayloadLimit);
    const ImapExperiment random = test::runTask(ImapExperiment::create(box()));
    append(group, wrap.seal(mine.encode()));
    append(group, wrap.seal(random.encode()));
    EXPECT_EQ(catchFailure([&] { test::runTask(a->setup(password()).automatic(*a->gateway)); }),
              stateFailure("This mailbox contains conflicting automatic settings keys. Use a connected device and "
                           "its encrypted key backup."));
}

TEST_F(MailboxKeySetupDovecotTest, AnOAuthMarkerTellsALaterDeviceToAskForTheKey)
{
    // OAuth has no password to derive from. Set-up creates a key and records the key mode
    // oauth-marker-v1.
    const ImapExperiment first = test::runTask(a->setup(oauth()).automatic(*a->gateway));
    EXPECT_EQ(a->store->syncMeta(MailboxKeySetup::keyModeKey(QStringLiteral("acct-1"))), "oauth-marker-v1");
    const QStringList stored = markers(MailboxKeySetup::oauthMarkerGroup(box()));
    ASSERT_EQ(stored.size(), 1);
    // The marker is the plain text from oauthMarker: it names the mailbox and the key's group, not
    // the key.
    EXPECT_EQ(stored.front(), MailboxKeySetup::oauthMarker(box(), first.group()));
    EXPECT_FALSE(stored.front().contains(first.key()));

    // Recovery is its own exception type, so it is caught directly rather than through
    // stateFailure.
    try {
        test::runTask(b->setup(oauth()).automatic(*b->gateway));
        ADD_FAILURE() << "no recovery required";
    } catch (const MailboxKeyRecoveryRequired &required) {
        EXPECT_EQ(required.message(), kRecovery);
    }
    EXPECT_EQ(b->slot(oauth()), std::nullopt);

    // The key brought by QR: the device is marked for set-up again, which
    // then checks the key against the marker.
    test::runTask(b->setup(oauth()).restore(first.encodeInvitation()));
    EXPECT_EQ(b->store->syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), "pending-recovery");
    test::runTask(b->setup(oauth()).enableAutomatic(*b->gateway));
    EXPECT_EQ(b->store->syncMeta(MailboxKeySetup::bootstrapKey(QStringLiteral("acct-1"))), "ready");
    EXPECT_EQ(markers(MailboxKeySetup::oauthMarkerGroup(box())).size(), 1);

    // A device holding a key of another group is refused.
    Device c(options(server->clientTls()));
    // c's new key belongs to a different group than the one the marker names.
    test::runTask(c.setup(oauth()).create());
    EXPECT_EQ(catchFailure([&] { test::runTask(c.setup(oauth()).automatic(*c.gateway)); }),
              stateFailure("This device has a different shared settings key. Restore the original encrypted key "
                           "backup."));
}

TEST_F(MailboxKeySetupDovecotTest, OAuthMarkersOfAnyOtherShapeAreRefused)
{
    // A valid 32-character group. The cases break one rule each: an extra member, v 2, v 1.0,
    // another type, a prefixed mailbox, a 33-character group, a missing group, an array, or
    // truncated JSON.
    const QString g = QString(32, QLatin1Char('a'));
    const QString cases[] = {
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":1,\"mailbox\":\"%1\",\"group\":\"%2\",\"x\":1}"),
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":2,\"mailbox\":\"%1\",\"group\":\"%2\"}"),
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":1.0,\"mailbox\":\"%1\",\"group\":\"%2\"}"),
        QStringLiteral("{\"type\":\"other\",\"v\":1,\"mailbox\":\"%1\",\"group\":\"%2\"}"),
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":1,\"mailbox\":\"x/%1\",\"group\":\"%2\"}"),
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":1,\"mailbox\":\"%1\",\"group\":\"%2A\"}"),
        QStringLiteral("{\"type\":\"veltrano-oauth-key-marker\",\"v\":1,\"mailbox\":\"%1\"}"),
        QStringLiteral("[\"%1\",\"%2\"]"),
        QStringLiteral("{\"type\":"),
    };
    // Markers are never removed, so each shape gets a mailbox of its own.
    int user = 0;
    for (const QString &shape : cases) {
        const QString name = QStringLiteral("shape%1").arg(user++);
        // The account signs in as shapeN with token-shapeN, so each case reads only its own
        // marker.
        const ClientAccount account = gateway::test_support::oauthAccount(
            server->host(), server->implicitTlsPort(), QStringLiteral("microsoft"), QStringLiteral("token-") + name,
            false, name);
        // Fills in this account's mailbox for %1 and the valid group for %2.
        const QString text = QString(shape).replace(QLatin1String("%1"), mailboxOf(account)).replace(QLatin1String("%2"), g);
        test::runTask(a->gateway->appendEncryptedTest(account, MailboxKeySetup::oauthMarkerGroup(mailboxOf(account)), text));
        // The marker is written by device a and read by device b, which must refuse it as damaged
        // and store no key.
        EXPECT_EQ(catchFailure([&] { test::runTask(b->setup(account).automatic(*b->gateway)); }), stateFailure(kDamaged))
            << text.toStdString();
        EXPECT_EQ(b->slot(account), std::nullopt);
    }
}

TEST_F(MailboxKeySetupDovecotTest, AtMostOneHundredOAuthMarkersAreRead)
{
    const QString group = MailboxKeySetup::oauthMarkerGroup(box());
    // All markers are identical and name a group that device b does not hold.
    const QString marker = MailboxKeySetup::oauthMarker(box(), QString(32, QLatin1Char('b')));
    for (int i = 0; i < 100; ++i)
        append(group, marker);
    // 100 markers are still read, and with no key on b they lead to recovery.
    EXPECT_THROW(test::runTask(b->setup(oauth()).automatic(*b->gateway)), MailboxKeyRecoveryRequired);
    // The 101st marker goes past the read limit and is refused outright.
    append(group, marker);
    EXPECT_EQ(catchFailure([&] { test::runTask(b->setup(oauth()).automatic(*b->gateway)); }),
              stateFailure("Mailbox settings setup contains too many markers."));
}

TEST_F(MailboxKeySetupDovecotTest, ConflictingOAuthMarkersAreRefused)
{
    const QString group = MailboxKeySetup::oauthMarkerGroup(box());
    // Two markers naming different groups, 'b' and 'c', cannot both be right.
    append(group, MailboxKeySetup::oauthMarker(box(), QString(32, QLatin1Char('b'))));
    append(group, MailboxKeySetup::oauthMarker(box(), QString(32, QLatin1Char('c'))));
    EXPECT_EQ(catchFailure([&] { test::runTask(b->setup(oauth()).automatic(*b->gateway)); }),
              stateFailure("This mailbox has conflicting settings setup. Restore the original encrypted key backup."));
}

} // namespace
} // namespace veltrano
