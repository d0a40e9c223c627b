// Provider-draft messages and their records as another device or program
// may leave them in a Drafts folder. The first byte picks the reader:
// 'm' restore a stored message, 'r' read the marker headers of a fetched
// one, 'u' the upload JSON, 'c' a clock text, 'w' a compose header value,
// 'e' a deletion-history envelope, 'g' a Graph draft snapshot.
// Readers may only fail with a FormatError; what they accept must be
// consistent (a restored draft is revision 0 under the provider draft id;
// decoded records encode back to themselves).
#include "core/errors.h"
#include "mail/drafts/compose_metadata_header.h"
#include "domain/draft_clock.h"
#include "mail/drafts/graph_draft_envelope.h"
#include "mail/drafts/provider_draft_deletion_envelope.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/drafts/provider_draft_revision.h"
#include "mail/drafts/provider_draft_upload.h"

#include "fuzz_check.h"

#include <cstdint>

using namespace veltrano;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 512 * 1024)
        return 0;
    const char kind = char(data[0]);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString text = QString::fromUtf8(bytes);
    static const DraftMailbox mailbox("imap.example.com", 993, false, "ann");
    const QString id(32, u'd');
    try {
        switch (kind) {
        case 'm': {
            const ProviderDraftUpload upload(mailbox, id, QString(32, u'e'), text, {}, std::nullopt);
            const ProviderDraftContents contents = ProviderDraftMime::restore(upload);
            fuzzCheck(contents.draft.revision() == 0 && contents.draft.id() == id);
            fuzzCheck(contents.attachments.size() == contents.draft.attachments().size());
            fuzzCheck(contents.draft.body().size() <= ProviderDraftMime::maxBodyLength);
            break;
        }
        case 'r': {
            const ProviderDraftRevision revision =
                ProviderDraftRevision::fromMessage(ProviderDraftMessage::parse(bytes, 1));
            fuzzCheck(ProviderDraftUpload::isMarker(revision.draftId()) && revision.parents().size() <= 16);
            break;
        }
        case 'u': {
            const ProviderDraftUpload upload = ProviderDraftUpload::decode(text);
            fuzzCheck(ProviderDraftUpload::decode(upload.encode()).encode() == upload.encode());
            break;
        }
        case 'c': {
            const DraftClock clock = DraftClock::decode(text);
            fuzzCheck(DraftClock::decode(clock.encode(true)).encode() == clock.encode());
            fuzzCheck(DraftClock::decode(clock.encode()).compare(clock) == DraftClockOrder::equal);
            break;
        }
        case 'w': {
            const std::optional<QByteArray> decoded = composeheader::decode(text, 131'072);
            if (decoded && !decoded->isEmpty()) {
                const std::optional<QString> utf8 = QString::fromUtf8(*decoded);
                fuzzCheck(composeheader::decode(composeheader::encode(*utf8), 1 << 20).has_value());
            }
            break;
        }
        case 'e': {
            const ProviderDraftUpload upload = ProviderDraftDeletionEnvelope::unwrap(text);
            fuzzCheck(upload.isDeleted() && upload.clock().has_value());
            fuzzCheck(ProviderDraftDeletionEnvelope::unwrap(ProviderDraftDeletionEnvelope::wrap(upload)).encode() ==
                      upload.encode());
            break;
        }
        case 'g': {
            const ProviderDraftUpload upload = GraphDraftEnvelope::unwrap(text);
            const QString owner = QStringLiteral("ann@example.com");
            fuzzCheck(GraphDraftEnvelope::unwrap(GraphDraftEnvelope::wrap(upload, owner)).encode() == upload.encode());
            break;
        }
        default:
            break;
        }
    } catch (const FormatError &) {
    }
    return 0;
}
