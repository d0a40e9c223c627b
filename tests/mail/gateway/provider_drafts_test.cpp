// The provider-draft target and upload: on a real Dovecot (\Drafts folder,
// a copy already stored by an APPEND whose reply was lost, a recreated
// folder, folders that cannot be chosen), a scripted server that drops the
// connection after the APPEND, and the Graph fake (a create whose reply was
// lost).

#include "mail/drafts/provider_draft_mime.h"
#include "support/dovecot_server.h"
#include "support/graph_fake.h"
#include "support/scripted_peer.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"
#include "mail_changes_scripted_support.h"

#include <QTimeZone>

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

const QString kRevision = QString(32, 'c');

// Builds the upload for draft local-1 that the Dovecot and Graph tests share: a first clock for
// writer 32 'a' advanced from 0 with no parents, no parent revisions, and the 32-'b' string that
// later tests pass to headsOf and downloadProviderDraftHead. Passing the same revision again
// stands for a retry of one upload, while a different revision, such as 32 'd', is stored as a
// second message.
ProviderDraftUpload uploadFor(const ClientAccount &account, const QString &revision = kRevision)
{
    const Draft draft("local-1", account.draftMailbox(), 1, QDateTime(QDate(2025, 3, 1), QTime(9, 30), QTimeZone::utc()),
                      {.to = "bob@example.org", .subject = "Plans", .body = "Line one\nLine two"});
    const QString writer(32, 'a');
    return ProviderDraftMime::prepare(draft, account, {}, DraftClock::advance(writer, 0, {}), QString(32, 'b'), {},
                                      revision);
}

// The Outcome expected when an operation fails with a MailFailure carrying exactly this sentence;
// tests compare it whole against outcomeOf.
Outcome refused(const char *sentence) { return {QStringLiteral("MailFailure"), QString::fromUtf8(sentence), false}; }

// ---- Dovecot ----

class DovecotProviderDrafts : public GatewayFixture {
protected:
    // Command logging is forced on so that appends() can count the APPENDs the server actually
    // received. The gateway is created only after the server because its TLS options come from
    // server->clientTls().
    void start(DovecotServer::Options o = {})
    {
        o.logCommands = true;
        server = std::make_unique<DovecotServer>(o);
        gateway = std::make_unique<MailGateway>(AccountResolver{}, options(server->clientTls()));
    }
    // The base fixture runs first, then the Dovecot tests are gated on
    // DovecotServer::isInstalled().
    void SetUp() override
    {
        GatewayFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
    }
    // Reads the server's host and port, so it may only be called after start().
    ClientAccount account() const { return passwordAccount(server->host(), server->implicitTlsPort()); }

    // The UIDs of the messages in `folder` that carry the revision marker.
    QList<quint32> copies(const QString &folder = QStringLiteral("Drafts"))
    {
        // Counts only messages carrying the kRevision marker. Copies stored under another
        // revision, such as 32 'd' or 32 'e', never show up here.
        return test::runTask(gateway->imap(account(), [folder](imap::ImapSession &session) -> QCoro::Task<QList<quint32>> {
            auto selecting = session.select(folder);
            co_await std::move(selecting);
            imap::SearchCriteria criteria;
            criteria.header("X-Veltrano-Draft-Revision", kRevision);
            auto searching = session.search(criteria, true);
            co_return (co_await std::move(searching)).numbers;
        }));
    }
    // Runs raw IMAP on the gateway's session so a test can change the mailbox behind the upload
    // code, for example by storing a copy as a lost APPEND would have.
    void run(std::function<QCoro::Task<void>(imap::ImapSession &)> body) { test::runTask(gateway->imap(account(), body)); }
    // Counts every APPEND in the server's log, including those sent through run(), which is why
    // tests take a baseline before the step they check.
    int appends() const { return int(server->commandsSeen().filter(QRegularExpression("^APPEND ")).size()); }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<MailGateway> gateway;
};

// Covers inspecting the target, a first upload, an idempotent retry, a second revision and a
// foreign account.
TEST_F(DovecotProviderDrafts, AnUploadLandsOnceInTheFlaggedDraftsFolder)
{
    start();
    const ProviderDraftTarget target = test::runTask(gateway->inspectProviderDraftTarget(account()));
    EXPECT_EQ(target.folder(), "Drafts");
    EXPECT_GT(target.uidValidity(), 0);
    const ProviderDraftUpload upload = uploadFor(account());

    const ProviderDraftReceipt receipt = test::runTask(gateway->uploadProviderDraft(account(), target, upload));
    ASSERT_EQ(receipt.uids.size(), 1);
    // The receipt names the same folder and UIDVALIDITY the upload was aimed at, compared through
    // the encoded form.
    EXPECT_EQ(receipt.target.encode(), target.encode());
    // Sent again (a retry after a failure that followed the APPEND): the
    // copy is found and verified, nothing is appended.
    EXPECT_EQ(test::runTask(gateway->uploadProviderDraft(account(), target, upload)).uids, receipt.uids);
    EXPECT_EQ(copies(), QList<quint32>{quint32(receipt.uids[0])});
    EXPECT_TRUE(test::waitUntil([&] { return server->commandsSeen().filter("UID SEARCH").size() >= 4; }));
    // Two uploads of one revision add up to one APPEND: the retry stopped once it found and
    // verified the stored copy.
    EXPECT_EQ(appends(), 1);

    // Another revision of the same draft is a second message.
    const ProviderDraftReceipt next =
        test::runTask(gateway->uploadProviderDraft(account(), target, uploadFor(account(), QString(32, 'd'))));
    EXPECT_NE(next.uids, receipt.uids);
    // Same target, but the account belongs to user "bob". The gateway refuses because the target's
    // mailbox is not this account's.
    EXPECT_EQ(outcomeOf(gateway->uploadProviderDraft(
                  passwordAccount(server->host(), server->implicitTlsPort(), false, "bob", "hunter2"), target, upload)),
              refused("The draft and destination must belong to this mailbox."));
}

TEST_F(DovecotProviderDrafts, AnAppendWhoseReplyWasLostIsFoundByTheRetry)
{
    start();
    const ProviderDraftTarget target = test::runTask(gateway->inspectProviderDraftTarget(account()));
    const ProviderDraftUpload upload = uploadFor(account());
    // What the first attempt's APPEND stored before its reply was lost.
    run([&](imap::ImapSession &session) -> QCoro::Task<void> {
        // Stores the message with \Draft and \Seen, the flags the scripted test shows the
        // gateway's own APPEND using, so the copy looks like one left behind by a lost reply.
        auto appending = session.append("Drafts", upload.message().toUtf8(), {"\\Draft", "\\Seen"});
        co_await std::move(appending);
    });
    const QList<quint32> stored = copies();
    ASSERT_EQ(stored.size(), 1);
    // Taken after the direct append, so the check below shows that the upload itself appended
    // nothing.
    const int appendsBefore = appends();

    const ProviderDraftReceipt receipt = test::runTask(gateway->uploadProviderDraft(account(), target, upload));
    // The receipt reports the UID that already existed rather than a new one.
    EXPECT_EQ(receipt.uids, QList<std::int64_t>{stored[0]});
    EXPECT_EQ(copies(), stored);
    EXPECT_EQ(appends(), appendsBefore);

    // A message carrying the revision but other content is not taken for it.
    const ProviderDraftUpload other = uploadFor(account(), QString(32, 'e'));
    // The altered copy keeps its revision header but changes the body, so a header search finds it
    // while the content check rejects it. It is stored with \Draft only.
    QString altered = other.message();
    altered.replace("Line two", "Line 2!!");
    run([&](imap::ImapSession &session) -> QCoro::Task<void> {
        auto appending = session.append("Drafts", altered.toUtf8(), {"\\Draft"});
        co_await std::move(appending);
    });
    EXPECT_EQ(outcomeOf(gateway->uploadProviderDraft(account(), target, other)),
              refused("The saved draft differs from this upload. Both copies have been retained."));
}

TEST_F(DovecotProviderDrafts, ARecreatedDraftsFolderIsRefusedBeforeAnyWrite)
{
    start();
    const ProviderDraftTarget target = test::runTask(gateway->inspectProviderDraftTarget(account()));
    // A UIDVALIDITY one above the live one stands for a target recorded before the folder was
    // deleted and created again.
    const ProviderDraftTarget older(target.mailbox(), target.folder(), target.uidValidity() + 1);
    EXPECT_EQ(outcomeOf(gateway->uploadProviderDraft(account(), older, uploadFor(account()))),
              refused("The Drafts folder changed. Reconcile saved uploads before continuing."));
    // Nothing is written: no copy is stored and no APPEND is sent.
    EXPECT_EQ(copies(), QList<quint32>());
    EXPECT_EQ(appends(), 0);
}

// Special-use attributes are set only for Sent and Trash, so no folder carries \Drafts and
// candidates are picked from the folder list. The steps run from no usable folder, to exactly one,
// to two.
TEST_F(DovecotProviderDrafts, TheTargetIsExactlyOneSelectableDraftsFolder)
{
    DovecotServer::Options o;
    o.specialUse = {{"Sent", "Sent"}, {"Trash", "Trash"}};
    start(o);
    const auto create = [&](const QString &path) {
        run([path](imap::ImapSession &session) -> QCoro::Task<void> {
            auto creating = session.create(path);
            co_await std::move(creating);
        });
    };
    const Outcome unavailable = refused("Choose one existing Drafts folder for this mailbox.");

    // "Drafts" exists only as the parent of another folder: \Noselect.
    create("Drafts/Kept");
    // The \Noselect parent "Drafts" does not count, so no candidate exists and the reason logged
    // is folder_missing.
    EXPECT_EQ(outcomeOf(gateway->inspectProviderDraftTarget(account())), unavailable);
    create("Draft");
    // With "Draft" as the only selectable candidate it becomes the target.
    EXPECT_EQ(test::runTask(gateway->inspectProviderDraftTarget(account())).folder(), "Draft");
    create("Archive/drafts");
    // "Archive/drafts" makes a second candidate, so the choice is refused as ambiguous.
    EXPECT_EQ(outcomeOf(gateway->inspectProviderDraftTarget(account())), unavailable);
    QList<Event> unavailableEvents;
    for (const Event &e : events()) {
        if (e.name == "imap_draft_target_unavailable")
            unavailableEvents << e;
    }
    // Only the two refusals emit this event, in order, with their reasons; the successful
    // inspection in between adds none.
    EXPECT_EQ(unavailableEvents, (QList<Event>{{"imap_draft_target_unavailable", "folder_missing"},
                            {"imap_draft_target_unavailable", "folder_ambiguous"}}));
}

// ---- Scripted server ----

MailGatewayOptions scriptedOptions()
{
    // Short step and operation limits keep a test bounded when the scripted peer stops answering.
    MailGatewayOptions o;
    o.tls = test::TestCertificates::instance().clientConfiguration();
    o.stepTimeout = 5s;
    o.operationLimit = 5s;
    return o;
}

TEST(ScriptedProviderDrafts, AnAppendWithoutAReplyIsNotConfirmed)
{
    // The message is built first against a placeholder account on port 1, because the script must
    // embed the literal and its byte count before the peer that listens on the real port exists.
    const ClientAccount probe = passwordAccount("127.0.0.1", 1);
    const ProviderDraftUpload upload = uploadFor(probe);
    const QByteArray literal = upload.message().toUtf8();
    // The server advertises UIDPLUS and reports UIDVALIDITY 7 for Drafts, matching the target
    // below. The empty SEARCH result makes the gateway APPEND, and the server accepts the literal
    // with a continuation.
    QString script = signedIn("UIDPLUS") + selected(2, "\"Drafts\"", 7) +
                     QStringLiteral("C: %1 UID SEARCH HEADER X-Veltrano-Draft-Revision \"%2\"\n"
                                    "S: * SEARCH\n"
                                    "S: %1 OK done\n"
                                    "C: %3 APPEND \"Drafts\" (\\Draft \\Seen) {%4}\n"
                                    "S: + go\n")
                         .arg(tag(3), kRevision, tag(4))
                         .arg(literal.size());
    // The literal and the end of the command line, then the connection drops.
    for (const QString &line : upload.message().split("\r\n"))
        script += "C: " + line + "\n";
    // The peer closes the connection without any tagged reply to the APPEND.
    script += "X\n";
    test::ScriptedPeer peer(script, test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, scriptedOptions());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    const ProviderDraftTarget target(account.draftMailbox(), "Drafts", 7);
    // The scripted message, for the peer's mailbox.
    const ProviderDraftUpload same(account.draftMailbox(), upload.draftId(), upload.revision(), upload.message(),
                                   upload.parents(), upload.clock());
    // With no reply the upload cannot tell whether the message was stored, so it is reported as
    // unconfirmed instead of succeeding or being retried.
    EXPECT_EQ(outcomeOf(gateway.uploadProviderDraft(account, target, same)),
              refused("Draft upload was not confirmed. Its saved revision must be checked before retrying."));
    // The whole script must have been played, which shows the gateway sent the full literal before
    // the drop.
    expectPlayed(peer);
}

TEST(ScriptedProviderDrafts, WithoutUidplusAnotherClientsMarkedMessageHoldsThePrune)
{
    // r1 superseded by r2: prunable, but a server without UID EXPUNGE
    // (RFC 4315) would expunge what another client marked as well.
    const DraftClock first = DraftClock::advance(QString(32, 'a'), 0, {});
    // Counter 1 with `first` as parent, so `second` supersedes `first` and UID 1 is prunable.
    const DraftClock second = DraftClock::advance(QString(32, 'a'), 1, {first});
    // The capabilities include IDLE but not UIDPLUS. The only command after SELECT is a search for
    // \Deleted messages, and UID 5 comes back marked by someone else.
    QString script = signedIn("IDLE") + selected(2, "\"Drafts\"", 7) +
                     QStringLiteral("C: %1 UID SEARCH DELETED\n"
                                    "S: * SEARCH 5\n"
                                    "S: %1 OK done\n").arg(tag(3)) + "X\n";
    test::ScriptedPeer peer(script, test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, scriptedOptions());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    const ProviderDraftTarget target(account.draftMailbox(), "Drafts", 7);
    const ProviderDraftIndex index(target, {ProviderDraftRevision(1, QString(32, 'b'), QString(32, 'c'), {}, first, false),
                                            ProviderDraftRevision(2, QString(32, 'b'), QString(32, 'd'), {QString(32, 'c')},
                                                                  second, false)});
    // The plan alone selects UID 1, so the zero below comes from the server check, not from
    // planning.
    ASSERT_EQ(MailGateway::providerDraftPrunableUids(index, 10), QList<std::int64_t>{1});
    // No UID is marked or expunged. A plain EXPUNGE would also remove UID 5, so the prune stops
    // with a count of 0 before the peer drops.
    EXPECT_EQ(test::runTask(gateway.pruneProviderDraftHistory(account, index)), 0);
    expectPlayed(peer);
}

// ---- Graph ----

class GraphProviderDrafts : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // The fake's Drafts folder has id "drafts-id" under the well-known name "drafts"; the
        // target's folder is this id.
        graph.mailbox().addFolder({"drafts-id", "Drafts"}, "drafts");
    }
    ClientAccount account() const
    {
        return oauthAccount(QStringLiteral("outlook.office365.com"), 993, QStringLiteral("microsoft_graph"), graph.token());
    }
    int creates() const
    {
        // Each POST recorded by the fake counts as one message creation, with or without a reply.
        int n = 0;
        for (const auto &request : graph.requests())
            n += request.verb == "POST" ? 1 : 0;
        return n;
    }

    test::GraphFake graph;
    test::ScopedServiceSettings settings{graph.serviceSettings()};
    // Declared after graph and settings, so it is built after them and destroyed before them.
    MailGateway gateway{{}, options()};
};

TEST_F(GraphProviderDrafts, AnUploadLandsOnceAndALostCreateReplyIsFound)
{
    const ProviderDraftTarget target = test::runTask(gateway.inspectProviderDraftTarget(account()));
    EXPECT_EQ(target.folder(), "drafts-id");
    // For Graph the target's folder is the folder id and its UIDVALIDITY is reported as 1.
    EXPECT_EQ(target.uidValidity(), 1);
    const ProviderDraftUpload upload = uploadFor(account());

    // The creation is carried out but its reply never arrives.
    graph.loseReplyAfterApplying("POST");
    // The fake stores the message and then loses the reply, so the first upload fails while one
    // copy exists.
    EXPECT_EQ(outcomeOf(gateway.uploadProviderDraft(account(), target, upload)).sentence,
              QStringLiteral("Microsoft could not confirm this change. Refresh the mailbox before trying again."));
    ASSERT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 1);
    // The retry finds the stored copy instead of creating another; the POST count stays at 1.
    const ProviderDraftReceipt receipt = test::runTask(gateway.uploadProviderDraft(account(), target, upload));
    ASSERT_EQ(receipt.uids.size(), 1);
    EXPECT_EQ(creates(), 1);
    EXPECT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 1);
    EXPECT_EQ(test::runTask(gateway.uploadProviderDraft(account(), target, upload)).uids, receipt.uids);
    EXPECT_EQ(creates(), 1);

    const ProviderDraftReceipt next =
        test::runTask(gateway.uploadProviderDraft(account(), target, uploadFor(account(), QString(32, 'd'))));
    EXPECT_EQ(next.uids.size(), 1);
    EXPECT_EQ(creates(), 2);
    // A changed UIDVALIDITY (2) or folder id ("other-id") is refused before any POST, so creates()
    // stays at 2.
    EXPECT_EQ(outcomeOf(gateway.uploadProviderDraft(account(), ProviderDraftTarget(target.mailbox(), "drafts-id", 2), upload)),
              refused("The Microsoft Drafts destination changed. Reconcile the saved upload."));
    EXPECT_EQ(outcomeOf(gateway.uploadProviderDraft(account(), ProviderDraftTarget(target.mailbox(), "other-id", 1), upload)),
              refused("The Microsoft Drafts destination changed. Reconcile the saved upload."));
    EXPECT_EQ(creates(), 2);
}

// Revision n of one draft, each on top of the one before.
ProviderDraftUpload revisionOf(const ClientAccount &account, int n, const QString &body)
{
    // Revision n is dated 09:0n, has clock {a: n} and the id made of the digit n repeated 32
    // times, and names revision n−1 as its parent. For n = 3 the revision is "333…" with parent
    // "222…"; for n = 1 there is no parent.
    const Draft draft("local-1", account.draftMailbox(), n, QDateTime(QDate(2025, 3, 1), QTime(9, n), QTimeZone::utc()),
                      {.to = "bob@example.org", .subject = "Plans", .body = body});
    const QString writer(32, 'a');
    const QStringList parents = n == 1 ? QStringList() : QStringList{QString(32, QChar(u'0' + n - 1))};
    return ProviderDraftMime::prepare(draft, account, {}, DraftClock({{writer, n}}), QString(32, 'b'),
                                      parents, QString(32, QChar(u'0' + n)));
}

TEST_F(GraphProviderDrafts, TheIndexHeadsAndPruningFollowTheSnapshots)
{
    // Deleted Items is where pruned copies go; its count shows what a prune moved.
    graph.mailbox().addFolder({"deleted-id", "Deleted Items"}, "deleteditems");
    const ProviderDraftTarget target = test::runTask(gateway.inspectProviderDraftTarget(account()));
    for (int n = 1; n <= 3; ++n)
        test::runTask(gateway.uploadProviderDraft(account(), target, revisionOf(account(), n, "version " + QString::number(n))));

    const ProviderDraftIndex index = test::runTask(gateway.readProviderDraftIndex(account(), target, {}));
    ASSERT_EQ(index.records().size(), 3);
    // Revisions 1 to 3 form a chain, so the only head is revision 3 with body "version 3".
    const ProviderDraftContents head = test::runTask(gateway.downloadProviderDraftHead(account(), index, QString(32, 'b')));
    EXPECT_EQ(head.draft.body(), "version 3");
    // Revision "111…" is an ancestor, not a current head, so asking for it is refused.
    EXPECT_EQ(outcomeOf(gateway.downloadProviderDraftHead(account(), index, QString(32, 'b'), QString(32, '1'))),
              refused("Choose one current draft version from this mailbox."));
    EXPECT_EQ(outcomeOf(gateway.readProviderDraftIndex(account(), ProviderDraftTarget(target.mailbox(), "other-id", 1), {})),
              refused("The Microsoft Drafts destination changed."));

    // A snapshot stored by another device after the index was read.
    test::runTask(gateway.uploadProviderDraft(account(), target, ProviderDraftMime::prepare(
        Draft("local-2", account().draftMailbox(), 1, QDateTime(QDate(2025, 3, 2), QTime(9, 0), QTimeZone::utc()), {.body = "other"}),
        account(), {}, DraftClock::advance(QString(32, 'f'), 0, {}), QString(32, 'f'), {}, QString(32, 'e'))));
    // The new snapshot for draft 32 'f' makes the index stale, so the prune is refused and nothing
    // reaches Deleted Items.
    EXPECT_EQ(outcomeOf(gateway.pruneProviderDraftHistory(account(), index)),
              refused("Microsoft draft history changed. Retrying after a new index."));
    EXPECT_TRUE(graph.mailbox().messagesIn("deleted-id").isEmpty());

    // With a fresh index r1 and r2 move; r3 and the single snapshot stay.
    const ProviderDraftIndex fresh = test::runTask(gateway.readProviderDraftIndex(account(), target, {}));
    // The fresh index moves r1 and r2. Drafts keeps r3 and the single local-2 snapshot, which
    // makes two messages.
    EXPECT_EQ(test::runTask(gateway.pruneProviderDraftHistory(account(), fresh)), 2);
    EXPECT_EQ(graph.mailbox().messagesIn("deleted-id").size(), 2);
    EXPECT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 2);
    const ProviderDraftIndex after = test::runTask(gateway.readProviderDraftIndex(account(), target, {}));
    // After that pass nothing is prunable, and the head still reads "version 3".
    EXPECT_EQ(test::runTask(gateway.pruneProviderDraftHistory(account(), after)), 0);
    EXPECT_EQ(test::runTask(gateway.downloadProviderDraftHead(account(), after, QString(32, 'b'))).draft.body(), "version 3");
}


TEST_F(GraphProviderDrafts, ConcurrentHeadsAndSingleSnapshotsStayAndAStaleIndexMovesNothing)
{
    graph.mailbox().addFolder({"deleted-id", "Deleted Items"}, "deleteditems");
    const ProviderDraftTarget target = test::runTask(gateway.inspectProviderDraftTarget(account()));
    const auto upload = [&](const ProviderDraftUpload &revision) {
        test::runTask(gateway.uploadProviderDraft(account(), target, revision));
    };
    upload(revisionOf(account(), 1, "version 1"));
    // Two devices edit revision 1 at once: revisions 2 and 3 are both heads.
    const Draft draft("local-1", account().draftMailbox(), 2, QDateTime(QDate(2025, 3, 1), QTime(10, 0), QTimeZone::utc()),
                      {.to = "bob@example.org", .body = "concurrent"});
    const QString a(32, 'a');
    const QString c(32, 'c');
    upload(revisionOf(account(), 2, "version 2"));
    // Revision 3 has parent "111…" and clock {a: 1, c: 1}, while revision 2 has {a: 2}. Neither
    // clock covers the other, so both are heads of draft 32 'b'.
    upload(ProviderDraftMime::prepare(draft, account(), {}, DraftClock({{a, 1}, {c, 1}}), QString(32, 'b'),
                                      {QString(32, '1')}, QString(32, '3')));
    // Another draft with a single snapshot.
    upload(ProviderDraftMime::prepare(
        Draft("local-2", account().draftMailbox(), 1, QDateTime(QDate(2025, 3, 2), QTime(9, 0), QTimeZone::utc()),
              {.body = "alone"}),
        account(), {}, DraftClock::advance(QString(32, 'f'), 0, {}), QString(32, 'f'), {}, QString(32, 'e')));

    const ProviderDraftIndex stale = test::runTask(gateway.readProviderDraftIndex(account(), target, {}));
    ASSERT_EQ(stale.headsOf(QString(32, 'b'))->size(), 2);
    // Only the ancestor of both heads moves; the heads and the single
    // snapshot stay.
    EXPECT_EQ(test::runTask(gateway.pruneProviderDraftHistory(account(), stale)), 1);
    // Drafts keeps revisions 2 and 3 and the local-2 snapshot.
    EXPECT_EQ(graph.mailbox().messagesIn("drafts-id").size(), 3);
    EXPECT_EQ(graph.mailbox().messagesIn("deleted-id").size(), 1);
    // The index read before that move no longer describes the folder.
    EXPECT_EQ(outcomeOf(gateway.pruneProviderDraftHistory(account(), stale)),
              refused("Microsoft draft history changed. Retrying after a new index."));
    const ProviderDraftIndex fresh = test::runTask(gateway.readProviderDraftIndex(account(), target, {}));
    // With a fresh index nothing is prunable: two concurrent heads and a single snapshot.
    EXPECT_EQ(test::runTask(gateway.pruneProviderDraftHistory(account(), fresh)), 0);
    EXPECT_EQ(graph.mailbox().messagesIn("deleted-id").size(), 1);
}

} // namespace
} // namespace veltrano::gateway
