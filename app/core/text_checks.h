#pragma once
// Character checks that validation rules share.

#include "core/white_space.h"

#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <algorithm>

namespace veltrano {

// True when the text holds U+0000..U+001F or U+007F.
inline bool containsAsciiControl(QStringView text) noexcept
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return isAsciiControl(c.unicode()); });
}

// A carriage return or line feed would end a header line (RFC 5322 2.2).
inline bool containsLineBreak(QStringView text) noexcept
{
    return text.contains(u'\r') || text.contains(u'\n');
}

// The shape every address rule of ours asks for,
// "^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$" with \s as ECMAScript's white space.
inline bool isMailAddressShape(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[^%1@<>]+@[^%1@<>]+\\.[^%1@<>]+").arg(QLatin1String(kEcmaSpaceClass))));
    return pattern.match(text).hasMatch();
}

} // namespace veltrano
