/*
 * Packs a draft upload into a small text message and unpacks it again. wrap writes the sender and
 * recipient, a fixed subject, a version, the upload's identity, parents, optional clock and
 * deletion markers, and a SHA-256 digest of the JSON, then puts the JSON in the body as base64.
 * unwrap parses that message and requires each marker exactly once. It checks the digest against
 * the decoded JSON, decodes the upload, and requires its identity and context to match the
 * headers. Any mismatch throws FormatError.
 */
#include "mail/drafts/graph_draft_envelope.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/text_checks.h"
#include "domain/marker.h"
#include "mail/drafts/draft_envelope_text.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/graph/graph_draft_record.h"
#include "mail/mime/mime_message.h"

namespace veltrano {
namespace {

using envelopetext::headerLine;

const QLatin1StringView kSubject(graph::graphSnapshotSubject);
const QLatin1StringView kVersionHeader("X-Veltrano-Graph-Snapshot-Version");
const QLatin1StringView kDigestHeader("X-Veltrano-Graph-Snapshot-SHA256");

[[noreturn]] void fail(const char *sentence) { throw FormatError(QString::fromLatin1(sentence)); }

// "-" stands for no parents, so the parents header always has a value, and unwrap compares it
// against this same function's output.
QString parentsValue(const ProviderDraftUpload &upload)
{
    return upload.parents().isEmpty() ? QStringLiteral("-") : upload.parents().join(u',');
}

// Throws when the header is absent or repeated, so every marker read this way appears exactly
// once.
QString singleMarker(const ProviderDraftMessage &message, QLatin1StringView name)
{
    const std::optional<QString> value = envelopetext::single(message, name);
    if (!value)
        fail("Missing Graph draft snapshot marker.");
    return *value;
}

} // namespace

QString GraphDraftEnvelope::wrap(const ProviderDraftUpload &upload, const QString &owner)
{
    if (!isMailAddressShape(owner))
        fail("Invalid Graph draft owner.");
    const QByteArray json = upload.encode().toUtf8();
    // The limit applies to the UTF-8 bytes of the JSON, the same bytes the digest and the body
    // carry.
    if (json.size() > maxJsonBytes)
        fail("Graph draft snapshot exceeds the limit.");
    QString text = headerLine(QLatin1StringView("From"), owner) + headerLine(QLatin1StringView("To"), owner) +
                   headerLine(QLatin1StringView("Subject"), kSubject) +
                   headerLine(kVersionHeader, QStringLiteral("1")) + headerLine(draftheader::id, upload.draftId()) +
                   headerLine(draftheader::revision, upload.revision()) +
                   headerLine(draftheader::parents, parentsValue(upload));
    // The clock and deleted headers appear only when the upload has them; unwrap requires their
    // counts to match the decoded upload.
    if (upload.clock())
        text += headerLine(draftheader::clock, upload.clock()->encode());
    if (upload.isDeleted())
        text += headerLine(draftheader::deleted, QStringLiteral("1"));
    // The blank line ends the headers, and the digest covers exactly the JSON bytes that the body
    // encodes.
    text += headerLine(kDigestHeader, envelopetext::sha256Hex(json)) +
            headerLine(QLatin1StringView("MIME-Version"), QStringLiteral("1.0")) +
            headerLine(QLatin1StringView("Content-Type"), QStringLiteral("text/plain; charset=us-ascii")) +
            QLatin1StringView("\r\n") + envelopetext::base64Lines(json);
    return text;
}

ProviderDraftUpload GraphDraftEnvelope::unwrap(const QString &text)
{
    const mime::MimeMessage parsed = mime::MimeMessage::parse(text.toUtf8());
    const ProviderDraftMessage message = ProviderDraftMessage::fromParsed(parsed);
    const QString version = singleMarker(message, kVersionHeader);
    const QString subject = singleMarker(message, QLatin1StringView("Subject"));
    const QString draftId = singleMarker(message, draftheader::id);
    const QString revision = singleMarker(message, draftheader::revision);
    if (version != u"1" || subject != kSubject || !isMarker(draftId) || !isMarker(revision))
        fail("Invalid Graph draft snapshot marker.");
    const QString digest = singleMarker(message, kDigestHeader);
    if (!isLowerHex(digest, sha256HexLength))
        fail("Invalid Graph draft snapshot digest.");

    const std::optional<QString> body = envelopetext::compactTextBody(parsed);
    // The compacted base64 length is bounded before decoding, so an oversized body is refused
    // without decoding it.
    if (!body || body->size() > maxBase64Length)
        fail("Invalid Graph draft snapshot body.");
    QByteArray json;
    try {
        json = encoding::base64Decode(QStringView(*body));
    } catch (const FormatError &) {
        fail("Invalid Graph draft snapshot encoding.");
    }
    // The digest header was checked as lower-case hex, and sha256Hex writes lower-case hex, so
    // plain string equality is enough.
    if (json.size() > maxJsonBytes || envelopetext::sha256Hex(json) != digest)
        fail("Graph draft snapshot changed.");
    const std::optional<QString> jsonText = encoding::decodeUtf8(json);
    if (!jsonText)
        fail("Invalid Graph draft snapshot encoding.");
    const ProviderDraftUpload upload = ProviderDraftUpload::decode(*jsonText);

    // The identity inside the JSON must equal the identity in the headers, so a body cannot be
    // moved under other headers.
    if (upload.draftId() != draftId || upload.revision() != revision)
        fail("Graph draft snapshot identity changed.");
    const QStringList clocks = message.values(draftheader::clock);
    const QStringList deletions = message.values(draftheader::deleted);
    // Each optional header count must equal what the upload implies: a deleted upload with no
    // deleted header fails, and a deleted header must read "1".
    const bool sameContext = singleMarker(message, draftheader::parents) == parentsValue(upload) &&
                             clocks.size() == (upload.clock() ? 1 : 0) &&
                             deletions.size() == (upload.isDeleted() ? 1 : 0) &&
                             (deletions.isEmpty() || deletions.first() == u"1");
    if (!sameContext)
        fail("Graph draft snapshot context changed.");
    // Reached only after sameContext, so when the upload has a clock there is exactly one clock
    // header to decode and compare.
    if (upload.clock() && DraftClock::decode(clocks.first()).compare(*upload.clock()) != DraftClockOrder::equal)
        fail("Graph draft snapshot clock changed.");
    return upload;
}

} // namespace veltrano
