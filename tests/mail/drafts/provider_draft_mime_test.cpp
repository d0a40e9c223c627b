/*
 * Tests ProviderDraftMime, which turns a local draft and its attachment bytes into a provider
 * upload message and restores the draft from such a message. prepare writes the marker headers,
 * then a compose header whose base64 encoded words hold JSON metadata, then a MIME message.
 * restore reads them back, checks the metadata keys and types, and compares the MIME text, body
 * and files against the digests and sizes stored in that metadata. The tests cover round trips,
 * body and metadata size limits, the encoded-word format and the refusals an edited or malformed
 * message hits, each checked by its exact failure message.
 */
#include "mail/drafts/compose_metadata_header.h"
#include "mail/drafts/provider_draft_message.h"
#include "mail/drafts/provider_draft_mime.h"
#include "mail/drafts/provider_draft_revision.h"
#include "mail/mime/mime_message.h"
#include "mail/drafts/draft_test_markers.h"
#include "support/qt_printers.h"

#include "core/encoding.h"
#include "core/json.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// The failure text restore gives when the MIME part no longer matches the digests in the metadata.
const QString edited = QStringLiteral("This draft was edited outside this snapshot. Retain both versions for reconciliation.");

// The non-ASCII display name is checked later as the From name read back from the MIME headers.
ClientAccount account()
{
    ClientAccount::Fields f;
    f.id = "acct";
    f.email = "ann@example.com";
    f.name = "Ann Örn";
    f.username = "ann";
    f.password = "secret";
    f.imapHost = "imap.example.com";
    f.smtpHost = "smtp.example.com";
    f.imapPort = 993;
    f.smtpPort = 465;
    return ClientAccount(f);
}

// Keeps attachment bytes under their ids next to records whose digest and size come from the same
// bytes. prepare therefore sees consistent files unless a test edits the map.
struct Fixture {
    QHash<QString, QByteArray> bytes;
    QList<DraftAttachment> attachments;

    // Registers one file under id marker(id), hashing its content with the same function prepare
    // uses.
    void add(char id, const QString &name, const QByteArray &content)
    {
        bytes.insert(marker(id), content);
        attachments.append(DraftAttachment(marker(id), name, ProviderDraftMime::hash(content), content.size()));
    }
};

// Wraps content into a local draft with id "local-1", revision 4 and a timestamp of
// 1,700,000,000,123 ms, which the metadata writes as 2023-11-14T22:13:20.123Z. Passing nullopt
// leaves the draft unbound.
Draft draft(DraftContent content, std::optional<DraftMailbox> mailbox = account().draftMailbox())
{
    return Draft("local-1", mailbox, 4, QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC), std::move(content));
}

const DraftClock clock({{marker('a'), 1}});

// Prepares with the fixed clock, draft id marker('d') and revision marker('e'); parents default to
// none.
ProviderDraftUpload prepare(const Draft &d, const QHash<QString, QByteArray> &bytes = {}, const QStringList &parents = {})
{
    return ProviderDraftMime::prepare(d, account(), bytes, clock, marker('d'), parents, marker('e'));
}

// Decodes the first compose header of the prepared message with a 1,048,576-byte limit, then
// parses the JSON metadata.
json::Json metadataOf(const ProviderDraftUpload &upload)
{
    const ProviderDraftMessage message = ProviderDraftMessage::parse(upload.message());
    return json::parse(*composeheader::decode(message.values(draftheader::compose).first(), 1 << 20));
}

TEST(ProviderDraftMime, RoundTripRebuildsTheDraftAndItsFiles)
{
    Fixture files;
    files.add('1', "report.pdf", QByteArray("\x00\x01\xff binary\r\n", 12));
    files.add('2', QString::fromUtf8("résumé notes.txt"), QByteArray(70'000, 'z'));
    files.add('3', "empty.bin", QByteArray());
    // To holds one well-formed address and two that are not, and Cc has surrounding spaces. The
    // restored content must equal the original apart from the body, so the metadata keeps both
    // fields exactly as typed.
    const Draft original = draft({.to = "bob@example.org, carol@nowhere, just-a-word",
                                  .cc = " dave@example.net ",
                                  .bcc = "",
                                  .subject = QString::fromUtf8("Grüße 🌍"),
                                  .body = QString::fromUtf8("Hi Bob,\r\nline two\nthird ä\r\n"),
                                  .replyContext = ReplyContext("<a@example.org>", {"<r@example.org>", "<a@example.org>"}),
                                  .attachments = files.attachments});
    const ProviderDraftUpload upload = prepare(original, files.bytes);
    // The marker headers come first in a fixed order. An empty parent list is an empty value here,
    // unlike the '-' of the Graph envelope.
    EXPECT_TRUE(upload.message().startsWith("X-Veltrano-Draft-ID: " + marker('d') + "\r\nX-Veltrano-Draft-Revision: " +
                                            marker('e') + "\r\nX-Veltrano-Draft-Parents: \r\nX-Veltrano-Draft-Clock: " +
                                            marker('a') + ":1\r\nX-Veltrano-Compose: =?UTF-8?B?"));
    EXPECT_EQ(ProviderDraftRevision::fromMessage(ProviderDraftMessage::parse(upload.message(), 1)).parents(), QStringList());

    // Only the well-formed addresses reach the MIME headers.
    const mime::MimeMessage parsed = mime::MimeMessage::parse(upload.message().toUtf8());
    const QList<mime::MimeAddress> to = parsed.addresses(mime::MimeAddressField::To);
    ASSERT_EQ(to.size(), 1);
    EXPECT_EQ(to.first().email, "bob@example.org");
    EXPECT_EQ(parsed.addresses(mime::MimeAddressField::Cc).first().email, "dave@example.net");
    // Bcc, empty here, gets no MIME header.
    EXPECT_EQ(parsed.rawHeader("Bcc"), std::nullopt);
    EXPECT_EQ(parsed.rawHeader("In-Reply-To")->trimmed(), "<a@example.org>");
    EXPECT_EQ(parsed.rawHeader("References")->trimmed(), "<r@example.org> <a@example.org>");
    EXPECT_EQ(parsed.subject(), original.subject());
    EXPECT_EQ(parsed.addresses(mime::MimeAddressField::From).first().name, "Ann Örn");

    // The metadata has eleven keys in a fixed order, checked member by member.
    const json::Json metadata = metadataOf(upload);
    std::vector<std::string> keys;
    for (const auto &item : metadata.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "to", "cc", "bcc", "subject", "updatedAt", "replyContext",
                                              "attachments", "mimeSha256", "bodyLength", "bodySha256"}));
    EXPECT_EQ(metadata["updatedAt"], "2023-11-14T22:13:20.123Z");
    // The stored body "Hi Bob,\nline two\nthird ä\n" is 8 + 9 + 8 = 25 characters. ä counts once,
    // so the length is not in UTF-8 bytes.
    EXPECT_EQ(metadata["bodyLength"], 25); // the LF-only form

    // Restoring gives the draft id marker('d') and revision 0 in place of the local id and
    // revision 4, and keeps the same timestamp.
    const ProviderDraftContents contents = ProviderDraftMime::restore(upload);
    EXPECT_EQ(contents.draft.id(), marker('d'));
    EXPECT_EQ(contents.draft.revision(), 0);
    EXPECT_EQ(contents.draft.mailbox(), account().draftMailbox());
    EXPECT_EQ(contents.draft.updatedAt(), original.updatedAt());
    DraftContent expected = original.content();
    // CRLF pairs in the body come back as LF; everything else equals the original.
    expected.body = QString::fromUtf8("Hi Bob,\nline two\nthird ä\n");
    EXPECT_EQ(contents.draft.content(), expected);
    ASSERT_EQ(contents.attachments.size(), 3);
    // Every file, the empty one and the 70,000-byte one included, comes back byte for byte under
    // its id.
    for (const DraftAttachment &attachment : files.attachments)
        EXPECT_EQ(*contents.attachment(attachment.id()), files.bytes[attachment.id()]) << attachment.name().toStdString();
    // The restored contents carry the very upload they came from.
    EXPECT_EQ(contents.upload.encode(), upload.encode());

    // The deletion form restores too; changing a marker value leaves the digests intact.
    EXPECT_NO_THROW(ProviderDraftMime::restore(ProviderDraftUpload::deleted(upload)));
    QString otherRevision = upload.message();
    otherRevision.replace(marker('e'), marker('f'));
    EXPECT_NO_THROW(ProviderDraftMime::restore(ProviderDraftUpload(upload.mailbox(), upload.draftId(), marker('f'),
                                                                   otherRevision, {}, clock)));
}

TEST(ProviderDraftMime, BodiesThatNeedQuotedPrintableSurviveIntact)
{
    // Bodies that plain 7-bit lines cannot carry: a 1,500-character line, a bare CR with control
    // characters, trailing blank lines, nothing at all, and no final break. Unlike CRLF pairs in
    // the round trip, each must come back exactly.
    const QString bodies[] = {
        QString(1'500, u'x') + "\nshort",           // a line over 998 characters
        QStringLiteral("bare\rreturn and\ttab\x01"), // a bare CR and a control character
        QStringLiteral("trailing\n\n\n"),
        QStringLiteral(""),
        QStringLiteral("plain ascii\nwithout a final break"),
    };
    for (const QString &body : bodies) {
        const ProviderDraftUpload upload = prepare(draft({.body = body}));
        // No line of the message exceeds 998 characters, even for the 1,500-character body line.
        for (const QString &line : upload.message().split("\r\n"))
            EXPECT_LE(line.size(), 998);
        EXPECT_EQ(ProviderDraftMime::restore(upload).draft.body(), body) << body.toStdString();
    }
}

TEST(ProviderDraftMime, PrepareRefusals)
{
    Fixture files;
    files.add('1', "a.txt", "alpha");
    files.add('2', "b.txt", "beta");
    const Draft withFiles = draft({.attachments = files.attachments});
    const QString download = QStringLiteral("Download every draft attachment before preparing an upload.");
    const QString limits = QStringLiteral("The draft exceeds the provider prototype limits.");
    // Four variants of the file map follow: one file missing, one a byte short, one the same size
    // with other bytes, and one with an extra unlisted file.
    QHash<QString, QByteArray> missing = files.bytes;
    missing.remove(marker('2'));
    QHash<QString, QByteArray> shorter = files.bytes;
    shorter[marker('2')] = "bet";
    QHash<QString, QByteArray> changed = files.bytes;
    changed[marker('2')] = "BETA";
    QHash<QString, QByteArray> extra = files.bytes;
    extra[marker('3')] = "x";
    const DraftMailbox elsewhere("imap.example.org", 993, false, "ann");
    // Missing, short and extra files all ask for a download, so a size or id-set mismatch counts
    // as not downloaded, and only the same-sized edit reaches the checksum. A draft bound to
    // another mailbox gets the unbound message. The body limit counts UTF-8 bytes: 600,000 'ä'
    // characters are 1,200,000 bytes, over 1,048,576.
    const struct {
        const char *what;
        Draft draft;
        QHash<QString, QByteArray> bytes;
        test::CaughtFailure expected;
    } cases[] = {
        {"files in place", withFiles, files.bytes, noFailure()},
        {"unbound", draft({}, std::nullopt), {}, formatFailure("Bind the draft to its mailbox before preparing an upload.")},
        {"other mailbox", draft({}, elsewhere), {}, formatFailure("Bind the draft to its mailbox before preparing an upload.")},
        {"body 1 MiB", draft({.body = QString(1'048'576, u'x')}), {}, noFailure()},
        {"body over 1 MiB", draft({.body = QString(1'048'577, u'x')}), {}, formatFailure(limits)},
        {"body over 1 MiB of UTF-8", draft({.body = QString(600'000, QChar(0xE4))}), {}, formatFailure(limits)},
        {"subject with LF", draft({.subject = "a\nb"}), {}, formatFailure(limits)},
        {"file missing", withFiles, missing, formatFailure(download)},
        {"file short", withFiles, shorter, formatFailure(download)},
        {"extra bytes", withFiles, extra, formatFailure(download)},
        {"file changed", withFiles, changed, formatFailure("Draft attachment checksum mismatch.")},
        {"metadata too large", draft({.to = QString(33'000, u'x')}), {}, formatFailure("Draft compose metadata is too large.")},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { prepare(t.draft, t.bytes); }), t.expected) << t.what;
}

TEST(ProviderDraftMime, MetadataLimitIsExactOnBothSides)
{
    // Find the To length whose metadata is exactly 32,768 bytes.
    const qsizetype base = json::dump(metadataOf(prepare(draft({})))).size();
    // Each 'x' adds one byte to the JSON, so a To of 32,768 - base characters makes the metadata
    // exactly 32,768 bytes.
    const Draft fits = draft({.to = QString(32'768 - base, u'x')});
    const ProviderDraftUpload upload = prepare(fits);
    EXPECT_EQ(json::dump(metadataOf(upload)).size(), 32'768);
    EXPECT_EQ(ProviderDraftMime::restore(upload).draft.to(), fits.to());
    // One character more is refused at prepare.
    EXPECT_EQ(catchFailure([&] { prepare(draft({.to = QString(32'769 - base, u'x')})); }),
              formatFailure("Draft compose metadata is too large."));

    // The same metadata with one byte more, carried by hand, is refused on restoring.
    json::Json metadata = metadataOf(upload);
    // Appending 'y' makes the metadata 32,769 bytes while the digests stay untouched, and restore
    // refuses it with the metadata error.
    metadata["to"] = metadata["to"].get<std::string>() + "y";
    QString message = upload.message();
    const qsizetype start = message.indexOf("X-Veltrano-Compose: ");
    qsizetype lineEnd = start;
    // Finds the end of the folded compose header: a CRLF followed by a space continues it, and the
    // first CRLF followed by anything else ends it.
    while (true) {
        lineEnd = message.indexOf("\r\n", lineEnd) + 2;
        if (message[lineEnd] != u' ')
            break;
    }
    // Replaces the whole folded header with newly encoded words for the larger metadata.
    message.replace(start, lineEnd - start,
                    "X-Veltrano-Compose: " + composeheader::encode(json::dumpText(metadata)) + "\r\n");
    const ProviderDraftUpload bigger(upload.mailbox(), upload.draftId(), upload.revision(), message, {}, clock);
    EXPECT_EQ(catchFailure([&] { ProviderDraftMime::restore(bigger); }), formatFailure("Invalid draft metadata."));
}

TEST(ProviderDraftMime, EncodedWordsHoldAtMostThirtyBytesAndKeepCodePoints)
{
    const QString thirty(30, u'a');
    // 30 ASCII bytes fit in one encoded word, and one byte more needs a second word.
    EXPECT_EQ(composeheader::encode(thirty), "=?UTF-8?B?" + encoding::base64Encode(thirty.toUtf8()) + "?=");
    EXPECT_EQ(composeheader::encode(thirty + "b").count("=?UTF-8?B?"), 2);
    // 28 bytes, then a four-byte character that does not fit.
    const QString split = QString(28, u'a') + QString::fromUtf8("🌍");
    // Words are separated by CRLF and a space, as in a folded header line.
    const QStringList words = composeheader::encode(split).split("\r\n ");
    ASSERT_EQ(words.size(), 2);
    // 28 + 4 exceeds 30, so the four-byte character moves whole to the second word rather than
    // being split between words.
    EXPECT_EQ(words[1], "=?UTF-8?B?" + encoding::base64Encode(QString::fromUtf8("🌍").toUtf8()) + "?=");
    EXPECT_EQ(composeheader::decode(composeheader::encode(split), 1000), split.toUtf8());
    // Decoding accepts lower-case charset and encoding letters, and a tab before the fold space.
    EXPECT_EQ(composeheader::decode("=?utf-8?b?YQ==?=\t =?UTF-8?B?Yg==?=", 1000), QByteArray("ab"));
    // Refused inputs: no word, plain text, another charset, Q encoding, malformed base64 padding,
    // and text after the last word.
    for (const char *bad : {"", "plain", "=?ISO-8859-1?B?YQ==?=", "=?UTF-8?Q?a?=", "=?UTF-8?B?YQ=?=", "=?UTF-8?B?YQ==?=x"})
        EXPECT_EQ(composeheader::decode(QString::fromLatin1(bad), 1000), std::nullopt) << bad;
    // The 30-byte word is 52 characters (10 + 40 + 2), so a limit of 51 refuses it although it
    // decodes to only 30 bytes.
    EXPECT_EQ(composeheader::decode(composeheader::encode(thirty), 51), std::nullopt);
}

// Replaces the first `from` after the marker block with `to`.
ProviderDraftUpload altered(const ProviderDraftUpload &upload, const QString &from, const QString &to, qsizetype after = 0)
{
    QString message = upload.message();
    // The search starts at `after`, so callers can skip the marker and compose headers.
    const qsizetype at = message.indexOf(from, after);
    EXPECT_GE(at, 0) << from.toStdString();
    message.replace(at, from.size(), to);
    // The rebuilt upload keeps the ids and parents but always states the fixed clock, whatever the
    // edited message holds.
    return ProviderDraftUpload(upload.mailbox(), upload.draftId(), upload.revision(), message, upload.parents(), clock);
}

TEST(ProviderDraftMime, RestoreRefusesAlteredOrMalformedMessages)
{
    Fixture files;
    files.add('1', "a.txt", "alpha bytes");
    const ProviderDraftUpload upload = prepare(draft({.subject = "Plain", .body = "Body text", .attachments = files.attachments}), files.bytes);
    // Start of the From header; searching from here keeps edits inside the MIME part.
    const qsizetype mime = upload.message().indexOf("\r\nFrom: ") + 2;
    const QString unsupported = QStringLiteral("Unsupported provider draft metadata.");
    // Header names are matched case-sensitively, and the marker headers must keep the order ID,
    // Revision, Parents, Clock, Deleted. Dropping the ID line leaves Revision first. Dropping the
    // clock header is accepted as a legacy message. Edits to subject, body or file bytes all fail
    // the MIME digest with the edited text.
    const struct {
        const char *what;
        ProviderDraftUpload upload;
        test::CaughtFailure expected;
    } cases[] = {
        {"compose name case", altered(upload, "X-Veltrano-Compose:", "X-Veltrano-compose:"), formatFailure(unsupported)},
        {"clock before parents", altered(altered(upload, "X-Veltrano-Draft-Clock: " + marker('a') + ":1\r\n", ""),
                                         "X-Veltrano-Draft-Parents: ",
                                         "X-Veltrano-Draft-Clock: " + marker('a') + ":1\r\nX-Veltrano-Draft-Parents: "),
         formatFailure(unsupported)},
        {"deleted before clock", altered(upload, "X-Veltrano-Draft-Clock: ", "X-Veltrano-Draft-Deleted: 1\r\nX-Veltrano-Draft-Clock: "),
         formatFailure(unsupported)},
        {"revision before id", altered(upload, "X-Veltrano-Draft-ID: " + marker('d') + "\r\n", ""), formatFailure(unsupported)},
        {"legacy without clock", altered(upload, "X-Veltrano-Draft-Clock: " + marker('a') + ":1\r\n", ""), noFailure()},
        {"subject changed", altered(upload, "Subject: Plain", "Subject: Plaim", mime), formatFailure(edited)},
        {"body byte changed", altered(upload, "Body text", "Body test", mime), formatFailure(edited)},
        {"file byte changed", altered(upload, encoding::base64Encode("alpha bytes"), encoding::base64Encode("alpha bytez"), mime),
         formatFailure(edited)},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftMime::restore(t.upload); }), t.expected) << t.what;
}

// A message built by hand around given metadata and MIME text, with the
// digest of that MIME text unless the metadata states one.
ProviderDraftUpload handMade(json::Json metadata, const QString &mimeText)
{
    // An absent mimeSha256 or the value "auto" is replaced by the real digest. Any other stated
    // value is kept, so a case can plant a wrong one.
    if (!metadata.contains("mimeSha256") || metadata["mimeSha256"] == "auto")
        metadata["mimeSha256"] = ProviderDraftMime::hash(mimeText.toUtf8()).toStdString();
    // No clock header is written, so these are legacy-format messages, matching the nullopt clock
    // below.
    const QString message = "X-Veltrano-Draft-ID: " + marker('d') + "\r\nX-Veltrano-Draft-Revision: " + marker('e') +
                            "\r\nX-Veltrano-Draft-Parents: \r\nX-Veltrano-Compose: " +
                            composeheader::encode(json::dumpText(metadata)) + "\r\n" + mimeText;
    return ProviderDraftUpload(account().draftMailbox(), marker('d'), marker('e'), message, {}, std::nullopt);
}

TEST(ProviderDraftMime, RestoreChecksMetadataFilesAndBody)
{
    const QString body = QStringLiteral("hello");
    json::Json metadata = json::Json::object();
    metadata["v"] = 1;
    for (const char *key : {"to", "cc", "bcc", "subject"})
        metadata[key] = "";
    metadata["updatedAt"] = "2024-01-02T03:04:05.000Z";
    // replyContext and attachments are JSON strings holding JSON text, not nested objects.
    metadata["replyContext"] = R"({"inReplyTo":"","references":[]})";
    metadata["attachments"] = "[]";
    metadata["mimeSha256"] = "auto";
    metadata["bodyLength"] = 5;
    metadata["bodySha256"] = ProviderDraftMime::hash(body.toUtf8()).toStdString();
    // Passes with bodyLength 5 and the digest of "hello", so the line breaks after the text are
    // not part of the body.
    const QString single = QStringLiteral("Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n\r\n");
    // The same text part in a multipart message with one base64 attachment named f.txt.
    const QString withFile = QStringLiteral("MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                            "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n--b\r\n"
                                            "Content-Type: application/octet-stream; name=f.txt\r\n"
                                            "Content-Transfer-Encoding: base64\r\n\r\nZmlsZQ==\r\n--b--\r\n");
    // Copy of the valid metadata with one key set or added.
    const auto with = [&](const char *key, json::Json value) {
        json::Json copy = metadata;
        copy[key] = std::move(value);
        return copy;
    };
    const QString unsupported = QStringLiteral("Unsupported draft metadata.");
    // One attachment record with id marker('1'), name f.txt, size 4 and the digest of "file",
    // which the passing case shows matches the attachment part of withFile.
    const QString fileRecord = R"([{"id":")" + marker('1') + R"(","name":"f.txt","size":4,"sha256":")" +
                               ProviderDraftMime::hash("file") + R"("}])";
    const QString wrongName = QString(fileRecord).replace("f.txt", "g.txt");
    // Keys beyond the eleven, a real or text bodyLength, a bodyLength over 1,048,576, a v other
    // than 1 and a non-string subject are type errors. A stated length off in either direction is
    // a body error, separate from a wrong body digest. A file part that is not listed, or is
    // listed under another name, fails the attachment checks.
    const struct {
        const char *what;
        ProviderDraftUpload upload;
        test::CaughtFailure expected;
    } cases[] = {
        {"valid", handMade(metadata, single), noFailure()},
        {"twelfth key", handMade(with("extra", 1), single), formatFailure(unsupported)},
        {"bodyLength real", handMade(with("bodyLength", 5.0), single), formatFailure(unsupported)},
        {"bodyLength text", handMade(with("bodyLength", "5"), single), formatFailure(unsupported)},
        {"bodyLength over 1 MiB", handMade(with("bodyLength", 1'048'577), single), formatFailure(unsupported)},
        {"v 2", handMade(with("v", 2), single), formatFailure(unsupported)},
        {"subject a number", handMade(with("subject", 1), single), formatFailure(unsupported)},
        {"digest differs", handMade(with("mimeSha256", std::string(64, '0')), single), formatFailure(edited)},
        {"body longer than stated", handMade(with("bodyLength", 3), single), formatFailure("Invalid draft body.")},
        {"body shorter than stated", handMade(with("bodyLength", 20), single), formatFailure("Invalid draft body.")},
        {"body digest differs", handMade(with("bodySha256", std::string(64, '0')), single),
         formatFailure("Draft body verification failed.")},
        {"no text part", handMade(metadata, "Content-Type: application/octet-stream\r\n\r\nhello\r\n"),
         formatFailure("Invalid draft body.")},
        {"file not listed", handMade(metadata, withFile), formatFailure("Draft attachments changed.")},
        {"file listed", handMade(with("attachments", fileRecord.toStdString()), withFile), noFailure()},
        {"file name differs", handMade(with("attachments", wrongName.toStdString()), withFile),
         formatFailure("Draft attachment verification failed.")},
        {"bad timestamp", handMade(with("updatedAt", "yesterday"), single), formatFailure("Invalid timestamp.")},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftMime::restore(t.upload); }), t.expected) << t.what;

    // No compose header at all, or one that is not encoded words.
    QString message = handMade(metadata, single).message();
    // Skips the 20 characters of "X-Veltrano-Compose: " and replaces the rest of that line with
    // text that is not an encoded word.
    const qsizetype start = message.indexOf("X-Veltrano-Compose: ") + 20;
    message.replace(start, message.indexOf("\r\n", start) - start, "not-encoded");
    EXPECT_EQ(catchFailure([&] {
                  ProviderDraftMime::restore(ProviderDraftUpload(account().draftMailbox(), marker('d'), marker('e'),
                                                                 message, {}, std::nullopt));
              }),
              formatFailure("Invalid draft metadata."));
}

} // namespace
} // namespace veltrano
