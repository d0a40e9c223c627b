#pragma once
// The MIME layer as the Graph message decoder reads it: the parser the
// Graph mail reader is built with.

#include "mail/graph/graph_mime_message.h"

namespace veltrano::mime {

// Parses with MimeMessage::parse (its limits and its FormatError for bytes
// that are not a message) and answers the decoder's questions from it.
graph::GraphMimeParser graphMimeParser();

} // namespace veltrano::mime
