#pragma once
// Stable notification ids and group keys, and the intent a notification
// response carries. Ids must stay the same across processes and versions:
// a later process cancels or replaces a notice by the id an earlier one
// posted it with.

#include "notifications/mail_notification_selection.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

enum class MailNotificationAction { open, reply, markRead, remove };

struct MailNotificationIntent {
    MailNotificationSelection selection;
    MailNotificationAction action = MailNotificationAction::open;

    bool operator==(const MailNotificationIntent &) const = default;
};

namespace mail_notification_ids {

// The group of every new-mail notice; also the base of per-mailbox keys.
inline constexpr std::int32_t baseSummaryId = 0x564C5452;

// 32-bit FNV-1a over the UTF-16 code units, top bit cleared; 1 instead of 0.
std::int32_t stableId(const QString &text);

// The selection's groupKey, else one per mailbox (account id, or monitor).
// ArgumentError when the selection names no mailbox and carries no key.
QString groupKeyForSelection(const MailNotificationSelection &selection);

std::int32_t summaryIdForGroupKey(const QString &key);

// The message's id; never equal to its group's summary id nor the base one.
std::int32_t notificationId(const MailNotificationSelection &selection);

// The intent of a response: none unless the payload parses to a selection.
std::optional<MailNotificationIntent> intentFromResponse(const std::optional<QString> &payload,
                                                         const std::optional<QString> &actionId);

} // namespace mail_notification_ids
} // namespace veltrano
