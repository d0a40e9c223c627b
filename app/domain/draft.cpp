/*
 * Builds drafts with their time stored in UTC. The constructor validates the attachments and the
 * reply context, so a failing check stops the draft from being built.
 */
#include "domain/draft.h"

namespace veltrano {

Draft::Draft(QString id, std::optional<DraftMailbox> mailbox, std::int64_t revision, const QDateTime &updatedAt,
             Content content)
    : _id(std::move(id)), _revision(revision), _updatedAt(updatedAt.toUTC()), _mailbox(std::move(mailbox)),
      _content(std::move(content))
{
    DraftAttachment::validate(_content.attachments);
    _content.replyContext.validate();
}

Draft Draft::copyWith(std::int64_t revision, const QDateTime &updatedAt,
                      const std::optional<DraftMailbox> &mailbox) const
{
    // A given mailbox replaces the old one, but passing nothing keeps it, so copyWith cannot clear
    // a mailbox. The copied content is validated again.
    return Draft(_id, mailbox ? mailbox : _mailbox, revision, updatedAt, _content);
}

} // namespace veltrano
