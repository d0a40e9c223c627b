/*
 * Sends a launch link to the running window as WM_COPYDATA and, on the receiving side, accepts it
 * only if it passes every check.
 */
#include "launch_link_forwarding.h"

#include "runner/core/command_line.h"
#include "runner/core/utf16_text.h"

namespace veltrano::runner {

bool forwardLaunchLink(HWND window, const std::string &link)
{
    // Empty or oversized links are refused before anything is sent.
    if (link.empty() || link.size() > kMaxForwardedLinkBytes)
        return false;
    COPYDATASTRUCT data{kForwardedLinkTag, DWORD(link.size()), const_cast<char *>(link.data())};
    DWORD_PTR result = 0;
    // The call gives up early on a hung window; success needs both delivery in time and the
    // receiver's TRUE.
    return SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                               kForwardTimeoutMs, &result) != 0 &&
           result == TRUE;
}

std::optional<std::string> forwardedLinkIn(const COPYDATASTRUCT *data)
{
    if (!data || data->dwData != kForwardedLinkTag || !data->lpData || data->cbData == 0 ||
        data->cbData > kMaxForwardedLinkBytes)
        return std::nullopt;
    std::string link(static_cast<const char *>(data->lpData), data->cbData);
    // A NUL byte, malformed UTF-8, or a string the command-line parser would not pick out
    // unchanged as the launch link, is rejected.
    if (link.find('\0') != std::string::npos || !isWellFormedUtf8(link) || launchLinkIn({link}) != link)
        return std::nullopt;
    return link;
}

} // namespace veltrano::runner
