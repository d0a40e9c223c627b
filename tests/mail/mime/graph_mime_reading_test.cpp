// The Graph message decoder reading real MIME through the MIME layer.

#include "mail/mime/graph_mime_reading.h"

#include "mime_fixtures.h"

#include "mail/graph/graph_message_decoder.h"
#include "mail/graph/graph_mail_exception.h"

#include <gtest/gtest.h>

namespace veltrano::mime::test {
namespace {

// A header-only item: the decoder must keep its Graph id while filling the rest from the MIME
// bytes.
const MailItem header(MailItem::Fields{.graphId = u"AAMkAD1"_qs, .folder = u"inbox-id"_qs, .from = u"Ann"_qs,
                                       .email = u"ann@example.org"_qs, .subject = u"Plans"_qs});

TEST(GraphMimeReading, AGraphMessageIsReadThroughTheMimeLayer)
{
    // The fixture wraps an alternative of quoted-printable ISO-8859-1 text and UTF-8 HTML, plus a
    // base64 PDF attachment named in RFC 2231 form. The last argument holds the extra headers.
    const QByteArray mime = multipartMixed(
        {"Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
         "--b1\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
         "Caf=E9 at noon, see https://example.org/plan\n"
         "--b1\nContent-Type: text/html; charset=utf-8\n\n"
         "<p>Caf\xC3\xA9 at <b>noon</b></p>\n"
         "--b1--",
         "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf\n"
         "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK"},
        "To: Bob <bob@example.org>, undisclosed-recipients:;\nCc: cy@example.org\nReply-To: list@example.org\n"
        "Message-ID: <m2@example.org>\nIn-Reply-To: <m1@example.org>\nReferences: <m0@example.org>\n <m1@example.org>\n");

    const MailItem item = graph::decodedGraphMessage(header, mime, graphMimeParser());

    EXPECT_EQ(item.graphId(), header.graphId());
    EXPECT_TRUE(item.bodyLoaded());
    // The readable body comes from the plain part, where =E9 in ISO-8859-1 is é.
    EXPECT_TRUE(item.body().contains(u"Caf\u00e9 at noon"_qs)) << item.body().toStdString();
    ASSERT_TRUE(item.formattedBody());
    EXPECT_TRUE(item.formattedBody()->contains(u"noon"_qs));
    // The empty group undisclosed-recipients:; adds no address.
    EXPECT_EQ(item.toAddresses(), QStringList{u"bob@example.org"_qs});
    EXPECT_EQ(item.ccAddresses(), QStringList{u"cy@example.org"_qs});
    EXPECT_EQ(item.replyToAddresses(), QStringList{u"list@example.org"_qs});
    // A reply to this message: its own id after its folded references.
    EXPECT_EQ(item.replyContext().inReplyTo(), u"<m2@example.org>"_qs);
    EXPECT_EQ(item.replyContext().references(),
              QStringList({u"<m0@example.org>"_qs, u"<m1@example.org>"_qs, u"<m2@example.org>"_qs}));
    ASSERT_EQ(item.attachments().size(), 1);
    // The name comes from the percent-escaped UTF-8 in filename*.
    EXPECT_EQ(item.attachments()[0].name(), u"r\u00e9sum\u00e9.pdf"_qs);
    EXPECT_EQ(item.attachments()[0].bytes(), QByteArray("%PDF-1.4\n"));
}

TEST(GraphMimeReading, BytesThatAreNotAMessageAreInvalidMime)
{
    try {
        // One byte past maxMessageBytes must be refused as invalid_mime. Any other exception type
        // escapes and fails the test.
        graph::decodedGraphMessage(header, QByteArray(MimeMessage::maxMessageBytes + 1, 'a'), graphMimeParser());
        ADD_FAILURE() << "no failure";
    } catch (const graph::GraphMailException &e) {
        EXPECT_EQ(e.code(), u"invalid_mime"_qs);
    }
}

} // namespace
} // namespace veltrano::mime::test
