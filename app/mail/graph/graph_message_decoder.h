#pragma once
// One Graph message's MIME text turned into a complete MailItem: readable
// body, formatted body, recipients, reply context and attachments. Runs on a
// short-lived worker (messages reach 25 MiB); takes and returns values.

#include "mail/graph/graph_mime_message.h"
#include "domain/mail_item.h"

#include <QByteArray>

namespace veltrano::graph {

inline constexpr qsizetype maxGraphMessageAttachments = 100;
// Decoded attachment contents above this keep their size but not their bytes.
inline constexpr qsizetype maxGraphAttachmentBytes = 10'485'760;

// The header item of a message list completed from the message's MIME text.
// The result keeps the header's identity, folder, sender, subject, date and
// marks; everything else comes from the MIME text. A text that cannot be
// parsed, or any failure outside the per-field replacements, is
// GraphMailException "invalid_mime".
MailItem decodedGraphMessage(const MailItem &header, const QByteArray &mime, const GraphMimeParser &parse);

} // namespace veltrano::graph
