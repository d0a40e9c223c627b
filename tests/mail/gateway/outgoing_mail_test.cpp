// What send() checks before it connects, and the message it builds.

#include "mail/gateway/outgoing_mail.h"
#include "mail/mime/mime_message.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace veltrano::gateway {
namespace {

using test::catchFailure;
using test::CaughtFailure;
using test::FailureKind;

// Builds a complete account with fixed fields; only the display name varies, so the Bcc test can
// pass a name with non-ASCII letters and quotes and check that it comes back from the From header.
ClientAccount account(const QString &name = QStringLiteral("Alice Example"))
{
    ClientAccount::Fields f;
    f.id = QStringLiteral("acct-1");
    f.email = QStringLiteral("alice@example.com");
    f.name = name;
    f.username = QStringLiteral("alice");
    f.password = QStringLiteral("secret");
    f.imapHost = QStringLiteral("imap.example.com");
    f.smtpHost = QStringLiteral("smtp.example.com");
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

// The declared size always equals the length of the downloaded bytes, so these attachments pass
// the size checks; cases that need a mismatch or no bytes call the MailAttachment constructor
// directly.
MailAttachment file(const QString &name, qint64 bytes)
{
    return MailAttachment(name, bytes, {.bytes = QByteArray(bytes, 'x')});
}

// A fixed UTC instant, so the Date header can be compared exactly after parsing.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Trace of envelopeRecipients: To gives a, b; Cc adds only C because b is already present; Bcc
// adds only c because a and C are already present, so the result is a, b, C, c.
TEST(OutgoingMail, FieldsSplitAtCommasAndSemicolonsAndTheEnvelopeKeepsFirstOccurrences)
{
    // A field of only blanks yields no addresses rather than one empty entry.
    EXPECT_EQ(addressField(QStringLiteral(" \t ")), QStringList());
    EXPECT_EQ(addressField(QStringLiteral(" a@x.org ; b@x.org,c@x.org ")),
              (QStringList{"a@x.org", "b@x.org", "c@x.org"}));
    // Exact texts: another letter case is another envelope address.
    EXPECT_EQ(envelopeRecipients({"a@x.org", "b@x.org"}, {"b@x.org", "C@x.org"}, {"a@x.org", "c@x.org", "C@x.org"}),
              (QStringList{"a@x.org", "b@x.org", "C@x.org", "c@x.org"}));
}

// checkOutgoingMail tests reply context, then account, then recipients, then attachments. Several
// cases break more than one of these, and only the earliest failure may appear.
TEST(OutgoingMail, RefusesBeforeAnyConnectionInOrder)
{
    // Every attachment fault shares this one sentence: too many files, too many bytes, bytes not
    // downloaded, a size mismatch, or a bad name.
    const QString attachmentsSentence = QStringLiteral("Attachments must be downloaded and total no more than 10 MB.");
    const CaughtFailure attachments{FailureKind::Other, attachmentsSentence};
    // Eleven one-byte files total only 11 bytes, so the count is the only rule they break; the
    // "ten attachments" case shows that ten are allowed.
    QList<MailAttachment> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.append(file(QStringLiteral("f%1.txt").arg(i), 1));
    struct Case {
        const char *name;
        OutgoingMailInput input;
        ClientAccount account;
        CaughtFailure failure;
    };
    const OutgoingMailInput good{.to = QStringLiteral("bob@example.org"), .subject = QStringLiteral("Hi")};
    // Copies the valid input and applies one change, so each case differs from "valid" only in the
    // fields it names.
    auto with = [&](auto change) {
        OutgoingMailInput input = good;
        change(input);
        return input;
    };
    // An account whose email is cleared fails the account check, and the first two cases use it to
    // order that check against the others.
    ClientAccount::Fields noEmail = account().fields();
    noEmail.email.clear();
    const Case cases[] = {
        {"valid", good, account(), test::noFailure()},
        {"ten attachments of 10 MiB in all",
         with([](auto &i) {
             // Nine files of 1,000,000 bytes plus 1,485,760 make exactly 10,485,760 bytes (10
             // MiB), which passes; the case with 10,485,761 bytes fails, so the limit is
             // inclusive.
             for (int n = 0; n < 9; ++n)
                 i.attachments.append(file(QStringLiteral("f%1").arg(n), 1'000'000));
             i.attachments.append(file(QStringLiteral("last"), 1'485'760));
         }),
         account(), test::noFailure()},
        {"a name of 240 characters", with([](auto &i) { i.attachments = {file(QString(240, u'n'), 1)}; }), account(),
         test::noFailure()},
        {"reply context first",
         with([](auto &i) {
             // The reply context, the account and the empty To are all invalid here, yet the
             // expected failure is the reply context, of the format kind.
             i.replyContext = ReplyContext(QStringLiteral("not an id"), {});
             i.to.clear();
         }),
         ClientAccount(noEmail), test::formatFailure(QStringLiteral("Invalid reply context."))},
        {"then the account", with([](auto &i) { i.to.clear(); }), ClientAccount(noEmail),
         test::formatFailure(QStringLiteral("Enter a valid email, username, display name, and sign-in credential."))},
        {"then the recipients", with([&](auto &i) {
             // A control character in To together with eleven attachments gives the recipient
             // sentence, so recipients are checked before attachments.
             i.to = QStringLiteral("bob@example.org\u0001");
             i.attachments = eleven;
         }),
         account(), {FailureKind::Other, QStringLiteral("Enter email addresses separated by commas.")}},
        {"a control character in Bcc", with([](auto &i) { i.bcc = QStringLiteral("eve@example.org\u007f"); }),
         account(), {FailureKind::Other, QStringLiteral("Enter email addresses separated by commas.")}},
        {"eleven attachments", with([&](auto &i) { i.attachments = eleven; }), account(), attachments},
        {"10,485,761 bytes in all",
         with([](auto &i) { i.attachments = {file(QStringLiteral("a"), 5'000'000), file(QStringLiteral("b"), 5'485'761)}; }),
         account(), attachments},
        {"bytes not downloaded",
         with([](auto &i) { i.attachments = {MailAttachment(QStringLiteral("a.pdf"), 10)}; }), account(), attachments},
        {"declared size differs from the bytes",
         with([](auto &i) { i.attachments = {MailAttachment(QStringLiteral("a"), 2, {.bytes = QByteArray("abc")})}; }),
         account(), attachments},
        {"a negative declared size",
         with([](auto &i) { i.attachments = {MailAttachment(QStringLiteral("a"), -1, {.bytes = QByteArray()})}; }),
         account(), attachments},
        {"an empty name", with([](auto &i) { i.attachments = {file(QString(), 1)}; }), account(), attachments},
        {"a name of 241 characters", with([](auto &i) { i.attachments = {file(QString(241, u'n'), 1)}; }), account(),
         attachments},
        {"a control character in a name", with([](auto &i) { i.attachments = {file(QStringLiteral("a\nb"), 1)}; }),
         account(), attachments},
    };
    // catchFailure turns a thrown failure into a CaughtFailure value, and noFailure stands for a
    // call that returns normally; the trace names the failing case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(catchFailure([&] { checkOutgoingMail(c.account, c.input); }), c.failure);
    }
}

// The parts of a message in walk order as "type/subtype".
QStringList partTypes(const mime::MimeMessage &message)
{
    QStringList out;
    // Multipart containers are listed as well, before the parts they hold, so nesting shows as
    // order.
    for (const mime::MimePart &part : message.parts())
        out.append(part.type + QLatin1Char('/') + part.subtype);
    return out;
}

// Top-level header names in order, so a Bcc header can be sought under any letter case.
QStringList headerNames(const mime::MimeMessage &message)
{
    QStringList out;
    for (const mime::MimeHeader &header : message.headers())
        out.append(header.name);
    return out;
}

// Text alone is one part; HTML puts text and HTML in multipart/alternative; attachments wrap the
// text, or that alternative, in multipart/mixed.
TEST(OutgoingMail, BuildsTheBodyStructureTheContentAsks)
{
    struct Case {
        const char *name;
        std::optional<QString> html;
        QList<MailAttachment> attachments;
        QStringList parts;
    };
    const Case cases[] = {
        {"text only", std::nullopt, {}, {"text/plain"}},
        {"text and HTML", QStringLiteral("<p>Hi</p>"), {}, {"multipart/alternative", "text/plain", "text/html"}},
        {"text with attachments", std::nullopt, {file(QStringLiteral("a.txt"), 3), file(QStringLiteral("b.bin"), 4)},
         {"multipart/mixed", "text/plain", "application/octet-stream", "application/octet-stream"}},
        {"text, HTML and an attachment", QStringLiteral("<p>Hi</p>"), {file(QStringLiteral("a.txt"), 3)},
         {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "application/octet-stream"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OutgoingMailInput input{.to = QStringLiteral("bob@example.org"), .subject = QStringLiteral("Hi"),
                                .body = QStringLiteral("Hello."), .attachments = c.attachments, .html = c.html};
        const OutgoingMail mail = buildOutgoingMail(account(), input, kNow);
        // The built bytes are parsed back, so the checks hold for the structure a reader sees
        // rather than for one exact byte layout.
        const mime::MimeMessage parsed = mime::MimeMessage::parse(mail.message);
        EXPECT_EQ(partTypes(parsed), c.parts);
        // A single-part message ends with a line end of its own.
        EXPECT_EQ(parsed.decodeTextPart(u"plain").value_or(QString()).trimmed(), QStringLiteral("Hello."));
        if (c.html)
            EXPECT_EQ(parsed.decodeTextPart(u"html"), *c.html);
        for (const MailAttachment &attachment : c.attachments) {
            // Each attachment is found by file name and must be a base64 attachment whose decoded
            // content equals its original bytes.
            const auto part = std::find_if(parsed.parts().begin(), parsed.parts().end(), [&](const mime::MimePart &p) {
                return p.fileName == attachment.name();
            });
            ASSERT_NE(part, parsed.parts().end()) << attachment.name().toStdString();
            EXPECT_EQ(part->disposition, QStringLiteral("attachment"));
            EXPECT_EQ(part->transferEncoding.value_or(QString()).trimmed(), QStringLiteral("base64"));
            EXPECT_EQ(parsed.decodedContent(*part), attachment.bytes());
        }
    }
}

// Builds one message with To, Cc, Bcc, HTML, a reply context, a non-ASCII subject and a non-ASCII
// display name, then checks both texts and the envelope.
TEST(OutgoingMail, BccReachesOnlyTheSendersCopyAndHeadersFollowTheStandards)
{
    OutgoingMailInput input{
        .to = QStringLiteral("bob@example.org, carol@example.org"),
        .subject = QStringLiteral("Grüße — a long subject that has to be written as encoded words"),
        .body = QStringLiteral("Line one\nLine two: Grüße\r\n.\nA line that starts with a dot above."),
        .bcc = QStringLiteral("eve@example.org; bob@example.org"),
        .cc = QStringLiteral("dan@example.org"),
        .html = QStringLiteral("<p>Gr\u00fc\u00dfe</p>"),
        .replyContext = ReplyContext(QStringLiteral("<parent@example.org>"),
                                     {QStringLiteral("<root@example.org>"), QStringLiteral("<parent@example.org>")})};
    const OutgoingMail mail = buildOutgoingMail(account(QStringLiteral("Älice \"the\" Example")), input, kNow);
    // To gives bob and carol, Cc gives dan, and Bcc gives eve; Bcc's bob is already present and is
    // dropped.
    EXPECT_EQ(mail.envelope, (QStringList{"bob@example.org", "carol@example.org", "dan@example.org", "eve@example.org"}));
    // The sender is the account's bare address, without the display name.
    EXPECT_EQ(mail.from, QStringLiteral("alice@example.com"));

    for (const QByteArray &bytes : {mail.message, mail.messageWithBcc}) {
        // 7-bit, CR LF only: any server takes it, with or without 8BITMIME.
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }));
        // The counts are equal only if every LF follows a CR.
        EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));
        // The counts are equal only if every CR is followed by an LF, so no bare CR or LF remains.
        EXPECT_EQ(bytes.count("\r\n"), bytes.count('\r'));
    }
    const mime::MimeMessage sent = mime::MimeMessage::parse(mail.message);
    const mime::MimeMessage copy = mime::MimeMessage::parse(mail.messageWithBcc);
    EXPECT_FALSE(headerNames(sent).contains(QStringLiteral("Bcc"), Qt::CaseInsensitive)) << mail.message.toStdString();
    // eve appears only in Bcc, so finding no trace of her shows Bcc left nothing in the sent text.
    EXPECT_FALSE(mail.message.contains("eve@"));
    const std::optional<QString> bcc = copy.rawHeader("Bcc");
    ASSERT_TRUE(bcc.has_value());
    EXPECT_TRUE(bcc->contains(QStringLiteral("eve@example.org")) && bcc->contains(QStringLiteral("bob@example.org")));
    // One message: the copy is the sent text plus its Bcc header.
    EXPECT_EQ(copy.rawHeader("Message-Id"), sent.rawHeader("Message-Id"));
    // The id ends with the domain of the account's address, example.com.
    EXPECT_TRUE(sent.rawHeader("Message-Id")->trimmed().endsWith(QStringLiteral("@example.com>")));

    // The long non-ASCII subject decodes back to exactly the input.
    EXPECT_EQ(sent.subject(), input.subject);
    EXPECT_EQ(sent.date(), kNow);
    EXPECT_EQ(sent.rawHeader("MIME-Version")->trimmed(), QStringLiteral("1.0"));
    EXPECT_EQ(sent.rawHeader("In-Reply-To")->trimmed(), QStringLiteral("<parent@example.org>"));
    EXPECT_EQ(sent.rawHeader("References")->simplified(), QStringLiteral("<root@example.org> <parent@example.org>"));
    const QList<mime::MimeAddress> from = sent.addresses(mime::MimeAddressField::From);
    ASSERT_EQ(from.size(), 1);
    EXPECT_EQ(from[0].name, QStringLiteral("Älice \"the\" Example"));
    EXPECT_EQ(from[0].email, QStringLiteral("alice@example.com"));
    QStringList to;
    for (const mime::MimeAddress &address : sent.addresses(mime::MimeAddressField::To))
        to.append(address.email);
    EXPECT_EQ(to, (QStringList{"bob@example.org", "carol@example.org"}));
    EXPECT_EQ(sent.addresses(mime::MimeAddressField::Cc).size(), 1);
    // Bare LFs in the body come back as CR LF, existing CR LFs stay single, and the line holding
    // only a dot survives.
    EXPECT_EQ(sent.decodeTextPart(u"plain"),
              QStringLiteral("Line one\r\nLine two: Grüße\r\n.\r\nA line that starts with a dot above."));
    EXPECT_EQ(sent.decodeTextPart(u"html"), QStringLiteral("<p>Grüße</p>"));

    // Without Bcc there is no Bcc header anywhere and one text.
    input.bcc.clear();
    // An empty ReplyContext must produce neither In-Reply-To nor References.
    input.replyContext = ReplyContext();
    const OutgoingMail plain = buildOutgoingMail(account(), input, kNow);
    // Without Bcc the sender's copy is the very same text as the sent one.
    EXPECT_EQ(plain.messageWithBcc, plain.message);
    const mime::MimeMessage parsedPlain = mime::MimeMessage::parse(plain.message);
    EXPECT_FALSE(parsedPlain.rawHeader("Bcc").has_value());
    EXPECT_FALSE(parsedPlain.rawHeader("In-Reply-To").has_value());
    EXPECT_FALSE(parsedPlain.rawHeader("References").has_value());
}

} // namespace
} // namespace veltrano::gateway
