/*
 * Checks the two text envelopes that carry a provider draft upload. The deletion-history envelope
 * wraps only clocked deletions into a mail message with a base64 body, a SHA-256 digest header and
 * a Message-ID built from that digest. The Graph snapshot envelope wraps any upload for an owner
 * address. Each round trip wraps an upload from the live or deletion helper, unwraps it and
 * compares the encode() text, so the upload must come back exactly. The refusal tables edit one
 * detail of a good envelope at a time and expect one fixed failure message, which pins which check
 * of unwrap fails first.
 */
#include "mail/drafts/graph_draft_envelope.h"
#include "mail/drafts/provider_draft_deletion_envelope.h"
#include "mail/drafts/provider_draft_upload.h"
#include "mail/drafts/draft_test_markers.h"
#include "support/qt_printers.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "core/json.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Shared by every test: the clock gives two writers the counters 2 and 1. The envelopes print it
// in their clock headers, and the Graph refusal table edits the first counter.
const DraftMailbox mailbox("imap.example.com", 993, false, "ann");
const DraftClock clock({{marker('a'), 2}, {marker('b'), 1}});
// A minimal message whose compose header is one encoded word, followed by a subject and a body.
// The size test pads it with 'x' characters to reach an exact snapshot size.
const QString compose = QStringLiteral("X-Veltrano-Compose: =?UTF-8?B?e30=?=\r\nSubject: x\r\n\r\nbody\r\n");

// Builds a live upload of draft marker('d') at revision marker('e'), by default with the single
// parent marker('c'). An empty list gives a root revision.
ProviderDraftUpload live(const QStringList &parents = {marker('c')}, const QString &message = compose)
{
    return ProviderDraftUpload::prepare(mailbox, marker('e'), message, clock, marker('d'), parents);
}

// The deletion form of the same live upload, the only kind the deletion envelope accepts.
ProviderDraftUpload deletion(const QStringList &parents = {marker('c')}) { return ProviderDraftUpload::deleted(live(parents)); }

// Hex form of a SHA-256 digest, 64 digits, as the digest headers carry it.
QString sha(const QByteArray &bytes) { return encoding::hexEncode(crypto::sha256(bytes)); }

// The envelope with its body replaced by `json` (base64) and its digest
// header, and the Message-ID when `name` is true, moved to match.
QString rebodied(const QString &envelope, const QByteArray &json, const char *digestHeader, bool messageId)
{
    // Takes the text after the first occurrence of the header name and keeps the 64 digest digits.
    const QString oldDigest = envelope.section(QString::fromLatin1(digestHeader) + ": ", 1).left(64);
    const QString newDigest = sha(json);
    // Keeps the headers and the blank line that ends them. The old body is dropped and rewritten
    // as a single unwrapped base64 line.
    QString head = envelope.left(envelope.indexOf("\r\n\r\n") + 4);
    head.replace(oldDigest, newDigest);
    // The Message-ID holds only the first 40 digest digits, so the full-digest replacement above
    // never matched it. This second replacement updates that shorter form.
    if (messageId)
        head.replace(oldDigest.left(40), newDigest.left(40));
    return head + encoding::base64Encode(json) + "\r\n";
}

TEST(ProviderDraftDeletionEnvelope, WrapsAndUnwraps)
{
    const ProviderDraftUpload upload = deletion();
    const QString envelope = ProviderDraftDeletionEnvelope::wrap(upload);
    const QString digest = sha(upload.encode().toUtf8());
    // The Message-ID embeds the first 40 digits of the digest of the upload's encode() text, so
    // equal uploads get equal IDs.
    EXPECT_TRUE(envelope.contains("\r\nMessage-ID: <draft-history." + digest.left(40) + "@"));
    // The deletion envelope writes the clock with encode(true), while the Graph envelope writes
    // the plain encode() form.
    EXPECT_TRUE(envelope.contains("\r\nX-Veltrano-Draft-Clock: " + clock.encode(true) + "\r\n"));
    EXPECT_TRUE(envelope.contains("\r\nX-Veltrano-Draft-History-SHA256: " + digest + "\r\n"));
    EXPECT_TRUE(envelope.endsWith("\r\n"));
    // Every line, headers and base64 body alike, stays within the 998-character mail line limit.
    for (const QString &line : envelope.split("\r\n"))
        EXPECT_LE(line.size(), 998);
    EXPECT_EQ(ProviderDraftDeletionEnvelope::unwrap(envelope).encode(), upload.encode());

    // Re-wrapped at another length, LF-only inside the body, letter case of the type headers.
    QString relaxed = envelope;
    // Index just past the blank line that separates headers from body.
    const qsizetype bodyStart = relaxed.indexOf("\r\n\r\n") + 4;
    QString body = relaxed.mid(bodyStart);
    body.remove("\r\n");
    QString rewrapped;
    // Rewraps the body at 64 characters with bare LF endings, so unwrap must ignore both line
    // length and line ending inside the body.
    for (qsizetype i = 0; i < body.size(); i += 64)
        rewrapped += body.mid(i, 64) + "\n";
    relaxed = relaxed.left(bodyStart) + rewrapped;
    // Media type and parameter values are matched without regard to letter case.
    relaxed.replace("Content-Type: text/plain; charset=us-ascii", "Content-Type: TEXT/plain; Charset=US-ASCII");
    relaxed.replace("Content-Transfer-Encoding: 7bit", "Content-Transfer-Encoding: 7BIT");
    EXPECT_EQ(ProviderDraftDeletionEnvelope::unwrap(relaxed).encode(), upload.encode());
}

TEST(ProviderDraftDeletionEnvelope, LargestSnapshotFillsExactLines)
{
    // Pad the message until the upload JSON is exactly 1 MiB.
    const qsizetype base = deletion().encode().toUtf8().size();
    // 'x' is one byte and needs no JSON escaping, so each padding character adds exactly one byte.
    // Padding by 1,048,576 - base therefore yields exactly 1 MiB.
    const ProviderDraftUpload upload =
        ProviderDraftUpload::deleted(live({marker('c')}, compose + QString(1'048'576 - base, u'x')));
    ASSERT_EQ(upload.encode().toUtf8().size(), 1'048'576);
    const QString envelope = ProviderDraftDeletionEnvelope::wrap(upload);
    const QStringList body = envelope.mid(envelope.indexOf("\r\n\r\n") + 4).split("\r\n", Qt::SkipEmptyParts);
    // 1 MiB base64-encodes to 1,398,104 characters (349,526 groups of four). The asserted 18,397
    // lines ending in an 8-character line mean 18,396 full lines of 76 characters plus those 8.
    EXPECT_EQ(body.size(), 18'397);
    EXPECT_EQ(body.last().size(), 8);
    EXPECT_EQ(ProviderDraftDeletionEnvelope::unwrap(envelope).encode(), upload.encode());
    // One byte over 1 MiB is refused by wrap itself, so 1 MiB is the largest snapshot the envelope
    // carries.
    const ProviderDraftUpload over = ProviderDraftUpload::deleted(live({marker('c')}, compose + QString(1'048'577 - base, u'x')));
    EXPECT_EQ(catchFailure([&] { ProviderDraftDeletionEnvelope::wrap(over); }),
              formatFailure("Draft deletion snapshot exceeds the limit."));
}

TEST(ProviderDraftDeletionEnvelope, Refusals)
{
    const ProviderDraftUpload upload = deletion();
    const QString envelope = ProviderDraftDeletionEnvelope::wrap(upload);
    const QString only = QStringLiteral("Only causal draft deletions can be archived.");
    // A live upload and an unclocked deletion get the same refusal, so wrap needs both the
    // deletion flag and a clock.
    EXPECT_EQ(catchFailure([&] { ProviderDraftDeletionEnvelope::wrap(live()); }), formatFailure(only));
    // Built with no clock, this is a deletion in the legacy format.
    const ProviderDraftUpload legacy(mailbox, marker('d'), marker('e'), upload.message(), upload.parents(), std::nullopt);
    EXPECT_EQ(catchFailure([&] { ProviderDraftDeletionEnvelope::wrap(legacy); }), formatFailure(only));

    const QString digest = sha(upload.encode().toUtf8());
    // Flips the first hex digit, giving a digest that differs in exactly one place.
    QString otherDigit = digest;
    otherDigit[0] = otherDigit[0] == u'0' ? u'1' : u'0'; // within the 40 digits the Message-ID repeats
    // Rebuilt with message and v as the last members, so the JSON text differs from what encode()
    // writes.
    json::Json reordered = json::parse(upload.encode());
    const json::Json message = reordered["message"];
    reordered.erase("message");
    reordered["message"] = message;
    reordered.erase("v");
    reordered["v"] = 2;
    // Changing only the header digest leaves it disagreeing with the Message-ID, a fingerprint
    // error. Changing both consistently passes that check and fails against the body. Recomputing
    // both over reordered JSON passes every digest and fails as an identity change, as does a
    // Revision header that disagrees with the JSON. A trailing NUL is refused before any of these
    // checks.
    const struct {
        const char *what;
        QString text;
        QString expected;
    } cases[] = {
        {"two subjects", QString(envelope).replace("Subject: ", "Subject: Veltrano draft deletion history\r\nSubject: "),
         "Missing or ambiguous draft history marker."},
        {"no version", QString(envelope).replace("X-Veltrano-Draft-History-Version: 1\r\n", ""),
         "Missing or ambiguous draft history marker."},
        {"another charset", QString(envelope).replace("charset=us-ascii", "charset=utf-8"), "Invalid draft deletion envelope."},
        {"digest digit changed", QString(envelope).replace("SHA256: " + digest, "SHA256: " + otherDigit),
         "Invalid draft deletion fingerprint."},
        {"digest and id changed", QString(envelope).replace(digest.left(40), otherDigit.left(40)).replace(digest, otherDigit),
         "Draft deletion snapshot changed."},
        {"same upload, other JSON text",
         rebodied(envelope, json::dump(reordered), "X-Veltrano-Draft-History-SHA256", true),
         "Draft deletion snapshot identity changed."},
        {"header revision differs", QString(envelope).replace("Revision: " + marker('e'), "Revision: " + marker('f')),
         "Draft deletion snapshot identity changed."},
        {"NUL", envelope + QChar(u'\0'), "Invalid or oversized draft deletion envelope."},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftDeletionEnvelope::unwrap(t.text); }), formatFailure(t.expected)) << t.what;

}

TEST(GraphDraftEnvelope, WrapsAndUnwraps)
{
    const QString owner = QStringLiteral("ann@example.com");
    // Covers a root revision, a deletion and a live revision with a parent.
    for (const ProviderDraftUpload &upload : {live({}), deletion(), live()}) {
        const QString snapshot = GraphDraftEnvelope::wrap(upload, owner);
        // Graph snapshots carry no Message-ID, Date or Content-Transfer-Encoding header.
        EXPECT_FALSE(snapshot.contains("Message-ID") || snapshot.contains("Date:") ||
                     snapshot.contains("Content-Transfer-Encoding"));
        // The deletion header appears exactly when the upload is a deletion.
        EXPECT_EQ(snapshot.contains("\r\nX-Veltrano-Draft-Deleted: 1\r\n"), upload.isDeleted());
        EXPECT_TRUE(snapshot.contains("\r\nX-Veltrano-Draft-Clock: " + clock.encode() + "\r\n"));
        EXPECT_EQ(GraphDraftEnvelope::unwrap(snapshot).encode(), upload.encode());
    }
    // An empty parent list is written as '-' and read back as an empty list.
    EXPECT_TRUE(GraphDraftEnvelope::wrap(live({}), owner).contains("\r\nX-Veltrano-Draft-Parents: -\r\n"));
    EXPECT_TRUE(GraphDraftEnvelope::unwrap(GraphDraftEnvelope::wrap(live({}), owner)).parents().isEmpty());
    // An owner given as a bare user name is refused.
    EXPECT_EQ(catchFailure([&] { GraphDraftEnvelope::wrap(live(), "ann"); }), formatFailure("Invalid Graph draft owner."));
}

TEST(GraphDraftEnvelope, Refusals)
{
    const QString owner = QStringLiteral("ann@example.com");
    const ProviderDraftUpload upload = deletion();
    const QString snapshot = GraphDraftEnvelope::wrap(upload, owner);
    // The first four base64 characters of the body, used below to corrupt its start.
    const QString bodyStart = snapshot.mid(snapshot.indexOf("\r\n\r\n") + 4, 4);

    QString legacyMessage = upload.message();
    // Cuts the clock header out of the deletion message, from its name up to the deletion header
    // that follows it, leaving an unclocked legacy deletion.
    legacyMessage.remove(legacyMessage.indexOf("X-Veltrano-Draft-Clock"),
                         legacyMessage.indexOf("X-Veltrano-Draft-Deleted") - legacyMessage.indexOf("X-Veltrano-Draft-Clock"));
    const ProviderDraftUpload legacy(mailbox, marker('d'), marker('e'), legacyMessage, upload.parents(), std::nullopt);
    // Unlike the deletion envelope, the Graph envelope wraps and unwraps a legacy upload without a
    // clock.
    const QString legacySnapshot = GraphDraftEnvelope::wrap(legacy, owner);
    ASSERT_EQ(GraphDraftEnvelope::unwrap(legacySnapshot).encode(), legacy.encode());

    // Moves v to the end with its value kept, for the reordered-member check at the end.
    json::Json reordered = json::parse(upload.encode());
    const json::Json v = reordered["v"];
    reordered.erase("v");
    reordered["v"] = v;
    // Markers must be lower-case, and the extra leading digit makes a 65-digit value. 'AAAA' is
    // valid base64 for other bytes, so it passes the encoding check and fails the digest. Removing
    // the deletion header, or adding a clock header to the legacy snapshot, makes the headers
    // disagree with the uploaded JSON as a context change. A different clock counter fails
    // separately.
    const struct {
        const char *what;
        QString text;
        QString expected;
    } cases[] = {
        {"no digest", QString(snapshot).replace("X-Veltrano-Graph-Snapshot-SHA256", "X-Other"),
         "Missing Graph draft snapshot marker."},
        {"upper-case id", QString(snapshot).replace("ID: " + marker('d'), "ID: " + marker('D')),
         "Invalid Graph draft snapshot marker."},
        {"short digest", QString(snapshot).replace("SHA256: ", "SHA256: 0"), "Invalid Graph draft snapshot digest."},
        {"character outside base64", QString(snapshot).replace("\r\n\r\n" + bodyStart, "\r\n\r\n*" + bodyStart.mid(1)),
         "Invalid Graph draft snapshot encoding."},
        {"other bytes", QString(snapshot).replace("\r\n\r\n" + bodyStart, "\r\n\r\nAAAA"), "Graph draft snapshot changed."},
        {"header revision differs", QString(snapshot).replace("Revision: " + marker('e'), "Revision: " + marker('f')),
         "Graph draft snapshot identity changed."},
        {"deletion header removed", QString(snapshot).replace("X-Veltrano-Draft-Deleted: 1\r\n", ""),
         "Graph draft snapshot context changed."},
        {"legacy gained a clock",
         QString(legacySnapshot).replace("X-Veltrano-Graph-Snapshot-SHA256", "X-Veltrano-Draft-Clock: " + clock.encode() +
                                                                                   "\r\nX-Veltrano-Graph-Snapshot-SHA256"),
         "Graph draft snapshot context changed."},
        {"other clock", QString(snapshot).replace(marker('a') + ":2", marker('a') + ":3"), "Graph draft snapshot clock changed."},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { GraphDraftEnvelope::unwrap(t.text); }), formatFailure(t.expected)) << t.what;

    // The same upload in another member order unwraps when the digest covers those bytes.
    const QString reorderedSnapshot = rebodied(snapshot, json::dump(reordered), "X-Veltrano-Graph-Snapshot-SHA256", false);
    EXPECT_EQ(catchFailure([&] { GraphDraftEnvelope::unwrap(reorderedSnapshot); }), noFailure());
}

} // namespace
} // namespace veltrano
