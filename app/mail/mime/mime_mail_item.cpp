/*
 * Builds a MailItem from a parsed message, its IMAP UID and flags, and where it came from. Sender,
 * subject and date are read through safeHeaderValue with a fixed fallback, and recipient lists
 * fall back to empty. The body texts are taken already prepared from the source. Attachments are
 * collected, by walking the parts in order, only when the whole message was downloaded. Only a
 * missing UID makes the call fail.
 */
#include "mail/mime/mime_mail_item.h"

#include "core/errors.h"
#include "core/unicode_whitespace.h"
#include "domain/reply_context.h"
#include "mail/content/inline_image_ids.h"
#include "mail/mime/mime_message.h"
#include "mail/mime/safe_header_value.h"

namespace veltrano::mime {
namespace {

bool hasFlag(const QStringList &flags, QStringView flag)
{
    // System flags are case-insensitive (RFC 9051 2.3.2).
    return flags.contains(flag.toString(), Qt::CaseInsensitive);
}

// An unreadable header gives an empty list through value_or, and addresses with an empty email are
// left out, so every returned entry is a non-empty address.
QStringList emailsOf(const MimeMessage &message, MimeAddressField field)
{
    QStringList emails;
    const std::optional<QList<MimeAddress>> addresses =
        safeHeaderValue([&] { return message.addresses(field); });
    for (const MimeAddress &address : addresses.value_or(QList<MimeAddress>())) {
        if (!address.email.isEmpty())
            emails.append(address.email);
    }
    return emails;
}

ReplyContext replyContextOf(const MimeMessage &message)
{
    // Each header is read on its own, so one unreadable header does not stop the others from being
    // read.
    const auto header = [&](const char *name) { return safeHeaderValue([&] { return message.rawHeader(name); }); };
    try {
        // The catch-all turns any failure in building the context into an empty ReplyContext, so
        // the item is still built but carries no threading headers.
        return ReplyContext::forMessage(header("Message-ID"), header("References"), header("In-Reply-To"));
    } catch (...) {
        return ReplyContext();
    }
}

std::optional<QString> attachmentName(const MimePart &part)
{
    // A name made only of white space counts as no name, so it neither makes the part an
    // attachment nor replaces the placeholder name given later.
    if (!part.fileName || isBlankText(*part.fileName))
        return std::nullopt;
    return part.fileName;
}

std::optional<QString> attachmentContentId(const MimePart &part)
{
    if (!part.contentId)
        return std::nullopt;
    // The id is trimmed and given a "cid:" prefix, so it goes through the same normalisation as a
    // cid: reference in the HTML. It can then be compared with the source's inlineImageIds.
    return content::inlineImageContentId(QString(u"cid:"_qs + part.contentId->trimmed()));
}

struct Attachments {
    QList<MailAttachment> list;
    // Set when a further qualifying part is found after the list already holds kMaxItemAttachments
    // entries.
    bool truncated = false;
};

// Parts in walk order that are attachments: a name, an "attachment"
// disposition, or a picture the HTML refers to by content id.
Attachments attachmentsOf(const MimeMessage &message, const QStringList &inlineImageIds)
{
    Attachments out;
    for (const MimePart &part : message.parts()) {
        if (part.multipart)
            continue; // a container has no content of its own
        const std::optional<QString> name = attachmentName(part);
        const std::optional<QString> contentId = attachmentContentId(part);
        const bool isInline = contentId && inlineImageIds.contains(*contentId);
        if (!part.isAttachmentDisposition() && !name && !isInline)
            continue;
        // The limit is checked only once a part has qualified. With exactly 100 attachments,
        // truncated stays false; a 101st qualifying part sets it and ends the walk.
        if (out.list.size() >= kMaxItemAttachments) {
            out.truncated = true;
            break;
        }
        std::optional<QByteArray> bytes;
        // A decoding failure, whether thrown or returned as nullopt, still lists the part, with
        // size 0, no bytes and the name "attachment.bin" when it has none.
        try {
            bytes = message.decodedContent(part);
        } catch (...) {
            bytes.reset();
        }
        if (!bytes) {
            out.list.append(MailAttachment(name.value_or(QStringLiteral("attachment.bin")), 0,
                                           {std::nullopt, contentId, isInline}));
            continue;
        }
        const qint64 size = bytes->size();
        std::optional<QByteArray> kept;
        // Only parts up to kMaxAttachmentBytes keep their bytes. A part of 12,000,000 bytes is
        // listed with that size but with no content, while one of exactly 10,485,760 bytes is
        // kept.
        if (size <= kMaxAttachmentBytes)
            kept = std::move(*bytes);
        out.list.append(MailAttachment(name.value_or(QStringLiteral("embedded image")), size,
                                       {std::move(kept), contentId, isInline}));
    }
    return out;
}

} // namespace

MailItem mailItem(const MimeMessage &message, const ImapMessageState &state, const MailItemSource &source)
{
    // Checked before any header is read, so a message without a UID never yields a partial item.
    if (!state.uid)
        throw FormatError(QStringLiteral("This message has no UID."));

    MailItem::Fields f;
    f.uid = *state.uid;
    f.validity = source.uidValidity;
    f.folder = source.folder;

    const std::optional<QList<MimeAddress>> from =
        safeHeaderValue([&] { return message.addresses(MimeAddressField::From); });
    if (from && !from->isEmpty()) {
        const MimeAddress &sender = from->first();
        // Only the first From address is used. Its display name is shown when it has one, and
        // otherwise the email address stands in for it.
        f.from = sender.name.isEmpty() ? sender.email : sender.name;
        f.email = sender.email;
    } else {
        f.from = QStringLiteral("Unknown sender");
    }

    f.subject = safeHeaderValue([&] { return message.subject(); }).value_or(QStringLiteral("(Unreadable subject)"));
    // A date that cannot be read or is absent becomes the Unix epoch in UTC, so such a message has
    // a date that sorts earliest.
    f.date = safeHeaderValue([&] { return message.date(); }).value_or(QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
    f.replyContext = replyContextOf(message);
    f.read = hasFlag(state.flags, u"\\Seen");
    f.starred = hasFlag(state.flags, u"\\Flagged");
    f.bodyLoaded = source.bodyLoaded;
    // A header listing leaves body, formatted body and attachments at their defaults. Only a full
    // download fills them, from the source and from the parts.
    if (source.bodyLoaded) {
        f.body = source.parsedBody;
        f.formattedBody = source.parsedFormattedBody;
        Attachments attachments = attachmentsOf(message, source.inlineImageIds);
        f.attachments = std::move(attachments.list);
        f.attachmentsTruncated = attachments.truncated;
    }
    f.toAddresses = emailsOf(message, MimeAddressField::To);
    f.ccAddresses = emailsOf(message, MimeAddressField::Cc);
    f.replyToAddresses = emailsOf(message, MimeAddressField::ReplyTo);
    return MailItem(std::move(f));
}

} // namespace veltrano::mime
