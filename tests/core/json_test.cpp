/*
 * Checks parse(), the typed member readers, the key-set checks and the QString conversions in the
 * json namespace. Each refused text must come out as a FormatError that always carries the same
 * sentence. A member of the wrong kind must come out as a TypeError instead. The shared sample
 * document holds one member of each kind, and the reader tests draw on it for both present and
 * absent members.
 */
#include "core/errors.h"
#include "core/json.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>

namespace veltrano::json {
namespace {

// Member order is kept as written ("z" before "a"). A real 2.0 stays real and is dumped with its
// ".0", and 18446744073709551615 survives as an unsigned integer. Escaped characters come back out
// of dump() as raw UTF-8.
TEST(JsonParse, AcceptsStrictJsonKeepingOrderAndNumberKinds)
{
    const Json doc = parse(QByteArrayView(R"({"z":1,"a":2.0,"m":[true,null,"\u00e9\ud83d\ude00"],"big":18446744073709551615})"));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(dump(doc), R"({"z":1,"a":2.0,"m":[true,null,"é😀"],"big":18446744073709551615})");
    EXPECT_TRUE(doc["z"].is_number_integer());
    EXPECT_TRUE(doc["a"].is_number_float());
    EXPECT_EQ(parse(QStringLiteral(" \"text\" ")), Json("text"));
    EXPECT_EQ(parse(QStringLiteral("{\"a\":{\"a\":1}}")).dump(), R"({"a":{"a":1}})") << "same name at two levels";
}

TEST(JsonParse, RefusesInvalidTextWithOneSentence)
{
    // Covers trailing commas, quote and key forms outside JSON, number forms JSON lacks, and
    // 1e400, which overflows a double. It also covers raw control bytes, unknown escapes, a lone
    // surrogate, invalid and overlong UTF-8, comments and trailing content. The duplicate keys
    // include nested ones, ones inside array elements, and one spelled with an escape.
    const char *invalid[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":1,}",
        "{'a':1}",
        "{a:1}",
        "01",
        "1.",
        ".5",
        "+1",
        "NaN",
        "Infinity",
        "1e400",
        "\"tab\there\"",
        "\"\\x41\"",
        "\"\\ud800\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "// comment\n1",
        "1 2",
        "{} x",
        "{\"a\":1,\"a\":2}",
        "{\"a\":1,\"b\":{\"c\":1,\"c\":1}}",
        "[{\"k\":1,\"k\":1}]",
        "{\"\\u0061\":1,\"a\":2}",
    };
    for (const char *text : invalid) {
        // A TypeError is caught separately so that a wrong kind of error is reported rather than
        // passing as a refusal.
        try {
            parse(QByteArrayView(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const TypeError &) {
            ADD_FAILURE() << "type error for: " << text;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Invalid JSON text.") << text;
        }
    }
}

// defaultMaxDepth levels are accepted and one more is refused, and a very deep text is also
// refused. With a limit of 2, the outer object and the object under it fit, but the array under
// that is a third level.
TEST(JsonParse, BoundsNesting)
{
    auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_NO_THROW(parse(QByteArrayView(nested(defaultMaxDepth))));
    EXPECT_THROW(parse(QByteArrayView(nested(defaultMaxDepth + 1))), FormatError);
    EXPECT_THROW(parse(QByteArrayView(nested(100000))), FormatError);
    EXPECT_NO_THROW(parse(QByteArrayView(R"({"a":{"b":1}})"), 2));
    EXPECT_THROW(parse(QByteArrayView(R"({"a":{"b":[]}})"), 2), FormatError);
}

// "u" is above the int64 range, and "z" is null, which the readers below treat like a missing
// member.
const Json sample = parse(QByteArrayView(R"({"s":"text","i":2,"r":2.0,"n":-7,"u":18446744073709551615,"b":false,)"
                                         R"("o":{},"a":[],"z":null})"));

// requiredNumber reads an integer member as a double. The optional readers give nullopt or nullptr
// alike for a missing member and for a null one.
TEST(JsonReaders, ReadValuesOfTheirOwnType)
{
    EXPECT_EQ(requiredString(sample, "s"), "text");
    EXPECT_EQ(requiredInteger(sample, "i"), 2);
    EXPECT_EQ(requiredInteger(sample, "n"), -7);
    EXPECT_EQ(requiredNumber(sample, "i"), 2.0);
    EXPECT_EQ(requiredNumber(sample, "r"), 2.0);
    EXPECT_FALSE(requiredBool(sample, "b"));
    EXPECT_TRUE(requiredObject(sample, "o").empty());
    EXPECT_TRUE(requiredArray(sample, "a").empty());
    EXPECT_EQ(optionalString(sample, "s"), QStringLiteral("text"));
    EXPECT_EQ(optionalInteger(sample, "i"), 2);
    EXPECT_EQ(optionalBool(sample, "b"), false);
    EXPECT_NE(optionalObject(sample, "o"), nullptr);
    EXPECT_NE(optionalArray(sample, "a"), nullptr);
    for (const char *absent : {"missing", "z"}) {
        EXPECT_EQ(optionalString(sample, absent), std::nullopt) << absent;
        EXPECT_EQ(optionalInteger(sample, absent), std::nullopt) << absent;
        EXPECT_EQ(optionalNumber(sample, absent), std::nullopt) << absent;
        EXPECT_EQ(optionalBool(sample, absent), std::nullopt) << absent;
        EXPECT_EQ(optionalObject(sample, absent), nullptr) << absent;
        EXPECT_EQ(optionalArray(sample, absent), nullptr) << absent;
    }
}

// An optional reader still throws when the member is present with the wrong kind. Asking a
// non-object for a member is a type error too.
TEST(JsonReaders, WrongTypesAreTypeErrors)
{
    const struct {
        const char *what;
        std::function<void()> read;
    } cases[] = {
        {"real 2.0 as integer", [] { requiredInteger(sample, "r"); }},
        {"integer beyond int64", [] { requiredInteger(sample, "u"); }},
        {"string as integer", [] { requiredInteger(sample, "s"); }},
        {"integer as string", [] { requiredString(sample, "i"); }},
        {"bool as integer", [] { requiredInteger(sample, "b"); }},
        {"string as number", [] { requiredNumber(sample, "s"); }},
        {"integer as bool", [] { requiredBool(sample, "i"); }},
        {"array as object", [] { requiredObject(sample, "a"); }},
        {"object as array", [] { requiredArray(sample, "o"); }},
        {"null as required string", [] { requiredString(sample, "z"); }},
        {"absent required string", [] { requiredString(sample, "missing"); }},
        {"absent required object", [] { requiredObject(sample, "missing"); }},
        {"wrong optional string", [] { optionalString(sample, "i"); }},
        {"wrong optional integer", [] { optionalInteger(sample, "r"); }},
        {"wrong optional object", [] { optionalObject(sample, "a"); }},
        {"member of an array", [] { requiredString(Json::array(), "s"); }},
        {"member of a string", [] { optionalString(Json("s"), "s"); }},
        {"array item as string", [] { asString(Json(1)); }},
        {"toQString of null", [] { toQString(Json()); }},
    };
    // Every case must throw a TypeError. Any other exception is recorded as a failure and does not
    // end the loop.
    for (const auto &c : cases) {
        try {
            c.read();
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const TypeError &) {
        } catch (...) {
            ADD_FAILURE() << "not a type error: " << c.what;
        }
    }
}

// hasExactKeys needs the two key sets to be equal, in any order, while hasOnlyKeys allows keys to
// be absent. Both give false for a value that is not an object, even an empty one.
TEST(JsonReaders, KeySetChecks)
{
    const Json object = parse(QByteArrayView(R"({"v":1,"host":"h"})"));
    EXPECT_TRUE(hasExactKeys(object, {"host", "v"}));
    EXPECT_FALSE(hasExactKeys(object, {"v"}));
    EXPECT_FALSE(hasExactKeys(object, {"v", "host", "port"}));
    EXPECT_FALSE(hasExactKeys(object, {"v", "port"}));
    EXPECT_TRUE(hasOnlyKeys(object, {"v", "host", "port"}));
    EXPECT_FALSE(hasOnlyKeys(object, {"v"}));
    EXPECT_TRUE(hasExactKeys(Json::object(), {}));
    EXPECT_FALSE(hasExactKeys(Json::array(), {}));
    EXPECT_FALSE(hasOnlyKeys(Json("v"), {"v"}));
}

TEST(JsonText, QStringRoundTripsThroughUtf8)
{
    const QString text = QString::fromUtf8("é\"\\\n\x01😀") + QChar(0);
    const Json value = fromQString(text);
    EXPECT_EQ(toQString(value), text);
    EXPECT_EQ(toQString(parse(dump(value))), text);
    EXPECT_EQ(dumpText(value), QString::fromUtf8(R"("é\"\\\n\u0001😀\u0000")"));
}

} // namespace
} // namespace veltrano::json
