/*
 * Parses all-digit text into a bounded unsigned number, which ImapValue::number applies to atoms
 * only.
 */
#include "mail/imap/imap_value.h"

namespace veltrano::imap {

std::optional<quint64> parseNumber(QByteArrayView digits, quint64 max)
{
    // At most 19 digits keeps the value below 10^19, which is under 2^64, so the loop cannot
    // overflow.
    if (digits.isEmpty() || digits.size() > 19)
        return std::nullopt;
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    if (value > max)
        return std::nullopt;
    return value;
}

std::optional<quint64> ImapValue::number() const
{
    return type == Type::Atom ? parseNumber(text) : std::nullopt;
}

} // namespace veltrano::imap
