#pragma once
// The count badges of the sidebar: the visible text stops at "999+", while
// assistive technology reads the whole number and the noun.

#include <QString>

namespace veltrano {

struct CountLabel {
    QString text;       // shown
    QString accessible; // read aloud instead of the text
};

inline CountLabel countLabel(qint64 n, const QString &noun)
{
    return CountLabel{
        .text = n <= 999 ? QString::number(n) : QStringLiteral("999+"),
        .accessible = QString::number(n) + QLatin1Char(' ') + noun + (n == 1 ? QString() : QStringLiteral("s")),
    };
}

} // namespace veltrano
