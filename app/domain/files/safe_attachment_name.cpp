/*
 * Turns any file name into one usable on common file systems: characters are replaced, then the
 * ends trimmed, then the length capped, then trailing dots dropped, then device names avoided.
 * Each step works on what the previous one left.
 */
#include "domain/files/safe_attachment_name.h"

#include "core/direction_controls.h"
#include "core/white_space.h"

#include <QRegularExpression>

namespace veltrano {
namespace {

constexpr int kMaxCodePoints = 120;

bool isUnsafe(QChar qc)
{
    if (isAsciiControl(qc.unicode()))
        return true;
    const char16_t c = qc.unicode();
    if (isDirectionControl(c))
        return true;
    switch (c) {
    case u'<': case u'>': case u':': case u'"': case u'/': case u'\\': case u'|': case u'?': case u'*':
        return true;
    default:
        return false;
    }
}

} // namespace

QString safeAttachmentName(const QString &name)
{
    QString safe = name;
    // Replacement is per UTF-16 unit and keeps the length; surrogate pairs match no rule and
    // survive intact.
    for (QChar &c : safe) {
        if (isUnsafe(c))
            c = QLatin1Char('_');
    }
    safe = trimWhiteSpace(safe).toString();

    qsizetype end = 0;
    // A valid pair counts as one code point and a lone surrogate as one. For example, 130 emoji
    // (260 units) are cut to 240 units.
    for (int points = 0; end < safe.size() && points < kMaxCodePoints; ++points) {
        const bool pair = safe.at(end).isHighSurrogate() && end + 1 < safe.size() && safe.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    safe.truncate(end);

    // This runs after the cut so that truncation cannot leave a trailing dot or space; a name such
    // as "..." ends up empty.
    while (!safe.isEmpty() && (safe.back() == QLatin1Char('.') || safe.back() == QLatin1Char(' ')))
        safe.chop(1);
    if (safe.isEmpty())
        return QStringLiteral("attachment.bin");

    // The device name must be followed by a dot or the end, so "con.txt" and "COM1" match but
    // "console" does not.
    static const QRegularExpression reserved(QStringLiteral("\\A(?:con|prn|aux|nul|com[0-9]|lpt[0-9])(?:\\.|\\z)"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (reserved.match(safe).hasMatch())
        safe.prepend(QStringLiteral("attachment-"));
    return safe;
}

} // namespace veltrano
