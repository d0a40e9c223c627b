/*
 * Checks decodedGraphMessage. It takes a header-only MailItem, its raw MIME text and a parser, and
 * returns the item with body, formatted body, addresses, reply context and attachments filled in
 * while the header fields stay as given. Each test scripts the parsed message through
 * scriptedMimeParser. This lets the decoder's choices be checked case by case: which text becomes
 * the body, which parts count as attachments, the caps on attachment count and size, and which
 * read failures are tolerated.
 */
#include "mail/graph/graph_message_decoder.h"
#include "mail/content/formatted_html_body.h"

#include "mail/graph/graph_test_support.h"
#include "scripted_mime_message.h"
#include "support/qt_printers.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrano::graph {
namespace {

using namespace test_support;

const QByteArray mimeText = "scripted message";

MailItem header()
{
    MailItem::Fields f;
    f.graphId = QStringLiteral("AAMk-1");
    f.folder = QStringLiteral("inbox-id");
    f.from = QStringLiteral("Ann");
    f.email = QStringLiteral("ann@example.org");
    f.subject = QStringLiteral("Plans");
    f.date = QDateTime(QDate(2024, 5, 1), QTime(9, 30), QTimeZone::utc());
    f.read = true;
    f.starred = true;
    return MailItem(std::move(f));
}

// Every case decodes the same header() against a parser that knows only mimeText, so only the
// scripted message varies.
MailItem decoded(const ScriptedMimeMessage &message)
{
    const auto parser = scriptedMimeParser({{mimeText, std::make_shared<ScriptedMimeMessage>(message)}});
    return decodedGraphMessage(header(), mimeText, parser);
}

// A named part with the "attachment" disposition; its default content "data" is four bytes.
ScriptedPart named(const QString &name, const QByteArray &content = "data")
{
    return ScriptedPart{QStringLiteral("attachment"), name, content};
}

TEST(GraphMessageDecoder, KeepsTheHeaderAndFillsTheRest)
{
    ScriptedMimeMessage message;
    message.plain = QStringLiteral("See you at nine.");
    message.html = QStringLiteral("<p>See you at <b>nine</b>.</p>");
    message.addressHeaders = {{"To", {"bob@example.org", "cy@example.org"}}, {"Cc", {"dee@example.org"}}};
    message.headers = {{"Message-ID", "<own@example.org>"}, {"References", "<root@example.org>"}};
    message.parts.append(named("plan.pdf", "%PDF"));

    const MailItem item = decoded(message);
    MailItem::Fields expected = header().fields();
    expected.body = QStringLiteral("See you at nine.");
    expected.formattedBody = item.formattedBody();
    expected.bodyLoaded = true;
    // The chain lists References first with the own Message-ID appended, and inReplyTo is the own
    // Message-ID.
    expected.replyContext = ReplyContext("<own@example.org>", {"<root@example.org>", "<own@example.org>"});
    expected.toAddresses = QStringList{"bob@example.org", "cy@example.org"};
    expected.ccAddresses = QStringList{"dee@example.org"};
    expected.attachments = {MailAttachment("plan.pdf", 4, {.bytes = QByteArray("%PDF")})};
    EXPECT_EQ(item.fields(), expected);
    ASSERT_TRUE(item.formattedBody());
    EXPECT_TRUE(item.formattedBody()->contains(QStringLiteral("nine")));
    EXPECT_TRUE(item.replyToAddresses().isEmpty()); // no Reply-To header
}

TEST(GraphMessageDecoder, ChoosesTheTexts)
{
    const QString sniffed = QStringLiteral("<html><body><p>Only <i>HTML</i> here</p></body></html>");
    // Whitespace-only HTML, including a tab and U+3000, counts as absent. A plain part that looks
    // like HTML stands in for missing HTML, and its extracted text becomes the body. When both are
    // real, the plain text is the body and the HTML gives only the formatted body. With neither,
    // the body is a fixed placeholder.
    const struct {
        std::optional<QString> html;
        std::optional<QString> plain;
        QString body;
        std::optional<QString> formattedFrom; // the text whose formatted body is expected
    } cases[] = {
        // A plain part that is really HTML stands in for the missing HTML part.
        {std::nullopt, sniffed, "Only HTML here", sniffed},
        {" \n\u3000", sniffed, "Only HTML here", sniffed},
        // ... and is set aside when there is a real HTML part.
        {"<p>Rich</p>", sniffed, "Rich", "<p>Rich</p>"},
        {"<p>Rich</p>", "Plain wins", "Plain wins", "<p>Rich</p>"},
        {"\t", "Just plain", "Just plain", std::nullopt},
        {std::nullopt, std::nullopt, "This message has no text body.", std::nullopt},
    };
    for (const auto &c : cases) {
        ScriptedMimeMessage message;
        message.html = c.html;
        message.plain = c.plain;
        const MailItem item = decoded(message);
        EXPECT_EQ(item.body(), c.body);
        EXPECT_EQ(item.formattedBody(), c.formattedFrom ? content::formattedHtmlBody(*c.formattedFrom) : std::nullopt)
            << c.body.toStdString();
        EXPECT_TRUE(item.bodyLoaded());
    }
}

TEST(GraphMessageDecoder, CollectsAttachmentParts)
{
    ScriptedMimeMessage message;
    message.parts = {
        ScriptedPart{"attachment", std::nullopt, "top"}, // the message itself
        ScriptedPart{"", std::nullopt, "text"},          // a body part
        ScriptedPart{"inline", std::nullopt, "pic"},     // inline without a name: not an attachment
        ScriptedPart{"inline", "logo.png", "png"},       // inline with a name: an attachment
        ScriptedPart{"", "report.txt", "r"},             // a name alone makes one
        ScriptedPart{"ATTACHMENT", std::nullopt, ""},    // no content
        ScriptedPart{"attachment", "a.bin", "aa", true, false, false}, // disposition unreadable: passed over
        ScriptedPart{"attachment", "b.bin", "bb", false, true, false}, // name unreadable
        ScriptedPart{"inline", "c.bin", "cc", false, true, false},     // ... and not an attachment
        ScriptedPart{"attachment", "d.bin", "dd", false, false, true}, // content unreadable
        ScriptedPart{"attachment", std::nullopt, "ee", false, false, true},
    };
    // Parts whose content was read carry their bytes and size. MailAttachment(name, 0) with no
    // bytes marks a part whose content read failed.
    const auto withBytes = [](const char *name, const QByteArray &bytes) {
        return MailAttachment(name, bytes.size(), {.bytes = bytes});
    };
    // In part order: an attachment disposition matches in any case, and part 0 counts too. An
    // unnamed part or one with an unreadable name gets "attachment.bin". An unnamed inline part,
    // or one whose disposition or name cannot be read and is not marked attachment, is skipped.
    // Empty content still carries empty bytes.
    EXPECT_EQ(decoded(message).attachments(), (QList<MailAttachment>{
                                                  withBytes("attachment.bin", "top"),
                                                  withBytes("logo.png", "png"),
                                                  withBytes("report.txt", "r"),
                                                  withBytes("attachment.bin", ""),
                                                  MailAttachment("attachment.bin", 0),
                                                  MailAttachment("d.bin", 0),
                                                  MailAttachment("attachment.bin", 0),
                                              }));
    EXPECT_FALSE(decoded(message).attachmentsTruncated());
}

TEST(GraphMessageDecoder, BoundsAttachmentsAndTheirBytes)
{
    // Part 0 is the message itself with no disposition or name, so it never counts. 100 named
    // parts are all kept; a 101st is dropped and sets attachmentsTruncated.
    for (const int count : {100, 101}) {
        ScriptedMimeMessage message;
        for (int i = 0; i < count; ++i)
            message.parts.append(named(QStringLiteral("f%1").arg(i)));
        const MailItem item = decoded(message);
        EXPECT_EQ(item.attachments().size(), 100);
        EXPECT_EQ(item.attachments().back().name(), "f99");
        EXPECT_EQ(item.attachmentsTruncated(), count == 101);
    }
    // The limit also holds for parts that only give a fallback name.
    ScriptedMimeMessage unreadable;
    for (int i = 0; i < 101; ++i)
        unreadable.parts.append(ScriptedPart{"attachment", std::nullopt, "x", false, true, false});
    EXPECT_EQ(decoded(unreadable).attachments().size(), 100);
    EXPECT_TRUE(decoded(unreadable).attachmentsTruncated());

    ScriptedMimeMessage large;
    large.parts.append(named("kept.bin", QByteArray(maxGraphAttachmentBytes, 'k')));
    // Exactly maxGraphAttachmentBytes (10 485 760) keeps its bytes. One byte more keeps the name
    // and the size 10 485 761 but no bytes.
    large.parts.append(named("dropped.bin", QByteArray(maxGraphAttachmentBytes + 1, 'd')));
    const MailItem item = decoded(large);
    ASSERT_EQ(item.attachments().size(), 2);
    EXPECT_EQ(item.attachments()[0].bytes().value_or(QByteArray()).size(), 10'485'760);
    EXPECT_EQ(item.attachments()[1], MailAttachment("dropped.bin", 10'485'761));
}

TEST(GraphMessageDecoder, UnreadableHeadersGiveEmptyValues)
{
    ScriptedMimeMessage message;
    message.plain = QStringLiteral("text");
    message.addressHeaders = {{"To", {"bob@example.org"}}, {"Cc", {"cy@example.org"}}, {"Reply-To", {"r@example.org"}}};
    message.headers = {{"Message-ID", "<own@example.org>"}};
    EXPECT_EQ(decoded(message).replyToAddresses(), QStringList{"r@example.org"});
    EXPECT_EQ(decoded(message).replyContext().inReplyTo(), "<own@example.org>");

    // A header that throws reads as empty instead of failing the decode. An unreadable References
    // empties the whole reply context even though Message-ID is still readable.
    message.unreadableHeaders = {"Cc", "References"};
    const MailItem item = decoded(message);
    EXPECT_EQ(item.toAddresses(), QStringList{"bob@example.org"});
    EXPECT_TRUE(item.ccAddresses().isEmpty());
    EXPECT_TRUE(item.replyContext().isEmpty());
    EXPECT_EQ(item.body(), "text");
}

TEST(GraphMessageDecoder, AnythingElseIsInvalidMime)
{
    EXPECT_EQ(catchGraph([] { decodedGraphMessage(header(), "not MIME", scriptedMimeParser({})); }),
              caught("invalid_mime"));
    // A parser that returns a null message rather than throwing is refused the same way.
    const GraphMimeParser nothing = [](const QByteArray &) { return std::shared_ptr<const GraphMimeMessage>(); };
    EXPECT_EQ(catchGraph([&] { decodedGraphMessage(header(), mimeText, nothing); }), caught("invalid_mime"));
    ScriptedMimeMessage unreadableText;
    // Unlike headers and parts, a failing text read fails the whole decode.
    unreadableText.textFails = true;
    EXPECT_EQ(catchGraph([&] { decoded(unreadableText); }), caught("invalid_mime"));
}

} // namespace
} // namespace veltrano::graph
