#pragma once
// A later start hands its launch link to the running window in a
// WM_COPYDATA message. The message can come from any program on the
// desktop, so the receiver takes only a bounded, well-formed link in the
// program's scheme.

#include <windows.h>

#include <optional>
#include <string>

namespace veltrano::runner {

// COPYDATASTRUCT::dwData of a forwarded launch link ("VLNK").
constexpr ULONG_PTR kForwardedLinkTag = 0x564C4E4B;
// A command-line argument is at most 32,767 UTF-16 units, 3 UTF-8 bytes each.
constexpr DWORD kMaxForwardedLinkBytes = 32767 * 3;
// How long a start waits for the running window to take its link.
constexpr UINT kForwardTimeoutMs = 5000;

// Sends the link (UTF-8); false when the window did not take it in time.
bool forwardLaunchLink(HWND window, const std::string &link);
// The link in a received message, or nullopt when the message is not a
// forwarded link or the link is not acceptable.
std::optional<std::string> forwardedLinkIn(const COPYDATASTRUCT *data);

} // namespace veltrano::runner
