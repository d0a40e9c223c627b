// MailGateway's sending and account verification.
#include "core/async/worker.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/gateway/mail_gateway.h"
#include "mail/gateway/mail_provider.h"
#include "mail/gateway/outgoing_mail.h"
#include "mail/gateway/smtp_opening.h"

namespace veltrano::gateway {

namespace {

// From the moment a submission starts, a failure cannot tell whether the
// message left: the user must look before sending again.
MailFailure notConfirmed()
{
    // The SMTP path of send throws this even when the failure came while the session was still
    // opening, so the caller always gets this one sentence.
    return MailFailure(
        QStringLiteral("Sending was not confirmed. Check Sent or the recipient before retrying to avoid duplicates."));
}

QString sentCopyWarning()
{
    // send returns this rather than throwing it, so the call still succeeds and the caller only
    // receives a warning.
    return QStringLiteral("SMTP accepted the message, but a Sent-folder copy could not be saved. Do not resend.");
}

// APPEND to the first mailbox that carries \Sent (RFC 6154; names are not
// consulted), marked \Seen; false when there is none.
QCoro::Task<bool> appendToSent(imap::ImapSession &session, QByteArray message)
{
    // An empty reference with the pattern "*" lists every mailbox, nested ones included.
    auto listing = session.list(QString(), QStringLiteral("*"));
    const QList<imap::ListResponse> entries = co_await std::move(listing);
    const auto sent = std::find_if(entries.begin(), entries.end(),
                                   [](const imap::ListResponse &entry) { return entry.hasAttribute(u"\\Sent"); });
    if (sent == entries.end())
        co_return false;
    auto appending = session.append(sent->path, std::move(message), {QStringLiteral("\\Seen")});
    co_await std::move(appending);
    co_return true;
}

} // namespace

QCoro::Task<std::unique_ptr<smtp::SmtpSession>> MailGateway::smtp(ClientAccount account)
{
    // The session opens with the account returned by the context's resolved(), not the account as
    // passed in.
    auto resolving = _context.resolved(std::move(account));
    ClientAccount current = co_await std::move(resolving);
    auto opening = openSmtpSession(_context.options(), std::move(current));
    co_return co_await std::move(opening);
}

QCoro::Task<std::optional<QString>> MailGateway::send(ClientAccount account, QString to, QString subject,
                                                      QString body, QList<MailAttachment> attachments, QString bcc,
                                                      QString cc, std::optional<QString> html,
                                                      ReplyContext replyContext)
{
    const OutgoingMailInput input{std::move(to),  std::move(subject), std::move(body), std::move(attachments),
                                  std::move(bcc), std::move(cc),      std::move(html), std::move(replyContext)};
    checkOutgoingMail(account, input);
    // The MIME build runs on a worker and is given the clock's current time.
    auto building = async::runOnWorker(buildOutgoingMail, account, input, _context.clock().now());
    const OutgoingMail mail = co_await std::move(building);

    if (isGraph(account)) {
        // Graph takes the Bcc recipients from the MIME text and delivers
        // the message without that header.
        bool unconfirmed = false;
        try {
            // Graph receives the text that still carries the Bcc header, converted from UTF-8.
            auto sending = graphRead(std::move(account), [this, mime = QString::fromUtf8(mail.messageWithBcc)](
                                                             QString token) {
                return _graph.sender.sendMime(std::move(token), mime);
            });
            co_await std::move(sending);
        } catch (const MailFailure &) {
            // Only MailFailure becomes the not-confirmed failure; any other exception from the
            // Graph call propagates unchanged.
            unconfirmed = true;
        }
        if (unconfirmed)
            throw notConfirmed();
        co_return std::nullopt;
    }

    std::unique_ptr<smtp::SmtpSession> session;
    // The failure is held until the session has been closed and the attempt logged.
    std::exception_ptr failure;
    try {
        auto opening = smtp(account);
        session = co_await std::move(opening);
        auto submitting = session->sendMail(mail.from, mail.envelope, mail.message);
        co_await std::move(submitting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (session)
        session->close(); // no QUIT: the outcome is known (or cannot be) either way
    if (failure) {
        // smtpFailureKind labels a MailFailure here as "mail_failure".
        DiagnosticLog::record(QStringLiteral("smtp_send_failure"),
                              {.providerHost = account.smtpHost(),
                               .port = account.smtpPort(),
                               .startTls = account.smtpStartTls(),
                               .oauth = account.authentication() == MailAuthentication::oauth2,
                               .failureType = smtpFailureKind(failure, QStringLiteral("mail_failure"))});
        throw notConfirmed();
    }

    // The message is out: from here on nothing may fail the call.
    bool saved = false;
    try {
        // The Sent copy stores messageWithBcc on an IMAP session through the gateway's imap
        // runner.
        auto copying = imap(std::move(account), [message = mail.messageWithBcc](imap::ImapSession &session) {
            return appendToSent(session, message);
        });
        saved = co_await std::move(copying);
    } catch (...) {
        // Every failure of the copy, like finding no \Sent mailbox, ends only in the warning.
        saved = false;
    }
    co_return saved ? std::nullopt : std::optional<QString>(sentCopyWarning());
}

QCoro::Task<void> MailGateway::verify(ClientAccount account)
{
    // The receiving side is checked first, and for every account; its failure propagates
    // unchanged, and for Graph accounts it is the whole check.
    auto listing = folders(account);
    co_await std::move(listing);
    if (isGraph(account))
        co_return;
    std::unique_ptr<smtp::SmtpSession> session;
    try {
        auto opening = smtp(std::move(account));
        session = co_await std::move(opening);
    } catch (...) {
    }
    // Any failure while opening SMTP, whatever its kind, is replaced by this one error.
    if (!session)
        throw OutgoingMailVerificationFailure();
    // The session was opened only to prove that sign-in works, so it is closed at once.
    session->close();
}

QCoro::Task<void> MailGateway::verifyFreshCredentials(ClientAccount account, MailGatewayOptions options)
{
    // A new gateway built from `options` alone, so the check runs on that gateway and not on this
    // one.
    MailGateway gateway({}, std::move(options));
    std::exception_ptr failure;
    try {
        auto verifying = gateway.verify(std::move(account));
        co_await std::move(verifying);
    } catch (...) {
        failure = std::current_exception();
    }
    // This runs on success and on failure alike, before any failure is rethrown.
    auto closing = gateway.closeBrowsing(); // ignores disconnection failures itself
    co_await std::move(closing);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace veltrano::gateway
