/*
 * Defines the two mailbox settings' names, record ids, defaults, payload rules and display text.
 * validateMailboxSetting refuses non-objects and rebuilds the payload from the allowed members
 * only. What it returns is the normal form that other code compares and stores.
 * describeMailboxSetting validates first and formats only the normalized result.
 */
#include "sync/settings_sync/mailbox_setting.h"

#include "core/errors.h"
#include "domain/app_theme.h"

namespace veltrano {

namespace {

constexpr qsizetype kMaxSenderNameUnits = 256;
constexpr double kMinBackgroundStrength = 0.15;
constexpr double kMaxBackgroundStrength = 1.0;

json::Json validSenderName(const json::Json &value)
{
    const auto name = value.find("name");
    // Exactly one member, "name", holding a string; any extra member is refused rather than
    // dropped.
    if (value.size() != 1 || name == value.end() || !name->is_string())
        throw FormatError(QStringLiteral("Invalid sender name."));
    const QString text = json::toQString(*name);
    // The cap counts QString units, so at most 256 pass, and any line break is refused, e.g.
    // "Ann\nLee" throws.
    if (text.size() > kMaxSenderNameUnits || text.contains(u'\r') || text.contains(u'\n'))
        throw FormatError(QStringLiteral("Invalid sender name."));
    // The rebuilt object holds only the checked name.
    return json::Json{{"name", text.toStdString()}};
}

json::Json validAppearance(const json::Json &value)
{
    const auto refuse = [] { throw FormatError(QStringLiteral("Invalid appearance setting.")); };
    // Allows two to four members drawn from the four names; dark and compact are required below,
    // and theme and backgroundStrength are optional.
    if (value.size() < 2 || value.size() > 4 || !json::hasOnlyKeys(value, {"dark", "compact", "theme", "backgroundStrength"}))
        refuse();
    const auto dark = value.find("dark");
    const auto compact = value.find("compact");
    if (dark == value.end() || !dark->is_boolean() || compact == value.end() || !compact->is_boolean())
        refuse();
    json::Json normal = json::Json::object();
    normal["dark"] = dark->get<bool>();
    normal["compact"] = compact->get<bool>();
    if (const auto theme = value.find("theme"); theme != value.end()) {
        if (!isAppThemeId(*theme))
            refuse();
        normal["theme"] = *theme;
    }
    if (const auto strength = value.find("backgroundStrength"); strength != value.end()) {
        if (!strength->is_number())
            refuse();
        const double number = strength->get<double>();
        // The negated range test also refuses NaN, which fails every comparison; e.g. 0.15 and 1.0
        // pass, 0.1 throws.
        if (!(number >= kMinBackgroundStrength && number <= kMaxBackgroundStrength))
            refuse();
        // Stored as a double, so an integer 1 comes back as 1.0 in the normal form.
        normal["backgroundStrength"] = number;
    }
    return normal;
}

} // namespace

QString mailboxSettingValueName(MailboxSetting setting)
{
    return setting == MailboxSetting::identity ? QStringLiteral("identity") : QStringLiteral("appearance");
}

QString mailboxSettingLabel(MailboxSetting setting)
{
    return setting == MailboxSetting::identity ? QStringLiteral("Sender name") : QStringLiteral("Appearance");
}

QString mailboxSettingRecordId(MailboxSetting setting, const QString &accountId)
{
    return setting == MailboxSetting::identity ? QStringLiteral("identity:") + accountId : QStringLiteral("preferences");
}

QString mailboxSettingKind(MailboxSetting setting)
{
    return setting == MailboxSetting::identity ? QStringLiteral("identity") : QStringLiteral("preference");
}

json::Json mailboxSettingDefault(MailboxSetting setting, const ClientAccount &account)
{
    if (setting == MailboxSetting::identity)
        return json::Json{{"name", account.name().toStdString()}};
    json::Json appearance = json::Json::object();
    appearance["dark"] = false;
    appearance["compact"] = false;
    // The default sets every optional member; 0.55 lies inside the 0.15 to 1.0 range
    // validAppearance enforces.
    appearance["theme"] = "veltrano";
    appearance["backgroundStrength"] = 0.55;
    return appearance;
}

json::Json validateMailboxSetting(MailboxSetting setting, const json::Json &value)
{
    if (!value.is_object())
        throw FormatError(QStringLiteral("Invalid mailbox setting."));
    return setting == MailboxSetting::identity ? validSenderName(value) : validAppearance(value);
}

QString describeMailboxSetting(MailboxSetting setting, const json::Json &value)
{
    const json::Json normal = validateMailboxSetting(setting, value);
    if (setting == MailboxSetting::identity)
        return json::toQString(normal["name"]);
    const QString separator = QStringLiteral(" \u00b7 ");
    // E.g. dark on and compact off gives "<palette name> · Dark · Comfortable list".
    return appPaletteName(json::memberOrNull(normal, "theme")) + separator
        + (normal["dark"].get<bool>() ? QStringLiteral("Dark") : QStringLiteral("Light")) + separator
        + (normal["compact"].get<bool>() ? QStringLiteral("Compact") : QStringLiteral("Comfortable"))
        + QStringLiteral(" list");
}

} // namespace veltrano
