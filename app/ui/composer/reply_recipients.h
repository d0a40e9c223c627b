#pragma once
// Who a reply or a reply to all is addressed to. The composer asks once, when
// it starts a reply without a saved draft, and fills its To and Cc fields
// with the result.

#include "domain/mail_item.h"

#include <QString>

namespace veltrano {

struct ReplyRecipients {
    QString cc; // "" for a plain reply
    QString to;

    bool operator==(const ReplyRecipients &) const = default;
};

// Addresses are compared trimmed and in lower case; each kept address keeps
// the spelling of its first occurrence and the lists are joined with ", ".
// The user's own address never appears and nobody appears twice. The targets
// are the message's Reply-To addresses (blank entries ignored), else its
// sender; when every target is the user's own address (an answer to a
// message the user sent) the message's To addresses take their place. A reply
// to all adds the To addresses to To and puts the Cc addresses in Cc.
//
// An empty own address matches nothing: without an address of the user's we
// cannot tell that the user sent the message, so an unknown sender yields an
// empty To rather than the original recipients.
ReplyRecipients replyRecipients(const MailItem &message, const QString &ownAddress, bool replyAll);

} // namespace veltrano
