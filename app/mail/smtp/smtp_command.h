#pragma once
// A command of several steps: AUTH with its continuation answers (RFC 4954
// section 4). The session sends command(), then for every reply asks
// isCommandDone(); while the command is not done it sends what
// nextCommand() answers. A command that is not done but has no answer is
// ended by the session as a failure.
//
// Sign-in commands carry secrets in their lines, so nothing of them reaches a
// trace or log except redactedText() (and "(redacted)" for each answer).

#include "mail/smtp/smtp_reply.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrano::smtp {

class SmtpCommand {
public:
    virtual ~SmtpCommand() = default;

    // The first line, without CRLF.
    virtual QByteArray command() const = 0;
    // The line to send next in answer to `reply`, or nothing.
    virtual std::optional<QByteArray> nextCommand(const SmtpReply &reply) = 0;
    // Whether `reply` ends the command.
    virtual bool isCommandDone(const SmtpReply &reply) const = 0;
    // What stands for the command in traces, logs and failures, e.g.
    // "AUTH PLAIN (redacted)".
    virtual QString redactedText() const = 0;
    // The command's keywords without arguments, e.g. "AUTH PLAIN".
    virtual QString name() const = 0;
};

} // namespace veltrano::smtp
