/*
 * Tests DraftAttachment. Validation checks the whole list first, at most ten entries within a 10
 * MiB total and no repeated id, and only then each record's id, digest, name and size. Encoding
 * validates and writes compact JSON in fixed key order, and decoding reverses it. Decoding tells
 * failures apart: FormatError for oversized text, bad JSON or bad values, and TypeError for a
 * wrong structure or wrong types. catchFailure turns whatever is thrown into a value that can be
 * compared.
 */
#include "domain/draft_attachment.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::typeFailure;

// The limit sentence says 10 MB, but the cases accept exactly 10 times 1,048,576 bytes and refuse
// one byte more.
constexpr std::int64_t MiB = 1'048'576;
const QString tooMany = QStringLiteral("Use at most 10 attachments totaling 10 MB.");
const QString invalid = QStringLiteral("Invalid draft attachment.");
// 64 lower-case hex digits; the cases show that an upper-case or 63-character digest is refused.
const QString sha = QString(64, QChar('a'));

// n as 32 lower-case hex digits padded with zeros; 0xAB gives 30 zeros followed by "ab".
QString idOf(int n) { return QStringLiteral("%1").arg(n, 32, 16, QChar('0')); }

DraftAttachment file(int n, std::int64_t size = 1, const QString &name = QStringLiteral("notes.txt"))
{
    return DraftAttachment(idOf(n), name, sha, size);
}

QList<DraftAttachment> files(int count, std::int64_t size)
{
    QList<DraftAttachment> list;
    for (int i = 0; i < count; ++i)
        list.append(file(i, size));
    return list;
}

TEST(DraftAttachment, ValidateGivesTheListSentenceBeforeTheRecordSentence)
{
    // A repeated id with a bad name reports the list sentence, showing list checks run first. Two
    // sizes of INT64_MAX are refused as too large rather than wrapping around when summed.
    const struct {
        const char *what;
        QList<DraftAttachment> list;
        test::CaughtFailure expected;
    } cases[] = {
        {"empty", {}, noFailure()},
        {"ten of 1 MiB", files(10, MiB), noFailure()},
        {"one of exactly 10 MiB", {file(1, 10 * MiB)}, noFailure()},
        {"eleven empty", files(11, 0), formatFailure(tooMany)},
        {"one byte over in all", {file(1, 5 * MiB), file(2, 5 * MiB + 1)}, formatFailure(tooMany)},
        {"one file over 10 MiB", {file(1, 10 * MiB + 1)}, formatFailure(tooMany)},
        {"sizes that would overflow a sum", {file(1, INT64_MAX), file(2, INT64_MAX)}, formatFailure(tooMany)},
        {"repeated id", {file(1), file(1)}, formatFailure(tooMany)},
        {"repeated id with a bad name", {file(1, 1, "a/b"), file(1)}, formatFailure(tooMany)},
        {"negative size", {file(1, -1)}, formatFailure(invalid)},
        {"upper-case id", {DraftAttachment(idOf(0xAB).toUpper(), "a", sha, 1)}, formatFailure(invalid)},
        {"short id", {DraftAttachment(idOf(1).mid(1), "a", sha, 1)}, formatFailure(invalid)},
        {"upper-case digest", {DraftAttachment(idOf(1), "a", sha.toUpper(), 1)}, formatFailure(invalid)},
        {"short digest", {DraftAttachment(idOf(1), "a", sha.mid(1), 1)}, formatFailure(invalid)},
        {"240-character name", {file(1, 1, QString(240, QChar('n')))}, noFailure()},
        {"241-character name", {file(1, 1, QString(241, QChar('n')))}, formatFailure(invalid)},
        {"name with spaces around", {file(1, 1, " a b ")}, noFailure()},
        {"empty name", {file(1, 1, "")}, formatFailure(invalid)},
        {"blank name", {file(1, 1, "   ")}, formatFailure(invalid)},
        {"name of no-break and ideographic spaces", {file(1, 1, QString::fromUtf16(u"\u00a0\u3000\ufeff"))},
         formatFailure(invalid)},
        {"name with a slash", {file(1, 1, "a/b")}, formatFailure(invalid)},
        {"name with a backslash", {file(1, 1, "a\\b")}, formatFailure(invalid)},
        {"name with a tab", {file(1, 1, "a\tb")}, formatFailure(invalid)},
        {"name with DEL", {file(1, 1, "a\x7f")}, formatFailure(invalid)},
        {"name with a line break", {file(1, 1, "a\nb")}, formatFailure(invalid)},
        {"second record bad", {file(1), file(2, 1, "")}, formatFailure(invalid)},
    };
    // When nothing is thrown, catchFailure gives the same value as noFailure(), so valid cases are
    // compared too.
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { DraftAttachment::validate(c.list); }), c.expected) << c.what;
}

TEST(DraftAttachment, EncodesCompactlyInKeyOrderAndDecodesBack)
{
    // The name contains non-ASCII letters and double quotes, and the second entry is zero bytes
    // long.
    const QList<DraftAttachment> list{DraftAttachment(idOf(1), QString::fromUtf8("Grüße \"1\".pdf"), sha, 3),
                                      file(2, 0)};
    const QString text = DraftAttachment::encode(list);
    // Keys appear as id, name, size, sha256 with no spaces; quotes are escaped and non-ASCII
    // letters are written unescaped.
    EXPECT_EQ(text, QStringLiteral(R"([{"id":"%1","name":"Grüße \"1\".pdf","size":3,"sha256":"%2"},)"
                                   R"({"id":"%3","name":"notes.txt","size":0,"sha256":"%2"}])")
                        .arg(idOf(1), sha, idOf(2)));
    EXPECT_EQ(DraftAttachment::decode(text), list);
    // encode validates first and throws the record sentence for an empty name.
    EXPECT_EQ(catchFailure([&] { DraftAttachment::encode({file(1, 1, "")}); }), formatFailure(invalid));
}

TEST(DraftAttachment, DecodeRefusesWithTheRightKindAndSentence)
{
    const QString good = QStringLiteral(R"({"id":"%1","name":"a","size":1,"sha256":"%2"})").arg(idOf(1), sha);
    // Builds a one-entry list in which one piece of the good entry is replaced, so each case
    // damages a single field.
    const auto entry = [&](const QString &from, const QString &to) { return "[" + QString(good).replace(from, to) + "]"; };
    QString eleven = "[";
    // Eleven entries, each valid alone with its own id, so only the count rule fails.
    for (int i = 0; i < 11; ++i)
        eleven += (i ? "," : "") + QStringLiteral(R"({"id":"%1","name":"a","size":0,"sha256":"%2"})").arg(idOf(i), sha);
    eleven += "]";

    // "[" plus good plus "]" is good.size() + 2 characters, so the padding brings the text to
    // exactly 20,000; the length limit counts the whole text, trailing spaces included.
    const struct {
        const char *what;
        QString text;
        test::CaughtFailure expected;
    } cases[] = {
        {"one entry", "[" + good + "]", noFailure()},
        {"padded to exactly 20,000 characters", "[" + good + "]" + QString(20'000 - good.size() - 2, ' '), noFailure()},
        {"one character over", "[" + good + "]" + QString(20'001 - good.size() - 2, ' '),
         formatFailure("Attachment list too large.")},
        {"not JSON", "[{", formatFailure("Invalid JSON text.")},
        {"an object instead of an array", good, typeFailure()},
        {"an entry that is not an object", "[1]", typeFailure()},
        {"size as text", entry(R"("size":1)", R"("size":"1")"), typeFailure()},
        {"size as a real", entry(R"("size":1)", R"("size":1.0)"), typeFailure()},
        {"name as null", entry(R"("name":"a")", R"("name":null)"), typeFailure()},
        {"digest missing", entry(QStringLiteral(R"(,"sha256":"%1")").arg(sha), ""), typeFailure()},
        {"upper-case id", entry(idOf(1), idOf(1).replace('0', 'A')), formatFailure(invalid)},
        {"negative size", entry(R"("size":1)", R"("size":-1)"), formatFailure(invalid)},
        {"eleven entries", eleven, formatFailure(tooMany)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(catchFailure([&] { DraftAttachment::decode(c.text); }), c.expected) << c.what;

    // An absent text and an empty array both decode to an empty list.
    EXPECT_TRUE(DraftAttachment::decode(std::nullopt).isEmpty());
    EXPECT_TRUE(DraftAttachment::decode(QStringLiteral("[]")).isEmpty());
}

} // namespace
} // namespace veltrano
