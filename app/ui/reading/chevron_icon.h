#pragma once
// A chevron pointing left or right, drawn in a colour, for text buttons.

#include <QColor>
#include <QIcon>

namespace veltrano::ui {

enum class ChevronDirection { left, right, down };

QIcon chevronIcon(ChevronDirection direction, const QColor &colour);

} // namespace veltrano::ui
