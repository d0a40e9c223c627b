#pragma once
// Low-level network failures. They carry their kind and the stage they
// belong to so the mail layer can classify them without parsing text.

#include "core/errors.h"

namespace veltrano::net {

enum class NetErrorKind {
    Timeout,  // a deadline passed
    Refused,  // the peer refused or could not be reached (DNS, route, RST on connect)
    Closed,   // the peer closed or reset an established connection
    Tls,      // handshake or certificate failure
    Socket,   // any other socket error
    Limit,    // the peer sent more than a bound allows (line too long)
};

enum class NetStage { Connect, Greeting, Tls, SignIn, Command, Read, Write };

// The enumerators' own names ("Timeout", "SignIn"), for logs.
const char *netErrorKindName(NetErrorKind kind);
const char *netStageName(NetStage stage);
// The kind as diagnostics events name it: "timeout", "refused", "tls" ...
QString netErrorKindEventName(NetErrorKind kind);

class NetError : public Failure {
public:
    NetError(NetErrorKind kind, NetStage stage, QString message)
        : Failure(std::move(message)), _kind(kind), _stage(stage)
    {
    }
    NetErrorKind kind() const noexcept { return _kind; }
    NetStage stage() const noexcept { return _stage; }

private:
    NetErrorKind _kind;
    NetStage _stage;
};

} // namespace veltrano::net
