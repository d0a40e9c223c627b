#pragma once
// The bulk loops of the encodings in 256-bit vector instructions (AVX2 on
// x86-64), chosen at run time. Each takes the leading part of its input that
// it can do whole and reports how far it got; the portable code in
// encoding.cpp does the rest, so every result, and every failure, is the
// portable code's.

#include <QtGlobal>

namespace veltrano::encoding::simd {

// Whether the loops below may run: the processor has the instructions and
// tests have not switched them off.
bool available();
// For tests: false runs the portable code alone, true runs the loops again
// where the processor has them.
void setEnabled(bool enabled);

// Standard-alphabet base64 text to bytes, 32 characters to 24 bytes at a
// time, from the start of `text` up to the first block holding a character
// outside the alphabet ("=" included). Writes no byte at or past
// out + room. Returns the characters consumed, a multiple of 32.
qsizetype decodeBase64Blocks(const char *text, qsizetype length, unsigned char *out, qsizetype room);

// Bytes to standard-alphabet base64 text, 24 bytes to 32 characters at a
// time; reads nothing at or past bytes + length. Returns the bytes consumed,
// a multiple of 24 (so the text written is 4/3 of that).
qsizetype encodeBase64Blocks(const unsigned char *bytes, qsizetype length, char *out);

struct Utf8Count {
    qsizetype units = 0; // leading UTF-16 units counted
    qsizetype extra = 0; // UTF-8 bytes beyond one a unit for them
};
// The UTF-8 length of the leading units of `text` beyond one byte a unit:
// one more for U+0080 and above, two more for U+0800 and above except
// surrogates, and two more for a low surrogate right after a high one (the
// pair's four bytes count one for the high, three for the low). A lone
// surrogate stays at one.
Utf8Count utf8Extra(const char16_t *text, qsizetype length);

struct Utf8Written {
    qsizetype units = 0; // leading UTF-16 units written
    qsizetype bytes = 0; // UTF-8 bytes written for them
};
// The leading units of `text` as UTF-8 inside a JSON string, eight units at
// a time, up to the first unit that needs more than two bytes (U+0800 and
// above, surrogates included) or an escape (a control character, '"' or
// '\\'); the units of the last block before that one are written too. Each
// block stores sixteen bytes at `out`, so `out` needs room for two bytes a
// unit and sixteen more.
Utf8Written jsonUtf8Blocks(const char16_t *text, qsizetype length, char *out);

} // namespace veltrano::encoding::simd
