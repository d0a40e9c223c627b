// The account setup screen offscreen, driven by object names: a dialog or
// a page by the window's width, the texts and enabled states, the secret
// never on screen, and screenshots in <build>/screenshots/.

#include "setup_fixture.h"

#include "support/screenshot.h"
#include "ui/setup/account_setup_screen.h"
#include "ui/setup/google_sign_in_button.h"
#include "ui/setup/show_account_setup.h"
#include "ui/theme/app_assets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

namespace veltrano::setup::test {
namespace {

class AccountSetupScreenTest : public AccountSetup {
protected:
    // Opens the screen through showAccountSetup over a window of `width`.
    AccountSetupFrame *show(int width, std::optional<ClientAccount> existing = std::nullopt, bool withGoogle = false)
    {
        // The width decides the form: 1000 gives a 600 × 704 dialog and 600 gives a frameless
        // page, as the first test shows.
        window.resize(width, 800);
        window.show();
        // The flow's task is kept so that result() or TearDown can run it to the end.
        task.emplace(showAccountSetup(&window, inputs(std::move(existing), withGoogle)));
        EXPECT_TRUE(veltrano::test::drainPostedEvents());
        return window.findChild<AccountSetupFrame *>();
    }
    // What the open flow gave back; the flow is over afterwards.
    std::optional<ClientAccount> result()
    {
        // The task is moved out and the optional reset before it runs, so neither a later result()
        // nor TearDown runs the same task a second time.
        QCoro::Task<std::optional<ClientAccount>> running = std::move(*task);
        task.reset();
        return runTask(std::move(running));
    }
    template <typename W> W *find(AccountSetupFrame *frame, const QString &name)
    {
        // A missing widget fails the test with its object name, but it is still returned as null.
        // Callers that go on to dereference it rely on the lookup having succeeded.
        W *widget = frame->findChild<W *>(name);
        EXPECT_TRUE(widget) << name.toStdString();
        return widget;
    }
    void type(AccountSetupFrame *frame, SetupField field, const QString &text)
    {
        // The field is cleared first, then filled with real key clicks, so textEdited fires as it
        // would for a user. A plain setText does not fire it.
        QLineEdit *edit = find<QLineEdit>(frame, QStringLiteral("account-") + labelOf(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    // The order matters. Open screens are cancelled first so the pending flow can finish, then the
    // task is run, and only then are the frames left under the window deleted.
    void TearDown() override
    {
        // Every flow ends: a screen still open is cancelled first.
        for (AccountSetupFrame *frame : window.findChildren<AccountSetupFrame *>())
            frame->state().cancel();
        if (task)
            result();
        for (AccountSetupFrame *frame : window.findChildren<AccountSetupFrame *>())
            delete frame;
    }

    QWidget window;
    std::optional<QCoro::Task<std::optional<ClientAccount>>> task;
};

TEST_F(AccountSetupScreenTest, DialogFrom700PixelsPageBelow)
{
    AccountSetupFrame *dialog = show(1000);
    ASSERT_TRUE(dialog);
    // At window width 1000 the dialog is 600 × 704 with a normal frame.
    EXPECT_EQ(dialog->width(), 600);
    EXPECT_EQ(dialog->height(), 704);
    EXPECT_FALSE(dialog->windowFlags() & Qt::FramelessWindowHint);
    veltrano::test::saveScreenshot(*dialog, QStringLiteral("account-setup-dialog"));
    EXPECT_TRUE(dialog->state().cancel());
    EXPECT_EQ(result(), std::nullopt);

    // At width 600 the screen becomes a frameless page covering the whole window. withGoogle adds
    // the Google button.
    AccountSetupFrame *page = show(600, std::nullopt, true);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(page->geometry(), window.geometry());
    EXPECT_TRUE(find<QAbstractButton>(page, QStringLiteral("google-sign-in")));
    veltrano::test::saveScreenshot(*page, QStringLiteral("account-setup-page"));
}

// The Google button is a light pill drawn around its label: 216 × 48 with
// fully rounded ends (the corners show what lies behind), at 45 % opacity
// while the screen is busy.
TEST_F(AccountSetupScreenTest, TheGoogleButtonIsALightPillFadedWhileBusy)
{
    QWidget behind;
    behind.setAutoFillBackground(true);
    // The dark grey backdrop, 0x40 in each channel, lets the corner pixel show whether the pill's
    // rounded ends let the background through.
    QPalette dark = behind.palette();
    dark.setColor(QPalette::Window, QColor(0x40, 0x40, 0x40));
    behind.setPalette(dark);
    behind.resize(300, 100);
    auto *button = new GoogleSignInButton(&behind);
    button->move(40, 20);
    behind.show();
    EXPECT_TRUE(veltrano::test::drainPostedEvents());
    EXPECT_EQ(button->size(), QSize(216, 48));
    EXPECT_EQ(button->accessibleName(), "Sign in with Google");

    // Grabs the whole backdrop and reads the pixel at the button's position plus `point`, so the
    // corners are seen together with what lies behind them.
    const auto at = [&](QPoint point) { return behind.grab().toImage().pixelColor(button->pos() + point); };
    // (1, 1) lies outside the rounded end of the pill. (20, 24) lies inside it, at half of the
    // 48-pixel height.
    const QPoint corner(1, 1), inside(20, 24);
    EXPECT_EQ(at(corner), QColor(0x40, 0x40, 0x40));
    EXPECT_EQ(at(inside), QColor(Qt::white));
    veltrano::test::saveScreenshot(behind, QStringLiteral("google-sign-in-button"));

    button->setEnabled(false);
    const QColor faded = at(inside);
    // At 45 % opacity, white over 0x40 gives 0.45 × 255 + 0.55 × 64 ≈ 114.8 + 35.2 = 150 in red,
    // within 3.
    EXPECT_NEAR(faded.red(), 0.45 * 255 + 0.55 * 0x40, 3);
    EXPECT_EQ(at(corner), QColor(0x40, 0x40, 0x40));
    veltrano::test::saveScreenshot(behind, QStringLiteral("google-sign-in-button-busy"));
}

// Without a privacy page the privacy button shows the notice the
// application ships, as plain read-only text, and opens nothing outside.
TEST_F(AccountSetupScreenTest, ThePrivacyButtonShowsTheShippedNotice)
{
    // An empty privacy page makes the button show the notice the application ships instead of
    // opening a page.
    privacyPage = QString();
    AccountSetupFrame *frame = show(1000, std::nullopt, true);
    ASSERT_TRUE(frame);
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("google-privacy-notice")), Qt::LeftButton);
    // A QPointer becomes null if the dialog is deleted on close, which is why the final wait
    // accepts either null or hidden.
    const QPointer<QDialog> notice = frame->findChild<QDialog *>(QStringLiteral("privacyNoticeDialog"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    auto *text = notice->findChild<QPlainTextEdit *>(QStringLiteral("privacyNoticeText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), AppAssets::privacyNotice());
    for (const char *heading : {"Veltrano privacy notice", "How Veltrano uses Google mail", "No tracking"})
        EXPECT_TRUE(text->toPlainText().contains(QLatin1String(heading))) << heading;
    // Nothing was handed to the opener, so no outside page was opened.
    EXPECT_TRUE(opener.opened.isEmpty());
    veltrano::test::saveScreenshot(*notice, QStringLiteral("privacy-notice"));
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("privacyNoticeClose")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !notice || !notice->isVisible(); }));
}

TEST_F(AccountSetupScreenTest, DrivenByObjectNames)
{
    AccountSetupFrame *frame = show(1000);
    ASSERT_TRUE(frame);
    EXPECT_EQ(find<QLabel>(frame, QStringLiteral("accountSetupTitle"))->text(), "Add an email account");
    // Without withGoogle the Google button is not created at all.
    EXPECT_FALSE(frame->findChild<QAbstractButton *>(QStringLiteral("google-sign-in"))) << "no Google client";
    auto *submit = find<QAbstractButton>(frame, QStringLiteral("account-submit"));
    EXPECT_EQ(submit->text(), "Sign in");
    EXPECT_EQ(submit->accessibleName(), "Sign in");

    // Both servers blank: a lookup and no sign-in.
    type(frame, SetupField::email, QStringLiteral("jane@example.org"));
    type(frame, SetupField::password, QStringLiteral("pw"));
    // The Yahoo help stays hidden for an example.org address.
    QWidget *yahoo = find<QWidget>(frame, QStringLiteral("yahoo-app-password-help"));
    EXPECT_TRUE(yahoo->isHidden());
    QTest::mouseClick(submit, Qt::LeftButton);
    auto *status = find<QLabel>(frame, QStringLiteral("account-status"));
    ASSERT_TRUE(waitUntil([&] { return status->text().startsWith(QStringLiteral("No supported settings found.")); }));
    EXPECT_TRUE(access->calls.isEmpty());

    // Only IMAP filled: "Required" under SMTP.
    type(frame, SetupField::imapHost, QStringLiteral("imap.example.org"));
    // Any edit hides the status left by the previous submit.
    EXPECT_TRUE(status->isHidden()) << "an edit removes the status";
    QTest::mouseClick(submit, Qt::LeftButton);
    auto *smtpError = find<QLabel>(frame, QStringLiteral("account-SMTP server-error"));
    ASSERT_TRUE(waitUntil([&] { return smtpError->isVisible(); }));
    EXPECT_EQ(smtpError->text(), "Required");

    // STARTTLS rewrites the port field on screen.
    auto *toggle = find<QAbstractButton>(frame, QStringLiteral("account-advanced"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto *smtpEncryption = find<QComboBox>(frame, QStringLiteral("account-smtp-encryption"));
    ASSERT_TRUE(smtpEncryption->isVisible());
    // setCurrentIndex does not emit activated, which QComboBox emits only for user picks, so the
    // signal is emitted by hand. Index 1 is STARTTLS, which rewrites the SMTP port to 587.
    smtpEncryption->setCurrentIndex(1);
    Q_EMIT smtpEncryption->activated(1);
    EXPECT_EQ(find<QLineEdit>(frame, QStringLiteral("account-SMTP port"))->text(), "587");

    // A held check disables every control, and Escape does not close.
    type(frame, SetupField::smtpHost, QStringLiteral("smtp.example.org"));
    // Holding keeps the sign-in check pending, so the busy state can be inspected until release().
    access->hold();
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return access->waiting() == 1; }));
    EXPECT_EQ(submit->text(), "Signing in\u2026");
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>(frame, QStringLiteral("account-cancel"))->isEnabled());
    EXPECT_FALSE(find<QLineEdit>(frame, QStringLiteral("account-Email address"))->isEnabled());
    EXPECT_TRUE(find<QWidget>(frame, QStringLiteral("account-progress"))->isVisible());
    // While busy, neither Escape nor close() dismisses the screen. close() returns false.
    QTest::keyClick(frame, Qt::Key_Escape);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    access->release();
    ASSERT_TRUE(waitUntil([&] { return task->isReady(); }));
    const std::optional<ClientAccount> saved = result();
    ASSERT_TRUE(saved);
    // The port 587 chosen through STARTTLS survives into the saved account.
    EXPECT_EQ(saved->smtpPort(), 587);
    EXPECT_EQ(saved->password(), "pw");
}

TEST_F(AccountSetupScreenTest, TheStoredPasswordNeverAppearsInAnyWidget)
{
    AccountSetupFrame *frame = show(1000, passwordAccount());
    ASSERT_TRUE(frame);
    // Checks both text() and displayText() of every line edit, plus the text of every label.
    const auto anywhere = [&](const QString &secret) {
        for (QLineEdit *edit : frame->findChildren<QLineEdit *>())
            if (edit->text().contains(secret) || edit->displayText().contains(secret))
                return true;
        for (QLabel *label : frame->findChildren<QLabel *>())
            if (label->text().contains(secret))
                return true;
        return false;
    };
    EXPECT_FALSE(anywhere(QStringLiteral("stored-secret-pw")));
    auto *eye = find<QAbstractButton>(frame, QStringLiteral("account-password-visibility"));
    EXPECT_EQ(eye->toolTip(), "Show password");
    // Even with the password shown, the stored secret does not appear, because the field never
    // holds it.
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_EQ(eye->toolTip(), "Hide password");
    EXPECT_FALSE(anywhere(QStringLiteral("stored-secret-pw")));
    EXPECT_EQ(find<QLabel>(frame, QStringLiteral("accountSetupTitle"))->text(), "Edit email account");
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("account-submit")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return task->isReady(); }));
    // Submitting with the password field untouched keeps the stored password.
    EXPECT_EQ(result()->password(), "stored-secret-pw") << "kept, not shown";
}

TEST_F(AccountSetupScreenTest, HostileTextInEveryField)
{
    AccountSetupFrame *frame = show(1000);
    ASSERT_TRUE(frame);
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("account-advanced")), Qt::LeftButton);
    // A right-to-left override, a right-to-left mark, two control characters and 10,000 Arabic
    // letters.
    const QString hostile = QStringLiteral("\u202E\u200F\x01\x7f") + QString(10'000, QChar(u'\u0645'));
    for (QLineEdit *edit : frame->findChildren<QLineEdit *>()) {
        edit->setText(hostile);
        // setText does not emit textEdited, so the signal is emitted by hand to make the screen
        // take each value.
        Q_EMIT edit->textEdited(hostile);
    }
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("account-submit")), Qt::LeftButton);
    auto *status = find<QLabel>(frame, QStringLiteral("account-status"));
    ASSERT_TRUE(waitUntil([&] { return status->isVisible() && !frame->state().busy(); }));
    // The input is refused before any sign-in, so the gateway is never called.
    EXPECT_TRUE(access->calls.isEmpty());
    // Forces a paint with the hostile text in every field. Painting must complete without failing.
    frame->grab();
    QTest::mouseClick(find<QAbstractButton>(frame, QStringLiteral("account-cancel")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return task->isReady(); }));
    // Cancel ends the flow without an account.
    EXPECT_EQ(result(), std::nullopt);
}

} // namespace
} // namespace veltrano::setup::test
