#include "domain/mail_send_input.h"

#include "core/text_checks.h"
#include "core/white_space.h"

#include <QRegularExpression>

namespace veltrano {
namespace {

constexpr int kMaxRecipients = 100;

bool isPlainAddress(const QString &piece)
{
    // A dot-atom local part (RFC 5322 section 3.2.3 atext and ".") and a
    // domain of at least two dot-separated labels.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9-]+(?:\\.[a-zA-Z0-9-]+)+")));
    return pattern.match(piece).hasMatch();
}

} // namespace

std::optional<QString> mailSendInputError(const MailSendInput &input)
{
    static const QString separatedByCommas = QStringLiteral("Enter email addresses separated by commas.");
    static const QString recipientsAndSubject =
        QStringLiteral("Enter 1 to 100 recipients and a single-line subject.");
    static const QRegularExpression separators(QStringLiteral("[,;]"));

    qsizetype recipients = 0;
    for (const QString *field : {&input.to, &input.cc, &input.bcc}) {
        if (trimWhiteSpace(*field).isEmpty())
            continue;
        if (containsLineBreak(*field))
            return separatedByCommas;
        // An empty piece (a trailing comma) is refused like any other.
        for (const QString &piece : field->split(separators)) {
            if (!isPlainAddress(trimWhiteSpace(piece).toString()))
                return separatedByCommas;
            ++recipients;
        }
    }
    if (recipients == 0 || recipients > kMaxRecipients || containsLineBreak(input.subject))
        return recipientsAndSubject;
    return std::nullopt;
}

} // namespace veltrano
