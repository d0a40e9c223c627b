#pragma once
// The SASL sign-in commands of the SMTP client (RFC 4954): PLAIN (RFC 4616)
// and XOAUTH2 with their initial response on the AUTH line, and LOGIN, which
// answers the server's two prompts. Each answers at most a fixed number of
// 334 challenges, so a server that keeps challenging cannot hold the client
// in a loop: an extra 334 ends the command, and the session then fails it.
//
// Arguments that would change the exchange's framing are refused with an
// ArgumentError before anything is sent: NUL in PLAIN and LOGIN credentials
// (NUL separates PLAIN's fields), control characters in XOAUTH2's (0x01
// separates its fields).

#include "mail/smtp/smtp_command.h"

namespace veltrano::smtp {

// A command that answers up to `answers.size()` 334 replies with the given
// lines, in order, and is done at any other reply or at the next 334.
class SmtpSaslCommand : public SmtpCommand {
public:
    // `redactedText` stands for the command in traces; `answers` are the
    // lines for the first, second, ... 334 reply.
    SmtpSaslCommand(QString name, QByteArray command, QString redactedText, QList<QByteArray> answers);

    QByteArray command() const override { return _command; }
    std::optional<QByteArray> nextCommand(const SmtpReply &reply) override;
    bool isCommandDone(const SmtpReply &reply) const override;
    QString redactedText() const override { return _redactedText; }
    QString name() const override { return _name; }

    int answersSent() const { return _answersSent; }

private:
    QString _name;
    QByteArray _command;
    QString _redactedText;
    QList<QByteArray> _answers;
    int _answersSent = 0;
};

namespace sasl {

// "AUTH PLAIN <base64(NUL user NUL password)>"; a 334 (a server that ignored
// the initial response) is answered with "*", which cancels the exchange.
SmtpSaslCommand plain(const QString &user, const QString &password);
// "AUTH LOGIN", then the user name and the password, each in base64, in
// answer to the server's two prompts.
SmtpSaslCommand login(const QString &user, const QString &password);
// "AUTH XOAUTH2 <base64(user=U 0x01 auth=Bearer T 0x01 0x01)>"; the error
// challenge (a 334 carrying a JSON status) is answered with an empty line,
// after which the server sends its failure.
SmtpSaslCommand xoauth2(const QString &user, const QString &token);

} // namespace sasl
} // namespace veltrano::smtp
