#pragma once
// A fixed set of short names (element, attribute and property names) that
// answers membership without hashing: the names are kept by length, and a
// lookup compares only with the few of the same length. The conversions ask
// about every element and attribute of a message, where hashing each name
// costs more than these few comparisons.

#include <QStringView>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace veltrano::content {

class NameSet {
public:
    // The names must outlive the set (string literals do).
    NameSet(std::initializer_list<QStringView> names)
    {
        for (QStringView name : names) {
            Q_ASSERT(name.size() < kLongest);
            _byLength[size_t(name.size())].push_back(name);
        }
    }

    bool contains(QStringView name) const
    {
        if (name.size() >= kLongest)
            return false;
        const std::vector<QStringView> &candidates = _byLength[size_t(name.size())];
        return std::any_of(candidates.begin(), candidates.end(), [&](QStringView candidate) {
            return std::equal(candidate.begin(), candidate.end(), name.begin());
        });
    }

private:
    static constexpr qsizetype kLongest = 32;
    std::array<std::vector<QStringView>, kLongest> _byLength;
};

// A name compared with a literal whose length is known when compiling: most
// names differ in length and cost one comparison.
template <size_t N>
bool named(QStringView name, const char16_t (&literal)[N])
{
    return name.size() == qsizetype(N - 1) && std::equal(literal, literal + N - 1, name.utf16());
}

} // namespace veltrano::content
