#include "mail/sasl/yahoo_imap_sasl.h"

#include "core/text_checks.h"
#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "mail/sasl/sasl_responses.h"
#include "mail/sasl/yahoo_sasl.h"

#include <chrono>

namespace veltrano {

namespace {

using namespace std::chrono_literals;

// Each sign-in exchange waits at most 20 s for an answer and for a write.
imap::CommandOptions signInLimits() { return {.responseTimeout = 20s, .writeTimeout = 20s}; }

// Built outside any co_await expression: GCC 12 may destroy temporaries of
// a co_await operand twice.
imap::ContinuationCommand saslCommand(const imap::ImapSession &session, const QByteArray &mechanism,
                                      const QByteArray &response, const QByteArray &last, const QString &logText)
{
    return session.saslCommand(mechanism, response, last, logText, signInLimits());
}

} // namespace

QCoro::Task<void> authenticateYahooPassword(imap::ImapSession &session, QString user, QString password)
{
    const QString both = user + password;
    if (both.contains(QChar(0)) || containsLineBreak(both))
        throw MailFailure(QStringLiteral("The mail credentials contain invalid characters."));
    co_await session.capability();
    const bool plain = session.hasCapability(u"AUTH=PLAIN");
    DiagnosticLog::record(QStringLiteral("imap_password_method"),
                          {.providerHost = session.host(),
                           .failureType = plain ? QStringLiteral("sasl_plain") : QStringLiteral("login")});
    if (!plain) {
        co_await session.login(user, password);
        co_return;
    }
    // The trailing "*" cancels should the server ask for more than the
    // response.
    const QByteArray response = saslPlainResponse(user, password);
    imap::ContinuationCommand command =
        saslCommand(session, "PLAIN", response, "*", QStringLiteral("AUTHENTICATE PLAIN (redacted)"));
    co_await session.authenticate(std::move(command));
}

QCoro::Task<void> authenticateYahooImap(imap::ImapSession &session, QString user, QString token)
{
    co_await session.capability();
    if (!session.hasCapability(u"AUTH=OAUTHBEARER"))
        throw MailFailure(QStringLiteral("This Yahoo server does not offer OAuth mail access."));
    const QByteArray payload = yahooBearerPayload(user, token).toLatin1();
    // "AQ==" (0x01) answers the error challenge; the server then ends the
    // command with its failure (RFC 7628 section 3.2.3).
    imap::ContinuationCommand command =
        saslCommand(session, "OAUTHBEARER", payload, "AQ==", QStringLiteral("AUTHENTICATE OAUTHBEARER (redacted)"));
    co_await session.authenticate(std::move(command));
}

} // namespace veltrano
