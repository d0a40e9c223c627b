/*
 * Strict JSON reading and typed access. parse() drives nlohmann's SAX parser through StrictSax,
 * which forwards each event to the library's DOM builder but returns false on a repeated member
 * name or on nesting past maxDepth, and any false becomes the one FormatError "Invalid JSON
 * text.". Readers go through checked(), which throws a TypeError naming the expected type and the
 * key, if there is one. Required reads turn an absent member into a shared null so the type check
 * fails.
 */
#include "core/json.h"

#include "core/errors.h"

#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace veltrano::json {

namespace {

[[noreturn]] void invalidJson() { throw FormatError(QStringLiteral("Invalid JSON text.")); }

// Builds the document through nlohmann's own DOM builder and adds the two
// checks it lacks: a member name may appear once per object (RFC 8259
// leaves duplicates open; we refuse them so no two readers can disagree on
// a value) and nesting stops at a fixed depth.
class StrictSax {
public:
    // The false turns off the DOM builder's exceptions, so a syntax error comes back as a false
    // return, as the two strict checks do.
    StrictSax(Json &root, int maxDepth) : _dom(root, false), _maxDepth(maxDepth) {}

    bool null() { return _dom.null(); }
    bool boolean(bool v) { return _dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return _dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return _dom.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t &s) { return _dom.number_float(v, s); }
    bool string(Json::string_t &v) { return _dom.string(v); }
    bool binary(Json::binary_t &v) { return _dom.binary(v); }

    bool start_object(std::size_t n)
    {
        // Past maxDepth the false ends the parse at once.
        if (!enter())
            return false;
        // One set of seen names per open object; key() checks only the innermost, so the same name
        // in a nested object is allowed.
        _keys.emplace_back();
        return _dom.start_object(n);
    }
    bool key(Json::string_t &k)
    {
        // A second "id" in the same object fails insert, and the false makes sax_parse() fail.
        if (!_keys.back().insert(k).second)
            return false;
        return _dom.key(k);
    }
    bool end_object()
    {
        _keys.pop_back();
        --_depth;
        return _dom.end_object();
    }
    bool start_array(std::size_t n) { return enter() && _dom.start_array(n); }
    bool end_array()
    {
        --_depth;
        return _dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e)
    {
        return _dom.parse_error(position, token, e);
    }

private:
    // Objects and arrays count; scalars do not. With maxDepth 2, [[1]] reaches depth 2 and passes,
    // while [[[1]]] reaches 3 and is refused.
    bool enter() { return ++_depth <= _maxDepth; }

    nlohmann::detail::json_sax_dom_parser<Json> _dom;
    std::vector<std::unordered_set<std::string>> _keys;
    int _maxDepth;
    int _depth = 0;
};

// With key "id" and expected "string" the message reads: Expected a JSON string for "id". An empty
// key leaves the "for" part out.
[[noreturn]] void wrongType(const char *expected, std::string_view key = {})
{
    if (key.empty())
        throw TypeError(QStringLiteral("Expected a JSON %1.").arg(QLatin1String(expected)));
    throw TypeError(QStringLiteral("Expected a JSON %1 for \"%2\".")
                        .arg(QLatin1String(expected), QString::fromUtf8(key.data(), qsizetype(key.size()))));
}

// Returns the value it checked so a reader can chain its get<>() onto the call.
const Json &checked(const Json &value, bool ok, const char *expected, std::string_view key)
{
    if (!ok)
        wrongType(expected, key);
    return value;
}

QString stringOf(const Json &v, std::string_view key)
{
    const auto &s = checked(v, v.is_string(), "string", key).get_ref<const Json::string_t &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

std::int64_t integerOf(const Json &v, std::string_view key)
{
    // Unsigned values beyond int64 are not integers of ours.
    const bool ok = v.is_number_integer() &&
                    (!v.is_number_unsigned() ||
                     v.get<Json::number_unsigned_t>() <= Json::number_unsigned_t(std::numeric_limits<std::int64_t>::max()));
    // Reals such as 2.0 are not number_integer and so fail here; 9223372036854775808 parses as
    // unsigned and fails the bound above.
    return checked(v, ok, "integer", key).get<std::int64_t>();
}

// Accepts integers too and converts them to double, so very large integers may lose precision.
double numberOf(const Json &v, std::string_view key) { return checked(v, v.is_number(), "number", key).get<double>(); }
bool boolOf(const Json &v, std::string_view key) { return checked(v, v.is_boolean(), "boolean", key).get<bool>(); }
const Json &objectOf(const Json &v, std::string_view key) { return checked(v, v.is_object(), "object", key); }
const Json &arrayOf(const Json &v, std::string_view key) { return checked(v, v.is_array(), "array", key); }

// The member, or nullptr when absent.
const Json *member(const Json &object, std::string_view key)
{
    // The empty key makes a non-object fail with the plain "Expected a JSON object.".
    objectOf(object, {});
    const auto it = object.find(std::string(key));
    return it == object.end() ? nullptr : &*it;
}

const Json &requiredMember(const Json &object, std::string_view key)
{
    // An absent member reads as this shared null, so the caller's type check raises a TypeError
    // naming the key.
    static const Json null;
    const Json *v = member(object, key);
    return v ? *v : null;
}

const Json *optionalMember(const Json &object, std::string_view key)
{
    const Json *v = member(object, key);
    return v && !v->is_null() ? v : nullptr;
}

// Absent or null gives nullopt; a present value of the wrong type still throws through read.
template <typename Read>
auto optionalOf(const Json &object, std::string_view key, Read read) -> std::optional<decltype(read(object, key))>
{
    const Json *v = optionalMember(object, key);
    if (!v)
        return std::nullopt;
    return read(*v, key);
}

} // namespace

Json parse(QByteArrayView utf8, int maxDepth)
{
    Json root;
    StrictSax sax(root, maxDepth);
    const char *begin = utf8.data();
    // False comes from a syntax error, a duplicate name or too deep a nesting; all three become
    // the same FormatError.
    if (!Json::sax_parse(begin, begin + utf8.size(), &sax))
        invalidJson();
    return root;
}

Json parse(const QString &text, int maxDepth)
{
    return parse(QByteArrayView(text.toUtf8()), maxDepth);
}

QByteArray dump(const Json &value)
{
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

QString dumpText(const Json &value)
{
    const std::string text = value.dump();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Json fromQString(const QString &text) { return Json(text.toStdString()); }
QString toQString(const Json &value) { return stringOf(value, {}); }

QString asString(const Json &value) { return stringOf(value, {}); }
std::int64_t asInteger(const Json &value) { return integerOf(value, {}); }
double asNumber(const Json &value) { return numberOf(value, {}); }
bool asBool(const Json &value) { return boolOf(value, {}); }
const Json &asObject(const Json &value) { return objectOf(value, {}); }
const Json &asArray(const Json &value) { return arrayOf(value, {}); }

QString requiredString(const Json &object, std::string_view key) { return stringOf(requiredMember(object, key), key); }
std::optional<QString> optionalString(const Json &object, std::string_view key)
{
    return optionalOf(object, key, stringOf);
}

std::int64_t requiredInteger(const Json &object, std::string_view key)
{
    return integerOf(requiredMember(object, key), key);
}
std::optional<std::int64_t> optionalInteger(const Json &object, std::string_view key)
{
    return optionalOf(object, key, integerOf);
}

double requiredNumber(const Json &object, std::string_view key) { return numberOf(requiredMember(object, key), key); }
std::optional<double> optionalNumber(const Json &object, std::string_view key)
{
    return optionalOf(object, key, numberOf);
}

bool requiredBool(const Json &object, std::string_view key) { return boolOf(requiredMember(object, key), key); }
std::optional<bool> optionalBool(const Json &object, std::string_view key) { return optionalOf(object, key, boolOf); }

const Json &requiredObject(const Json &object, std::string_view key)
{
    return objectOf(requiredMember(object, key), key);
}
const Json *optionalObject(const Json &object, std::string_view key)
{
    const Json *v = optionalMember(object, key);
    return v ? &objectOf(*v, key) : nullptr;
}

const Json &requiredArray(const Json &object, std::string_view key)
{
    return arrayOf(requiredMember(object, key), key);
}
const Json *optionalArray(const Json &object, std::string_view key)
{
    const Json *v = optionalMember(object, key);
    return v ? &arrayOf(*v, key) : nullptr;
}

// Never throws, unlike member(); a null member and an absent one look the same.
const Json &memberOrNull(const Json &value, std::string_view key)
{
    static const Json null;
    if (!value.is_object())
        return null;
    const auto it = value.find(std::string(key));
    return it == value.end() ? null : *it;
}

bool hasOnlyKeys(const Json &value, std::initializer_list<std::string_view> allowed)
{
    if (!value.is_object())
        return false;
    // Each member name is compared with every allowed one; an empty object passes.
    for (auto it = value.begin(); it != value.end(); ++it) {
        bool known = false;
        for (std::string_view k : allowed)
            known = known || k == it.key();
        if (!known)
            return false;
    }
    return true;
}

// With keys {"a","b"}, an object {"a":1} passes the first check but its size 1 differs from 2, so
// it fails.
bool hasExactKeys(const Json &value, std::initializer_list<std::string_view> keys)
{
    // Member names are unique in a parsed object, so equal counts and no
    // stranger mean the same set (given `keys` has no repeats).
    return hasOnlyKeys(value, keys) && value.size() == keys.size();
}

} // namespace veltrano::json
