/*
 * Tests the records that carry a draft to and from a mail provider. An upload puts a block of
 * marker headers in front of the composed MIME text: draft id, revision, sorted parents, writer
 * clock and an optional deletion flag. A revision is read back from a parsed stored message
 * together with its UID. A target names the folder and UID validity that drafts are stored into.
 * Every test shares one mailbox, draft id, revision, clock and body, and checks the exact bytes
 * written and the failure text of each refusal, which catchFailure catches and formatFailure
 * builds.
 */
#include "mail/drafts/provider_draft_message.h"
#include "mail/drafts/provider_draft_revision.h"
#include "domain/provider_draft_target.h"
#include "mail/drafts/provider_draft_upload.h"
#include "mail/drafts/draft_test_markers.h"
#include "support/qt_printers.h"

#include "core/json.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Every upload, target and revision in these tests refers to this one mailbox identity, so its
// encoding also shows up inside the target JSON.
const DraftMailbox mailbox("imap.example.com", 993, false, "ann@example.com");
const QString draftId = marker('d');
const QString revision = marker('e');
// The writers are given out of order on purpose: the prepared Clock header lists them sorted by
// writer as 1:1, a:2, b:7, which the first test checks byte for byte.
const DraftClock clock = DraftClock({{marker('a'), 2}, {marker('1'), 1}, {marker('b'), 7}});
// The body starts with the X-Veltrano-Compose header, which the deletion form inserts its marker
// in front of. Its headers end in the blank line that prepare demands, as the "no header end" case
// shows.
const QString body = QStringLiteral("X-Veltrano-Compose: =?UTF-8?B?e30=?=\r\n"
                                    "From: Ann <ann@example.com>\r\nSubject: Hi\r\nMIME-Version: 1.0\r\n"
                                    "\r\nHello\r\n");
// These failure texts are shared by several refusal cases, so a change to the wording in the code
// under test must be made here too.
const QString badMarker = QStringLiteral("Invalid draft revision marker.");
const QString badParents = QStringLiteral("Invalid draft revision parents.");
const QString badMessage = QStringLiteral("Invalid or oversized MIME draft.");

// Prepares the shared body under the fixed revision, clock and draft id; with no parents given it
// builds a first revision.
ProviderDraftUpload prepared(const QStringList &parents = {}, const QString &message = body)
{
    return ProviderDraftUpload::prepare(mailbox, revision, message, clock, draftId, parents);
}

// The UID stays optional here because ProviderDraftRevision::fromMessage refuses a message without
// one, while matches needs none.
ProviderDraftMessage parsed(const QString &text, std::optional<qint64> uid = std::nullopt)
{
    return ProviderDraftMessage::parse(text, uid);
}

TEST(ProviderDraftUpload, PrepareWritesTheMarkerBlockInFront)
{
    // The parents go in as f then c and come out sorted as c then f, both in the header and in
    // parents().
    const ProviderDraftUpload upload = prepared({marker('f'), marker('c')});
    // The clock header is folded after each comma with CRLF and a leading space, and the whole
    // marker block comes before the untouched body.
    EXPECT_EQ(upload.message(), "X-Veltrano-Draft-ID: " + draftId + "\r\nX-Veltrano-Draft-Revision: " + revision +
                                    "\r\nX-Veltrano-Draft-Parents: " + marker('c') + "," + marker('f') +
                                    "\r\nX-Veltrano-Draft-Clock: " + marker('1') + ":1,\r\n " + marker('a') +
                                    ":2,\r\n " + marker('b') + ":7\r\n" + body);
    EXPECT_EQ(upload.parents(), QStringList({marker('c'), marker('f')}));
    EXPECT_FALSE(upload.isDeleted());
    // An upload must match the message parsed from its own bytes; later tests show that any other
    // bytes fail to match.
    EXPECT_TRUE(upload.matches(parsed(upload.message())));

    // A first revision has an empty Parents value, read back as no parents.
    const ProviderDraftUpload first = prepared();
    // An empty parent list is still written as a header, with nothing but a space after the colon.
    EXPECT_TRUE(first.message().contains("\r\nX-Veltrano-Draft-Parents: \r\n"));
    // The revision read back carries the UID passed to parse (9 here), not a value taken from the
    // message.
    const ProviderDraftRevision seen = ProviderDraftRevision::fromMessage(parsed(first.message(), 9));
    EXPECT_TRUE(seen.parents().isEmpty());
    EXPECT_EQ(seen.uid(), 9);
    EXPECT_EQ(seen.draftId(), draftId);
    EXPECT_EQ(seen.revision(), revision);
    EXPECT_EQ(seen.clock()->encode(), clock.encode());
    EXPECT_FALSE(seen.deleted());
    EXPECT_TRUE(first.matches(parsed(first.message())));
}

TEST(ProviderDraftUpload, PrepareRefusals)
{
    // The list holds 17 markers, each a number padded to 32 lower-case hex digits; mid(1) drops
    // one to give the 16 that are still allowed.
    QStringList sixteen;
    for (int i = 0; i < 17; ++i)
        sixteen << QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
    // This body alone is exactly maxMessageLength characters long, so the marker block written in
    // front of it pushes the message over the limit.
    const QString fits = body + QString(ProviderDraftUpload::maxMessageLength - body.size(), u'x');
    const struct {
        const char *what;
        QString draftId, revision;
        QStringList parents;
        QString message;
        test::CaughtFailure expected;
    } cases[] = {
        {"16 parents", draftId, revision, sixteen.mid(1), body, noFailure()},
        {"17 parents", draftId, revision, sixteen, body, formatFailure(badParents)},
        {"repeated parent", draftId, revision, {marker('c'), marker('c')}, body, formatFailure(badParents)},
        {"itself a parent", draftId, revision, {revision}, body, formatFailure(badParents)},
        {"upper-case parent", draftId, revision, {marker('C')}, body, formatFailure(badMarker)},
        {"upper-case revision", draftId, marker('E'), {}, body, formatFailure(badMarker)},
        {"short draft id", draftId.left(31), revision, {}, body, formatFailure(badMarker)},
        {"no header end", draftId, revision, {}, "X-Veltrano-Compose: x\r\nbody", formatFailure(badMessage)},
        {"NUL", draftId, revision, {}, body + QChar(u'\0'), formatFailure(badMessage)},
        {"full before markers", draftId, revision, {}, fits, formatFailure(badMessage)},
        {"UTF-8 over the limit", draftId, revision, {}, body + QString(6'000'000, QChar(0x20AC)),
         formatFailure(badMessage)},
    };
    // prepare is called directly rather than through the helper because the draft id and revision
    // change from case to case.
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::prepare(mailbox, t.revision, t.message, clock, t.draftId, t.parents); }),
                  t.expected)
            << t.what;

    // Any marker header already in the message is refused, whatever the case of its name, and this
    // includes the deletion marker.
    for (const char *header : {"X-Veltrano-Draft-Revision", "x-veltrano-draft-id", "X-VELTRANO-DRAFT-PARENTS",
                               "X-Veltrano-Draft-Clock", "X-Veltrano-draft-deleted"}) {
        const QString carrying = QString::fromLatin1(header) + ": 1\r\n" + body;
        EXPECT_EQ(catchFailure([&] { prepared({}, carrying); }),
                  formatFailure("A prepared draft already has a revision marker."))
            << header;
    }
}

TEST(ProviderDraftUpload, DeletionForm)
{
    const ProviderDraftUpload live = prepared({marker('c')});
    // The deleted form keeps the revision and parents of the live upload and only adds the
    // Deleted: 1 header, placed just before the Compose header.
    const ProviderDraftUpload gone = ProviderDraftUpload::deleted(live);
    EXPECT_TRUE(gone.isDeleted());
    EXPECT_EQ(gone.revision(), live.revision());
    EXPECT_EQ(gone.parents(), live.parents());
    EXPECT_TRUE(gone.message().contains("\r\nX-Veltrano-Draft-Deleted: 1\r\nX-Veltrano-Compose: "));
    EXPECT_TRUE(ProviderDraftRevision::fromMessage(parsed(gone.message(), 3)).deleted());

    // Building through the constructor skips prepare's checks, so these messages can hold what
    // prepare would refuse. deleted then turns down an upload that is already deleted, a message
    // with no Compose header, and one where the Compose header text appears a second time, even
    // after the blank line.
    const QString base = QStringLiteral("Invalid provider deletion base.");
    const auto withMessage = [&](const QString &message) {
        return ProviderDraftUpload(mailbox, draftId, revision, message, {}, clock);
    };
    EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::deleted(gone); }), formatFailure(base));
    EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::deleted(withMessage("Subject: x\r\n\r\nbody")); }),
              formatFailure(base));
    EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::deleted(withMessage(body + "X-Veltrano-Compose: again")); }),
              formatFailure(base));
    // A deletion marker whose value is not 1, or one repeated under another case of the name,
    // makes isDeleted fail rather than return false, and deleted fails the same way.
    for (const char *marker : {"X-Veltrano-Draft-Deleted: yes\r\n", "X-Veltrano-Draft-Deleted: 1\r\nx-veltrano-draft-deleted: 1\r\n"}) {
        const ProviderDraftUpload odd = withMessage(QString::fromLatin1(marker) + body);
        EXPECT_EQ(catchFailure([&] { (void)odd.isDeleted(); }), formatFailure("Invalid provider deletion marker."));
        EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::deleted(odd); }),
                  formatFailure("Invalid provider deletion marker."));
    }
}

// matches takes the stored message byte for byte together with its clock, so any change to the
// body, revision, parents or clock header makes it fail.
TEST(ProviderDraftUpload, MatchesOnlyItsOwnMessage)
{
    const ProviderDraftUpload upload = prepared({marker('c')});
    const QString text = upload.message();
    // Another spacing of the same clock is the same clock, but not the same bytes.
    QString respaced = text;
    // Unfolding the clock to ", " keeps the same writers and counts but changes the bytes, so the
    // upload no longer matches.
    respaced.replace(",\r\n ", ", ");
    const struct {
        const char *what;
        QString stored;
        bool expected;
    } cases[] = {
        {"itself", text, true},
        {"other body byte", QString(text).replace("Hello", "Hellp"), false},
        {"other revision", QString(text).replace("Revision: " + revision, "Revision: " + marker('9')), false},
        {"other parents", QString(text).replace(marker('c'), marker('8')), false},
        {"two clocks", "X-Veltrano-Draft-Clock: " + marker('1') + ":1\r\n" + text, false},
        {"unreadable clock", QString(text).replace(marker('1') + ":1", marker('1') + ":0"), false},
        {"respaced clock", respaced, false},
    };
    for (const auto &t : cases)
        EXPECT_EQ(upload.matches(parsed(t.stored)), t.expected) << t.what;
    // A legacy upload without a clock matches only a message without one.
    const ProviderDraftUpload legacy(mailbox, draftId, revision, text, upload.parents(), std::nullopt);
    EXPECT_FALSE(legacy.matches(parsed(text)));
}

TEST(ProviderDraftUpload, JsonRoundTripAndRefusals)
{
    const ProviderDraftUpload upload = prepared({marker('f'), marker('c')});
    // With a clock the upload encodes as version 2, with the keys in the fixed order checked
    // below.
    const QString encoded = upload.encode();
    json::Json value = json::parse(encoded);
    EXPECT_EQ(value["v"], 2);
    EXPECT_EQ(value["clock"], clock.encode().toStdString());
    // Parsing and dumping again gives the very same bytes, so encode writes compact JSON with no
    // extra spacing.
    EXPECT_EQ(json::dump(value), encoded.toUtf8());
    std::vector<std::string> keys;
    for (const auto &item : value.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "clock", "mailbox", "draftId", "parents", "revision", "message"}));
    EXPECT_EQ(ProviderDraftUpload::decode(encoded).encode(), encoded);

    // Each case edits a copy of the parsed upload, so value stays untouched for the legacy check
    // at the end.
    const auto edited = [&](auto change) {
        json::Json copy = value;
        change(copy);
        return json::dumpText(copy);
    };
    const QString invalid = QStringLiteral("Invalid draft upload.");
    const struct {
        const char *what;
        QString text;
        test::CaughtFailure expected;
    } cases[] = {
        {"v1 with a clock", edited([](json::Json &j) { j["v"] = 1; }), formatFailure(invalid)},
        {"v2 without a clock", edited([](json::Json &j) { j.erase("clock"); }), formatFailure(invalid)},
        {"extra key", edited([](json::Json &j) { j["extra"] = 1; }), formatFailure(invalid)},
        {"v as real", edited([](json::Json &j) { j["v"] = 2.0; }), formatFailure(invalid)},
        {"clock a number", edited([](json::Json &j) { j["clock"] = 1; }), formatFailure(invalid)},
        {"parent a number", edited([](json::Json &j) { j["parents"][0] = 1; }), formatFailure(invalid)},
        {"not an object", "[]", formatFailure(invalid)},
        {"other revision in JSON", edited([&](json::Json &j) { j["revision"] = marker('9').toStdString(); }),
         formatFailure("Draft revision marker mismatch.")},
        {"other clock in JSON", edited([&](json::Json &j) { j["clock"] = (marker('1') + ":2").toStdString(); }),
         formatFailure("Draft revision marker mismatch.")},
        {"parents reordered", edited([&](json::Json &j) { std::swap(j["parents"][0], j["parents"][1]); }), noFailure()},
        {"bad mailbox", edited([](json::Json &j) { j["mailbox"] = "{}"; }), formatFailure("Invalid draft mailbox identity.")},
        {"too large", QString(ProviderDraftUpload::maxJsonLength + 1, u' '), formatFailure("Draft upload too large.")},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftUpload::decode(t.text); }), t.expected) << t.what;

    // Version 1: no clock, and a message without a clock header.
    QString legacyMessage = upload.message();
    // Removing everything from the Clock header up to the Compose header leaves a message with no
    // clock, as a version 1 upload must be.
    legacyMessage.remove(legacyMessage.indexOf("X-Veltrano-Draft-Clock"),
                         legacyMessage.indexOf("X-Veltrano-Compose") - legacyMessage.indexOf("X-Veltrano-Draft-Clock"));
    const ProviderDraftUpload legacy(mailbox, draftId, revision, legacyMessage, upload.parents(), std::nullopt);
    EXPECT_EQ(json::parse(legacy.encode())["v"], 1);
    EXPECT_FALSE(ProviderDraftUpload::decode(legacy.encode()).clock().has_value());
}

TEST(ProviderDraftTarget, RulesAndJson)
{
    // 4294967295 is 2^32 - 1, the largest UID validity that is accepted.
    const ProviderDraftTarget target(mailbox, "Drafts", 4294967295);
    const QString text = target.encode();
    // The mailbox encoding is written into the target JSON as a string, so its quotes show up
    // escaped.
    EXPECT_EQ(text, R"({"v":1,"mailbox":")" + QString(mailbox.encode()).replace("\"", "\\\"") +
                        R"(","folder":"Drafts","uidValidity":4294967295})");
    EXPECT_EQ(ProviderDraftTarget::decode(text).encode(), text);

    const QString invalid = QStringLiteral("Invalid provider draft destination.");
    const struct {
        QString folder;
        std::int64_t uidValidity;
        test::CaughtFailure expected;
    } cases[] = {
        {"Drafts", 0, formatFailure(invalid)},
        {"Drafts", 4294967296, formatFailure(invalid)},
        {"", 1, formatFailure(invalid)},
        {"Dr\tafts", 1, formatFailure(invalid)},
        {QString(1024, u'x'), 1, noFailure()},
        {QString(1025, u'x'), 1, formatFailure(invalid)},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftTarget(mailbox, t.folder, t.uidValidity); }), t.expected);

    json::Json value = json::parse(text);
    const QString destination = QStringLiteral("Invalid draft destination.");
    // Structural faults in the JSON (wrong version, a real where an integer belongs, an extra key,
    // a missing key) give the "Invalid draft destination." message.
    for (auto change : std::initializer_list<void (*)(json::Json &)>{
             [](json::Json &j) { j["v"] = 2; }, [](json::Json &j) { j["uidValidity"] = 1.0; },
             [](json::Json &j) { j["extra"] = 0; }, [](json::Json &j) { j.erase("folder"); }}) {
        json::Json copy = value;
        change(copy);
        EXPECT_EQ(catchFailure([&] { ProviderDraftTarget::decode(json::dumpText(copy)); }), formatFailure(destination));
    }
    // 2^64 - 1 still parses as a JSON integer, so it gets past decoding and fails the range rule,
    // with the constructor's message.
    value["uidValidity"] = 18446744073709551615u;
    EXPECT_EQ(catchFailure([&] { ProviderDraftTarget::decode(json::dumpText(value)); }), formatFailure(invalid));
    // Text of 16385 characters is refused before any parsing, with the same message as a
    // structural fault.
    EXPECT_EQ(catchFailure([&] { ProviderDraftTarget::decode(QString(16385, u' ')); }), formatFailure(destination));
}

TEST(ProviderDraftRevision, ReadsTheMarkerHeaders)
{
    // This head has no Clock header, so it stands for a legacy revision, and its parents are
    // listed unsorted as f then c.
    const QString head = "X-Veltrano-Draft-ID: " + draftId + "\r\nX-Veltrano-Draft-Revision: " + revision +
                         "\r\nX-Veltrano-Draft-Parents: " + marker('f') + "," + marker('c') + "\r\n";
    const QString tail = "Subject: x\r\n\r\n";
    const QString missing = QStringLiteral("Missing or ambiguous draft revision header.");
    const struct {
        const char *what;
        QString message;
        std::optional<qint64> uid;
        test::CaughtFailure expected;
    } cases[] = {
        {"legacy without clock", head + tail, 5, noFailure()},
        {"no uid", head + tail, std::nullopt, formatFailure("Invalid provider draft revision.")},
        {"uid above 2^32-1", head + tail, 4294967296, formatFailure("Invalid provider draft revision.")},
        {"two clocks", head + "X-Veltrano-Draft-Clock: " + marker('1') + ":1\r\nx-veltrano-draft-clock: " +
                           marker('1') + ":1\r\n" + tail,
         5, formatFailure("Ambiguous draft causal context.")},
        {"deleted yes", head + "X-Veltrano-Draft-Deleted: yes\r\n" + tail, 5,
         formatFailure("Invalid provider deletion marker.")},
        {"deleted twice", head + "X-Veltrano-Draft-Deleted: 1\r\nX-Veltrano-Draft-Deleted: 1\r\n" + tail, 5,
         formatFailure("Invalid provider deletion marker.")},
        {"33-character id", QString(head).replace(draftId, draftId + "0") + tail, 5, formatFailure(missing)},
        {"id twice", "X-VELTRANO-DRAFT-ID: " + draftId + "\r\n" + head + tail, 5, formatFailure(missing)},
        {"no parents header", head.left(head.indexOf("X-Veltrano-Draft-Parents")) + tail, 5, formatFailure(missing)},
        {"revision among parents", QString(head).replace(marker('c'), revision) + tail, 5,
         formatFailure("Invalid provider draft revision.")},
        {"bad clock", head + "X-Veltrano-Draft-Clock: zz\r\n" + tail, 5,
         formatFailure("Invalid or repeated draft writer.")},
    };
    for (const auto &t : cases)
        EXPECT_EQ(catchFailure([&] { ProviderDraftRevision::fromMessage(parsed(t.message, t.uid)); }), t.expected)
            << t.what;

    const ProviderDraftTarget history(mailbox, "Veltrano Draft History", 7);
    // The optional target is kept as the source of the revision, and the parents read from f,c
    // come back sorted as c,f.
    const ProviderDraftRevision legacy = ProviderDraftRevision::fromMessage(parsed(head + tail, 5), history);
    EXPECT_EQ(legacy.parents(), QStringList({marker('c'), marker('f')}));
    EXPECT_FALSE(legacy.clock().has_value());
    EXPECT_EQ(legacy.sourceTarget()->encode(), history.encode());
}

} // namespace
} // namespace veltrano
