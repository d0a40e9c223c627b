#include "mail/smtp/smtp_auth_commands.h"

#include "core/errors.h"
#include "core/text_checks.h"

namespace veltrano::smtp {

namespace {

constexpr int kContinue = 334; // RFC 4954 section 4: a server challenge

ArgumentError invalidCredentials()
{
    return ArgumentError(QStringLiteral("The mail credentials contain invalid characters."));
}

} // namespace

SmtpSaslCommand::SmtpSaslCommand(QString name, QByteArray command, QString redactedText, QList<QByteArray> answers)
    : _name(std::move(name)), _command(std::move(command)), _redactedText(std::move(redactedText)),
      _answers(std::move(answers))
{
}

std::optional<QByteArray> SmtpSaslCommand::nextCommand(const SmtpReply &reply)
{
    if (reply.code != kContinue || _answersSent >= _answers.size())
        return std::nullopt;
    return _answers.at(_answersSent++);
}

bool SmtpSaslCommand::isCommandDone(const SmtpReply &reply) const
{
    return reply.code != kContinue || _answersSent >= _answers.size();
}

namespace sasl {

SmtpSaslCommand plain(const QString &user, const QString &password)
{
    if (user.contains(QChar(0)) || password.contains(QChar(0)))
        throw invalidCredentials();
    // RFC 4616: [authzid] NUL authcid NUL passwd, with an empty authzid.
    const QByteArray response = QByteArray(1, '\0') + user.toUtf8() + QByteArray(1, '\0') + password.toUtf8();
    return SmtpSaslCommand(QStringLiteral("AUTH PLAIN"), "AUTH PLAIN " + response.toBase64(),
                           QStringLiteral("AUTH PLAIN (redacted)"), {QByteArray("*")});
}

SmtpSaslCommand login(const QString &user, const QString &password)
{
    if (user.contains(QChar(0)) || password.contains(QChar(0)))
        throw invalidCredentials();
    return SmtpSaslCommand(QStringLiteral("AUTH LOGIN"), "AUTH LOGIN", QStringLiteral("AUTH LOGIN"),
                           {user.toUtf8().toBase64(), password.toUtf8().toBase64()});
}

SmtpSaslCommand xoauth2(const QString &user, const QString &token)
{
    if (containsAsciiControl(user) || containsAsciiControl(token))
        throw invalidCredentials();
    const QByteArray response = "user=" + user.toUtf8() + "\x01" "auth=Bearer " + token.toUtf8() + "\x01\x01";
    return SmtpSaslCommand(QStringLiteral("AUTH XOAUTH2"), "AUTH XOAUTH2 " + response.toBase64(),
                           QStringLiteral("AUTH XOAUTH2 (redacted)"), {QByteArray()});
}

} // namespace sasl
} // namespace veltrano::smtp
