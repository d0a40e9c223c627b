#pragma once
// Cleans every file name that crosses between mail and the file system:
// picked files, names suggested when saving, attachments carried into a
// forwarded message.

#include <QString>

namespace veltrano {

// Path separators, characters Windows forbids in names, control characters
// and bidirectional controls (which can disguise an extension) become "_";
// white space at both ends goes; at most 120 code points (never half a
// surrogate pair); no trailing dots or spaces; "attachment.bin" when nothing
// is left; a reserved device name (CON, prn.txt, LPT1.log ...) gets
// "attachment-" in front.
QString safeAttachmentName(const QString &name);

} // namespace veltrano
