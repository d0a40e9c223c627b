#pragma once
// What the account setup screen works on: the form's fields, the settings
// lookup, the checked and unchecked submits, the Google sign-in and the
// provider-specific advice. It writes nothing to any store: it closes with
// the account to save, or with nothing after "Cancel". Everything runs on
// the UI thread; every step that continues after a wait first checks that
// the screen is still shown.
//
// Editing keeps what the form does not show: the stored password stays
// (the field starts empty so the secret is never on screen) unless a new one
// is typed, and an account signed in with a provider keeps its sign-in
// unless the user types a password or signs in again.

#include "domain/client_account.h"
#include "mail/access/mail_access.h"
#include "mail/autoconfig/provider_autoconfig.h"
#include "platform/clock.h"
#include "ui/product_links.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>

#include <functional>
#include <optional>

namespace veltrano::content {
class WebLinkLauncher;
}

namespace veltrano::setup {

enum class SetupField { displayName, email, password, imapHost, smtpHost, username, imapPort, smtpPort };

// The field's label, also the object name's suffix ("account-" + label).
QString labelOf(SetupField field);

struct AccountSetupInputs {
    // Google's desktop sign-in: (account id, display name, e-mail hint) ->
    // the signed-in account. Empty when the build has no Google client.
    using GoogleSignIn = std::function<QCoro::Task<ClientAccount>(QString id, QString name, QString emailHint)>;

    // The workspace's mail access, lent for the sign-in checks.
    MailAccess &gateway;
    std::optional<ClientAccount> existing;
    autoconfig::ProviderAutoconfig autoconfig;
    GoogleSignIn googleSignIn{};
    const content::WebLinkLauncher *launcher = nullptr;
    Clock &clock;
    // A short notice for the window, shown after the screen has closed.
    std::function<void(QString)> windowNotice{};
    // The privacy notice page; empty: the notice shipped with the
    // application is shown instead.
    QString privacyNotice = QString::fromUtf8(ui::ProductLinks::privacyNotice);
};

class AccountSetupState : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultImapPort = 993;
    static constexpr int kDefaultSmtpPort = 465;
    static constexpr int kStartTlsImapPort = 143;
    static constexpr int kStartTlsSmtpPort = 587;
    static constexpr std::chrono::milliseconds kLinkNoticeTime{4'000};

    explicit AccountSetupState(AccountSetupInputs inputs, QObject *parent = nullptr);
    // The typed password is overwritten before it is released.
    ~AccountSetupState() override;

    // ---- what the screen shows ----
    bool editing() const { return _in.existing.has_value(); }
    bool googleConfigured() const { return bool(_in.googleSignIn); }
    QString title() const;
    QString vaultNote() const;
    QString submitLabel() const;
    QString text(SetupField field) const { return _fields.value(field); }
    bool imapStartTls() const { return _imapStartTls; }
    bool smtpStartTls() const { return _smtpStartTls; }
    bool busy() const { return _busy; }
    bool findingSettings() const { return _findingSettings; }
    bool passwordVisible() const { return _passwordVisible; }
    bool advancedExpanded() const { return _advancedExpanded; }
    int advancedGeneration() const { return _advancedGeneration; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    // "Required" under a field after a submit found it blank.
    std::optional<QString> fieldError(SetupField field) const;
    bool required(SetupField field) const;
    bool usesYahooMail() const;
    bool usesZohoMail() const;
    bool shown() const { return _shown; }
    bool closeEnabled() const { return !_busy; }

    // ---- editing ----
    void setText(SetupField field, const QString &text);
    void setImapStartTls(bool startTls);
    void setSmtpStartTls(bool startTls);
    void togglePasswordVisible();
    void setAdvancedExpanded(bool expanded) { _advancedExpanded = expanded; }

    // ---- actions ----
    QCoro::Task<void> findSettings();
    QCoro::Task<void> submit(bool offline = false);
    QCoro::Task<void> signInWithGoogle();
    void openYahooHelp();
    // Opens the privacy page, or asks for the shipped notice without one.
    void openPrivacyNotice();
    // "Cancel": refused while busy.
    bool cancel();

    // The account the form describes now (also when it does not validate).
    ClientAccount account() const;

    static QString failureMessage(std::exception_ptr failure, bool typedSettings, bool yahoo, bool zoho);

Q_SIGNALS:
    void changed();
    // Scroll the status sentence into view after the next frame.
    void revealStatus();
    // A notice on the screen for kLinkNoticeTime.
    void transientNotice(QString text);
    // Show the privacy notice that ships with the application.
    void privacyNoticeRequested();
    // The screen is gone: the account to save, or nothing.
    void closed(std::optional<ClientAccount> account);

private:
    void _setStatus(std::optional<QString> text);
    bool _validateForm();
    void _finish(std::optional<ClientAccount> account);
    // After a sign-in check: closes with the account, or shows the failure.
    void _settle(std::optional<ClientAccount> checked, std::exception_ptr failure, bool typedSettings);
    QString _newId() const;
    void _openLink(const QString &url, const QString &failure);

    AccountSetupInputs _in;
    QHash<SetupField, QString> _fields;
    QHash<SetupField, QString> _errors;
    bool _imapStartTls = false;
    bool _smtpStartTls = false;
    bool _busy = false;
    bool _findingSettings = false;
    bool _passwordVisible = false;
    bool _advancedExpanded = false;
    int _advancedGeneration = 0;
    std::optional<QString> _statusMessage;
    bool _shown = true;
};

} // namespace veltrano::setup
