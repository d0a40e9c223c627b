/*
 * Opens and signs in IMAP sessions for an account under a login policy. connect hands the policy
 * an opener. _openImap connects the session, upgrades it with STARTTLS when the account asks for
 * it, and signs in by the method imapSignInMethod picks. A failure at any stage disconnects the
 * session and is categorised by that stage. It is then reported to the policy and the diagnostics
 * log, and is either mapped to a sign-in failure or rethrown. With a resolver, a rejected OAuth
 * sign-in is retried once after a forced refresh of the account.
 */
#include "mail/gateway/imap_connector.h"

#include "diagnostics/diagnostic_log.h"
#include "domain/mail_failure.h"
#include "mail/gateway/imap_failure_category.h"
#include "mail/gateway/mail_credentials.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/operation_limit.h"
#include "mail/imap/imap_error.h"
#include "mail/sasl/yahoo_imap_sasl.h"

namespace veltrano::gateway {

using imap::ImapSession;

namespace {

// The category that marks a rejected sign-in; only this category leads to the OAuth retry and to
// MailSignInRejected.
const QString kRejected = QStringLiteral("authenticate_rejected");

bool usesOAuth(const ClientAccount &account) { return account.authentication() == MailAuthentication::oauth2; }

// What a failed stage tells: its category, and for a server's refusal the
// refusal's text and response code.
struct StageFailure {
    QString category;
    bool refusal = false;
    QString text;
    QString responseCode;
};

// Rethrows the stored failure in order to inspect it. Every std::exception gets a category from
// its stage, but only an ImapProtocolError counts as a refusal, carrying its text and response
// code. Any other thrown value becomes "<stage>_unexpected".
StageFailure describe(std::exception_ptr failure, const QString &stage)
{
    StageFailure described;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        described.category = imapConnectionFailureCategory(error, stage);
        if (const auto *refusal = dynamic_cast<const imap::ImapProtocolError *>(&error)) {
            described.refusal = true;
            described.text = refusal->message();
            described.responseCode = imapAuthenticationResponseCode(error);
        }
    } catch (...) {
        described.category = stage + QStringLiteral("_unexpected");
    }
    return described;
}

// Microsoft signs some accounts in without a mailbox behind them (IMAP
// switched off for the account).
bool signedInWithoutMailbox(const ClientAccount &account, const StageFailure &failure)
{
    // Only a refusal for the microsoft provider counts, matched on its lowercased text.
    return account.oauthProvider() == QLatin1String("microsoft") && failure.refusal
        && (failure.text + QLatin1Char(' ')).toLower().contains(QLatin1String("authenticated but not connected"));
}

} // namespace

ImapSignInMethod imapSignInMethod(const ClientAccount &account)
{
    // OAuth accounts use the Yahoo bearer path for the yahoo provider and XOAUTH2 for any other
    // provider. Password accounts use the Yahoo password path when isYahoo holds, and LOGIN
    // otherwise.
    if (usesOAuth(account))
        return account.oauthProvider() == QLatin1String("yahoo") ? ImapSignInMethod::YahooOAuthBearer
                                                                 : ImapSignInMethod::XOAuth2;
    return isYahoo(account) ? ImapSignInMethod::YahooPassword : ImapSignInMethod::Login;
}

QCoro::Task<std::shared_ptr<ImapSession>> ImapConnector::connect(ClientAccount account) const
{
    // The policy is fetched once and captured, so every attempt the opener makes reports to that
    // same policy, even if the shared one is replaced meanwhile.
    std::shared_ptr<ImapLoginPolicy> policy = _context.loginPolicy();
    auto connecting = policy->connect(account, [this, account, policy] { return _openImap(account, policy); });
    co_return co_await std::move(connecting);
}

QCoro::Task<void> ImapConnector::_signIn(std::shared_ptr<ImapSession> session, ClientAccount account) const
{
    const QString &user = account.username();
    switch (imapSignInMethod(account)) {
    case ImapSignInMethod::YahooOAuthBearer: {
        auto signingIn = authenticateYahooImap(*session, user, account.oauthAccessToken());
        co_await std::move(signingIn);
        break;
    }
    case ImapSignInMethod::YahooPassword: {
        auto signingIn = authenticateYahooPassword(*session, user, account.password());
        co_await std::move(signingIn);
        break;
    }
    case ImapSignInMethod::XOAuth2: {
        auto signingIn = session->authenticateXOAuth2(user, account.oauthAccessToken());
        co_await std::move(signingIn);
        break;
    }
    case ImapSignInMethod::Login: {
        auto signingIn = session->login(user, account.password());
        co_await std::move(signingIn);
        break;
    }
    }
    // The capabilities before sign-in may differ from those after it; the
    // tagged OK usually brings the new set, otherwise it is asked for.
    if (!session->capabilitiesFromSignIn()) {
        auto asking = session->capability();
        co_await std::move(asking);
    }
}

QCoro::Task<std::shared_ptr<ImapSession>> ImapConnector::_openImap(ClientAccount account,
                                                                   std::shared_ptr<ImapLoginPolicy> policy) const
{
    if (isGraph(account))
        throw MailFailure(QStringLiteral("This Microsoft account needs the Graph mailbox connection."));
    refuseUnsendableCredentials(account);
    const auto step = _context.options().stepTimeout;
    // Allows at most one forced-refresh retry per call.
    bool retried = false;
    for (;;) {
        auto session = std::make_shared<ImapSession>(_context.sessionOptions());
        // The stage is advanced before each step, so a failure is categorised by the step that was
        // under way.
        QString stage = QString::fromLatin1(kConnectStage);
        std::exception_ptr failure;
        try {
            // The session's connect limit covers TCP, TLS and the greeting.
            auto connecting = session->connect(account.imapHost(), quint16(account.imapPort()), !account.imapStartTls());
            co_await std::move(connecting);
            if (account.imapStartTls()) {
                stage = QString::fromLatin1(kStartTlsStage);
                // Only the greeting's list is known here; asking CAPABILITY in
                // the clear first would let a man in the middle answer it.
                if (!session->hasCapability(u"STARTTLS"))
                    throw MailFailure(QStringLiteral("This IMAP server does not offer STARTTLS."));
                auto upgrading = finishWithin(step, net::NetStage::Tls, session, session->startTls());
                co_await std::move(upgrading);
            }
            stage = QString::fromLatin1(kAuthenticateStage);
            // An OAuth account without a token fails at the authenticate stage before anything is
            // sent to the server.
            if (usesOAuth(account) && account.oauthAccessToken().isEmpty())
                throw MailFailure(QStringLiteral("The mail sign-in needs to be renewed."));
            auto signingIn = finishWithin(step, net::NetStage::SignIn, session, _signIn(session, account));
            co_await std::move(signingIn);
            policy->authenticated(account);
            DiagnosticLog::record(QStringLiteral("imap_login_success"),
                                  {.providerHost = account.imapHost(), .oauth = usesOAuth(account)});
            co_return session;
        } catch (...) {
            failure = std::current_exception();
        }

        // Only a connected session is disconnected, since a failure during connect may have left
        // nothing open.
        if (session->isConnected())
            session->disconnect();
        const StageFailure failed = describe(failure, stage);
        const bool authenticating = stage == QLatin1String(kAuthenticateStage);
        if (authenticating && failed.refusal)
            DiagnosticLog::record(QStringLiteral("imap_auth_response"),
                                  {.providerHost = account.imapHost(), .failureType = failed.responseCode});
        // Every failure is deferred with the policy under its category, including one that is then
        // retried.
        policy->defer(account, failed.category);
        DiagnosticLog::record(QStringLiteral("imap_connection_stage_failure"),
                              {.providerHost = account.imapHost(),
                               .port = account.imapPort(),
                               .startTls = account.imapStartTls(),
                               .oauth = usesOAuth(account),
                               .failureType = failed.category});
        // Retries only once, only for OAuth, only when a resolver can refresh the token, and only
        // after a rejection. The refreshed account replaces the old one for the next attempt and
        // for its diagnostics.
        if (!retried && usesOAuth(account) && _context.hasResolver() && failed.category == kRejected) {
            DiagnosticLog::record(QStringLiteral("oauth_imap_reauthorize"),
                                  {.providerHost = account.imapHost(), .oauth = true});
            auto refreshing = _context.resolved(account, true);
            account = co_await std::move(refreshing);
            retried = true;
            continue;
        }
        // Tested before the rejection mapping, so this refusal becomes a transient failure with
        // guidance instead of a sign-in error.
        if (authenticating && signedInWithoutMailbox(account, failed))
            throw MailFailure(QStringLiteral("Microsoft signed you in, but Outlook could not connect the mailbox. "
                                             "Check that IMAP is enabled in Outlook settings, then try again later. "
                                             "If it continues, contact Microsoft Support."),
                              true);
        if (failed.category == kRejected)
            throw MailSignInRejected();
        // Any other refusal during sign-in becomes MailSignInUnavailable; failures at other stages
        // pass on unchanged.
        if (authenticating && failed.refusal)
            throw MailSignInUnavailable();
        std::rethrow_exception(failure);
    }
}

} // namespace veltrano::gateway
