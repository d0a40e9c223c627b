/*
 * Derives the numeric ids and group keys of notices from hashes of their text, so the same
 * selection always yields the same numbers, and turns a notice response into an intent.
 * notificationId builds on groupKeyForSelection and summaryIdForGroupKey to keep a message's id
 * apart from the summary ids.
 */
#include "notifications/mail_notification_ids.h"

#include "core/errors.h"

namespace veltrano::mail_notification_ids {

namespace {

const QString newMailGroup = QStringLiteral("veltrano.new-mail");

// "null" for an absent part keeps every field's slot in the joined text, so a missing uid never
// shifts the parts after it.
QString nullOr(const std::optional<QString> &value) { return value ? *value : QStringLiteral("null"); }

QString nullOr(const std::optional<std::uint32_t> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

} // namespace

std::int32_t stableId(const QString &text)
{
    std::uint32_t h = 0x811C9DC5u;
    for (const QChar c : text) {
        h = (h ^ c.unicode()) * 16777619u;
        // Clearing the top bit on each step keeps the running value below 2^31, so the cast at the
        // end yields a non-negative int32.
        h &= 0x7FFFFFFFu;
    }
    return h == 0 ? 1 : static_cast<std::int32_t>(h);
}

QString groupKeyForSelection(const MailNotificationSelection &selection)
{
    if (selection.groupKey)
        return *selection.groupKey;
    const std::optional<QString> &mailbox = selection.accountId ? selection.accountId : selection.monitor;
    if (!mailbox)
        throw ArgumentError(QStringLiteral("The notification names no mailbox."));
    const auto id = static_cast<std::uint32_t>(stableId(QStringLiteral("mailbox:") + *mailbox));
    // The id is at most 0x7FFFFFFF, so eight lowercase hex digits always hold it, padded with
    // zeros: 0x1A2B gives "veltrano.new-mail.00001a2b", the shape isValidGroupKey accepts.
    return newMailGroup + u'.' + QStringLiteral("%1").arg(id, 8, 16, QLatin1Char('0'));
}

std::int32_t summaryIdForGroupKey(const QString &key)
{
    if (key == newMailGroup)
        return baseSummaryId;
    return stableId(QStringLiteral("summary:") + key);
}

std::int32_t notificationId(const MailNotificationSelection &selection)
{
    // For account "a1", uid 42, validity 7 and no Graph id the joined text is "a1:42:7:null".
    const QString text = nullOr(selection.accountId ? selection.accountId : selection.monitor) + u':' +
                         nullOr(selection.uid) + u':' + nullOr(selection.uidValidity) + u':' +
                         nullOr(selection.graphId);
    const std::int32_t id = stableId(QStringLiteral("message:") + text);
    // On a clash with the base summary id or the group's summary id the text is hashed again under
    // another prefix; groupKeyForSelection throws here when the selection names no mailbox and has
    // no key.
    if (id == baseSummaryId || id == summaryIdForGroupKey(groupKeyForSelection(selection)))
        return stableId(QStringLiteral("child:") + text);
    return id;
}

std::optional<MailNotificationIntent> intentFromResponse(const std::optional<QString> &payload,
                                                         const std::optional<QString> &actionId)
{
    std::optional<MailNotificationSelection> selection = MailNotificationSelection::parse(payload);
    if (!selection)
        return std::nullopt;
    // An absent or unrecognised action id means the notice itself was chosen, so it opens.
    MailNotificationAction action = MailNotificationAction::open;
    if (actionId == QStringLiteral("veltrano.reply"))
        action = MailNotificationAction::reply;
    else if (actionId == QStringLiteral("veltrano.mark-read"))
        action = MailNotificationAction::markRead;
    else if (actionId == QStringLiteral("veltrano.delete"))
        action = MailNotificationAction::remove;
    return MailNotificationIntent{std::move(*selection), action};
}

} // namespace veltrano::mail_notification_ids
