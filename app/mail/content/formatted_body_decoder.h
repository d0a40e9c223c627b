#pragma once
// The strict gate between a stored formatted body and the screen: every run
// it returns passed the URL gate, the size, count and range limits and a
// fixed set of keys; anything else is refused with a FormatError carrying
// one fixed sentence (malformed JSON: the JSON reader's own FormatError;
// a value of the wrong type: a TypeError, which is a FormatError too).

#include "mail/content/message_style_run.h"

#include <QList>
#include <QString>

namespace veltrano::content {

// The runs of a version 1, 2 or 3 body: never empty. Throws FormatError.
QList<MessageStyleRun> decodeFormattedBody(const QString &body);

} // namespace veltrano::content
