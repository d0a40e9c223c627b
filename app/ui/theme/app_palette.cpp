/*
 * Holds the palette table as compact ARGB rows and turns it, once per process, into the AppPalette
 * list the rest of the program reads. paletteOf converts one row, mapping the zero and null
 * markers to empty optionals. appPalette normalises an id or JSON value with normalizeAppThemeId
 * and searches the list, falling back to the first row.
 */
#include "ui/theme/app_palette.h"

#include "domain/app_theme.h"

#include <array>

namespace veltrano {
namespace {

// One row per palette; its colour fields follow AppPalette's colour order from seed to
// darkBackground.
struct PaletteRow {
    const char16_t *id;
    const char16_t *description;
    QRgb seed, navigation, navigationSelected, navigationDivider, navigationText, navigationMutedText, accent,
        onAccent, lightBackground, darkBackground;
    QRgb selectedText; // 0: none
    const char16_t *backgroundImage; // nullptr: none
};

// Colours are ARGB; every palette colour is opaque, so 0 is free to mean
// "none" for the selected-row text.
constexpr std::array<PaletteRow, 12> kRows{{
    {u"veltrano", u"Navy with mint accents", 0xFF246A72, 0xFF142C43, 0xFF29465E, 0xFF365069, 0xFFD4DEEA,
     0xFFA8BDCE, 0xFF6DD4C4, 0xFF102B40, 0xFFF8FAFC, 0xFF17212B, 0, nullptr},
    {u"ocean", u"Deep blue with sky accents", 0xFF1769AA, 0xFF102A43, 0xFF1E4970, 0xFF315C7A, 0xFFE0EDF7,
     0xFFA9C5D8, 0xFF68C7FF, 0xFF08263A, 0xFFF5FAFF, 0xFF111F2C, 0, nullptr},
    {u"warm_sand", u"Warm sand with terracotta accents", 0xFFA75D3A, 0xFF49362C, 0xFF684B3B, 0xFF806353,
     0xFFFFEEE2, 0xFFDBC0AE, 0xFFFFC982, 0xFF3E291C, 0xFFFFFAF3, 0xFF2B211C, 0, nullptr},
    {u"forest", u"Evergreen with soft green accents", 0xFF27734B, 0xFF17382A, 0xFF285541, 0xFF3E6B54,
     0xFFE1EFE7, 0xFFB0CDBB, 0xFF79D69D, 0xFF123221, 0xFFF6FBF7, 0xFF14241C, 0, nullptr},
    {u"plum", u"Deep plum with lilac accents", 0xFF7A3E86, 0xFF35213F, 0xFF51315E, 0xFF694777, 0xFFF0E4F3,
     0xFFD0B6D7, 0xFFD9A9E4, 0xFF32143A, 0xFFFCF7FD, 0xFF271B2B, 0, nullptr},
    {u"provider_yahoo", u"Clean white with vivid purple accents", 0xFF6B3996, 0xFF45205F, 0xFF6F3B94, 0xFFA77BC1,
     0xFFFFFFFF, 0xFFE1CFEA, 0xFFFFFFFF, 0xFF45205F, 0xFFFFFFFF, 0xFF25172D, 0, nullptr},
    {u"provider_microsoft", u"Clean white with clear blue accents", 0xFF2868A9, 0xFF1D4F7A, 0xFF397DB5,
     0xFF78A8CC, 0xFFFFFFFF, 0xFFD7E8F4, 0xFFE5F3FF, 0xFF173F61, 0xFFFFFFFF, 0xFF142938, 0, nullptr},
    {u"provider_google", u"Crisp blue with warm primary accents", 0xFF2F63AD, 0xFF294B7A, 0xFF3B6EAD, 0xFF82A4CE,
     0xFFFFFFFF, 0xFFD7E1F0, 0xFFE0A82E, 0xFF3C2A00, 0xFFFFFFFF, 0xFF172638, 0, nullptr},
    {u"garnet_glow", u"Bold garnet, warm gold and crisp white", 0xFF782F40, 0xFF782F40, 0xFFCEB888, 0xFFCEB888,
     0xFFFFFFFF, 0xFFEADFE2, 0xFFCEB888, 0xFF3B1720, 0xFFFFFFFF, 0xFF3D1621, 0xFF4A1724, nullptr},
    {u"lakeside", u"Bright mountain lake with courier birds", 0xFF277B83, 0xFF123550, 0xFF245672, 0xFF3D6D84,
     0xFFE2F0F6, 0xFFB7D0DC, 0xFF7CE4CF, 0xFF102B40, 0xFFF4FBFD, 0xFF152632, 0, u":/assets/themes/lakeside.svg"},
    {u"misty_pines", u"Misty mountain lake in deep navy", 0xFF39758C, 0xFF102C45, 0xFF234966, 0xFF365D76,
     0xFFE1EDF4, 0xFFB0C7D5, 0xFF76D7C6, 0xFF102B40, 0xFFF2F7FA, 0xFF132434, 0, u":/assets/themes/misty-pines.svg"},
    {u"coastal_morning", u"Warm sunrise over a quiet coast", 0xFF367CA5, 0xFF31546E, 0xFF47728E, 0xFF6089A0,
     0xFFFFF4E7, 0xFFD9E1DF, 0xFFFFC982, 0xFF3E291C, 0xFFFFFAF2, 0xFF27313A, 0,
     u":/assets/themes/coastal-morning.svg"},
}};

// QColor::fromRgba keeps the top byte as alpha, so each row's leading 0xFF makes the colour
// opaque.
QColor argb(QRgb value) { return QColor::fromRgba(value); }

AppPalette paletteOf(const PaletteRow &row)
{
    const QString id = QString::fromUtf16(row.id);
    // Designated initializers must follow AppPalette's declaration order, so reordering its fields
    // means reordering these lines too. The display name comes from appPaletteName, not from the
    // table.
    AppPalette p{
        .id = id,
        .name = appPaletteName(id),
        .description = QString::fromUtf16(row.description),
        .seed = argb(row.seed),
        .navigation = argb(row.navigation),
        .navigationSelected = argb(row.navigationSelected),
        .navigationDivider = argb(row.navigationDivider),
        .navigationText = argb(row.navigationText),
        .navigationMutedText = argb(row.navigationMutedText),
        .accent = argb(row.accent),
        .onAccent = argb(row.onAccent),
        .lightBackground = argb(row.lightBackground),
        .darkBackground = argb(row.darkBackground),
        .selectedText = std::nullopt,
        .backgroundImage = std::nullopt,
    };
    // Of the twelve rows only garnet_glow sets a selected text colour, so all the others fall back
    // to navigationText.
    if (row.selectedText != 0)
        p.selectedText = argb(row.selectedText);
    // Only lakeside, misty_pines and coastal_morning name a background picture.
    if (row.backgroundImage)
        p.backgroundImage = QString::fromUtf16(row.backgroundImage);
    return p;
}

const AppPalette &byNormalizedId(const QString &id)
{
    // A linear search over twelve entries; the returned reference points into the static list and
    // stays valid for the life of the process.
    for (const AppPalette &palette : appPalettes()) {
        if (palette.id == id)
            return palette;
    }
    // Unmatched ids fall back to the first row, "veltrano".
    return appPalettes().front(); // the ids of both tables are the same set
}

} // namespace

const QList<AppPalette> &appPalettes()
{
    // Built on the first call; C++ guarantees a function-local static is initialised once, even
    // with concurrent callers.
    static const QList<AppPalette> palettes = [] {
        QList<AppPalette> list;
        // Rows are appended in kRows order, which is the order appPalettes reports.
        for (const PaletteRow &row : kRows)
            list << paletteOf(row);
        return list;
    }();
    return palettes;
}

// The two overloads differ only in what normalizeAppThemeId accepts; the lookup after it is
// shared.
const AppPalette &appPalette(QStringView themeId) { return byNormalizedId(normalizeAppThemeId(themeId)); }
const AppPalette &appPalette(const json::Json &themeId) { return byNormalizedId(normalizeAppThemeId(themeId)); }

} // namespace veltrano
