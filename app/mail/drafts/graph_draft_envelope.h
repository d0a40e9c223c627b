#pragma once
// The Graph draft snapshot: how a provider-draft revision is stored on an
// account served through the Graph mail API. A text/plain message created
// in the Drafts folder whose headers repeat the revision's markers and whose
// body is the upload JSON in base64, bound by its SHA-256 in a header. It
// has no Date, Message-ID or Content-Transfer-Encoding header.

#include "mail/drafts/provider_draft_upload.h"

#include <QString>

namespace veltrano {

class GraphDraftEnvelope {
public:
    static constexpr qsizetype maxJsonBytes = 1'048'576;
    static constexpr qsizetype maxBase64Length = 2'097'152;

    // FormatErrors: "Invalid Graph draft owner." for an owner that is not
    // an address, "Graph draft snapshot exceeds the limit.".
    static QString wrap(const ProviderDraftUpload &upload, const QString &owner);

    // FormatErrors: "Missing Graph draft snapshot marker.", "Invalid Graph
    // draft snapshot marker.", "Invalid Graph draft snapshot digest.",
    // "Invalid Graph draft snapshot body.", "Invalid Graph draft snapshot
    // encoding.", "Graph draft snapshot changed.", the upload's, "Graph draft
    // snapshot identity changed.", "Graph draft snapshot context changed.",
    // the clock's, "Graph draft snapshot clock changed.". The MIME layer's
    // message limit bounds the whole text.
    static ProviderDraftUpload unwrap(const QString &text);
};

} // namespace veltrano
