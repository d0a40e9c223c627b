/*
 * Builds the messages of the SMTP failure types and gives each session stage a lower-case name.
 */
#include "mail/smtp/smtp_error.h"

namespace veltrano::smtp {

QString stageName(SmtpStage stage)
{
    switch (stage) {
    case SmtpStage::Connect:
        return QStringLiteral("connect");
    case SmtpStage::Ehlo:
        return QStringLiteral("ehlo");
    case SmtpStage::StartTls:
        return QStringLiteral("starttls");
    case SmtpStage::Authenticate:
        return QStringLiteral("authenticate");
    case SmtpStage::Send:
        return QStringLiteral("send");
    }
    // Reached for a stage value not listed above, which gets an empty name.
    return QString();
}

SmtpReplyError::SmtpReplyError(SmtpStage stage, QString command, SmtpReply reply)
    : Failure(QStringLiteral("The mail server refused %1: %2 %3").arg(command).arg(reply.code).arg(reply.text())),
      _stage(stage), _command(std::move(command)), _reply(std::move(reply))
{
}

// The reason names the rule that was broken, never the server's bytes, so the
// message is safe for logs.
SmtpFormatError::SmtpFormatError(const QString &reason)
    : FormatError(QStringLiteral("The mail server sent a malformed SMTP reply (%1).").arg(reason)), _reason(reason)
{
}

SmtpNotEncrypted::SmtpNotEncrypted()
    : MailFailure(QStringLiteral("The outgoing mail server does not offer an encrypted connection."))
{
}

} // namespace veltrano::smtp
