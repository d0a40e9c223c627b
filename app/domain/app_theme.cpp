/*
 * Holds the fixed table of theme ids and display names. Every lookup is a linear, case-sensitive
 * comparison against that table. Unknown ids and non-string JSON fall back to the first entry.
 */
#include "domain/app_theme.h"

#include <array>

namespace veltrano {
namespace {

struct AppTheme {
    const char16_t *id;
    const char16_t *name;
};

// The first entry is what themeOrDefault falls back to, so it has to stay in step with
// kDefaultAppThemeId.
constexpr std::array<AppTheme, 12> kThemes{{
    {u"veltrano", u"Classic Mint"},
    {u"ocean", u"Ocean Blue"},
    {u"warm_sand", u"Warm Sand"},
    {u"forest", u"Forest"},
    {u"plum", u"Plum"},
    {u"provider_yahoo", u"Purple & White"},
    {u"provider_microsoft", u"Blue & White"},
    {u"provider_google", u"Bright Primary"},
    {u"garnet_glow", u"Garnet Glow"},
    {u"lakeside", u"Lakeside"},
    {u"misty_pines", u"Misty Pines"},
    {u"coastal_morning", u"Coastal Morning"},
}};

const AppTheme *findTheme(QStringView id)
{
    for (const AppTheme &theme : kThemes) {
        if (id == QStringView(theme.id))
            return &theme;
    }
    return nullptr;
}

const AppTheme *findTheme(const json::Json &value)
{
    return value.is_string() ? findTheme(json::asString(value)) : nullptr;
}

const AppTheme &themeOrDefault(const AppTheme *theme) { return theme ? *theme : kThemes.front(); }

} // namespace

const QStringList &appThemeIds()
{
    // The list is built once on first call by copying the ids, so its order is always the table
    // order.
    static const QStringList ids = [] {
        QStringList list;
        for (const AppTheme &theme : kThemes)
            list << QString::fromUtf16(theme.id);
        return list;
    }();
    return ids;
}

bool isAppThemeId(QStringView id) { return findTheme(id) != nullptr; }
bool isAppThemeId(const json::Json &value) { return findTheme(value) != nullptr; }

// Example: "OCEAN" matches nothing, so it gives the id of the first table entry.
QString normalizeAppThemeId(QStringView id) { return QString::fromUtf16(themeOrDefault(findTheme(id)).id); }
QString normalizeAppThemeId(const json::Json &value)
{
    return QString::fromUtf16(themeOrDefault(findTheme(value)).id);
}

QString appPaletteName(QStringView id) { return QString::fromUtf16(themeOrDefault(findTheme(id)).name); }
QString appPaletteName(const json::Json &value) { return QString::fromUtf16(themeOrDefault(findTheme(value)).name); }

} // namespace veltrano
