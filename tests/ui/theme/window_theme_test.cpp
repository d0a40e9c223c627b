/*
 * Tests how a window theme is derived from a device appearance. It covers background tint opacity
 * against a clamped strength and a body fill that is tinted only over picture palettes. It also
 * checks the mode and compactness flags, the unknown-id fallback, the Qt widget palette mapping,
 * and garnet_glow's fixed app bar, chips and search box. The last test uses a settings store to
 * check which palette a workspace uses: a per-account override, a provider suggestion taken from
 * the account, the device appearance, and the "demo" overrides when no account is selected.
 */
#include "data/settings/store_fixture.h"
#include "data/settings/appearance_preferences.h"
#include "ui/theme/window_theme.h"
#include "ui/theme/workspace_appearance.h"

namespace veltrano::test {
namespace {

// Brace-initialises in DeviceAppearance field order (dark, compact, theme, strength), though
// compact is the last parameter here, so it can default to false.
DeviceAppearance appearance(bool dark, const char *theme, double strength, bool compact = false)
{
    return {dark, compact, QString::fromUtf8(theme), strength};
}

TEST(WindowTheme, TintOpacityFollowsTheClampedStrength)
{
    const struct {
        double strength;
        double dark;
        double light;
    } cases[] = {
        {0.55, 0.681, 0.604}, // the default
        {2.0, 0.42, 0.28},    // counts as 1.0
        {1.0, 0.42, 0.28},
        {0.0, 0.9, 0.892},    // counts as 0.15; dark is limited to 0.9
        {-3.0, 0.9, 0.892},
        {0.15, 0.9, 0.892},
    };
    // Each strength is checked in both modes within 1e-9.
    for (const auto &c : cases) {
        EXPECT_NEAR(backgroundTintOpacity(c.strength, true), c.dark, 1e-9) << c.strength;
        EXPECT_NEAR(backgroundTintOpacity(c.strength, false), c.light, 1e-9) << c.strength;
    }
}

TEST(WindowTheme, BodyIsTintedOnlyOverAPicture)
{
    // lakeside has a background picture, so the body is tinted; at strength 1.0 in dark mode the
    // opacity is 0.42, as in the table above.
    const WindowTheme lake = windowTheme(appearance(true, "lakeside", 1.0));
    EXPECT_EQ(lake.pageBackground, lake.palette.darkBackground);
    EXPECT_NEAR(lake.tintOpacity, 0.42, 1e-9);
    EXPECT_EQ(lake.bodyFill.rgb(), lake.pageBackground.rgb());
    // The tolerance covers 8-bit alpha: 0.42 × 255 = 107.1 stores as 107, which reads back as 107
    // / 255 ≈ 0.4196.
    EXPECT_NEAR(lake.bodyFill.alphaF(), 0.42, 0.005);

    for (const double strength : {0.15, 0.55, 1.0}) {
        // forest gets a fully transparent body fill at every strength, low, default and high.
        const WindowTheme plain = windowTheme(appearance(false, "forest", strength));
        EXPECT_EQ(plain.pageBackground, plain.palette.lightBackground);
        EXPECT_EQ(plain.bodyFill.alpha(), 0) << strength;
    }
}

TEST(WindowTheme, ModeCompactnessAndScheme)
{
    // "unknown" is not a palette id, so the theme falls back to veltrano; compact also turns on
    // denseOutlinedFields.
    const WindowTheme t = windowTheme(appearance(false, "unknown", 0.55, true));
    EXPECT_FALSE(t.dark);
    EXPECT_TRUE(t.compact);
    EXPECT_TRUE(t.denseOutlinedFields);
    EXPECT_EQ(t.palette.id, "veltrano");
    EXPECT_EQ(t.scheme, appColorScheme(t.palette, Brightness::light));
    // The app bar, chips and search box are left empty for a palette that fixes none of them.
    EXPECT_FALSE(t.appBar || t.choiceChips || t.searchBox);

    // The Qt palette takes Window from the page background and the highlight colours from the
    // scheme's primary and onPrimary.
    const QPalette widgets = widgetPalette(t);
    EXPECT_EQ(widgets.color(QPalette::Active, QPalette::Window), t.pageBackground);
    EXPECT_EQ(widgets.color(QPalette::Active, QPalette::Highlight), t.scheme.primary);
    EXPECT_EQ(widgets.color(QPalette::Active, QPalette::HighlightedText), t.scheme.onPrimary);
}

TEST(WindowTheme, GarnetGlowFixesBarChipsAndSearchBox)
{
    const WindowTheme light = windowTheme(appearance(false, "garnet_glow", 0.55));
    // Light garnet_glow fixes only the app bar; dark fixes all three, and the app bar is the same
    // in both modes.
    ASSERT_TRUE(light.appBar);
    EXPECT_EQ(light.appBar->background.rgba(), 0xFF782F40u);
    EXPECT_EQ(light.appBar->foreground.rgba(), 0xFFFFFFFFu);
    EXPECT_FALSE(light.choiceChips || light.searchBox);

    const WindowTheme dark = windowTheme(appearance(true, "garnet_glow", 0.55));
    ASSERT_TRUE(dark.appBar && dark.choiceChips && dark.searchBox);
    EXPECT_EQ(dark.appBar, light.appBar);
    EXPECT_EQ(dark.choiceChips->background.rgba(), 0xFF512433u);
    EXPECT_EQ(dark.choiceChips->selectedBackground.rgba(), 0xFFCEB888u);
    EXPECT_EQ(dark.choiceChips->border.rgba(), 0xFFCEB888u);
    EXPECT_EQ(dark.choiceChips->borderWidth, 1);
    EXPECT_EQ(dark.choiceChips->label.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(dark.choiceChips->selectedLabel.rgba(), 0xFF3B1720u);
    EXPECT_EQ(dark.searchBox->fill.rgba(), 0xFFEEE5CFu);
    EXPECT_EQ(dark.searchBox->hint.rgba(), 0xFF6A5A4Bu);
    EXPECT_EQ(dark.searchBox->icon.rgba(), 0xFF3B1720u);
    EXPECT_EQ(dark.searchBox->text.rgba(), 0xFF241218u);
    EXPECT_EQ(dark.pageBackground.rgba(), 0xFF3D1621u);
    EXPECT_EQ(dark.scheme.primary.rgba(), 0xFFCEB888u);
}

// The fixture base supplies openStore(), giving each test a fresh settings store.
class WorkspaceAppearanceTest : public StoreTest {};

// Builds an account with an empty host and provider unless they are given.
ClientAccount account(const char *id, const char *email, const char *host = "", const char *provider = "")
{
    ClientAccount::Fields f;
    f.id = QString::fromUtf8(id);
    f.email = QString::fromUtf8(email);
    f.imapHost = QString::fromUtf8(host);
    f.oauthProvider = QString::fromUtf8(provider);
    return ClientAccount(std::move(f));
}

TEST_F(WorkspaceAppearanceTest, SelectedAccountOrDemoChoosesThePalette)
{
    auto store = openStore();
    // Device appearance: dark, compact, forest, strength 0.7; accounts without their own choice
    // read from it.
    saveDeviceAppearance(*store, appearance(true, "forest", 0.7, true));
    const ClientAccount google = account("g1", "ann@gmail.com");
    const ClientAccount plain = account("p1", "ann@example.org", "imap.example.org");
    // custom and followsDevice share the gmail address with google, but c1 gets its own override
    // and d1 is told to follow the device.
    const ClientAccount custom = account("c1", "ann@gmail.com");
    const ClientAccount followsDevice = account("d1", "ann@gmail.com");
    saveAccountAppearance(*store, "c1", "plum", 0.3);
    useDeviceAppearanceForAccount(*store, "d1");

    // No account gives no suggestion; the gmail-only account gets provider_google; the account
    // with its own IMAP host gets none.
    EXPECT_EQ(workspaceSuggestedThemeId(nullptr), std::nullopt);
    EXPECT_EQ(workspaceSuggestedThemeId(&google), "provider_google");
    EXPECT_EQ(workspaceSuggestedThemeId(&plain), std::nullopt);

    EXPECT_EQ(workspacePalette(*store, nullptr).id, "forest");
    // With no override, the suggestion beats the device's forest, while d1 follows the device and
    // gets forest despite its gmail address.
    EXPECT_EQ(workspacePalette(*store, &google).id, "provider_google");
    EXPECT_EQ(workspacePalette(*store, &plain).id, "forest");
    EXPECT_EQ(workspacePalette(*store, &followsDevice).id, "forest");
    // The override supplies theme and strength; dark and compact still come from the device
    // appearance.
    const DeviceAppearance c = workspaceAppearance(*store, &custom);
    EXPECT_EQ(c.theme, "plum");
    EXPECT_DOUBLE_EQ(c.backgroundStrength, 0.3);
    EXPECT_TRUE(c.dark && c.compact);

    // Without an account the workspace reads the overrides of the id "demo".
    saveAccountAppearance(*store, "demo", "lakeside", 1.0);
    // The saved "demo" override now replaces the device's forest for the no-account workspace.
    EXPECT_EQ(workspacePalette(*store, nullptr).id, "lakeside");
}

} // namespace
} // namespace veltrano::test
