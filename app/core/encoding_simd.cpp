#include "core/encoding_simd.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELTRANO_ENCODING_AVX2 1
#include <immintrin.h>
#endif

namespace veltrano::encoding::simd {

namespace {

std::atomic<bool> wideLoopsEnabled{true};

#if VELTRANO_ENCODING_AVX2

// The functions below are compiled for AVX2 whatever the build's target, and
// run only after the processor was seen to have it. Helpers called from them
// need the same attribute to be inlined.
#define VELTRANO_AVX2 __attribute__((target("avx2")))

bool processorHasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Byte shuffles look up within each 128-bit half, so every table is given
// twice.
VELTRANO_AVX2 inline __m256i bothHalves(__m128i table) { return _mm256_broadcastsi128_si256(table); }

// Standard-alphabet base64 characters by their high and low four bits:
//   "+" 2B, "/" 2F, "0"-"9" 30-39, "A"-"O" 41-4F, "P"-"Z" 50-5A,
//   "a"-"o" 61-6F, "p"-"z" 70-7A.
// Each high nibble has a class bit; a low nibble's entry holds the bits of
// the classes in which it makes no alphabet character. A character is
// outside the alphabet exactly when its two entries share a bit:
//   01 high 0, 1, 8-F: nothing   02 high 2: all but B and F
//   04 high 3: A-F               08 high 4 and 6: 0
//   10 high 5 and 7: B-F
// High nibbles of 8 and above (bytes >= 0x80) are class 01, refused by every
// low nibble.
VELTRANO_AVX2 qsizetype decodeBase64Avx2(const char *text, qsizetype length, unsigned char *out, qsizetype room)
{
    const __m256i classOfHigh = bothHalves(
        _mm_setr_epi8(0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x08, 0x10, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01));
    const __m256i refusedClassesOfLow = bothHalves(
        _mm_setr_epi8(0x0B, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x07, 0x15, 0x17, 0x17, 0x17, 0x15));
    // What to add to a character for its value, by high nibble; "/" shares
    // its high nibble with "+" and is looked up one entry lower.
    const __m256i offsetOfHigh =
        bothHalves(_mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    const __m256i slash = _mm256_set1_epi8('/');
    // Two 6-bit values to 12 bits (a * 64 + b), then two of those to 24
    // (ab * 4096 + cd), in each 32-bit lane.
    const __m256i joinPairs = _mm256_set1_epi32(0x01400140);
    const __m256i joinQuads = _mm256_set1_epi32(0x00011000);
    // The 24 bits of each lane, most significant byte first, packed into
    // the low 12 bytes of each half; then the two halves' 12 bytes joined.
    const __m256i byteOrder = bothHalves(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i joinHalves = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

    qsizetype done = 0, written = 0;
    while (length - done >= 32 && room - written >= 24) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
        const __m256i low = _mm256_and_si256(chars, nibble);
        const __m256i refused =
            _mm256_and_si256(_mm256_shuffle_epi8(classOfHigh, high), _mm256_shuffle_epi8(refusedClassesOfLow, low));
        if (!_mm256_testz_si256(refused, refused))
            break; // the portable code finds the character and fails
        const __m256i offset =
            _mm256_shuffle_epi8(offsetOfHigh, _mm256_add_epi8(high, _mm256_cmpeq_epi8(chars, slash)));
        const __m256i values = _mm256_add_epi8(chars, offset);
        const __m256i joined = _mm256_madd_epi16(_mm256_maddubs_epi16(values, joinPairs), joinQuads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, byteOrder), joinHalves);
        // The store is 32 bytes wide, 24 of them the result: straight into
        // the output only while all 32 fit.
        if (room - written >= 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + written), bytes);
        } else {
            alignas(32) unsigned char block[32];
            _mm256_store_si256(reinterpret_cast<__m256i *>(block), bytes);
            std::memcpy(out + written, block, 24);
        }
        done += 32;
        written += 24;
    }
    return done;
}

// Each 3 bytes s0 s1 s2 are spread to the lane bytes s1 s0 s2 s1, so its
// 16-bit halves are s0s1 and s1s2 and every 6-bit value lies whole in one:
// bits 10-15 and 4-9 of the first, 6-11 and 0-5 of the second. Multiplying
// the masked halves moves each value to the bottom of its output byte
// (a high product shifts right, a low product left).
VELTRANO_AVX2 qsizetype encodeBase64Avx2(const unsigned char *bytes, qsizetype length, char *out)
{
    const __m256i spread = bothHalves(_mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m256i firstAndThird = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i shiftRight = _mm256_set1_epi32(0x04000040); // >> 10 and >> 6
    const __m256i secondAndFourth = _mm256_set1_epi32(0x003F03F0);
    const __m256i shiftLeft = _mm256_set1_epi32(0x01000010); // << 4 and << 8
    // Value to character by range: 0-25 +65 (index 13), 26-51 +71 (index
    // 0), 52-61 -4, 62 -19 and 63 -16 (indexes 1-12 from value - 51).
    const __m256i offsets = bothHalves(_mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0));
    const __m256i above51 = _mm256_set1_epi8(51);
    const __m256i first26 = _mm256_set1_epi8(26);
    const __m256i upperIndex = _mm256_set1_epi8(13);

    qsizetype done = 0;
    // 12 bytes from each of two 16-byte loads, the second ending 4 bytes
    // past the 24 used: the loop stops while those 4 still lie inside.
    while (length - done >= 28) {
        const __m128i lowHalf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + done));
        const __m128i highHalf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + done + 12));
        const __m256i in = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lowHalf), highHalf, 1),
                                               spread);
        const __m256i values =
            _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(in, firstAndThird), shiftRight),
                            _mm256_mullo_epi16(_mm256_and_si256(in, secondAndFourth), shiftLeft));
        const __m256i index =
            _mm256_or_si256(_mm256_subs_epu8(values, above51),
                            _mm256_and_si256(_mm256_cmpgt_epi8(first26, values), upperIndex));
        const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), chars);
        out += 32;
        done += 24;
    }
    return done;
}

// Sixteen units at a time. Per unit, as 0/-1 masks: ASCII, below U+0800,
// surrogate, low surrogate after a high one. The unit's extra bytes are
// 2 + ascii + below800 + 2 * surrogate - 2 * pairedLow (masks being -1),
// from 0 to 2; the masks' part, from -2 to 0, is summed in 16-bit lanes for
// at most 8192 blocks before it is widened, so it cannot overflow.
VELTRANO_AVX2 Utf8Count utf8ExtraAvx2(const char16_t *text, qsizetype length)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i aboveAscii = _mm256_set1_epi16(short(0xFF80));
    const __m256i top5 = _mm256_set1_epi16(short(0xF800));
    const __m256i top6 = _mm256_set1_epi16(short(0xFC00));
    const __m256i highSurrogate = _mm256_set1_epi16(short(0xD800)); // also any surrogate, under top5
    const __m256i lowSurrogate = _mm256_set1_epi16(short(0xDC00));
    const __m256i ones = _mm256_set1_epi16(1);

    // High-surrogate mask of the previous block, whose last unit may start a
    // pair that the next block's first unit ends.
    __m256i previousHigh = zero;
    qsizetype done = 0;
    long long extra = 0;
    while (length - done >= 16) {
        const qsizetype blocks = std::min<qsizetype>((length - done) / 16, 8192);
        __m256i sum = zero;
        for (qsizetype b = 0; b < blocks; ++b, done += 16) {
            const __m256i units = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(text + done));
            const __m256i top = _mm256_and_si256(units, top5);
            const __m256i ascii = _mm256_cmpeq_epi16(_mm256_and_si256(units, aboveAscii), zero);
            const __m256i below800 = _mm256_cmpeq_epi16(top, zero);
            const __m256i surrogate = _mm256_cmpeq_epi16(top, highSurrogate);
            sum = _mm256_add_epi16(sum, _mm256_add_epi16(ascii, below800));
            if (_mm256_testz_si256(surrogate, surrogate)) {
                previousHigh = zero;
                continue;
            }
            const __m256i kind = _mm256_and_si256(units, top6);
            const __m256i high = _mm256_cmpeq_epi16(kind, highSurrogate);
            const __m256i low = _mm256_cmpeq_epi16(kind, lowSurrogate);
            // The high mask moved up one unit across the whole 256 bits,
            // the previous block's last unit coming in first.
            const __m256i highBefore =
                _mm256_alignr_epi8(high, _mm256_permute2x128_si256(previousHigh, high, 0x21), 14);
            const __m256i pairedLow = _mm256_and_si256(low, highBefore);
            sum = _mm256_add_epi16(sum, _mm256_sub_epi16(_mm256_add_epi16(surrogate, surrogate),
                                                         _mm256_add_epi16(pairedLow, pairedLow)));
            previousHigh = high;
        }
        const __m256i wide = _mm256_madd_epi16(sum, ones);
        alignas(32) int lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), wide);
        for (const int lane : lanes)
            extra += lane;
        extra += 2 * 16 * blocks;
    }
    return {done, qsizetype(extra)};
}

// UTF-16 units below U+0800 to UTF-8, eight at a time. Each unit becomes a
// 16-bit lane holding its first UTF-8 byte low and its second, if any, high;
// a table indexed by which units take two bytes then gathers the bytes in
// order.
struct Utf8Gather {
    alignas(16) unsigned char order[256][16];
};

constexpr Utf8Gather makeUtf8Gather()
{
    Utf8Gather gather{};
    for (unsigned twoByteUnits = 0; twoByteUnits < 256; ++twoByteUnits) {
        unsigned at = 0;
        for (unsigned unit = 0; unit < 8; ++unit) {
            gather.order[twoByteUnits][at++] = static_cast<unsigned char>(2 * unit);
            if (twoByteUnits & (1u << unit))
                gather.order[twoByteUnits][at++] = static_cast<unsigned char>(2 * unit + 1);
        }
        while (at < 16)
            gather.order[twoByteUnits][at++] = 0x80; // a zero byte, past the text
    }
    return gather;
}

constexpr Utf8Gather utf8Gather = makeUtf8Gather();

VELTRANO_AVX2 Utf8Written jsonUtf8Avx2(const char16_t *text, qsizetype length, char *out)
{
    const __m128i space = _mm_set1_epi16(0x20), quote = _mm_set1_epi16('"'), backslash = _mm_set1_epi16('\\');
    const __m128i lastAscii = _mm_set1_epi16(0x7f), lastTwoByte = _mm_set1_epi16(0x7ff);
    const __m128i sixBits = _mm_set1_epi16(0x3f), leadMark = _mm_set1_epi16(0xc0), trailMark = _mm_set1_epi16(0x80);
    qsizetype done = 0, written = 0;
    while (length - done >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + done));
        // Signed compares: units from 0x8000 up count as below the space.
        const __m128i stop =
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(units, space), _mm_cmpgt_epi16(units, lastTwoByte)),
                         _mm_or_si128(_mm_cmpeq_epi16(units, quote), _mm_cmpeq_epi16(units, backslash)));
        const __m128i twoByte = _mm_cmpgt_epi16(units, lastAscii);
        const unsigned twoByteUnits = unsigned(_mm_movemask_epi8(_mm_packs_epi16(twoByte, _mm_setzero_si128())));
        // 110xxxxx from the top five bits, 10xxxxxx from the low six.
        const __m128i pair = _mm_or_si128(_mm_or_si128(_mm_srli_epi16(units, 6), leadMark),
                                          _mm_slli_epi16(_mm_or_si128(_mm_and_si128(units, sixBits), trailMark), 8));
        const __m128i lanes = _mm_or_si128(_mm_and_si128(twoByte, pair), _mm_andnot_si128(twoByte, units));
        const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i *>(utf8Gather.order[twoByteUnits]));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + written), _mm_shuffle_epi8(lanes, order));
        if (const unsigned stopMask = unsigned(_mm_movemask_epi8(stop)); stopMask != 0) {
            // Two mask bits a unit: the units before the first that stops
            // are written, with one byte each and one more for two-byte ones.
            const unsigned before = unsigned(__builtin_ctz(stopMask)) / 2;
            done += before;
            written += before + __builtin_popcount(twoByteUnits & ((1u << before) - 1));
            break;
        }
        done += 8;
        written += 8 + __builtin_popcount(twoByteUnits);
    }
    return {done, written};
}

#endif

} // namespace

bool available()
{
#if VELTRANO_ENCODING_AVX2
    return processorHasAvx2() && wideLoopsEnabled.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void setEnabled(bool enabled) { wideLoopsEnabled.store(enabled, std::memory_order_relaxed); }

qsizetype decodeBase64Blocks([[maybe_unused]] const char *text, [[maybe_unused]] qsizetype length,
                             [[maybe_unused]] unsigned char *out, [[maybe_unused]] qsizetype room)
{
#if VELTRANO_ENCODING_AVX2
    if (available())
        return decodeBase64Avx2(text, length, out, room);
#endif
    return 0;
}

qsizetype encodeBase64Blocks([[maybe_unused]] const unsigned char *bytes, [[maybe_unused]] qsizetype length,
                             [[maybe_unused]] char *out)
{
#if VELTRANO_ENCODING_AVX2
    if (available())
        return encodeBase64Avx2(bytes, length, out);
#endif
    return 0;
}

Utf8Count utf8Extra([[maybe_unused]] const char16_t *text, [[maybe_unused]] qsizetype length)
{
#if VELTRANO_ENCODING_AVX2
    if (available())
        return utf8ExtraAvx2(text, length);
#endif
    return {};
}

Utf8Written jsonUtf8Blocks([[maybe_unused]] const char16_t *text, [[maybe_unused]] qsizetype length,
                           [[maybe_unused]] char *out)
{
#if VELTRANO_ENCODING_AVX2
    if (available())
        return jsonUtf8Avx2(text, length, out);
#endif
    return {};
}

} // namespace veltrano::encoding::simd
