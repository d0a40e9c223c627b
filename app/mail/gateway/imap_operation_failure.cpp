/*
 * Records one diagnostics event for a failed IMAP operation, then throws the failure its caller
 * sees. failureType names the failure for the event. failImapOperation records first, then maps
 * the failure by rethrowing the stored exception.
 */
#include "mail/gateway/imap_operation_failure.h"

#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/imap_failure_category.h"

namespace veltrano::gateway {

namespace {

QString failureType(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MailFailure &mail) {
        return mail.transient() ? QStringLiteral("transient") : QStringLiteral("mail_failure");
    } catch (...) {
        return errorKindName(std::current_exception());
    }
}

} // namespace

QString genericMailboxFailureSentence()
{
    return QStringLiteral("Mailbox operation failed. Check the server, login, TLS settings, and connection.");
}

MailFailure genericMailboxFailure()
{
    return MailFailure(genericMailboxFailureSentence(), true, MailFailure::Kind::generic);
}

QString imapFailureEventName(const std::optional<QString> &operation)
{
    // For example, the operation "fetch" gives imap_fetch_failure.
    return operation ? QStringLiteral("imap_") + *operation + QStringLiteral("_failure") : QStringLiteral("imap_failure");
}

void failImapOperation(std::exception_ptr failure, const ClientAccount &account,
                       const std::optional<QString> &operation, qint64 elapsedMs)
{
    DiagnosticLog::record(imapFailureEventName(operation),
                          {.providerHost = account.imapHost(),
                           .port = account.imapPort(),
                           .startTls = account.imapStartTls(),
                           .oauth = account.authentication() == MailAuthentication::oauth2,
                           .elapsedMilliseconds = elapsedMs,
                           .failureType = failureType(failure)});
    try {
        std::rethrow_exception(failure);
    } catch (const MailFailure &) {
        throw;
    } catch (const FormatError &) {
        throw ImapFormatFailure();
    } catch (...) {
        throw genericMailboxFailure();
    }
}

} // namespace veltrano::gateway
