/*
 * Maps the NetErrorKind and NetStage enumerators to their own names for logs, and derives a kind's
 * lower-case event name from that name, so "Timeout" becomes "timeout".
 */
#include "core/net/net_error.h"

namespace veltrano::net {

const char *netErrorKindName(NetErrorKind kind)
{
    switch (kind) {
    case NetErrorKind::Timeout: return "Timeout";
    case NetErrorKind::Refused: return "Refused";
    case NetErrorKind::Closed: return "Closed";
    case NetErrorKind::Tls: return "Tls";
    case NetErrorKind::Socket: return "Socket";
    case NetErrorKind::Limit: return "Limit";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to the enum.
    return "?";
}

const char *netStageName(NetStage stage)
{
    switch (stage) {
    case NetStage::Connect: return "Connect";
    case NetStage::Greeting: return "Greeting";
    case NetStage::Tls: return "Tls";
    case NetStage::SignIn: return "SignIn";
    case NetStage::Command: return "Command";
    case NetStage::Read: return "Read";
    case NetStage::Write: return "Write";
    }
    return "?";
}

QString netErrorKindEventName(NetErrorKind kind) { return QString::fromLatin1(netErrorKindName(kind)).toLower(); }

} // namespace veltrano::net
