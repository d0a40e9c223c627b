/*
 * Builds SmtpSaslCommand values for each sign-in method. The constructor keeps the first line, a
 * trace text and a fixed list of answers. One counter of answers sent drives both nextCommand and
 * isCommandDone.
 */
#include "mail/smtp/smtp_auth_commands.h"

#include "core/errors.h"
#include "core/text_checks.h"
#include "mail/sasl/sasl_responses.h"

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
    // A 334 past the last answer gets no line and, by isCommandDone, ends the command, as does any
    // other code; for LOGIN the first 334 gets the user and the second the password.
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
    // Only the command line carries the credentials; the name and the trace text never do.
    return SmtpSaslCommand(QStringLiteral("AUTH PLAIN"), "AUTH PLAIN " + saslPlainResponse(user, password),
                           QStringLiteral("AUTH PLAIN (redacted)"), {QByteArray("*")});
}

SmtpSaslCommand login(const QString &user, const QString &password)
{
    if (user.contains(QChar(0)) || password.contains(QChar(0)))
        throw invalidCredentials();
    // LOGIN's first line holds nothing secret, so it also serves as its trace text.
    return SmtpSaslCommand(QStringLiteral("AUTH LOGIN"), "AUTH LOGIN", QStringLiteral("AUTH LOGIN"),
                           {user.toUtf8().toBase64(), password.toUtf8().toBase64()});
}

SmtpSaslCommand xoauth2(const QString &user, const QString &token)
{
    if (containsAsciiControl(user) || containsAsciiControl(token))
        throw invalidCredentials();
    return SmtpSaslCommand(QStringLiteral("AUTH XOAUTH2"), "AUTH XOAUTH2 " + xoauth2Response(user, token),
                           QStringLiteral("AUTH XOAUTH2 (redacted)"), {QByteArray()});
}

} // namespace sasl
} // namespace veltrano::smtp
