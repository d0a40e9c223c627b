#pragma once
// What the part-wise download takes from a message's body structure
// (RFC 9051 §7.5.2 BODYSTRUCTURE) before it fetches anything: the
// attachment list without contents, the one readable text part, and the
// inline pictures worth fetching within their budgets. Pure functions: no
// I/O, no state.
//
// Parts are the structure's leaves in structure order; an encapsulated
// message (message/rfc822) is one leaf, as in the whole-message download,
// so a forwarded message's own parts neither become attachments nor
// replace the outer message's text.

#include "domain/mail_attachment.h"
#include "mail/imap/body_structure.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::gateway {

inline constexpr qsizetype kMaxListedAttachments = 100;
// Budgets of inline pictures, by the sizes the structure gives.
inline constexpr qint64 kMaxInlinePictureBytes = 2'097'152;
inline constexpr qint64 kMaxInlinePicturesBytes = 8'388'608;

struct StructureAttachments {
    QList<MailAttachment> list;
    bool truncated = false; // more than kMaxListedAttachments were met
};

// One inline picture to fetch: its section and what decodes its content.
struct InlinePicture {
    QString section;
    QString contentId;
    QString encoding;
};

// The normalised content id of the part's Content-ID ("cid:" form, see
// content::inlineImageContentId); nothing when absent or invalid.
std::optional<QString> partContentId(const imap::BodyPart &part);

// Leaves with an "attachment" disposition or a name (the disposition's file
// name, else the type's "name" parameter), and unnamed pictures with a
// content id; at most kMaxListedAttachments. Each: the name with its
// encoded words decoded (RFC 2047), "attachment.bin" when there is none or
// it does not decode; the disposition's size parameter, else the structure
// size, else 0; the content id; not inline; no bytes.
StructureAttachments structureAttachments(const imap::BodyPart &root);

// The first text/html leaf whose disposition is not "attachment", else the
// first such text/plain leaf; nullptr when there is neither.
const imap::BodyPart *readablePart(const imap::BodyPart &root);

// The picture leaves the HTML refers to (`referenced`: normalised content
// ids) and the part-wise download fetches. Every referred image leaf marks
// its listed attachment inline, whatever its size. Fetched are those with a
// section whose structure size is 1 to kMaxInlinePictureBytes and still fits
// the running total of kMaxInlinePicturesBytes (a later, smaller picture may
// fit where an earlier one did not), in structure order; a content id is
// fetched once, from its first part that qualifies.
QList<InlinePicture> inlinePicturesToFetch(const imap::BodyPart &root, const QStringList &referenced,
                                           QList<MailAttachment> &attachments);

// Replaces the first attachment with the content id by the same one,
// inline, carrying `bytes` and their length as its size. False when there
// is none.
bool attachPictureBytes(QList<MailAttachment> &attachments, const QString &contentId, const QByteArray &bytes);

} // namespace veltrano::gateway
