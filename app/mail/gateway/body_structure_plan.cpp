/*
 * Turns a message's IMAP body structure into what the part-wise download needs, with no I/O.
 * structureAttachments lists the qualifying leaves once, without contents. inlinePicturesToFetch
 * then rewrites entries of that same list as inline and picks which picture sections to fetch.
 * attachPictureBytes later puts the fetched bytes into the entry found by content id.
 * partContentId is the key that joins the three steps, so a leaf and its listed entry only meet
 * when both carry the same normalised id.
 */
#include "mail/gateway/body_structure_plan.h"

#include "mail/content/inline_image_ids.h"
#include "mail/mime/mime_parameters.h"

#include <algorithm>

namespace veltrano::gateway {

namespace {

bool isAttachment(const imap::BodyPart &part) { return part.disposition == QLatin1String("attachment"); }
bool isImage(const imap::BodyPart &part) { return part.type == QLatin1String("image"); }

// The disposition's file name, else the type's "name" parameter, each in
// its RFC 2231 or RFC 2047 form (mime_parameters.h).
std::optional<QString> partName(const imap::BodyPart &part)
{
    if (std::optional<QString> name = mime::parameterText(part.dispositionParameters, u"filename"))
        return name;
    return mime::parameterText(part.parameters, u"name");
}

qint64 listedSize(const imap::BodyPart &part)
{
    bool isNumber = false;
    // The disposition's size parameter wins when it reads as a non-negative integer, so " 1200 "
    // trims to 1200. A missing, non-numeric or negative value falls back to the structure size,
    // and a negative structure size is clamped to 0.
    const qint64 declared = part.dispositionParameter(u"size").trimmed().toLongLong(&isNumber);
    if (isNumber && declared >= 0)
        return declared;
    return std::max<qint64>(part.size, 0);
}

QList<MailAttachment>::iterator withContentId(QList<MailAttachment> &attachments, const QString &contentId)
{
    // Only the first entry with the id is found, so a later entry with the same id is never
    // changed by either caller.
    return std::find_if(attachments.begin(), attachments.end(),
                        [&](const MailAttachment &a) { return a.contentId() == contentId; });
}

} // namespace

std::optional<QString> partContentId(const imap::BodyPart &part)
{
    // A blank Content-ID gives no id at all. Any other Content-ID is trimmed and given the "cid:"
    // prefix before inlineImageContentId normalises it or rejects it.
    if (part.id.trimmed().isEmpty())
        return std::nullopt;
    return content::inlineImageContentId(QStringLiteral("cid:") + part.id.trimmed());
}

StructureAttachments structureAttachments(const imap::BodyPart &root)
{
    StructureAttachments out;
    for (const imap::BodyPart *part : root.leaves()) {
        const std::optional<QString> name = partName(*part);
        const std::optional<QString> contentId = partContentId(*part);
        // A leaf is listed when any one of three things holds: it has an attachment disposition,
        // it has a name, or it is an image with a content id. An unnamed text/plain body leaf is
        // skipped, and an unnamed image with a Content-ID is listed.
        if (!isAttachment(*part) && !name && !(contentId && isImage(*part)))
            continue;
        // The limit is checked before appending. The 101st qualifying leaf therefore sets
        // truncated and ends the loop, and no later leaf is examined.
        if (out.list.size() >= kMaxListedAttachments) {
            out.truncated = true;
            break;
        }
        // Every entry starts with no bytes and not inline. Only inlinePicturesToFetch and
        // attachPictureBytes change that later.
        out.list.append(MailAttachment(name.value_or(QStringLiteral("attachment.bin")), listedSize(*part),
                                       {std::nullopt, contentId, false}));
    }
    return out;
}

const imap::BodyPart *readablePart(const imap::BodyPart &root)
{
    const std::vector<const imap::BodyPart *> leaves = root.leaves();
    // All leaves are searched for HTML first, so an html leaf that comes after a plain one still
    // wins. text/plain is tried only when no html leaf qualifies.
    for (const char *subtype : {"html", "plain"}) {
        for (const imap::BodyPart *part : leaves) {
            if (part->type == QLatin1String("text") && part->subtype == QLatin1String(subtype) && !isAttachment(*part))
                return part;
        }
    }
    return nullptr;
}

QList<InlinePicture> inlinePicturesToFetch(const imap::BodyPart &root, const QStringList &referenced,
                                           QList<MailAttachment> &attachments)
{
    QList<InlinePicture> out;
    // With no referenced ids, nothing is fetched and no listed attachment is marked inline.
    if (referenced.isEmpty())
        return out;
    qint64 total = 0;
    QStringList chosen;
    for (const imap::BodyPart *part : root.leaves()) {
        const std::optional<QString> contentId = partContentId(*part);
        if (!contentId || !referenced.contains(*contentId) || !isImage(*part))
            continue;
        // Listed as inline before any size test: a picture too large to
        // fetch is still the message's picture, not an attachment.
        if (const auto listed = withContentId(attachments, *contentId); listed != attachments.end())
            *listed = MailAttachment(listed->name(), listed->size(), {std::nullopt, contentId, true});
        // A negative structure size is clamped to 0, which then fails the lower bound below.
        const qint64 size = std::max<qint64>(part->size, 0);
        // One part per content id: its bytes go to the one entry of that id,
        // and the referred ids (at most 50) then bound the FETCH command.
        if (size < 1 || size > kMaxInlinePictureBytes || part->section.isEmpty() || chosen.contains(*contentId))
            continue;
        // A picture that would pass the total is skipped without ending the loop. For example,
        // with 7,340,032 bytes chosen, a 2,097,152-byte picture would reach 9,437,184 and is
        // skipped. A following 1,048,576-byte one reaches exactly 8,388,608 and is taken, because
        // only exceeding the budget fails.
        if (total + size > kMaxInlinePicturesBytes)
            continue;
        total += size;
        chosen << *contentId;
        out.append({part->section, *contentId, part->encoding});
    }
    return out;
}

bool attachPictureBytes(QList<MailAttachment> &attachments, const QString &contentId, const QByteArray &bytes)
{
    const auto listed = withContentId(attachments, contentId);
    if (listed == attachments.end())
        return false;
    *listed = MailAttachment(listed->name(), bytes.size(), {bytes, contentId, true});
    return true;
}

} // namespace veltrano::gateway
