#include "core/net/net_error.h"

namespace veltrano::net {

const char *netErrorKindName(NetErrorKind kind)
{
    switch (kind) {
    case NetErrorKind::Timeout: return "timeout";
    case NetErrorKind::Refused: return "refused";
    case NetErrorKind::Closed: return "closed";
    case NetErrorKind::Tls: return "tls";
    case NetErrorKind::Socket: return "socket";
    case NetErrorKind::Limit: return "limit";
    }
    return "failure";
}

const char *netStageName(NetStage stage)
{
    switch (stage) {
    case NetStage::Connect: return "connect";
    case NetStage::Greeting: return "greeting";
    case NetStage::Tls: return "tls";
    case NetStage::SignIn: return "sign_in";
    case NetStage::Command: return "command";
    case NetStage::Read: return "read";
    case NetStage::Write: return "write";
    }
    return "unknown";
}

} // namespace veltrano::net
