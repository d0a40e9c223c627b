#pragma once
// The runner's reading of its command line. Arguments are UTF-8 texts meant
// for the application; the runner itself acts on two things only.

#include <optional>
#include <string>
#include <vector>

namespace veltrano::runner {

// The switch that runs only the installation check: the whole argument,
// case-sensitive.
constexpr char kVerifyInstallationSwitch[] = "--verify-installation";
// The custom scheme of links the operating system starts the program with.
constexpr char kLaunchLinkScheme[] = "veltrano";

// Arguments from a split wide command line, without the program path (the
// first element). Each is converted by toUtf8, so an argument that is not
// valid UTF-16 stays in the list as "".
std::vector<std::string> argumentsFromWide(const char16_t *const *argv, int argc);
bool hasVerifySwitch(const std::vector<std::string> &arguments);
// This start's launch link: the first argument in the program's scheme
// (compared case-insensitively, RFC 3986 section 3.1), if any.
std::optional<std::string> launchLinkIn(const std::vector<std::string> &arguments);

} // namespace veltrano::runner
