/*
 * Builds the widgets of the backup and restore screen from a KeyBackupState and keeps them in step
 * with it. Each passphrase field copies its text into the state on every change, and the buttons
 * spawn the state's choose() and submit() coroutines. The state's changed() signal drives
 * refresh(), which enables the controls only while idle, shows a progress bar that names the
 * current wait, and shows the status sentence. showKeyBackupScreen creates the page, a state
 * parented to that page, and the screen, and lets the page refuse to close while the state is
 * busy.
 */
#include "ui/mailbox_settings/key_backup_screen.h"

#include "core/async/spawn.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/screen_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

KeyBackupScreen::KeyBackupScreen(KeyBackupState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("keyBackupScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(paragraph(_state.email(), QStringLiteral("email"), this));
    layout->addWidget(paragraph(KeyBackupState::protectionNote(), QStringLiteral("protectionNote"), this));
    layout->addWidget(paragraph(_state.guidance(), QStringLiteral("guidance"), this));
    // Only restore mode has a chooser and a file-name label; otherwise _choose and _fileName stay
    // null, and refresh() checks for that.
    if (_state.restoreMode()) {
        _choose = button(QStringLiteral("Choose key backup"), QStringLiteral("chooseButton"), true, this);
        _choose->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        connect(_choose, &QPushButton::clicked, this, [this] { async::spawn(_state.choose()); });
        layout->addWidget(_choose);
        _fileName = paragraph(QString(), QStringLiteral("chosenFile"), this);
        layout->addWidget(_fileName);
    }
    _passphrase = passphraseField(QStringLiteral("Backup passphrase"), QStringLiteral("passphraseField"));
    layout->addWidget(_passphrase);
    // Every keystroke copies the field's text into the state, and submit() works only on the
    // state's copies.
    connect(_passphrase, &QLineEdit::textChanged, this, [this](const QString &text) { _state.setPassphrase(text); });
    // Back-up mode alone asks for a confirmation; in restore mode _confirmation stays null and the
    // state's confirmation stays empty.
    if (!_state.restoreMode()) {
        _confirmation = passphraseField(QStringLiteral("Confirm passphrase"), QStringLiteral("confirmationField"));
        layout->addWidget(_confirmation);
        connect(_confirmation, &QLineEdit::textChanged, this,
                [this](const QString &text) { _state.setConfirmation(text); });
    }
    _submit = button(_state.submitLabel(), QStringLiteral("submitButton"), true, this);
    connect(_submit, &QPushButton::clicked, this, [this] { async::spawn(_state.submit()); });
    layout->addWidget(_submit);
    // Starts with a bar whose text is empty, matching the empty _progressText, so the first wait
    // with a non-empty text replaces it.
    _progress = progressBar(QString(), this);
    layout->addWidget(_progress);
    _status = paragraph(QString(), QStringLiteral("statusLine"), this);
    layout->addWidget(_status);

    // runBusy emits changed() when an action starts and again when it ends, so each action
    // refreshes the screen at least twice.
    connect(&_state, &KeyBackupState::changed, this, &KeyBackupScreen::refresh);
    // Clearing a field emits textChanged, so the state's own copies are also set to empty through
    // the connections above.
    connect(&_state, &KeyBackupState::fieldsCleared, this, [this] {
        _passphrase->clear();
        if (_confirmation)
            _confirmation->clear();
    });
    // Brings the widgets in line with the state before the first changed() arrives.
    refresh();
}

KeyBackupScreen::~KeyBackupScreen()
{
    // No passphrase outlives the screen.
    _passphrase->clear();
    // The confirmation field exists only in back-up mode.
    if (_confirmation)
        _confirmation->clear();
}

QLineEdit *KeyBackupScreen::passphraseField(const QString &placeholder, const QString &objectName)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    field->setEchoMode(QLineEdit::Password);
    // Same limit as the state, so a field cannot hold more than 256 characters.
    field->setMaxLength(KeyBackupState::kMaxPassphraseChars);
    // No prediction, completion or learning of what is typed here.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                               | Qt::ImhNoPredictiveText | Qt::ImhPreferLatin);
    return field;
}

void KeyBackupScreen::refresh()
{
    const bool idle = !_state.busy();
    if (_choose)
        _choose->setEnabled(idle);
    if (_fileName) {
        // The label shows the chosen file's name and is hidden while no file has been chosen.
        _fileName->setText(_state.chosenFileName().value_or(QString()));
        _fileName->setVisible(_state.chosenFileName().has_value());
    }
    _passphrase->setEnabled(idle);
    if (_confirmation)
        _confirmation->setEnabled(idle);
    _submit->setEnabled(idle);
    // A new bar is built only when busy with a different text. For example, going from idle to
    // "Choosing the key backup…" builds a new bar; a later refresh with the same text keeps it.
    if (!idle && _progressText != _state.busyText()) {
        // Each wait says what it waits for above a bar of its own.
        QWidget *progress = progressBar(_state.busyText(), this);
        // replaceWidget hands back the layout item that held the old bar; that item is deleted
        // here, and the old widget on the next line.
        delete layout()->replaceWidget(_progress, progress);
        delete _progress;
        _progress = progress;
        _progressText = _state.busyText();
    }
    // When idle the bar is hidden but kept, along with its last text.
    _progress->setVisible(!idle);
    _status->setText(_state.statusMessage().value_or(QString()));
    _status->setVisible(_state.statusMessage().has_value());
}

QCoro::Task<void> showKeyBackupScreen(QWidget *context, MailboxKeySetup setup, bool restoreMode,
                                      FileDialogs &fileDialogs)
{
    auto *page = new PageFrame(QString(), context);
    page->setObjectName(QStringLiteral("keyBackupPage"));
    // The state is a child of the page, so it lasts as long as the page. It gets a new
    // MailboxKeyBackup and a picker and exporter built on the file dialogs.
    auto *state = new KeyBackupState(std::move(setup), restoreMode, MailboxKeyBackup(),
                                     AttachmentPicker::keyBackup(fileDialogs),
                                     AttachmentExporter::keyBackup(fileDialogs), page);
    page->setTitle(state->title());
    // The page asks the state before it closes, so the page cannot be left while an action runs.
    page->setCanLeave([state] { return state->canLeave(); });
    page->content()->addWidget(new KeyBackupScreen(*state, page));
    auto running = runPage(page);
    co_await std::move(running);
}

} // namespace veltrano::mailbox_settings
