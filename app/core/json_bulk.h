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

namespace veltrano::json {

Json parseBulk(QByteArrayView utf8, int maxDepth = defaultMaxDepth);

// Exactly the bytes json::dump() writes for `value` (and its failure for a
// string that is not UTF-8), with strings copied a run at a time instead of
// a byte at a time.
QByteArray dumpBulk(const Json &value);

} // namespace veltrano::json
