/*
 * Checks how ResponseParser turns a FETCH BODYSTRUCTURE into a BodyPart tree. Types and encodings
 * come out lower-cased, and parameters are found by name in any case. Each part gets the section
 * number IMAP uses to fetch it. structureOf feeds one untagged FETCH line and throws
 * ImapFormatError with the parser's error when no complete response comes out. leafSummary
 * flattens the leaves into "section=type/subtype" strings.
 */
#include "mail/imap/response_parser.h"

#include <gtest/gtest.h>

namespace veltrano::imap {
namespace {

BodyPart structureOf(const QByteArray &body)
{
    ResponseParser parser;
    parser.feed("* 1 FETCH (BODYSTRUCTURE " + body + ")\r\n");
    if (parser.next() != ResponseParser::Status::Response)
        throw ImapFormatError(parser.error());
    return *std::get<FetchResponse>(parser.response()).record.bodyStructure;
}

QStringList leafSummary(const BodyPart &root)
{
    QStringList out;
    // leaves() stops at a message/rfc822 part, as the "3=message/rfc822" entry shows. Its
    // encapsulated body has to be summarised from the part's own children.
    for (const BodyPart *leaf : root.leaves())
        out.append(leaf->section + QLatin1Char('=') + leaf->type + QLatin1Char('/') + leaf->subtype);
    return out;
}

TEST(BodyStructure, SinglePartRootHasNoSectionNumber)
{
    const BodyPart root = structureOf(
        R"(("TEXT" "PLAIN" ("CHARSET" "utf-8" "format" "flowed") NIL NIL "QUOTED-PRINTABLE" 3028 92 NIL NIL NIL NIL))");
    EXPECT_FALSE(root.isMultipart());
    EXPECT_EQ(root.section, "");
    EXPECT_EQ(root.type, "text");
    EXPECT_EQ(root.subtype, "plain");
    EXPECT_EQ(root.parameter(u"charset"), "utf-8");
    EXPECT_EQ(root.encoding, "quoted-printable");
    EXPECT_EQ(root.size, 3028);
    EXPECT_EQ(root.lines, 92);
}

TEST(BodyStructure, NestedPartsAreNumberedAsImapAddressesThem)
{
    // mixed( alternative(plain, related(html, image)), pdf attachment, message/rfc822(mixed(plain, png)) )
    const BodyPart root = structureOf(
        R"(((("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 12 1 NIL NIL NIL NIL))"
        R"((("text" "html" ("charset" "utf-8") NIL NIL "base64" 400 6 NIL NIL NIL NIL))"
        R"(("image" "png" ("name" "logo.png") "<logo@x>" NIL "base64" 2048 NIL ("inline" ("filename" "logo.png")) NIL NIL))"
        R"( "related" ("boundary" "r") NIL NIL NIL) "alternative" ("boundary" "a") NIL NIL NIL))"
        R"(("application" "pdf" ("name" "a.pdf") NIL NIL "base64" 9000 NIL ("attachment" ("filename" "report.pdf" "size" "6600")) NIL NIL))"
        R"(("message" "rfc822" NIL NIL NIL "7bit" 700 ("date" "subj" NIL NIL NIL NIL NIL NIL NIL NIL))"
        R"( (("text" "plain" NIL NIL NIL "7bit" 10 1 NIL NIL NIL NIL)("image" "png" NIL NIL NIL "base64" 100 NIL NIL NIL NIL) "mixed" ("boundary" "m") NIL NIL NIL))"
        R"( 20 NIL NIL NIL NIL))"
        R"( "mixed" ("boundary" "outer") NIL NIL NIL))");
    EXPECT_TRUE(root.isMultipart());
    EXPECT_EQ(root.subtype, "mixed");
    EXPECT_EQ(leafSummary(root), QStringList({"1.1=text/plain", "1.2.1=text/html", "1.2.2=image/png",
                                              "2=application/pdf", "3=message/rfc822"}));
    // root.parts[2] is the message/rfc822 part. Its one child is the encapsulated multipart, whose
    // parts are numbered 3.1 and 3.2 below the message's section.
    const BodyPart &message = root.parts[2];
    EXPECT_EQ(leafSummary(message.parts.front()), QStringList({"3.1=text/plain", "3.2=image/png"}));
    const BodyPart &image = root.parts[0].parts[1].parts[1];
    EXPECT_EQ(image.id, "<logo@x>");
    EXPECT_EQ(image.disposition, "inline");
    const BodyPart &pdf = root.parts[1];
    EXPECT_EQ(pdf.disposition, "attachment");
    // The disposition parameter is named "filename" in the data, so "FILENAME" shows the lookup
    // ignores case.
    EXPECT_EQ(pdf.dispositionParameter(u"FILENAME"), "report.pdf");
    EXPECT_EQ(pdf.dispositionParameter(u"size"), "6600");
}

TEST(BodyStructure, PlainBodyWithoutExtensionsIsAccepted)
{
    // BODY (non-extensible) and servers that stop after the required fields.
    const BodyPart root = structureOf(R"((("text" "plain" NIL NIL NIL "7bit" 5 1)("image" "gif" NIL NIL NIL "base64" 9) "mixed"))");
    EXPECT_EQ(leafSummary(root), QStringList({"1=text/plain", "2=image/gif"}));
}

TEST(BodyStructure, EncapsulatedSinglePartIsNumberedBelowItsMessage)
{
    const BodyPart root = structureOf(
        R"((("text" "plain" NIL NIL NIL "7bit" 5 1)("message" "rfc822" NIL NIL NIL "7bit" 50 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("text" "html" NIL NIL NIL "7bit" 10 1) 4) "mixed"))");
    // A single-part body inside message 2 is numbered 2.1, below the message part, not given the
    // message's own number.
    EXPECT_EQ(root.parts[1].parts.front().section, "2.1");
}

TEST(BodyStructure, MalformedStructuresAreFormatFailures)
{
    const char *cases[] = {
        R"(("text" "plain" NIL NIL NIL "7bit"))",                 // no size
        R"(("text" "plain" NIL NIL NIL "7bit" 5))",               // text without line count
        R"(("text" "plain" ("charset") NIL NIL "7bit" 5 1))",     // odd parameter list
        R"(("message" "rfc822" NIL NIL NIL "7bit" 5 NIL NIL 1))", // message without body
        R"((("text" "plain" NIL NIL NIL "7bit" 5 1)))",           // multipart without subtype
        R"(())",
        R"("text")",
    };
    // Each is rejected: required fields are missing, a parameter list is unpaired, or the
    // structure is not a parenthesised part.
    for (const char *body : cases)
        EXPECT_THROW(structureOf(body), ImapFormatError) << body;
}

} // namespace
} // namespace veltrano::imap
