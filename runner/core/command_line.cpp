/*
 * Turns a split wide command line into UTF-8 arguments and finds the two things the runner acts
 * on: the exact verify switch, and the first argument that carries the launch-link scheme.
 */
#include "command_line.h"

#include "utf16_text.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace veltrano::runner {

std::vector<std::string> argumentsFromWide(const char16_t *const *argv, int argc)
{
    std::vector<std::string> out;
    if (!argv || argc <= 1)
        return out;
    out.reserve(std::size_t(argc - 1));
    for (int i = 1; i < argc; ++i) {
        const char16_t *a = argv[i];
        out.push_back(a ? toUtf8(a, std::char_traits<char16_t>::length(a)) : std::string());
    }
    return out;
}

bool hasVerifySwitch(const std::vector<std::string> &arguments)
{
    return std::find(arguments.begin(), arguments.end(), kVerifyInstallationSwitch) != arguments.end();
}

std::optional<std::string> launchLinkIn(const std::vector<std::string> &arguments)
{
    const std::size_t schemeLength = std::strlen(kLaunchLinkScheme);
    for (const std::string &a : arguments) {
        // An argument needs the scheme, a colon right after it and at least one character more, so
        // "veltrano:" alone is skipped.
        if (a.size() <= schemeLength + 1 || a[schemeLength] != ':')
            continue;
        // Each argument byte is OR-ed with 0x20, which lowers ASCII capitals, and is compared with
        // the lower-case scheme constant.
        const bool sameScheme = std::equal(a.begin(), a.begin() + std::ptrdiff_t(schemeLength), kLaunchLinkScheme,
                                           [](char x, char y) { return (x | 0x20) == y; });
        if (sameScheme)
            return a;
    }
    return std::nullopt;
}

} // namespace veltrano::runner
