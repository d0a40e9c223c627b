// What the part-wise download takes from a body structure before fetching:
// the attachment list, the readable part and the pictures within budget.

#include "mail/gateway/body_structure_plan.h"
#include "support/qt_printers.h"
#include "body_structure_text.h"

#include <gtest/gtest.h>

namespace veltrano::gateway {
namespace {

using namespace test_support;

// One MiB is 2^20 bytes. The picture budgets below are given in this unit.
constexpr qint64 kMiB = 1'048'576;

QString summary(const MailAttachment &a)
{
    // Name and size come first; the content id, " inline" and " bytes" follow only when present,
    // as in "a.png 3 a@x inline bytes".
    return QStringLiteral("%1 %2%3%4%5")
        .arg(a.name())
        .arg(a.size())
        .arg(a.contentId() ? QStringLiteral(" ") + *a.contentId() : QString())
        .arg(a.isInline() ? QStringLiteral(" inline") : QString())
        .arg(a.bytes() ? QStringLiteral(" bytes") : QString());
}

QStringList summaries(const QList<MailAttachment> &list)
{
    QStringList out;
    for (const MailAttachment &a : list)
        out << summary(a);
    return out;
}

TEST(BodyStructurePlan, AttachmentsAreListedFromTheLeavesWithoutContent)
{
    // The unnamed first text leaf is the message body, so it is left out of the list.
    const QByteArray text = multipartText({
        leafText({}), // unnamed body text: not an attachment
        leafText({"application", "pdf", 9000, "base64", R"(("name" "a.pdf"))", "NIL",
                  R"(("attachment" ("filename" "report.pdf" "size" "6600")))"}),
        leafText({"application", "octet-stream", 70, "base64", "NIL", "NIL", R"(("attachment" NIL))"}),
        leafText({"text", "plain", 30, "7bit", R"(("name" "=?UTF-8?B?R3LDvMOfZS50eHQ=?="))", "NIL",
                  R"(("attachment" ("size" "many")))"}),
        leafText({"image", "gif", 40, "base64", "NIL", "\"<Logo@X>\"", "NIL"}), // unnamed picture with an id
        leafText({"image", "gif", 50, "base64", "NIL", "NIL", "NIL"}),          // unnamed, no id: skipped
        leafText({"image", "gif", 60, "base64", "NIL", "\"<bad id>\"", "NIL"}), // an invalid id counts as none
    });
    const StructureAttachments listed = structureAttachments(structureOf(text));
    // The pdf takes its name and its size of 6600 from the disposition rather than its structure
    // size of 9000. A leaf with no name becomes attachment.bin. A size of "many" falls back to the
    // structure size of 30. The picture id loses its angle brackets and is lower-cased.
    EXPECT_EQ(summaries(listed.list), QStringList({"report.pdf 6600", "attachment.bin 70", u"Grüße.txt 30"_qs,
                                                   "attachment.bin 40 logo@x"}));
    // truncated stays false because the list is well below the limit of one hundred.
    EXPECT_FALSE(listed.truncated);
}

// Names sent only in RFC 2231 form, in continuations, or split into
// several encoded words, holding quotes, semicolons and non-ASCII text.
TEST(BodyStructurePlan, NamesInRfc2231FormAndSplitEncodedWordsAreReadWhole)
{
    const QByteArray text = multipartText({
        leafText({}),
        leafText({"application", "octet-stream", 10, "base64", "NIL", "NIL",
                  R"(("attachment" ("filename*" "UTF-8''%3Cimg%20src%3D%22x%22%3E%3B%20%C3%BC.html")))"}),
        leafText({"application", "pdf", 20, "base64", "NIL", "NIL",
                  R"(("attachment" ("filename*0*" "UTF-8''Gr%C3%BC%C3" "filename*1*" "%9Fe%3B%20%22q%22" "filename*2" ".pdf")))"}),
        leafText({"application", "pdf", 30, "base64", R"(("name*" "iso-8859-1'fr'caf%E9.pdf"))", "NIL", "NIL"}),
        leafText({"text", "plain", 40, "7bit", R"(("name" "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxkLnR4dA==?="))", "NIL",
                  R"(("attachment" NIL))"}),
    });
    const StructureAttachments listed = structureAttachments(structureOf(text));
    // Continuations are joined in order before percent-decoding, so a multi-byte character split
    // across two parts comes out whole.
    EXPECT_EQ(summaries(listed.list), QStringList({u"<img src=\"x\">; ü.html 10"_qs, u"Grüße; \"q\".pdf 20"_qs,
                                                   u"café.pdf 30"_qs, u"Hello World.txt 40"_qs}));
}

TEST(BodyStructurePlan, AtMostOneHundredAttachmentsAreListed)
{
    // At exactly 100 attachments nothing is dropped and truncated stays false; at 150 the list
    // stops after f99.pdf and truncated turns true.
    for (const int count : {100, 150}) {
        QList<QByteArray> leaves{leafText({})};
        for (int i = 0; i < count; ++i)
            leaves << leafText({"application", "pdf", 10, "base64", "(\"name\" \"f" + QByteArray::number(i) + ".pdf\")"});
        const StructureAttachments listed = structureAttachments(structureOf(multipartText(leaves)));
        EXPECT_EQ(listed.list.size(), 100) << count;
        EXPECT_EQ(listed.list.back().name(), "f99.pdf");
        EXPECT_EQ(listed.truncated, count > 100) << count;
    }
}

TEST(BodyStructurePlan, TheReadablePartIsTheFirstHtmlElseTheFirstPlainTextThatIsNoAttachment)
{
    const QByteArray attachedHtml = leafText({"text", "html", 10, "7bit", "NIL", "NIL", R"(("attachment" NIL))"});
    const QByteArray html = leafText({"text", "html"});
    const QByteArray plain = leafText({});
    struct Case {
        const char *name;
        QByteArray structure;
        QString section; // "-" for none
    };
    const Case cases[] = {
        {"alternative", multipartText({plain, html}, "alternative"), "2"},
        {"nested", multipartText({leafText({"application", "pdf"}), multipartText({plain, html}, "alternative")}),
         "2.2"},
        {"html attached", multipartText({attachedHtml, plain}), "2"},
        {"only an attached text", multipartText({attachedHtml}), "-"},
        {"single part", leafText({}), ""},
        {"single picture", leafText({"image", "png"}), "-"},
        // A forwarded message is one part: its text is not the outer text.
        {"forwarded",
         multipartText({leafText({"application", "pdf"}),
                        R"(("message" "rfc822" NIL NIL NIL "7bit" 100 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) )"
                            + html + " 3 NIL NIL NIL NIL)"}),
         "-"},
    };
    for (const Case &c : cases) {
        const imap::BodyPart root = structureOf(c.structure);
        const imap::BodyPart *readable = readablePart(root);
        // A null result is shown as "-" so that it can be compared with the expected section.
        EXPECT_EQ(readable ? readable->section : QStringLiteral("-"), c.section) << c.name;
    }
}

TEST(BodyStructurePlan, ReferredPicturesAreMarkedInlineAndFetchedWithinTheirBudgets)
{
    struct Case {
        const char *name;
        QList<Leaf> pictures;
        QStringList referenced;
        QStringList fetched;  // sections
        QStringList attached; // the list afterwards
    };
    const Case cases[] = {
        // Over 2 MiB each: listed inline, not fetched; a later one fits.
        {"3, 5 and 1 MiB",
         {picture("a", 3 * kMiB), picture("b", 5 * kMiB), picture("c", kMiB)},
         {"a@x", "b@x", "c@x"},
         {"4"},
         {"a.png 3145728 a@x inline", "b.png 5242880 b@x inline", "c.png 1048576 c@x inline"}},
        // Four of 2 MiB fill the 8 MiB exactly; the fifth does not fit.
        {"2, 2, 2, 2 and 1 MiB",
         {picture("a", 2 * kMiB), picture("b", 2 * kMiB), picture("c", 2 * kMiB), picture("d", 2 * kMiB),
          picture("e", kMiB)},
         {"a@x", "b@x", "c@x", "d@x", "e@x"},
         {"2", "3", "4", "5"},
         {"a.png 2097152 a@x inline", "b.png 2097152 b@x inline", "c.png 2097152 c@x inline",
          "d.png 2097152 d@x inline", "e.png 1048576 e@x inline"}},
        {"one byte over", {picture("a", 2 * kMiB + 1)}, {"a@x"}, {}, {"a.png 2097153 a@x inline"}},
        {"empty picture", {picture("a", 0)}, {"a@x"}, {}, {"a.png 0 a@x inline"}},
        {"not referred to", {picture("a", 10), picture("b", 10)}, {"b@x"}, {"3"},
         {"a.png 10 a@x", "b.png 10 b@x inline"}},
        // A second part of the same id is not fetched again.
        {"same id twice", {picture("a", 10), picture("a", 20)}, {"a@x"}, {"2"},
         {"a.png 10 a@x inline", "a.png 20 a@x"}},
        {"referred, but not a picture",
         {Leaf{"application", "pdf", 10, "base64", R"(("name" "a.pdf"))", R"("<a@x>")"}},
         {"a@x"},
         {},
         {"a.pdf 10 a@x"}},
    };
    for (const Case &c : cases) {
        // The HTML leaf takes section 1, so the pictures are numbered from section 2 onward.
        QList<QByteArray> leaves{leafText({"text", "html"})};
        for (const Leaf &leaf : c.pictures)
            leaves << leafText(leaf);
        const imap::BodyPart root = structureOf(multipartText(leaves, "related"));
        StructureAttachments listed = structureAttachments(root);
        QStringList fetched;
        // The call also marks each referred entry in listed.list as inline, which the summaries
        // below check.
        for (const InlinePicture &p : inlinePicturesToFetch(root, c.referenced, listed.list))
            fetched << p.section;
        EXPECT_EQ(fetched, c.fetched) << c.name;
        EXPECT_EQ(summaries(listed.list), c.attached) << c.name;
    }
}

TEST(BodyStructurePlan, FetchedPictureBytesReplaceTheirEntry)
{
    QList<MailAttachment> list{MailAttachment(QStringLiteral("a.png"), 900, {std::nullopt, QStringLiteral("a@x"), true})};
    // No entry carries b@x, so nothing changes and the call returns false.
    EXPECT_FALSE(attachPictureBytes(list, QStringLiteral("b@x"), "png"));
    EXPECT_TRUE(attachPictureBytes(list, QStringLiteral("a@x"), "png"));
    // The matching entry takes the given bytes, and its size becomes 3, the length of "png",
    // replacing the listed 900.
    EXPECT_EQ(summaries(list), QStringList({"a.png 3 a@x inline bytes"}));
}

} // namespace
} // namespace veltrano::gateway
