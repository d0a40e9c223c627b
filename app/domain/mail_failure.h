#pragma once
// The failure that mail operations throw: a final sentence for the user and
// whether retrying the same operation later may succeed. Consumers that must
// tell the named kinds apart catch or test the type (or a MailFailure's
// kind), never the sentence.

#include "core/errors.h"

namespace veltrano {

class MailFailure : public Failure {
public:
    // What a plain MailFailure stands for, where a consumer must name it (a
    // diagnostics category). A kind rather than a type of its own, since
    // diagnostics elsewhere record a failure's type name.
    enum class Kind {
        unnamed,
        // The folder is not the one the messages were listed in (its
        // UIDVALIDITY changed, or was never known).
        folderChanged,
        // The server offers no way to move only the chosen messages.
        safeMoveUnavailable,
        // The gateway's generic sentence: a fault it could not name, a
        // time-out included.
        generic,
    };

    explicit MailFailure(QString message, bool transient = false, Kind kind = Kind::unnamed)
        : Failure(std::move(message)), _transient(transient), _kind(kind)
    {
    }
    bool transient() const noexcept { return _transient; }
    Kind kind() const noexcept { return _kind; }

private:
    bool _transient;
    Kind _kind;
};

// A sign-in refused for now: a login cooldown, a busy per-identity login
// gate, or a protocol error during authentication. Transient, but the
// gateway's retry on a fresh session skips it.
class MailSignInUnavailable : public MailFailure {
public:
    MailSignInUnavailable()
        : MailFailure(QStringLiteral("The mail service cannot accept a connection right now. Your account "
                                     "is still saved. Please try again in a few minutes."),
                      true)
    {
    }
};

// The server rejected the credentials. Transient (the provider may be
// throttling), and likewise never retried on a fresh session.
class MailSignInRejected : public MailFailure {
public:
    MailSignInRejected()
        : MailFailure(QStringLiteral("The mail server refused this sign-in. Try again later; if it "
                                     "continues, check this account\u2019s sign-in settings."),
                      true)
    {
    }
};

// A move began but its outcome could not be confirmed; repeating it could
// move or copy twice, so it is not transient.
class MailMoveUncertain : public MailFailure {
public:
    MailMoveUncertain()
        : MailFailure(QStringLiteral("The move could not be confirmed. Refresh the source and destination "
                                     "folders before trying again."))
    {
    }
};

// The SMTP sign-in failed while an account was being verified.
class OutgoingMailVerificationFailure : public MailFailure {
public:
    OutgoingMailVerificationFailure()
        : MailFailure(QStringLiteral("SMTP sign-in failed. Check the outgoing server and TLS settings."))
    {
    }
};

} // namespace veltrano
