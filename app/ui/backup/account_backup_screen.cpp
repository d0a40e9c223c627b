/*
 * Builds the account backup page and keeps it in step with its AccountBackupState. User input
 * flows one way into the state: mode clicks, passphrase edits, file choice and submit. Every
 * change comes back through the state's changed() signal to refresh(), which sets each widget's
 * visibility, enablement and text from the state alone. The state is this widget's child; the
 * destructor detaches it before Qt deletes it. requestClose refuses to emit closed() while an
 * action runs.
 */
#include "ui/backup/account_backup_screen.h"

#include "core/async/spawn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::ui {

namespace {

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Server sentences and file names are shown as they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// This is the text under the mode buttons; refresh() picks it from the state's current mode.
QString modeText(bool importMode)
{
    return importMode ? QStringLiteral("Import accounts, passwords or provider authorization, sender identities, "
                                       "signatures, shared settings keys, and appearance settings. Existing "
                                       "accounts with the same address are updated; other accounts remain.")
                      : QStringLiteral("Save accounts, passwords or provider authorization, sender identities, "
                                       "signatures, shared settings keys, and appearance settings in one "
                                       "encrypted file.");
}

} // namespace

// field and count are out-parameters: the caller receives the new line edit and counter label and
// stores them in its members.
QWidget *AccountBackupScreen::passphraseField(const QString &label, QLineEdit *&field, QLabel *&count,
                                              QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new QLabel(label, box));
    field = new QLineEdit(box);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setEchoMode(QLineEdit::Password);
    // The field counts UTF-16 units: room for 256 characters outside the
    // basic plane; the length rule itself is checked on submit.
    field->setMaxLength(2 * AccountBackupState::kMaxPassphraseChars);
    // No prediction or learning of what is typed here.
    field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhHiddenText);
    layout->addWidget(field);
    count = new QLabel(box);
    count->setAlignment(Qt::AlignRight);
    layout->addWidget(count);
    return box;
}

AccountBackupScreen::AccountBackupScreen(AccountBackupInputs inputs, QWidget *parent)
    : QWidget(parent), _state(new AccountBackupState(std::move(inputs), this))
{
    setObjectName(QStringLiteral("accountBackupScreen"));
    auto *outer = new QVBoxLayout(this);
    auto *titleBar = new QHBoxLayout;
    _back = new QToolButton(this);
    _back->setObjectName(QStringLiteral("backButton"));
    _back->setArrowType(Qt::LeftArrow);
    _back->setAccessibleName(QStringLiteral("Back"));
    auto *title = new QLabel(QStringLiteral("Account backup"), this);
    QFont titleFont = title->font();
    // The title is 30% larger than the default label font; for example, 10 pt becomes 13 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    titleBar->addWidget(_back);
    titleBar->addWidget(title, 1);
    outer->addLayout(titleBar);

    // Everything below the title bar scrolls, so the title and back button stay in place on short
    // windows.
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    auto *modes = new QHBoxLayout;
    _backUpMode = new QPushButton(QIcon::fromTheme(QStringLiteral("document-save")), QStringLiteral("Back up"), content);
    _backUpMode->setObjectName(QStringLiteral("backUpMode"));
    _importMode =
        new QPushButton(QIcon::fromTheme(QStringLiteral("document-revert")), QStringLiteral("Import"), content);
    _importMode->setObjectName(QStringLiteral("importMode"));
    // Both mode buttons are checkable but not mutually exclusive. refresh() sets which one is
    // checked from the state, so a click that unchecks the current mode's button is checked again
    // on the next refresh.
    for (QPushButton *b : {_backUpMode, _importMode}) {
        b->setCheckable(true);
        b->setAutoExclusive(false);
        modes->addWidget(b);
    }
    modes->addStretch(1);
    layout->addLayout(modes);
    _modeText = wrappedLabel(QString(), content);
    _modeText->setObjectName(QStringLiteral("modeText"));
    layout->addWidget(_modeText);
    layout->addWidget(wrappedLabel(QStringLiteral("Downloaded mail, local drafts and the notification permission "
                                                  "are not part of the backup. Veltrano cannot recover a forgotten "
                                                  "backup passphrase."),
                                   content));
    layout->addWidget(wrappedLabel(QStringLiteral("Google or Microsoft may ask you to sign in again if the provider "
                                                  "rejects an authorization copied to a new device."),
                                   content));
    _chooseFile =
        new QPushButton(QIcon::fromTheme(QStringLiteral("folder-open")), QStringLiteral("Choose account backup"), content);
    _chooseFile->setObjectName(QStringLiteral("chooseFile"));
    layout->addWidget(_chooseFile, 0, Qt::AlignLeft);
    _fileName = new QLabel(content);
    _fileName->setObjectName(QStringLiteral("fileName"));
    _fileName->setTextFormat(Qt::PlainText);
    layout->addWidget(_fileName);
    layout->addWidget(passphraseField(QStringLiteral("Backup passphrase"), _passphrase, _passphraseCount, content));
    _passphrase->setObjectName(QStringLiteral("passphrase"));
    _passphraseCount->setObjectName(QStringLiteral("passphraseCount"));
    _confirmationBox = passphraseField(QStringLiteral("Confirm passphrase"), _confirmation, _confirmationCount, content);
    _confirmation->setObjectName(QStringLiteral("confirmation"));
    _confirmationCount->setObjectName(QStringLiteral("confirmationCount"));
    layout->addWidget(_confirmationBox);
    _submit = new QPushButton(content);
    _submit->setObjectName(QStringLiteral("submit"));
    _submit->setDefault(true);
    layout->addWidget(_submit, 0, Qt::AlignLeft);
    _progress = new QProgressBar(content);
    _progress->setObjectName(QStringLiteral("progress"));
    // A range of 0 to 0 turns the bar into an indeterminate busy indicator; refresh() shows it
    // only while the state is busy.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    layout->addWidget(_progress);
    _status = wrappedLabel(QString(), content);
    _status->setObjectName(QStringLiteral("status"));
    _status->setTextFormat(Qt::PlainText);
    layout->addWidget(_status);
    layout->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    // Back goes through requestClose, so navigation is refused while an action runs.
    connect(_back, &QToolButton::clicked, this, &AccountBackupScreen::requestClose);
    connect(_backUpMode, &QPushButton::clicked, this, [this] { _state->setImportMode(false); });
    connect(_importMode, &QPushButton::clicked, this, [this] { _state->setImportMode(true); });
    // textEdited fires only for user edits, not for the setText calls in refresh(), so pushing
    // state text back into the field does not loop. refresh() is called here so the counter
    // follows each keystroke.
    connect(_passphrase, &QLineEdit::textEdited, this, [this](const QString &text) {
        _state->setPassphrase(text);
        refresh();
    });
    connect(_confirmation, &QLineEdit::textEdited, this, [this](const QString &text) {
        _state->setConfirmation(text);
        refresh();
    });
    // The returned task is handed to async::spawn; its outcome reaches the page only through
    // changed(), which is connected below.
    connect(_chooseFile, &QPushButton::clicked, this, [this] { async::spawn(_state->chooseFile()); });
    connect(_submit, &QPushButton::clicked, this, [this] { async::spawn(_state->submit()); });
    connect(_state, &AccountBackupState::changed, this, &AccountBackupScreen::refresh);
    // Initial paint from the state, before any signal arrives.
    refresh();
}

AccountBackupScreen::~AccountBackupScreen() { _state->detach(); }

void AccountBackupScreen::requestClose()
{
    // The request is ignored, not queued, while busy; the user must press back again later.
    if (!_state->busy())
        Q_EMIT closed();
}

void AccountBackupScreen::refresh()
{
    const AccountBackupState &s = *_state;
    const bool busy = s.busy();
    const bool importing = s.importMode();
    _backUpMode->setChecked(!importing);
    _importMode->setChecked(importing);
    _back->setEnabled(!busy);
    _backUpMode->setEnabled(!busy);
    _importMode->setEnabled(!busy);
    _modeText->setText(modeText(importing));
    _chooseFile->setVisible(importing);
    _chooseFile->setEnabled(!busy);
    _fileName->setVisible(importing && s.backupFile().has_value());
    _fileName->setText(s.backupFile() ? s.backupFile()->name() : QString());
    // Fields are rewritten only when they differ, so an ordinary keystroke does not reset the
    // cursor. They do change when the state clears its passphrases, after a mode switch or a
    // finished action.
    if (_passphrase->text() != s.passphrase())
        _passphrase->setText(s.passphrase());
    if (_confirmation->text() != s.confirmation())
        _confirmation->setText(s.confirmation());
    _passphrase->setEnabled(!busy);
    // The confirmation field belongs only to saving; importing uses the passphrase alone.
    _confirmationBox->setVisible(!importing);
    // Characters as the limit counts them: a pair of surrogates is one.
    const auto counter = [](const QString &text) {
        // toUcs4 turns each surrogate pair into one code point. For example, one emoji followed by
        // "ab" is four UTF-16 units but shows as 3.
        return QStringLiteral("%1/%2").arg(text.toUcs4().size()).arg(AccountBackupState::kMaxPassphraseChars);
    };
    _passphraseCount->setText(counter(_passphrase->text()));
    _confirmationCount->setText(counter(_confirmation->text()));
    _confirmation->setEnabled(!busy);
    // The submit button's label follows the mode, so one button serves both actions.
    _submit->setText(importing ? QStringLiteral("Import accounts") : QStringLiteral("Save encrypted backup"));
    _submit->setEnabled(!busy);
    _progress->setVisible(busy);
    // The status line is hidden while the state holds no message. run() clears the message at the
    // start of every action.
    _status->setVisible(s.statusMessage().has_value());
    _status->setText(s.statusMessage().value_or(QString()));
    if (s.statusMessage()) {
        // A live region: screen readers announce each new sentence.
        _status->setAccessibleName(*s.statusMessage());
    }
}

} // namespace veltrano::ui
