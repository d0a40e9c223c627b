// Folder and message lists, older pages, refresh and search against
// scripted peers: exact commands, odd or hostile answers, and refusals
// before any connection.

#include "mail/gateway/mail_search.h"
#include "mail/gateway/message_lists.h"
#include "support/scripted_peer.h"
#include "gateway_test_support.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;


// Runs MailGateway's folder, message-list, older-page, refresh and search calls against
// ScriptedPeer transcripts, where C: lines are the exact commands the gateway must send and S:
// lines are the server's answers. kSignedIn covers the greeting and the LOGIN tagged A0001.
// selected() builds the SELECT tagged A0002, fetched() builds one FETCH record with a header
// literal, and loadedItem() builds the identities a caller hands back. Each test awaits a gateway
// task and compares its items or failure Outcome. It then checks through expectPlayed that every
// scripted command arrived unchanged, and where it matters it counts connections and failure
// events.
const QString kSignedIn = QStringLiteral(R"(
    S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
    C: A0001 LOGIN "alice" "secret"
    S: A0001 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] signed in
)");

// The command uses BODY.PEEK so that reading headers does not set \Seen, while the server names
// the same section without .PEEK in its answer; kHeaderSection is that echoed form and is used
// only inside fetched().
const QString kHeaderItems = QStringLiteral(
    "BODY.PEEK[HEADER.FIELDS (FROM TO CC REPLY-TO MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]");
const QString kHeaderSection =
    QStringLiteral("BODY[HEADER.FIELDS (FROM TO CC REPLY-TO MESSAGE-ID REFERENCES IN-REPLY-TO SUBJECT DATE)]");

// A FETCH answer with the UID, flags and a header block holding a subject.
QString fetched(int sequence, int uid, const QString &subject, const QString &flags = QString())
{
    // The header block ends in an empty line, and its size is counted in UTF-8 bytes because a
    // literal's {n} counts bytes: the subject four gives 9 + 4 + 4 = 17.
    const QByteArray block = "Subject: " + subject.toUtf8() + "\r\n\r\n";
    // The S: line announces the literal's size, and the R: line supplies its bytes in the form
    // test::scriptEscaped gives, followed by the closing parenthesis and an escaped CRLF. The
    // two-argument arg fills %3 with the flags and %4 with the section in one pass.
    return QStringLiteral("S: * %1 FETCH (UID %2 FLAGS (%3) %4 {%5}\nR: %6)\\r\\n\n")
        .arg(sequence)
        .arg(uid)
        .arg(flags, kHeaderSection)
        .arg(block.size())
        .arg(test::scriptEscaped(block));
}

// The tag is always A0002 because SELECT is the second command of a session, and INBOX is expected
// bare while any other name is quoted. UIDVALIDITY defaults to 7, the validity the tests pass in,
// and std::nullopt leaves that line out. For example, selected("Box", 70) expects SELECT "Box" and
// answers 70 EXISTS with UIDVALIDITY 7.
QString selected(const QString &folder, int exists, std::optional<int> validity = 7)
{
    const QString name = folder == QLatin1String("INBOX") ? folder : QLatin1Char('"') + folder + QLatin1Char('"');
    QString script = QStringLiteral("C: A0002 SELECT %1\nS: * %2 EXISTS\n").arg(name).arg(exists);
    if (validity)
        script += QStringLiteral("S: * OK [UIDVALIDITY %1] ok\n").arg(*validity);
    return script + QStringLiteral("S: A0002 OK [READ-WRITE] selected\n");
}

// Each item becomes subject uid/validity, such as newest 41/0, so one comparison checks order,
// identity and validity together.
QStringList subjects(const QList<MailItem> &items)
{
    QStringList out;
    for (const MailItem &item : items)
        out.append(QStringLiteral("%1 %2/%3").arg(item.subject()).arg(item.uid()).arg(item.validity()));
    return out;
}

MailItem loadedItem(qint64 uid, qint64 validity = 7, const QString &folder = QStringLiteral("INBOX"))
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = validity;
    f.folder = folder;
    return MailItem(f);
}

class ScriptedListsTest : public GatewayFixture {
protected:
    void expectPlayed(ScriptedPeer &peer)
    {
        EXPECT_TRUE(peer.waitForFinished()) << peer.transcript().toStdString();
        EXPECT_EQ(peer.mismatches(), QStringList()) << peer.transcript().toStdString();
    }
};

// A NO to the STATUS that follows LIST leaves both listed folders intact and logs no failure
// event; the \Sent attribute yields "sent" as the third MailFolder field, where INBOX gets
// "inbox".
TEST_F(ScriptedListsTest, FoldersSurviveARefusedStatusButNotAMalformedList)
{
    ScriptedPeer peer(kSignedIn + R"(
        C: A0002 LIST "" "*"
        S: * LIST (\HasNoChildren) "/" INBOX
        S: * LIST (\HasNoChildren \Sent) "/" "Sent Items"
        S: A0002 OK done
        C: A0003 STATUS INBOX (UNSEEN)
        S: A0003 NO [SERVERBUG] not now
    )", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    const QList<MailFolder> folders =
        test::runTask(gateway.folders(passwordAccount(peer.host(), peer.port())));
    EXPECT_EQ(folders, (QList<MailFolder>{MailFolder("INBOX", "INBOX", "inbox", true),
                                          MailFolder("Sent Items", "Sent Items", "sent", true)}));
    expectPlayed(peer);
    EXPECT_EQ(failureEvents(), QList<Event>());

    // A malformed answer is never a shorter list: one retry on a new
    // session, then the format failure.
    const QString malformed = kSignedIn + R"(
        C: A0002 LIST "" "*"
        S: * LIST (\HasNoChildren) "/" INBOX
        S: * LIST (\Sent "/" "Sent"
        S: A0002 OK done
    )";
    ScriptedPeer broken(malformed, test::ScriptedPeerOptions::implicitTls());
    // The retry session receives the same malformed answer, so the second attempt fails as well
    // and the peer must see exactly two connections.
    broken.addConnection(malformed);
    EXPECT_EQ(outcomeOf(gateway.folders(passwordAccount(broken.host(), broken.port()))), formatFailure());
    EXPECT_TRUE(test::waitUntil([&] { return broken.connectionCount() == 2; }));
    // One event is logged per attempt, the first session's and then the retry's, and both carry
    // the format category.
    EXPECT_EQ(failureEvents(), (QList<Event>{{"imap_folders_failure", "format"}, {"imap_folders_retry_failure", "format"}}));
}

TEST_F(ScriptedListsTest, ListsRetryOnlyTransientFailuresThatAreNotSignInRefusals)
{
    // A dropped connection is retried once on a fresh session; a refused
    // sign-in is not retried at all.
    ScriptedPeer dropped(kSignedIn + "C: A0002 SELECT INBOX\nX\n", test::ScriptedPeerOptions::implicitTls());
    dropped.addConnection(kSignedIn + selected("INBOX", 0));
    ScriptedPeer refused(R"(
        S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
        C: A0001 LOGIN "alice" "secret"
        S: A0001 NO [AUTHENTICATIONFAILED] Authentication failed.
    )", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    EXPECT_EQ(test::runTask(gateway.messages(passwordAccount(dropped.host(), dropped.port()), "INBOX")),
              QList<MailItem>());
    expectPlayed(dropped);
    EXPECT_EQ(failureEvents(), (QList<Event>{{"imap_headers_failure", "closed"}}));
    EXPECT_EQ(outcomeOf(gateway.messages(passwordAccount(refused.host(), refused.port()), "INBOX")), rejected());
    expectPlayed(refused);
    EXPECT_EQ(refused.connectionCount(), 1);
    // mid(1) skips the closed event left by the first call. The refused LOGIN is logged at the
    // connection stage and then as a headers failure of category transient, although only one
    // connection was made.
    EXPECT_EQ(failureEvents().mid(1), (QList<Event>{{"imap_connection_stage_failure", "authenticate_rejected"},
                                                    {"imap_headers_failure", "transient"}}));
}

// With 30 messages the gateway fetches the sequence set 1:30 in one FETCH. The answer holds only
// sequences 29 and 30, and the untagged EXISTS that arrives mid-answer adds no item.
TEST_F(ScriptedListsTest, NewestHeadersAreFetchedBySequenceNumberWithTheHeaderItems)
{
    // 30 messages: 1:30, newest first, without UIDVALIDITY: validity 0.
    ScriptedPeer peer(kSignedIn + selected("Small", 30, std::nullopt) + "C: A0003 FETCH 1:30 (UID FLAGS " + kHeaderItems
                          + ")\n" + fetched(29, 40, "older", "\\Seen") + fetched(30, 41, "newest", "\\Flagged")
                          + "S: * 31 EXISTS\nS: A0003 OK done\n"
                          // An empty folder is not fetched at all; the pooled
                          // session is reused without a probe.
                          + "C: A0004 SELECT \"Empty\"\nS: * 0 EXISTS\nS: * OK [UIDVALIDITY 9] ok\nS: A0004 OK selected\n",
                      test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    const QList<MailItem> items = test::runTask(gateway.messages(account, QStringLiteral("Small")));
    // UID 41 comes before UID 40, and both carry validity 0 because SELECT gave no UIDVALIDITY;
    // \Flagged maps to starred and \Seen to read.
    EXPECT_EQ(subjects(items), (QStringList{"newest 41/0", "older 40/0"}));
    EXPECT_TRUE(items[0].starred() && !items[0].read() && items[1].read());
    // The second SELECT is tagged A0004 on the same connection and gets no FETCH, because the
    // folder reports 0 EXISTS.
    EXPECT_EQ(test::runTask(gateway.messages(account, QStringLiteral("Empty"))), QList<MailItem>());
    expectPlayed(peer);
    // Items of a folder without UIDVALIDITY cannot page: the UIDs could name
    // other messages by then.
    EXPECT_EQ(outcomeOf(gateway.olderMessages(account, QStringLiteral("Small"), 40, 0)),
              (Outcome{"MailFailure", "Refresh this folder before loading older mail.", false}));
    EXPECT_EQ(peer.connectionCount(), 1);
}

// Passing true to fetchNewestHeaders adds RFC822.SIZE and BODYSTRUCTURE. With 1000 messages it
// asks for the sequence set 951:1000, the newest 50, and an OK with no records yields a count of
// 0.
TEST_F(ScriptedListsTest, YahooListsAskForSizesAndStructuresToo)
{
    // A Yahoo host cannot be resolved here; the same routine on a session.
    ScriptedPeer peer(kSignedIn + "C: A0002 SELECT INBOX\nS: * 1000 EXISTS\nS: A0002 OK selected\n"
                          + "C: A0003 FETCH 951:1000 (UID FLAGS RFC822.SIZE BODYSTRUCTURE " + kHeaderItems + ")\n"
                          + "S: A0003 OK done\n",
                      test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    // gateway.imap runs the lambda on a signed-in session. SELECT must be awaited first, because
    // fetchNewestHeaders takes the message count from inbox.exists.
    const int records = test::runTask(gateway.imap(passwordAccount(peer.host(), peer.port()),
                                                   [](imap::ImapSession &session) -> QCoro::Task<int> {
                                                       auto selecting = session.select(QStringLiteral("INBOX"));
                                                       const imap::SelectedMailbox inbox = co_await std::move(selecting);
                                                       auto fetching = fetchNewestHeaders(session, inbox.exists, true);
                                                       co_return int((co_await std::move(fetching)).size());
                                                   }));
    EXPECT_EQ(records, 0);
    expectPlayed(peer);
}

TEST_F(ScriptedListsTest, OlderPagesRefuseAnswersThatCannotBeTrusted)
{
    const QString search = QStringLiteral("C: A0003 UID SEARCH UID 1:99\n");
    struct Case {
        const char *name;
        QString script;
        Outcome outcome;
        QStringList items;
        bool hasMore;
    };
    // In the first case, SEARCH 97 98 3 5 4 is fetched as the sorted, collapsed set 3:5,97:98; the
    // record for unrequested UID 120 is dropped, UID 3 never arrives, and the page is 98, 5, 4. A
    // SEARCH naming UID 100 itself is invalid. UIDVALIDITY 8 and 0 EXISTS each stop before SEARCH.
    // A fetch returning none of the found UIDs asks for a retry, and a non-numeric UID is a format
    // failure.
    const Case cases[] = {
        {"a page", selected("Box", 70) + search + "S: * SEARCH 97 98 3 5 4\nS: A0003 OK done\n"
                       + "C: A0004 UID FETCH 3:5,97:98 (UID FLAGS " + kHeaderItems + ")\n" + fetched(2, 4, "four")
                       + fetched(3, 5, "five") + fetched(9, 98, "ninety-eight") + fetched(4, 120, "not asked for")
                       + "S: A0004 OK done\n",
         Outcome{}, {"ninety-eight 98/7", "five 5/7", "four 4/7"}, false},
        {"the given UID in the answer", selected("Box", 70) + search + "S: * SEARCH 98 100\nS: A0003 OK done\n",
         {"MailFailure", "The provider returned an invalid older-mail page.", false}, {}, false},
        {"another UIDVALIDITY", selected("Box", 70, 8),
         {"MailFailure", "This folder changed on the server. Refresh before loading older mail.", false}, {}, false},
        {"an empty folder", selected("Box", 0), Outcome{}, {}, false},
        {"nothing older", selected("Box", 70) + search + "S: * SEARCH\nS: A0003 OK done\n", Outcome{}, {}, false},
        {"all gone before the fetch", selected("Box", 70) + search + "S: * SEARCH 3\nS: A0003 OK done\n"
                                          + "C: A0004 UID FETCH 3 (UID FLAGS " + kHeaderItems + ")\nS: A0004 OK done\n",
         {"MailFailure", "Older messages changed during loading. Retry the page.", false}, {}, false},
        {"a malformed SEARCH answer", selected("Box", 70) + search + "S: * SEARCH 3 x4\nS: A0003 OK done\n",
         formatFailure(), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(kSignedIn + c.script, test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, options());
        std::optional<MailSearchResult> page;
        // The coroutine stores the page in the outer optional, so a successful case can inspect it
        // while outcomeOf reports how the task ended.
        const Outcome outcome = outcomeOf([&]() -> QCoro::Task<void> {
            auto loading = gateway.olderMessages(passwordAccount(peer.host(), peer.port()), QStringLiteral("Box"), 100, 7);
            page = co_await std::move(loading);
        }());
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == Outcome{}) {
            EXPECT_EQ(subjects(page->items()), c.items);
            EXPECT_EQ(page->hasMore(), c.hasMore);
        }
        if (c.outcome != formatFailure())
            expectPlayed(peer);
    }
}

TEST_F(ScriptedListsTest, OlderPagesSearchWideningWindowsBelowTheGivenUid)
{
    // Below UID 20,000: the first window holds a thousand UIDs; it is
    // enough when it holds more than a page, and otherwise widens eightfold
    // until it reaches UID 1.
    const auto uids = [](int from, int to) {
        QString numbers;
        for (int uid = from; uid <= to; ++uid)
            numbers += QStringLiteral(" %1").arg(uid);
        return numbers;
    };
    QString fetchedPage;
    for (int i = 0; i < 50; ++i)
        fetchedPage += fetched(i + 1, 19'999 - i, QStringLiteral("m"));
    struct Case {
        const char *name;
        QString script;
        qsizetype items;
        bool hasMore;
    };
    // In the dense case, window 19000:19999 finds 60 UIDs, more than the 50 of a page, so only
    // 19950:19999 is fetched and hasMore is true. In the sparse case, the window widens eightfold
    // to 12000:19999 (8000 UIDs), finds nothing, and the next width of 64000 would pass UID 1, so
    // it stops at 1:19999. Its two UIDs then make a final short page.
    const Case cases[] = {
        {"a dense folder: one window", selected("Box", 70) + "C: A0003 UID SEARCH UID 19000:19999\n"
                                           + "S: * SEARCH" + uids(19'940, 19'999) + "\nS: A0003 OK done\n"
                                           + "C: A0004 UID FETCH 19950:19999 (UID FLAGS " + kHeaderItems + ")\n"
                                           + fetchedPage + "S: A0004 OK done\n",
         50, true},
        {"a sparse folder: windows widen to UID 1",
         selected("Box", 70) + "C: A0003 UID SEARCH UID 19000:19999\nS: * SEARCH 19999\nS: A0003 OK done\n"
             + "C: A0004 UID SEARCH UID 12000:19999\nS: * SEARCH\nS: A0004 OK done\n"
             + "C: A0005 UID SEARCH UID 1:19999\nS: * SEARCH 7 19999\nS: A0005 OK done\n"
             + "C: A0006 UID FETCH 7,19999 (UID FLAGS " + kHeaderItems + ")\n" + fetched(1, 7, QStringLiteral("seven"))
             + fetched(2, 19'999, QStringLiteral("last")) + "S: A0006 OK done\n",
         2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(kSignedIn + c.script, test::ScriptedPeerOptions::implicitTls());
        MailGateway gateway({}, options());
        const MailSearchResult page = test::runTask(
            gateway.olderMessages(passwordAccount(peer.host(), peer.port()), QStringLiteral("Box"), 20'000, 7));
        EXPECT_EQ(page.items().size(), c.items);
        EXPECT_EQ(page.hasMore(), c.hasMore);
        expectPlayed(peer);
    }
}

// The peer's script is only X, so any connection would be dropped. The zero connections and empty
// event list checked at the end show that every case was settled by argument checks alone.
TEST_F(ScriptedListsTest, RefusalsComeBeforeAnyConnection)
{
    ScriptedPeer peer("X", test::ScriptedPeerOptions::implicitTls());
    MailGateway gateway({}, options());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    const Outcome refreshFolder{"MailFailure", "Refresh this folder before loading older mail.", false};
    const Outcome badFolder{"MailFailure", "Refresh the folder list and choose the folder again.", false};
    const Outcome badIdentities{"MailFailure", "Invalid loaded message identities.", false};
    const Outcome badQuery{"MailFailure", "Enter a search of 1–512 characters without control characters.", false};
    QList<MailItem> tooMany;
    // These are 501 distinct identities, enough to exceed the refresh limit; fiveHundred, the
    // first 500 of them, supplies valid items for the mixed-validity case.
    for (int uid = 1; uid <= 501; ++uid)
        tooMany.append(loadedItem(uid));
    QList<MailItem> fiveHundred = tooMany.first(500);
    const QString control = QStringLiteral("IN\r\nBOX");
    struct Case {
        const char *name;
        std::function<QCoro::Task<void>()> call;
        Outcome outcome;
    };
    // Each factory copies its arguments into the returned lambda and keeps gateway and account by
    // reference. That lambda is stored in cases as a std::function, so its captures outlive the
    // coroutine that c.call() starts.
    auto older = [&](QString folder, qint64 uid, qint64 validity) {
        return [&, folder, uid, validity]() -> QCoro::Task<void> {
            auto loading = gateway.olderMessages(account, folder, uid, validity);
            co_await std::move(loading);
        };
    };
    auto refresh = [&](QString folder, QList<MailItem> items) {
        return [&, folder, items]() -> QCoro::Task<void> {
            auto refreshing = gateway.refreshLoadedHeaders(account, folder, items);
            co_await std::move(refreshing);
        };
    };
    auto search = [&](QString folder, QString query) {
        return [&, folder, query]() -> QCoro::Task<void> {
            auto searching = gateway.search(account, folder, query);
            co_await std::move(searching);
        };
    };
    // UID 4294967296 is 2^32, one past the largest 32-bit value. UID 1 succeeds empty without
    // connecting, because nothing lies below it. Refresh reports every bad identity as
    // badIdentities, even a control character in the folder, where the other calls use badFolder.
    const Case cases[] = {
        {"older: UID 0", older("INBOX", 0, 7), refreshFolder},
        {"older: UID above 32 bits", older("INBOX", 4'294'967'296, 7), refreshFolder},
        {"older: UIDVALIDITY 0", older("INBOX", 10, 0), refreshFolder},
        {"older: UID 1 has nothing older", older("INBOX", 1, 7), Outcome{}},
        {"older: control characters", older(control, 10, 7), badFolder},
        {"refresh: nothing loaded", refresh("INBOX", {}), Outcome{}},
        {"refresh: 501 items", refresh("INBOX", tooMany), badIdentities},
        {"refresh: two UIDVALIDITY values", refresh("INBOX", fiveHundred.mid(0, 2) + QList{loadedItem(3, 8)}),
         badIdentities},
        {"refresh: another folder", refresh("INBOX", {loadedItem(3), loadedItem(4, 7, "Sent")}), badIdentities},
        {"refresh: UID 0", refresh("INBOX", {loadedItem(0)}), badIdentities},
        {"refresh: control characters", refresh(control, {loadedItem(3, 7, control)}), badIdentities},
        {"messages: control characters", [&]() -> QCoro::Task<void> {
             auto listing = gateway.messages(account, QStringLiteral("Sent\u007f"));
             co_await std::move(listing);
         }, badFolder},
        {"search: control characters in the folder", search("Sent\tItems", "hello"), badFolder},
        {"search: control characters in the query", search("INBOX", QStringLiteral("hello") + QChar(0) + QStringLiteral("there")), badQuery},
        {"search: blank", search("INBOX", " \t\u3000"), badQuery},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf(c.call()), c.outcome);
    }
    EXPECT_EQ(peer.connectionCount(), 0);
    EXPECT_EQ(events(), QList<Event>());
}

TEST_F(ScriptedListsTest, RefreshChecksTheFolderIdentityAndKeepsTheServersOrder)
{
    // The loaded UIDs 3, 9, 4, 3 become the fetch set 3:4,9 with the duplicate removed. The server
    // answers for 9 and then 3 and never for 4, and the result keeps that order and omits 4.
    ScriptedPeer peer(kSignedIn + selected("INBOX", 5) + "C: A0003 UID FETCH 3:4,9 (UID FLAGS " + kHeaderItems
                          + ")\n" + fetched(4, 9, "nine") + fetched(1, 3, "three", "\\Seen") + "S: A0003 OK done\n",
                      test::ScriptedPeerOptions::implicitTls());
    // The second connection answers SELECT with UIDVALIDITY 6 against the items' 7, so the second
    // refresh fails after SELECT and sends no FETCH.
    peer.addConnection(kSignedIn + selected("INBOX", 5, 6));
    MailGateway gateway({}, options());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    const QList<MailItem> loaded{loadedItem(3), loadedItem(9), loadedItem(4), loadedItem(3)};
    EXPECT_EQ(subjects(test::runTask(gateway.refreshLoadedHeaders(account, QStringLiteral("INBOX"), loaded))),
              (QStringList{"nine 9/7", "three 3/7"}));
    EXPECT_EQ(outcomeOf(gateway.refreshLoadedHeaders(account, QStringLiteral("INBOX"), loaded)),
              (Outcome{"MailFailure", "Folder identity changed. Refresh the mailbox.", false}));
    expectPlayed(peer);
}

TEST_F(ScriptedListsTest, SearchSendsTheTrimmedQueryQuotedOnceOrAsALiteral)
{
    const QString answer = QStringLiteral("S: * SEARCH 4\nS: A0003 OK done\nC: A0004 UID FETCH 4 (UID FLAGS ")
                           + kHeaderItems + ")\n" + fetched(1, 4, "found") + "S: A0004 OK done\n";
    // The first query loses its leading spaces and trailing no-break space, and its quotes and
    // backslash are escaped inside a single quoted string.
    ScriptedPeer peer(kSignedIn + selected("INBOX", 5) + "C: A0003 UID SEARCH CHARSET UTF-8 TEXT \"say \\\"hi\\\" C:\\\\tmp\"\n"
                          + answer,
                      test::ScriptedPeerOptions::implicitTls());
    // Grüße goes out as a literal of 7 bytes (G, r and e take one byte each; ü and ß take two each
    // in UTF-8), sent only after the server's + continuation.
    peer.addConnection(kSignedIn + selected("INBOX", 5) + "C: A0003 UID SEARCH CHARSET UTF-8 TEXT {7}\nS: + go\n"
                       + "C: Grüße\n" + answer);
    MailGateway gateway({}, options());
    const ClientAccount account = passwordAccount(peer.host(), peer.port());
    for (const char *query : {"  say \"hi\" C:\\tmp \u00a0", "Grüße"}) {
        SCOPED_TRACE(query);
        const MailSearchResult found = test::runTask(gateway.search(account, QStringLiteral("INBOX"), QString::fromUtf8(query)));
        EXPECT_EQ(subjects(found.items()), QStringList{"found 4/7"});
    }
    expectPlayed(peer);
}

// searchTerm returns the trimmed query or throws a non-transient MailFailure. The 512 limit
// applies to the untrimmed text, so three spaces plus 510 letters (513) are refused even though
// 510 would remain.
TEST(SearchTerm, TrimsAndBoundsTheQuery)
{
    const QString refused = QStringLiteral("Enter a search of 1–512 characters without control characters.");
    struct Case {
        QString query;
        QString term; // "" when refused
    };
    const Case cases[] = {
        {QString(512, u'a'), QString(512, u'a')},
        {QString(513, u'a'), QString()},
        {QStringLiteral("   ") + QString(510, u'a'), QString()}, // counted before trimming
        {QStringLiteral("  two words\u00a0"), QStringLiteral("two words")},
        {QStringLiteral("tab\there"), QString()},
        {QStringLiteral("del\u007f"), QString()},
        {QStringLiteral("\u2003"), QString()},
        {QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.left(20).toStdString());
        // A refused query throws, so the catch checks that the case expected a refusal through its
        // empty term and that the failure carries the fixed message.
        try {
            EXPECT_EQ(searchTerm(c.query), c.term);
        } catch (const MailFailure &failure) {
            EXPECT_TRUE(c.term.isEmpty());
            EXPECT_EQ(failure.message(), refused);
            EXPECT_FALSE(failure.transient());
        }
    }
}

} // namespace
} // namespace veltrano::gateway
