#pragma once
// A second reader and writer for large JSON texts that this program wrote itself with
// json::dump() (sealed offline copies): the same document as json::parse()
// gives, built from a SIMD parser that reads such texts many times faster.
//
// It refuses what parse() refuses, with the same FormatError "Invalid JSON
// text.": anything that is not one strict RFC 8259 value (invalid UTF-8,
// control characters in strings, trailing text), a member name repeated in
// an object, nesting deeper than `maxDepth`. Integers come back as parse()
// gives them (unsigned when not negative), so decoders see the same types.
// It differs from parse() only on texts dump() never writes: it refuses a
// leading byte order mark and integers beyond 64 bits, and reads "-0" as a
// real. Outside input goes through parse().

#include "core/json.h"

#include <QByteArrayView>
#include <QStringView>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace veltrano::json {

Json parseBulk(QByteArrayView utf8, int maxDepth = defaultMaxDepth);

// parseBulk() for a caller that reads many large texts: the SIMD parser's
// buffers are kept from one text to the next (fresh ones cost a page fault
// per 4 KiB on every read), and a text whose buffer has kPadding readable
// bytes after it is read where it lies instead of being copied first. The
// buffers grow to the largest text read, up to `maxCapacity` bytes (longer
// texts are refused as invalid), and are held until the reader goes.
class BulkReader {
public:
    static constexpr qsizetype kPadding = 64;

    explicit BulkReader(qsizetype maxCapacity);
    ~BulkReader();
    BulkReader(const BulkReader &) = delete;
    BulkReader &operator=(const BulkReader &) = delete;

    Json parse(QByteArrayView utf8, int maxDepth = defaultMaxDepth);
    // `utf8` must be followed by kPadding bytes that may be read (their
    // values do not matter).
    Json parsePadded(QByteArrayView utf8, int maxDepth = defaultMaxDepth);

    // Receives the elements of an array one at a time.
    class ArrayVisitor {
    public:
        virtual ~ArrayVisitor() = default;
        // Called first, on the calling thread, with the number of elements.
        virtual void begin(size_t count) = 0;
        // Called once for each element, with parsePadded()'s value of it;
        // on several threads at once for a large text, so it must be safe
        // to call so. What it throws passes through the reader unchanged.
        virtual void element(size_t index, const Json &value) = 0;
    };
    // parsePadded() of a text that should hold an array, each element built
    // and handed on as soon as it is read, so the whole document is never
    // built: elements of a large text are built, and handed on, on several
    // threads. Any failure parsePadded() would report comes only after all
    // elements are through, the first element's in order. False, with
    // nothing handed on, for a value that is not an array.
    bool parsePaddedArray(QByteArrayView utf8, ArrayVisitor &visitor, int maxDepth = defaultMaxDepth);

private:
    struct Parser;
    std::unique_ptr<Parser> _parser;
};

// Exactly the bytes json::dump() writes for `value` (and its failure for a
// string that is not UTF-8), with strings copied a run at a time instead of
// a byte at a time.
QByteArray dumpBulk(const Json &value);
// The same into `out`, whose allocation is reused when large enough (a fresh
// multi-megabyte buffer costs a page fault per 4 KiB on every write).
void dumpBulk(const Json &value, QByteArray &out);

// Appends the bytes dumpBulk() writes for fromQString(text): UTF-8, a lone
// surrogate as "?", escaped as dump() escapes. Converted and escaped in one
// pass, so a large text is neither copied into a std::string first nor
// checked as UTF-8 again.
void appendString(QStringView text, QByteArray &out);
// The same text in UTF-16, for JSON that is put together as a QString: equal
// to QString::fromUtf8() of the bytes above. Room is made for `followedBy`
// more units after it.
void appendString(QStringView text, QString &out, qsizetype followedBy = 0);

// A member of an object whose value is written from UTF-16 text.
struct TextMember {
    std::string_view key;
    QStringView text;
};
// Appends dumpBulk() of `object` (a JSON object) as if each member named in
// `texts` held fromQString() of its text; what the object holds for those
// members is not read. Names in `texts` that the object lacks are not added.
void appendObjectWithTexts(const Json &object, std::initializer_list<TextMember> texts, QByteArray &out);

} // namespace veltrano::json
