#include "mail/imap/imap_value.h"

#include <limits>

namespace veltrano::imap {

std::optional<quint64> ImapValue::number() const
{
    // number64 = 1*DIGIT with a value up to 2^63 - 1.
    if (type != Type::Atom || text.isEmpty() || text.size() > 19)
        return std::nullopt;
    quint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    if (value > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return value;
}

} // namespace veltrano::imap
