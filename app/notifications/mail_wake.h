#pragma once
// The data message a push service delivers when a monitored mailbox
// changed. The message is outside input of any shape: mailWake() turns the
// documented forms into a selection and answers none for everything else
// (a missing key, a value that is not text, a number out of range).
//
//   "v"        "1" or "2"
//   "kind"     exactly "mail_changed"
//   "monitor"  16..128 of [A-Za-z0-9_-]
//   "nonce"    16..64 of [A-Za-z0-9_-]; only its form matters
//   "uid", "validity"  version 2 only: decimal 1..4294967295 each
//
// Version 1 names only the mailbox (even when uid and validity are sent);
// version 2 names one IMAP message.

#include "notifications/mail_notification_selection.h"

#include <QVariantMap>

#include <optional>

namespace veltrano {

std::optional<MailNotificationSelection> mailWake(const QVariantMap &data);

// Background entry of the push service: reads the message and does nothing
// further with it. Nothing registers it on the product's platform.
void mailWakeBackgroundHandler(const QVariantMap &data);

} // namespace veltrano
