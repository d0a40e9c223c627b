#include "window_title.h"

#include <string_view>

namespace veltrano::runner {
namespace {

constexpr std::string_view kSuffixStart = " \xE2\x80\x94 "; // space, U+2014, space
constexpr std::string_view kSuffixEnd = " unread";

} // namespace

std::string unreadTitle(const std::string &baseTitle, std::int64_t count)
{
    if (count <= 0)
        return baseTitle;
    std::string title = baseTitle;
    title += kSuffixStart;
    title += std::to_string(count);
    title += kSuffixEnd;
    return title;
}

bool isInstanceTitle(const std::string &title, const std::string &baseTitle)
{
    std::string_view rest(title);
    if (rest.substr(0, baseTitle.size()) != baseTitle)
        return false;
    rest.remove_prefix(baseTitle.size());
    if (rest.empty())
        return true;
    if (rest.substr(0, kSuffixStart.size()) != kSuffixStart)
        return false;
    rest.remove_prefix(kSuffixStart.size());
    if (rest.size() <= kSuffixEnd.size() || rest.substr(rest.size() - kSuffixEnd.size()) != kSuffixEnd)
        return false;
    const std::string_view digits = rest.substr(0, rest.size() - kSuffixEnd.size());
    if (digits.size() > 10 || digits.front() == '0')
        return false;
    std::int64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    return n <= 2147483647;
}

} // namespace veltrano::runner
