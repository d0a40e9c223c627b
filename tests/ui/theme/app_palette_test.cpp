/*
 * Tests the palette table: its ids and their order match appThemeIds(), every colour is opaque,
 * and only garnet_glow carries a selected text colour. It also checks spot values, background
 * pictures bundled as SVG resources, and fallback to the first entry for any id the table lacks.
 * Lookups are compared by address, showing that appPalette hands back references into the table
 * itself.
 */
#include "domain/app_theme.h"
#include "support/qt_printers.h"
#include "ui/theme/app_palette.h"

#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(AppPalette, TableFollowsTheThemeIdsInOrder)
{
    const QList<AppPalette> &palettes = appPalettes();
    // ASSERT rather than EXPECT, so the indexed loop below never reads past the end of
    // appThemeIds().
    ASSERT_EQ(palettes.size(), appThemeIds().size());
    for (qsizetype i = 0; i < palettes.size(); ++i) {
        const AppPalette &p = palettes[i];
        SCOPED_TRACE(p.id.toStdString());
        EXPECT_EQ(p.id, appThemeIds()[i]);
        EXPECT_EQ(p.name, appPaletteName(p.id));
        EXPECT_FALSE(p.description.isEmpty());
        // Every colour is opaque: "none" is never confused with a colour.
        for (const QColor &c : {p.seed, p.navigation, p.navigationSelected, p.navigationDivider, p.navigationText,
                                p.navigationMutedText, p.accent, p.onAccent, p.lightBackground, p.darkBackground})
            EXPECT_EQ(c.alpha(), 255);
        // selectedText is set for garnet_glow and for no other palette.
        EXPECT_EQ(p.selectedText.has_value(), p.id == "garnet_glow");
        // Compared by address: the lookup returns the table entry itself, not a copy.
        EXPECT_EQ(&appPalette(p.id), &p);
    }
}

TEST(AppPalette, SpotValuesOfTheTable)
{
    const AppPalette &mint = appPalette(QStringLiteral("veltrano"));
    EXPECT_EQ(mint.name, "Classic Mint");
    EXPECT_EQ(mint.description, "Navy with mint accents");
    EXPECT_EQ(mint.seed.rgba(), 0xFF246A72u);
    EXPECT_EQ(mint.navigation.rgba(), 0xFF142C43u);
    EXPECT_EQ(mint.darkBackground.rgba(), 0xFF17212Bu);
    // With no selectedText, the selected navigation text falls back to navigationText;
    // garnet_glow, which has one, gives its own colour below.
    EXPECT_EQ(mint.selectedNavigationText(), mint.navigationText);
    EXPECT_EQ(mint.backgroundImage, std::nullopt);

    const AppPalette &garnet = appPalette(QStringLiteral("garnet_glow"));
    EXPECT_EQ(garnet.selectedNavigationText().rgba(), 0xFF4A1724u);
    EXPECT_EQ(garnet.onAccent.rgba(), 0xFF3B1720u);

    const AppPalette &google = appPalette(QStringLiteral("provider_google"));
    EXPECT_EQ(google.accent.rgba(), 0xFFE0A82Eu);
    EXPECT_EQ(google.description, "Crisp blue with warm primary accents");

    // The pictures ship inside the library, whatever the working folder.
    for (const char *id : {"lakeside", "misty_pines", "coastal_morning"}) {
        const std::optional<QString> picture = appPalette(QString::fromLatin1(id)).backgroundImage;
        ASSERT_TRUE(picture.has_value()) << id;
        EXPECT_TRUE(picture->startsWith(QStringLiteral(":/assets/themes/"))) << id;
        // Rendering from the ":/" path shows the picture is present in the Qt resources and parses
        // as SVG.
        EXPECT_TRUE(QSvgRenderer(*picture).isValid()) << id;
    }
    EXPECT_EQ(appPalette(QStringLiteral("coastal_morning")).lightBackground.rgba(), 0xFFFFFAF2u);
}

TEST(AppPalette, UnknownIdsGiveClassicMint)
{
    // The first table entry is the fallback for every lookup that misses.
    const AppPalette &fallback = appPalettes().front();
    EXPECT_EQ(fallback.id, "veltrano");
    EXPECT_EQ(&appPalette(QStringLiteral("sunset")), &fallback);
    // Matching is case-sensitive: "Ocean" falls back even though "ocean" exists.
    EXPECT_EQ(&appPalette(QStringLiteral("Ocean")), &fallback);
    EXPECT_EQ(&appPalette(QString()), &fallback);
    // The Json overload falls back for a number and for a null value, but resolves a known id
    // string such as "plum".
    EXPECT_EQ(&appPalette(json::Json(7)), &fallback);
    EXPECT_EQ(&appPalette(json::Json()), &fallback);
    EXPECT_EQ(appPalette(json::Json("plum")).id, "plum");
}

} // namespace
} // namespace veltrano
