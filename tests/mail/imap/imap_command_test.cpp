/*
 * Unit tests for the IMAP command builders and for SequenceSet. Each test renders a command with
 * the fixed tag "A1" and compares the exact bytes it would write. The tests check when a string
 * goes out as an atom, a quoted string or a literal under each literal mode, and that bad
 * arguments throw ArgumentError while the command is being built. They also check that sequence
 * sets parse and print their grammar. The wire helper joins a command's writes into one byte
 * string, so one comparison covers both the bytes and each point where the client pauses.
 */
#include "mail/imap/command_builders.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace veltrano::imap {
namespace {

// The bytes a command puts on the wire when the server takes every
// literal; "|" marks where the client waits for "+".
QByteArray wire(const ImapCommand &command, LiteralMode mode = LiteralMode::Synchronizing)
{
    QByteArray out;
    // render splits a command into writes, and a write is flagged awaitContinuation when it ends
    // with a synchronizing literal's size, so the next write may go only after the server's "+".
    // The default Synchronizing mode stands for a server without LITERAL+.
    for (const auto &write : command.render("A1", mode)) {
        out += write.bytes;
        // The '|' goes right after the flagged write, so "{5}\r\n|p..." shows the literal's bytes
        // as a separate, later write.
        if (write.awaitContinuation)
            out += '|';
    }
    return out;
}

TEST(ImapCommand, StringsAreQuotedOrSentAsLiterals)
{
    struct Case {
        QByteArray value;
        QByteArray sync;
        QByteArray literalPlus;
    };
    // Each case gives the wire form in synchronizing and in non-synchronizing mode. Quotes and
    // backslashes are escaped inside a quoted string. Bytes outside 7-bit ASCII, or CR/LF, force a
    // literal whose count is in bytes, not characters: the "p...ss" value is 5 bytes, so {5}. In
    // NonSync mode the count gets a '+' and no '|' appears.
    const Case cases[] = {
        {"alice", "A1 X \"alice\"\r\n", "A1 X \"alice\"\r\n"},
        {"", "A1 X \"\"\r\n", "A1 X \"\"\r\n"},
        {QByteArray(), "A1 X \"\"\r\n", "A1 X \"\"\r\n"}, // no storage at all
        {"a\"b\\c", "A1 X \"a\\\"b\\\\c\"\r\n", "A1 X \"a\\\"b\\\\c\"\r\n"},
        {"p\xc3\xa4ss", "A1 X {5}\r\n|p\xc3\xa4ss\r\n", "A1 X {5+}\r\np\xc3\xa4ss\r\n"},
        {"a\r\nb", "A1 X {4}\r\n|a\r\nb\r\n", "A1 X {4+}\r\na\r\nb\r\n"},
    };
    for (const Case &c : cases) {
        ImapCommand command("X");
        command.string(c.value);
        EXPECT_EQ(wire(command), c.sync) << c.value.toStdString();
        EXPECT_EQ(wire(command, LiteralMode::NonSync), c.literalPlus) << c.value.toStdString();
    }
    // A NUL byte fits neither form, so string() refuses it with ArgumentError instead of choosing
    // one.
    ImapCommand nul("X");
    EXPECT_THROW(nul.string(QByteArrayView("a\0b", 3)), ArgumentError);
}

TEST(ImapCommand, LiteralMinusAllowsOnlySmallNonSynchronisingLiterals)
{
    ImapCommand command("APPEND");
    // Under LITERAL- a non-synchronizing literal is allowed only up to 4096 bytes. The first
    // literal sits exactly at that size and gets '+'; the second is one byte over and must
    // synchronize.
    command.mailbox("INBOX").literal(QByteArray(4096, 'a')).literal(QByteArray(4097, 'b'));
    const auto writes = command.render("A1", LiteralMode::NonSyncSmall);
    // So the render splits once. The first write runs through the second literal's {4097} and
    // awaits "+". The second write is the 4097 bytes plus the closing CRLF.
    ASSERT_EQ(writes.size(), 2);
    EXPECT_TRUE(writes[0].bytes.startsWith("A1 APPEND INBOX {4096+}\r\naaaa"));
    EXPECT_TRUE(writes[0].bytes.endsWith(" {4097}\r\n"));
    EXPECT_TRUE(writes[0].awaitContinuation);
    EXPECT_EQ(writes[1].bytes, QByteArray(4097, 'b') + "\r\n");
}

TEST(CommandBuilders, LoginRefusesLineBreaksAndNulBeforeAnythingIsSent)
{
    // A CR or LF in a credential would end the LOGIN line and start a new command; the second case
    // carries a tagged DELETE. NUL fits no string form. login must throw for a bad user or a bad
    // password before any bytes exist.
    for (const QString &bad : {QStringLiteral("pa\r\nss"), QStringLiteral("pa\nA2 DELETE INBOX"), QStringLiteral("p\rq"),
                               QString(QStringLiteral("nul")).append(QChar(0))}) {
        EXPECT_THROW(commands::login(QStringLiteral("alice"), bad), ArgumentError);
        EXPECT_THROW(commands::login(bad, QStringLiteral("secret")), ArgumentError);
    }
    const ImapCommand login = commands::login(QStringLiteral("alice"), QStringLiteral("se\"cret"));
    EXPECT_EQ(wire(login), "A1 LOGIN \"alice\" \"se\\\"cret\"\r\n");
    // The log text never carries the user or the password.
    EXPECT_EQ(login.logText(), QStringLiteral("LOGIN (redacted)"));
    // A non-ASCII user name is 5 UTF-8 bytes and becomes the literal {5+} in NonSync mode, while
    // the ASCII password stays quoted.
    EXPECT_EQ(wire(commands::login(QStringLiteral("jörg"), QStringLiteral("x")), LiteralMode::NonSync),
              "A1 LOGIN {5+}\r\nj\xc3\xb6rg \"x\"\r\n");
}

TEST(CommandBuilders, CommandsHaveTheirWireForm)
{
    const QStringList seen{QStringLiteral("\\Seen")};
    FetchRequest headers;
    headers.uid = headers.flags = true;
    // headerFields builds a HEADER.FIELDS section, which this default call fetches as BODY.PEEK;
    // part's section("1.2", false) below gives a plain BODY[1.2] instead.
    headers.section(FetchRequest::headerFields({"FROM", "SUBJECT"}));
    FetchRequest part;
    part.section("1.2", false);
    FetchRequest structure;
    structure.uid = structure.rfc822Size = structure.bodyStructure = true;
    // A range prints as first:last. fromNumbers sorts and merges, so {3,1,2,9} becomes 1:3,9.
    const auto range = SequenceSet::range(951, 1000);
    struct Case {
        ImapCommand command;
        QByteArray expected;
    };
    // Only INBOX, in any letter case, goes out as a bare atom; other names are quoted even when
    // plain, and non-ASCII names are first converted to modified UTF-7. APPEND always sends the
    // message as a literal (18 bytes here) followed by the line's CRLF. Dates pad a year below
    // 1000 to four digits.
    const Case cases[] = {
        {commands::select(QString::fromUtf8("Entwürfe")), "A1 SELECT \"Entw&APw-rfe\"\r\n"},
        {commands::select(QStringLiteral("inbox")), "A1 SELECT INBOX\r\n"},
        {commands::list(QString(), QStringLiteral("*")), "A1 LIST \"\" \"*\"\r\n"},
        {commands::status(QStringLiteral("INBOX"), {"UNSEEN"}), "A1 STATUS INBOX (UNSEEN)\r\n"},
        {commands::create(QStringLiteral("a\"b")), "A1 CREATE \"a\\\"b\"\r\n"},
        {commands::rename(QStringLiteral("Old"), QStringLiteral("New")), "A1 RENAME \"Old\" \"New\"\r\n"},
        {commands::deleteMailbox(QStringLiteral("Old")), "A1 DELETE \"Old\"\r\n"},
        {commands::fetch(range, headers, false),
         "A1 FETCH 951:1000 (UID FLAGS BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])\r\n"},
        {commands::fetch(SequenceSet::single(7), part, true), "A1 UID FETCH 7 (BODY[1.2])\r\n"},
        {commands::fetch(SequenceSet::fromNumbers({3, 1, 2, 9}), structure, true),
         "A1 UID FETCH 1:3,9 (UID RFC822.SIZE BODYSTRUCTURE)\r\n"},
        {commands::store(SequenceSet::single(5), {StoreRequest::Mode::Add, {"\\Deleted"}, true}, true),
         "A1 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\n"},
        {commands::store(SequenceSet::range(1, SequenceSet::kStar), {StoreRequest::Mode::Remove, seen, false}, false),
         "A1 STORE 1:* -FLAGS (\\Seen)\r\n"},
        {commands::uidExpunge(SequenceSet::fromNumbers({4, 5})), "A1 UID EXPUNGE 4:5\r\n"},
        {commands::move(SequenceSet::single(4), QStringLiteral("Trash"), true), "A1 UID MOVE 4 \"Trash\"\r\n"},
        {commands::copy(SequenceSet::single(4), QStringLiteral("Trash"), true), "A1 UID COPY 4 \"Trash\"\r\n"},
        {commands::append(QStringLiteral("Drafts"), {"\\Draft", "\\Seen"}, "Subject: x\r\n\r\nhi\r\n"),
         "A1 APPEND \"Drafts\" (\\Draft \\Seen) {18}\r\n|Subject: x\r\n\r\nhi\r\n\r\n"},
        {commands::search(SearchCriteria().uids(SequenceSet::range(1, 41)), true), "A1 UID SEARCH UID 1:41\r\n"},
        {commands::search(SearchCriteria().header("Message-ID", QStringLiteral("<a@b>")), true),
         "A1 UID SEARCH HEADER Message-ID \"<a@b>\"\r\n"},
        // An empty value matches every message that has the field.
        {commands::search(SearchCriteria().uids(SequenceSet::range(8, 4'294'967'295)).header("X-Draft", QString()), true),
         "A1 UID SEARCH UID 8:4294967295 HEADER X-Draft \"\"\r\n"},
        {commands::search(SearchCriteria().charsetUtf8().text(QStringLiteral("say \"hi\"")), true),
         "A1 UID SEARCH CHARSET UTF-8 TEXT \"say \\\"hi\\\"\"\r\n"},
        // Not ASCII: a quoted string is 7-bit only, so the term is a literal.
        {commands::search(SearchCriteria().text(QString::fromUtf8("Grüße")), true),
         "A1 UID SEARCH CHARSET UTF-8 TEXT {7}\r\n|Gr\xc3\xbc\xc3\x9f" "e\r\n"},
        // date-text: day without padding, English month, four-digit year.
        {commands::search(SearchCriteria().uids(SequenceSet::single(9)).before(QDate(2026, 1, 5)), true),
         "A1 UID SEARCH UID 9 BEFORE 5-Jan-2026\r\n"},
        {commands::search(SearchCriteria().before(QDate(987, 12, 31)), true), "A1 UID SEARCH BEFORE 31-Dec-0987\r\n"},
        {commands::idle(), "A1 IDLE\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wire(c.command), c.expected);
}

TEST(CommandBuilders, InvalidArgumentsAreRefused)
{
    FetchRequest badSection;
    // A section that closes the bracket and opens another would slip a second item into the FETCH,
    // so fetch refuses it.
    badSection.section("HEADER.FIELDS (FROM)] BODY[");
    FetchRequest empty;
    EXPECT_THROW(commands::fetch(SequenceSet::single(1), badSection, true), ArgumentError);
    // A request with no items, and in the next line an empty sequence set, have no wire form and
    // throw.
    EXPECT_THROW(commands::fetch(SequenceSet::single(1), empty, true), ArgumentError);
    EXPECT_THROW(commands::fetch(SequenceSet(), FetchRequest().section("TEXT"), true), ArgumentError);
    EXPECT_THROW(commands::store(SequenceSet::single(1), {StoreRequest::Mode::Add, {"\\Seen) (x"}, false}, true),
                 ArgumentError);
    EXPECT_THROW(commands::append(QStringLiteral("x"), {}, QByteArray("a\0b", 3)), ArgumentError);
    EXPECT_THROW(commands::status(QStringLiteral("x"), {"UNSEEN)"}), ArgumentError);
    EXPECT_THROW(SearchCriteria().header("X: y", QStringLiteral("v")), ArgumentError);
    // SEARCH needs at least one criterion; empty criteria throw when the command is built.
    EXPECT_THROW(commands::search(SearchCriteria(), true), ArgumentError);
    EXPECT_THROW(SearchCriteria().before(QDate()), ArgumentError);
    // Valid sections, including the empty one and HEADER.FIELDS.NOT with a field list, must render
    // without throwing.
    for (const char *good : {"", "1", "1.2.3", "TEXT", "1.MIME", "2.HEADER", "HEADER.FIELDS.NOT (X-A X-B)"}) {
        FetchRequest request;
        request.section(good);
        EXPECT_NO_THROW(request.itemsText()) << good;
    }
}

TEST(SequenceSet, ParsesAndPrintsTheGrammar)
{
    // Duplicates collapse and input order does not matter: {7,1,3,2,3} gives 1:3,7.
    EXPECT_EQ(SequenceSet::fromNumbers({7, 1, 3, 2, 3}).toString(), "1:3,7");
    // A parsed set keeps its written form, so 5:1 stays reversed yet contains 3. '*' stands for
    // the largest number, so 12:* contains 4294967295 but not 11.
    EXPECT_EQ(SequenceSet::parse("5:1,9,12:*")->toString(), "5:1,9,12:*");
    EXPECT_TRUE(SequenceSet::parse("5:1")->contains(3));
    EXPECT_TRUE(SequenceSet::parse("12:*")->contains(4294967295u));
    EXPECT_FALSE(SequenceSet::parse("12:*")->contains(11));
    // Refused inputs are: empty, zero, a three-part range, an empty item, an open range, a number
    // past 32 bits, a leading zero, and letters. parse reports these by returning no value rather
    // than by throwing.
    for (const char *bad : {"", "0", "1:2:3", "7,,8", "2:", "4294967296", "01", "a"})
        EXPECT_FALSE(SequenceSet::parse(bad).has_value()) << bad;
}

} // namespace
} // namespace veltrano::imap
