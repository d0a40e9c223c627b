#include "core/json_bulk.h"

#include "core/errors.h"

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <string>

namespace veltrano::json {
namespace {

[[noreturn]] void invalidJson() { throw FormatError(QStringLiteral("Invalid JSON text.")); }

// Copies a validated simdjson document into the DOM the decoders read. The
// walk recurses once per level, and the depth is checked before each step
// down, so the stack stays bounded by `maxDepth`.
class Builder {
public:
    explicit Builder(int maxDepth) : _maxDepth(maxDepth) {}

    Json build(simdjson::dom::element element, int depth)
    {
        using Type = simdjson::dom::element_type;
        switch (element.type()) {
        case Type::ARRAY: {
            enter(depth);
            Json array = Json::array();
            // Copied out of the result before it goes: the view is the
            // element's, the result a temporary.
            const simdjson::dom::array items = element.get_array().value_unsafe();
            array.get_ref<Json::array_t &>().reserve(items.size());
            for (simdjson::dom::element item : items)
                array.get_ref<Json::array_t &>().push_back(build(item, depth + 1));
            return array;
        }
        case Type::OBJECT: {
            enter(depth);
            Json built = Json::object();
            auto &members = built.get_ref<Json::object_t &>();
            const simdjson::dom::object object = element.get_object().value_unsafe();
            for (simdjson::dom::key_value_pair member : object) {
                // ordered_map::emplace keeps the first value of a repeated
                // name and reports it; parse() refuses such an object too.
                if (!members.emplace(std::string(member.key), build(member.value, depth + 1)).second)
                    invalidJson();
            }
            return built;
        }
        case Type::STRING: {
            const std::string_view text = element.get_string().value_unsafe();
            return Json(std::string(text));
        }
        case Type::INT64: {
            // parse() gives every integer that is not negative as unsigned.
            const std::int64_t value = element.get_int64().value_unsafe();
            return value < 0 ? Json(value) : Json(Json::number_unsigned_t(value));
        }
        case Type::UINT64:
            return Json(Json::number_unsigned_t(element.get_uint64().value_unsafe()));
        case Type::DOUBLE:
            return Json(element.get_double().value_unsafe());
        case Type::BOOL:
            return Json(element.get_bool().value_unsafe());
        case Type::NULL_VALUE:
            return Json(nullptr);
        }
        invalidJson();
    }

private:
    void enter(int depth) const
    {
        if (depth >= _maxDepth)
            invalidJson();
    }

    int _maxDepth;
};

// True when one of the eight bytes of `word` needs an escape: a control
// character, '"' or '\\'. The zero-byte test may flag a byte after a real
// hit, never miss one, and flags nothing in a word without one; bytes of
// 0x80 and above never count.
bool needsEscape(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto zeroByte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return (((word - 0x20 * ones) & ~word & highs) | zeroByte(word ^ ('"' * ones)) | zeroByte(word ^ ('\\' * ones)))
        != 0;
}

// RFC 8259 section 7 as dump() writes it: the two-character escapes where
// they exist, other control characters as lower-case \u00xx, everything
// else (U+007F and all non-ASCII text included) as it is.
void writeString(const std::string &text, QByteArray &out)
{
    static constexpr char hex[] = "0123456789abcdef";
    // dump() refuses text that is not UTF-8; let it say so.
    if (!simdjson::validate_utf8(text.data(), text.size()))
        Json(text).dump();
    out.append('"');
    const char *run = text.data();
    const char *const end = text.data() + text.size();
    for (const char *p = run; p != end; ++p) {
        // Escapes are rare in what we store: clean words are passed over
        // eight bytes at a time and copied with their run.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (needsEscape(word))
                break;
            p += 8;
        }
        if (p == end)
            break;
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xf]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(run, end - run);
    out.append('"');
}

// The length of the strings in `value` plus one byte per value: close to
// what dump() writes for mostly-text documents, without writing it.
std::size_t textBytes(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        std::size_t bytes = 2;
        for (const auto &[key, member] : value.get_ref<const Json::object_t &>())
            bytes += key.size() + 4 + textBytes(member);
        return bytes;
    }
    case Json::value_t::array: {
        std::size_t bytes = 2;
        for (const Json &item : value.get_ref<const Json::array_t &>())
            bytes += 1 + textBytes(item);
        return bytes;
    }
    case Json::value_t::string:
        return value.get_ref<const Json::string_t &>().size() + 2;
    default:
        return 8;
    }
}

void write(const Json &value, QByteArray &out)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out.append('{');
        bool first = true;
        for (const auto &[key, member] : value.get_ref<const Json::object_t &>()) {
            if (!std::exchange(first, false))
                out.append(',');
            writeString(key, out);
            out.append(':');
            write(member, out);
        }
        out.append('}');
        return;
    }
    case Json::value_t::array: {
        out.append('[');
        bool first = true;
        for (const Json &item : value.get_ref<const Json::array_t &>()) {
            if (!std::exchange(first, false))
                out.append(',');
            write(item, out);
        }
        out.append(']');
        return;
    }
    case Json::value_t::string:
        writeString(value.get_ref<const Json::string_t &>(), out);
        return;
    case Json::value_t::boolean:
        out.append(value.get<bool>() ? "true" : "false");
        return;
    case Json::value_t::null:
        out.append("null");
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
        char digits[24];
        const auto written = value.is_number_unsigned()
            ? std::to_chars(digits, digits + sizeof digits, value.get<Json::number_unsigned_t>())
            : std::to_chars(digits, digits + sizeof digits, value.get<Json::number_integer_t>());
        out.append(digits, written.ptr - digits);
        return;
    }
    default: {
        // Reals (and kinds we never store) in dump()'s own notation.
        const std::string text = value.dump();
        out.append(text.data(), qsizetype(text.size()));
    }
    }
}

} // namespace

QByteArray dumpBulk(const Json &value)
{
    QByteArray out;
    dumpBulk(value, out);
    return out;
}

void dumpBulk(const Json &value, QByteArray &out)
{
    out.resize(0); // keeps the allocation
    // Growing a multi-megabyte text by doubling copies it several times over
    // and touches fresh pages each time; escapes are rare in what we store.
    out.reserve(qsizetype(textBytes(value)) + 64);
    write(value, out);
}

namespace {

Json parseWith(simdjson::dom::parser &parser, QByteArrayView utf8, bool padded, int maxDepth)
{
    simdjson::dom::element root;
    if (parser.parse(utf8.data(), size_t(utf8.size()), !padded).get(root) != simdjson::SUCCESS)
        invalidJson();
    return Builder(maxDepth).build(root, 0);
}

} // namespace

Json parseBulk(QByteArrayView utf8, int maxDepth)
{
    // A parser per call: its buffers grow with the text, and a kept one
    // would hold the largest text's worth of memory for the process's life.
    simdjson::dom::parser parser;
    return parseWith(parser, utf8, false, maxDepth);
}

static_assert(BulkReader::kPadding >= qsizetype(simdjson::SIMDJSON_PADDING));

struct BulkReader::Parser {
    // Given at construction: this simdjson's set_max_capacity() keeps only
    // tiny values.
    explicit Parser(qsizetype maxCapacity) : parser(size_t(maxCapacity)) {}
    simdjson::dom::parser parser;
};

BulkReader::BulkReader(qsizetype maxCapacity) : _parser(std::make_unique<Parser>(maxCapacity)) {}

BulkReader::~BulkReader() = default;

Json BulkReader::parse(QByteArrayView utf8, int maxDepth) { return parseWith(_parser->parser, utf8, false, maxDepth); }

Json BulkReader::parsePadded(QByteArrayView utf8, int maxDepth)
{
    return parseWith(_parser->parser, utf8, true, maxDepth);
}

} // namespace veltrano::json
