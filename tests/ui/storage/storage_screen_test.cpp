// The storage page offscreen over an empty device and without a cache.

#include "ui/storage/storage_screen.h"

#include "data/local/local_data.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::storage::test {
namespace {

using veltrano::test::runTask;

// The screen with a nullptr cache shows the unavailable text, disables clearing, hides the status
// and progress widgets, and is saved as a screenshot.
TEST(StorageScreen, EmptyDeviceWithoutACache)
{
    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    LocalData local = runTask(LocalData::open(dir.path(), secure, clock));
    ScriptedConfirmDialogs confirms;
    {
        // Scoped so the screen is destroyed before the local data closes.
        StorageScreen screen(StorageInputs{local.settings(), local.drafts(), nullptr, confirms});
        screen.show();
        EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("storageCache"))->text(), "Offline storage unavailable");
        EXPECT_EQ(screen.findChild<QLabel *>(QStringLiteral("storageDrafts"))->text(),
                  "0 of 1,000 files \u2022 0.00 MB of 100 MB");
        auto *clear = screen.findChild<QPushButton *>(QStringLiteral("storageClear"));
        EXPECT_FALSE(clear->isEnabled());
        EXPECT_EQ(clear->accessibleName(), "Clear saved mail copies");
        EXPECT_FALSE(screen.findChild<QLabel *>(QStringLiteral("storageStatus"))->isVisible());
        EXPECT_FALSE(screen.findChild<QWidget *>(QStringLiteral("storageProgress"))->isVisible());
        veltrano::test::saveScreenshot(screen, QStringLiteral("storage-without-cache"));
    }
    // Closed only after the screen's scope has ended.
    local.close();
}

} // namespace
} // namespace veltrano::storage::test
