/*
 * Tests the appearance settings. The cases cover theme id normalisation and palette names, the
 * theme suggested for a provider, the device appearance and per-account overrides kept as JSON in
 * the client store's sync meta, the one-time move of the old synchronised preferences record, and
 * the appearance part of account backups. Store tests open a fresh ClientStore for each test
 * through StoreTest and check both the values read back and the raw stored JSON. Stored values are
 * read leniently and fall back to defaults, while backup parts are checked strictly and refused as
 * damaged.
 */
#include "data/settings/store_fixture.h"
#include "domain/app_theme.h"
#include "data/backup/appearance_backup.h"
#include "data/settings/appearance_preferences.h"
#include "domain/provider_theme.h"
#include "support/caught_failure.h"

#include "service_build_settings.h"

#include <QSet>

namespace veltrano {
// Prints a DeviceAppearance as its JSON, so gtest failures show all four fields.
void PrintTo(const DeviceAppearance &a, std::ostream *out) { *out << json::dump(a.toJson()).toStdString(); }
} // namespace veltrano

namespace veltrano::test {
namespace {

// Message of the format failure for any malformed backup part.
const QString kDamaged = QStringLiteral("This account backup is damaged.");

// Builds an appearance from dark, compact, theme id and background strength, in that order.
DeviceAppearance appearance(bool dark, bool compact, const char *theme, double strength)
{
    return {dark, compact, QString::fromUtf8(theme), strength};
}

TEST(AppTheme, UnknownValuesNormaliseToTheDefaultTheme)
{
    EXPECT_EQ(appThemeIds().size(), 12);
    // Twelve ids, and twelve after removing duplicates, so no id appears twice.
    EXPECT_EQ(QSet<QString>(appThemeIds().begin(), appThemeIds().end()).size(), 12);
    EXPECT_EQ(normalizeAppThemeId(QStringLiteral("ocean")), "ocean");
    // Matching is case-sensitive: a known id in capitals falls back to the default theme, as do
    // JSON numbers and null.
    EXPECT_EQ(normalizeAppThemeId(QStringLiteral("OCEAN")), "veltrano");
    EXPECT_EQ(normalizeAppThemeId(json::Json(3)), "veltrano");
    EXPECT_EQ(normalizeAppThemeId(json::Json()), "veltrano");
    EXPECT_EQ(normalizeAppThemeId(json::Json("coastal_morning")), "coastal_morning");
    EXPECT_EQ(appPaletteName(QStringLiteral("provider_yahoo")), "Purple & White");
    // An unknown id and null get the same fallback palette name.
    EXPECT_EQ(appPaletteName(QStringLiteral("sunset")), "Classic Mint");
    EXPECT_EQ(appPaletteName(json::Json()), "Classic Mint");
}

// Each row is tried in full before the next, so a domain match in an earlier row beats a provider
// match in a later one; names, hosts and domains are trimmed and compared without regard to case.
TEST(ProviderTheme, RowsAreTestedInOrderByProviderHostThenDomain)
{
    struct Case {
        const char *email;
        const char *host;
        const char *provider;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"ann@gmail.com", "", "", "provider_google"},
        // Microsoft's row comes before Google's: a "google" account at a
        // Microsoft consumer domain gets the Microsoft theme.
        {"ann@outlook.com", "imap.example.com", "google", "provider_microsoft"},
        {"ann@gmail.com", "", "yahoo", "provider_yahoo"},
        {" Ann@Example.com ", " IMAP.GMAIL.COM ", "", "provider_google"},
        {"ann@example.com", "", " Microsoft ", "provider_microsoft"},
        {"ann@hotmail.com", "", "microsoft_graph", "provider_microsoft"},
        {"ann@example.com", "outlook.office365.com", "microsoft_graph", "provider_microsoft"},
        {"ann@example.com", "imap.example.com", "microsoft_graph", std::nullopt},
        {"first@ymail.com@example.com", "", "", std::nullopt}, // the domain follows the last "@"
        {"first@example.com@ YMAIL.COM", "", "", "provider_yahoo"},
        {"gmail.com", "", "", std::nullopt},
        {"ann@", "", "", std::nullopt},
        {"", "", "", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(suggestedProviderThemeId(c.email, c.host, c.provider), c.expected)
            << c.email << " / " << c.host << " / " << c.provider;
    }
}

// Gives each test its own open ClientStore, with helpers that read and write sync meta by key.
class AppearanceTest : public StoreTest {
protected:
    void SetUp() override { store = openStore(); }

    std::optional<QString> meta(const char16_t *key) { return store->syncMeta(QString::fromUtf16(key)); }
    void setMeta(const char16_t *key, const char *value)
    {
        store->setSyncMeta(QString::fromUtf16(key), QString::fromUtf8(value));
    }

    std::unique_ptr<ClientStore> store;
};

// Stored text is read back into a DeviceAppearance: a strength of the wrong type or an unusable
// record gives all defaults, strengths are clamped to 0.15..1.0, and non-boolean dark or compact
// read as false.
TEST_F(AppearanceTest, StoredDeviceAppearanceIsReadLeniently)
{
    struct Case {
        const char *stored; // nullptr: absent
        DeviceAppearance expected;
    };
    // Defaults, as the cases show: not dark, not compact, the default theme and strength 0.55.
    const DeviceAppearance defaults;
    const std::vector<Case> cases = {
        {nullptr, defaults},
        {R"({"theme":"plum","backgroundStrength":3})", appearance(false, false, "plum", 1.0)},
        {R"({"theme":"plum","backgroundStrength":"high"})", defaults},
        {R"({"dark":true,"compact":true,"theme":"forest"})", appearance(true, true, "forest", 0.55)},
        {R"({"dark":"true","compact":1,"theme":"OCEAN","backgroundStrength":0.01})",
         appearance(false, false, "veltrano", 0.15)},
        {R"({"dark":true,"backgroundStrength":null})", appearance(true, false, "veltrano", 0.55)},
        {R"({"backgroundStrength":1})", appearance(false, false, "veltrano", 1.0)},
        {R"([1,2])", defaults},
        {R"(not json)", defaults},
    };
    // With the marker already "done", reading does not first move the old synchronised record, as
    // it does in the last device test.
    setMeta(kDeviceAppearanceLocalKey, "done");
    for (const Case &c : cases) {
        if (c.stored)
            setMeta(kDeviceAppearanceKey, c.stored);
        else
            store->removeSyncMeta(QString::fromUtf16(kDeviceAppearanceKey));
        EXPECT_EQ(readDeviceAppearance(*store), c.expected) << (c.stored ? c.stored : "(absent)");
    }
}

TEST_F(AppearanceTest, SavingStoresTheNormalisedAppearanceAsCompactJson)
{
    // Saving normalises before writing: the unknown theme becomes the default and strength 7
    // becomes 1.0, stored as compact JSON in the key order shown.
    saveDeviceAppearance(*store, appearance(true, false, "sunset", 7));
    EXPECT_EQ(meta(kDeviceAppearanceKey), R"({"dark":true,"compact":false,"theme":"veltrano","backgroundStrength":1.0})");
    saveDeviceAppearance(*store, appearance(false, true, "lakeside", 0.4));
    EXPECT_EQ(readDeviceAppearance(*store), appearance(false, true, "lakeside", 0.4));
}

TEST_F(AppearanceTest, AnAccountMovesFromAutomaticToDeviceAndBack)
{
    const std::optional<QString> google = QStringLiteral("provider_google");
    saveDeviceAppearance(*store, appearance(true, false, "forest", 0.7));

    // Automatic takes the suggested theme, while dark, compact and strength come from the device.
    EXPECT_EQ(readAccountAppearance(*store, "a1", google), appearance(true, false, "provider_google", 0.7));
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a1", google), "automatic");

    useDeviceAppearanceForAccount(*store, "a1");
    EXPECT_EQ(readAccountAppearance(*store, "a1", google), appearance(true, false, "forest", 0.7));
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a1", google), "device");
    // A device override stores only its mode.
    EXPECT_EQ(meta(kAccountAppearanceKey), R"({"a1":{"mode":"device"}})");

    clearAccountAppearance(*store, "a1");
    EXPECT_EQ(readAccountAppearance(*store, "a1", google), appearance(true, false, "provider_google", 0.7));
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a1", google), "automatic");

    // 0.05 is raised to 0.15; for a2 the unknown theme becomes the default and the missing
    // strength 0.55, as the stored JSON below shows.
    saveAccountAppearance(*store, "a1", "ocean", 0.05);
    saveAccountAppearance(*store, "a2", "unknown", std::nullopt);
    EXPECT_EQ(readAccountAppearance(*store, "a1", google), appearance(true, false, "ocean", 0.15));
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a1", google), "ocean");
    EXPECT_EQ(meta(kAccountAppearanceKey), R"({"a1":{"mode":"custom","theme":"ocean","backgroundStrength":0.15},)"
                                           R"("a2":{"mode":"custom","theme":"veltrano","backgroundStrength":0.55}})");

    // Without a suggestion an automatic account simply follows the device.
    EXPECT_EQ(readAccountAppearance(*store, "a3", std::nullopt), appearance(true, false, "forest", 0.7));
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a3", std::nullopt), "device");
    // A suggestion that is not a known id, here one that differs only in case, counts as no
    // suggestion.
    EXPECT_EQ(readAccountAppearanceChoice(*store, "a3", QStringLiteral("Provider_Google")), "device");
}

// Entries of the wrong shape count as no override, except that an entry with a theme and no mode
// is read as custom with the default strength.
TEST_F(AppearanceTest, UnreadableOverridesCountAsNone)
{
    const std::optional<QString> yahoo = QStringLiteral("provider_yahoo");
    setMeta(kAccountAppearanceKey, R"({"bad":{"mode":"custom","theme":"plum","backgroundStrength":"x"},)"
                                   R"("odd":"device","loose":{"theme":"plum"}})");
    EXPECT_EQ(readAccountAppearanceChoice(*store, "bad", yahoo), "automatic");
    EXPECT_EQ(readAccountAppearanceChoice(*store, "odd", yahoo), "automatic");
    EXPECT_EQ(readAccountAppearance(*store, "loose", yahoo).backgroundStrength, 0.55);
    EXPECT_EQ(readAccountAppearanceChoice(*store, "loose", yahoo), "plum");

    // Saving keeps the other entries as stored; a map that is no JSON is replaced.
    saveAccountAppearance(*store, "new", "forest", 0.5);
    // The three stored entries, unreadable ones included, are kept beside the new one, four in
    // all.
    EXPECT_EQ(json::parse(*meta(kAccountAppearanceKey)).size(), 4);
    setMeta(kAccountAppearanceKey, "{broken");
    // With the map unparsable, an account without a suggestion reads as device.
    EXPECT_EQ(readAccountAppearanceChoice(*store, "new", std::nullopt), "device");
    useDeviceAppearanceForAccount(*store, "new");
    // Writing onto an unparsable map replaces it with a map holding only the new entry.
    EXPECT_EQ(meta(kAccountAppearanceKey), R"({"new":{"mode":"device"}})");
}

// Ids of 1 to 256 UTF-16 units are accepted; empty and 257-unit ids raise an Argument failure
// naming accountId, and clearing an id with no entry leaves the raw store unchanged.
TEST_F(AppearanceTest, AccountIdsOutsideOneTo256UnitsAreRefusedAndClearingNothingWritesNothing)
{
    const QString longest(256, QChar(u'a'));
    EXPECT_EQ(catchFailure([&] { saveAccountAppearance(*store, longest, "plum", 0.5); }), noFailure());
    const QStringList before = rawDump();
    for (const QString &id : {QString(), QString(257, QChar(u'a'))}) {
        const CaughtFailure refused{FailureKind::Argument, QStringLiteral("Invalid argument (accountId): \"%1\"").arg(id)};
        EXPECT_EQ(catchFailure([&] { saveAccountAppearance(*store, id, "plum", 0.5); }), refused);
        EXPECT_EQ(catchFailure([&] { useDeviceAppearanceForAccount(*store, id); }), refused);
    }
    clearAccountAppearance(*store, "never-set");
    EXPECT_EQ(rawDump(), before);
}

// The old preferences record, with a pending change and a conflict, is moved into the device key
// once; its pending entry, conflict and routing meta are removed, while the unrelated signature
// change stays pending.
TEST_F(AppearanceTest, TheOldSynchronisedAppearanceMovesOnceAndStopsSynchronising)
{
    store->save("preferences", "preference", parseJson(R"({"dark":true,"theme":"lakeside","backgroundStrength":0.3})"));
    insertConflict("preferences", R"({"id":"preferences"})");
    store->setSyncMeta("imap-signature-route:preferences", "group-1");
    store->setSyncMeta("imap-preferences-account", "a1");
    store->save("signature:a1", "signature", parseJson(R"({"text":"Ann"})"));
    // Two pending changes: the preferences record and the signature.
    ASSERT_EQ(store->pending().size(), 2u);

    ensureDeviceAppearanceLocal(*store);
    EXPECT_EQ(meta(kDeviceAppearanceLocalKey), "done");
    EXPECT_EQ(readDeviceAppearance(*store), appearance(true, false, "lakeside", 0.3));
    ASSERT_EQ(store->pending().size(), 1u);
    EXPECT_EQ(store->pending()[0]["entity_id"], "signature:a1");
    EXPECT_TRUE(store->conflicts().empty());
    EXPECT_EQ(store->syncMeta("imap-signature-route:preferences"), std::nullopt);
    EXPECT_EQ(store->syncMeta("imap-preferences-account"), std::nullopt);

    // Later changes of the old record no longer reach the device.
    store->save("preferences", "preference", parseJson(R"({"theme":"plum"})"));
    EXPECT_EQ(readDeviceAppearance(*store), appearance(true, false, "lakeside", 0.3));
}

TEST_F(AppearanceTest, AnOldRecordWithAnUnreadableStrengthMovesAsTheDefaults)
{
    // With no marker set, reading moves the old record; the unreadable strength makes the whole
    // moved appearance default, not just the strength.
    store->save("preferences", "preference", parseJson(R"({"dark":true,"theme":"plum","backgroundStrength":"high"})"));
    EXPECT_EQ(readDeviceAppearance(*store), DeviceAppearance());
    EXPECT_EQ(meta(kDeviceAppearanceKey), R"({"dark":false,"compact":false,"theme":"veltrano","backgroundStrength":0.55})");
}

// ---- the backup part ----

json::Json backupPart(const json::Json &accounts)
{
    // A valid part with a fixed device appearance and the given accounts value.
    json::Json part = json::Json::object();
    part["device"] = parseJson(R"({"dark":true,"compact":false,"theme":"ocean","backgroundStrength":0.9})");
    part["accounts"] = accounts;
    return part;
}

json::Json accountsOf(int count)
{
    // Makes count device overrides with ids "account-0" upward; 50 is the most a part may hold, so
    // 51 fails.
    json::Json accounts = json::Json::object();
    for (int i = 0; i < count; ++i)
        accounts["account-" + std::to_string(i)] = parseJson(R"({"mode":"device"})");
    return accounts;
}

TEST(AppearanceBackup, MalformedPartsAreRefusedAsDamaged)
{
    const json::Json device = parseJson(R"({"dark":true,"compact":false,"theme":"ocean","backgroundStrength":0.9})");
    auto withDevice = [&](const char *key, const json::Json &value) {
        json::Json part = backupPart(json::Json::object());
        part["device"][key] = value;
        return part;
    };
    auto withAccount = [&](const std::string &id, const char *entry) {
        json::Json accounts = json::Json::object();
        accounts[id] = parseJson(entry);
        return backupPart(accounts);
    };
    struct Case {
        const char *what;
        json::Json part;
    };
    // The backup check is strict where reading is lenient: wrong types, missing fields, unknown or
    // capitalised themes, ids outside 1 to 256 units, modes other than device or custom, and more
    // than 50 accounts are all refused as damaged.
    const std::vector<Case> cases = {
        {"not an object", json::Json::array()},
        {"no device", parseJson(R"({"accounts":{}})")},
        {"accounts not an object", backupPart(json::Json::array())},
        {"51 accounts", backupPart(accountsOf(51))},
        {"dark not a boolean", withDevice("dark", "true")},
        {"compact missing", [&] { json::Json p = backupPart(json::Json::object()); p["device"].erase("compact"); return p; }()},
        {"device theme unknown", withDevice("theme", "sunset")},
        {"device theme in capitals", withDevice("theme", "OCEAN")},
        {"device strength a text", withDevice("backgroundStrength", "0.5")},
        {"empty account id", withAccount("", R"({"mode":"device"})")},
        {"account id of 257 units", withAccount(std::string(257, 'a'), R"({"mode":"device"})")},
        {"override not an object", withAccount("a", R"("device")")},
        {"override of another mode", withAccount("a", R"({"mode":"automatic"})")},
        {"custom theme unknown", withAccount("a", R"({"mode":"custom","theme":"sunset","backgroundStrength":1})")},
        {"custom strength missing", withAccount("a", R"({"mode":"custom","theme":"plum"})")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(catchFailure([&] { normalizeAppearanceBackup(c.part); }), formatFailure(kDamaged)) << c.what;
}

TEST(AppearanceBackup, ValidPartsAreNormalised)
{
    // 48 accounts plus the 256-unit id plus "c" make 50, the most accepted.
    json::Json accounts = accountsOf(48);
    accounts[std::string(256, 'z')] = parseJson(R"({"mode":"device","theme":"plum"})");
    accounts["c"] = parseJson(R"({"mode":"custom","theme":"plum","backgroundStrength":-4,"extra":1})");
    json::Json part = backupPart(accounts);
    part["device"]["backgroundStrength"] = 2;
    part["device"]["extra"] = true;

    // Strengths are clamped to 0.15..1.0, extra fields are dropped, and a theme on a device
    // override is removed.
    const json::Json normalized = normalizeAppearanceBackup(part);
    EXPECT_EQ(normalized["device"], parseJson(R"({"dark":true,"compact":false,"theme":"ocean","backgroundStrength":1.0})"));
    EXPECT_EQ(normalized["accounts"].size(), 50u);
    EXPECT_EQ(normalized["accounts"][std::string(256, 'z')], parseJson(R"({"mode":"device"})"));
    EXPECT_EQ(normalized["accounts"]["c"], parseJson(R"({"mode":"custom","theme":"plum","backgroundStrength":0.15})"));
}

// Import replaces the device appearance and merges overrides by id: ids in the backup replace
// stored ones, and other ids stay.
TEST_F(AppearanceTest, ImportMergesOverridesAndADamagedPartWritesNothing)
{
    saveDeviceAppearance(*store, appearance(false, false, "forest", 0.5));
    useDeviceAppearanceForAccount(*store, "kept");
    saveAccountAppearance(*store, "replaced", "plum", 0.5);

    json::Json accounts = json::Json::object();
    accounts["replaced"] = parseJson(R"({"mode":"device"})");
    accounts["added"] = parseJson(R"({"mode":"custom","theme":"lakeside","backgroundStrength":0.8})");
    importAppearanceBackup(*store, backupPart(accounts));

    EXPECT_EQ(readDeviceAppearance(*store), appearance(true, false, "ocean", 0.9));
    EXPECT_EQ(meta(kAccountAppearanceKey), R"({"kept":{"mode":"device"},"replaced":{"mode":"device"},)"
                                           R"("added":{"mode":"custom","theme":"lakeside","backgroundStrength":0.8}})");

    const QStringList before = rawDump();
    // The part with 51 accounts is refused before anything is written, as the unchanged raw dump
    // shows.
    EXPECT_EQ(catchFailure([&] { importAppearanceBackup(*store, backupPart(accountsOf(51))); }),
              formatFailure(kDamaged));
    EXPECT_EQ(rawDump(), before);
}

// With nothing stored, export gives the default device and no accounts; stored overrides are
// copied verbatim, extra fields and unreadable values included, without the normalising that
// import applies.
TEST_F(AppearanceTest, ExportCarriesTheStoredOverridesAsTheyAre)
{
    EXPECT_EQ(exportAppearanceBackup(*store),
              parseJson(R"({"device":{"dark":false,"compact":false,"theme":"veltrano","backgroundStrength":0.55},"accounts":{}})"));
    saveDeviceAppearance(*store, appearance(true, true, "plum", 0.25));
    setMeta(kAccountAppearanceKey, R"({"a":{"mode":"device","note":1},"b":{"theme":"plum","backgroundStrength":"x"}})");
    EXPECT_EQ(exportAppearanceBackup(*store),
              parseJson(R"({"device":{"dark":true,"compact":true,"theme":"plum","backgroundStrength":0.25},)"
                        R"("accounts":{"a":{"mode":"device","note":1},"b":{"theme":"plum","backgroundStrength":"x"}}})"));
}

} // namespace
} // namespace veltrano::test
