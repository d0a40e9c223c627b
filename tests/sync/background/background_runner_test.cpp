/*
 * Runs BackgroundRunner over the shared stores with scripted mail access, and against a real
 * Dovecot server where one is installed. A runner takes the store, offline cache, mail access,
 * account reader, notifications, maintenance hooks, optional target and clock. run() returns a
 * flag and records progress in sync meta: status, mail and maintenance cursors, and last attempt,
 * success and mail-check marks. Tests cover eight inboxes per run with a rotating cursor, cursor
 * parsing, status after failures, a held gate, switched-off checks, hidden accounts, the
 * maintenance budget, and a Graph save racing a local deletion.
 */
#include "data/gate/sync_operation_failures.h"
#include "data/gate/sync_operation_gate.h"
#include "mail/access/gateway_mail_access.h"
#include "sync/background/background_maintenance.h"
#include "sync/background/background_runner.h"
#include "sync/mailbox_key/imap_key_vault.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/stores_fixture.h"
#include "support/required_rig.h"

namespace veltrano {
namespace {

using namespace std::chrono_literals;
using test::storedAccount;

// Clears the IMAP uid and validity and sets a Graph id, so the item is identified only by that id.
MailItem graphHeader(int n)
{
    MailItem::Fields f = test::inboxHeader(n).fields();
    f.uid = 0;
    f.validity = 0;
    f.graphId = QStringLiteral("graph-%1").arg(n);
    return MailItem(f);
}

class BackgroundRunnerTest : public test::StoresFixture {
protected:
    // Accounts are read from the vault on each run, and the fixture's current target and
    // maintenance hooks are passed through.
    BackgroundRunnerInputs inputs(MailAccess &mail)
    {
        return BackgroundRunnerInputs{
            .store = store(),
            .cache = *cache,
            .mail = mail,
            .readAccounts = [this]() -> QCoro::Task<QList<ClientAccount>> { co_return co_await AccountVault(secure).read(); },
            .notifications = notifications,
            .maintenance = maintenance,
            .targetAccountId = target,
            .clock = clock,
        };
    }
    // A fresh runner is used each time, so only store meta carries over between runs.
    bool runOnce() { return test::runTask(BackgroundRunner(inputs(*access)).run()); }

    // Accounts a1..an, each with an inbox of one message.
    void accounts(int n)
    {
        QList<ClientAccount> list;
        for (int i = 1; i <= n; ++i) {
            list.append(storedAccount(QStringLiteral("a%1").arg(i)));
            serveInbox(QStringLiteral("a%1").arg(i), {test::inboxHeader(1)});
        }
        // Stored after all inboxes are served, so the vault holds a1..an in order.
        storeAccounts(list);
    }
    // One message listing per inbox checked.
    QStringList checked() const { return access->calls.filter(QStringLiteral("messages")); }

    BackgroundMaintenance maintenance;
    std::optional<QString> target;
};

// The run stops after 8 of 9 inboxes and stores cursor "8" as the next index. Last success stays
// unset because the pass is incomplete, while the last mail check is recorded.
TEST_F(BackgroundRunnerTest, NineInboxesTakeTwoRunsAndTheSecondStartsAtTheNinth)
{
    accounts(9);
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(checked().size(), 8);
    EXPECT_EQ(checked().first(), QStringLiteral("messages a1 INBOX"));
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::moreQueued);
    EXPECT_EQ(meta(QStringLiteral("backgroundMailCursor")), QStringLiteral("8"));
    EXPECT_FALSE(meta(QStringLiteral("backgroundLastSuccess")));
    EXPECT_TRUE(meta(QStringLiteral("backgroundLastMailCheck")));

    access->calls.clear();
    EXPECT_TRUE(runOnce());
    // The second run starts at index 8 (a9) and wraps around, again checking 8 inboxes.
    EXPECT_EQ(checked().first(), QStringLiteral("messages a9 INBOX"));
    EXPECT_EQ(checked().size(), 8);
}

TEST_F(BackgroundRunnerTest, StoredCursorsWrapAndUnreadableOnesStartAtTheFirst)
{
    accounts(3);
    const struct {
        QString stored;
        QString first;
    } cases[] = {{QStringLiteral("-1"), QStringLiteral("messages a3 INBOX")},
                 {QStringLiteral("abc"), QStringLiteral("messages a1 INBOX")},
                 {QStringLiteral("7"), QStringLiteral("messages a2 INBOX")},
                 {QStringLiteral(""), QStringLiteral("messages a1 INBOX")}};
    for (const auto &c : cases) {
        access->calls.clear();
        store().setSyncMeta(QStringLiteral("backgroundMailCursor"), c.stored);
        EXPECT_TRUE(runOnce());
        ASSERT_FALSE(checked().isEmpty());
        EXPECT_EQ(checked().first(), c.first) << c.stored.toStdString();
        EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::completed);
    }
    // A full pass records the last-success mark.
    EXPECT_TRUE(meta(QStringLiteral("backgroundLastSuccess")));
}

TEST_F(BackgroundRunnerTest, FailingUnitsDecideStatusAndRetry)
{
    test::RecordedDiagnostics diagnostics;
    accounts(2);
    // When one listing of two fails, the run still returns true and the status is someFailed; when
    // both fail, run returns false and the status is allFailed.
    access->failures = {std::make_exception_ptr(MailFailure(QStringLiteral("Server busy."), true))};
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::someFailed);
    EXPECT_FALSE(meta(QStringLiteral("backgroundLastSuccess")));

    access->failures = {std::make_exception_ptr(MailFailure(QStringLiteral("Server busy."), true)),
                        std::make_exception_ptr(MailFailure(QStringLiteral("Server busy."), true))};
    EXPECT_FALSE(runOnce());
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::allFailed);
    EXPECT_TRUE(diagnostics.text().contains("background_unit_failure"));
}

TEST_F(BackgroundRunnerTest, AHeldGateOrSwitchedOffChecksWriteNothing)
{
    accounts(1);
    bool result = true;
    // Runs the runner while the store's operation gate is already taken. It returns false, writes
    // none of the three keys and makes no mail call.
    test::runTask(store().operationGate().run(FlowContext(), [&](FlowContext) -> QCoro::Task<void> {
        result = co_await BackgroundRunner(inputs(*access)).run();
    }));
    EXPECT_FALSE(result);
    for (const QString &key : {QStringLiteral("backgroundLastAttempt"), QStringLiteral("backgroundStatus"),
                              QStringLiteral("backgroundMailCursor")})
        EXPECT_FALSE(meta(key)) << key.toStdString();
    EXPECT_TRUE(access->calls.isEmpty());

    // With automatic sync off, the run returns true without recording an attempt or touching mail.
    store().setSyncMeta(QStringLiteral("autoSync"), QStringLiteral("false"));
    EXPECT_TRUE(runOnce());
    EXPECT_FALSE(meta(QStringLiteral("backgroundLastAttempt")));
    EXPECT_TRUE(access->calls.isEmpty());
}

TEST_F(BackgroundRunnerTest, TargetsHiddenAccountsAndMaintenanceUnits)
{
    accounts(2);
    // With every account hidden there is nothing to check, and the status says no accounts.
    store().setSyncMeta(QStringLiteral("hidden-account:a1"), QStringLiteral("true"));
    store().setSyncMeta(QStringLiteral("hidden-account:a2"), QStringLiteral("true"));
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::noAccounts);

    store().removeSyncMeta(QStringLiteral("hidden-account:a2"));
    store().setSyncMeta(QStringLiteral("backgroundStatus"), QStringLiteral("old"));
    // Targeting a hidden account leaves the old status untouched but still records the attempt.
    target = QStringLiteral("a1"); // hidden: nothing to check
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), QStringLiteral("old"));
    EXPECT_TRUE(meta(QStringLiteral("backgroundLastAttempt")));

    // Maintenance runs after the mail units; a unit stopped by the budget
    // ends the pass without a failure.
    target.reset();
    QStringList ran;
    // The sender-name hook advances the clock 151 s and then asks whether it may continue. When
    // refused, the interruption ends the pass as more-queued, not as a failure.
    maintenance.signature = [&](ClientAccount a, FlowContext, std::function<bool()>) -> QCoro::Task<void> {
        ran << QStringLiteral("signature ") + a.id();
        co_return;
    };
    maintenance.senderName = [&](ClientAccount a, FlowContext, std::function<bool()> allowed) -> QCoro::Task<void> {
        ran << QStringLiteral("senderName ") + a.id();
        clock.advance(151s);
        if (!allowed())
            throw SyncOperationInterrupted();
        co_return;
    };
    // Route keys exist only for a2, and a1 is still hidden, so both hooks run for a2 alone,
    // signature first.
    store().setSyncMeta(QStringLiteral("imap-signature-route:signature:a2"), QStringLiteral("x"));
    store().setSyncMeta(QStringLiteral("imap-signature-route:identity:a2"), QStringLiteral("x"));
    EXPECT_TRUE(runOnce());
    EXPECT_EQ(ran, (QStringList{QStringLiteral("signature a2"), QStringLiteral("senderName a2")}));
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::moreQueued);
    EXPECT_EQ(meta(QStringLiteral("backgroundMaintenanceCursor")), QStringLiteral("0"));
}

TEST_F(BackgroundRunnerTest, GraphInboxesAreSavedWithARefreshToken)
{
    // An account with an empty second argument, set to OAuth 2 with the Graph provider and both
    // tokens.
    ClientAccount::Fields f = storedAccount(QStringLiteral("g1"), QString()).fields();
    f.authentication = MailAuthentication::oauth2;
    f.oauthProvider = QStringLiteral("microsoft_graph");
    f.oauthAccessToken = QStringLiteral("access");
    f.oauthRefreshToken = QStringLiteral("refresh");
    const ClientAccount graph(f);
    storeAccounts({graph});
    serveInbox(QStringLiteral("g1"), {graphHeader(1), graphHeader(2)});
    // The window deletes a message from the offline copy while the run
    // lists the inbox: the run's save must lose, not bring it back.
    test::runTask(cache->saveHeaders(graph, QStringLiteral("INBOX"), {graphHeader(1)}));
    access->hold(QStringLiteral("messages"));
    BackgroundRunner runner(inputs(*access));
    QCoro::Task<bool> running = runner.run();
    ASSERT_TRUE(test::waitUntil([&] { return access->waiting() == 1; }));
    // Deletes a message from the offline copy while the listing is held. After release the run
    // returns false with allFailed, and the INBOX copy is empty, holding neither header.
    test::runTask(cache->forgetMessage(graph, graphHeader(1)));
    access->release();
    EXPECT_TRUE(test::runTask(std::move(running)) == false);
    EXPECT_TRUE(test::runTask(cache->messages(graph, QStringLiteral("INBOX"))).isEmpty());
    EXPECT_EQ(meta(QStringLiteral("backgroundStatus")), background_status::allFailed);
}

// The shared stores around a Dovecot server, outside a gtest fixture.
class DovecotStores : public test::StoresFixture {
public:
    // An empty TestBody lets this gtest fixture be constructed and driven by hand; the
    // using-declarations expose its protected members.
    void TestBody() override {}
    using StoresFixture::SetUp;
    using StoresFixture::TearDown;
    using StoresFixture::store;
    using StoresFixture::cache;
    using StoresFixture::local;
    using StoresFixture::secure;
    using StoresFixture::clock;
    using StoresFixture::notifications;

    // Points a stored account at the server's implicit-TLS port with the given credentials.
    ClientAccount account(const test::DovecotServer &server, const QString &id, const QString &user,
                          const QString &password)
    {
        ClientAccount::Fields fields = storedAccount(id).fields();
        fields.username = user;
        fields.password = password;
        fields.imapHost = server.host();
        fields.imapPort = server.implicitTlsPort();
        return ClientAccount(fields);
    }
    // The account list is fixed rather than read from the vault, and no target is set.
    BackgroundRunnerInputs inputs(QList<ClientAccount> accounts, MailAccess &mail, BackgroundMaintenance maintenance = {})
    {
        return BackgroundRunnerInputs{
            .store = store(),
            .cache = *cache,
            .mail = mail,
            .readAccounts = [accounts]() -> QCoro::Task<QList<ClientAccount>> { co_return accounts; },
            .notifications = notifications,
            .maintenance = std::move(maintenance),
            .clock = clock,
        };
    }
};

TEST(BackgroundRunnerDovecot, ChecksTwoAccountsIntoTheOfflineCopy)
{
    // Skips unless Dovecot is installed.
    VELTRANO_REQUIRE_RIG(test::DovecotServer::isInstalled(), "dovecot is not installed");
    test::DovecotServer server;
    server.saveMessage(QStringLiteral("alice"), QStringLiteral("INBOX"), test::testMessage(QStringLiteral("For alice")));
    server.saveMessage(QStringLiteral("bob"), QStringLiteral("INBOX"), test::testMessage(QStringLiteral("For bob")));
    DovecotStores f;
    f.SetUp();
    const QList<ClientAccount> accounts = {f.account(server, QStringLiteral("a1"), QStringLiteral("alice"), QStringLiteral("secret")),
                                           f.account(server, QStringLiteral("a2"), QStringLiteral("bob"), QStringLiteral("hunter2"))};
    test::runTask(AccountVault(f.secure).write(accounts));
    GatewayMailAccess mail(std::make_shared<gateway::MailGateway>(gateway::AccountResolver{},
                                                                  test::dovecotGatewayOptions(server, f.clock)));
    BackgroundRunner runner(f.inputs(accounts, mail));
    EXPECT_TRUE(test::runTask(runner.run()));
    EXPECT_EQ(f.store().syncMeta(QStringLiteral("backgroundStatus")), background_status::completed);
    const QList<MailItem> alice = test::runTask(f.cache->messages(accounts[0], QStringLiteral("INBOX")));
    const QList<MailItem> bob = test::runTask(f.cache->messages(accounts[1], QStringLiteral("INBOX")));
    ASSERT_EQ(alice.size(), 1);
    ASSERT_EQ(bob.size(), 1);
    EXPECT_EQ(alice[0].subject(), QStringLiteral("For alice"));
    EXPECT_EQ(bob[0].subject(), QStringLiteral("For bob"));
    // Ends the gateway's browsing session before the stores are torn down.
    test::runTask(mail.closeBrowsing());
    f.TearDown();
}

// The program's own maintenance: the automatic key set-up inside the run's
// gate ends "ready" with the key stored, and the provider-draft pass runs
// over the same gateway without failing the run.
TEST(BackgroundRunnerDovecot, SetsUpTheMailboxKeyAndPassesProviderDrafts)
{
    VELTRANO_REQUIRE_RIG(test::DovecotServer::isInstalled(), "dovecot is not installed");
    test::DovecotServer server;
    DovecotStores f;
    f.SetUp();
    const QList<ClientAccount> accounts = {f.account(server, QStringLiteral("a1"), QStringLiteral("alice"), QStringLiteral("secret"))};
    // Turns on automatic mailbox settings and provider drafts for a1 through sync meta.
    f.store().setSyncMeta(QStringLiteral("imap-settings-auto:a1"), QStringLiteral("true"));
    f.store().setSyncMeta(QStringLiteral("provider-drafts:a1"), QStringLiteral("true"));
    const auto gateway = std::make_shared<gateway::MailGateway>(gateway::AccountResolver{},
                                                                test::dovecotGatewayOptions(server, f.clock));
    GatewayMailAccess mail(gateway);
    test::RecordedDiagnostics diagnostics;
    BackgroundRunner runner(
        f.inputs(accounts, mail, mailboxSettingsMaintenance(f.store(), f.local->drafts(), *gateway, f.secure)));
    EXPECT_TRUE(test::runTask(runner.run()));
    EXPECT_EQ(f.store().syncMeta(QStringLiteral("backgroundStatus")), background_status::completed)
        << diagnostics.text().toStdString();
    // The set-up ends ready and the mailbox key can be read back from the vault.
    EXPECT_EQ(f.store().syncMeta(QStringLiteral("imap-settings-bootstrap:a1")), QStringLiteral("ready"));
    EXPECT_TRUE(test::runTask(ImapKeyVault(f.secure).read(QStringLiteral("a1"))));
    test::runTask(mail.closeBrowsing());
    f.TearDown();
}

} // namespace
} // namespace veltrano
