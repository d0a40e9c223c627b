// Changes to a Graph mailbox through the gateway, against the Graph fake:
// what is checked before any request, the per-message loops, the 1,000
// message bound of emptying Deleted Items, and the folder changes whose
// reply was lost.

#include "support/graph_fake.h"
#include "support/https_fake.h"
#include "gateway_test_support.h"

#include <QTimeZone>

namespace veltrano::gateway {
namespace {

using namespace test_support;

// Runs the gateway's Graph mail changes against a fake Graph service that the fixture fills with
// folders and messages before each test. Each test calls the gateway, then checks the outcome, the
// fake mailbox's state and the changing requests the fake received. changesSent keeps a cursor
// into the fake's request log, so each call reports only what was sent since the previous call,
// and a test that wants to ignore a step must call it once to move the cursor past that step.
// Refusals are expected to happen before any request at all, GETs included.
test::GraphFakeFolder fakeFolder(const QString &id, const QString &name, const QString &parentId = {})
{
    // An empty parentId puts the folder at the top level; Alpha is the only folder SetUp gives a
    // parent.
    return {id, name, parentId, false};
}

test::GraphFakeMessage fakeMessage(const QString &id, const QString &folderId)
{
    // The subject and MIME content are built from the id, so every fake message is distinct.
    return {id, folderId, "Subject " + id, "Ann", "ann@example.org",
            QDateTime(QDate(2024, 5, 1), QTime(9, 0), QTimeZone::utc()), false, false, "MIME of " + id.toUtf8()};
}

// Sets only the Graph id and folder on the client-side item; an empty id stands for a message that
// was never refreshed, which the flag check refuses.
MailItem graphMessage(const QString &id, const QString &folderId)
{
    MailItem::Fields fields;
    fields.graphId = id;
    fields.folder = folderId;
    return MailItem(fields);
}

// The outcome expected for every refused change: kind MailFailure, the user-facing sentence, and
// false.
Outcome refused(const char *sentence) { return {"MailFailure", QString::fromUtf8(sentence), false}; }

class GraphMailChangesTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        auto &mailbox = graph.mailbox();
        // The three well-known folders get a second name; the folders added without one are the
        // ones treated as custom, so only they can be renamed or deleted in the last test.
        mailbox.addFolder(fakeFolder("inbox-id", "Inbox"), "inbox");
        mailbox.addFolder(fakeFolder("archive-id", "Archive"), "archive");
        mailbox.addFolder(fakeFolder("deleted-id", "Deleted Items"), "deleteditems");
        // Projects holds Alpha, Alpha holds a1, and Empty holds nothing, which gives
        // deleteEmptyFolder one folder for each of its answers.
        mailbox.addFolder(fakeFolder("projects", "Projects"));
        mailbox.addFolder(fakeFolder("alpha", "Alpha", "projects"));
        mailbox.addFolder(fakeFolder("empty", "Empty"));
        mailbox.addMessage(fakeMessage("m1", "inbox-id"));
        mailbox.addMessage(fakeMessage("m2", "inbox-id"));
        // d1 is the only message in Deleted Items until the bound test adds 1,000 more.
        mailbox.addMessage(fakeMessage("d1", "deleted-id"));
        mailbox.addMessage(fakeMessage("a1", "alpha"));
    }

    ClientAccount account() const
    {
        // An OAuth account whose provider string selects Graph and whose token is the one the fake
        // accepts.
        return oauthAccount(QStringLiteral("outlook.office365.com"), 993, QStringLiteral("microsoft_graph"), graph.token());
    }

    // The requests that change something, as "VERB path", since the last call.
    QStringList changesSent()
    {
        const QList<test::HttpsFake::Request> all = graph.requests();
        QStringList out;
        // Only requests after the cursor count, and GETs are dropped, so reads the gateway makes
        // while checking do not show up here.
        for (const auto &request : all.mid(_seen)) {
            if (request.verb != "GET")
                out.append(QString::fromLatin1(request.verb) + ' ' + request.path);
        }
        // Moves the cursor to the end of the log, so the next call starts where this one stopped.
        _seen = all.size();
        return out;
    }

    QStringList folderNames()
    {
        QStringList names;
        // Collects names at every level of the tree, so a folder created twice would be counted as
        // 2.
        for (const test::GraphFakeFolder &folder : graph.mailbox().folders())
            names.append(folder.displayName);
        return names;
    }

    test::GraphFake graph;
    // Members are built in declaration order: graph comes first so its settings exist, and the
    // settings are in place before gateway is constructed.
    test::ScopedServiceSettings settings{graph.serviceSettings()};
    MailGateway gateway{{}, options()};

private:
    // The number of requests already reported by changesSent.
    qsizetype _seen = 0;
};

TEST_F(GraphMailChangesTest, MovesMarksAndPermanentDeletesGoMessageByMessage)
{
    const MailItem m1 = graphMessage("m1", "inbox-id");
    const MailItem m2 = graphMessage("m2", "inbox-id");
    // Checked before any request.
    EXPECT_EQ(outcomeOf(gateway.move(account(), m1, QStringLiteral("inbox-id"))),
              refused("Choose a different Microsoft mail folder."));
    // {m1, m1} names the same message twice, and the whole selection is refused.
    EXPECT_EQ(outcomeOf(gateway.moveMany(account(), {m1, m1}, QStringLiteral("archive-id"))),
              refused("Refresh and select Microsoft messages from a different folder."));
    EXPECT_EQ(outcomeOf(gateway.flag(account(), graphMessage("", "inbox-id"), true)),
              refused("Refresh this Microsoft message before changing it."));
    EXPECT_EQ(outcomeOf(gateway.flagMany(account(), {m1, m1}, true, std::nullopt)),
              refused("Refresh the selected Microsoft messages."));
    // A mixed selection is refused as a whole: d1 is in Deleted Items but m1 is not, so neither
    // one is deleted.
    EXPECT_EQ(outcomeOf(gateway.deletePermanentlyMany(account(), {graphMessage("d1", "deleted-id"), m1})),
              refused("Permanent deletion is available only for messages in Microsoft Deleted Items."));
    // None of the five refusals above sent a request, not even a read.
    EXPECT_TRUE(graph.requests().isEmpty());

    // Both properties are set on m2, with one PATCH of the same message for each change.
    test::runTask(gateway.flag(account(), m2, true, true));
    EXPECT_EQ(changesSent(), (QStringList{"PATCH /v1.0/me/messages/m2", "PATCH /v1.0/me/messages/m2"}));
    EXPECT_TRUE(graph.mailbox().message("m2")->isRead && graph.mailbox().message("m2")->flagged);
    // nullopt leaves one property alone, so only the other changes, with one PATCH for each of m1
    // and m2.
    test::runTask(gateway.flagMany(account(), {m1, m2}, std::nullopt, false));
    EXPECT_FALSE(graph.mailbox().message("m2")->flagged);
    EXPECT_EQ(changesSent().size(), 2);

    // Requests go in the order of the given list, m2 before m1.
    test::runTask(gateway.moveMany(account(), {m2, m1}, QStringLiteral("archive-id")));
    EXPECT_EQ(changesSent(), (QStringList{"POST /v1.0/me/messages/m2/move", "POST /v1.0/me/messages/m1/move"}));
    EXPECT_EQ(graph.mailbox().messagesIn(QStringLiteral("archive-id")).size(), 2);

    // Only in Deleted Items, as the folder list says.
    EXPECT_EQ(outcomeOf(gateway.deletePermanently(account(), graphMessage("m1", "archive-id"))),
              refused("Permanent deletion is available only for messages in Microsoft Deleted Items."));
    test::runTask(gateway.deletePermanently(account(), graphMessage("d1", "deleted-id")));
    EXPECT_EQ(changesSent(), QStringList{"POST /v1.0/me/messages/d1/permanentDelete"});
    EXPECT_FALSE(graph.mailbox().message("d1"));
}

TEST_F(GraphMailChangesTest, DeletedItemsIsEmptiedUpTo1000Messages)
{
    // Together with d1, Deleted Items now holds 1,001 messages, one over the bound.
    for (int i = 0; i < 1000; ++i)
        graph.mailbox().addMessage(fakeMessage(QStringLiteral("t%1").arg(i), "deleted-id"));
    // Any folder other than Deleted Items is refused, even one that holds messages.
    EXPECT_EQ(outcomeOf(gateway.emptyTrash(account(), QStringLiteral("inbox-id"))),
              refused("Choose Microsoft Deleted Items to empty."));
    // 1,001 with d1: refused after reading, before the first delete.
    EXPECT_EQ(outcomeOf(gateway.emptyTrash(account(), QStringLiteral("deleted-id"))),
              refused("Deleted Items is too large to empty safely here. Use Outlook on the web."));
    // The oversized folder was only read, so no change was sent and all 1,001 messages remain.
    EXPECT_EQ(changesSent(), QStringList());
    EXPECT_EQ(graph.mailbox().messagesIn(QStringLiteral("deleted-id")).size(), 1001);

    // Removing d1 leaves exactly 1,000 messages, the largest count that is still emptied.
    test::runTask(gateway.deletePermanently(account(), graphMessage("d1", "deleted-id")));
    // Discards the permanentDelete of d1, so the next check counts only the requests of the
    // emptying.
    changesSent();
    // A thousand requests, each on a connection of its own (a TLS handshake
    // each, slow under the sanitizers on a loaded machine): a longer
    // watchdog, within the test's own limit.
    EXPECT_EQ(test::runTask(gateway.emptyTrash(account(), QStringLiteral("deleted-id")), 250s), 1000);
    // One request per message, which matches the count the call returned.
    EXPECT_EQ(changesSent().size(), 1000);
    EXPECT_TRUE(graph.mailbox().messagesIn(QStringLiteral("deleted-id")).isEmpty());
    // Emptying a Deleted Items that is already empty returns 0 without error.
    EXPECT_EQ(test::runTask(gateway.emptyTrash(account(), QStringLiteral("deleted-id"))), 0);
}

TEST_F(GraphMailChangesTest, ALostReplyIsSettledByReadingTheFoldersBack)
{
    // Applied, reply lost: read back, not created twice.
    graph.loseReplyAfterApplying("POST", "/v1.0/me/mailFolders");
    // The surrounding spaces are trimmed, so the folder created is named Travel.
    test::runTask(gateway.createFolder(account(), QStringLiteral("  Travel ")));
    EXPECT_EQ(changesSent(), QStringList{"POST /v1.0/me/mailFolders"});
    // Exactly one Travel exists despite the lost reply, so the POST was not repeated.
    EXPECT_EQ(folderNames().count(QStringLiteral("Travel")), 1);
    // Names are compared without letter case.
    EXPECT_EQ(outcomeOf(gateway.createFolder(account(), QStringLiteral("travel"))),
              refused("A folder with that name already exists."));
    EXPECT_EQ(outcomeOf(gateway.createFolder(account(), QStringLiteral("ALPHA"))),
              refused("A folder with that name already exists."))
        << "names at every level count";
    // Lost before it was applied: the change stays unconfirmed.
    graph.scriptNext(test::GraphFake::lost(), "POST", "/v1.0/me/mailFolders");
    // This time the fake drops the POST before applying it: no Later exists, the POST is not
    // repeated, and the change is reported as unconfirmed.
    EXPECT_EQ(outcomeOf(gateway.createFolder(account(), QStringLiteral("Later"))),
              refused("Microsoft could not confirm this change. Refresh the mailbox before trying again."));
    EXPECT_FALSE(folderNames().contains(QStringLiteral("Later")));
    EXPECT_EQ(changesSent(), QStringList{"POST /v1.0/me/mailFolders"});

    graph.loseReplyAfterApplying("PATCH", "/v1.0/me/mailFolders/alpha");
    // The rename was applied but its reply was lost; the folder ends up as Gamma after a single
    // PATCH.
    test::runTask(gateway.renameFolder(account(), QStringLiteral("alpha"), QStringLiteral("Gamma")));
    EXPECT_EQ(graph.mailbox().folder(QStringLiteral("alpha"))->displayName, QStringLiteral("Gamma"));
    EXPECT_EQ(changesSent(), QStringList{"PATCH /v1.0/me/mailFolders/alpha"});
}

TEST_F(GraphMailChangesTest, OnlyCustomFoldersAreRenamedAndOnlyEmptyOnesDeleted)
{
    // Renaming a folder to its current name sends nothing.
    test::runTask(gateway.renameFolder(account(), QStringLiteral("projects"), QStringLiteral("Projects")));
    EXPECT_EQ(changesSent(), QStringList()) << "its own name";
    test::runTask(gateway.renameFolder(account(), QStringLiteral("projects"), QStringLiteral("PROJECTS")));
    EXPECT_EQ(changesSent(), QStringList{"PATCH /v1.0/me/mailFolders/projects"}) << "letter case alone is sent";
    const Outcome notCustom = refused("Only custom folders can be renamed. Refresh the folder list.");
    EXPECT_EQ(outcomeOf(gateway.renameFolder(account(), QStringLiteral("archive-id"), QStringLiteral("Old"))), notCustom);
    // An id the mailbox does not know gets the same refusal as a well-known folder.
    EXPECT_EQ(outcomeOf(gateway.renameFolder(account(), QStringLiteral("gone"), QStringLiteral("Old"))), notCustom);
    // alpha is a subfolder of Projects, yet it still clashes with a rename of the top-level Empty.
    EXPECT_EQ(outcomeOf(gateway.renameFolder(account(), QStringLiteral("empty"), QStringLiteral("alpha"))),
              refused("A folder with that name already exists."));

    const Outcome notEmpty = refused("Move or delete every message and subfolder before removing this folder.");
    EXPECT_EQ(outcomeOf(gateway.deleteEmptyFolder(account(), QStringLiteral("projects"))), notEmpty) << "a subfolder";
    EXPECT_EQ(outcomeOf(gateway.deleteEmptyFolder(account(), QStringLiteral("alpha"))), notEmpty) << "a message";
    // Deleted Items is refused as a well-known folder, with a different sentence from the one for
    // holding a message.
    EXPECT_EQ(outcomeOf(gateway.deleteEmptyFolder(account(), QStringLiteral("deleted-id"))),
              refused("Only empty custom folders can be deleted."));
    // Neither the three rename refusals nor the three delete refusals sent a change.
    EXPECT_EQ(changesSent(), QStringList());
    test::runTask(gateway.deleteEmptyFolder(account(), QStringLiteral("empty")));
    EXPECT_EQ(changesSent(), QStringList{"DELETE /v1.0/me/mailFolders/empty"});
    EXPECT_FALSE(graph.mailbox().folder(QStringLiteral("empty")));
}

} // namespace
} // namespace veltrano::gateway
