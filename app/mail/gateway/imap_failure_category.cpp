/*
 * Classifies errors met while opening an IMAP session into short lower-case names. errorKindName
 * maps an error's type to a kind. imapConnectionFailureCategory combines the stage with that kind,
 * or reads phrases in a server refusal's text through authenticationCategory when the refusal
 * comes while signing in. imapAuthenticationResponseCode picks a bracketed response code out of
 * the text. All text is read through spacedText.
 */
#include "mail/gateway/imap_failure_category.h"

#include "core/net/net_error.h"
#include "core/sqlite.h"
#include "domain/mail_failure.h"
#include "mail/graph/graph_mail_exception.h"
#include "mail/imap/imap_error.h"
#include "mail/oauth/oauth_failure.h"

#include <QStringList>

namespace veltrano::gateway {

namespace {

// The error's text with one space appended, so that a phrase at its very
// end matches like one in the middle.
QString spacedText(const std::exception &error)
{
    // A Failure supplies its own message(); any other exception falls back to what(), read as
    // UTF-8.
    const auto *failure = dynamic_cast<const Failure *>(&error);
    return (failure ? failure->message() : QString::fromUtf8(error.what())) + QLatin1Char(' ');
}

bool containsAny(const QString &text, std::initializer_list<const char *> phrases)
{
    return std::any_of(phrases.begin(), phrases.end(),
                       [&text](const char *phrase) { return text.contains(QLatin1String(phrase)); });
}

// The groups are tested in order and the first match wins, so "NO [AUTHENTICATIONFAILED] too many
// attempts" gives authenticate_limited, not authenticate_rejected. Lower-casing lets "[LIMIT]"
// match "[limit]".
QString authenticationCategory(const std::exception &error)
{
    const QString text = spacedText(error).toLower();
    if (containsAny(text, {"too many", "[limit]", "rate limit"}))
        return QStringLiteral("authenticate_limited");
    if (containsAny(text, {"[unavailable]", "temporarily unavailable", "temporary system problem", "[serverbug]"}))
        return QStringLiteral("authenticate_unavailable");
    if (containsAny(text, {"authenticationfailed", "authorizationfailed", "authentication failed",
                           "invalid credentials", "login failed", "invalid token", R"(status":"401)"}))
        return QStringLiteral("authenticate_rejected");
    return QStringLiteral("authenticate_provider_error");
}

} // namespace

QString errorKindName(const std::exception &error)
{
    // The types are checked in order and the first match wins, so a type must stay above any type
    // it derives from. ImapFormatFailure, for one, derives from MailFailure and so reports
    // mail_failure.
    if (const auto *net = dynamic_cast<const net::NetError *>(&error))
        return net::netErrorKindEventName(net->kind());
    if (dynamic_cast<const imap::ImapProtocolError *>(&error))
        return QStringLiteral("protocol");
    if (dynamic_cast<const FormatError *>(&error))
        return QStringLiteral("format");
    if (dynamic_cast<const StateError *>(&error))
        return QStringLiteral("state");
    if (dynamic_cast<const ArgumentError *>(&error))
        return QStringLiteral("argument");
    if (dynamic_cast<const SqliteError *>(&error))
        return QStringLiteral("sqlite");
    if (dynamic_cast<const OAuthFailure *>(&error))
        return QStringLiteral("oauth");
    if (dynamic_cast<const graph::GraphMailException *>(&error))
        return QStringLiteral("graph");
    if (dynamic_cast<const MailFailure *>(&error))
        return QStringLiteral("mail_failure");
    if (dynamic_cast<const Failure *>(&error))
        return QStringLiteral("failure");
    return QStringLiteral("unexpected");
}

QString errorKindName(std::exception_ptr error)
{
    try {
        // Rethrowing recovers the stored exception's dynamic type. One that is not a
        // std::exception reports unexpected.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorKindName(e);
    } catch (...) {
        return QStringLiteral("unexpected");
    }
}

QString imapConnectionFailureCategory(const std::exception &error, const QString &stage)
{
    const auto *net = dynamic_cast<const net::NetError *>(&error);
    if (net && net->kind() == net::NetErrorKind::Timeout)
        return stage + QLatin1String("_timeout");
    if (dynamic_cast<const MailFailure *>(&error))
        return stage + QLatin1String("_configuration");
    const bool refusal = dynamic_cast<const imap::ImapProtocolError *>(&error) != nullptr;
    // For example, a network failure at "connect" gives connect_ followed by its kind name, and a
    // NO at "starttls" gives starttls_provider_error. Only a refusal at "authenticate" reaches the
    // text rules.
    if (stage != QLatin1String(kAuthenticateStage) || !refusal)
        return stage + QLatin1Char('_') + (refusal ? QStringLiteral("provider_error") : errorKindName(error));
    return authenticationCategory(error);
}

QString imapAuthenticationResponseCode(const std::exception &error)
{
    static const char *const codes[] = {"UNAVAILABLE",  "SERVERBUG", "AUTHENTICATIONFAILED",
                                        "AUTHORIZATIONFAILED", "PRIVACYREQUIRED", "CONTACTADMIN",
                                        "EXPIRED",      "LIMIT",     "ALERT"};
    const QString text = spacedText(error).toUpper();
    // The codes are tried in list order, not by their position in the text, so "[ALERT] ...
    // [AUTHENTICATIONFAILED]" gives authenticationfailed. The text is upper-cased first, so the
    // match ignores case.
    for (const char *code : codes) {
        if (text.contains(QLatin1Char('[') + QLatin1String(code) + QLatin1Char(']')))
            return QString::fromLatin1(code).toLower();
    }
    return QStringLiteral("unclassified");
}

} // namespace veltrano::gateway
