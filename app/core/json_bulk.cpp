#include "core/json_bulk.h"

#include "core/encoding_simd.h"
#include "core/errors.h"

#include <simdjson.h>

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>
#include <string>
#include <vector>

namespace veltrano::json {
namespace {

constexpr size_t kMaxReservedMembers = 4096;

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
            // Room for every member first: the members' vector would
            // otherwise copy, not move, its values as it grows (its elements'
            // key is const), bodies of many kilobytes among them. The count
            // saturates on huge objects, so the room is bounded.
            members.reserve(std::min<size_t>(object.size(), kMaxReservedMembers));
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

// How dump() writes a control character, '"' or '\\' (RFC 8259 section 7):
// the two-character escapes where they exist, other control characters as
// lower-case \u00xx.
struct Escape {
    char bytes[6];
    qsizetype length;
    const char *data() const { return bytes; }
    qsizetype size() const { return length; }
};

Escape escapeOf(unsigned c)
{
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': return {{'\\', '"'}, 2};
    case '\\': return {{'\\', '\\'}, 2};
    case '\b': return {{'\\', 'b'}, 2};
    case '\f': return {{'\\', 'f'}, 2};
    case '\n': return {{'\\', 'n'}, 2};
    case '\r': return {{'\\', 'r'}, 2};
    case '\t': return {{'\\', 't'}, 2};
    default: return {{'\\', 'u', '0', '0', hex[(c >> 4) & 0xf], hex[c & 0xf]}, 6};
    }
}

// RFC 8259 section 7 as dump() writes it: escapeOf() for what needs it,
// everything else (U+007F and all non-ASCII text included) as it is.
void writeString(const std::string &text, QByteArray &out)
{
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
        const Escape escape = escapeOf(c);
        out.append(escape.data(), escape.size());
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

void write(const Json &value, QByteArray &out);

// An object, the members named in `texts` written from their UTF-16 text.
void writeObject(const Json &object, std::initializer_list<TextMember> texts, QByteArray &out)
{
    out.append('{');
    bool first = true;
    for (const auto &[key, member] : object.get_ref<const Json::object_t &>()) {
        if (!std::exchange(first, false))
            out.append(',');
        writeString(key, out);
        out.append(':');
        const std::string &name = key;
        const auto text =
            std::find_if(texts.begin(), texts.end(), [&name](const TextMember &t) { return t.key == name; });
        if (text != texts.end())
            appendString(text->text, out);
        else
            write(member, out);
    }
    out.append('}');
}

void write(const Json &value, QByteArray &out)
{
    switch (value.type()) {
    case Json::value_t::object:
        writeObject(value, {}, out);
        return;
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

// Copies the longest run at the start of [from, end) of printable ASCII
// that needs no escape to `to`, eight units at a time; returns the number of
// units copied. While eight units remain it stores eight bytes at a time,
// so it may write a few bytes past those it copies (the caller's room of
// six bytes per unit covers them).
qsizetype copyPlainAscii(const char16_t *from, const char16_t *end, char *to)
{
    const char16_t *p = from;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi16(0x20), del = _mm_set1_epi16(0x7f);
    const __m128i quote = _mm_set1_epi16('"'), backslash = _mm_set1_epi16('\\');
    while (end - p >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Signed compares: units from 0x8000 up count as below the space.
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, space), _mm_cmpgt_epi16(units, del)),
                         _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(units, units));
        if (const int mask = _mm_movemask_epi8(special); mask != 0) {
            // Two mask bits per unit: the plain units before the first
            // special one are already in place.
            p += __builtin_ctz(unsigned(mask)) / 2;
            break;
        }
        p += 8;
        to += 8;
    }
#else
    Q_UNUSED(end);
    Q_UNUSED(to);
#endif
    return p - from;
}

// Writes one unit or surrogate pair starting at `p` as UTF-8 (escaped when
// ASCII needs it) and returns the units consumed. As QString::toUtf8() does,
// a surrogate that is not part of a pair becomes "?".
qsizetype writeUnit(const char16_t *p, const char16_t *end, char *&to)
{
    const unsigned c = *p;
    if (c < 0x80) {
        if (c >= 0x20 && c != '"' && c != '\\') {
            *to++ = char(c);
        } else {
            const Escape escape = escapeOf(c);
            to = std::copy_n(escape.data(), escape.size(), to);
        }
        return 1;
    }
    if (c < 0x800) {
        *to++ = char(0xc0 | c >> 6);
        *to++ = char(0x80 | (c & 0x3f));
        return 1;
    }
    if (QChar::isSurrogate(c)) {
        if (QChar::isHighSurrogate(c) && end - p >= 2 && QChar::isLowSurrogate(p[1])) {
            const char32_t code = QChar::surrogateToUcs4(char16_t(c), p[1]);
            *to++ = char(0xf0 | code >> 18);
            *to++ = char(0x80 | ((code >> 12) & 0x3f));
            *to++ = char(0x80 | ((code >> 6) & 0x3f));
            *to++ = char(0x80 | (code & 0x3f));
            return 2;
        }
        *to++ = '?';
        return 1;
    }
    *to++ = char(0xe0 | c >> 12);
    *to++ = char(0x80 | ((c >> 6) & 0x3f));
    *to++ = char(0x80 | (c & 0x3f));
    return 1;
}

} // namespace

void appendString(QStringView text, QByteArray &out)
{
    // Written into room made a block at a time: a unit takes at most six
    // bytes (a control character's \u00xx), so a block of kBlock units
    // never overruns what was made, and a large text is not reserved at
    // six times its size.
    constexpr qsizetype kBlock = 4096;
    constexpr qsizetype kMaxBytesPerUnit = 6;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    qsizetype length = out.size();
    const bool wide = encoding::simd::available();
    const auto makeRoom = [&out, &length](qsizetype bytes) {
        const qsizetype needed = length + bytes;
        if (out.capacity() < needed)
            out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
        out.resize(needed);
        return out.data() + length;
    };
    char *to = makeRoom(1);
    *to++ = '"';
    length = to - out.constData();
    while (p != end) {
        const char16_t *const blockEnd = p + std::min(kBlock, qsizetype(end - p));
        to = makeRoom(kMaxBytesPerUnit * (blockEnd - p) + 1);
        // A pair may end one unit past the block; its four bytes fit the
        // room of its first unit.
        while (p < blockEnd) {
            if (wide) {
                const encoding::simd::Utf8Written bulk = encoding::simd::jsonUtf8Blocks(p, blockEnd - p, to);
                p += bulk.units;
                to += bulk.bytes;
            } else {
                const qsizetype plain = copyPlainAscii(p, blockEnd, to);
                p += plain;
                to += plain;
            }
            if (p < blockEnd)
                p += writeUnit(p, end, to);
        }
        length = to - out.constData();
    }
    to = makeRoom(1);
    *to++ = '"';
    out.resize(to - out.constData());
}

void appendString(QStringView text, QString &out, qsizetype followedBy)
{
    // The length is counted first, then the text written through a pointer:
    // an HTML document escapes a quote for every attribute, and growing it
    // unit by unit would copy it several times over.
    qsizetype length = 2;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c == u'"' || c == u'\\')
            length += escapeOf(c).size() - 1;
        ++length;
    }
    const qsizetype start = out.size();
    out.reserve(start + length + followedBy);
    out.resize(start + length);
    char16_t *write = reinterpret_cast<char16_t *>(out.data()) + start;
    *write++ = u'"';
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            // A surrogate outside a pair is the "?" that toUtf8() writes.
            if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
                *write++ = c;
                *write++ = text[++i].unicode();
            } else {
                *write++ = QChar::isSurrogate(c) ? u'?' : c;
            }
        } else {
            const Escape escape = escapeOf(c);
            write = std::copy(escape.data(), escape.data() + escape.size(), write);
        }
    }
    *write++ = u'"';
    Q_ASSERT(write == reinterpret_cast<char16_t *>(out.data()) + out.size());
}

void appendObjectWithTexts(const Json &object, std::initializer_list<TextMember> texts, QByteArray &out)
{
    writeObject(object, texts, out);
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

// Below this much text an array's elements are built on the calling thread:
// handing them to others would cost more than it saves.
constexpr qsizetype kParallelBuildBytes = 256 * 1024;
constexpr size_t kMaxBuildThreads = 4;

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

bool BulkReader::parsePaddedArray(QByteArrayView utf8, ArrayVisitor &visitor, int maxDepth)
{
    simdjson::dom::element root;
    if (_parser->parser.parse(utf8.data(), size_t(utf8.size()), false).get(root) != simdjson::SUCCESS)
        invalidJson();
    simdjson::dom::array items;
    if (root.get_array().get(items) != simdjson::SUCCESS)
        return false;
    // The array's own level, as Builder::build() enters it.
    if (maxDepth <= 0)
        invalidJson();
    const std::vector<simdjson::dom::element> elements(items.begin(), items.end());
    visitor.begin(elements.size());
    // Elements are built where they are handed on, on a worker each group,
    // so a body's bytes are copied and decoded while still in that core's
    // cache, and each built value goes as soon as it has been handed on.
    const size_t groupCount = utf8.size() < kParallelBuildBytes
        ? std::min<size_t>(1, elements.size())
        : std::min({size_t(std::max(1, QThread::idealThreadCount())), kMaxBuildThreads, elements.size()});
    struct Group {
        size_t begin = 0, end = 0;
        std::exception_ptr buildFailure, visitFailure;
    };
    std::vector<Group> groups(groupCount);
    for (size_t g = 0; g < groupCount; ++g)
        groups[g] = {elements.size() * g / groupCount, elements.size() * (g + 1) / groupCount, nullptr, nullptr};
    const auto run = [&elements, &visitor, maxDepth](Group &group) {
        for (size_t i = group.begin; i < group.end; ++i) {
            Json value;
            try {
                value = Builder(maxDepth).build(elements[i], 1);
            } catch (...) {
                group.buildFailure = std::current_exception();
                return;
            }
            try {
                visitor.element(i, value);
            } catch (...) {
                if (!group.visitFailure)
                    group.visitFailure = std::current_exception();
            }
        }
    };
    if (groups.size() == 1)
        run(groups.front());
    else
        QtConcurrent::blockingMap(groups, run);
    // A text that does not parse fails as parsePadded() fails, whatever the
    // visitor said of elements before the faulty one.
    for (const Group &group : groups) {
        if (group.buildFailure)
            std::rethrow_exception(group.buildFailure);
    }
    for (const Group &group : groups) {
        if (group.visitFailure)
            std::rethrow_exception(group.visitFailure);
    }
    return true;
}

} // namespace veltrano::json
