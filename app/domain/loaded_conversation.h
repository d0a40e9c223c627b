#pragma once
// The conversation of a message among the loaded messages, for the reading
// pane.

#include "domain/mail_item.h"

#include <QList>

namespace veltrano {

// The loaded messages (and the message itself) of the same folder and
// UIDVALIDITY whose first References id equals the message's, oldest first,
// each message once. A message without references is its own conversation;
// the root of a thread has no references and so is never part of one.
QList<MailItem> loadedConversation(const QList<MailItem> &loaded, const MailItem &message);

} // namespace veltrano
