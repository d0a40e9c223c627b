// Opening messages against scripted peers: the exact commands of each road,
// the sharing of one download between readers, the retries and the
// fallback to the whole message, and the answers a real server does not
// give on demand (a stalled picture fetch, malformed text twice, a
// UIDVALIDITY of 0, a message past the size limit).

#include "support/graph_fake.h"
#include "support/host_alias_proxy.h"
#include "gateway_test_support.h"
#include "read_path_scripts.h"

namespace veltrano::gateway {
namespace {

using namespace test_support;
using test::ScriptedPeer;
using SignIn = Conversation::SignIn;

// The exact sentences a refused read carries. Each case below compares the whole sentence, so any
// rewording in the gateway must be copied here.
const QString kGone = QStringLiteral("This message is no longer in this folder.");
const QString kChanged = QStringLiteral("This folder changed on the server. Refresh before continuing.");
const QString kTooLarge =
    QStringLiteral("This message is larger than the current 20 MB download limit. Open it in webmail for now.");
const QString kSizeUnknown =
    QStringLiteral("This message size could not be checked. Retry after refreshing the folder.");

// Every refusal in this file is a MailFailure whose third field is false; only the sentence
// differs between cases.
Outcome failure(const QString &sentence) { return {QStringLiteral("MailFailure"), sentence, false}; }

// One text/plain part whose Subject "Whole" differs from the listed subject, so a test can tell
// whether an item's fields came from the message or from the list.
const QByteArray kWholeMessage = "From: Sender <sender@example.org>\r\n"
                                 "To: alice@example.org\r\n"
                                 "Subject: Whole\r\n"
                                 "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"
                                 "MIME-Version: 1.0\r\n"
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "\r\n"
                                 "Hello from the whole message.\r\n";

// The exact command texts the scripted peer expects. A change in the order of the fetch items the
// gateway sends shows up as a peer mismatch. The part-wise road opens with the structure-and-size
// form, and with the structure-only form when the size is already known.
const QString kFetchWhole = QStringLiteral("UID FETCH 7 (UID FLAGS BODY.PEEK[])");
const QString kFetchSize = QStringLiteral("UID FETCH 7 (UID RFC822.SIZE)");
const QString kFetchStructureAndSize = QStringLiteral("UID FETCH 7 (UID FLAGS RFC822.SIZE BODYSTRUCTURE)");
const QString kFetchStructure = QStringLiteral("UID FETCH 7 (UID FLAGS BODYSTRUCTURE)");

// UID 7 is fixed so the answer belongs to the message kFetchSize asks about.
QString sizeReply(qint64 size) { return QStringLiteral("S: * 1 FETCH (UID 7 RFC822.SIZE %1)").arg(size); }
// The empty section name makes the literal the BODY[] of the whole message; FLAGS () leaves it
// unread.
QString wholeReply(const QByteArray &message = kWholeMessage) { return fetchReply("UID 7 FLAGS ()", {{"", message}}); }

// The whole-message road of an ordinary account after sign-in.
Conversation &wholeRead(Conversation &c, const QByteArray &message = kWholeMessage)
{
    // The probe reports exactly message.size(), so the size check passes and the whole fetch then
    // returns those same bytes.
    return c.select().command(kFetchSize, {sizeReply(message.size())}).command(kFetchWhole, {wholeReply(message)});
}

// multipart/alternative: plain, then HTML that refers to one picture.
const QByteArray kHtml = "<html><body><p>Hello from <b>HTML</b></p><img src=\"cid:logo@x\"></body></html>";
// With IMAP part numbering the plain text is 1.1, the HTML 1.2 and the picture 2. The part-wise
// scripts fetch only 1.2 and 2.
const QByteArray kAlternative =
    multipartText({multipartText({leafText({}), leafText({"text", "html", kHtml.size()})}, "alternative"),
                   leafText(picture("logo", 8))},
                  "related");

// UID 7 matches the scripted UID FETCH 7 commands. Validity 42 is what the scripted SELECT agrees
// with, unless select is given another value, as in the 43 case. Sender, subject and date differ
// from the message's own headers, so each test can see which source won.
MailItem listItem(qint64 uid = 7, qint64 validity = 42)
{
    MailItem::Fields f;
    f.uid = uid;
    f.validity = validity;
    f.folder = QStringLiteral("INBOX");
    f.from = QStringLiteral("Listed Sender");
    f.email = QStringLiteral("sender@example.org");
    f.subject = QStringLiteral("Listed subject");
    f.date = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    return MailItem(f);
}

class ScriptedReadTest : public GatewayFixture {
protected:
    // The first conversation starts the peer and the rest wait, in order, as its later
    // connections. Each new session the gateway opens (after a failure, a retry or a fallback)
    // plays the next script. Must run before plain() or yahoo(), which read _peer's host and port.
    ScriptedPeer &peer(const QList<Conversation> &connections)
    {
        _peer = std::make_unique<ScriptedPeer>(connections.front().script(),
                                               test::ScriptedPeerOptions{.transport = test::ScriptedPeerOptions::
                                                                             Transport::ImplicitTls});
        for (qsizetype i = 1; i < connections.size(); ++i)
            _peer->addConnection(connections[i].script());
        return *_peer;
    }

    ClientAccount plain() const { return passwordAccount(_peer->host(), _peer->port()); }
    // The Yahoo host name with the peer's port. The proxy member leads that name to the same peer,
    // so the same script serves the part-wise road.
    ClientAccount yahoo() const { return passwordAccount(QString::fromLatin1(test::kYahooTestHost), _peer->port()); }

    void expectPlayed(bool stalled = false)
    {
        // A stalled script never finishes on its own, so the test waits for the client to close
        // the connection instead.
        if (stalled)
            EXPECT_TRUE(test::waitUntil([&] { return _peer->transcript().contains("# client closed"); }))
                << _peer->transcript().toStdString();
        else
            EXPECT_TRUE(_peer->waitForFinished()) << _peer->transcript().toStdString();
        // Either way, every command must have matched its script.
        EXPECT_EQ(_peer->mismatches(), QStringList()) << _peer->transcript().toStdString();
    }

    // The read path's own events: failures of its operations and the text
    // and fallback records.
    QList<Event> readEvents()
    {
        QList<Event> out;
        // Only these prefixes are kept, so the expected lists do not change when other layers log
        // their own events.
        for (const Event &e : events()) {
            if (e.name.startsWith(QLatin1String("imap_read")) || e.name.startsWith(QLatin1String("imap_prefetch"))
                || e.name.startsWith(QLatin1String("imap_attachment")))
                out << e;
        }
        return out;
    }

    test::HostAliasProxy proxy;
    std::unique_ptr<ScriptedPeer> _peer;
};

TEST_F(ScriptedReadTest, ConcurrentReadsShareOneDownloadAndALaterReadStartsAnew)
{
    struct Case {
        const char *name;
        QList<Conversation> connections;
        Outcome shared; // what both concurrent readers get
    };
    // One connection holds both downloads: the shared one for the two concurrent readers, then,
    // for the third read, a NOOP probe and a fresh download.
    Conversation succeeding;
    wholeRead(succeeding);
    wholeRead(succeeding.noop()); // the later read: probe, then its own download
    Conversation failing;
    // The FETCH answer has no RFC822.SIZE, so both readers get kSizeUnknown. The failure costs the
    // session, so the third read opens afterFailure on a second connection.
    failing.select().command(kFetchSize, {"S: * 1 FETCH (UID 7)"}); // no size
    Conversation afterFailure;
    wholeRead(afterFailure);
    const Case cases[] = {
        {"a result", {succeeding}, Outcome{}},
        {"a failure", {failing, afterFailure}, failure(kSizeUnknown)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer(c.connections);
        MailGateway gateway({}, options());
        // Both reads are started before either is awaited, so the second finds the first's
        // download in flight. The script holds only one fetch for the two of them.
        auto first = gateway.read(plain(), listItem());
        auto second = gateway.read(plain(), listItem());
        if (c.shared == Outcome{}) {
            const MailItem a = test::runTask(std::move(first));
            EXPECT_EQ(test::runTask(std::move(second)), a);
            EXPECT_TRUE(a.body().contains(QLatin1String("Hello from the whole message."))) << a.body().toStdString();
        } else {
            EXPECT_EQ(outcomeOf(std::move(first)), c.shared);
            EXPECT_EQ(outcomeOf(std::move(second)), c.shared);
        }
        // Started after the shared download has settled, this read does not join it; it runs its
        // own download.
        const MailItem third = test::runTask(gateway.read(plain(), listItem()));
        EXPECT_TRUE(third.bodyLoaded());
        expectPlayed();
        // One connection for the result case and two for the failure case: a failure is not reused
        // by the later read.
        EXPECT_EQ(_peer->connectionCount(), int(c.connections.size()));
        test::runTask(gateway.closeBrowsing());
    }
}

TEST_F(ScriptedReadTest, TheWholeReadOfAnOrdinaryAccountTakesTheMessageAsItWasSent)
{
    Conversation c;
    wholeRead(c);
    peer({c});
    MailGateway gateway({}, options());
    const MailItem item = test::runTask(gateway.read(plain(), listItem()));
    expectPlayed();
    EXPECT_TRUE(item.bodyLoaded());
    EXPECT_EQ(item.subject(), "Whole"); // from the message, not the list
    EXPECT_EQ(item.validity(), 42);
    EXPECT_EQ(item.folder(), "INBOX");
    // The scripted FLAGS () carry no \Seen.
    EXPECT_FALSE(item.read());
    // A loaded item comes back as it is, without a connection.
    EXPECT_EQ(test::runTask(gateway.read(plain(), item)), item);
    // The second read, of an already loaded item, opened no connection.
    EXPECT_EQ(_peer->connectionCount(), 1);
    test::runTask(gateway.closeBrowsing());
}

TEST_F(ScriptedReadTest, YahooReadsAreFetchedPartByPartAndKeepTheirFolderSelected)
{
    // The same structure answer, retargeted to UID 8 for the second read.
    const QString structure8 = structureReply(kAlternative).replace(QLatin1String("UID 7"), QLatin1String("UID 8"));
    Conversation c(SignIn::Yahoo);
    // The size of 500 is under the limit, and the flags \Seen and \Flagged become read() and
    // starred(). Part 1.1, the plain text, is never fetched.
    c.select()
        .command(kFetchStructureAndSize, {structureReply(kAlternative, 500, "(\\Seen \\Flagged)")})
        .command("UID FETCH 7 (UID BODY.PEEK[1.2])", {fetchReply("UID 7", {{"1.2", kHtml}})})
        .command("UID FETCH 7 (UID BODY.PEEK[2])", {fetchReply("UID 7", {{"2", "iVBORw0K"}})})
        // The second message of the same folder: no SELECT, no probe.
        .command("UID FETCH 8 (UID FLAGS RFC822.SIZE BODYSTRUCTURE)", {structure8})
        .command("UID FETCH 8 (UID BODY.PEEK[1.2])", {fetchReply("UID 8", {{"1.2", kHtml}})})
        .command("UID FETCH 8 (UID BODY.PEEK[2])", {fetchReply("UID 8", {{"2", "iVBORw0K"}})});
    peer({c});
    MailGateway gateway({}, options());
    const MailItem item = test::runTask(gateway.read(yahoo(), listItem()));
    // Runs on the same session, which still has INBOX selected.
    test::runTask(gateway.read(yahoo(), listItem(8)));
    expectPlayed();
    EXPECT_TRUE(item.body().contains(QLatin1String("Hello from HTML"))) << item.body().toStdString();
    EXPECT_TRUE(item.formattedBody());
    EXPECT_EQ(item.subject(), "Listed subject"); // the list's fields stay
    EXPECT_TRUE(item.read());
    EXPECT_TRUE(item.starred());
    ASSERT_EQ(item.attachments().size(), 1);
    const MailAttachment &logo = item.attachments().front();
    EXPECT_EQ(logo.name(), "logo.png");
    EXPECT_TRUE(logo.isInline());
    EXPECT_EQ(logo.bytes(), QByteArray::fromBase64("iVBORw0K"));
    // 6 is the decoded length of the eight base64 characters the peer sent.
    EXPECT_EQ(logo.size(), 6);
    test::runTask(gateway.closeBrowsing());
}

TEST_F(ScriptedReadTest, APictureFetchThatTimesOutStillOpensTheMessage)
{
    Conversation c(SignIn::Yahoo);
    c.select()
        .command(kFetchStructureAndSize, {structureReply(kAlternative)})
        .command("UID FETCH 7 (UID BODY.PEEK[1.2])", {fetchReply("UID 7", {{"1.2", kHtml}})})
        .stall("UID FETCH 7 (UID BODY.PEEK[2])");
    // Only one connection is scripted, so a retry after the stall would show as an extra
    // connection.
    peer({c});
    MailGatewayOptions o = options();
    // Each step before the stalled one (sign-in, SELECT, the structure, the
    // text) must finish within it, also on a loaded machine.
    o.stepTimeout = 3s;
    MailGateway gateway({}, o);
    const MailItem item = test::runTask(gateway.read(yahoo(), listItem()));
    // The client must close the stalled connection itself.
    expectPlayed(true);
    EXPECT_TRUE(item.body().contains(QLatin1String("Hello from HTML")));
    ASSERT_EQ(item.attachments().size(), 1);
    EXPECT_TRUE(item.attachments().front().isInline());
    // The picture stays listed as inline but without bytes.
    EXPECT_FALSE(item.attachments().front().bytes());
    // A picture that times out records no read event.
    EXPECT_EQ(readEvents(), QList<Event>());
    test::runTask(gateway.closeBrowsing());
}

TEST_F(ScriptedReadTest, ATextPartMalformedTwiceIsReadFromTheWholeMessage)
{
    // UTF-8 bytes in a part that says US-ASCII: strict decoding refuses
    // them, the lenient reading of the whole message takes them as UTF-8.
    const QByteArray text = "caf\xc3\xa9 au lait";
    // Part 1 is the mislabelled text and part 2 a PDF.
    const QByteArray structure =
        multipartText({leafText({"text", "plain", text.size(), "8bit", R"(("charset" "us-ascii"))"}),
                       leafText({"application", "pdf", 3, "base64", R"(("name" "a.pdf"))"})});
    // The first attempt asks for structure and size. The retry on the second connection asks for
    // the structure only, because the size is already known.
    const auto partWise = [&](bool withSize) {
        Conversation c(SignIn::Yahoo);
        c.select()
            .command(withSize ? kFetchStructureAndSize : kFetchStructure,
                     {structureReply(structure, withSize ? std::optional<qint64>(900) : std::nullopt)})
            .command("UID FETCH 7 (UID BODY.PEEK[1])", {fetchReply("UID 7", {{"1", text}})});
        return c;
    };
    // The third connection reads the whole message, wrapping the case's part in a one-boundary
    // multipart/mixed body.
    const auto whole = [](const QByteArray &part) {
        const QByteArray message = "Subject: Whole\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + part
            + "\r\n--b--\r\n";
        Conversation c(SignIn::Yahoo);
        c.select().command(kFetchWhole, {wholeReply(message)}); // the size is known: no second check
        return c;
    };
    struct Case {
        const char *name;
        QByteArray wholePart;
        Outcome outcome;
        QList<Event> lastEvents;
    };
    const Case cases[] = {
        {"recovered",
         "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text,
         Outcome{},
         {{"imap_read_text_decode_failure", "plain_recovered"}, {"imap_read_alternate_text_recovered", ""}}},
        {"unreadable whole too",
         "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nnot base64!",
         formatFailure(),
         {{"imap_read_text_decode_failure", "plain_unavailable"},
          {"imap_read_raw_fallback_failure", "transient"},
          {"imap_read_raw_format_stage", "raw_decode_html"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = readEvents().size();
        // Three connections in order: the part-wise read, its retry, and the whole-message
        // fallback.
        peer({partWise(true), partWise(false), whole(c.wholePart)});
        MailGateway gateway({}, options());
        auto reading = gateway.read(yahoo(), listItem());
        if (c.outcome == Outcome{}) {
            const MailItem item = test::runTask(std::move(reading));
            EXPECT_TRUE(item.body().contains(u"café au lait"_qs)) << item.body().toStdString();
        } else {
            EXPECT_EQ(outcomeOf(std::move(reading)), c.outcome);
        }
        expectPlayed();
        EXPECT_EQ(_peer->connectionCount(), 3);
        // Both part-wise attempts fail on format, then the fallback starts with reason
        // part_text_decode. Each case adds its own closing events.
        const QList<Event> expected = QList<Event>{{"imap_read_failure", "format"},
                                                   {"imap_read_retry_failure", "format"},
                                                   {"imap_read_raw_fallback", "part_text_decode"}}
            + c.lastEvents;
        EXPECT_EQ(readEvents().mid(before), expected);
        test::runTask(gateway.closeBrowsing());
    }
}

TEST_F(ScriptedReadTest, TransientFailuresAreRetriedOnceOnANewSessionAndSignInFailuresAreNot)
{
    // After the pooled whole read failed, the retry reads part by part and
    // does not check the size again.
    Conversation dropped;
    // The server drops the connection at the whole fetch, after the size has passed.
    dropped.select().command(kFetchSize, {sizeReply(kWholeMessage.size())}).drop(kFetchWhole);
    Conversation retry;
    // The retry is a new session on the part-wise road. A single-part message's text is fetched as
    // BODY.PEEK[TEXT].
    retry.select()
        .command(kFetchStructure, {structureReply(leafText({"text", "plain", 5}), std::nullopt)})
        .command("UID FETCH 7 (UID BODY.PEEK[TEXT])", {fetchReply("UID 7", {{"TEXT", "Hello"}})});
    struct Case {
        const char *name;
        QList<QString> scripts;
        Outcome outcome;
        QList<Event> events;
    };
    const Case cases[] = {
        {"connection lost during the fetch",
         {dropped.script(), retry.script()},
         Outcome{},
         {{"imap_read_failure", "closed"}}},
        {"sign-in rejected",
         {"S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nC: A0001 LOGIN \"alice\" \"secret\"\n"
          "S: A0001 NO [AUTHENTICATIONFAILED] Authentication failed."},
         rejected(),
         {{"imap_read_failure", "transient"}}},
        {"message gone",
         {Conversation().select().command(kFetchSize, {sizeReply(90)}).command(kFetchWhole).script()},
         failure(kGone),
         {{"imap_read_failure", "mail_failure"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = readEvents().size();
        // Built from raw scripts rather than Conversations, because the sign-in case needs a
        // hand-written greeting and a NO answer.
        _peer = std::make_unique<ScriptedPeer>(
            c.scripts.front(), test::ScriptedPeerOptions{.transport = test::ScriptedPeerOptions::Transport::ImplicitTls});
        for (qsizetype i = 1; i < c.scripts.size(); ++i)
            _peer->addConnection(c.scripts[i]);
        MailGateway gateway({}, options());
        auto reading = gateway.read(plain(), listItem());
        if (c.outcome == Outcome{})
            EXPECT_EQ(test::runTask(std::move(reading)).body(), "Hello");
        else
            EXPECT_EQ(outcomeOf(std::move(reading)), c.outcome);
        expectPlayed();
        // Only the dropped connection gets a second session. A rejected sign-in and a vanished
        // message each stay on one connection.
        EXPECT_EQ(_peer->connectionCount(), int(c.scripts.size()));
        EXPECT_EQ(readEvents().mid(before), c.events);
        test::runTask(gateway.closeBrowsing());
    }
}

TEST_F(ScriptedReadTest, FolderAndSizeChecksRefuseBeforeAnyContentIsFetched)
{
    struct Case {
        const char *name;
        bool yahoo;
        MailItem item;
        Conversation conversation;
        QString sentence;
    };
    const Case cases[] = {
        {"UIDVALIDITY 0", false, listItem(7, 0), Conversation(), kChanged},
        {"UIDVALIDITY 0, part-wise", true, listItem(7, 0), Conversation(SignIn::Yahoo), kChanged},
        {"another UIDVALIDITY", false, listItem(), Conversation().select(43), kChanged},
        {"UID 0", false, listItem(0), Conversation(), kGone},
        {"one byte over 20 MiB", false, listItem(),
         Conversation().select().command(kFetchSize, {sizeReply(20'971'521)}), kTooLarge},
        {"one byte over 20 MiB, part-wise", true, listItem(),
         Conversation(SignIn::Yahoo)
             .select()
             .command(kFetchStructureAndSize, {structureReply(leafText({}), 20'971'521)}),
         kTooLarge},
        {"no size", false, listItem(), Conversation().select().command(kFetchSize, {"S: * 1 FETCH (UID 8 RFC822.SIZE 9)"}),
         kSizeUnknown},
        {"no structure", true, listItem(),
         Conversation(SignIn::Yahoo).select().command(kFetchStructureAndSize, {"S: * 1 FETCH (UID 7 FLAGS ())"}), kGone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer({c.conversation});
        MailGateway gateway({}, options());
        EXPECT_EQ(outcomeOf(gateway.read(c.yahoo ? yahoo() : plain(), c.item)), failure(c.sentence));
        expectPlayed();
        EXPECT_EQ(_peer->connectionCount(), 1); // not retried
        test::runTask(gateway.closeBrowsing());
    }
}

TEST_F(ScriptedReadTest, ReadAheadTakesOnlyRememberedSmallYahooMessagesAndAReadJoinsIt)
{
    const QByteArray structure = multipartText({leafText({"text", "plain", 5})});
    // Stores one FetchRecord, with this size and structure, under the account's id, INBOX and
    // validity 42, the validity listItem carries. Later read-aheads and reads use it instead of
    // fetching the structure.
    const auto remember = [&](MailGateway &gateway, const ClientAccount &account, qint64 size) {
        imap::FetchRecord record;
        record.uid = 7;
        record.flags = QStringList();
        record.rfc822Size = size;
        record.bodyStructure = std::make_shared<imap::BodyPart>(structureOf(structure));
        gateway.messageMetadata().remember(account.id(), QStringLiteral("INBOX"), 42, {record});
    };
    // The only script: after SELECT the peer drops the connection at the part fetch.
    peer({Conversation(SignIn::Yahoo)
              .select()
              .drop("UID FETCH 7 (UID BODY.PEEK[1])")}); // the remembered structure: no structure fetch
    MailGateway gateway({}, options());

    // Nothing is read ahead without a remembered size of at most 1 MiB.
    EXPECT_EQ(test::runTask(gateway.prefetchBody(yahoo(), listItem())), std::nullopt);
    // 1'048'577 is one byte past 1 MiB.
    remember(gateway, yahoo(), 1'048'577);
    EXPECT_EQ(test::runTask(gateway.prefetchBody(yahoo(), listItem())), std::nullopt);
    // A size remembered for the ordinary account does not make it eligible: it is not read ahead.
    remember(gateway, plain(), 10);
    EXPECT_EQ(test::runTask(gateway.prefetchBody(plain(), listItem())), std::nullopt);
    // An item that already has a body comes back as it is.
    const MailItem loaded = listItem().copyWith({.body = QStringLiteral("Read before.")});
    EXPECT_EQ(test::runTask(gateway.prefetchBody(yahoo(), loaded)), loaded);
    // None of the calls above connected.
    EXPECT_EQ(_peer->connectionCount(), 0);

    // A read that arrives while the read-ahead downloads shares its failure:
    // the read-ahead has no retry.
    gateway.messageMetadata().clear();
    remember(gateway, yahoo(), 1'048'576);
    // Both are started before either is awaited, so the read joins the read-ahead's download.
    auto ahead = gateway.prefetchBody(yahoo(), listItem());
    auto reading = gateway.read(yahoo(), listItem());
    EXPECT_EQ(outcomeOf(std::move(ahead)), generic());
    EXPECT_EQ(outcomeOf(std::move(reading)), generic());
    expectPlayed();
    // One connection: the joined read does not retry after the shared failure.
    EXPECT_EQ(_peer->connectionCount(), 1);
    // Only the read-ahead's failure is logged. The joined read adds no imap_read_failure.
    EXPECT_EQ(readEvents(), (QList<Event>{{"imap_prefetch_failure", "closed"}}));

    // Closing forgets what the listing remembered.
    test::runTask(gateway.closeBrowsing());
    // The gateway's remembered metadata is empty after closeBrowsing.
    EXPECT_EQ(gateway.messageMetadata().size(), 0);
}

TEST_F(ScriptedReadTest, AttachmentDownloadsAreWholeAndNeverShared)
{
    const QByteArray message = "Subject: Files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                               "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\n"
                               "Content-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n"
                               "Content-Disposition: attachment; filename=a.pdf\r\n\r\nJVBERg==\r\n--b--\r\n";
    Conversation c(SignIn::Yahoo);
    wholeRead(c, message);
    // The second download runs after the first on the same session, with
    // its probe, and reuses the selected folder (a Yahoo account).
    c.noop().command(kFetchSize, {sizeReply(message.size())}).command(kFetchWhole, {wholeReply(message)});
    peer({c});
    MailGateway gateway({}, options());
    auto first = gateway.downloadAttachments(yahoo(), listItem());
    auto second = gateway.downloadAttachments(yahoo(), listItem());
    const MailItem item = test::runTask(std::move(first));
    // The two downloads, though separate, produce equal items.
    EXPECT_EQ(test::runTask(std::move(second)), item);
    expectPlayed();
    ASSERT_EQ(item.attachments().size(), 1);
    EXPECT_EQ(item.attachments().front().bytes(), QByteArray("%PDF"));
    test::runTask(gateway.closeBrowsing());
}

class GraphReadTest : public GatewayFixture {
protected:
    test::GraphFake graph;
    // Declared after graph because it is built from graph's settings; reordering the members would
    // read graph before it is constructed.
    test::ScopedServiceSettings settings{graph.serviceSettings()};
};

TEST_F(GraphReadTest, GraphMessagesGoToTheGraphReaderAndAreDownloadedAgainForTheirAttachments)
{
    graph.mailbox().addFolder({QStringLiteral("inbox-id"), QStringLiteral("Inbox")}, QStringLiteral("inbox"));
    graph.mailbox().addMessage({QStringLiteral("m1"), QStringLiteral("inbox-id"), QStringLiteral("Files"),
                                QStringLiteral("Ann"), QStringLiteral("ann@example.org"),
                                QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC), false, false,
                                "Subject: Files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                                "Content-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\n"
                                "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
                                "Content-Disposition: attachment; filename=a.pdf\r\n\r\nJVBERg==\r\n--b--\r\n"});
    // The microsoft_graph account sends reads to the Graph fake rather than over IMAP.
    const ClientAccount account = oauthAccount(QStringLiteral("outlook.office365.com"), 993,
                                               QStringLiteral("microsoft_graph"), graph.token());
    MailItem::Fields f;
    f.graphId = QStringLiteral("m1");
    f.folder = QStringLiteral("inbox-id");
    MailGateway gateway({}, options());

    const MailItem item = test::runTask(gateway.read(account, MailItem(f)));
    EXPECT_TRUE(item.body().contains(QLatin1String("See the file."))) << item.body().toStdString();
    // One Graph request for the first read.
    EXPECT_EQ(graph.requests().size(), 1);
    EXPECT_EQ(test::runTask(gateway.read(account, item)), item);
    // Reading the loaded item again sent no request.
    EXPECT_EQ(graph.requests().size(), 1);
    // Loaded or not, the attachment download reads the message again.
    const MailItem downloaded = test::runTask(gateway.downloadAttachments(account, item));
    // The attachment download added a second request.
    EXPECT_EQ(graph.requests().size(), 2);
    ASSERT_EQ(downloaded.attachments().size(), 1);
    EXPECT_EQ(downloaded.attachments().front().bytes(), QByteArray("%PDF"));
    // Graph accounts are not read ahead over IMAP.
    EXPECT_EQ(test::runTask(gateway.prefetchBody(account, MailItem(f))), std::nullopt);
}

} // namespace
} // namespace veltrano::gateway
