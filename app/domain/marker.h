#pragma once
// Markers: 32 lower-case hexadecimal digits, normally 16 bytes of the secure
// random source. Attachment ids, outbox change ids, provider draft ids and
// revision markers all have this form; SHA-256 digests are the same kind of
// text with 64 digits.

#include "core/encoding.h"
#include "platform/random_source.h"

#include <QString>
#include <QStringView>

namespace veltrano {

inline constexpr qsizetype markerLength = 32;
inline constexpr qsizetype sha256HexLength = 64;

// Exactly `length` characters of 0-9 and a-f (upper case is refused, so one
// value has one spelling).
inline bool isLowerHex(QStringView text, qsizetype length) noexcept
{
    if (text.size() != length)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

inline bool isMarker(QStringView text) noexcept { return isLowerHex(text, markerLength); }

// A fresh marker from 16 bytes of `random`.
inline QString newMarker(RandomSource &random) { return encoding::hexEncode(random.bytes(markerLength / 2)); }

} // namespace veltrano
