#pragma once
// Pictures for the demo mailbox, drawn rather than stored: a small landscape
// (sky, sun, hills) whose colours follow `variant`, as PNG.

#include <QByteArray>
#include <QSize>

namespace veltrano::demo {

QByteArray landscapePng(int variant, QSize size = QSize(480, 270));

} // namespace veltrano::demo
