#include "notifications/mail_wake.h"

#include <algorithm>
#include <limits>

namespace veltrano {

namespace {

bool isIdCharacter(QChar c) noexcept
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_' ||
           u == u'-';
}

// The text under `key`; an absent key is the empty text, a value of another
// type is none.
std::optional<QString> textValue(const QVariantMap &data, const QString &key)
{
    const auto found = data.constFind(key);
    if (found == data.constEnd())
        return QString();
    if (found->typeId() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

// Plain decimal digits only (no sign, no spaces), 1..2^32-1.
std::optional<std::uint32_t> uidValue(const QString &text)
{
    if (text.isEmpty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        }))
        return std::nullopt;
    const std::uint64_t number = text.toULongLong();
    if (number < 1 || number > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

} // namespace

std::optional<MailNotificationSelection> mailWake(const QVariantMap &data)
{
    const std::optional<QString> version = textValue(data, QStringLiteral("v"));
    const std::optional<QString> kind = textValue(data, QStringLiteral("kind"));
    if (!version || !kind || (*version != u"1" && *version != u"2") || *kind != u"mail_changed")
        return std::nullopt;
    const std::optional<QString> monitor = textValue(data, QStringLiteral("monitor"));
    const std::optional<QString> nonce = textValue(data, QStringLiteral("nonce"));
    if (!monitor || !nonce || !MailNotificationSelection::isValidMonitor(*monitor))
        return std::nullopt;
    if (nonce->size() < 16 || nonce->size() > 64 || !std::all_of(nonce->begin(), nonce->end(), isIdCharacter))
        return std::nullopt;
    MailNotificationSelection selection;
    selection.monitor = *monitor;
    if (*version == u"1")
        return selection;
    const std::optional<QString> uidText = textValue(data, QStringLiteral("uid"));
    const std::optional<QString> validityText = textValue(data, QStringLiteral("validity"));
    if (!uidText || !validityText)
        return std::nullopt;
    selection.uid = uidValue(*uidText);
    selection.uidValidity = uidValue(*validityText);
    if (!selection.uid || !selection.uidValidity)
        return std::nullopt;
    return selection;
}

void mailWakeBackgroundHandler(const QVariantMap &data)
{
    (void)mailWake(data);
}

} // namespace veltrano
