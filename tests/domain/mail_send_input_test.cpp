/*
 * Checks mailSendInputError, which turns a send form's To, Cc, Bcc and subject into either no
 * error or one of two user-facing messages. Each case carries a reason, and the loop prints that
 * reason when a case fails.
 */
#include "domain/mail_send_input.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Expected for any malformed address piece: a trailing comma, an empty piece, a display name, a
// dotless or underscored domain, or a line break inside a field.
const QString kSeparate = QStringLiteral("Enter email addresses separated by commas.");
// Expected when there are no recipients, more than 100 across all three fields, or a line break in
// the subject.
const QString kCount = QStringLiteral("Enter 1 to 100 recipients and a single-line subject.");

QString addresses(int count, const char *separator = ",")
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(QStringLiteral("user%1@example.com").arg(i));
    return out.join(QString::fromUtf8(separator));
}

TEST(MailSendInputError, RecipientsAndSubject)
{
    struct Case {
        MailSendInput input;
        std::optional<QString> error;
        const char *why;
    } const cases[] = {
        {{.to = "a@example.com, b.c@mail.example.org", .subject = "Hi"}, std::nullopt, "two valid addresses"},
        {{.to = "a@example.com;b@example.com", .subject = ""}, std::nullopt, "semicolon separates"},
        {{.to = " ", .cc = "a@example.com", .subject = "x"}, std::nullopt, "blank field skipped"},
        {{.to = "a@example.com,", .subject = "Hi"}, kSeparate, "trailing comma"},
        {{.to = "a@example.com,,b@example.com"}, kSeparate, "empty piece"},
        {{.to = "Ada <a@example.com>"}, kSeparate, "display name"},
        {{.to = "a@localhost"}, kSeparate, "no dot in the domain"},
        {{.to = "a@example.com\n"}, kSeparate, "line feed in a field"},
        {{.bcc = "a@exa\rmple.com"}, kSeparate, "carriage return in a field"},
        {{.to = "a@exa_mple.com"}, kSeparate, "underscore in the domain"},
        {{}, kCount, "no recipient"},
        {{.to = addresses(40), .cc = addresses(40), .bcc = addresses(20)}, std::nullopt, "100 recipients"},
        {{.to = addresses(40), .cc = addresses(40), .bcc = addresses(21, ";")}, kCount, "101 recipients"},
        {{.to = "a@example.com", .subject = "one\ntwo"}, kCount, "line feed in the subject"},
        {{.to = "a@example.com", .subject = "one\rtwo"}, kCount, "carriage return in the subject"},
    };
    // The 40 + 40 + 20 case passes and the 40 + 40 + 21 case fails, so the limit of 100 counts To,
    // Cc and Bcc together, and a semicolon list counts the same as a comma list.
    for (const Case &c : cases)
        EXPECT_EQ(mailSendInputError(c.input), c.error) << c.why;
}

} // namespace
} // namespace veltrano
