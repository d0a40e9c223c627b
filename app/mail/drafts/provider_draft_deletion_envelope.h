#pragma once
// The deletion-history envelope: a causal deletion revision archived as a
// message of its own in the history folder when a draft's history is
// pruned. A text/plain message whose headers repeat the revision's markers
// and whose body is the revision's upload JSON in base64; the SHA-256 of
// that JSON is in a header and names the message (its Message-ID), so a
// copy that changed is never read as the archived revision.

#include "mail/drafts/provider_draft_upload.h"

#include <QString>

namespace veltrano {

class ProviderDraftDeletionEnvelope {
public:
    static constexpr qsizetype maxJsonBytes = 1'048'576;
    static constexpr qsizetype maxBase64Length = 1'398'104;
    static constexpr qsizetype maxEnvelopeLength = 2'097'152; // UTF-16 units, and UTF-8 bytes

    // FormatErrors: "Only causal draft deletions can be archived.", "Draft
    // deletion snapshot exceeds the limit.", "Draft history must have a
    // distinct message ID.", "Invalid or oversized draft deletion envelope.".
    static QString wrap(const ProviderDraftUpload &upload);

    // FormatErrors: "Invalid or oversized draft deletion envelope.",
    // "Missing or ambiguous draft history marker.", "Invalid draft deletion
    // envelope.", "Invalid draft deletion fingerprint.", "Invalid draft
    // deletion snapshot body.", "Draft deletion snapshot changed.", "Only
    // causal draft deletions can be archived.", "Draft deletion snapshot
    // identity changed.", "Draft history must have a distinct message ID.",
    // and those of base64, the upload and the clock.
    static ProviderDraftUpload unwrap(const QString &text);

    // "<draft-history." + the first 40 digits of the digest + "@" + the
    // fixed domain + ">".
    static QString messageId(const QString &digest);
};

} // namespace veltrano
