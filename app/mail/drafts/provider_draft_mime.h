#pragma once
// The provider-draft message: how one saved revision of a mirrored draft is
// written into the Drafts folder, and read back on any device.
//
//   X-Veltrano-Draft-ID / -Revision / -Parents / -Clock   (ProviderDraftUpload)
//   [X-Veltrano-Draft-Deleted: 1]                          (deletion form only)
//   X-Veltrano-Compose: <metadata JSON as encoded words>
//   <a multipart/mixed message: text/plain body, one part per file>
//
// The metadata JSON is the source of truth for recipients, subject, time,
// reply context and the attachment list; its two digests bind it to the
// rendered MIME text and to the body, so a message edited by another
// program is recognised instead of read as this draft.

#include "domain/client_account.h"
#include "domain/draft.h"
#include "domain/draft_clock.h"
#include "mail/drafts/provider_draft_contents.h"
#include "mail/drafts/provider_draft_upload.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

namespace veltrano {

class ProviderDraftMime {
public:
    static constexpr qsizetype maxBodyLength = 1'048'576;      // UTF-16 units, and UTF-8 bytes
    static constexpr qsizetype maxMetadataBytes = 32'768;       // UTF-8 of the JSON text

    // The stored message of `draft` for `account`, with the markers of
    // ProviderDraftUpload::prepare in front. Failures, in the order checked:
    // the account's own; "Bind the draft to its mailbox before preparing an
    // upload."; "The draft exceeds the provider prototype limits."; the
    // attachment list's; "Download every draft attachment before preparing
    // an upload."; "Draft attachment checksum mismatch."; "Draft compose
    // metadata is too large."; then the upload's.
    static ProviderDraftUpload prepare(const Draft &draft, const ClientAccount &account,
                                       const QHash<QString, QByteArray> &attachmentBytes, const DraftClock &clock,
                                       const QString &draftId, const QStringList &parents, const QString &revision);

    // Verifies a stored message and rebuilds its draft (revision 0, the
    // provider draft id as id) and files. FormatErrors: "Unsupported
    // provider draft metadata.", "Invalid draft metadata.", "Unsupported
    // draft metadata.", "This draft was edited outside this snapshot. Retain
    // both versions for reconciliation.", "Draft attachments changed.",
    // "Draft attachment verification failed.", "Invalid draft body.", "Draft
    // body verification failed.", and those of the JSON parser, the
    // attachment list, the reply context, the timestamp and the draft.
    static ProviderDraftContents restore(const ProviderDraftUpload &upload);

    // SHA-256 in 64 lower-case hexadecimal digits.
    static QString hash(QByteArrayView bytes);
};

} // namespace veltrano
