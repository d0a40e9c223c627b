// The settings dialog's state on a real settings store: which records a save
// hands on, the revisions it expects, what it writes of the appearance, and
// its two failure texts.

#include "../../data/settings/store_fixture.h"
#include "data/settings/appearance_preferences.h"
#include "data/settings/mail_signature_store.h"
#include "support/async_test.h"
#include "ui/settings/settings_state.h"
#include "ui/theme/app_palette.h"

namespace veltrano::test {
namespace {

using ui::SettingsState;

// The exact status text shown when a save is refused because a stored record changed after the
// dialog opened. The tests compare it word for word, so it must match the text SettingsState
// produces.
const QString kChanged = QStringLiteral("Settings or signature versions changed. Your text is still here; copy it "
                                        "before reopening Settings or reviewing Mailbox settings sync.");
// The status text for the other failed saves: a name that is refused, as in the newline case, or a
// later write such as the device appearance failing after the records were already stored.
const QString kNotSaved = QStringLiteral("Settings could not be saved. Check the display name, signature length, "
                                         "shared key and local storage.");
// Matches the "acct-1" suffix of the record ids "identity:acct-1" and "signature:acct-1" that the
// tests read back.
const QString kAccount = QStringLiteral("acct-1");

// Builds an identity payload of the form {"name": name}. It is used both to seed the store and to
// compare what a save wrote back.
json::Json named(const QString &name)
{
    json::Json payload = json::Json::object();
    payload["name"] = json::fromQString(name);
    return payload;
}

// Each test gets a fresh store from openStore. That store is seeded with a device appearance and
// an identity named "Ann", so every dialog opens with a stored name.
class SettingsStateTest : public StoreTest {
protected:
    void SetUp() override
    {
        store = openStore();
        ensureDeviceAppearanceLocal(*store);
        store->save(QStringLiteral("identity:acct-1"), QStringLiteral("identity"), named(QStringLiteral("Ann")));
    }

    // Each call builds a new SettingsState over the same store. Its save callback records every
    // batch in `saved` and then hands it to plainSettingsSave, so the tests see which records a
    // save passed on while the store is still really written.
    std::unique_ptr<SettingsState> open(std::optional<QString> suggested = std::nullopt)
    {
        return std::make_unique<SettingsState>(ui::SettingsInputs{
            .store = *store,
            .accountId = kAccount,
            .accountName = QStringLiteral("Account name"),
            .suggestedThemeId = std::move(suggested),
            .save = [this](std::vector<ClientRecord> records,
                           std::map<QString, std::int64_t> expected) -> QCoro::Task<void> {
                // The batch is copied into `saved` before `records` is moved into the real save on
                // the next line. In the other order, `saved` would hold moved-from records.
                saved.push_back(records);
                auto saving = ui::plainSettingsSave(*store)(std::move(records), std::move(expected));
                // Awaiting the task means the callback finishes only after the store write has
                // finished.
                co_await std::move(saving);
            },
        });
    }

    // Flattens every batch that reached the save callback, in order, into a list of record ids.
    QStringList savedIds() const
    {
        QStringList ids;
        for (const auto &batch : saved) {
            for (const ClientRecord &record : batch)
                ids << record.id;
        }
        return ids;
    }

    std::unique_ptr<ClientStore> store;
    // One entry per save call. An empty vector means the dialog never called the callback at all.
    std::vector<std::vector<ClientRecord>> saved;
};

TEST_F(SettingsStateTest, OnlyChangedTextsAreSavedButTheAppearanceAlwaysIs)
{
    auto settings = open();
    EXPECT_EQ(settings->name(), QStringLiteral("Ann"));
    EXPECT_EQ(settings->signature(), readMailSignature(*store, kAccount));
    // After trimming, "  Ann \t" equals the stored "Ann", so no identity record is sent.
    settings->setName(QStringLiteral("  Ann \t"));
    settings->setDark(true);
    settings->setColorChoice(QStringLiteral("ocean"));
    // A save with nothing to send still succeeds and still writes the appearance, as the next
    // three checks show.
    EXPECT_TRUE(runTask(settings->save()));
    EXPECT_TRUE(saved.empty()) << "a name equal once trimmed is no change";
    EXPECT_TRUE(readDeviceAppearance(*store).dark);
    EXPECT_EQ(readAccountAppearanceChoice(*store, kAccount, std::nullopt), QStringLiteral("ocean"));
    EXPECT_FALSE(settings->statusMessage());
    EXPECT_FALSE(settings->busy());

    // A trailing space is a change of the signature, saved untrimmed; the
    // name record without a change is not part of the batch.
    settings = open();
    // Adding a single space to the loaded signature is enough to count as a change.
    const QString signature = settings->signature() + u' ';
    settings->setSignature(signature);
    EXPECT_TRUE(runTask(settings->save()));
    EXPECT_EQ(savedIds(), QStringList{QStringLiteral("signature:acct-1")});
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-1"))->at("text"), json::fromQString(signature));

    // A changed name is saved trimmed.
    settings = open();
    // The name is trimmed to "Bea" before it is stored, as the check below shows.
    settings->setName(QStringLiteral(" Bea "));
    EXPECT_TRUE(runTask(settings->save()));
    EXPECT_EQ(store->read(QStringLiteral("identity:acct-1")), named(QStringLiteral("Bea")));
}

TEST_F(SettingsStateTest, RefusedSavesKeepTheTextAndWriteNothing)
{
    // This snapshot of the raw store is compared again below, to prove that the refused save wrote
    // nothing, not even the dark appearance.
    const QStringList before = rawDump();
    auto settings = open();
    // The embedded newline makes the name invalid, so the save fails with kNotSaved.
    settings->setName(QStringLiteral("Ann\nSmith"));
    settings->setDark(true);
    EXPECT_FALSE(runTask(settings->save()));
    EXPECT_EQ(settings->statusMessage(), kNotSaved);
    EXPECT_EQ(settings->name(), QStringLiteral("Ann\nSmith"));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(rawDump(), before);

    // Another device changed the signature after the dialog opened.
    settings = open();
    // Written outside the dialog after it opened, this moves the signature's revision away from
    // the revision the dialog expects.
    store->save(QStringLiteral("signature:acct-1"), QStringLiteral("signature"),
                parseJson(R"({"text":"from elsewhere"})"));
    // The snapshot is taken after the outside write, so any later difference can only come from
    // the dialog.
    const QStringList afterOtherDevice = rawDump();
    settings->setSignature(QStringLiteral("mine"));
    settings->setDark(true);
    EXPECT_FALSE(runTask(settings->save()));
    EXPECT_EQ(settings->statusMessage(), kChanged);
    EXPECT_EQ(settings->signature(), QStringLiteral("mine"));
    EXPECT_EQ(rawDump(), afterOtherDevice) << "a refused record save writes no appearance";
}

TEST_F(SettingsStateTest, ARetryAfterALaterFailureIsNoFalseConflict)
{
    auto settings = open();
    settings->setSignature(QStringLiteral("New signature"));
    settings->setName(QStringLiteral("Bea"));
    settings->setDark(true); // an appearance equal to the stored one is not written at all
    // The device appearance cannot be written: the records are saved, the
    // rest fails.
    raw().run(QStringLiteral("CREATE TRIGGER refuse_device BEFORE INSERT ON sync_meta "
                             "WHEN NEW.key = 'device-appearance-v1' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    EXPECT_FALSE(runTask(settings->save()));
    EXPECT_EQ(settings->statusMessage(), kNotSaved);
    EXPECT_EQ(store->read(QStringLiteral("identity:acct-1")), named(QStringLiteral("Bea")));
    EXPECT_EQ(saved.size(), 1u);

    raw().run(QStringLiteral("DROP TRIGGER refuse_device"));
    EXPECT_TRUE(runTask(settings->save()));
    EXPECT_FALSE(settings->statusMessage());
    EXPECT_EQ(saved.size(), 1u) << "the saved texts are no change any more";

    // A later edit in the same dialog expects the revision it saved.
    settings->setSignature(QStringLiteral("Newer signature"));
    // This save expects the revision written by the first save, so it passes without kChanged.
    EXPECT_TRUE(runTask(settings->save()));
    EXPECT_EQ(store->read(QStringLiteral("signature:acct-1"))->at("text"), "Newer signature");
}

TEST_F(SettingsStateTest, ThemeChoicesAndTheBackgroundStrength)
{
    auto settings = open();
    const QList<ui::ColorChoiceItem> plain = settings->colorChoices();
    // With no suggested theme the list is "device" followed by one entry per palette.
    EXPECT_EQ(plain.size(), 1 + appPalettes().size()) << "no Automatic without a suggested theme";
    EXPECT_EQ(plain[0].value, QStringLiteral("device"));

    settings = open(QStringLiteral("ocean"));
    const QList<ui::ColorChoiceItem> choices = settings->colorChoices();
    // With a suggested theme the list is "automatic", then "device", then the palettes, which is
    // two more than the palette count.
    ASSERT_EQ(choices.size(), 2 + appPalettes().size());
    EXPECT_EQ(choices[0], (ui::ColorChoiceItem{QStringLiteral("automatic"),
                                               QStringLiteral("Automatic · ") + appPaletteName(QStringView(u"ocean"))}));
    EXPECT_EQ(choices[1].label, QStringLiteral("Device default · ") + appPaletteName(readDeviceAppearance(*store).theme));

    settings->setColorChoice(QStringLiteral("device"));
    EXPECT_FALSE(settings->showsBackgroundStrength());
    for (const AppPalette &palette : appPalettes()) {
        settings->setColorChoice(palette.id);
        EXPECT_EQ(settings->theme(), palette.id);
        EXPECT_EQ(settings->showsBackgroundStrength(), palette.backgroundImage.has_value()) << palette.id.toStdString();
    }

    struct Step {
        // Each row is a value handed to the slider, the value read back, and its percentage. The
        // rows fit rounding to the nearest 0.05 and clamping to 0.15..1.0: 0.33 becomes 0.35, 0.52
        // becomes 0.5, 0.0 becomes 0.15 and 4.0 becomes 1.0.
        double set, stored;
        int percent;
    } steps[] = {{0.0, 0.15, 15}, {0.33, 0.35, 35}, {0.52, 0.5, 50}, {0.999, 1.0, 100}, {4.0, 1.0, 100}};
    for (const Step &step : steps) {
        settings->setBackgroundStrength(step.set);
        EXPECT_DOUBLE_EQ(settings->backgroundStrength(), step.stored) << step.set;
        EXPECT_EQ(settings->backgroundPercent(), step.percent) << step.set;
    }

    // "Automatic" with the slider moved stores no strength: the override goes.
    saveAccountAppearance(*store, kAccount, QStringLiteral("ocean"), 0.8);
    settings = open(QStringLiteral("ocean"));
    settings->setColorChoice(QStringLiteral("automatic"));
    settings->setBackgroundStrength(0.3);
    EXPECT_TRUE(runTask(settings->save()));
    // Because "automatic" is chosen, the moved slider value of 0.3 is dropped, and so is the
    // stored 0.8 override.
    EXPECT_FALSE(readStoredAccountAppearances(*store).contains("acct-1"));
    EXPECT_EQ(readAccountAppearanceChoice(*store, kAccount, QStringLiteral("ocean")), QStringLiteral("automatic"));
}

} // namespace
} // namespace veltrano::test
