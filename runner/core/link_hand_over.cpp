/*
 * Frames a launch link for hand-over as the tag, a four-byte big-endian length and the link bytes,
 * and reads such a frame back piece by piece. The reader accepts chunks no larger than wanted()
 * and checks the tag as soon as any bytes of it arrive. It reads the length once the header is
 * whole and checks the link only when all of it has arrived. Once the status is Complete or
 * Refused, it stays that way.
 */
#include "link_hand_over.h"

#include "command_line.h"
#include "utf16_text.h"

#include <algorithm>

namespace veltrano::runner {

std::optional<std::string> acceptableLaunchLink(std::string_view link)
{
    if (link.empty() || link.size() > kMaxHandOverLinkBytes || link.find('\0') != std::string_view::npos ||
        !isWellFormedUtf8(link))
        return std::nullopt;
    std::string text(link);
    // The whole text must be a launch link on its own; launchLinkIn returns the argument itself
    // when it matches, so anything else is refused.
    if (launchLinkIn({text}) != text)
        return std::nullopt;
    return text;
}

std::string handOverFrame(const std::optional<std::string> &link)
{
    const std::optional<std::string> sent = link ? acceptableLaunchLink(*link) : std::nullopt;
    // A missing or unacceptable link is sent as length 0 with no body, so the reader completes
    // with no link.
    const std::uint32_t length = sent ? std::uint32_t(sent->size()) : 0;
    std::string frame(kHandOverTag);
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += char((length >> shift) & 0xFF);
    if (sent)
        frame += *sent;
    return frame;
}

std::size_t LinkHandOverReader::wanted() const
{
    if (_status != Status::NeedMore)
        return 0;
    if (!_length)
        return kHandOverHeaderBytes - _bytes.size();
    return kHandOverHeaderBytes + *_length - _bytes.size();
}

LinkHandOverReader::Status LinkHandOverReader::take(std::string_view bytes)
{
    if (_status != Status::NeedMore)
        return _status;
    if (bytes.size() > wanted())
        return _status = Status::Refused;
    _bytes.append(bytes);
    const std::size_t tagSeen = std::min(_bytes.size(), kHandOverTag.size());
    if (std::string_view(_bytes).substr(0, tagSeen) != kHandOverTag.substr(0, tagSeen))
        return _status = Status::Refused;
    if (!_length && _bytes.size() == kHandOverHeaderBytes) {
        std::uint32_t length = 0;
        for (std::size_t i = kHandOverTag.size(); i < kHandOverHeaderBytes; ++i)
            length = (length << 8) | static_cast<unsigned char>(_bytes[i]);
        if (length > kMaxHandOverLinkBytes)
            return _status = Status::Refused;
        _length = length;
    }
    if (!_length || _bytes.size() < kHandOverHeaderBytes + *_length)
        return _status;
    if (*_length > 0) {
        _link = acceptableLaunchLink(std::string_view(_bytes).substr(kHandOverHeaderBytes));
        if (!_link)
            return _status = Status::Refused;
    }
    _bytes.clear();
    return _status = Status::Complete;
}

} // namespace veltrano::runner
