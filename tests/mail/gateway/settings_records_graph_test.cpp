// The settings-record transport of a Graph account, through the gateway on
// the Graph fake: every read is a full read at checkpoint (1, 0), and Graph
// failures reach the caller as the gateway's MailFailure.

#include "support/graph_fake.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;

class GraphSettingsRecordsTest : public GatewayFixture {
protected:
    // Each call rebuilds the account from the OAuth account's fields, replacing only the email, so
    // every call carries the Graph fake's current token.
    ClientAccount account() const
    {
        ClientAccount::Fields fields =
            oauthAccount(QStringLiteral("outlook.office365.com"), 993, QStringLiteral("microsoft_graph"), graph.token())
                .fields();
        fields.email = QStringLiteral("ann@example.org");
        return ClientAccount(fields);
    }

    // Declared before settings and gateway because members initialise in declaration order and
    // settings reads graph.serviceSettings().
    test::GraphFake graph;
    test::ScopedServiceSettings settings{graph.serviceSettings()};
    MailGateway gateway{AccountResolver{}, options()};
    const QString group = QString(32, QLatin1Char('d'));
};

TEST_F(GraphSettingsRecordsTest, ReadsEveryRecordAtTheOnlyCheckpoint)
{
    // Two equal appends and one distinct one: the reads below expect exactly two records, so the
    // repeated "one" is listed once.
    test::runTask(gateway.appendEncryptedTest(account(), group, QStringLiteral("one")));
    test::runTask(gateway.appendEncryptedTest(account(), group, QStringLiteral("one")));
    test::runTask(gateway.appendEncryptedTest(account(), group, QStringLiteral("two")));
    // No validity and validity 1 must give the same full read, since (1, 0) is the only
    // checkpoint.
    for (const std::optional<std::int64_t> validity : {std::optional<std::int64_t>(), std::optional<std::int64_t>(1)}) {
        const ImapTestChanges page = test::runTask(gateway.readEncryptedTestChanges(account(), group, validity, 0));
        // Sorted first, so the check does not depend on the order of the returned records.
        QStringList records = page.records;
        records.sort();
        EXPECT_EQ(records, (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
        EXPECT_EQ(std::tuple(page.uidValidity, page.lastUid, page.hasMore), std::tuple(1, 0, false));
    }
    EXPECT_EQ(test::runTask(gateway.readEncryptedTests(account(), group)).size(), 2);

    // A validity other than 1, or a last UID other than 0, is refused with this failure.
    const Outcome refused = {QStringLiteral("MailFailure"), QStringLiteral("Invalid Microsoft settings checkpoint."), false};
    EXPECT_EQ(outcomeOf(gateway.readEncryptedTestChanges(account(), group, 2, 0)), refused);
    EXPECT_EQ(outcomeOf(gateway.readEncryptedTestChanges(account(), group, 1, 3)), refused);
}

TEST_F(GraphSettingsRecordsTest, GraphCodesBecomeTheGatewaysFailure)
{
    // A folder whose visible name is the settings folder's name makes the read fail; the caller
    // gets the generic sentence, and the specific code appears only as a failure event.
    graph.mailbox().addFolder({QStringLiteral("visible"), QStringLiteral("Veltrano encrypted settings v1")});
    EXPECT_EQ(outcomeOf(gateway.readEncryptedTestChanges(account(), group, std::nullopt, 0)),
              (Outcome{QStringLiteral("MailFailure"),
                       QStringLiteral("Microsoft mail could not be loaded. Try refreshing the mailbox."), false}));
    EXPECT_TRUE(failureEvents().contains(
        (Event{QStringLiteral("graph_mail_failure"), QStringLiteral("settings_folder_name_conflict")})));
}

} // namespace
} // namespace veltrano::gateway
