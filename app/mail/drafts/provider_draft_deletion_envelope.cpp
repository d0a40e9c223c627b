/*
 * Turns a causal deletion revision into a text message of its own and reads one back. wrap encodes
 * the upload to JSON, hashes it, derives the Message-ID from that digest, and writes headers that
 * repeat the revision's markers ahead of the JSON in base64. unwrap runs the checks in the other
 * direction: size, fixed headers, a Message-ID that matches the digest, a body that decodes and
 * hashes back to that digest, and headers that agree with the decoded upload. Both directions
 * refuse an upload whose own message already carries the envelope's Message-ID.
 */
#include "mail/drafts/provider_draft_deletion_envelope.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "domain/marker.h"
#include "mail/drafts/draft_envelope_text.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/mime/mime_message.h"

namespace veltrano {
namespace {

using envelopetext::headerLine;

// One fixed domain under the reserved .invalid top-level domain (RFC 2606):
// it names no real host and is the same on every device.
const QLatin1StringView kDomain("draft-history.veltrano.invalid");
const QLatin1StringView kSubject("Veltrano draft deletion history");
// The only accepted value is "1", both written and read.
const QLatin1StringView kVersionHeader("X-Veltrano-Draft-History-Version");
const QLatin1StringView kDigestHeader("X-Veltrano-Draft-History-SHA256");
const QLatin1StringView kMessageIdHeader("Message-ID");

[[noreturn]] void fail(const char *sentence) { throw FormatError(QString::fromLatin1(sentence)); }

// A deletion without a clock (a legacy revision) is refused, so every archived deletion can be
// ordered against the draft's other revisions.
void requireDeletion(const ProviderDraftUpload &upload)
{
    if (!upload.isDeleted() || !upload.clock())
        fail("Only causal draft deletions can be archived.");
}

// Parses the draft message carried inside the upload and fails if any Message-ID header there
// equals the envelope's ID, so the history message never shares an ID with the draft it records.
void requireDistinctMessageId(const ProviderDraftUpload &upload, const QString &messageId)
{
    if (ProviderDraftMessage::parse(upload.message()).values(kMessageIdHeader).contains(messageId))
        fail("Draft history must have a distinct message ID.");
}

// Length is checked in UTF-16 units and in UTF-8 bytes. For example, 1,000,000 characters that
// each take three UTF-8 bytes pass the first test but fail the second at 3,000,000 bytes. Empty
// text and any NUL are refused too.
void requireEnvelopeSize(const QString &text)
{
    const bool tooLong = text.isEmpty() || text.size() > ProviderDraftDeletionEnvelope::maxEnvelopeLength ||
                         text.toUtf8().size() > ProviderDraftDeletionEnvelope::maxEnvelopeLength;
    if (tooLong || text.contains(QChar(u'\0')))
        fail("Invalid or oversized draft deletion envelope.");
}

// The one header of this name, which must exist once; `expected` compares
// with the value lower-cased when `anyCase`.
void requireMarker(const ProviderDraftMessage &message, QLatin1StringView name, QLatin1StringView expected,
                   bool anyCase = false)
{
    const std::optional<QString> value = envelopetext::single(message, name);
    if (!value)
        fail("Missing or ambiguous draft history marker.");
    // With anyCase only the header value is lower-cased, so `expected` must already be lower case;
    // "TEXT/PLAIN; charset=US-ASCII" then matches.
    if ((anyCase ? value->toLower() : *value) != expected)
        fail("Invalid draft deletion envelope.");
}

} // namespace

QString ProviderDraftDeletionEnvelope::messageId(const QString &digest)
{
    // A SHA-256 digest has 64 hex digits, and only the first 40 go into the ID; the domain part is
    // always kDomain.
    return QLatin1StringView("<draft-history.") + digest.left(40) + u'@' + kDomain + u'>';
}

QString ProviderDraftDeletionEnvelope::wrap(const ProviderDraftUpload &upload)
{
    requireDeletion(upload);
    const QByteArray json = upload.encode().toUtf8();
    // The limit applies before hashing. 1,048,576 bytes of JSON give 4 × 349,526 = 1,398,104
    // base64 characters, which is maxBase64Length.
    if (json.size() > maxJsonBytes)
        fail("Draft deletion snapshot exceeds the limit.");
    const QString digest = envelopetext::sha256Hex(json);
    const QString id = messageId(digest);
    // Checked before any text is built, so a clash fails without rendering the envelope.
    requireDistinctMessageId(upload, id);
    // The body is base64, which is ASCII, so declaring us-ascii and 7bit matches what is written;
    // the clock is written with encode(true).
    const QString text =
        headerLine(QLatin1StringView("From"), QStringLiteral("Veltrano <drafts@") + kDomain + u'>') +
        headerLine(QLatin1StringView("Subject"), kSubject) + headerLine(kMessageIdHeader, id) +
        headerLine(kVersionHeader, QStringLiteral("1")) + headerLine(draftheader::id, upload.draftId()) +
        headerLine(draftheader::revision, upload.revision()) +
        headerLine(draftheader::parents, upload.parents().join(u',')) +
        headerLine(draftheader::clock, upload.clock()->encode(true)) +
        headerLine(draftheader::deleted, QStringLiteral("1")) + headerLine(kDigestHeader, digest) +
        headerLine(QLatin1StringView("MIME-Version"), QStringLiteral("1.0")) +
        headerLine(QLatin1StringView("Content-Type"), QStringLiteral("text/plain; charset=us-ascii")) +
        headerLine(QLatin1StringView("Content-Transfer-Encoding"), QStringLiteral("7bit")) +
        QLatin1StringView("\r\n") + envelopetext::base64Lines(json);
    // The final check covers the headers and the line breaks of the base64 as well as the JSON.
    requireEnvelopeSize(text);
    return text;
}

ProviderDraftUpload ProviderDraftDeletionEnvelope::unwrap(const QString &text)
{
    // Checked before parsing, so oversized or NUL-bearing text never reaches the MIME parser.
    requireEnvelopeSize(text);
    const mime::MimeMessage parsed = mime::MimeMessage::parse(text.toUtf8());
    const ProviderDraftMessage message = ProviderDraftMessage::fromParsed(parsed);
    // Each of these headers must appear exactly once with exactly this value; a copy missing one,
    // or carrying one twice, is refused before its body is read.
    requireMarker(message, kVersionHeader, QLatin1StringView("1"));
    requireMarker(message, QLatin1StringView("Subject"), kSubject);
    requireMarker(message, QLatin1StringView("MIME-Version"), QLatin1StringView("1.0"));
    requireMarker(message, QLatin1StringView("Content-Type"), QLatin1StringView("text/plain; charset=us-ascii"), true);
    requireMarker(message, QLatin1StringView("Content-Transfer-Encoding"), QLatin1StringView("7bit"), true);
    requireMarker(message, draftheader::deleted, QLatin1StringView("1"));

    const std::optional<QString> digest = envelopetext::single(message, kDigestHeader);
    // The digest must be lower-case hex of full length, and the Message-ID must be the one
    // messageId derives from it, so a copy with a changed digest header and an unchanged ID is
    // refused.
    if (!digest || !isLowerHex(*digest, sha256HexLength) ||
        envelopetext::single(message, kMessageIdHeader) != messageId(*digest))
        fail("Invalid draft deletion fingerprint.");

    const std::optional<QString> body = envelopetext::compactTextBody(parsed);
    if (!body || body->size() > maxBase64Length)
        fail("Invalid draft deletion snapshot body.");
    const QByteArray json = encoding::base64Decode(QStringView(*body));
    // The decoded JSON is hashed again and must give the header digest, so any change to the body
    // is detected.
    if (json.size() > maxJsonBytes || envelopetext::sha256Hex(json) != *digest)
        fail("Draft deletion snapshot changed.");
    const std::optional<QString> jsonText = encoding::decodeUtf8(json);
    if (!jsonText)
        fail("Invalid draft deletion snapshot body.");
    const ProviderDraftUpload upload = ProviderDraftUpload::decode(*jsonText);
    requireDeletion(upload);

    const std::optional<QString> clock = envelopetext::single(message, draftheader::clock);
    // Re-encoding the decoded upload must reproduce the JSON text exactly, and every marker header
    // must match the upload. The clock is compared by order, not by text, because the header holds
    // the encode(true) form.
    const bool sameIdentity =
        upload.encode() == *jsonText && envelopetext::single(message, draftheader::id) == upload.draftId() &&
        envelopetext::single(message, draftheader::revision) == upload.revision() &&
        envelopetext::single(message, draftheader::parents) == upload.parents().join(u',') && clock &&
        DraftClock::decode(*clock).compare(*upload.clock()) == DraftClockOrder::equal;
    if (!sameIdentity)
        fail("Draft deletion snapshot identity changed.");
    // Repeated on the decoded upload, so an envelope produced outside wrap obeys the same rule.
    requireDistinctMessageId(upload, messageId(*digest));
    return upload;
}

} // namespace veltrano
