/*
 * Builds the account setup form over an AccountSetupState and mirrors that state. Each text field
 * writes user edits into the state. _refresh, run on the state's changed signal and at
 * construction, pushes texts, field errors, busy enabling, password visibility, encryption choices
 * and status back into the widgets. Buttons spawn the state's coroutines for Google sign-in,
 * server lookup and submit. The state also emits timed notices, privacy-notice requests and
 * requests to scroll the status into view, each handled here. Edits and error labels are kept in
 * two maps keyed by SetupField, which _refresh walks.
 */
#include "ui/setup/account_setup_screen.h"

#include "ui/setup/google_sign_in_button.h"

#include "core/async/spawn.h"
#include "ui/about/privacy_notice_dialog.h"
#include "ui/product_links.h"
#include "ui/theme/application_theme.h"
#include "ui/window/window_icons.h"

#include <QAccessible>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltrano::setup {

namespace {

QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAccessibleName(text);
    return b;
}

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Server sentences and file names are shown as they are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QComboBox *encryptionChoice(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(QStringLiteral("Encryption"));
    box->setToolTip(QStringLiteral("Encryption"));
    // Item data is the STARTTLS flag: index 0 is TLS (false), index 1 STARTTLS (true); _refresh
    // maps the flag back by this order.
    box->addItem(QStringLiteral("TLS"), false);
    box->addItem(QStringLiteral("STARTTLS"), true);
    return box;
}

} // namespace

// Creates a caption, an edit and a hidden error label, wires user edits into the state and
// registers edit and error under the field for _refresh; the edit is returned for further setup by
// the caller.
QLineEdit *AccountSetupScreen::_field(SetupField field, QWidget *parent, QVBoxLayout *column)
{
    const QString label = labelOf(field);
    auto *caption = new QLabel(label, parent);
    auto *edit = new QLineEdit(parent);
    // Object names are "account-" plus the label, and the error label adds "-error".
    edit->setObjectName(QStringLiteral("account-") + label);
    edit->setAccessibleName(label);
    caption->setBuddy(edit);
    edit->setText(_state.text(field));
    // textEdited ignores setText, so _refresh writing the state's text does not echo back.
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString &text) { _state.setText(field, text); });
    auto *error = new QLabel(parent);
    error->setObjectName(edit->objectName() + QStringLiteral("-error"));
    // The error colour is read from the application theme once, at creation.
    error->setStyleSheet(QStringLiteral("color: %1;").arg(applicationTheme().scheme.error.name()));
    error->hide();
    column->addWidget(caption);
    column->addWidget(edit);
    column->addWidget(error);
    _fields.insert(field, edit);
    _errors.insert(field, error);
    return edit;
}

AccountSetupScreen::AccountSetupScreen(AccountSetupState &state, QWidget *parent) : QWidget(parent), _state(state)
{
    setObjectName(QStringLiteral("accountSetup"));
    auto *outer = new QVBoxLayout(this);
    auto *title = new QLabel(_state.title(), this);
    title->setObjectName(QStringLiteral("accountSetupTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    outer->addWidget(title);

    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(_scroll);
    auto *column = new QVBoxLayout(content);
    auto *heading = new QLabel(QStringLiteral("Standard IMAP / SMTP"), content);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);
    column->addWidget(wrapped(_state.vaultNote(), content));
    _field(SetupField::displayName, content, column);
    _field(SetupField::email, content, column)->setInputMethodHints(Qt::ImhEmailCharactersOnly);

    // The Google widgets exist only when Google is configured; _refresh touches them only when
    // _google is set.
    if (_state.googleConfigured()) {
        _google = new GoogleSignInButton(content);
        column->addWidget(_google, 0, Qt::AlignHCenter);
        connect(_google, &QPushButton::clicked, this, [this] {
            // Focus moves to the screen before the asynchronous call starts, taking it off the
            // current field.
            setFocus();
            async::spawn(_state.signInWithGoogle());
        });
        auto *use = wrapped(QStringLiteral("Veltrano uses Google mail access only to display, send, organize, and "
                                           "notify you about mail you connect."),
                            content);
        use->setAlignment(Qt::AlignHCenter);
        column->addWidget(use);
        _privacy = button(QStringLiteral("How Veltrano uses Google mail"), QStringLiteral("google-privacy-notice"),
                          content);
        _privacy->setFlat(true);
        column->addWidget(_privacy, 0, Qt::AlignHCenter);
        connect(_privacy, &QPushButton::clicked, this, [this] { _state.openPrivacyNotice(); });
        // The state asks for the privacy notice, and it is shown over this screen.
        connect(&_state, &AccountSetupState::privacyNoticeRequested, this, [this] { about::showPrivacyNotice(this); });
        auto *divider = new QLabel(QStringLiteral("or use IMAP / SMTP"), content);
        divider->setAlignment(Qt::AlignHCenter);
        column->addWidget(divider);
    }

    _find = button(QStringLiteral("Find server settings"), QStringLiteral("account-find-settings"), content);
    _find->setIcon(ui::glyphIcon(ui::Glyph::search, palette().color(QPalette::ButtonText)));
    _find->setFlat(true);
    column->addWidget(_find, 0, Qt::AlignLeft);
    connect(_find, &QPushButton::clicked, this, [this] {
        setFocus();
        async::spawn(_state.findSettings());
    });

    QLineEdit *password = _field(SetupField::password, content, column);
    password->setEchoMode(QLineEdit::Password);
    // Hints ask input methods to hide the text and not to predict or learn it.
    password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    _eye = new QToolButton(password);
    _eye->setObjectName(QStringLiteral("account-password-visibility"));
    _eye->setCursor(Qt::ArrowCursor);
    auto *passwordRow = new QHBoxLayout;
    // The row is inserted at the edit's position before the edit is taken out of the column, so
    // the password keeps its place between the other fields.
    column->insertLayout(column->indexOf(password), passwordRow);
    column->removeWidget(password);
    passwordRow->addWidget(password, 1);
    passwordRow->addWidget(_eye);
    connect(_eye, &QToolButton::clicked, this, [this] { _state.togglePasswordVisible(); });

    // The Yahoo help row is shown only when the state reports Yahoo mail.
    _yahooRow = new QWidget(content);
    _yahooRow->setObjectName(QStringLiteral("yahoo-app-password-help"));
    auto *yahoo = new QHBoxLayout(_yahooRow);
    yahoo->setContentsMargins(0, 0, 0, 0);
    yahoo->addWidget(wrapped(QStringLiteral("Manual Yahoo setup requires an app password."), _yahooRow), 1);
    auto *howTo = button(QStringLiteral("How to get one"), QStringLiteral("yahoo-app-password-how"), _yahooRow);
    howTo->setFlat(true);
    yahoo->addWidget(howTo);
    connect(howTo, &QPushButton::clicked, this, [this] { _state.openYahooHelp(); });
    column->addWidget(_yahooRow);

    _field(SetupField::imapHost, content, column)->setPlaceholderText(QString::fromLatin1(ui::ProductLinks::imapHostHint));
    _field(SetupField::smtpHost, content, column)->setPlaceholderText(QString::fromLatin1(ui::ProductLinks::smtpHostHint));

    _advancedToggle = new QToolButton(content);
    _advancedToggle->setObjectName(QStringLiteral("account-advanced"));
    _advancedToggle->setText(QStringLiteral("Advanced connection settings\nUsername, ports and encryption"));
    _advancedToggle->setAccessibleName(QStringLiteral("Advanced connection settings"));
    _advancedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _advancedToggle->setCheckable(true);
    column->addWidget(_advancedToggle);
    // Collapsed, the fields stay alive: they are still validated on submit.
    _advanced = new QWidget(content);
    auto *advanced = new QVBoxLayout(_advanced);
    advanced->setContentsMargins(0, 0, 0, 0);
    _field(SetupField::username, _advanced, advanced);
    _field(SetupField::imapPort, _advanced, advanced)->setInputMethodHints(Qt::ImhDigitsOnly);
    _imapEncryption = encryptionChoice(QStringLiteral("account-imap-encryption"), _advanced);
    advanced->addWidget(_imapEncryption);
    _field(SetupField::smtpPort, _advanced, advanced)->setInputMethodHints(Qt::ImhDigitsOnly);
    _smtpEncryption = encryptionChoice(QStringLiteral("account-smtp-encryption"), _advanced);
    advanced->addWidget(_smtpEncryption);
    advanced->addWidget(wrapped(QStringLiteral("You can save these settings while offline and connect later."), _advanced));
    _saveOffline = button(QStringLiteral("Save without checking"), QStringLiteral("account-save-offline"), _advanced);
    _saveOffline->setFlat(true);
    advanced->addWidget(_saveOffline, 0, Qt::AlignLeft);
    column->addWidget(_advanced);
    // Toggling stores the expansion in the state and shows or hides the fields; a setChecked from
    // code emits this too.
    connect(_advancedToggle, &QToolButton::toggled, this, [this](bool open) {
        _state.setAdvancedExpanded(open);
        _advanced->setVisible(open);
    });
    connect(_imapEncryption, &QComboBox::activated, this,
            [this](int index) { _state.setImapStartTls(_imapEncryption->itemData(index).toBool()); });
    connect(_smtpEncryption, &QComboBox::activated, this,
            [this](int index) { _state.setSmtpStartTls(_smtpEncryption->itemData(index).toBool()); });
    // Passes true to submit; the main button calls submit() without an argument.
    connect(_saveOffline, &QPushButton::clicked, this, [this] { async::spawn(_state.submit(true)); });

    _progress = new QProgressBar(content);
    _progress->setObjectName(QStringLiteral("account-progress"));
    // A 0..0 range makes the bar an indeterminate busy indicator.
    _progress->setRange(0, 0);
    _progress->setMaximumHeight(4);
    _progress->setTextVisible(false);
    column->addWidget(_progress);
    _status = wrapped(QString(), content);
    _status->setObjectName(QStringLiteral("account-status"));
    // The status can be selected with the mouse, so server messages can be copied.
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(_status);
    _notice = wrapped(QString(), content);
    _notice->setObjectName(QStringLiteral("account-notice"));
    _notice->hide();
    column->addWidget(_notice);
    column->addStretch();
    _scroll->setWidget(content);
    outer->addWidget(_scroll, 1);

    auto *bar = new QHBoxLayout;
    bar->addStretch();
    _cancel = button(QStringLiteral("Cancel"), QStringLiteral("account-cancel"), this);
    _submit = button(_state.submitLabel(), QStringLiteral("account-submit"), this);
    _submit->setDefault(true);
    bar->addWidget(_cancel);
    bar->addWidget(_submit);
    outer->addLayout(bar);
    connect(_cancel, &QPushButton::clicked, this, [this] { _state.cancel(); });
    connect(_submit, &QPushButton::clicked, this, [this] {
        setFocus();
        async::spawn(_state.submit());
    });

    // Single-shot and restarted by each notice, so the latest notice stays the full
    // kLinkNoticeTime before hiding.
    _noticeTimer = new QTimer(this);
    _noticeTimer->setSingleShot(true);
    connect(_noticeTimer, &QTimer::timeout, _notice, &QWidget::hide);
    connect(&_state, &AccountSetupState::transientNotice, this, [this](const QString &text) {
        _notice->setText(text);
        _notice->show();
        _noticeTimer->start(AccountSetupState::kLinkNoticeTime);
    });
    connect(&_state, &AccountSetupState::changed, this, &AccountSetupScreen::_refresh);
    connect(&_state, &AccountSetupState::revealStatus, this, [this] {
        // After the next frame: the status label has its size by then.
        QTimer::singleShot(0, this, &AccountSetupScreen::_revealStatus);
    });
    // The generation is remembered so _refresh re-applies the expansion only when the state
    // changes it, leaving the toggle alone otherwise.
    _advancedGeneration = _state.advancedGeneration();
    _advancedToggle->setChecked(_state.advancedExpanded());
    // Set directly because setChecked emits toggled only on a change, and the panel starts
    // visible.
    _advanced->setVisible(_state.advancedExpanded());
    _refresh();
}

AccountSetupScreen::~AccountSetupScreen()
{
    // Empties the password edit when the screen goes; value() gives null for an unregistered
    // field.
    if (QLineEdit *password = _fields.value(SetupField::password))
        password->clear();
}

void AccountSetupScreen::_refresh()
{
    const bool busy = _state.busy();
    for (auto it = _fields.cbegin(); it != _fields.cend(); ++it) {
        QLineEdit *edit = it.value();
        const QString text = _state.text(it.key());
        // Comparing first keeps the cursor and selection of a field whose text did not change,
        // since setText resets them.
        if (edit->text() != text)
            edit->setText(text);
        edit->setEnabled(!busy);
        QLabel *error = _errors.value(it.key());
        const std::optional<QString> message = _state.fieldError(it.key());
        error->setText(message.value_or(QString()));
        error->setVisible(message.has_value());
    }
    // The password edit is always registered by the constructor, so value() finds it.
    _fields.value(SetupField::password)
        ->setEchoMode(_state.passwordVisible() ? QLineEdit::Normal : QLineEdit::Password);
    const QString eyeTip = _state.passwordVisible() ? QStringLiteral("Hide password") : QStringLiteral("Show password");
    _eye->setToolTip(eyeTip);
    _eye->setText(_state.passwordVisible() ? QStringLiteral("Hide") : QStringLiteral("Show"));
    _eye->setAccessibleName(eyeTip);
    _eye->setEnabled(!busy);
    if (_google) {
        _google->setEnabled(!busy);
        _privacy->setEnabled(!busy);
    }
    _find->setEnabled(!busy);
    _yahooRow->setVisible(_state.usesYahooMail());
    _yahooRow->setEnabled(!busy);
    // Only a new generation overrides the toggle; its toggled signal then updates the state and
    // the panel.
    if (_state.advancedGeneration() != _advancedGeneration) {
        _advancedGeneration = _state.advancedGeneration();
        _advancedToggle->setChecked(_state.advancedExpanded());
    }
    _advancedToggle->setEnabled(!busy);
    // The index follows the item order of encryptionChoice: 1 for STARTTLS, 0 for TLS.
    _imapEncryption->setCurrentIndex(_state.imapStartTls() ? 1 : 0);
    _smtpEncryption->setCurrentIndex(_state.smtpStartTls() ? 1 : 0);
    _imapEncryption->setEnabled(!busy);
    _smtpEncryption->setEnabled(!busy);
    _saveOffline->setEnabled(!busy);
    _progress->setVisible(busy);
    const QString status = _state.statusMessage().value_or(QString());
    // Only a new status text updates the accessible name and sends NameChanged, so the same
    // sentence is not announced twice.
    if (_status->text() != status) {
        _status->setText(status);
        _status->setAccessibleName(status);
        // A live region: screen readers announce every new sentence.
        QAccessibleEvent event(_status, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    _status->setVisible(_state.statusMessage().has_value());
    _cancel->setEnabled(!busy);
    _submit->setEnabled(!busy);
    // The label is re-read each time because the state may change it.
    _submit->setText(_state.submitLabel());
}

void AccountSetupScreen::_revealStatus()
{
    // Scrolls only while the screen is shown and the status label is visible; a hidden label has
    // nothing to reveal.
    if (_state.shown() && _status->isVisible())
        _scroll->ensureWidgetVisible(_status);
}

} // namespace veltrano::setup
