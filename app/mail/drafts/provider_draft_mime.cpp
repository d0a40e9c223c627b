/*
 * Converts a Draft into a provider upload and back. prepare checks the account, the mailbox
 * binding, the size limits and the bytes of every attachment, then renders a MIME message with the
 * GMime builder. It puts a compose header in front, carrying JSON metadata: the recipients,
 * subject, time, reply context and attachment list as text, the body length, and SHA-256 digests
 * of the MIME text and the body. restore expects the upload's message to begin with the marker
 * headers followed by that compose header. It locates that block with an exact scan, reads the
 * metadata and checks the MIME text after the block against its digest. It then verifies the files
 * and the body before it rebuilds the Draft. Recipients that the MIME headers cannot hold survive
 * through the metadata.
 */
#include "mail/drafts/provider_draft_mime.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/text_checks.h"
#include "core/utc_timestamp.h"
#include "mail/drafts/compose_metadata_header.h"
#include "mail/drafts/draft_envelope_text.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/mime/gmime_message_builder.h" // std types only, no GMime header
#include "mail/mime/mime_message.h"

#include <QRegularExpression>

namespace veltrano {
namespace {

const QLatin1StringView kCrLf("\r\n");
// RFC 5322 2.1.1: a line holds at most 998 characters before its CR LF.
constexpr qsizetype kMaxLineLength = 998;
// Room for the longest compose value: 32 KiB of JSON in words of 27 to 30
// bytes, each 52 characters and a fold.
constexpr qsizetype kMaxComposeValueLength = 131'072;

[[noreturn]] void fail(const char *sentence) { throw FormatError(QString::fromLatin1(sentence)); }

// The message builder takes std types only, so text is handed to it as UTF-8 in std::string.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Pieces of a recipients text, split at ",", that are plain addresses; the
// others stay in the metadata only.
std::vector<std::string> usableAddresses(const QString &text)
{
    static const QRegularExpression address(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}")));
    std::vector<std::string> out;
    for (const QString &piece : text.split(u',')) {
        const QString trimmed = trimWhiteSpace(piece).toString();
        if (address.match(trimmed).hasMatch())
            out.push_back(utf8(trimmed));
    }
    return out;
}

// 7bit only for text that is plainly that: printable ASCII, tab and line
// feed, lines within the RFC 5322 limit. Anything else (non-ASCII, another
// control character, a bare CR, an over-long line) is quoted-printable, so
// no transport may rewrap or strip what the body digest covers.
bool needsQuotedPrintable(const QString &body)
{
    qsizetype line = 0;
    for (QChar c : body) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            line = 0;
            continue;
        }
        // The count is checked after each character is added, so a line of 999 characters
        // triggers. prepare turns CR LF into LF first, which leaves only bare CRs to trip the
        // control-character test.
        if (u > 0x7E || (u < 0x20 && u != u'\t') || ++line > kMaxLineLength)
            return true;
    }
    return false;
}

// A Message-Id right-hand side from the sender's domain when it is a plain
// host name, else a reserved name (RFC 2606): never the machine's own name.
std::string messageIdDomain(const QString &email)
{
    static const QRegularExpression host(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.-]{1,253}")));
    const QString domain = email.section(u'@', -1);
    return host.match(domain).hasMatch() ? utf8(domain) : std::string("veltrano.invalid");
}

QString renderMime(const Draft &draft, const ClientAccount &account, const QString &body,
                   const QHash<QString, QByteArray> &attachmentBytes)
{
    mime::gmime::BuiltMessage message;
    message.fromName = utf8(account.name());
    message.fromAddress = utf8(account.email());
    message.to = usableAddresses(draft.to());
    message.cc = usableAddresses(draft.cc());
    message.bcc = usableAddresses(draft.bcc());
    message.subject = utf8(draft.subject());
    // The Date header is taken from the draft's update time in whole seconds.
    message.dateUnixSeconds = draft.updatedAt().toSecsSinceEpoch();
    message.messageIdDomain = messageIdDomain(account.email());
    message.body = utf8(body);
    message.quotedPrintableBody = needsQuotedPrintable(body);
    // Files are added in the draft's attachment order; verifiedFiles later matches parts to
    // attachments by position.
    for (const DraftAttachment &attachment : draft.attachments()) {
        const QByteArray &bytes = attachmentBytes[attachment.id()];
        message.files.push_back({utf8(attachment.name()), std::string(bytes.constData(), std::size_t(bytes.size()))});
    }
    // Validated message ids: no white space or control character can fold
    // or add a header line.
    const ReplyContext &reply = draft.replyContext();
    if (!reply.inReplyTo().isEmpty())
        message.extraHeaders.emplace_back("In-Reply-To", utf8(reply.inReplyTo()));
    if (!reply.references().isEmpty())
        message.extraHeaders.emplace_back("References", utf8(reply.references().join(u' ')));
    const std::string rendered = mime::gmime::buildMixedMessage(message);
    // The builder's output must decode as UTF-8, or preparation fails.
    const std::optional<QString> text = encoding::decodeUtf8(QByteArrayView(rendered.data(), qsizetype(rendered.size())));
    if (!text)
        fail("Invalid or oversized MIME draft.");
    return *text;
}

// Length of the marker block and compose header at the start of `message`,
// or -1. The block, names case-sensitive and in this order:
//   ID, Revision, Parents, [Clock (may continue)], ["X-Veltrano-Draft-Deleted: 1"], Compose (may continue)
// A scan instead of a pattern: linear in the length, whatever the input.
qsizetype markerBlockLength(QStringView message)
{
    qsizetype at = 0;
    // A line must start with the exact name and ": " and end in CR LF. A bare CR or LF inside the
    // value fails it. When `continues` is set, following lines that begin with a space or tab
    // belong to the same header.
    const auto line = [&](QLatin1StringView name, bool continues) {
        const QString start = QString(name) + QLatin1StringView(": ");
        if (!message.sliced(at).startsWith(start))
            return false;
        qsizetype pos = at + start.size();
        for (;;) {
            while (pos < message.size() && message[pos] != u'\r' && message[pos] != u'\n')
                ++pos;
            if (!message.sliced(pos).startsWith(kCrLf))
                return false;
            pos += 2;
            if (!continues || pos >= message.size() || (message[pos] != u' ' && message[pos] != u'\t'))
                break;
        }
        at = pos;
        return true;
    };
    if (!line(draftheader::id, false) || !line(draftheader::revision, false) || !line(draftheader::parents, false))
        return -1;
    // Optional: when no Clock line is present, `at` stays put. A malformed Clock line also leaves
    // `at` where it was, so the Compose check that follows fails.
    line(draftheader::clock, true);
    const QString deletion = QString(draftheader::deleted) + QLatin1StringView(": 1") + kCrLf;
    if (message.sliced(at).startsWith(deletion))
        at += deletion.size();
    // The result is the offset just past the compose header, which is where the rendered MIME text
    // begins.
    return line(draftheader::compose, true) ? at : -1;
}

json::Json readMetadata(const ProviderDraftMessage &message)
{
    const QStringList values = message.values(draftheader::compose);
    std::optional<QByteArray> bytes;
    // Exactly one compose header is accepted. Its encoded value is bounded at 131,072 characters
    // before decoding, and the decoded bytes by maxMetadataBytes.
    if (values.size() == 1)
        bytes = composeheader::decode(values.first(), kMaxComposeValueLength);
    if (!bytes || bytes->size() > ProviderDraftMime::maxMetadataBytes)
        fail("Invalid draft metadata.");
    json::Json value = json::parse(*bytes);
    // The key set must match exactly, with version 1, and bodyLength must be an integer from 0 to
    // maxBodyLength; the range test is what refuses a negative integer.
    const bool shape =
        json::hasExactKeys(value, {"v", "to", "cc", "bcc", "subject", "updatedAt", "replyContext", "attachments",
                                   "mimeSha256", "bodyLength", "bodySha256"}) &&
        value["v"].is_number_integer() && value["v"] == 1 && value["bodyLength"].is_number_integer() &&
        value["bodyLength"] >= 0 && value["bodyLength"] <= ProviderDraftMime::maxBodyLength;
    if (!shape)
        fail("Unsupported draft metadata.");
    for (const char *key : {"to", "cc", "bcc", "subject", "updatedAt", "replyContext", "attachments", "mimeSha256",
                            "bodySha256"}) {
        if (!value[key].is_string())
            fail("Unsupported draft metadata.");
    }
    return value;
}

QString text(const json::Json &object, const char *key) { return json::toQString(object[key]); }

QList<std::pair<QString, QByteArray>> verifiedFiles(const mime::MimeMessage &parsed,
                                                    const QList<DraftAttachment> &attachments)
{
    QList<const mime::MimePart *> fileParts;
    for (const mime::MimePart &part : parsed.parts()) {
        // A part counts as a file if it has a file name or an attachment disposition. Parts are
        // taken in parse order.
        if (part.fileName || part.isAttachmentDisposition())
            fileParts.append(&part);
    }
    if (fileParts.size() != attachments.size())
        fail("Draft attachments changed.");
    QList<std::pair<QString, QByteArray>> files;
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const DraftAttachment &attachment = attachments[i];
        const std::optional<QByteArray> bytes = parsed.decodedContent(*fileParts[i]);
        // Each part is matched by position with its attachment on name, size and SHA-256, so
        // reordered, renamed or altered files all fail.
        if (!bytes || bytes->size() != attachment.size() || fileParts[i]->fileName != attachment.name() ||
            ProviderDraftMime::hash(*bytes) != attachment.sha256())
            fail("Draft attachment verification failed.");
        files.append({attachment.id(), *bytes});
    }
    return files;
}

QString verifiedBody(const mime::MimeMessage &parsed, const json::Json &metadata)
{
    std::optional<QString> text;
    try {
        // The parser's own format error is replaced by the body error.
        text = parsed.decodeTextPart(u"plain");
    } catch (const FormatError &) {
        fail("Invalid draft body.");
    }
    if (!text)
        fail("Invalid draft body.");
    // CR LF becomes LF, as in prepare, so bodyLength and the digest refer to the same text.
    text->replace(kCrLf, QLatin1StringView("\n"));
    const qsizetype length = qsizetype(metadata["bodyLength"].get<std::int64_t>());
    if (text->size() < length)
        fail("Invalid draft body.");
    // Characters past bodyLength may only be line breaks added in transport. For example, with
    // bodyLength 5 and decoded text "hello\n", the tail "\n" is allowed and the body is "hello".
    for (QChar c : QStringView(*text).sliced(length)) {
        if (c != u'\r' && c != u'\n')
            fail("Invalid draft body.");
    }
    const QString body = text->first(length);
    const QByteArray bytes = body.toUtf8();
    // bodyLength counts UTF-16 units, so the UTF-8 size is bounded separately before the digest is
    // compared.
    if (bytes.size() > ProviderDraftMime::maxBodyLength ||
        ProviderDraftMime::hash(bytes) != json::toQString(metadata["bodySha256"]))
        fail("Draft body verification failed.");
    return body;
}

} // namespace

QString ProviderDraftMime::hash(QByteArrayView bytes) { return envelopetext::sha256Hex(bytes); }

ProviderDraftUpload ProviderDraftMime::prepare(const Draft &draft, const ClientAccount &account,
                                               const QHash<QString, QByteArray> &attachmentBytes,
                                               const DraftClock &clock, const QString &draftId,
                                               const QStringList &parents, const QString &revision)
{
    account.validate();
    const DraftMailbox mailbox = account.draftMailbox();
    if (!draft.mailbox() || *draft.mailbox() != mailbox)
        fail("Bind the draft to its mailbox before preparing an upload.");
    // The body is limited in UTF-16 units and in UTF-8 bytes; a subject with a line break is
    // refused.
    if (draft.body().size() > maxBodyLength || draft.body().toUtf8().size() > maxBodyLength ||
        containsLineBreak(draft.subject()))
        fail("The draft exceeds the provider prototype limits.");
    DraftAttachment::validate(draft.attachments());
    // The counts must be equal and every attachment id must have bytes of the declared size, so no
    // extra or missing file gets through. Digests are checked only after every size passes.
    if (attachmentBytes.size() != draft.attachments().size())
        fail("Download every draft attachment before preparing an upload.");
    for (const DraftAttachment &attachment : draft.attachments()) {
        const auto bytes = attachmentBytes.constFind(attachment.id());
        if (bytes == attachmentBytes.cend() || bytes->size() != attachment.size())
            fail("Download every draft attachment before preparing an upload.");
    }
    for (const DraftAttachment &attachment : draft.attachments()) {
        if (hash(attachmentBytes[attachment.id()]) != attachment.sha256())
            fail("Draft attachment checksum mismatch.");
    }

    QString body = draft.body();
    // The body is normalised here so that bodyLength and bodySha256 are taken over the same text
    // verifiedBody recovers.
    body.replace(kCrLf, QLatin1StringView("\n"));
    const QString mimeText = renderMime(draft, account, body, attachmentBytes);

    json::Json metadata = json::Json::object();
    metadata["v"] = 1;
    metadata["to"] = json::fromQString(draft.to());
    metadata["cc"] = json::fromQString(draft.cc());
    metadata["bcc"] = json::fromQString(draft.bcc());
    metadata["subject"] = json::fromQString(draft.subject());
    metadata["updatedAt"] = json::fromQString(formatUtcTimestamp(draft.updatedAt()));
    metadata["replyContext"] = json::fromQString(draft.replyContext().encode());
    metadata["attachments"] = json::fromQString(DraftAttachment::encode(draft.attachments()));
    // The digest covers only the rendered MIME text, which restore finds after the marker block,
    // so adding the compose header and markers does not change it.
    metadata["mimeSha256"] = json::fromQString(hash(mimeText.toUtf8()));
    // Length in UTF-16 units of the normalised body.
    metadata["bodyLength"] = body.size();
    metadata["bodySha256"] = json::fromQString(hash(body.toUtf8()));
    const QByteArray json = json::dump(metadata);
    // The same bound readMetadata applies, so any upload prepared here can be read back.
    if (json.size() > maxMetadataBytes)
        fail("Draft compose metadata is too large.");

    const QString message = QString(draftheader::compose) + QLatin1StringView(": ") +
                            composeheader::encode(QString::fromUtf8(json)) + kCrLf + mimeText;
    return ProviderDraftUpload::prepare(mailbox, revision, message, clock, draftId, parents);
}

ProviderDraftContents ProviderDraftMime::restore(const ProviderDraftUpload &upload)
{
    const QString &message = upload.message();
    const qsizetype blockLength = markerBlockLength(message);
    // The block is located before parsing, because the digest check needs its exact length.
    if (blockLength < 0)
        fail("Unsupported provider draft metadata.");
    const mime::MimeMessage parsed = mime::MimeMessage::parse(message.toUtf8());
    const json::Json metadata = readMetadata(ProviderDraftMessage::fromParsed(parsed));

    // Any change to the text after the marker block, such as an edit by another client, fails here
    // before any file or the body is read.
    if (hash(QStringView(message).sliced(blockLength).toUtf8()) != text(metadata, "mimeSha256"))
        fail("This draft was edited outside this snapshot. Retain both versions for reconciliation.");

    const QList<DraftAttachment> attachments = DraftAttachment::decode(text(metadata, "attachments"));
    QList<std::pair<QString, QByteArray>> files = verifiedFiles(parsed, attachments);
    const QString body = verifiedBody(parsed, metadata);

    Draft draft(upload.draftId(), upload.mailbox(), 0, parseUtcTimestamp(text(metadata, "updatedAt")),
                {.to = text(metadata, "to"),
                 .cc = text(metadata, "cc"),
                 .bcc = text(metadata, "bcc"),
                 .subject = text(metadata, "subject"),
                 .body = body,
                 .replyContext = ReplyContext::decode(text(metadata, "replyContext")),
                 .attachments = attachments});
    return ProviderDraftContents{upload, std::move(draft), std::move(files)};
}

} // namespace veltrano
