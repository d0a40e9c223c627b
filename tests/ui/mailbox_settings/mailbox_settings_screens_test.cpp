// The hub, the key screen with its QR dialog and the key backup screen,
// offscreen on a real settings store and in-memory secure storage (no
// mailbox is contacted). Screenshots go to <build>/screenshots/.

#include "core/async/spawn.h"
#include "data/local/local_cipher.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "support/test_gate.h"
#include "sync/settings_sync/imap_signature_sync.h"
#include "sync/settings_sync/settings_stage.h"
#include "ui/mailbox_settings/hub_screen.h"
#include "ui/mailbox_settings/key_backup_screen.h"
#include "ui/mailbox_settings/key_screen.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/qr_code.h"
#include "ui/mailbox_settings/qr_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace veltrano::mailbox_settings {
namespace {

// Drives the mailbox settings screens offscreen against a real ClientStore, in-memory secure
// storage and a ManualClock, then checks their widgets by object name and saves screenshots. The
// fixture owns all of these and a shown parent window. Each test builds screens through setup() or
// inputs(), so every screen and the test's own slot() reads see one store and one secure key slot.
// After each user action a test calls settle, so clock-driven work, queued events and deferred
// deletes finish before anything is asserted. TearDown deletes any dialog left open and settles
// once more, so its pending work ends inside the test.
ClientAccount account(const QString &user = QStringLiteral("ann"))
{
    ClientAccount::Fields fields;
    fields.id = QStringLiteral("acct-1");
    fields.email = QStringLiteral("ann@example.com");
    fields.username = user;
    fields.password = QStringLiteral("secret");
    fields.imapHost = QStringLiteral("imap.example.com");
    return ClientAccount(fields);
}

// File dialogs that stay open until the gate opens, then are cancelled.
class HeldFileDialogs : public FileDialogs {
public:
    // Suspends on the gate and then answers as a cancelled dialog, so a test can inspect the
    // screen while the dialog is still pending.
    QCoro::Task<std::optional<OpenedFile>> openFile(QString) override
    {
        co_await gate.pass();
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString, QByteArray) override
    {
        co_await gate.pass();
        co_return std::nullopt;
    }

    // Shared by both dialogs; tests poll its waiting() count to know a dialog call is suspended
    // before they check the progress text.
    test::TestGate gate;
};

class MailboxSettingsScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same size for every test keeps the saved screenshots comparable.
        window.resize(480, 760);
        window.show();
    }
    void TearDown() override
    {
        // Only top-level QDialogs are removed here; pages that closed are left to the deferred
        // deletes delivered by settle.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(widget))
                delete widget;
        settle();
    }
    // Waits until what the clock made due has run, through everything it
    // (and the secure store's answers) queued on the event loop, then
    // deletes the pages that closed.
    void settle()
    {
        EXPECT_TRUE(test::waitUntilSettled([this] { return clock.nothingDue(); }));
        // Closed pages are removed with deleteLater; delivering those events now lets QPointer
        // checks, such as the hub check in the closing test, see null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Each call makes a fresh MailboxKeySetup over the fixture's store and secure storage, so
    // several setups, and the screens holding them, share one key slot.
    MailboxKeySetup setup(const ClientAccount &of = account()) { return MailboxKeySetup(store, of, ImapKeyVault(secure)); }
    // Reads acct-1's secure slot synchronously; tests use nullopt as "no key stored".
    std::optional<QString> slot() { return test::runTask(ImapKeyVault(secure).read(QStringLiteral("acct-1"))); }
    MailboxSettingsInputs inputs() { return {store, gateway, ImapKeyVault(secure), account(), files, clock}; }
    // Returns the first visible descendant with that object name among visible top-level windows,
    // so a hidden widget counts as absent and EXPECT_FALSE(find(...)) can assert that a button
    // went away.
    template <typename W = QWidget> W *find(const char *name)
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible())
                if (W *found = top->findChild<W *>(QLatin1String(name)); found && found->isVisible())
                    return found;
        return nullptr;
    }
    // Unlike find, this matches the top-level window itself by type; it is used for PageFrame and
    // QrDialog.
    template <typename W> W *shown()
    {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<W *>(top); found && found->isVisible())
                return found;
        return nullptr;
    }
    QString text(const char *name)
    {
        auto *label = find<QLabel>(name);
        // "(none)" makes a missing label fail the comparison with a readable value instead of
        // dereferencing null.
        return label ? label->text() : QStringLiteral("(none)");
    }
    static void screenshot(QWidget *widget, const char *name)
    {
        const QString folder = QStringLiteral(VELTRANO_BINARY_DIR) + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")))
            << name;
    }

    // Declared before store, so the directory is created first and removed only after the store is
    // destroyed.
    QTemporaryDir dir;
    // The restore test opens a second store with this same cipher.
    LocalCipher cipher{QByteArray(32, '\x44')};
    ManualClock clock;
    ClientStore store{dir.filePath(QStringLiteral("client-data.db")), cipher, clock};
    MemorySecureStore secure;
    gateway::MailGateway gateway;
    ScriptedFileDialogs files;
    QWidget window;
};

TEST_F(MailboxSettingsScreens, TheKeyScreenOffersSetUpOnlyWithoutManagedSettingsAndSharesTheKeyAsAQrCode)
{
    // The task finishes only when the screen closes; it is run to completion at the end, after
    // continueButton.
    auto task = showKeyScreen(&window, setup(), files, clock);
    settle();
    // With no stored key and no managed-settings marker, set-up is offered and enabled.
    ASSERT_TRUE(find("setUpButton"));
    EXPECT_TRUE(find("setUpButton")->isEnabled());
    EXPECT_TRUE(find("restoreButton")->isEnabled());
    screenshot(shown<PageFrame>(), "key-screen-no-key");

    find<QPushButton>("setUpButton")->click();
    settle();
    // Set-up has written a new key to the secure slot; parsing it against mailboxOf(account())
    // gives the key checked below.
    ASSERT_TRUE(slot());
    const ImapExperiment key = ImapExperiment::parse(*slot(), mailboxOf(account()));
    EXPECT_FALSE(find("setUpButton"));
    for (const char *name : {"shareButton", "backupButton", "continueButton", "restoreButton"})
        EXPECT_TRUE(find(name) && find(name)->isEnabled()) << name;
    // No key text on the key screen itself.
    for (QLabel *label : shown<PageFrame>()->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().contains(key.key()));
    screenshot(shown<PageFrame>(), "key-screen-ready");

    // The QR shows the invitation dated when the dialog opened; its painted
    // modules are exactly the encoder's matrix, inside a white quiet zone.
    clock.advance(std::chrono::minutes(3));
    find<QPushButton>("shareButton")->click();
    settle();
    auto *dialog = shown<QrDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Connect another device");
    EXPECT_EQ(text("qrTitle"), "Connect another device") << "the title is drawn in the dialog";
    EXPECT_EQ(text("qrWarning"), QrDialog::warning());
    EXPECT_FALSE(QrDialog::warning().contains(QLatin1String("expire")));
    // Re-encoding with the clock, unchanged since the dialog opened, gives the invitation the
    // dialog should have drawn; the three minutes advanced earlier make a set-up-time invitation
    // fail this match.
    const QrMatrix expected = encodeQr(key.encodeInvitation(clock));
    const QImage painted = dialog->findChild<QLabel *>(QStringLiteral("qrCode"))->pixmap().toImage();
    ASSERT_EQ(painted.size(), QSize(280, 280));
    const QrLayout layout = qrLayout(expected.size, 280);
    // The quiet zone must be at least four modules wide, the margin the QR standard asks for.
    EXPECT_GE(layout.offset, 4 * layout.moduleSize);
    QrMatrix read{expected.size, {}};
    // Each module is sampled at its centre, offset + x*moduleSize + moduleSize/2. For example,
    // with moduleSize 7 and offset 35, module x=2 is read at pixel 52. Gray below 128 counts as
    // dark.
    for (int y = 0; y < expected.size; ++y)
        for (int x = 0; x < expected.size; ++x)
            read.dark.push_back(qGray(painted.pixel(layout.offset + x * layout.moduleSize + layout.moduleSize / 2,
                                                    layout.offset + y * layout.moduleSize + layout.moduleSize / 2))
                                < 128);
    EXPECT_EQ(read, expected);
    // Both the image corner and the pixel just outside the first module must be white.
    EXPECT_EQ(painted.pixel(1, 1), qRgb(255, 255, 255));
    EXPECT_EQ(painted.pixel(layout.offset - 1, layout.offset - 1), qRgb(255, 255, 255));
    screenshot(dialog, "qr-dialog");
    dialog->findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
    settle();
    EXPECT_FALSE(shown<QrDialog>());
    ASSERT_TRUE(shown<PageFrame>());

    find<QPushButton>("continueButton")->click();
    // Continuing ends the key screen's task with true.
    EXPECT_EQ(test::runTask(std::move(task)), std::optional(true));
}

TEST_F(MailboxSettingsScreens, ManagedSettingsWithoutAKeyOrAKeyOfAnotherMailboxOfferNoSetUp)
{
    // A signature route in the sync metadata marks acct-1's settings as managed; with no key, the
    // screen points to the missing key instead of offering set-up.
    store.setSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"), QString(32, u'a'));
    auto managed = showKeyScreen(&window, setup(), files, clock);
    settle();
    EXPECT_FALSE(find("setUpButton"));
    EXPECT_TRUE(text("missingKeyNote").startsWith(QLatin1String("The original key is missing.")));
    EXPECT_TRUE(find("restoreButton")->isEnabled());
    shown<PageFrame>()->reject();
    // Rejecting without a choice ends the task with nullopt.
    EXPECT_EQ(test::runTask(std::move(managed)), std::nullopt);
    settle();
    // The marker is removed so the second case starts unmanaged.
    store.removeSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"));

    // A key created for another mailbox and stored in acct-1's slot leaves the screen on its
    // fallback sentence, with set-up and restore both disabled.
    const ImapExperiment other = test::runTask(ImapExperiment::create(QStringLiteral("imap.example.com/bob")));
    test::runTask(ImapKeyVault(secure).write(QStringLiteral("acct-1"), other.encode()));
    auto foreign = showKeyScreen(&window, setup(), files, clock);
    settle();
    EXPECT_EQ(text("statusLine"), MailboxKeyState::fallbackSentence());
    EXPECT_FALSE(find("setUpButton")->isEnabled());
    EXPECT_FALSE(find("restoreButton")->isEnabled());
    shown<PageFrame>()->reject();
    test::runTask(std::move(foreign));
}

TEST_F(MailboxSettingsScreens, TheBackPressIsRefusedWhileAnActionRuns)
{
    MailboxKeyState state(setup(), clock);
    PageFrame page(QStringLiteral("Connect mailbox settings"), &window);
    // The frame asks the state on each back press, and reject does nothing while canLeave is
    // false.
    page.setCanLeave([&] { return state.canLeave(); });
    page.show();
    EXPECT_TRUE(state.busy()); // until the first read ends
    page.reject();
    EXPECT_TRUE(page.isVisible());
    // Once open has finished its read, the state is idle and the next reject closes the page.
    test::runTask(state.open());
    page.reject();
    EXPECT_FALSE(page.isVisible());
}

// A screen rebuilt from its state draws only its new content: the widgets it
// took out wait for the event loop to delete them, which may come much later
// (here: not before the test lets it), and must not stay drawn over the new
// ones. Its progress bar says what it waits for.
TEST_F(MailboxSettingsScreens, ARebuiltKeyScreenDrawsOnlyItsContentAndSaysWhatItWaitsFor)
{
    MailboxKeyState state(setup(), clock);
    PageFrame page(QStringLiteral("Connect mailbox settings"), &window);
    // The screen is added by hand, without showKeyScreen, so the test decides when state.open
    // runs.
    auto *screen = new KeyScreen(state, files, page);
    page.content()->addWidget(screen);
    page.show();
    settle();
    EXPECT_EQ(text("progressText"), "Reading the mailbox key\u2026");
    // Lists visible direct children missing from the screen's layout; after a rebuild these would
    // be old widgets still waiting for deletion yet still painted.
    const auto drawnOutsideLayout = [screen] {
        QStringList stray;
        for (QWidget *child : screen->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisibleTo(screen) && screen->layout()->indexOf(child) < 0)
                stray.append(child->objectName());
        }
        return stray;
    };
    async::spawn(state.open()); // rebuilds the screen before its first wait
    // Checked right after spawn, before settle delivers DeferredDelete, so the replaced widgets
    // still exist and must already be hidden.
    EXPECT_EQ(drawnOutsideLayout(), QStringList());
    settle();
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(find("progress"));
    screenshot(&page, "key-screen-rebuilt");
}

// While its file dialog is open, the key backup page says what it waits for
// above its progress bar, in both modes.
TEST_F(MailboxSettingsScreens, TheKeyBackupPageSaysWhatItWaitsForWhileItsDialogIsOpen)
{
    // A key must exist, or saving stops with the "Connect mailbox settings" message before
    // reaching its dialog.
    test::runTask(setup().create());
    const struct {
        bool restoreMode;
        QString waitingFor;
    } cases[] = {{false, QStringLiteral("Saving the encrypted backup\u2026")},
                 {true, QStringLiteral("Choosing the key backup\u2026")}};
    // Restore mode opens the picker through choose; save mode fills matching passphrases and
    // submits, which opens the save dialog. Either way the held dialog blocks until the gate
    // opens.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.restoreMode ? "restore" : "back up");
        HeldFileDialogs held;
        auto *page = new PageFrame(QString(), &window);
        auto *state = new KeyBackupState(setup(), c.restoreMode, MailboxKeyBackup(), AttachmentPicker::keyBackup(held),
                                         AttachmentExporter::keyBackup(held), page);
        page->setTitle(state->title());
        page->content()->addWidget(new KeyBackupScreen(*state, page));
        page->show();
        if (c.restoreMode) {
            async::spawn(state->choose());
        } else {
            const QString passphrase = QStringLiteral("correct horse battery");
            page->findChild<QLineEdit *>(QStringLiteral("passphraseField"))->setText(passphrase);
            page->findChild<QLineEdit *>(QStringLiteral("confirmationField"))->setText(passphrase);
            async::spawn(state->submit());
        }
        // The progress text is checked only once the dialog call is known to be suspended on the
        // gate.
        ASSERT_TRUE(test::waitUntil([&] { return held.gate.waiting() == 1; }));
        settle();
        EXPECT_NE(find("progress"), nullptr);
        EXPECT_EQ(text("progressText"), c.waitingFor);
        if (!c.restoreMode)
            screenshot(page, "key-backup-saving");
        // Opening the gate cancels the dialog, after which the page must drop its progress bar.
        held.gate.open();
        ASSERT_TRUE(test::waitUntil([&] { return !state->busy(); }));
        settle();
        EXPECT_EQ(find("progress"), nullptr);
        // The state was created as a child of the page, so this deletes both before held leaves
        // scope.
        delete page;
    }
}

TEST_F(MailboxSettingsScreens, KeyBackupPassphrasesAndFilesAreCheckedInOrder)
{
    KeyBackupState restoring(setup(), true, MailboxKeyBackup(), AttachmentPicker::keyBackup(files),
                             AttachmentExporter::keyBackup(files));
    const auto submit = [](KeyBackupState &state, const QString &passphrase, const QString &confirmation = {}) {
        state.setPassphrase(passphrase);
        state.setConfirmation(confirmation);
        test::runTask(state.submit());
        return state.statusMessage().value_or(QStringLiteral("(none)"));
    };
    // Eleven and twelve characters sit on either side of the 12-character minimum.
    const QString eleven(11, u'p');
    const QString twelve(12, u'p');
    // With no file chosen, even a passphrase of valid length is refused.
    EXPECT_EQ(submit(restoring, twelve), "Choose a key backup first.");
    // 32769 bytes is one over the 32 KB limit (32768) and is rejected; exactly 32768 is accepted.
    files.chooseFile(QStringLiteral("big.veltrano-key"), QByteArray(32769, 'x'));
    test::runTask(restoring.choose());
    EXPECT_EQ(restoring.statusMessage(), "Key backups must be smaller than 32 KB.");
    files.chooseFile(QStringLiteral("k.veltrano-key"), QByteArray(32768, 'x'));
    test::runTask(restoring.choose());
    EXPECT_EQ(restoring.chosenFileName(), "k.veltrano-key");
    // The passphrase is refused before the file is read.
    EXPECT_EQ(submit(restoring, eleven), "Use a passphrase of 12 to 256 characters.");
    // The 32768 'x' bytes pass the size and passphrase checks but are not a backup, and the secure
    // slot stays empty.
    EXPECT_EQ(submit(restoring, twelve), "This is not a supported key backup.");
    EXPECT_EQ(slot(), std::nullopt);

    KeyBackupState saving(setup(), false, MailboxKeyBackup(), AttachmentPicker::keyBackup(files),
                          AttachmentExporter::keyBackup(files));
    // Length is checked before matching: an 11-character passphrase reports its length even though
    // the confirmation differs.
    EXPECT_EQ(submit(saving, eleven, QStringLiteral("different")), "Use a passphrase of 12 to 256 characters.");
    EXPECT_EQ(submit(saving, twelve, QStringLiteral("different!!!")), "The passphrases do not match.");
    // Matching passphrases of valid length reach the key check, which fails because this test
    // never created a key.
    EXPECT_EQ(submit(saving, twelve, twelve), "Connect mailbox settings before saving a backup.");
}

TEST_F(MailboxSettingsScreens, AKeySavedInABackupIsRestoredOnAnotherDevice)
{
    const ImapExperiment key = test::runTask(setup().create());
    const QString passphrase = QStringLiteral("correct horse battery");
    auto backingUp = new PageFrame(QStringLiteral("Back up shared key"), &window);
    auto *saving = new KeyBackupState(setup(), false, MailboxKeyBackup(), AttachmentPicker::keyBackup(files),
                                      AttachmentExporter::keyBackup(files), backingUp);
    backingUp->content()->addWidget(new KeyBackupScreen(*saving, backingUp));
    backingUp->show();
    auto *field = backingUp->findChild<QLineEdit *>(QStringLiteral("passphraseField"));
    auto *confirmation = backingUp->findChild<QLineEdit *>(QStringLiteral("confirmationField"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->maxLength(), 256);
    field->setText(passphrase);
    confirmation->setText(passphrase);

    // A cancelled save keeps the typed passphrase, so the user can retry without retyping.
    files.cancel();
    test::runTask(saving->submit());
    EXPECT_EQ(saving->statusMessage(), "Save cancelled. No backup was saved.");
    EXPECT_EQ(field->text(), passphrase);
    // Scripts the answer of the next save dialog.
    files.chooseLocation(QStringLiteral("/tmp/key"));
    test::runTask(saving->submit());
    settle();
    EXPECT_EQ(saving->statusMessage(),
              "Encrypted key backup saved. Keep the file and passphrase somewhere you can recover them.");
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(confirmation->text().isEmpty());
    screenshot(backingUp, "key-backup-saved");
    // The last shown dialog records the bytes it was given; the key text must not appear in them
    // in the clear.
    const ScriptedFileDialogs::Shown saved = files.shown().back();
    EXPECT_EQ(saved.title, "Save encrypted key backup");
    EXPECT_EQ(saved.suggestedName, "veltrano-mailbox-key.veltrano-key");
    EXPECT_FALSE(saved.bytes.contains(key.key().toUtf8()));
    delete backingUp;

    // The other device: its own store and secure storage.
    QTemporaryDir otherDir;
    ClientStore otherStore(otherDir.filePath(QStringLiteral("client-data.db")), cipher, clock);
    MemorySecureStore otherSecure;
    // otherStore and otherSecure start empty, so only the backup bytes and the passphrase carry
    // the key across.
    KeyBackupState restoring(MailboxKeySetup(otherStore, account(), ImapKeyVault(otherSecure)), true,
                             MailboxKeyBackup(), AttachmentPicker::keyBackup(files), AttachmentExporter::keyBackup(files));
    bool cleared = false;
    // Records that a successful restore emitted fieldsCleared.
    QObject::connect(&restoring, &KeyBackupState::fieldsCleared, [&] { cleared = true; });
    files.chooseFile(QStringLiteral("veltrano-mailbox-key.veltrano-key"), saved.bytes);
    test::runTask(restoring.choose());
    restoring.setPassphrase(passphrase);
    test::runTask(restoring.submit());
    EXPECT_EQ(restoring.statusMessage(), "Shared key restored. Return to mailbox settings to continue.");
    EXPECT_EQ(restoring.chosenFileName(), std::nullopt);
    EXPECT_TRUE(cleared);
    EXPECT_EQ(test::runTask(ImapKeyVault(otherSecure).read(QStringLiteral("acct-1"))), key.encode());
    otherStore.close();
}

TEST_F(MailboxSettingsScreens, TheHubShowsEachSyncAndRebuildsWhenAPageCloses)
{
    // A key exists, so the hub opens rather than the key screen shown in the last test.
    test::runTask(setup().create());
    auto task = showMailboxSettings(&window, inputs());
    settle();
    ASSERT_TRUE(find("hubScreen"));
    EXPECT_TRUE(find<QPushButton>("signatureEntry")->text().endsWith(QLatin1String("Waiting for automatic setup")));
    EXPECT_TRUE(find<QPushButton>("senderNameEntry")->text().endsWith(QLatin1String("Waiting for automatic setup")));
    screenshot(shown<PageFrame>(), "mailbox-settings-hub");

    find<QPushButton>("signatureEntry")->click();
    settle();
    auto *page = find<QWidget>("syncPage");
    ASSERT_TRUE(page);
    EXPECT_TRUE(find("enableButton"));
    screenshot(page->window(), "signature-sync-page");
    // Switched on meanwhile (as the page's enable does): the hub shows it
    // once the page closes.
    const QString group = ImapSignatureSync::deriveSubKey(ImapExperiment::parse(*slot(), mailboxOf(account()))).group();
    store.setSyncMeta(QStringLiteral("imap-signature-route:signature:acct-1"), group);
    // Closing the sync page rebuilds the hub, which reads the marker again.
    qobject_cast<PageFrame *>(page->window())->reject();
    settle();
    EXPECT_TRUE(find<QPushButton>("signatureEntry")->text().endsWith(QLatin1String("Encrypted mailbox sync enabled")));
    shown<PageFrame>()->reject();
    test::runTask(std::move(task));
}

// Each page of the hub, and the key backup page under the key screen, is
// left open while the hub closes at once: every wait on a page must end with
// it, or its coroutine frames (and the hub's own) stay for good, which the
// leak checker reports when the process exits.
TEST_F(MailboxSettingsScreens, ClosingTheHubOverAnOpenPageEndsEveryWaitOnIt)
{
    test::runTask(setup().create());
    // Each path is a sequence of buttons clicked in turn; the last click leaves a page open over
    // the hub, and in the fourth path it is two levels deep.
    const std::vector<std::vector<const char *>> paths{
        {"keyEntry"}, {"signatureEntry"}, {"senderNameEntry"}, {"keyEntry", "backupButton"}};
    for (const std::vector<const char *> &path : paths) {
        SCOPED_TRACE(path.back());
        auto task = showMailboxSettings(&window, inputs());
        settle();
        QPointer<PageFrame> hub = qobject_cast<PageFrame *>(find("hubScreen")->window());
        ASSERT_TRUE(hub);
        for (const char *name : path) {
            // Settling between clicks lets each page load its buttons, but nothing settles after
            // the last click.
            if (name != path.front())
                settle();
            auto *entry = find<QPushButton>(name);
            ASSERT_TRUE(entry) << name;
            ASSERT_TRUE(entry->isEnabled()) << name;
            entry->click();
        }
        // Not settled: the last page's first load is still under way.
        QCoreApplication::processEvents();
        EXPECT_NE(shown<PageFrame>(), nullptr);
        // Rejecting the hub must end the task even with the page still open over it.
        hub->reject();
        test::runTask(std::move(task));
        settle();
        // The QPointer is null once the hub's deferred deletion has run during settle.
        EXPECT_FALSE(hub);
        EXPECT_FALSE(find("hubScreen"));
    }
    // What the pages started ends on the event loop.
    settle();
}

TEST_F(MailboxSettingsScreens, WithoutAKeyTheKeyScreenComesFirstAndNothingElseWhenNoneIsMade)
{
    auto task = showMailboxSettings(&window, inputs());
    settle();
    // Without a stored key, the first page shown is the key screen, not the hub.
    ASSERT_TRUE(find("keyScreen"));
    shown<PageFrame>()->reject();
    test::runTask(std::move(task));
    settle();
    // Closing it without making a key ends the flow, and no hub follows.
    EXPECT_FALSE(shown<PageFrame>());
}

} // namespace
} // namespace veltrano::mailbox_settings
