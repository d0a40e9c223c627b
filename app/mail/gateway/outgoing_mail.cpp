/*
 * Checks and builds an outgoing message. checkOutgoingMail refuses bad input before any
 * connection; buildOutgoingMail then splits the typed address fields, derives the envelope without
 * repeats and hands UTF-8 copies of everything to the GMime builder, which renders the message
 * once with Bcc and once without. The build expects the checks to have passed, since it reads each
 * attachment's bytes without testing for them.
 */
#include "mail/gateway/outgoing_mail.h"

#include "core/text_checks.h"
#include "core/white_space.h"
#include "domain/mail_failure.h"
#include "domain/mail_send_input.h"
#include "mail/mime/gmime_message_builder.h" // std types only, no GMime header

#include <QRegularExpression>
#include <QSet>

#include <string>
#include <vector>

namespace veltrano::gateway {

namespace {

// Keeps the order of the fields, so header and builder lists match the typed order.
std::vector<std::string> utf8List(const QStringList &texts)
{
    std::vector<std::string> out;
    out.reserve(size_t(texts.size()));
    for (const QString &text : texts)
        out.push_back(text.toStdString());
    return out;
}

// LF line ends; the MIME writer turns them into CR LF.
std::string textWithLfLineEnds(QString text)
{
    // Order matters: replacing CR LF first keeps each CR LF pair from becoming two line ends.
    // Example: "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.toStdString();
}

bool attachmentSendable(const MailAttachment &attachment)
{
    // Example: a declared size of 5 with 4 bytes held, no bytes at all, an empty or 241-character
    // name, or a name holding a tab is refused.
    return attachment.bytes() && attachment.size() == attachment.bytes()->size() && !attachment.name().isEmpty()
           && attachment.name().size() <= kMaxAttachmentNameLength && !containsAsciiControl(attachment.name());
}

} // namespace

QStringList addressField(const QString &text)
{
    // A blank field gives no address rather than one empty entry; a non-blank field can still give
    // empty pieces. Example: "a@x, ;b@y" gives "a@x", "" and "b@y".
    if (trimWhiteSpace(text).isEmpty())
        return {};
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList addresses;
    for (const QString &piece : text.split(separators))
        addresses.append(trimWhiteSpace(piece).toString());
    return addresses;
}

QStringList envelopeRecipients(const QStringList &to, const QStringList &cc, const QStringList &bcc)
{
    QStringList envelope;
    // Matching is on exact text, so differing case stays separate. Example: To "a@x" with Bcc
    // "a@x" and "A@x" gives the envelope "a@x", "A@x".
    QSet<QString> seen;
    for (const QStringList *field : {&to, &cc, &bcc}) {
        for (const QString &address : *field) {
            if (!seen.contains(address)) {
                seen.insert(address);
                envelope.append(address);
            }
        }
    }
    return envelope;
}

bool attachmentsSendable(const QList<MailAttachment> &attachments)
{
    // The count is refused before any attachment is inspected.
    if (attachments.size() > kMaxSendAttachments)
        return false;
    qint64 total = 0;
    for (const MailAttachment &attachment : attachments) {
        if (!attachmentSendable(attachment))
            return false;
        total += attachment.size(); // each at most the bytes it holds, so no overflow
    }
    // Example: ten attachments of 1,048,576 bytes total 10,485,760, exactly the limit, and pass;
    // one byte more is refused.
    return total <= kMaxSendAttachmentBytes;
}

void checkOutgoingMail(const ClientAccount &account, const OutgoingMailInput &input)
{
    input.replyContext.validate();
    account.validate();
    if (const std::optional<QString> refusal =
            mailSendInputError({.to = input.to, .cc = input.cc, .bcc = input.bcc, .subject = input.subject}))
        throw MailFailure(*refusal);
    if (!attachmentsSendable(input.attachments))
        throw MailFailure(QStringLiteral("Attachments must be downloaded and total no more than 10 MB."));
}

OutgoingMail buildOutgoingMail(const ClientAccount &account, const OutgoingMailInput &input, const QDateTime &now)
{
    OutgoingMail mail;
    mail.from = account.email();
    // The headers keep each field's own addresses, repeats included; only the envelope drops them.
    mail.to = addressField(input.to);
    mail.cc = addressField(input.cc);
    mail.bcc = addressField(input.bcc);
    mail.envelope = envelopeRecipients(mail.to, mail.cc, mail.bcc);

    mime::gmime::OutgoingMessage message;
    message.fromName = account.name().toStdString();
    message.fromAddress = account.email().toStdString();
    message.to = utf8List(mail.to);
    message.cc = utf8List(mail.cc);
    message.bcc = utf8List(mail.bcc);
    message.subject = input.subject.toStdString();
    message.dateUnixSeconds = now.toSecsSinceEpoch();
    message.messageIdDomain = account.email().section(QLatin1Char('@'), -1).toStdString();
    message.plainText = textWithLfLineEnds(input.body);
    // Tells an absent HTML part from an empty one.
    message.hasHtml = input.html.has_value();
    if (input.html)
        message.htmlText = textWithLfLineEnds(*input.html);
    for (const MailAttachment &attachment : input.attachments)
        message.files.push_back({attachment.name().toStdString(), attachment.bytes()->toStdString()});
    message.inReplyTo = input.replyContext.inReplyTo().toStdString();
    message.references = utf8List(input.replyContext.references());

    const mime::gmime::RenderedOutgoingMessage rendered = mime::gmime::buildOutgoingMessage(message);
    mail.message = QByteArray::fromStdString(rendered.withoutBcc);
    mail.messageWithBcc = QByteArray::fromStdString(rendered.withBcc);
    return mail;
}

} // namespace veltrano::gateway
