#pragma once
// Protocol keywords compared as IMAP compares them: ASCII, in any case
// (RFC 9051 §9: "the ABNF is case-insensitive").

#include <QByteArrayView>

#include <cstddef>

namespace veltrano::imap {

// Whether `word` is `upper` (an upper-case ASCII literal) in any case. Item
// names and NIL are compared for every item of every response, so this is a
// length check and an inline loop, not a library call per comparison.
template <std::size_t N> bool isKeyword(QByteArrayView word, const char (&upper)[N])
{
    if (word.size() != qsizetype(N - 1))
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if ((c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) != upper[i])
            return false;
    }
    return true;
}

} // namespace veltrano::imap
