/*
 * Turns the failure of a message-changing command into a short category: a time-out, anything that
 * is not a refusal, or the earliest-listed bracketed response code found in the server's refusal.
 */
#include "mail/gateway/imap_mutation_failure.h"

#include "core/net/net_error.h"
#include "mail/imap/imap_error.h"

namespace veltrano::gateway {

QString imapMutationFailureCategory(const std::exception &failure)
{
    const auto *net = dynamic_cast<const net::NetError *>(&failure);
    if (net && net->kind() == net::NetErrorKind::Timeout)
        return QStringLiteral("timeout");
    const auto *refusal = dynamic_cast<const imap::ImapProtocolError *>(&failure);
    if (!refusal)
        return QStringLiteral("unexpected");
    static const char *const codes[] = {"TRYCREATE", "NONEXISTENT",   "OVERQUOTA", "LIMIT",
                                        "UNAVAILABLE", "SERVERBUG",   "NOPERM",    "CANNOT",
                                        "INUSE",       "EXPUNGEISSUED", "AUTHENTICATIONFAILED",
                                        "AUTHORIZATIONFAILED"};
    // One space appended, so that a code at the very end is followed by one.
    const QString text = refusal->message().toUpper() + QLatin1Char(' ');
    for (const char *code : codes) {
        const QString opening = QLatin1Char('[') + QLatin1String(code);
        // Every occurrence is examined, so "[OVERQUOTAS] [LIMIT]" skips the first one (followed by
        // S) and returns limit. The appended space keeps at() in range when a code such as
        // "[NOPERM" ends the text, and it counts as that code's terminator.
        for (qsizetype at = text.indexOf(opening); at >= 0; at = text.indexOf(opening, at + 1)) {
            const QChar next = text.at(at + opening.size());
            if (next == QLatin1Char(']') || next == QLatin1Char(' '))
                return QString::fromLatin1(code).toLower();
        }
    }
    return QStringLiteral("imap_unclassified");
}

} // namespace veltrano::gateway
