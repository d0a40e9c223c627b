/*
 * Shows a MailboxKeyState as a page that is rebuilt from scratch on every changed(). Without a key
 * it offers set-up, or explains that the original key is missing. With a key it offers QR sharing,
 * a backup and a way to continue. Restore is offered in both cases. Backup and restore open the
 * key backup screen on top and read the key again once it closes, so a restored key shows up.
 * showKeyScreen puts the screen in a PageFrame, starts the first key read and reports whether the
 * page was accepted.
 */
#include "ui/mailbox_settings/key_screen.h"

#include "core/async/spawn.h"
#include "ui/mailbox_settings/key_backup_screen.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/qr_dialog.h"
#include "ui/mailbox_settings/screen_parts.h"

#include <QCoroSignal>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

KeyScreen::KeyScreen(MailboxKeyState &state, FileDialogs &fileDialogs, PageFrame &page)
    : QWidget(&page), _state(state), _fileDialogs(fileDialogs), _page(page)
{
    setObjectName(QStringLiteral("keyScreen"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Every change of the state rebuilds the whole layout, together with each button's enabled
    // flag.
    connect(&_state, &MailboxKeyState::changed, this, &KeyScreen::rebuild);
    rebuild();
}

void KeyScreen::rebuild()
{
    clearLayout(_layout);
    _layout->addWidget(paragraph(_state.email(), QStringLiteral("email"), this));
    _layout->addWidget(paragraph(_state.introduction(), QStringLiteral("introduction"), this));
    if (!_state.mailboxKey()) {
        _layout->addWidget(paragraph(
            QStringLiteral("Automatic setup could not find a saved key on this device. If another device already has "
                           "your settings, scan its QR or restore your key backup."),
            QStringLiteral("noKeyNote"), this));
        // offersSetUp() chooses between a set-up button and a note that the original key is
        // missing.
        if (_state.offersSetUp()) {
            QPushButton *setUp = button(QStringLiteral("Set up on this device"), QStringLiteral("setUpButton"),
                                        _state.setUpEnabled(), this);
            connect(setUp, &QPushButton::clicked, this, [this] { async::spawn(_state.setUp()); });
            _layout->addWidget(setUp, 0, Qt::AlignLeft);
        } else {
            _layout->addWidget(paragraph(
                QStringLiteral("The original key is missing. Creating a replacement would disconnect saved settings, "
                               "so restore it from a connected device or an encrypted key backup."),
                QStringLiteral("missingKeyNote"), this));
        }
    } else {
        _layout->addWidget(paragraph(_state.readyText(), QStringLiteral("readyNote"), this));
        QPushButton *share = button(QStringLiteral("Connect a device manually"), QStringLiteral("shareButton"),
                                    _state.keyActionsEnabled(), this);
        share->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
        connect(share, &QPushButton::clicked, this, &KeyScreen::share);
        QPushButton *save = button(QStringLiteral("Back up shared key"), QStringLiteral("backupButton"),
                                   _state.keyActionsEnabled(), this);
        connect(save, &QPushButton::clicked, this, [this] { async::spawn(backup(false)); });
        QPushButton *proceed = button(QStringLiteral("Continue to settings"), QStringLiteral("continueButton"),
                                      _state.keyActionsEnabled(), this);
        // The page is the context, so this handler goes away with the page. It accepts only when
        // the state allows leaving, the same test the page uses.
        connect(proceed, &QPushButton::clicked, &_page, [this] {
            if (_state.canLeave())
                _page.accept();
        });
        // The three key actions use the same left alignment as the restore button below.
        for (QPushButton *action : {share, save, proceed})
            _layout->addWidget(action, 0, Qt::AlignLeft);
    }
    QPushButton *restore = button(QStringLiteral("Restore key backup"), QStringLiteral("restoreButton"),
                                  _state.restoreEnabled(), this);
    connect(restore, &QPushButton::clicked, this, [this] { async::spawn(backup(true)); });
    // The page's buttons keep their width and stand at the left: the QR
    // dialog opens centred over this page, and full-width buttons with
    // centred labels showed only blank bars beside it.
    _layout->addWidget(restore, 0, Qt::AlignLeft);
    // The progress bar and the status line come last, below all the buttons.
    if (_state.busy())
        _layout->addWidget(progressBar(_state.busyText(), this));
    if (_state.statusMessage())
        _layout->addWidget(paragraph(*_state.statusMessage(), QStringLiteral("statusLine"), this));
}

void KeyScreen::share()
{
    // Ignored without a key or while busy.
    if (!_state.mailboxKey() || _state.busy())
        return;
    // A fresh invitation each time the dialog opens.
    auto *dialog = new QrDialog(_state.invitation(), this);
    // open() shows the dialog window-modal and returns at once; the dialog deletes itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QCoro::Task<void> KeyScreen::backup(bool restoreMode)
{
    // No backup screen opens while the state is busy.
    if (_state.busy())
        co_return;
    const QPointer<KeyScreen> guard(this);
    // The state pointer is taken before the await and used only if the key screen still exists
    // afterwards.
    MailboxKeyState *state = &_state;
    auto showing = showKeyBackupScreen(this, _state.setup(), restoreMode, _fileDialogs);
    co_await std::move(showing);
    if (!guard)
        co_return;
    // Reads the key again, so a key restored on the backup screen appears here.
    auto reading = state->reread();
    co_await std::move(reading);
}

QCoro::Task<std::optional<bool>> showKeyScreen(QWidget *context, MailboxKeySetup setup, FileDialogs &fileDialogs,
                                               Clock &clock)
{
    auto *page = new PageFrame(QStringLiteral("Connect mailbox settings"), context);
    page->setObjectName(QStringLiteral("keyScreenPage"));
    // The state is a child of the page and starts busy with the reading text until open()
    // finishes.
    auto *state = new MailboxKeyState(std::move(setup), clock, page);
    page->setCanLeave([state] { return state->canLeave(); });
    page->content()->addWidget(new KeyScreen(*state, fileDialogs, *page));
    // Spawned before runPage, so the first read runs while the page is shown.
    async::spawn(state->open());
    auto running = runPage(page);
    const int result = co_await std::move(running);
    // Only the "Continue to settings" handler accepts the page; any other close gives nullopt.
    co_return result == QDialog::Accepted ? std::optional(true) : std::nullopt;
}

} // namespace veltrano::mailbox_settings
