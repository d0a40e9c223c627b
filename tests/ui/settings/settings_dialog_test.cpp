// The settings dialog offscreen: what it shows, that "Save settings" closes
// it with true, that a refused save keeps it open with the sentence, and
// that the storage entry is disabled without a storage screen. Screenshots
// go to <build>/screenshots/.

#include "../../data/settings/store_fixture.h"
#include "data/settings/appearance_preferences.h"
#include "support/async_test.h"
#include "ui/settings/settings_dialog.h"
#include "ui/theme/app_palette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

namespace veltrano::test {
namespace {

// SetUp opens a fresh store through StoreTest for each test. The dialog's inputs refer to it, so
// it must outlive every dialog the test opens.
class SettingsDialogTest : public StoreTest {
protected:
    void SetUp() override { store = openStore(); }

    // No storage screen is passed in, which is why the deviceStorage button is expected to be
    // disabled. Saving goes through plainSettingsSave on the same store the test reads back.
    ui::SettingsInputs inputs()
    {
        return {
            .store = *store,
            .accountId = QStringLiteral("acct-1"),
            .accountName = QStringLiteral("Ann Example"),
            .suggestedThemeId = QStringLiteral("ocean"),
            .save = ui::plainSettingsSave(*store),
        };
    }

    // Draining posted events first lets the layouts settle after the last change. The file is
    // named after the given name under the build directory's screenshots folder, created if
    // needed.
    static void screenshot(QWidget &widget, const QString &name)
    {
        // Let the layouts settle after the last change.
        EXPECT_TRUE(drainPostedEvents());
        const QString folder = QStringLiteral(VELTRANO_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + u'/' + name + QStringLiteral(".png")));
    }

    // A missing child is reported by its object name as a non-fatal failure, and the pointer is
    // still returned.
    template <typename W> static W *child(QWidget &parent, const char *name)
    {
        W *w = parent.findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<ClientStore> store;
};

TEST_F(SettingsDialogTest, ShowsTheAccountAndSavesWithTrue)
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    // showClientSettings returns a task while the dialog appears later as a child of the window,
    // so the test waits for it to exist.
    auto showing = ui::showClientSettings(&window, inputs(), {});
    ASSERT_TRUE(waitUntil([&] { return window.findChild<ui::SettingsDialog *>() != nullptr; }));
    auto &dialog = *window.findChild<ui::SettingsDialog *>();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Make Veltrano yours"));
    // As a dialog too, the title is drawn in it, not only in a title bar.
    EXPECT_TRUE(child<QLabel>(dialog, "settingsTitle")->isVisible());
    EXPECT_EQ(child<QLabel>(dialog, "settingsTitle")->text(), QStringLiteral("Make Veltrano yours"));
    EXPECT_EQ(child<QLineEdit>(dialog, "senderName")->text(), QStringLiteral("Ann Example"));
    auto *choice = child<QComboBox>(dialog, "colorChoice");
    EXPECT_EQ(choice->itemData(0).toString(), QStringLiteral("automatic"));
    EXPECT_EQ(choice->currentData().toString(), QStringLiteral("automatic"));
    EXPECT_FALSE(child<QPushButton>(dialog, "deviceStorage")->isEnabled()) << "no storage screen yet";
    EXPECT_FALSE(child<QLabel>(dialog, "signatureSyncNote")->isVisible());
    // A palette with a background picture shows the slider with its label.
    for (int i = 0; i < choice->count(); ++i) {
        if (appPalette(choice->itemData(i).toString()).backgroundImage) {
            choice->setCurrentIndex(i);
            Q_EMIT choice->activated(i);
            break;
        }
    }
    auto *slider = child<QSlider>(dialog, "strength");
    EXPECT_TRUE(slider->isVisible());
    // The slider's maximum reads as 100% in the label and is saved as a background strength of
    // 1.0.
    slider->setValue(slider->maximum());
    EXPECT_EQ(child<QLabel>(dialog, "strengthLabel")->text(), QStringLiteral("Background strength 100%"));
    child<QCheckBox>(dialog, "compact")->setChecked(true);
    screenshot(dialog, QStringLiteral("settings-dialog"));

    child<QPushButton>(dialog, "saveSettings")->click();
    // Save settings resolves the task with true, and the compact flag and strength are read back
    // from the store.
    EXPECT_EQ(runTask(std::move(showing)), std::optional<bool>(true));
    EXPECT_TRUE(readDeviceAppearance(*store).compact);
    EXPECT_DOUBLE_EQ(readAccountAppearance(*store, "acct-1", QStringLiteral("ocean")).backgroundStrength, 1.0);
}

TEST_F(SettingsDialogTest, ARefusedSaveKeepsTheDialogOpenAndCancelReturnsNothing)
{
    QWidget window;
    window.resize(500, 800);
    window.show();
    auto showing = ui::showClientSettings(&window, inputs(), {});
    ASSERT_TRUE(waitUntil([&] { return window.findChild<ui::SettingsDialog *>() != nullptr; }));
    auto &dialog = *window.findChild<ui::SettingsDialog *>();
    // With the window 500 wide, the dialog takes the whole width as a page.
    EXPECT_EQ(dialog.geometry().width(), window.geometry().width()) << "a narrow window gets a page";
    EXPECT_TRUE(child<QLabel>(dialog, "settingsTitle")->isVisible());
    auto *name = child<QLineEdit>(dialog, "senderName");
    // The carriage return in the name makes the save refuse. setText does not emit textEdited, so
    // the test emits it by hand.
    name->setText(QStringLiteral("Ann\rExample"));
    Q_EMIT name->textEdited(name->text());
    child<QPushButton>(dialog, "saveSettings")->click();
    auto *status = child<QLabel>(dialog, "settingsStatus");
    ASSERT_TRUE(waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Settings could not be saved. Check the display name, signature length, "
                                             "shared key and local storage."));
    EXPECT_TRUE(dialog.isVisible());
    screenshot(dialog, QStringLiteral("settings-page-refused"));
    child<QPushButton>(dialog, "cancel")->click();
    // Cancel resolves the task with no value, and nothing was written under the account's identity
    // key.
    EXPECT_EQ(runTask(std::move(showing)), std::nullopt);
    EXPECT_FALSE(store->read(QStringLiteral("identity:acct-1")));
}

} // namespace
} // namespace veltrano::test
