#pragma once
// Helpers over nlohmann::ordered_json for every stored or exchanged format.
// ordered_json keeps member order (part of several formats) and keeps
// integers apart from reals (2 is not 2.0).
//
// Two failure kinds, on purpose:
//  - FormatError "Invalid JSON text." when the text is not one strict JSON
//    value (RFC 8259), has a duplicate member name or nests too deep;
//  - TypeError when well-formed JSON has a value of the wrong type where a
//    decoder reads it ("checks by conversion": a missing required member is
//    a null, and a null is not a string).
// Decoders raise their own FormatErrors with fixed sentences for values of
// the right type that are invalid.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace veltrano::json {

using Json = nlohmann::ordered_json;

// Enough for every format of ours; deeper input is refused before any
// recursive walk (dump, decoders) can exhaust the stack.
inline constexpr int defaultMaxDepth = 128;

Json parse(QByteArrayView utf8, int maxDepth = defaultMaxDepth);
Json parse(const QString &text, int maxDepth = defaultMaxDepth);
inline Json parse(const QByteArray &utf8, int maxDepth = defaultMaxDepth)
{
    return parse(QByteArrayView(utf8), maxDepth);
}

// Compact text, members in their order; strings are UTF-8 by construction.
QByteArray dump(const Json &value);
QString dumpText(const Json &value);

Json fromQString(const QString &text);
QString toQString(const Json &value); // TypeError unless a string

// Value readers: the value must already have the type.
QString asString(const Json &value);
std::int64_t asInteger(const Json &value); // no reals, not even 2.0; must fit int64
double asNumber(const Json &value);        // integer or real
bool asBool(const Json &value);
const Json &asObject(const Json &value);
const Json &asArray(const Json &value);

// Member readers on an object (TypeError when `object` is not one). A
// required member that is absent reads as null and so fails its type check;
// an optional one may be absent or null.
QString requiredString(const Json &object, std::string_view key);
std::optional<QString> optionalString(const Json &object, std::string_view key);
std::int64_t requiredInteger(const Json &object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key);
double requiredNumber(const Json &object, std::string_view key);
std::optional<double> optionalNumber(const Json &object, std::string_view key);
bool requiredBool(const Json &object, std::string_view key);
std::optional<bool> optionalBool(const Json &object, std::string_view key);
const Json &requiredObject(const Json &object, std::string_view key);
const Json *optionalObject(const Json &object, std::string_view key);
const Json &requiredArray(const Json &object, std::string_view key);
const Json *optionalArray(const Json &object, std::string_view key);

// The member's value, or null when `value` is not an object or has no such
// member: for readers that refuse a wrong type with their own sentence, or
// read it leniently, instead of raising a TypeError.
const Json &memberOrNull(const Json &value, std::string_view key);

// Key-set checks for decoders that then throw their own sentence; false when
// `value` is not an object.
bool hasExactKeys(const Json &value, std::initializer_list<std::string_view> keys);
bool hasOnlyKeys(const Json &value, std::initializer_list<std::string_view> allowed);

} // namespace veltrano::json
