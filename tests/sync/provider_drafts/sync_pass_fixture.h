#pragma once
// Whole sync passes of two devices on one real Dovecot account: each device
// has its own drafts database and gateway and meets the other only through
// the Drafts folder.

#include "../../data/drafts/drafts_fixture.h"
#include "../../mail/gateway/gateway_test_support.h"
#include "mail/gateway/mail_gateway.h"
#include "support/dovecot_server.h"
#include "support/shifted_clock.h"
#include "support/test_certificates.h"
#include "support/required_rig.h"
#include "sync/provider_drafts/provider_draft_import.h"
#include "sync/provider_drafts/provider_draft_sync.h"

#include <QRegularExpression>

namespace veltrano::test {

using gateway::MailGateway;
using gateway::test_support::outcomeOf;
using gateway::test_support::passwordAccount;

inline constexpr std::chrono::seconds passLimit{60};

// One device: its drafts database, its gateway and the drafts its user
// deleted or sent.
struct Device {
    QTemporaryDir folder;
    std::unique_ptr<SqliteDraftRepository> drafts;
    std::unique_ptr<MailGateway> gateway;
    QSet<QString> completed;

    ProviderDraftSync sync(bool enroll = true)
    {
        return ProviderDraftSync(*drafts, *gateway, enroll, [this](const QString &id) {
            return std::optional<bool>(!completed.contains(id));
        }, [this](const QString &id) { return std::optional<bool>(completed.contains(id)); });
    }
};

// Two devices on one account; the account's server is the subclass's.
class TwoDevicePasses : public DraftsFixture {
protected:
    virtual ClientAccount account() const = 0;
    // The gateways read the wall time from `wallClock` unless the options
    // name a clock.
    void openDevices(gateway::MailGatewayOptions options)
    {
        if (!options.clock)
            options.clock = &wallClock;
        for (Device *device : {&a, &b}) {
            device->drafts = std::make_unique<SqliteDraftRepository>(
                device->folder.filePath(QStringLiteral("veltrano.db")), cipher, clock);
            device->gateway = std::make_unique<MailGateway>(gateway::AccountResolver{}, options);
        }
    }
    static gateway::MailGatewayOptions gatewayOptions()
    {
        gateway::MailGatewayOptions o;
        o.tls = TestCertificates::instance().clientConfiguration();
        o.stepTimeout = std::chrono::seconds(10);
        o.operationLimit = std::chrono::seconds(20);
        return o;
    }

    ProviderDraftSyncResult pass(Device &device, bool enroll = true) { return passOf(device, account(), enroll); }
    ProviderDraftSyncResult passOf(Device &device, const ClientAccount &of, bool enroll = true)
    {
        ProviderDraftSync sync = device.sync(enroll);
        return runTask(sync.synchronize(of), passLimit);
    }
    // A draft of `mailbox`, the account's by default.
    Draft save(Device &device, const QString &id, const QString &body,
               const std::optional<DraftMailbox> &mailbox = std::nullopt)
    {
        const std::optional<Draft> stored = runTask(device.drafts->findById(id));
        return runTask(device.drafts->save(Draft(id, mailbox.value_or(account().draftMailbox()),
                                                 stored ? stored->revision() : 0, QDateTime(),
                                                 {.to = "bob@example.org", .subject = "Plans", .body = body})));
    }
    std::optional<Draft> find(Device &device, const QString &id) { return runTask(device.drafts->findById(id)); }
    QString bodyOf(Device &device, const QString &id) { return find(device, id).value().body(); }
    // Deletion records of the history folder are read for `tracked`.
    ProviderDraftIndex readIndex(const QStringList &tracked = {})
    {
        const ProviderDraftTarget target = runTask(a.gateway->inspectProviderDraftTarget(account()), passLimit);
        return runTask(a.gateway->readProviderDraftIndex(account(), target, tracked), passLimit);
    }
    QString adoptedId(const QString &localId) const
    {
        const ProviderDraftTarget target(account().draftMailbox(), QStringLiteral("Drafts"), 1);
        return ProviderDraftImport::adoptedLocalId(account().draftMailbox(),
                                                   SqliteDraftRepository::providerDraftId(localId, target));
    }
    QString draftIdOf(Device &device, const QString &localId)
    {
        return device.drafts->providerLedger().readRoute(localId)->draftId;
    }
    // Loads the device's review of the draft and keeps the version `pick`
    // names: "local" or a version's revision marker.
    void choose(Device &device, const QString &draftId,
                const std::function<QString(const ProviderConflictRecord &)> &pick)
    {
        ProviderDraftSync sync(*device.drafts, *device.gateway, false);
        const ProviderConflictRecord conflict = runTask(sync.loadConflict(account(), draftId), passLimit);
        ASSERT_TRUE(conflict.route);
        const QString chosen = pick(conflict);
        ProviderDraftImport import(*device.drafts);
        if (chosen == QStringLiteral("local"))
            runTask(import.resolveProviderDraftKeepingLocal(conflict.route->id, conflict.route->sourceRevision,
                                                            conflict.index, conflict.versions));
        else
            runTask(import.resolveProviderDraftUsingRemote(conflict.route->id, conflict.route->sourceRevision,
                                                           conflict.index, conflict.versions, chosen));
    }
    // Until the history holds one message per draft (pruning goes in
    // batches), at most `passes` rounds of both devices.
    void settle(int passes = 4)
    {
        for (int n = 0; n < passes; ++n) {
            pass(a);
            pass(b);
        }
    }

    // A writes, B adopts; both edit at once and both report the conflict;
    // B keeps A's version. Then both edit again and A keeps its own. Gives
    // the provider draft id after both devices settled on one version.
    QString adoptConflictResolveAndConverge()
    {
        save(a, "d1", "A wrote this");
        EXPECT_EQ(pass(a).conflicts, 0);
        const QString onB = adoptedId("d1");
        EXPECT_EQ(pass(b).conflicts, 0);
        EXPECT_EQ(bodyOf(b, onB), "A wrote this");
        const QString draftId = draftIdOf(a, "d1");

        // Round one: both edit at once; B keeps A's version.
        save(a, "d1", "A's second thought");
        save(b, onB, "B's second thought");
        EXPECT_EQ(pass(a).conflicts, 0); // A's edit is alone in the folder yet
        ProviderDraftSyncResult onBResult = pass(b);
        EXPECT_EQ(onBResult.conflicts, 1);
        EXPECT_EQ(onBResult.conflictDraftIds, QStringList{draftId});
        EXPECT_EQ(pass(a).conflictDraftIds, QStringList{draftId});
        choose(b, draftId, [](const ProviderConflictRecord &conflict) {
            for (const ProviderDraftContents &version : conflict.versions) {
                if (version.draft.body() == "A's second thought")
                    return version.upload.revision();
            }
            return QString();
        });
        EXPECT_EQ(bodyOf(b, onB), "A's second thought");
        EXPECT_EQ(pass(b).conflicts, 0);
        EXPECT_EQ(pass(a).conflicts, 0);
        EXPECT_EQ(bodyOf(a, "d1"), "A's second thought");

        // Round two: both edit again; A keeps its own version.
        save(a, "d1", "A's third thought");
        save(b, onB, "B's third thought");
        pass(a);
        EXPECT_EQ(pass(b).conflicts, 1);
        EXPECT_EQ(pass(a).conflicts, 1);
        choose(a, draftId, [](const ProviderConflictRecord &) { return QStringLiteral("local"); });
        settle();
        EXPECT_EQ(bodyOf(a, "d1"), "A's third thought");
        EXPECT_EQ(bodyOf(b, onB), "A's third thought");
        return draftId;
    }

    // A writes d1, B adopts it; both edit at once and B's review keeps its
    // own version; both devices settle. Gives the revision markers of the
    // two versions the review replaced.
    QSet<QString> reviewAConflictOnB()
    {
        save(a, "d1", "A wrote this");
        pass(a);
        pass(b);
        const QString onB = adoptedId("d1");
        const QString draftId = draftIdOf(a, "d1");
        save(a, "d1", "A's version");
        save(b, onB, "B's version");
        pass(a);
        EXPECT_EQ(pass(b).conflicts, 1);
        QSet<QString> reviewed;
        choose(b, draftId, [&](const ProviderConflictRecord &conflict) {
            for (const ProviderDraftContents &version : conflict.versions)
                reviewed.insert(version.upload.revision());
            return QStringLiteral("local");
        });
        settle();
        return reviewed;
    }

    // Moves the gateways' wall time (the age of what pruning keeps).
    test::ShiftedClock wallClock;
    Device a;
    Device b;
};

class DovecotSyncPass : public TwoDevicePasses {
protected:
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o = serverOptions();
        o.logCommands = true;
        server = std::make_unique<DovecotServer>(o);
        openDevices(gatewayOptions());
    }
    virtual DovecotServer::Options serverOptions() const { return {}; }
    ClientAccount account() const override { return passwordAccount(server->host(), server->implicitTlsPort()); }
    int commands(const char *pattern) const
    {
        return int(server->commandsSeen().filter(QRegularExpression(QString::fromUtf8(pattern))).size());
    }
    void append(const QByteArray &message, const QStringList &flags = {QStringLiteral("\\Draft")})
    {
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            auto appending = session.append(QStringLiteral("Drafts"), message, flags);
            co_await std::move(appending);
        }), passLimit);
    }
    // The server recreates the Drafts folder empty: same path, new
    // UIDVALIDITY. The devices' pooled sessions close first: Dovecot's index
    // of a folder deleted under another selecting process can fail its next
    // commands, which is the server's trouble and not the one tested here.
    void recreateDrafts()
    {
        runTask(b.gateway->closeBrowsing(), passLimit);
        runTask(a.gateway->closeBrowsing(), passLimit);
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            // A selected mailbox cannot be deleted.
            auto leaving = session.select(QStringLiteral("INBOX"));
            co_await std::move(leaving);
            auto deleting = session.deleteMailbox(QStringLiteral("Drafts"));
            co_await std::move(deleting);
            auto creating = session.create(QStringLiteral("Drafts"));
            co_await std::move(creating);
        }), passLimit);
    }

    std::unique_ptr<DovecotServer> server;
};

} // namespace veltrano::test
