/*
 * Drives the IMAP response parser through feed and next, and checks the typed responses it yields.
 * Bytes go in with feed, in chunks of any size. Each next returns NeedMore, Response (read it with
 * response) or Malformed (read the message with error), and Malformed holds for the rest of the
 * stream. The cases cover status codes, mailbox and fetch data, INTERNALDATE grammar, reuse of
 * earlier flag lists, splits at every byte, the size and depth bounds, and reset. parseAll and one
 * wrap that loop, so most cases need to state only their input and result.
 */
#include "mail/imap/response_parser.h"

#include "mail/imap/imap_date_time.h"

#include <gtest/gtest.h>

namespace veltrano::imap {
namespace {

// Parses every response in `bytes`, fed in chunks of `chunk` bytes.
std::vector<ImapResponse> parseAll(QByteArrayView bytes, qsizetype chunk = 0, ResponseLimits limits = {})
{
    ResponseParser parser(limits);
    std::vector<ImapResponse> out;
    // Pulls responses until the parser needs more bytes, so a chunk that ends mid-response leaves
    // its bytes buffered for the next feed to complete.
    auto drain = [&] {
        for (;;) {
            const auto status = parser.next();
            if (status == ResponseParser::Status::NeedMore)
                return;
            // Malformed becomes an exception carrying the parser's message, so callers can check
            // failures with EXPECT_THROW.
            if (status == ResponseParser::Status::Malformed)
                throw ImapFormatError(parser.error());
            out.push_back(parser.response());
        }
    };
    // A chunk of zero or less feeds the whole input at once.
    if (chunk <= 0)
        chunk = bytes.size();
    // The last chunk takes what is left: 10 bytes in chunks of 4 go in as 4, 4 and 2.
    for (qsizetype i = 0; i < bytes.size(); i += chunk) {
        parser.feed(bytes.sliced(i, std::min(chunk, bytes.size() - i)));
        drain();
    }
    // Every input here ends at a response boundary, so a byte still buffered means a response was
    // never taken out.
    EXPECT_EQ(parser.bufferedBytes(), 0) << "bytes left over";
    return out;
}

// Parses input that must hold exactly one response of type T and returns that response.
template <typename T> T one(QByteArrayView bytes)
{
    const auto all = parseAll(bytes);
    EXPECT_EQ(all.size(), 1u);
    // Throws instead of letting std::get fail, so a wrong type shows as a test error. With more
    // than one response the count check fails and the first response is returned.
    if (all.empty() || !std::holds_alternative<T>(all.front()))
        throw std::runtime_error("unexpected response type");
    return std::get<T>(all.front());
}

// Status responses keep the bracketed code out of text but inside fullText, and codes that carry
// arguments are parsed into typed values.
TEST(ResponseParser, StatusResponsesKeepCodeAndFullText)
{
    const auto greeting = one<StatusResponse>(
        "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready.\r\n");
    EXPECT_FALSE(greeting.isTagged());
    EXPECT_EQ(greeting.kind, StatusKind::Ok);
    EXPECT_EQ(greeting.code.name, "CAPABILITY");
    // Capability names come back upper-cased, so IMAP4rev1 reads as IMAP4REV1.
    EXPECT_EQ(greeting.code.capabilities(),
              QStringList({"IMAP4REV1", "SASL-IR", "LITERAL+", "STARTTLS", "AUTH=PLAIN"}));
    EXPECT_EQ(greeting.text, "Dovecot ready.");

    const auto refused = one<StatusResponse>("a7 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(refused.tag, "a7");
    EXPECT_EQ(refused.kind, StatusKind::No);
    EXPECT_EQ(refused.code.name, "AUTHENTICATIONFAILED");
    // fullText is everything after the status word, code included, while text is only what follows
    // the code.
    EXPECT_EQ(refused.fullText, "[AUTHENTICATIONFAILED] Authentication failed.");

    const auto appended = one<StatusResponse>("A3 OK [APPENDUID 1712 45] Append completed.\r\n");
    ASSERT_TRUE(appended.code.appendUid());
    EXPECT_EQ(appended.code.appendUid()->uidValidity, 1712u);
    // A single UID in APPENDUID becomes a set holding just that number.
    EXPECT_EQ(appended.code.appendUid()->uids, SequenceSet::single(45));

    const auto copied = one<StatusResponse>("A4 OK [COPYUID 9 3:4,7 10:12] Moved.\r\n");
    ASSERT_TRUE(copied.code.copyUid());
    // The UID sets round-trip through toString in the form the server wrote them.
    EXPECT_EQ(copied.code.copyUid()->sourceUids.toString(), "3:4,7");
    EXPECT_EQ(copied.code.copyUid()->destinationUids.toString(), "10:12");

    // 3857529045 is above 2^31 (2147483648) but below 2^32, so the code's number must be read as
    // unsigned 32-bit.
    EXPECT_EQ(one<StatusResponse>("* OK [UIDVALIDITY 3857529045] UIDs valid\r\n").code.number(), 3857529045u);
    EXPECT_EQ(one<StatusResponse>("* BYE Server shutting down\r\n").kind, StatusKind::Bye);
    const auto bare = one<StatusResponse>("A1 OK\r\n");
    // A status with no text at all gives empty text, not a failure.
    EXPECT_TRUE(bare.fullText.isEmpty());
    // Continuation text is kept as written, not decoded, and a bare + gives empty text.
    EXPECT_EQ(one<ContinuationRequest>("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n").text, "eyJzdGF0dXMiOiI0MDEifQ==");
    EXPECT_EQ(one<ContinuationRequest>("+\r\n").text, "");
}

TEST(ResponseParser, MailboxDataIsTyped)
{
    const auto list = parseAll("* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
                               "* LIST (\\Noselect) \"/\" \"Archiv/Entw&APw-rfe\"\r\n"
                               "* LIST () NIL inbox\r\n"
                               "* LIST () \".\" {8}\r\nsp ce\"\\x ()\r\n"
                               "* LIST () \"/\" foo (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n");
    // The fifth line's trailing extended data must not stop that LIST from parsing.
    ASSERT_EQ(list.size(), 5u);
    const auto &sent = std::get<ListResponse>(list[0]);
    // Attribute lookup ignores letter case, so \Sent is found as \sent.
    EXPECT_TRUE(sent.hasAttribute(u"\\sent"));
    EXPECT_EQ(sent.delimiter, QLatin1Char('/'));
    const auto &nested = std::get<ListResponse>(list[1]);
    // path is the decoded mailbox name, encodedPath is the form sent on the wire, and name is the
    // last part after the delimiter.
    EXPECT_EQ(nested.path, QString::fromUtf8("Archiv/Entwürfe"));
    EXPECT_EQ(nested.name(), QString::fromUtf8("Entwürfe"));
    EXPECT_EQ(nested.encodedPath, "Archiv/Entw&APw-rfe");
    // The name inbox is normalised to INBOX, and a NIL delimiter leaves a null character.
    EXPECT_EQ(std::get<ListResponse>(list[2]).path, "INBOX");
    EXPECT_TRUE(std::get<ListResponse>(list[2]).delimiter.isNull());
    // A literal path is taken byte for byte: its 8 bytes hold a space, a quote and a backslash,
    // none of them unescaped.
    EXPECT_EQ(std::get<ListResponse>(list[3]).path, "sp ce\"\\x");

    const auto status = one<MailboxStatusResponse>("* STATUS \"INBOX\" (MESSAGES 231 UNSEEN 3)\r\n");
    EXPECT_EQ(status.items.value("UNSEEN"), 3u);
    EXPECT_EQ(status.items.value("MESSAGES"), 231u);

    EXPECT_EQ(one<SearchResponse>("* SEARCH 2 84 882\r\n").numbers, (QList<quint32>{2, 84, 882}));
    EXPECT_TRUE(one<SearchResponse>("* SEARCH\r\n").numbers.isEmpty());
    // The parenthesised MODSEQ after the numbers is not taken as a number.
    EXPECT_EQ(one<SearchResponse>("* SEARCH 4 5 (MODSEQ 917162500)\r\n").numbers, (QList<quint32>{4, 5}));
    EXPECT_EQ(one<ExistsResponse>("* 23 EXISTS\r\n").count, 23u);
    EXPECT_EQ(one<RecentResponse>("* 0 RECENT\r\n").count, 0u);
    EXPECT_EQ(one<ExpungeResponse>("* 44 EXPUNGE\r\n").sequence, 44u);
    EXPECT_EQ(one<FlagsResponse>("* FLAGS (\\Answered \\Seen $Forwarded)\r\n").flags.size(), 3);
    // Capabilities are upper-cased here too, so move reads as MOVE.
    EXPECT_EQ(one<CapabilityResponse>("* CAPABILITY IMAP4rev1 IDLE move\r\n").capabilities,
              QStringList({"IMAP4REV1", "IDLE", "MOVE"}));
    EXPECT_EQ(one<OtherResponse>("* ENABLED CONDSTORE\r\n").keyword, "ENABLED");
    // An unknown response with a stray ] in its list still parses as OtherResponse instead of
    // failing.
    EXPECT_EQ(one<OtherResponse>("* ID (\"name\" \"x\" ] weird)\r\n").keyword, "ID");
}

TEST(ResponseParser, FetchCarriesTheItemsAskedFor)
{
    // The literal announces 36 bytes: 21 for the From line with its CRLF, 13 for the Subject line
    // and 2 for the blank line.
    const QByteArray bytes = "* 12 FETCH (UID 4827313 FLAGS (\\Seen \\Flagged) RFC822.SIZE 44827 "
                             "INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
                             "BODY[HEADER.FIELDS (FROM SUBJECT)] {36}\r\n"
                             "From: a@example.org\r\nSubject: Hi\r\n\r\n"
                             " BODY[1.2]<0> \"part\" BODY[TEXT] NIL MODSEQ (12))\r\n";
    const auto fetch = one<FetchResponse>(bytes).record;
    EXPECT_EQ(fetch.sequence, 12u);
    EXPECT_EQ(fetch.uid, 4827313u);
    EXPECT_TRUE(fetch.hasFlag(u"\\seen"));
    EXPECT_FALSE(fetch.hasFlag(u"\\Deleted"));
    EXPECT_EQ(fetch.rfc822Size, 44827);
    // The offset stays -0700, seven hours west of UTC, as written.
    EXPECT_EQ(fetch.internalDate, QDateTime(QDate(1996, 7, 17), QTime(2, 44, 25), Qt::OffsetFromUTC, -7 * 3600));
    // Section lookup ignores letter case and runs of spaces, so this finds HEADER.FIELDS (FROM
    // SUBJECT).
    const FetchSection *header = fetch.section("header.fields (from  subject)");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->bytes, QByteArray("From: a@example.org\r\nSubject: Hi\r\n\r\n"));
    ASSERT_NE(fetch.section("1.2"), nullptr);
    // The <0> after the section name is read as the partial origin.
    EXPECT_EQ(fetch.section("1.2")->origin, 0u);
    ASSERT_NE(fetch.section("TEXT"), nullptr);
    // A NIL section is present but has no bytes, unlike a section that was never fetched.
    EXPECT_FALSE(fetch.section("TEXT")->bytes.has_value());
    // Lookup matches the whole section name, so 1 does not find 1.2.
    EXPECT_EQ(fetch.section("1"), nullptr);
}

// INTERNALDATE as servers write it: the date is the one written, in the
// server's own offset, since SEARCH BEFORE and SINCE compare that date
// (RFC 9051 §6.4.4); anything outside the grammar is no date.
TEST(ResponseParser, InternalDatesReadAsWritten)
{
    struct Case {
        const char *text;
        std::optional<QDateTime> moment;
    };
    // Builds the expected moment from an offset in minutes, for example -420 for -0700.
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int offsetMinutes) {
        return std::optional(QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::OffsetFromUTC, offsetMinutes * 60));
    };
    // The rows cover a space-padded day, any letter case in the month, a leap second read as
    // second 59, leap-year checks on 29 February, and malformed zones, years, days, hours,
    // trailing text and separators.
    const Case cases[] = {
        {"17-Jul-1996 02:44:25 -0700", at(1996, 7, 17, 2, 44, 25, -420)},
        {" 1-Jan-2027 00:00:00 +0000", at(2027, 1, 1, 0, 0, 0, 0)},
        {"1-jAN-2027 23:59:59 +0530", at(2027, 1, 1, 23, 59, 59, 330)},
        {"31-Dec-2026 23:59:60 -1200", at(2026, 12, 31, 23, 59, 59, -720)},
        {"29-Feb-2028 12:00:00 +0100", at(2028, 2, 29, 12, 0, 0, 60)},
        {"29-Feb-2027 12:00:00 +0100", std::nullopt},
        {"17-Jul-1996 02:44:25", std::nullopt},
        {"17-Jly-1996 02:44:25 -0700", std::nullopt},
        {"17-Jul-96 02:44:25 -0700", std::nullopt},
        {"117-Jul-1996 02:44:25 -0700", std::nullopt},
        {"17-Jul-1996 24:00:00 -0700", std::nullopt},
        {"17-Jul-1996 02:44:25 -0760", std::nullopt},
        {"17-Jul-1996 02:44:25 -0700 ", std::nullopt},
        {"17-Jul-1996T02:44:25 -0700", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<QDateTime> parsed = parseDateTime(c.text);
        EXPECT_EQ(parsed, c.moment) << c.text;
        // QDateTime equality compares instants, so 02:44 at -0700 equals 09:44 UTC. The extra
        // checks pin the date and offset as written.
        if (parsed && c.moment) {
            EXPECT_EQ(parsed->date(), c.moment->date()) << c.text;
            EXPECT_EQ(parsed->offsetFromUtc(), c.moment->offsetFromUtc()) << c.text;
        }
    }

    // A date inside FETCH is read the same way, and the UID after it is still taken.
    const auto fetch = one<FetchResponse>("* 3 FETCH (INTERNALDATE \" 2-Feb-2027 10:00:00 +0000\" UID 8)\r\n").record;
    EXPECT_EQ(fetch.uid, 8u);
    EXPECT_EQ(fetch.internalDate, at(2027, 2, 2, 10, 0, 0, 0));
    // Only the quoted form with the full grammar is accepted. A date alone, NIL, or a literal
    // makes the response malformed, even a literal whose 26 bytes are a valid date.
    for (const QByteArray &bytes : {QByteArray("* 3 FETCH (INTERNALDATE \"2-Feb-2027\")\r\n"),
                                   QByteArray("* 3 FETCH (INTERNALDATE NIL)\r\n"),
                                   QByteArray("* 3 FETCH (INTERNALDATE {26}\r\n 2-Feb-2027 10:00:00 +0000)\r\n")})
        EXPECT_THROW(parseAll(bytes), ImapFormatError) << bytes.constData();
}

// A stream parser serves repeated flag lists from what it parsed before;
// every answer must be what a parser that remembers nothing gives, and a
// list that only begins like a remembered one must not be taken for it.
TEST(ResponseParser, RepeatedFlagListsParseAsTheirOwnBytes)
{
    // Repeats, near-misses with an extra space or other letter case, and an empty list check that
    // an earlier flag list is reused only on an exact match.
    const QList<QByteArray> lists = {"(\\Seen)", "(\\Seen \\Flagged)", "()", "(\\Seen)", "(\\Seen \\Flagged)",
                                     "(\\Answered \\Seen)", "(\\Draft)", "($Label1)", "(\\Seen)",
                                     "(\\Seen  \\Flagged)", "( \\Seen)", "(\\Seen)", "(\\seen)"};
    QByteArray stream;
    for (qsizetype i = 0; i < lists.size(); ++i)
        stream += "* " + QByteArray::number(i + 1) + " FETCH (FLAGS " + lists[i] + " UID " + QByteArray::number(i + 7)
                  + ")\r\n";
    const auto got = parseAll(stream);
    ASSERT_EQ(got.size(), size_t(lists.size()));
    for (qsizetype i = 0; i < lists.size(); ++i) {
        // Splitting on LF leaves the CR on each piece, so adding LF back rebuilds line i exactly.
        const QByteArray line = stream.split('\n').at(i) + '\n';
        // parseResponse reads the single line with no earlier state, which gives the answer to
        // compare against.
        const FetchRecord alone = std::get<FetchResponse>(parseResponse(line, ResponseLimits())).record;
        const FetchRecord &record = std::get<FetchResponse>(got[size_t(i)]).record;
        EXPECT_EQ(record.flags, alone.flags) << lists[i].constData();
        // UID i + 7 shows that parsing went past the reused list to this line's own bytes.
        EXPECT_EQ(record.uid, quint32(i + 7)) << lists[i].constData();
    }
    // What follows a remembered list is still read and checked.
    EXPECT_THROW(parseAll("* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (FLAGS (\\Seen)UID 3)\r\n"), ImapFormatError);
}

// Cutting the input at any byte, including inside literals and CRLFs, gives the same responses as
// feeding it whole.
TEST(ResponseParser, SplitAtEveryByteBoundaryParsesTheSame)
{
    // The 11-byte literal holds a CRLF and a literal marker that must be taken as content, and the
    // 3-byte LIST literal is the text {1}.
    const QByteArray stream = "* OK [CAPABILITY IMAP4rev1] ready\r\n"
                              "* 3 FETCH (UID 9 BODY[] {11}\r\nab\r\n{5}\r\ncd FLAGS ())\r\n"
                              "* LIST () \"/\" {3}\r\n{1}\r\n"
                              "+ go\r\n"
                              "A1 OK done\r\n";
    const auto whole = parseAll(stream);
    ASSERT_EQ(whole.size(), 5u);
    EXPECT_EQ(std::get<FetchResponse>(whole[1]).record.section("")->bytes, QByteArray("ab\r\n{5}\r\ncd"));
    EXPECT_EQ(std::get<ListResponse>(whole[2]).path, "{1}");
    // Each split position from 1 to size - 1 gives a two-chunk feed. The inner loop stops on
    // anything but Response, so a Malformed result shows up as a short count.
    for (qsizetype split = 1; split < stream.size(); ++split) {
        // Two chunks split at `split`, and one byte at a time.
        ResponseParser parser;
        std::vector<ImapResponse> got;
        for (QByteArrayView part : {QByteArrayView(stream).first(split), QByteArrayView(stream).sliced(split)}) {
            parser.feed(part);
            while (parser.next() == ResponseParser::Status::Response)
                got.push_back(parser.response());
        }
        ASSERT_EQ(got.size(), whole.size()) << "split at " << split;
        EXPECT_EQ(std::get<FetchResponse>(got[1]).record.section("")->bytes,
                  std::get<FetchResponse>(whole[1]).record.section("")->bytes);
    }
    // Feeding one byte at a time is the most extreme split.
    EXPECT_EQ(parseAll(stream, 1).size(), whole.size());
}

// A response cut anywhere, even between CR and LF, yields NeedMore and never Malformed.
TEST(ResponseParser, NeedMoreIsNotMalformed)
{
    ResponseParser parser;
    // The 10-byte literal arrives as 7 bytes, then 3 more with the closing paren, and the lone CR
    // still leaves the line open.
    for (const char *part : {"* 1 FETCH (BODY[] {10}\r\n", "0123456", "789)", "\r"}) {
        parser.feed(part);
        EXPECT_EQ(parser.next(), ResponseParser::Status::NeedMore) << part;
    }
    parser.feed("\n");
    EXPECT_EQ(parser.next(), ResponseParser::Status::Response);
}

// Breaking each limit or grammar rule once makes next return Malformed with a message.
TEST(ResponseParser, BoundsAndGrammarGiveFormatFailures)
{
    ResponseLimits small;
    small.maxLineBytes = 64;
    small.maxLiteralBytes = 100;
    small.maxResponseBytes = 300;
    small.maxDepth = 4;
    small.maxListItems = 5;
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The absurd size has 20 digits, beyond 2^64. The over-long line has no CRLF yet still fails
    // at 75 bytes. The three literals are each within 100 but together pass 300. The BODYSTRUCTURE
    // opens six lists against a depth of 4. UID 4294967296 is 2^32, one past the 32-bit range.
    const Case cases[] = {
        {"literal over the bound", "* 1 FETCH (BODY[] {101}\r\n"},
        {"absurd literal size", "* 1 FETCH (BODY[] {99999999999999999999}\r\n"},
        {"line over the bound", "* OK " + QByteArray(70, 'x')},
        {"response over the bound", "* 1 FETCH (BODY[] {100}\r\n" + QByteArray(100, 'x') + " BODY[1] {100}\r\n"
                                    + QByteArray(100, 'x') + " BODY[2] {100}\r\n"},
        {"lists too deep", "* 1 FETCH (BODYSTRUCTURE (((((\"a\")))))) )\r\n"},
        {"list too long", "* FLAGS (a b c d e f)\r\n"},
        {"NUL outside a literal", QByteArray("* OK a\0b\r\n", 10)},
        {"unterminated quoted", "* LIST () \"/\" \"abc\r\n"},
        {"literal marker mid-line", "* LIST () \"/\" {3}x\r\n"},
        {"tagged BYE", "A1 BYE no\r\n"},
        {"FETCH of message 0", "* 0 FETCH (UID 1)\r\n"},
        {"UID out of range", "* 1 FETCH (UID 4294967296)\r\n"},
        {"garbage after FETCH", "* 1 FETCH (UID 1) x\r\n"},
        {"bad body structure", "* 1 FETCH (BODYSTRUCTURE (\"text\"))\r\n"},
    };
    for (const Case &c : cases) {
        ResponseParser parser(small);
        parser.feed(c.bytes);
        EXPECT_EQ(parser.next(), ResponseParser::Status::Malformed) << c.name;
        // Every failure carries a non-empty message.
        EXPECT_FALSE(parser.error().isEmpty()) << c.name;
        // Malformed is final for the stream.
        parser.feed("* 1 EXISTS\r\n");
        EXPECT_EQ(parser.next(), ResponseParser::Status::Malformed) << c.name;
    }
}

// The announced literal size alone decides: one byte over the default of 33554432 is refused at
// once, while exactly the bound waits for its bytes.
TEST(ResponseParser, LiteralOverTheBoundIsRefusedBeforeItsBytesArrive)
{
    ResponseParser parser; // default bound: 32 MiB
    parser.feed("* 1 FETCH (BODY[] {33554433}\r\n");
    EXPECT_EQ(parser.next(), ResponseParser::Status::Malformed);
    ResponseParser within;
    within.feed("* 1 FETCH (BODY[] {33554432}\r\n");
    EXPECT_EQ(within.next(), ResponseParser::Status::NeedMore);
}

// reset discards every buffered byte, complete responses included.
TEST(ResponseParser, ResetDropsBufferedBytes)
{
    ResponseParser parser;
    parser.feed("A1 OK Begin TLS\r\n* OK [CAPABILITY INJECTED] x\r\n* 1 FE");
    // Only the tagged OK is taken. The complete second response and the partial line after it stay
    // buffered until reset drops them, so neither is ever returned.
    ASSERT_EQ(parser.next(), ResponseParser::Status::Response);
    EXPECT_GT(parser.bufferedBytes(), 0);
    parser.reset();
    EXPECT_EQ(parser.bufferedBytes(), 0);
    EXPECT_EQ(parser.next(), ResponseParser::Status::NeedMore);
}

// Twenty thousand responses of about 40 bytes each arrive in one feed and are drained in one loop.
// Each one must be counted, and no byte may stay buffered.
TEST(ResponseParser, ManyResponsesInOneChunkStayLinear)
{
    QByteArray stream;
    for (int i = 1; i <= 20000; ++i)
        stream += "* " + QByteArray::number(i) + " FETCH (UID " + QByteArray::number(i) + " FLAGS (\\Seen))\r\n";
    ResponseParser parser;
    parser.feed(stream);
    int count = 0;
    while (parser.next() == ResponseParser::Status::Response)
        ++count;
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(parser.bufferedBytes(), 0);
}

} // namespace
} // namespace veltrano::imap
