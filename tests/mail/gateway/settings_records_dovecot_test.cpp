// The settings-record transport on a real Dovecot: the folder "Veltrano
// Test" created once, records stored with \Seen and read back page by page
// from a checkpoint, the checkpoint rules (missing folder, another
// UIDVALIDITY, the last possible UID), the size bound before any body is
// downloaded, and the filtering by group where the server cannot search
// headers.

#include "mail/settings/settings_record_message.h"
#include "support/dovecot_server.h"
#include "support/required_rig.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::DovecotServer;

// The folder the records live in. The gateway creates it on the first store.
const QString kFolder = QStringLiteral("Veltrano Test");

// A group made of 32 copies of one character; group('a') is 32 'a's. The upper-case group('A') and
// the three-letter "abc" are refused as invalid experiments.
QString group(char digit) { return QString(32, QLatin1Char(digit)); }

// A record message of exactly `size` bytes: the record "t" and a padding
// header in front.
QByteArray recordMessageOfSize(qsizetype size, const QString &of)
{
    const QByteArray message = settings::imapSettingsRecordMessage(of, QStringLiteral("t"));
    // The 9 bytes are "X-Pad: " (7) and CR LF (2). For a 200-byte record and a size of 16,384,
    // padding is 16,175 and the result is 7 + 16,175 + 2 + 200 = 16,384 bytes.
    const qsizetype padding = size - message.size() - 9; // "X-Pad: " and CR LF
    return "X-Pad: " + QByteArray(padding, 'p') + "\r\n" + message;
}

Outcome failure(const QString &sentence) { return {QStringLiteral("MailFailure"), sentence, false}; }

class DovecotSettingsRecordsTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        VELTRANO_REQUIRE_RIG(DovecotServer::isInstalled(), "dovecot is not installed");
        DovecotServer::Options o;
        // Dovecot logs each command, which commandsSeen and commandsStartingWith read to count
        // APPEND, CREATE and UID SEARCH.
        o.logCommands = true;
        server = std::make_unique<DovecotServer>(o);
        gateway = std::make_unique<MailGateway>(AccountResolver{}, options(server->clientTls()));
    }

    ClientAccount account() const { return passwordAccount(server->host(), server->implicitTlsPort()); }

    ImapTestChanges read(const QString &of, std::optional<std::int64_t> validity, std::int64_t after)
    {
        return test::runTask(gateway->readEncryptedTestChanges(account(), of, validity, after));
    }
    Outcome readOutcome(const QString &of, std::optional<std::int64_t> validity, std::int64_t after)
    {
        return outcomeOf(gateway->readEncryptedTestChanges(account(), of, validity, after));
    }
    void store(const QString &of, const QString &text)
    {
        test::runTask(gateway->appendEncryptedTest(account(), of, text));
    }
    // Raw messages appended on one session (the folder must exist).
    void appendRaw(const QList<QByteArray> &messages)
    {
        // Appends every message on one session with \Seen, bypassing the gateway's store. Callers
        // store() first so that the folder exists.
        test::runTask(gateway->imap(account(), [messages](imap::ImapSession &session) -> QCoro::Task<void> {
            for (const QByteArray &message : messages) {
                auto appending = session.append(kFolder, message, {QStringLiteral("\\Seen")});
                co_await std::move(appending);
            }
        }));
    }
    int commandsStartingWith(const QString &prefix) const
    {
        int count = 0;
        for (const QString &command : server->commandsSeen())
            count += command.startsWith(prefix) ? 1 : 0;
        return count;
    }

    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<MailGateway> gateway;
};

TEST_F(DovecotSettingsRecordsTest, StoresOnceCreatedFolderAndReadsAfterTheCheckpoint)
{
    // Without the folder: a first read is empty at validity 1; a read past
    // UID 0 means the folder the history came from is gone.
    const ImapTestChanges first = read(group('a'), std::nullopt, 0);
    // With no validity and checkpoint 0, a missing folder gives an empty page at validity 1 and
    // lastUid 0, with nothing more to read.
    EXPECT_TRUE(first.records.isEmpty());
    EXPECT_EQ(std::tuple(first.uidValidity, first.lastUid, first.hasMore), std::tuple(1, 0, false));
    // A given validity is echoed back when the folder is missing and the checkpoint is 0.
    EXPECT_EQ(read(group('a'), 7, 0).uidValidity, 7);
    EXPECT_EQ(readOutcome(group('a'), 1, 5),
              failure(QStringLiteral("The encrypted test folder is missing. Saved history is retained.")));

    store(group('a'), QStringLiteral("one"));
    store(group('b'), QStringLiteral("other group"));
    // 8,192 characters is the largest record accepted; 8,193 is refused in
    // RefusesBadInputBeforeConnecting.
    store(group('a'), QString(8192, QLatin1Char('x')));
    // The command log can lag behind the gateway, so the count is awaited rather than read once.
    EXPECT_TRUE(test::waitUntil([&] { return commandsStartingWith(QStringLiteral("APPEND")) == 3; }));
    // Three stores create the folder only once.
    EXPECT_EQ(commandsStartingWith(QStringLiteral("CREATE")), 1);

    // Stored as read: the user never sees them as new mail.
    const QList<imap::FetchRecord> flags = test::runTask(gateway->imap(account(), [](imap::ImapSession &session) -> QCoro::Task<QList<imap::FetchRecord>> {
        auto selecting = session.select(kFolder);
        co_await std::move(selecting);
        imap::FetchRequest request;
        request.flags = true;
        auto fetching = session.fetch(imap::SequenceSet::range(1, imap::SequenceSet::kStar), request, false);
        co_return co_await std::move(fetching);
    }));
    ASSERT_EQ(flags.size(), 3);
    for (const imap::FetchRecord &record : flags)
        EXPECT_TRUE(record.hasFlag(u"\\Seen"));

    // Group a holds UIDs 1 and 3, and group b holds UID 2. The page keeps only group a's records,
    // with lastUid 3.
    const ImapTestChanges page = read(group('a'), std::nullopt, 0);
    EXPECT_EQ(page.records, (QStringList{QStringLiteral("one"), QString(8192, QLatin1Char('x'))}));
    EXPECT_GE(page.uidValidity, 1);
    EXPECT_EQ(page.lastUid, 3);
    EXPECT_FALSE(page.hasMore);
    EXPECT_TRUE(test::waitUntil([&] { return commandsStartingWith(QStringLiteral("UID SEARCH")) == 1; }));
    // From checkpoint 0 the search spans UID 1 to the maximum and filters by the group header on
    // the server.
    EXPECT_TRUE(server->commandsSeen().contains(
        QStringLiteral("UID SEARCH UID 1:4294967295 HEADER X-Veltrano-Experiment \"%1\"").arg(group('a'))));

    // Nothing new after the checkpoint; another validity starts again at 0.
    const ImapTestChanges after = read(group('a'), page.uidValidity, page.lastUid);
    EXPECT_TRUE(after.records.isEmpty());
    EXPECT_EQ(after.lastUid, 3);
    // A validity that differs from the folder's discards the checkpoint of 3. Both records return
    // again, together with the folder's real validity.
    const ImapTestChanges again = read(group('a'), page.uidValidity + 1, 3);
    EXPECT_EQ(again.records.size(), 2);
    EXPECT_EQ(again.uidValidity, page.uidValidity);

    // The last possible UID: nothing can follow, nothing is searched.
    const int searches = commandsStartingWith(QStringLiteral("UID SEARCH"));
    // At the maximum UID no later message can exist. The read returns at once, and the UID SEARCH
    // count does not move.
    const ImapTestChanges end = read(group('a'), page.uidValidity, 4294967295);
    EXPECT_TRUE(end.records.isEmpty());
    EXPECT_EQ(end.lastUid, 4294967295);
    EXPECT_EQ(commandsStartingWith(QStringLiteral("UID SEARCH")), searches);
    EXPECT_EQ(test::runTask(gateway->readEncryptedTests(account(), group('b'))), QStringList{QStringLiteral("other group")});
}

TEST_F(DovecotSettingsRecordsTest, RefusesBadInputBeforeConnecting)
{
    const auto outcome = [&](QCoro::Task<void> task) { return outcomeOf(std::move(task)); };
    const Outcome format = {QStringLiteral("FormatError"), QStringLiteral("Invalid experiment."), false};
    EXPECT_EQ(outcome(gateway->appendEncryptedTest(account(), group('A'), QStringLiteral("x"))), format);
    EXPECT_EQ(outcomeOf(gateway->readEncryptedTestChanges(account(), QStringLiteral("abc"), std::nullopt, 0)), format);
    EXPECT_EQ(outcome(gateway->appendEncryptedTest(account(), group('a'), QString(8193, QLatin1Char('x')))),
              (Outcome{QStringLiteral("FormatError"), QStringLiteral("Test record too large."), false}));
    const Outcome checkpoint = failure(QStringLiteral("Invalid settings history checkpoint."));
    EXPECT_EQ(readOutcome(group('a'), std::nullopt, -1), checkpoint);
    EXPECT_EQ(readOutcome(group('a'), std::nullopt, 4294967296), checkpoint);
    // Validities of 0 and 4,294,967,296 fall outside the nonzero 32-bit range, as do checkpoints
    // of -1 and 4,294,967,296.
    EXPECT_EQ(readOutcome(group('a'), 0, 0), checkpoint);
    EXPECT_EQ(readOutcome(group('a'), 4294967296, 0), checkpoint);
    // No command reached the server.
    EXPECT_TRUE(server->commandsSeen().isEmpty());
}

TEST_F(DovecotSettingsRecordsTest, PagesHoldFiftyRecordsAndTheNextReadTakesTheRest)
{
    QList<QByteArray> messages;
    for (int i = 1; i <= 51; ++i)
        messages.append(settings::imapSettingsRecordMessage(group('a'), QString::number(i)));
    // store creates the folder that appendRaw needs. Record i of the 51 then lands at UID i + 1.
    store(group('a'), QStringLiteral("0"));
    appendRaw(messages);

    const ImapTestChanges page = read(group('a'), std::nullopt, 0);
    EXPECT_EQ(page.records.size(), 50);
    EXPECT_EQ(page.records.first(), "0");
    // Fifty records, "0" to "49", sit at UIDs 1 to 50, so the checkpoint is 50 and hasMore is set.
    EXPECT_EQ(page.lastUid, 50);
    EXPECT_TRUE(page.hasMore);
    const ImapTestChanges rest = read(group('a'), page.uidValidity, page.lastUid);
    // Records "50" and "51" sit at UIDs 51 and 52.
    EXPECT_EQ(rest.records, (QStringList{QStringLiteral("50"), QStringLiteral("51")}));
    EXPECT_EQ(rest.lastUid, 52);
    EXPECT_FALSE(rest.hasMore);
    EXPECT_EQ(test::runTask(gateway->readEncryptedTests(account(), group('a'))).size(), 52);
}

TEST_F(DovecotSettingsRecordsTest, AMessageOverTheSizeBoundOrWithoutTextFailsTheRead)
{
    store(group('a'), QStringLiteral("first"));
    // A message of exactly 16,384 bytes is still read. The next one, at 16,385 bytes, fails the
    // whole read.
    appendRaw({recordMessageOfSize(16384, group('a'))});
    const ImapTestChanges page = read(group('a'), std::nullopt, 0);
    EXPECT_EQ(page.records, (QStringList{QStringLiteral("first"), QStringLiteral("t")}));

    appendRaw({recordMessageOfSize(16385, group('a'))});
    EXPECT_EQ(readOutcome(group('a'), page.uidValidity, page.lastUid),
              failure(QStringLiteral("An experiment message is too large or unavailable.")));
    EXPECT_TRUE(failureEvents().contains((Event{QStringLiteral("imap_settings_step_failure"), QStringLiteral("size_mail_failure")})));
    EXPECT_TRUE(failureEvents().contains((Event{QStringLiteral("imap_settings_history_failure"), QStringLiteral("mail_failure")})));

    // Read past it; a message of the group without text is refused too.
    appendRaw({"X-Veltrano-Experiment: " + group('a').toLatin1()
               + "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: image/png\r\n\r\nx\r\n--b--\r\n"});
    // The oversized message has UID 3. Reading after it reaches UID 4, an image-only multipart of
    // the group with no text part.
    EXPECT_EQ(readOutcome(group('a'), page.uidValidity, page.lastUid + 1),
              failure(QStringLiteral("Invalid encrypted test message.")));
    EXPECT_TRUE(failureEvents().contains((Event{QStringLiteral("imap_settings_step_failure"), QStringLiteral("body_mail_failure")})));
}

TEST_F(DovecotSettingsRecordsTest, ARecreatedFolderStartsTheHistoryAgain)
{
    store(group('a'), QStringLiteral("old one"));
    store(group('a'), QStringLiteral("old two"));
    const ImapTestChanges before = read(group('a'), std::nullopt, 0);
    ASSERT_EQ(before.lastUid, 2);
    // Deleting the folder and storing again gives the folder a new UIDVALIDITY.
    test::runTask(gateway->imap(account(), [](imap::ImapSession &session) { return session.deleteMailbox(kFolder); }));
    store(group('a'), QStringLiteral("new"));

    // The old checkpoint of 2 would skip UID 1 of the new folder. The changed validity makes the
    // read start again from 0.
    const ImapTestChanges after = read(group('a'), before.uidValidity, before.lastUid);
    EXPECT_NE(after.uidValidity, before.uidValidity);
    EXPECT_EQ(after.records, QStringList{QStringLiteral("new")});
    EXPECT_EQ(after.lastUid, 1);
}

TEST_F(DovecotSettingsRecordsTest, WithoutHeaderSearchMessagesOfOtherGroupsAreSkippedButPassed)
{
    store(group('a'), QStringLiteral("mine"));
    store(group('b'), QStringLiteral("theirs"));
    appendRaw({test::testMessage(QStringLiteral("no marker"))});
    store(group('a'), QStringLiteral("mine too"));
    const QString host = account().imapHost();
    // With true, the search drops the HEADER criterion and the client skips group b (UID 2) and
    // the marker-less message (UID 3). lastUid still moves past them to 4.
    const ImapTestChanges page = test::runTask(gateway->imap(account(), [&](imap::ImapSession &session) {
        return readSettingsRecordPage(session, group('a'), std::nullopt, 0, true, host);
    }));
    EXPECT_EQ(page.records, (QStringList{QStringLiteral("mine"), QStringLiteral("mine too")}));
    EXPECT_EQ(page.lastUid, 4);
    EXPECT_TRUE(server->commandsSeen().contains(QStringLiteral("UID SEARCH UID 1:4294967295")));
    // Dovecot's host needs no client-side filtering. A host with surrounding spaces and mixed case
    // still matches the Yahoo IMAP host.
    EXPECT_FALSE(filtersSettingsRecordsHere(account()));
    ClientAccount::Fields yahoo = account().fields();
    yahoo.imapHost = QStringLiteral(" IMAP.mail.yahoo.com ");
    EXPECT_TRUE(filtersSettingsRecordsHere(ClientAccount(yahoo)));
}

} // namespace
} // namespace veltrano::gateway
