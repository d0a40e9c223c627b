#include "core/encoding_simd.h"
#include "core/errors.h"
#include "core/json_bulk.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace veltrano::json {
namespace {

using test::catchFailure;
using test::formatFailure;

// Equal values with equal kinds at every level: parse() keeps unsigned,
// signed and real numbers apart, and decoders rely on it.
void expectSameDocument(const Json &bulk, const Json &general, const std::string &at = "$")
{
    ASSERT_EQ(bulk.type(), general.type()) << at;
    if (bulk.is_object()) {
        ASSERT_EQ(bulk.size(), general.size()) << at;
        for (auto b = bulk.begin(), g = general.begin(); b != bulk.end(); ++b, ++g) {
            ASSERT_EQ(b.key(), g.key()) << at;
            expectSameDocument(*b, *g, at + "." + b.key());
        }
    } else if (bulk.is_array()) {
        ASSERT_EQ(bulk.size(), general.size()) << at;
        for (size_t i = 0; i < bulk.size(); ++i)
            expectSameDocument(bulk[i], general[i], at + "[" + std::to_string(i) + "]");
    } else {
        EXPECT_EQ(dump(bulk), dump(general)) << at;
    }
}

TEST(JsonBulk, GivesTheDocumentParseGives)
{
    const char *texts[] = {
        R"({"z":1,"a":2.0,"m":[true,null,"\u00e9\ud83d\ude00"],"big":18446744073709551615})",
        R"([-7,0,9223372036854775807,-9223372036854775808,9223372036854775808,1.5e3,-0.25,1E-2])",
        R"(["\"\\\/\b\f\n\r\t\u0001\u001f","é😀",""])",
        " \n\t[ { \"a\" : { \"a\" : [ ] } } , { } ]\r\n",
        R"({"uid":2,"folder":"INBOX","attachments":[{"name":"a.pdf","size":10}],"read":false,"x":null})",
        "\"text\"",
        "3",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        expectSameDocument(parseBulk(QByteArrayView(text)), parse(QByteArrayView(text)));
    }
}

// One reader over texts of growing and shrinking size, read where they lie
// with padding that holds anything (here quotes and brackets that would
// change the document if they were read as part of it), and a text past
// its capacity refused.
TEST(JsonBulk, AKeptReaderReadsTextWhereItLies)
{
    BulkReader reader(4096);
    const std::string texts[] = {R"(["a",{"b":[1,2]}])", "[\"" + std::string(3000, 'w') + "\",1]", R"({"x":"y"})",
                                 "[\"" + std::string(100, 'z') + "\"]"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        QByteArray padded = QByteArray::fromStdString(text) + QByteArray(BulkReader::kPadding, '"');
        padded.replace(text.size(), 2, "]}");
        const QByteArrayView view = QByteArrayView(padded).first(qsizetype(text.size()));
        expectSameDocument(reader.parsePadded(view), parse(QByteArrayView(text)));
        expectSameDocument(reader.parse(QByteArrayView(text)), parse(QByteArrayView(text)));
    }
    EXPECT_THROW(reader.parse(QByteArrayView("[1,]")), FormatError);
    EXPECT_THROW(reader.parse(QByteArrayView(std::string(5000, ' ') + "[]")), FormatError) << "past the capacity";
    EXPECT_NO_THROW(reader.parse(QByteArrayView("[]"))) << "still usable";
}

// Collects what an array hands on, by index; it fails on the elements it is
// told to, with their index as the sentence.
class Collector final : public BulkReader::ArrayVisitor {
public:
    std::vector<Json> elements;
    std::vector<size_t> failing;
    bool begun = false;

    void begin(size_t count) override
    {
        begun = true;
        elements.assign(count, Json());
    }
    void element(size_t index, const Json &value) override
    {
        elements[index] = value;
        if (std::find(failing.begin(), failing.end(), index) != failing.end())
            throw FormatError(QString::number(index));
    }
};

// Small and large arrays (a large one is built on several threads): the
// elements parsePadded() gives; a value that is not an array hands on
// nothing; a text that does not parse fails as parsePadded() fails, before
// any failure of the visitor, and otherwise the visitor's first failure in
// order passes through.
TEST(JsonBulk, AnArrayIsHandedOnElementByElement)
{
    BulkReader reader(1 << 22);
    const auto padded = [](const std::string &text) {
        return QByteArray::fromStdString(text) + QByteArray(BulkReader::kPadding, ' ');
    };
    for (const size_t count : {size_t(0), size_t(1), size_t(3), size_t(40)}) {
        std::string text = "[";
        for (size_t i = 0; i < count; ++i)
            text += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + R"(,"body":")"
                + std::string(i % 2 ? 10 : 20'000, 'b') + R"(","list":[1,-2,{"x":null}]})";
        text += "]";
        SCOPED_TRACE(count);
        const QByteArray bytes = padded(text);
        const QByteArrayView view = QByteArrayView(bytes).first(qsizetype(text.size()));
        Collector all;
        ASSERT_TRUE(reader.parsePaddedArray(view, all));
        expectSameDocument(Json(all.elements), parse(QByteArrayView(text)));
        if (count < 40)
            continue;

        Collector failing;
        failing.failing = {31, 7, 30};
        EXPECT_EQ(catchFailure([&] { reader.parsePaddedArray(view, failing); }), formatFailure("7"));
        std::string broken = text;
        broken.replace(broken.rfind(R"("list")"), 6, R"("body")"); // a member repeated in the last element
        const QByteArray brokenBytes = padded(broken);
        EXPECT_EQ(catchFailure([&] {
                      reader.parsePaddedArray(QByteArrayView(brokenBytes).first(qsizetype(broken.size())), failing);
                  }),
                  formatFailure("Invalid JSON text."));
    }
    const QByteArray object = padded(R"({"a":[1]})");
    Collector none;
    EXPECT_FALSE(reader.parsePaddedArray(QByteArrayView(object).first(9), none));
    EXPECT_FALSE(none.begun);
    EXPECT_EQ(catchFailure([&] { reader.parsePaddedArray(QByteArrayView(object).first(8), none); }),
              formatFailure("Invalid JSON text."));
}

TEST(JsonBulk, RefusesWhatParseRefusesWithTheSameSentence)
{
    const char *invalid[] = {
        "",
        "[1,]",
        "{a:1}",
        "01",
        "NaN",
        "1e400",
        "\"tab\there\"",
        "\"\\ud800\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "[1] 2",
        "{\"a\":1,\"a\":2}",
        "[{\"k\":1,\"b\":{\"c\":1,\"c\":1}}]",
        "{\"\\u0061\":1,\"a\":2}",
    };
    for (const char *text : invalid) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse(QByteArrayView(text)), FormatError);
        try {
            parseBulk(QByteArrayView(text));
            ADD_FAILURE() << "accepted";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Invalid JSON text.");
        }
    }
}

TEST(JsonBulk, BoundsNestingLikeParse)
{
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_NO_THROW(parseBulk(QByteArrayView(nested(defaultMaxDepth))));
    EXPECT_THROW(parseBulk(QByteArrayView(nested(defaultMaxDepth + 1))), FormatError);
    EXPECT_THROW(parseBulk(QByteArrayView(nested(100000))), FormatError);
    EXPECT_NO_THROW(parseBulk(QByteArrayView(R"({"a":{"b":1}})"), 2));
    EXPECT_THROW(parseBulk(QByteArrayView(R"({"a":{"b":[]}})"), 2), FormatError);
}

// What dump() never writes may be refused where parse() would read it.
TEST(JsonBulk, RefusesTextsDumpNeverWrites)
{
    EXPECT_THROW(parseBulk(QByteArrayView("\xef\xbb\xbf[1]")), FormatError) << "byte order mark";
    EXPECT_THROW(parseBulk(QByteArrayView("[184467440737095516150]")), FormatError) << "beyond 64 bits";
}

TEST(JsonBulk, WritesTheBytesDumpWrites)
{
    Json controls = Json::array();
    for (int c = 0; c < 0x80; ++c)
        controls.push_back(std::string(1, char(c)) + "x");
    // Every byte that needs an escape, and some that do not, at each place
    // of a text longer than the eight bytes scanned at a time.
    Json placed = Json::array();
    for (const char c : {'\0', '\x01', '\x1f', ' ', '"', '\\', '\x7f'}) {
        for (int at = 0; at < 18; ++at)
            placed.push_back("\xc3\xbc" + std::string(size_t(at), 'a') + c + std::string(size_t(17 - at), 'b') + "\xc3\xbc");
    }
    const Json values[] = {
        controls,
        placed,
        parse(QByteArrayView(R"({"z":1,"a":2.0,"m":[true,false,null,"é😀\u007f"],"u":18446744073709551615,)"
                             R"("n":-9223372036854775808,"r":-0.125,"e":1e300,"o":{},"l":[],"s":""})")),
        Json(std::string(100'000, 'a') + "\"" + std::string(100'000, '\\')),
        Json(7),
    };
    for (const Json &value : values)
        EXPECT_EQ(dumpBulk(value), dump(value));
    EXPECT_THROW(dump(Json("\xff")), nlohmann::json::type_error);
    EXPECT_THROW(dumpBulk(Json::array({"ok", "\xff"})), nlohmann::json::type_error);
    EXPECT_THROW(dumpBulk(Json::object({{"\xc0\xaf", 1}})), nlohmann::json::type_error);
}

TEST(JsonBulk, WritesUtf16TextAsDumpWritesItsUtf8)
{
    // Units from every range the writer tells apart, at random, so runs of
    // plain ASCII end at every offset and pairs cross the writer's blocks.
    std::mt19937 random(7);
    const char16_t pool[] = {u'a', u' ', u'~', 0x7f, u'"', u'\\', u'\n', 0x01, 0x1f, 0x80, 0xe9,
                             0x7ff, 0x800, 0x20ac, 0xfffd, 0xd83d, 0xde00, 0xdbff, 0xdc00};
    QList<QString> texts = {QString(), QStringLiteral("plain"), QString(10'000, 'a')};
    QString straddling(4095, 'a');
    straddling += QChar(0xd83d);
    straddling += QChar(0xde00);
    texts.append(straddling);
    for (const int length : {1, 7, 8, 9, 15, 16, 17, 100, 4095, 4096, 4097, 9000}) {
        for (int round = 0; round < 4; ++round) {
            QString text;
            for (int i = 0; i < length; ++i)
                text += QChar(round == 0 && i % 11 != 10 ? u'x' : pool[random() % std::size(pool)]);
            texts.append(text);
        }
    }
    // With and without the processor's wide loops.
    for (const bool wide : {true, false}) {
        encoding::simd::setEnabled(wide);
        for (const QString &text : texts) {
            QByteArray out("prefix");
            appendString(text, out);
            EXPECT_EQ(out, "prefix" + dumpBulk(fromQString(text))) << text.size() << " units, wide " << wide;
            // The same text written as UTF-16, room made for what follows.
            QString utf16 = QStringLiteral("prefix");
            appendString(text, utf16, 8);
            EXPECT_EQ(utf16, QString::fromUtf8(out)) << text.size() << " units";
            EXPECT_GE(utf16.capacity(), utf16.size() + 8);
        }
    }
    encoding::simd::setEnabled(true);
    QByteArray object;
    appendObjectWithTexts(Json{{"a", 1}, {"body", "ignored"}, {"z", "kept"}},
                          {{"body", u"\"x\""}, {"missing", u"not added"}}, object);
    EXPECT_EQ(object, R"({"a":1,"body":"\"x\"","z":"kept"})");
}

} // namespace
} // namespace veltrano::json
