// Drafts on two devices of one Dovecot account, end to end through what the
// application runs: each device has its own data folder, vault, workspace,
// mail window and synchronisation job over the real gateway, and meets the
// other only through the server. Drafts are written in the composer,
// listed and deleted in the window's drafts list, and travel with the
// workspace's synchronisation job.

#include "window_fixture.h"

#include "../composer/composer_fixture.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/gateway/mail_gateway.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/qt_printers.h"
#include "support/required_rig.h"
#include "ui/composer/composer_state.h"
#include "sync/provider_drafts/draft_state.h"
#include "ui/workspace/gateway_sync_passes.h"

#include <QToolButton>

using namespace std::chrono_literals;

namespace veltrano::test {
namespace {

using composer::CloseChoice;
using composer::ComposerInputs;
using composer::ComposerState;

// Watchdogs, not deadlines: a pass or a read of the server's drafts with
// the whole window on the server takes minutes under the sanitizers on a
// machine running a build beside the suite.
constexpr std::chrono::seconds kPassLimit{300};
// A pass that uploads or adopts the whole 100-draft window, under the
// sanitizers on a loaded machine.
constexpr std::chrono::seconds kWindowPassLimit{600};

// One device: its own stores and vault, the workspace and window over them,
// its confirmations, file dialogs and composer questions.
struct Device {
    QTemporaryDir dir;
    MemorySecureStore secure;
    ChannelRegistry channels;
    std::optional<LocalData> local;
    std::shared_ptr<MailboxCache> cache;
    std::unique_ptr<WorkspaceState> state;
    std::unique_ptr<MailWindowState> window;
    std::unique_ptr<ui::MailWindow> view;
    ScriptedConfirmDialogs confirms;
    ScriptedFileDialogs files;
    AttachmentPicker picker = AttachmentPicker::composer(files);
    composer::test::Questions questions;
    composer::test::FakeMail mail;
    ScriptedUrlOpener opener;
    content::WebLinkLauncher launcher{opener};
    SilentPictureFetcher pictures;

    // Runs the synchronisation scheduler started on its own (its job is
    // idle: the test runs the real one where it says).
    int scheduledSyncs = 0;

    SqliteDraftRepository &drafts() { return local->drafts(); }
    gateway::MailGateway &mailGateway() { return std::dynamic_pointer_cast<GatewayMailAccess>(state->gateway())->gateway(); }
    ClientStore &store() { return local->settings(); }
};

class DraftsOnTwoDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        server = std::make_unique<DovecotServer>();
        for (Device *device : {&a, &b})
            open(*device);
    }

    void TearDown() override
    {
        composers.clear();
        for (Device *device : {&a, &b})
            close(*device);
    }

    ClientAccount alice() const
    {
        ClientAccount::Fields f = passwordAccount("alice", "secret").fields();
        f.imapHost = server->host();
        f.imapPort = server->implicitTlsPort();
        return ClientAccount(f);
    }

    // The device's workspace with the application's synchronisation passes
    // over its own gateway, and its window on the drafts list. The
    // schedulers' jobs stay idle: the test runs the synchronisation job
    // itself, so each pass happens where the test says.
    void open(Device &d)
    {
        ASSERT_TRUE(d.dir.isValid());
        d.local.emplace(runTask(LocalData::open(d.dir.path(), d.secure, clock)));
        d.cache = runTask(MailboxCache::open(d.dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(d.secure), clock));
        runTask(AccountVault(d.secure).write({alice()}));
        gateway::MailGatewayOptions options = dovecotGatewayOptions(*server, clock);
        options.stepTimeout = 10s;
        options.operationLimit = 20s;
        const AutomaticSync::Job idle = []() -> QCoro::Task<bool> { co_return false; };
        const AutomaticSync::Job counted = [&d]() -> QCoro::Task<bool> {
            ++d.scheduledSyncs;
            co_return false;
        };
        d.state = std::make_unique<WorkspaceState>(
            WorkspaceInputs{
                .store = d.store(),
                .drafts = d.drafts(),
                .cache = d.cache,
                .secureStore = d.secure,
                .unreadIndicator = WindowsUnreadIndicator(d.channels),
                .mailAccess = GatewayMailAccess::factory(options),
                .clock = clock,
                .syncPasses = gatewaySyncPasses(
                    d.store(), d.drafts(),
                    [&d] { return std::dynamic_pointer_cast<GatewayMailAccess>(d.state->gateway()); },
                    ImapKeyVault(d.secure)),
            },
            WorkspaceJobs{.mailRefresh = idle, .synchronisation = counted});
        d.state->start();
        ASSERT_TRUE(waitUntil([&] { return d.state->workspaceAccounts().selected().has_value() && !d.state->busy(); }));
        d.window = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *d.state,
            .access = std::make_shared<ScriptedMessageAccess>(),
            .confirms = d.confirms,
            .files = d.files,
        });
        ui::WindowDoors doors;
        MailWindowState *window = d.window.get();
        doors.deleteDraft = [window](Draft draft) { async::spawn(window->deleteDraft(std::move(draft))); };
        d.view = std::make_unique<ui::MailWindow>(*d.window, std::move(doors), d.launcher, d.pictures);
        d.view->resize(1280, 800);
        d.view->show();
        settle();
        for (QPushButton *tile : d.view->findChildren<QPushButton *>(QStringLiteral("draftsTile"))) {
            if (tile->isVisibleTo(d.view.get()))
                tile->click();
        }
        ASSERT_TRUE(waitUntil([&] { return d.state->mailboxView().showsLocalDrafts() && !d.state->busy(); }));
    }

    void close(Device &d)
    {
        d.view.reset();
        d.window.reset();
        if (d.state) {
            const std::weak_ptr<MailAccess> gateway = d.state->gateway();
            d.state.reset();
            EXPECT_TRUE(waitUntil([&] { return gateway.expired(); })) << "the gateway outlived its tasks";
        }
        EXPECT_TRUE(waitUntilSettled([this] { return clock.nothingDue(); }));
        if (d.cache)
            runTask(d.cache->close());
        if (d.local)
            d.local->close();
    }

    // Waits until neither device has a run in flight and what the clock made
    // due has run, through the redraws they queued.
    void settle()
    {
        const auto idle = [](const Device &d) { return !d.state || !d.state->busy(); };
        EXPECT_TRUE(waitUntilSettled([&] { return clock.nothingDue() && idle(a) && idle(b); }));
    }

    // The workspace's synchronisation job, as its scheduler runs it; it
    // leaves nothing for the user to act on.
    void pass(Device &d)
    {
        EXPECT_TRUE(runTask(d.state->syncJob().run(), kPassLimit));
        EXPECT_TRUE(d.state->workspaceSyncStatus().draftStops().isEmpty());
        EXPECT_EQ(d.state->workspaceSyncStatus().draftConflictCount(), 0);
        settle();
    }
    // Both devices pass in turn until the pending work is out.
    void converge()
    {
        for (int round = 0; round < 2; ++round) {
            pass(a);
            pass(b);
        }
    }

    // The job as its scheduler runs it, again each time it asks to run again
    // soon (within a few seconds, not the 300 s interval), at most `limit`
    // times. Gives the number of runs.
    int runWhileAskedSoon(Device &d, int limit, const std::function<void()> &afterEachRun)
    {
        for (int run = 1;; ++run) {
            EXPECT_TRUE(runTask(d.state->syncJob().run(), kWindowPassLimit));
            afterEachRun();
            const int before = d.scheduledSyncs;
            clock.advance(5s);
            waitUntil([&] { return d.scheduledSyncs != before; }, 200ms);
            if (d.scheduledSyncs == before || run == limit)
                return run;
        }
    }
    // The server recreates the Drafts folder empty: same path, new
    // UIDVALIDITY. The pooled sessions close first (a folder deleted under a
    // selecting session is the server's trouble, not the one tested here).
    void recreateDrafts()
    {
        for (Device *d : {&a, &b})
            runTask(d->mailGateway().closeBrowsing(), kPassLimit);
        runTask(a.mailGateway().imap(alice(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            auto leaving = session.select(QStringLiteral("INBOX"));
            co_await std::move(leaving);
            auto deleting = session.deleteMailbox(QStringLiteral("Drafts"));
            co_await std::move(deleting);
            auto creating = session.create(QStringLiteral("Drafts"));
            co_await std::move(creating);
        }), kPassLimit);
    }
    // Drafts the server holds whose current version is not a deletion.
    int liveOnServer()
    {
        gateway::MailGateway &g = a.mailGateway();
        const ProviderDraftTarget target = runTask(g.inspectProviderDraftTarget(alice()), kPassLimit);
        const ProviderDraftIndex index = runTask(g.readProviderDraftIndex(alice(), target, {}), kPassLimit);
        int live = 0;
        for (const auto &[id, heads] : index.heads()) {
            if (std::any_of(heads.begin(), heads.end(), [](const ProviderDraftRevision &h) { return !h.deleted(); }))
                ++live;
        }
        return live;
    }

    ComposerState &compose(Device &d, std::optional<Draft> draft = {})
    {
        composers.push_back(std::make_unique<ComposerState>(ComposerInputs{
            d.drafts(), d.store(), d.mail, d.questions, clock, alice(), std::move(draft), std::nullopt, false, false,
            &d.picker}));
        return *composers.back();
    }
    // A new draft typed in the device's composer, saved and closed.
    Draft write(Device &d, const QString &subject, const QString &body,
                std::optional<std::pair<QString, QByteArray>> file = {})
    {
        // A new draft's id is taken from the time: each starts a moment
        // after the last.
        clock.advance(1ms);
        ComposerState &c = compose(d);
        c.setTo(QStringLiteral("bob@example.org"));
        c.setSubject(subject);
        c.setBody(body);
        if (file) {
            d.files.chooseFile(file->first, file->second);
            runTask(c.attach());
            EXPECT_EQ(c.files().size(), 1);
        }
        EXPECT_TRUE(runTask(c.save()));
        const Draft saved = c.current().value();
        d.questions.closeAnswers.push_back(CloseChoice::save);
        runTask(c.close());
        EXPECT_FALSE(c.shown());
        return saved;
    }

    // The rows of the drafts list the window shows: their titles, sorted.
    QStringList listed(Device &d)
    {
        QStringList titles;
        for (QLabel *title : d.view->findChildren<QLabel *>(QStringLiteral("draftTitle"))) {
            if (title->isVisibleTo(d.view.get()))
                titles.append(title->text());
        }
        titles.sort();
        return titles;
    }
    // The list shows these titles once the window has redrawn.
    void expectListed(Device &d, const QStringList &titles)
    {
        waitUntil([&] { return listed(d) == titles; }, 5s);
        EXPECT_EQ(listed(d), titles) << (&d == &a ? "A" : "B");
    }
    // The listed draft titled `subject`, as the workspace holds it.
    std::optional<Draft> listedDraft(Device &d, const QString &subject)
    {
        for (const Draft &draft : d.state->mailboxView().drafts()) {
            if (draft.subject() == subject)
                return draft;
        }
        return std::nullopt;
    }
    // The delete button of the row titled `subject`, then the answer to
    // "Delete draft?".
    void deleteFromList(Device &d, const QString &subject)
    {
        waitUntil([&] { return listed(d).contains(subject); }, 5s);
        for (QToolButton *button : d.view->findChildren<QToolButton *>(QStringLiteral("deleteDraftButton"))) {
            const QList<QLabel *> titles = button->parentWidget()->findChildren<QLabel *>(QStringLiteral("draftTitle"));
            if (!button->isVisibleTo(d.view.get()) || titles.isEmpty() || titles.first()->text() != subject)
                continue;
            ASSERT_TRUE(button->isEnabled());
            const int before = d.confirms.delivered();
            d.confirms.answer(true);
            button->click();
            ASSERT_TRUE(waitUntil([&] { return d.confirms.delivered() == before + 1; }));
            ASSERT_TRUE(waitUntil([&] { return !d.state->busy() && !listed(d).contains(subject); }));
            EXPECT_EQ(d.confirms.asked().last(),
                      (ConfirmRequest{"Delete draft?", "Remove this draft from your draft list and other signed-in devices?",
                                      "Cancel", "Delete draft"}));
            EXPECT_EQ(d.state->errorBanner(), std::nullopt);
            return;
        }
        FAIL() << "no row " << subject.toStdString();
    }

    // What one device holds of a draft: its fields and its files' names and
    // bytes, read back from its own store.
    QString contentsOf(Device &d, const Draft &draft)
    {
        QStringList parts{draft.to(), draft.subject(), draft.body()};
        for (const DraftAttachment &file : draft.attachments())
            parts << file.name() + QStringLiteral(": ") + QString::fromUtf8(runTask(d.drafts().readAttachment(file)));
        return parts.join(u'|');
    }
    // The contents of every draft the device holds and has not ended, sorted.
    QStringList holdings(Device &d)
    {
        QStringList out;
        for (const Draft &draft : runTask(d.drafts().listDrafts())) {
            if (!draftCompleted(d.store(), draft.id()))
                out.append(contentsOf(d, draft));
        }
        out.sort();
        return out;
    }
    // Both devices list and hold the same drafts: `expected`'s contents.
    void expectBothHold(const QStringList &expected)
    {
        for (Device *d : {&a, &b}) {
            const char *name = d == &a ? "A" : "B";
            EXPECT_EQ(holdings(*d), expected) << name;
            QStringList subjects;
            for (const QString &item : expected)
                subjects.append(item.section(u'|', 1, 1));
            subjects.sort();
            expectListed(*d, subjects);
        }
    }

    std::unique_ptr<DovecotServer> server;
    ManualClock clock;
    Device a;
    Device b;
    std::vector<std::unique_ptr<ComposerState>> composers;
};

const QByteArray kFile = QByteArrayLiteral("Agenda: launch, budget, travel.\n");

// Typed on A with a file, the draft reaches B's list with that file after
// each device's synchronisation job; deleted from B's list after its
// question, it leaves A's after theirs.
TEST_F(DraftsOnTwoDevices, TypedOnOneDeviceListedWithItsFileOnTheOtherAndDeletedFromThere)
{
    write(a, "Plans", "See the agenda.", std::pair{QStringLiteral("agenda.txt"), kFile});
    expectListed(a, {"Plans"});
    expectListed(b, {});
    pass(a);
    pass(b);
    const QString plans = "bob@example.org|Plans|See the agenda.|agenda.txt: " + QString::fromUtf8(kFile);
    expectBothHold({plans});
    const std::optional<Draft> onB = listedDraft(b, "Plans");
    ASSERT_TRUE(onB);
    ASSERT_EQ(onB->attachments().size(), 1);
    EXPECT_TRUE(b.drafts().hasAttachment(onB->attachments().first()));

    deleteFromList(b, "Plans");
    expectListed(a, {"Plans"});
    pass(b);
    pass(a);
    expectBothHold({});
}

// Deleting from A's list: a mirrored draft leaves B after the passes; one
// deleted before it was ever synchronised goes from this device only and
// never reaches the server; the draft left alone stays on both.
TEST_F(DraftsOnTwoDevices, DeletingFromTheListReachesTheOtherDeviceOrStaysLocal)
{
    write(a, "Shared", "Everyone sees this.");
    write(a, "Kept", "Stays.");
    converge();
    expectBothHold({"bob@example.org|Kept|Stays.", "bob@example.org|Shared|Everyone sees this."});

    const Draft local = write(a, "Local", "Never synchronised.");
    deleteFromList(a, "Local");
    EXPECT_TRUE(draftCompleted(a.store(), local.id()));
    EXPECT_FALSE(a.drafts().hasProviderRoute(local.id()));
    deleteFromList(a, "Shared");
    converge();
    expectBothHold({"bob@example.org|Kept|Stays."});
    EXPECT_FALSE(a.drafts().hasProviderRoute(local.id())) << "a deleted local draft is never enrolled";
}

// A has the draft open with typed text that is not saved yet when B ends
// the draft (deleted from its list, or sent from its composer) and both
// synchronise. A's save, or its close question, offers the text as a new
// draft; taken, the new draft reaches B and the ended one is gone from both.
TEST_F(DraftsOnTwoDevices, TextTypedWhileTheOtherDeviceEndsTheDraftIsKeptAsANewDraft)
{
    enum class EndedOnB { deleted, sent };
    enum class KeptOnA { bySaving, byClosing };
    const struct {
        EndedOnB ended;
        KeptOnA kept;
    } cases[] = {
        {EndedOnB::deleted, KeptOnA::bySaving},
        {EndedOnB::deleted, KeptOnA::byClosing},
        {EndedOnB::sent, KeptOnA::bySaving},
        {EndedOnB::sent, KeptOnA::byClosing},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString subject = QStringLiteral("Trip %1").arg(++n);
        SCOPED_TRACE(subject.toStdString());
        const Draft written = write(a, subject, "First lines.");
        converge();

        // A opens its draft again and types on.
        ComposerState &onA = compose(a, runTask(a.drafts().findById(written.id())));
        onA.setBody(QStringLiteral("First lines. Then A typed more, unsaved."));

        const std::optional<Draft> onB = listedDraft(b, subject);
        ASSERT_TRUE(onB);
        if (c.ended == EndedOnB::deleted) {
            deleteFromList(b, subject);
        } else {
            ComposerState &sending = compose(b, onB);
            runTask(sending.send());
            ASSERT_EQ(b.mail.sent.size(), 1);
            EXPECT_EQ(b.mail.sent.takeFirst().body, "First lines.");
            EXPECT_FALSE(sending.shown());
        }
        pass(b);
        pass(a);
        EXPECT_FALSE(runTask(a.drafts().findById(written.id()))) << "the other device's end reached A";

        if (c.kept == KeptOnA::bySaving) {
            EXPECT_FALSE(runTask(onA.save()));
            EXPECT_TRUE(onA.draftConflict());
            EXPECT_EQ(onA.statusMessage(), QStringLiteral("This draft changed on another device. Save a new copy to "
                                                          "keep your edits without replacing it."));
            runTask(onA.saveCopy());
            EXPECT_FALSE(onA.draftConflict());
            EXPECT_FALSE(onA.dirty());
            runTask(onA.close());
        } else {
            a.questions.conflictAnswers.push_back(CloseChoice::save);
            const int asked = a.questions.conflictAsked;
            runTask(onA.close());
            EXPECT_EQ(a.questions.conflictAsked, asked + 1);
        }
        EXPECT_FALSE(onA.shown());
        ASSERT_TRUE(onA.current());
        EXPECT_NE(onA.current()->id(), written.id());

        converge();
        expectBothHold({"bob@example.org|" + subject + "|First lines. Then A typed more, unsaved."});
        // Clears the way for the next case.
        deleteFromList(a, subject);
        converge();
        expectBothHold({});
    }
}

// A has the draft open while the server recreates the Drafts folder, and B
// meets the new folder first: B stores its saved revision again, with A's
// text. That is no change for A: what A types saves on top of it, with no
// question, and one draft with A's text ends up on both devices.
TEST_F(DraftsOnTwoDevices, ARecreatedFolderMetFirstByTheOtherDeviceLeavesTheOpenDraftSaving)
{
    const Draft written = write(a, "Recreated", "First lines.");
    converge();
    ComposerState &onA = compose(a, runTask(a.drafts().findById(written.id())));

    recreateDrafts();
    pass(b);
    pass(a);
    onA.setBody(QStringLiteral("First lines. Typed across the recreation."));
    EXPECT_TRUE(runTask(onA.save()));
    EXPECT_FALSE(onA.draftConflict());
    EXPECT_EQ(onA.current().value().id(), written.id());
    runTask(onA.close());
    EXPECT_FALSE(onA.shown());

    converge();
    expectBothHold({"bob@example.org|Recreated|First lines. Typed across the recreation."});
}

// At the limit of 100 drafts in sync, A holds 150 (50 wait) and its user
// deletes 50 of those in sync. A's job sends the deletions before the waiting
// drafts take their room and runs again soon until nothing is queued; the
// server never holds more than 100 live drafts, and B takes everything in
// with nothing to tell its user.
TEST_F(DraftsOnTwoDevices, DeletionsAtTheLimitGoUpBeforeTheDraftsWaitingForTheirRoom)
{
    // Saved straight into A's store: 150 composers would only take longer.
    QList<Draft> all;
    for (int n = 0; n < 150; ++n) {
        clock.advance(1ms);
        all.append(runTask(a.drafts().save(Draft(QStringLiteral("draft-%1").arg(n, 3, 10, QChar(u'0')),
                                                 alice().draftMailbox(), 0, QDateTime(),
                                                 {.to = "bob@example.org",
                                                  .subject = QStringLiteral("Draft %1").arg(n),
                                                  .body = QStringLiteral("Body %1").arg(n)}))));
    }
    EXPECT_TRUE(runTask(a.state->syncJob().run(), kWindowPassLimit));
    EXPECT_EQ(a.state->workspaceSyncStatus().draftStops().size(), 50);
    EXPECT_TRUE(runTask(b.state->syncJob().run(), kWindowPassLimit));
    EXPECT_TRUE(b.state->workspaceSyncStatus().draftStops().isEmpty());
    EXPECT_EQ(b.state->workspaceSyncStatus().draftConflictCount(), 0);
    settle();
    ASSERT_EQ(liveOnServer(), 100);

    // The user deletes 50 drafts in sync from A's list.
    int deleted = 0;
    QSet<QString> deletedIds;
    for (const Draft &draft : all) {
        if (deleted == 50)
            break;
        if (!a.drafts().hasProviderRoute(draft.id()))
            continue;
        a.confirms.answer(true);
        runTask(a.window->deleteDraft(runTask(a.drafts().findById(draft.id())).value()), kPassLimit);
        deletedIds.insert(draft.id());
        ++deleted;
    }
    ASSERT_EQ(deleted, 50);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        runWhileAskedSoon(a, 10, [&] { EXPECT_LE(liveOnServer(), 100); });
        runWhileAskedSoon(b, 10, [&] {
            EXPECT_TRUE(b.state->workspaceSyncStatus().draftStops().isEmpty())
                << b.state->workspaceSyncStatus().draftStops().front().sentence.toStdString() << " "
                << b.state->workspaceSyncStatus().draftStops().front().wayOut.toStdString();
        });
    }
    EXPECT_TRUE(a.state->workspaceSyncStatus().draftStops().isEmpty());
    EXPECT_EQ(liveOnServer(), 100);
    QStringList remaining;
    for (const Draft &draft : all) {
        if (!deletedIds.contains(draft.id()))
            remaining.append(contentsOf(a, draft));
    }
    remaining.sort();
    EXPECT_EQ(holdings(a), remaining);
    EXPECT_EQ(holdings(b), remaining);
}

} // namespace
} // namespace veltrano::test
