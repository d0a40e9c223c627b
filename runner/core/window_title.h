#pragma once
// Window titles: the base title and its unread suffix. A second start finds
// the running window by these titles, so both sides share this code.

#include <cstdint>
#include <string>

namespace veltrano::runner {

// The base title followed, when count is above 0, by " — <count> unread"
// (em dash, decimal digits without grouping).
std::string unreadTitle(const std::string &baseTitle, std::int64_t count);
// Whether a window's title is the base title, alone or with the suffix that
// unreadTitle gives for a count from 1 to 2,147,483,647.
bool isInstanceTitle(const std::string &title, const std::string &baseTitle);

} // namespace veltrano::runner
