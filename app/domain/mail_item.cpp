/*
 * Implements the two MailItem operations that need more than a field read: copying a record with
 * some fields changed, and deriving the key that says two records are the same message.
 */
#include "domain/mail_item.h"

#include "core/encoding.h"

namespace veltrano {

MailItem MailItem::copyWith(const Changes &changes) const
{
    Fields f = _f;
    if (changes.folder)
        f.folder = *changes.folder;
    if (changes.read)
        f.read = *changes.read;
    if (changes.starred)
        f.starred = *changes.starred;
    if (changes.attachments)
        f.attachments = *changes.attachments;
    if (changes.attachmentsTruncated)
        f.attachmentsTruncated = *changes.attachmentsTruncated;
    // For example, a body "Hi" with no formattedBody and no bodyLoaded gives a copy whose
    // formatted body is nullopt and whose bodyLoaded is true. Also giving bodyLoaded false keeps
    // the text but marks it not loaded.
    if (changes.body) {
        f.body = *changes.body;
        f.formattedBody = changes.formattedBody;
        f.bodyLoaded = changes.bodyLoaded.value_or(true);
    } else {
        if (changes.formattedBody)
            f.formattedBody = changes.formattedBody;
        if (changes.bodyLoaded)
            f.bodyLoaded = *changes.bodyLoaded;
    }
    return MailItem(std::move(f));
}

QString MailItem::identityKey() const
{
    // A Graph id takes precedence, so a Graph message's key ignores whatever uid and validity it
    // holds.
    if (_f.graphId) {
        return QStringLiteral("graph:") + encoding::base64UrlEncode(_f.graphId->toUtf8());
    }
    // For validity 5 and uid 42 this gives "imap:5:42".
    return QStringLiteral("imap:%1:%2").arg(_f.validity).arg(_f.uid);
}

} // namespace veltrano
