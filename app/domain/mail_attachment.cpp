/*
 * Builds an attachment record by moving the name and each optional extra into its own field.
 */
#include "domain/mail_attachment.h"

namespace veltrano {

MailAttachment::MailAttachment(QString name, qint64 size, MailAttachmentExtras extras)
    : _name(std::move(name)), _size(size), _contentId(std::move(extras.contentId)), _inline(extras.isInline),
      _bytes(std::move(extras.bytes))
{
}

} // namespace veltrano
