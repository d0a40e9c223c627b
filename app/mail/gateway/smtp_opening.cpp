/*
 * Opens and signs in an SMTP session for an account, and classifies SMTP failures for the
 * diagnostic log. openSmtpSession connects, sends EHLO, upgrades with STARTTLS when the account
 * asks for it, then calls signIn. signIn picks a SASL mechanism from those the server offers.
 * configurationStep turns a server refusal of STARTTLS or AUTH into a MailFailure sentence. A
 * `stage` string, updated along the way and also by signIn, labels the logged failure, and
 * smtpFailureKind maps the exception to a kind name.
 */
#include "mail/gateway/smtp_opening.h"

#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "mail/gateway/imap_failure_category.h"
#include "mail/sasl/yahoo_sasl.h"
#include "mail/smtp/smtp_auth_commands.h"

namespace veltrano::gateway {

namespace {

[[noreturn]] void refuse(const char *sentence) { throw MailFailure(QString::fromUtf8(sentence)); }

// A refusal of the server at a step that must succeed says that the
// account's settings do not fit this server.
template <typename Step> QCoro::Task<void> configurationStep(Step step, const char *sentence)
{
    // Only SmtpReplyError becomes the sentence; network and other errors pass through so
    // smtpFailureKind can still tell them apart.
    bool refused = false;
    try {
        auto running = step();
        co_await std::move(running);
    } catch (const smtp::SmtpReplyError &) {
        refused = true;
    }
    if (refused)
        refuse(sentence);
}

QCoro::Task<void> signIn(smtp::SmtpSession &session, const ClientAccount &account, QString &stage)
{
    const bool oauth = account.authentication() == MailAuthentication::oauth2;
    const QStringList offered = session.authMechanisms();
    std::unique_ptr<smtp::SmtpSaslCommand> command;
    // The OAUTHBEARER command is used only when the server offers it; otherwise this account falls
    // back to XOAUTH2 like any other OAuth account.
    if (oauth && account.oauthProvider() == QLatin1String("yahoo") && offered.contains(QLatin1String("OAUTHBEARER"))) {
        stage = QStringLiteral("authenticate");
        command = std::make_unique<YahooSmtpBearerCommand>(account.username(), account.oauthAccessToken());
    } else {
        // Example: a password account on a server offering only LOGIN uses LOGIN; an OAuth account
        // on a server offering only PLAIN is refused below.
        const QString mechanism = oauth ? QStringLiteral("XOAUTH2")
                                  : offered.contains(QLatin1String("PLAIN")) ? QStringLiteral("PLAIN")
                                                                             : QStringLiteral("LOGIN");
        if (!offered.contains(mechanism))
            refuse("This SMTP server offers no sign-in method this account can use.");
        const QString &secret = oauth ? account.oauthAccessToken() : account.password();
        // Both refusals come before `stage` becomes "authenticate", so they are logged under the
        // earlier stage.
        if (secret.isEmpty())
            refuse("The mail sign-in needs to be renewed.");
        stage = QStringLiteral("authenticate");
        if (mechanism == QLatin1String("XOAUTH2"))
            command = std::make_unique<smtp::SmtpSaslCommand>(smtp::sasl::xoauth2(account.username(), secret));
        else if (mechanism == QLatin1String("PLAIN"))
            command = std::make_unique<smtp::SmtpSaslCommand>(smtp::sasl::plain(account.username(), secret));
        else
            command = std::make_unique<smtp::SmtpSaslCommand>(smtp::sasl::login(account.username(), secret));
    }
    auto authenticating = configurationStep([&] { return session.authenticate(*command); },
                                            "The SMTP server refused this sign-in.");
    co_await std::move(authenticating);
}

} // namespace

QString smtpFailureKind(std::exception_ptr failure, const QString &mailFailureKind)
{
    try {
        std::rethrow_exception(failure);
    } catch (const net::NetError &error) {
        // Timeout is singled out; other network error kinds go through errorKindName.
        if (error.kind() == net::NetErrorKind::Timeout)
            return QStringLiteral("timeout");
        return errorKindName(std::current_exception());
    } catch (const smtp::SmtpReplyError &) {
        return QStringLiteral("provider_error");
    } catch (const MailFailure &) {
        // The caller picks this name, such as "configuration" during setup and "mail_failure"
        // while sending.
        return mailFailureKind;
    } catch (...) {
        return errorKindName(std::current_exception());
    }
}

QCoro::Task<std::unique_ptr<smtp::SmtpSession>> openSmtpSession(const MailGatewayOptions &options,
                                                                ClientAccount account)
{
    smtp::SmtpSessionOptions sessionOptions;
    sessionOptions.tls = options.tls;
    sessionOptions.stageTimeout = options.stepTimeout;
    sessionOptions.dataTimeout = options.sendLimit;
    auto session = std::make_unique<smtp::SmtpSession>(sessionOptions);
    QString stage = QStringLiteral("connect");
    std::exception_ptr failure;
    try {
        auto connecting = session->connect(account.smtpHost(), quint16(account.smtpPort()), !account.smtpStartTls());
        co_await std::move(connecting);
        stage = QStringLiteral("ehlo");
        auto greeting = session->ehlo();
        co_await std::move(greeting);
        if (account.smtpStartTls()) {
            stage = QStringLiteral("starttls");
            // A server that does not advertise STARTTLS is refused without attempting the upgrade.
            if (!session->hasExtension(u"STARTTLS"))
                refuse("This SMTP server does not offer STARTTLS.");
            auto upgrading = configurationStep([&] { return session->startTls(); },
                                               "This SMTP server did not start TLS.");
            co_await std::move(upgrading);
        }
        auto signingIn = signIn(*session, account, stage);
        co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    // On success the open, signed-in session passes to the caller.
    if (!failure)
        co_return session;
    const QString kind = smtpFailureKind(failure, QStringLiteral("configuration"));
    // Example: a refused AUTH is thrown by configurationStep as a MailFailure and is logged as
    // "authenticate_configuration"; a timeout during EHLO is logged as "ehlo_timeout".
    DiagnosticLog::record(QStringLiteral("smtp_setup_failure"),
                          {.providerHost = account.smtpHost(),
                           .port = account.smtpPort(),
                           .startTls = account.smtpStartTls(),
                           .oauth = account.authentication() == MailAuthentication::oauth2,
                           .failureType = stage + QLatin1Char('_') + kind});
    // The session is closed before the failure goes back to the caller.
    session->close();
    std::rethrow_exception(failure);
}

} // namespace veltrano::gateway
