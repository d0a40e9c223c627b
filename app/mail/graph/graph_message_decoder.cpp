#include "mail/graph/graph_message_decoder.h"

#include "mail/content/html_message_sniffing.h"
#include "mail/content/prepared_body_texts.h"
#include "mail/graph/graph_mail_exception.h"

#include "core/unicode_whitespace.h"

#include <exception>

namespace veltrano::graph {

namespace {

const QString fallbackAttachmentName = QStringLiteral("attachment.bin");

struct Texts {
    std::optional<QString> html;
    std::optional<QString> plain;
};

// A plain part that is really HTML stands in for a missing or blank HTML
// part, and is then no longer offered as plain text.
Texts messageTexts(const GraphMimeMessage &message)
{
    Texts texts{message.htmlText(), message.plainText()};
    const bool plainIsHtml = texts.plain && content::looksLikeHtmlMessage(*texts.plain);
    if (!texts.html || trimmedView(*texts.html).isEmpty())
        texts.html = plainIsHtml ? texts.plain : std::nullopt;
    if (plainIsHtml)
        texts.plain.reset();
    return texts;
}

struct Attachments {
    QList<MailAttachment> list;
    bool truncated = false;
};

// Marks the list truncated when it is full; the walk then stops.
bool full(Attachments &attachments)
{
    attachments.truncated = attachments.list.size() >= maxGraphMessageAttachments;
    return attachments.truncated;
}

MailAttachment contentAttachment(const QString &name, const QByteArray &content)
{
    MailAttachmentExtras extras;
    if (content.size() <= maxGraphAttachmentBytes)
        extras.bytes = content;
    return MailAttachment(name, content.size(), std::move(extras));
}

// A part is an attachment when its disposition is "attachment" or it has a
// file name. A part whose headers cannot be read gives what can still be
// said of it rather than failing the message.
Attachments messageAttachments(const GraphMimeMessage &message)
{
    Attachments attachments;
    const qsizetype parts = message.partCount();
    for (qsizetype part = 0; part < parts; ++part) {
        QString disposition;
        try {
            disposition = message.disposition(part);
        } catch (const std::exception &) {
            continue;
        }
        const bool attachmentDisposition = disposition.compare(QLatin1String("attachment"), Qt::CaseInsensitive) == 0;

        std::optional<QString> name;
        try {
            name = message.fileName(part);
        } catch (const std::exception &) {
            if (!attachmentDisposition)
                continue;
            if (full(attachments))
                break;
            attachments.list.append(MailAttachment(fallbackAttachmentName, 0));
            continue;
        }
        if (!attachmentDisposition && !name)
            continue;
        if (full(attachments))
            break;

        const QString shownName = name.value_or(fallbackAttachmentName);
        try {
            attachments.list.append(contentAttachment(shownName, message.decodedContent(part)));
        } catch (const std::exception &) {
            attachments.list.append(MailAttachment(shownName, 0));
        }
    }
    return attachments;
}

QStringList recipients(const GraphMimeMessage &message, QStringView header)
{
    try {
        return message.addresses(header);
    } catch (const std::exception &) {
        return {};
    }
}

ReplyContext replyContext(const GraphMimeMessage &message)
{
    try {
        return ReplyContext::forMessage(message.headerValue(u"Message-ID"), message.headerValue(u"References"),
                                        message.headerValue(u"In-Reply-To"));
    } catch (const std::exception &) {
        return {};
    }
}

MailItem graphMessageFromMime(const MailItem &header, const GraphMimeMessage &message)
{
    const Texts texts = messageTexts(message);
    Attachments attachments = messageAttachments(message);

    // Identity, folder, sender, subject, date and marks stay as listed;
    // every other field is set below.
    MailItem::Fields f = header.fields();
    f.uid = 0;
    f.validity = 0;
    content::PreparedBodyTexts prepared = content::preparedBodyTexts(texts.html, texts.plain, texts.html);
    f.body = std::move(prepared.readable);
    f.formattedBody = std::move(prepared.formatted);
    f.replyContext = replyContext(message);
    f.toAddresses = recipients(message, u"To");
    f.ccAddresses = recipients(message, u"Cc");
    f.replyToAddresses = recipients(message, u"Reply-To");
    f.bodyLoaded = true;
    f.attachments = std::move(attachments.list);
    f.attachmentsTruncated = attachments.truncated;
    return MailItem(std::move(f));
}

} // namespace

MailItem decodedGraphMessage(const MailItem &header, const QByteArray &mime, const GraphMimeParser &parse)
{
    try {
        const std::shared_ptr<const GraphMimeMessage> message = parse(mime);
        if (!message)
            throw GraphMailException(codes::invalidMime);
        return graphMessageFromMime(header, *message);
    } catch (const std::exception &) {
        throw GraphMailException(codes::invalidMime);
    }
}

} // namespace veltrano::graph
