#pragma once
// A later start of the program hands its launch link to the running
// instance as one frame on a local connection:
//
//     "VLNK"  4 bytes, the tag of a forwarded launch link
//     length  4 bytes, big-endian: the link's size in bytes, at most
//             kMaxHandOverLinkBytes; 0 asks the window to come forward only
//     link    the link, UTF-8
//
// and the running instance answers one byte: kHandOverTaken when it took
// the frame, kHandOverRefused when not. Anything may connect, so the
// receiver reads with bounds and takes only a link that acceptableLaunchLink
// accepts. No Qt, no platform calls: the hosts do the I/O.
//
// A link is delivered at most once. A written frame waits in the socket
// until the instance reads it, however late that is, so the sender writes
// it once per claim and awaits the answer on that connection for as long as
// its claim lasts; it writes again on a new connection only after the
// instance closed the first unanswered (it had no room: the frame was not
// read) or refused it. The frame carries no id for the instance to drop a
// repeat by: that keeps the format as it is, so that starts and instances
// of other builds of the same version still understand each other.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano::runner {

constexpr std::string_view kHandOverTag = "VLNK";
constexpr std::size_t kHandOverHeaderBytes = 8;
// A Windows command-line argument is at most 32,767 UTF-16 units, 3 UTF-8
// bytes each; a link is held to the same bound on every host.
constexpr std::size_t kMaxHandOverLinkBytes = 32767 * 3;
// How long the instance waits for a whole frame, and a sender to connect and
// to write one; the sender awaits the answer until its claim ends, at least
// this long.
constexpr std::chrono::milliseconds kHandOverTimeout{5000};
constexpr char kHandOverTaken = '1';
constexpr char kHandOverRefused = '0';

// The link when it is one this program takes from outside: not empty, at
// most kMaxHandOverLinkBytes, no NUL, well-formed UTF-8, and in the
// program's scheme (launchLinkIn).
std::optional<std::string> acceptableLaunchLink(std::string_view link);

// The frame for `link`, or for coming forward only when there is none. A
// link that acceptableLaunchLink refuses is not sent: the frame then asks
// the window to come forward only.
std::string handOverFrame(const std::optional<std::string> &link);

// Reads one frame from bytes as they arrive.
//
// States: Header (fewer than 8 bytes) -> Link (the length is known) ->
// Complete; any state -> Refused on a wrong tag, a length over the bound, or
// a link that is not acceptable. Complete and Refused are final.
class LinkHandOverReader {
public:
    enum class Status { NeedMore, Complete, Refused };

    // How many more bytes the frame needs; 0 once it is complete or refused.
    // The caller reads at most this many, so nothing past the frame is read.
    std::size_t wanted() const;
    // Takes the next bytes, at most wanted() of them (more refuse the frame).
    Status take(std::string_view bytes);
    Status status() const { return _status; }
    // After Complete: the link, or nothing for a frame that asks the window
    // to come forward only.
    const std::optional<std::string> &link() const { return _link; }

private:
    Status _status = Status::NeedMore;
    std::string _bytes;
    std::optional<std::uint32_t> _length;
    std::optional<std::string> _link;
};

} // namespace veltrano::runner
