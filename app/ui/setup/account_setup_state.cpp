/*
 * Implements the account setup form's logic. Field text lives in _fields, keyed by SetupField.
 * Every edit clears the status sentence and emits changed so the screen can redraw. findSettings,
 * submit and signInWithGoogle are coroutines: each sets _busy, awaits a lookup or a sign-in check,
 * and then, after confirming through a QPointer that the object still exists and _shown is still
 * true, either shows a status or closes through _finish. failureMessage turns a caught exception
 * into the sentence the user sees, adding Yahoo or Zoho advice only when the settings were typed.
 */
#include "ui/setup/account_setup_state.h"

#include "core/errors.h"
#include "core/white_space.h"
#include "domain/mail_failure.h"
#include "mail/content/web_link_launcher.h"
#include "mail/oauth/oauth_failure.h"
#include "ui/product_links.h"

#include <QPointer>
#include <QRegularExpression>

namespace veltrano::setup {

namespace {

// Converts the trimmed result to a QString so callers can store it, compare it and call toLower on
// it.
QString trimmed(const QString &text) { return trimWhiteSpace(text).toString(); }

// A port as typed: a decimal integer, else 0. Digits past what a 64-bit
// number holds are not a number either, so nothing wraps into range.
qint64 portOf(const QString &text)
{
    // toLongLong clears ok for empty text, for non-digits and for values too large for qint64, so
    // "993" gives 993 while "" and "99x" both give 0.
    bool ok = false;
    const qint64 port = text.toLongLong(&ok, 10);
    return ok ? port : 0;
}

// Lists all eight SetupField values in the order _validateForm checks them for blanks.
constexpr SetupField kAllFields[] = {SetupField::displayName, SetupField::email,    SetupField::password,
                                     SetupField::imapHost,    SetupField::smtpHost, SetupField::username,
                                     SetupField::imapPort,    SetupField::smtpPort};

} // namespace

QString labelOf(SetupField field)
{
    // One case per enumerator; the final return is reached only by a value outside the enum.
    switch (field) {
    case SetupField::displayName: return QStringLiteral("Display name");
    case SetupField::email: return QStringLiteral("Email address");
    case SetupField::password: return QStringLiteral("Password or app password");
    case SetupField::imapHost: return QStringLiteral("IMAP server");
    case SetupField::smtpHost: return QStringLiteral("SMTP server");
    case SetupField::username: return QStringLiteral("Username (defaults to email)");
    case SetupField::imapPort: return QStringLiteral("IMAP port");
    case SetupField::smtpPort: return QStringLiteral("SMTP port");
    }
    return {};
}

AccountSetupState::AccountSetupState(AccountSetupInputs inputs, QObject *parent)
    : QObject(parent), _in(std::move(inputs))
{
    // A new account starts on the implicit-TLS ports 993 and 465. An existing account overwrites
    // them below.
    _fields[SetupField::imapPort] = QString::number(kDefaultImapPort);
    _fields[SetupField::smtpPort] = QString::number(kDefaultSmtpPort);
    if (!_in.existing)
        return;
    // The stored password is not copied: the field (and its eye button)
    // must never show a secret. An empty field keeps the stored one.
    const ClientAccount &a = *_in.existing;
    _fields[SetupField::displayName] = a.name();
    _fields[SetupField::email] = a.email();
    _fields[SetupField::username] = a.username();
    _fields[SetupField::imapHost] = a.imapHost();
    _fields[SetupField::smtpHost] = a.smtpHost();
    _fields[SetupField::imapPort] = QString::number(a.imapPort());
    _fields[SetupField::smtpPort] = QString::number(a.smtpPort());
    _imapStartTls = a.imapStartTls();
    _smtpStartTls = a.smtpStartTls();
    // Stays collapsed only when everything matches the defaults: username equals email, both
    // STARTTLS flags are off, and the ports are 993 and 465. An SMTP port of 587, for instance,
    // expands the section so the non-default value is visible.
    _advancedExpanded = !(a.username() == a.email() && !a.imapStartTls() && !a.smtpStartTls()
                          && a.imapPort() == kDefaultImapPort && a.smtpPort() == kDefaultSmtpPort);
}

AccountSetupState::~AccountSetupState()
{
    // operator[] inserts an empty entry if no password was ever typed. Otherwise the characters
    // are overwritten with zeros in place before the string is cleared.
    QString &password = _fields[SetupField::password];
    password.fill(QChar(u'\0'));
    password.clear();
}

QString AccountSetupState::title() const
{
    return editing() ? QStringLiteral("Edit email account") : QStringLiteral("Add an email account");
}

QString AccountSetupState::vaultNote() const
{
    // Tokens are mentioned only when a Google sign-in callback was supplied.
    return googleConfigured()
        ? QStringLiteral("Passwords and provider sign-in tokens stay in this device\u2019s secure vault.")
        : QStringLiteral("Passwords are stored in this device\u2019s secure vault.");
}

QString AccountSetupState::submitLabel() const
{
    // _findingSettings is set only by findSettings. A submit's own check and the Google sign-in
    // therefore both read "Signing in…".
    if (_busy)
        return _findingSettings ? QStringLiteral("Finding settings\u2026") : QStringLiteral("Signing in\u2026");
    return editing() ? QStringLiteral("Save changes") : QStringLiteral("Sign in");
}

std::optional<QString> AccountSetupState::fieldError(SetupField field) const
{
    // _errors is rebuilt only by _validateForm, so a "Required" mark stays after the user types
    // until the next submit.
    const auto found = _errors.constFind(field);
    if (found == _errors.constEnd())
        return std::nullopt;
    return *found;
}

bool AccountSetupState::required(SetupField field) const
{
    // Username is optional because account() falls back to the email address. The password is
    // optional only when editing an account that already holds a mail credential.
    switch (field) {
    case SetupField::displayName:
    case SetupField::username: return false;
    case SetupField::password:
        // When editing, an empty field keeps the stored credential.
        return !(_in.existing && _in.existing->hasMailCredential());
    default: return true;
    }
}

bool AccountSetupState::usesYahooMail() const
{
    const QString email = trimmed(text(SetupField::email));
    const qsizetype at = email.lastIndexOf(QLatin1Char('@'));
    const QString domain = at < 0 ? QString() : email.mid(at + 1).toLower();
    return autoconfig::ProviderAutoconfig::yahooDomains().contains(domain)
        || trimmed(text(SetupField::imapHost)).toLower() == QLatin1String(autoconfig::ProviderAutoconfig::kYahooImapHost)
        || trimmed(text(SetupField::smtpHost)).toLower() == QLatin1String(autoconfig::ProviderAutoconfig::kYahooSmtpHost);
}

bool AccountSetupState::usesZohoMail() const
{
    // Built once and reused. It matches "imappro.zoho.eu" or "smtp.zoho.com" but not
    // "mail.zoho.com".
    static const QRegularExpression zoho(QStringLiteral("^(imap|imappro|smtp|smtppro)\\.zoho\\."),
                                         QRegularExpression::CaseInsensitiveOption);
    return zoho.match(trimmed(text(SetupField::imapHost))).hasMatch()
        || zoho.match(trimmed(text(SetupField::smtpHost))).hasMatch();
}

void AccountSetupState::setText(SetupField field, const QString &value)
{
    // Writing back identical text is a no-op, so it neither clears the status nor emits changed.
    if (_fields.value(field) == value)
        return;
    _fields[field] = value;
    _statusMessage.reset();
    Q_EMIT changed();
}

void AccountSetupState::setImapStartTls(bool startTls)
{
    _imapStartTls = startTls;
    // Switching the mode also resets the port to that mode's standard value, replacing any custom
    // port: on gives 143, off gives 993.
    _fields[SetupField::imapPort] = QString::number(startTls ? kStartTlsImapPort : kDefaultImapPort);
    _statusMessage.reset();
    Q_EMIT changed();
}

void AccountSetupState::setSmtpStartTls(bool startTls)
{
    _smtpStartTls = startTls;
    _fields[SetupField::smtpPort] = QString::number(startTls ? kStartTlsSmtpPort : kDefaultSmtpPort);
    _statusMessage.reset();
    Q_EMIT changed();
}

void AccountSetupState::togglePasswordVisible()
{
    // The eye button does nothing while a sign-in or lookup is running.
    if (_busy)
        return;
    _passwordVisible = !_passwordVisible;
    Q_EMIT changed();
}

void AccountSetupState::_setStatus(std::optional<QString> text)
{
    _statusMessage = std::move(text);
    Q_EMIT changed();
}

QString AccountSetupState::_newId() const
{
    // Milliseconds since the epoch times 1000, in hex. One millisecond after the epoch gives 1000,
    // which becomes "3e8".
    return QString::number(_in.clock.now().toMSecsSinceEpoch() * 1000, 16);
}

ClientAccount AccountSetupState::account() const
{
    ClientAccount::Fields f;
    // Editing keeps the stored id; only a new account draws a fresh one from the clock.
    f.id = _in.existing ? _in.existing->id() : _newId();
    f.email = trimmed(text(SetupField::email));
    f.name = trimmed(text(SetupField::displayName));
    const QString username = trimmed(text(SetupField::username));
    f.username = username.isEmpty() ? f.email : username;
    // The password exactly as typed: spaces may belong to it.
    f.password = text(SetupField::password);
    f.imapHost = trimmed(text(SetupField::imapHost));
    f.smtpHost = trimmed(text(SetupField::smtpHost));
    f.imapPort = portOf(trimmed(text(SetupField::imapPort)));
    f.smtpPort = portOf(trimmed(text(SetupField::smtpPort)));
    f.imapStartTls = _imapStartTls;
    f.smtpStartTls = _smtpStartTls;
    // An empty password while editing carries over the whole stored sign-in, including any OAuth
    // tokens and their expiry, so a provider-signed account keeps working.
    if (_in.existing && f.password.isEmpty()) {
        // Nothing typed: the stored sign-in stays as it was.
        const ClientAccount &stored = *_in.existing;
        f.password = stored.password();
        f.authentication = stored.authentication();
        f.oauthProvider = stored.oauthProvider();
        f.oauthAccessToken = stored.oauthAccessToken();
        f.oauthRefreshToken = stored.oauthRefreshToken();
        f.oauthExpiresAtEpochSeconds = stored.oauthExpiresAtEpochSeconds();
    }
    return ClientAccount(std::move(f));
}

bool AccountSetupState::_validateForm()
{
    // Errors are recomputed from scratch, and changed is emitted even when the form is valid so
    // that earlier marks disappear.
    _errors.clear();
    for (const SetupField field : kAllFields)
        if (required(field) && trimmed(text(field)).isEmpty())
            _errors.insert(field, QStringLiteral("Required"));
    Q_EMIT changed();
    return _errors.isEmpty();
}

void AccountSetupState::_finish(std::optional<ClientAccount> account)
{
    // Clearing _shown makes closed fire at most once. Every action and every resumed coroutine
    // checks _shown, so nothing runs after closing.
    if (!_shown)
        return;
    _shown = false;
    Q_EMIT closed(std::move(account));
}

bool AccountSetupState::cancel()
{
    // Returns false rather than closing while a check is in flight.
    if (_busy || !_shown)
        return false;
    _finish(std::nullopt);
    return true;
}

QCoro::Task<void> AccountSetupState::findSettings()
{
    if (_busy || !_shown)
        co_return;
    const QPointer<AccountSetupState> self(this);
    const QString email = trimmed(text(SetupField::email));
    try {
        // Only the email's format is checked here; the returned domain is discarded. A malformed
        // address shows its message without ever entering the busy state.
        autoconfig::ProviderAutoconfig::domainFor(email);
    } catch (const FormatError &error) {
        _setStatus(error.message());
        Q_EMIT revealStatus();
        co_return;
    }
    _busy = true;
    _findingSettings = true;
    _setStatus(QStringLiteral("Looking for your provider\u2019s server settings\u2026"));
    std::optional<QString> status;
    try {
        auto finding = _in.autoconfig.find(email);
        const std::optional<autoconfig::MailServerSettings> found = co_await std::move(finding);
        // After the await the object may have been destroyed or the screen closed. In either case
        // the coroutine stops without touching any members.
        if (!self || !_shown)
            co_return;
        if (!found) {
            status = QStringLiteral("No supported settings found. Enter the server details from your email provider.");
        } else {
            _fields[SetupField::imapHost] = found->imapHost;
            _fields[SetupField::smtpHost] = found->smtpHost;
            _fields[SetupField::imapPort] = QString::number(found->imapPort);
            _fields[SetupField::smtpPort] = QString::number(found->smtpPort);
            _fields[SetupField::username] = found->username;
            _imapStartTls = found->imapStartTls;
            _smtpStartTls = found->smtpStartTls;
            // The found settings are put on view, and advancedGeneration is incremented each time
            // a lookup fills the form.
            _advancedExpanded = true;
            ++_advancedGeneration;
            // Evaluated after the hosts are filled, so Yahoo hosts returned by the lookup trigger
            // the app-password advice.
            status = usesYahooMail()
                ? QStringLiteral("Yahoo settings found. Create a Yahoo app password under Account Security > "
                                 "External connections and enter it below.")
                : QStringLiteral("Server settings found. Review them, then sign in.");
        }
    } catch (const FormatError &error) {
        status = error.message();
    } catch (...) {
        status = QStringLiteral("Could not find server settings. You can enter them manually.");
    }
    // This repeats the liveness check for the paths that arrived through a catch clause.
    if (!self || !_shown)
        co_return;
    _busy = false;
    _findingSettings = false;
    _setStatus(status);
    Q_EMIT revealStatus();
}

QCoro::Task<void> AccountSetupState::submit(bool offline)
{
    if (_busy || !_shown)
        co_return;
    const QPointer<AccountSetupState> self(this);
    const auto blank = [this](SetupField field) { return trimmed(text(field)).isEmpty(); };
    // A lookup runs first only when both hosts are blank, and the submit goes on only if it filled
    // both. With just one host blank, validation marks the other as Required instead.
    if (!offline && blank(SetupField::imapHost) && blank(SetupField::smtpHost)) {
        auto finding = findSettings();
        co_await std::move(finding);
        if (!self || !_shown || blank(SetupField::imapHost) || blank(SetupField::smtpHost))
            co_return;
    }
    if (!_validateForm())
        co_return;
    const ClientAccount candidate = account();
    try {
        // Validation failures go through the same message mapping as a failed connection, with the
        // provider advice switched on.
        candidate.validate();
    } catch (...) {
        _setStatus(failureMessage(std::current_exception(), true, usesYahooMail(), usesZohoMail()));
        Q_EMIT revealStatus();
        co_return;
    }
    // The offline submit closes with the account without any network check.
    if (offline) {
        _finish(candidate);
        co_return;
    }
    _busy = true;
    _setStatus(QStringLiteral("Checking IMAP and SMTP sign-in\u2026"));
    std::exception_ptr failure;
    try {
        auto verifying = _in.gateway.verifyFreshCredentials(candidate);
        co_await std::move(verifying);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && _shown)
        _settle(candidate, failure, true);
}

QCoro::Task<void> AccountSetupState::signInWithGoogle()
{
    if (_busy || !_shown || !_in.googleSignIn)
        co_return;
    const QPointer<AccountSetupState> self(this);
    _busy = true;
    _setStatus(QStringLiteral("Opening Google sign-in\u2026"));
    const QString id = _in.existing ? _in.existing->id() : _newId();
    std::exception_ptr failure;
    std::optional<ClientAccount> signedIn;
    try {
        auto signingIn = _in.googleSignIn(id, text(SetupField::displayName), text(SetupField::email));
        // Kept in an optional declared outside the try so the catch clauses can still reach the
        // signed-in account.
        signedIn.emplace(co_await std::move(signingIn));
        if (!self || !_shown)
            co_return;
        // The form adopts the address Google returned, so a later failure message appears next to
        // the right account.
        _fields[SetupField::email] = signedIn->email();
        _fields[SetupField::username] = signedIn->username();
        _setStatus(QStringLiteral("Checking Google mail access\u2026"));
        auto verifying = _in.gateway.verifyFreshCredentials(*signedIn);
        co_await std::move(verifying);
    } catch (const OutgoingMailVerificationFailure &) {
        // Reading works; sending is checked again on the first send.
        if (!self || !_shown)
            co_return;
        // Reading is confirmed, so the screen closes with the account. The window notice comes
        // after _finish because it is meant to appear once the screen is gone.
        _busy = false;
        _finish(signedIn);
        if (_in.windowNotice)
            _in.windowNotice(QStringLiteral(
                "Google is connected. Sending could not be checked yet; Veltrano will retry when you send."));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && _shown)
        _settle(signedIn, failure, false);
}

void AccountSetupState::_settle(std::optional<ClientAccount> checked, std::exception_ptr failure, bool typedSettings)
{
    _busy = false;
    if (!failure) {
        _finish(std::move(checked));
        return;
    }
    // Google failures get the plain message without Yahoo or Zoho advice, since no settings were
    // typed.
    _setStatus(typedSettings ? failureMessage(failure, true, usesYahooMail(), usesZohoMail())
                             : failureMessage(failure, false, false, false));
    Q_EMIT revealStatus();
}

void AccountSetupState::_openLink(const QString &url, const QString &failure)
{
    bool opened = false;
    try {
        // A missing launcher, a refusal and a thrown exception all count as not opened.
        opened = _in.launcher && _in.launcher->open(QUrl(url));
    } catch (...) {
        opened = false;
    }
    // The notice is emitted only while the screen is still shown.
    if (!opened && _shown)
        Q_EMIT transientNotice(failure);
}

void AccountSetupState::openYahooHelp()
{
    _openLink(QString::fromLatin1(ui::ProductLinks::yahooAppPasswordHelp), QStringLiteral("Could not open Yahoo help."));
}

void AccountSetupState::openPrivacyNotice()
{
    // With no page configured, the screen is asked to show the notice bundled with the
    // application.
    if (_in.privacyNotice.isEmpty()) {
        Q_EMIT privacyNoticeRequested();
        return;
    }
    _openLink(_in.privacyNotice, QStringLiteral("Could not open the privacy notice."));
}

QString AccountSetupState::failureMessage(std::exception_ptr failure, bool typedSettings, bool yahoo, bool zoho)
{
    try {
        // Rethrowing lets the catch clauses dispatch on the exception type, in order, so the first
        // matching type supplies the message.
        std::rethrow_exception(failure);
    } catch (const OAuthFailure &error) {
        return error.message();
    } catch (const FormatError &error) {
        return error.message();
    } catch (const MailFailure &error) {
        // Yahoo is checked before Zoho, so a Yahoo address used with Zoho hosts gets the Yahoo
        // advice.
        if (typedSettings && yahoo)
            return QStringLiteral("Yahoo rejected the mail connection. Use the full Yahoo email address and a Yahoo "
                                  "app password created under Account Security > External connections, then try "
                                  "again.");
        if (typedSettings && zoho)
            return QStringLiteral("Zoho rejected the mail connection. In Zoho Mail, open Settings > Mail accounts > "
                                  "IMAP. If IMAP says it is unavailable, your Zoho plan cannot be used with standard "
                                  "email clients. Otherwise enable IMAP and use a Zoho app-specific password.");
        return error.message();
    } catch (...) {
        return QStringLiteral("Connection test failed. Check the server settings.");
    }
}

} // namespace veltrano::setup
