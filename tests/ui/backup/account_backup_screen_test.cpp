// The account backup page offscreen: the two modes, the controls a running
// action disables, and that the page refuses to close meanwhile.
// Screenshots go to <build>/screenshots/.

#include "../../data/settings/store_fixture.h"
#include "support/async_test.h"
#include "support/memory_secure_store.h"
#include "support/scripted_file_dialogs.h"
#include "ui/backup/account_backup_screen.h"

#include "core/async/spawn.h"

#include <QBuffer>
#include <QCoroTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

namespace veltrano::test {
namespace {

// An open dialog that answers only when the test opens the gate.
class GatedDialogs : public FileDialogs {
public:
    // Gate flag for openFile: the coroutine polls it every 5 ms, so the picker stays busy exactly
    // until the test sets it.
    bool open = false;
    // Sleeps in 5 ms steps until open is set, then returns a read-only buffer holding the six
    // bytes "backup" under a fixed file name, so the page ends with a chosen file.
    QCoro::Task<std::optional<OpenedFile>> openFile(QString) override
    {
        while (!open)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        auto content = std::make_unique<QBuffer>();
        content->setData("backup");
        content->open(QIODevice::ReadOnly);
        co_return OpenedFile{QStringLiteral("a.veltrano-backup"), std::move(content)};
    }
    // Always answers as a cancelled save; the second test only drives the open dialog.
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QByteArray) override { co_return std::nullopt; }
};

class AccountBackupScreenTest : public StoreTest {
protected:
    void SetUp() override { store = openStore(); }

    // Builds a new page with no accounts and no onImported callback. Both vaults wrap the shared
    // in-memory secure store. Because it reads picker at call time, reassigning picker before
    // calling screen(), as the second test does, gives the page that picker.
    std::unique_ptr<ui::AccountBackupScreen> screen()
    {
        return std::make_unique<ui::AccountBackupScreen>(ui::AccountBackupInputs{
            .store = *store,
            .vault = AccountVault(secure),
            .accounts = {},
            .keyVault = ImapKeyVault(secure),
            .onImported = {},
            .backup = backup,
            .picker = picker,
            .exporter = exporter,
        });
    }

    static void screenshot(QWidget &widget, const QString &name)
    {
        const QString folder = QStringLiteral(VELTRANO_BINARY_DIR "/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(widget.grab().save(folder + u'/' + name + QStringLiteral(".png")));
    }

    // Looks the widget up by object name. On a miss it records a non-fatal failure naming the
    // object and returns null, so the log shows which name was missing before any crash on
    // dereference.
    template <typename W> static W *child(QWidget &parent, const char *name)
    {
        W *w = parent.findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    std::unique_ptr<ClientStore> store;
    MemorySecureStore secure;
    ScriptedFileDialogs files;
    AccountBackup backup;
    // Members initialise in declaration order, so files, declared above, exists before picker and
    // exporter are built from it.
    AttachmentPicker picker = AttachmentPicker::accountBackup(files);
    AttachmentExporter exporter = AttachmentExporter::accountBackup(files);
};

TEST_F(AccountBackupScreenTest, ModesFieldsAndStatus)
{
    auto page = screen();
    page->resize(420, 760);
    page->show();
    EXPECT_EQ(child<QPushButton>(*page, "submit")->text(), QStringLiteral("Save encrypted backup"));
    EXPECT_TRUE(child<QLineEdit>(*page, "confirmation")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*page, "chooseFile")->isVisible());
    auto *passphrase = child<QLineEdit>(*page, "passphrase");
    EXPECT_EQ(passphrase->echoMode(), QLineEdit::Password);
    // maxLength counts UTF-16 units, and each character outside the basic plane takes two, so 256
    // such characters need 512.
    EXPECT_EQ(passphrase->maxLength(), 512) << "256 characters outside the basic plane fit";

    // A back-up without accounts: the sentence shows, the typed text stays.
    passphrase->setText(QStringLiteral("twelve chars"));
    // setText does not emit textEdited, and the page reacts only to edits, so the signal is raised
    // by hand to act like typing.
    Q_EMIT passphrase->textEdited(passphrase->text());
    auto *confirmation = child<QLineEdit>(*page, "confirmation");
    confirmation->setText(QStringLiteral("twelve chars"));
    Q_EMIT confirmation->textEdited(confirmation->text());
    child<QPushButton>(*page, "submit")->click();
    auto *status = child<QLabel>(*page, "status");
    // Submitting runs asynchronously; waitUntil polls until the status label appears.
    ASSERT_TRUE(waitUntil([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Connect an email account before saving a backup."));
    EXPECT_EQ(passphrase->text(), QStringLiteral("twelve chars"));
    // "twelve chars" is 12 characters, shown against the 256 maximum.
    EXPECT_EQ(child<QLabel>(*page, "passphraseCount")->text(), QStringLiteral("12/256"));
    screenshot(*page, QStringLiteral("account-backup"));

    // Import mode: the chosen file's name shows; the fields were emptied.
    child<QPushButton>(*page, "importMode")->click();
    // Switching mode clears the typed passphrase and hides the previous status.
    EXPECT_TRUE(passphrase->text().isEmpty());
    EXPECT_FALSE(status->isVisible());
    EXPECT_FALSE(confirmation->isVisible());
    EXPECT_EQ(child<QPushButton>(*page, "submit")->text(), QStringLiteral("Import accounts"));
    // Queues the scripted answer the next open dialog returns.
    files.chooseFile(QStringLiteral("mine.veltrano-backup"), QByteArray("bytes"));
    child<QPushButton>(*page, "chooseFile")->click();
    auto *fileName = child<QLabel>(*page, "fileName");
    ASSERT_TRUE(waitUntil([&] { return fileName->isVisible(); }));
    EXPECT_EQ(fileName->text(), QStringLiteral("mine.veltrano-backup"));
    screenshot(*page, QStringLiteral("account-backup-import"));
}

TEST_F(AccountBackupScreenTest, ARunningActionDisablesEverythingAndHoldsThePage)
{
    GatedDialogs gated;
    // The picker is swapped before screen() builds the page, so the page's chooseFile waits on the
    // gate.
    picker = AttachmentPicker::accountBackup(gated);
    auto page = screen();
    page->show();
    QSignalSpy closed(page.get(), &ui::AccountBackupScreen::closed);
    page->state().setImportMode(true);
    child<QPushButton>(*page, "chooseFile")->click();
    // The page stays busy while the gated dialog is waiting, which gives time to inspect the
    // disabled controls.
    ASSERT_TRUE(waitUntil([&] { return page->state().busy(); }));
    EXPECT_FALSE(child<QPushButton>(*page, "submit")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*page, "importMode")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(*page, "passphrase")->isEnabled());
    EXPECT_FALSE(child<QToolButton>(*page, "backButton")->isEnabled());
    // A close request while busy must not emit closed.
    page->requestClose();
    EXPECT_EQ(closed.count(), 0);
    // Opening the gate lets openFile return at its next 5 ms poll, ending the busy period.
    gated.open = true;
    ASSERT_TRUE(waitUntil([&] { return !page->state().busy(); }));
    EXPECT_TRUE(page->state().backupFile());
    EXPECT_TRUE(child<QPushButton>(*page, "submit")->isEnabled());
    // Once idle, the same request closes the page exactly once.
    page->requestClose();
    EXPECT_EQ(closed.count(), 1);
}

} // namespace
} // namespace veltrano::test
