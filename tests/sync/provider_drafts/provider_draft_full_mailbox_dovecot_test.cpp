// Two accounts on one device against one real Dovecot, the first account's
// mailbox full: its refused drafts wait on the device while the second
// account's drafts keep reaching that account's other device.

#include "sync_pass_fixture.h"
#include "sync/provider_drafts/provider_draft_queue.h"

namespace veltrano {
namespace {

using test::DovecotServer;
using test::passLimit;
using test::runTask;

// Device a holds both accounts (alice, then bob on the same server); device
// b is bob's other device. Every user has room for forty messages.
class DovecotFullMailbox : public test::DovecotSyncPass {
protected:
    DovecotServer::Options serverOptions() const override
    {
        DovecotServer::Options o;
        o.quotaRule = "*:messages=40";
        return o;
    }
    ClientAccount second() const
    {
        return test::passwordAccount(server->host(), server->implicitTlsPort(), false, QStringLiteral("bob"),
                                     QStringLiteral("hunter2"), QStringLiteral("acct-2"));
    }
    // Fills alice's inbox until the server refuses a message; gives the
    // refusal.
    QString fillFirstMailbox()
    {
        QString refusal;
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            for (int n = 0; n <= 40 && refusal.isEmpty(); ++n) {
                try {
                    auto appending = session.append(QStringLiteral("INBOX"), test::testMessage(QStringLiteral("Filler")));
                    co_await std::move(appending);
                } catch (const std::exception &refused) {
                    refusal = QString::fromUtf8(refused.what());
                }
            }
        }), passLimit);
        return refusal;
    }
    void emptyFirstInbox()
    {
        runTask(a.gateway->imap(account(), [&](imap::ImapSession &session) -> QCoro::Task<void> {
            auto selecting = session.select(QStringLiteral("INBOX"));
            co_await std::move(selecting);
            auto marking = session.store(imap::SequenceSet::range(1, imap::SequenceSet::kStar),
                                         {imap::StoreRequest::Mode::Add, {QStringLiteral("\\Deleted")}, true}, false);
            co_await std::move(marking);
            auto expunging = session.expunge();
            co_await std::move(expunging);
        }), passLimit);
    }
};

TEST_F(DovecotFullMailbox, OneAccountsRefusedDraftsHoldNoOtherAccountBack)
{
    const ClientAccount bob = second();
    const DraftMailbox full = account().draftMailbox();
    QStringList refused;
    for (int i = 0; i < 13; ++i) {
        refused.append(QString("a%1").arg(i, 2, 10, QChar('0')));
        save(a, refused.last(), "first");
    }
    save(a, "b1", "B's first", bob.draftMailbox());
    ASSERT_EQ(pass(a).queuedEdits, 0);
    ASSERT_EQ(passOf(a, bob).queuedEdits, 0);
    passOf(b, bob);
    const auto onB = [&](const QString &localId) {
        return ProviderDraftImport::adoptedLocalId(bob.draftMailbox(), draftIdOf(a, localId));
    };
    ASSERT_EQ(bodyOf(b, onB("b1")), "B's first");

    // Every edit of alice's drafts is refused now: the pass ends at the
    // first upload, which stays staged, and twelve edits wait behind it.
    EXPECT_TRUE(fillFirstMailbox().contains("[OVERQUOTA]"));
    for (const QString &id : refused)
        save(a, id, "edited while full");
    EXPECT_NE(test::catchFailure([&] { pass(a); }), test::noFailure());
    ProviderDraftQueue queue(*a.drafts);
    ASSERT_EQ(queue.pendingProviderUploads(full).size(), 1);
    ASSERT_EQ(a.drafts->pendingProviderEdits(full, 100).size(), 12);

    // Queued after all of alice's, bob's edit and new draft still leave in
    // one of bob's passes.
    save(a, "b1", "B's second", bob.draftMailbox());
    save(a, "b2", "B's new draft", bob.draftMailbox());
    EXPECT_EQ(passOf(a, bob).queuedEdits, 0);
    passOf(b, bob);
    EXPECT_EQ(bodyOf(b, onB("b1")), "B's second");
    EXPECT_EQ(bodyOf(b, onB("b2")), "B's new draft");
    EXPECT_EQ(queue.pendingProviderUploads(full).size(), 1);
    EXPECT_EQ(a.drafts->pendingProviderEdits(full, 100).size(), 12);

    // Room made: the staged upload and ten edits go in the first pass, the
    // last two in the next; each pass counts only alice's queue.
    emptyFirstInbox();
    EXPECT_EQ(pass(a).queuedEdits, 2);
    EXPECT_EQ(pass(a).queuedEdits, 0);
    EXPECT_TRUE(queue.pendingProviderUploads(full).isEmpty());
    const ProviderDraftIndex index = readIndex();
    for (const QString &id : refused) {
        const ProviderDraftRoute route = *a.drafts->providerLedger().readRoute(id);
        const QList<ProviderDraftRevision> *heads = index.headsOf(route.draftId);
        ASSERT_TRUE(heads) << id.toStdString();
        ASSERT_EQ(heads->size(), 1) << id.toStdString();
        EXPECT_EQ(heads->front().revision(), route.revision) << id.toStdString();
    }
}

} // namespace
} // namespace veltrano
