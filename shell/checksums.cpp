// The checksums of PNG and zlib: CRC-32 by slicing tables or by carry-less multiplication,
// Adler-32 by sixteen lanes at once.
#include "shell/checksums.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <wmmintrin.h>
#endif

#include <algorithm>
#include <array>

namespace mosskit {

namespace {

constexpr std::uint32_t adler_modulus = 65521;
// The most bytes whose sums cannot overflow 32 bits before the modulo is taken.
constexpr std::size_t adler_run = 5552;
constexpr std::size_t adler_lanes = 16;

constexpr std::size_t crc_slices = 16;
using CrcTables = std::array<std::array<std::uint32_t, 256>, crc_slices>;

// Slicing-by-16: table k advances the CRC over a byte followed by k zero bytes.
constexpr CrcTables make_crc_tables() {
    CrcTables t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[0][n] = c;
    }
    for (std::size_t k = 1; k < crc_slices; ++k)
        for (std::size_t n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
}

constexpr CrcTables crc_tables = make_crc_tables();

#if defined(__x86_64__)
// The CRC by folding with carry-less multiplication (PCLMULQDQ), where the processor has
// it: 64 bytes a step at memory speed, where the tables manage about a byte a cycle. The
// tables still take short input, the last few bytes and processors without it.
// Bit-reflected arithmetic throughout, as the CRC itself; the constants are powers of x
// modulo the CRC polynomial, derived here rather than copied in.
constexpr std::uint64_t crc_polynomial = 0x104C11DB7;  // x^32 + ... + 1, normal bit order
constexpr std::size_t crc_fold_minimum = 64;

constexpr std::uint64_t reflect_bits(std::uint64_t v, int bits) {
    std::uint64_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v >> i & 1) r |= std::uint64_t(1) << (bits - 1 - i);
    return r;
}

// x^n mod P, reflected and shifted for the 33-bit operands of the folds.
constexpr std::uint64_t fold_constant(int n) {
    std::uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32 & 1) r ^= crc_polynomial;
    }
    return reflect_bits(r, 32) << 1;
}

// floor(x^64 / P), reflected: the Barrett reduction's quotient estimate.
constexpr std::uint64_t barrett_quotient() {
    unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
    std::uint64_t quotient = 0;
    for (int i = 64; i >= 32; --i)
        if (rest >> i & 1) {
            rest ^= static_cast<unsigned __int128>(crc_polynomial) << (i - 32);
            quotient |= std::uint64_t(1) << (i - 32);
        }
    return reflect_bits(quotient, 33);
}

// Folding 64 bytes ahead, 16 bytes ahead, 8 bytes ahead; the reduction's two operands.
constexpr std::uint64_t fold_64_low = fold_constant(4 * 128 + 32), fold_64_high = fold_constant(4 * 128 - 32);
constexpr std::uint64_t fold_16_low = fold_constant(128 + 32), fold_16_high = fold_constant(128 - 32);
constexpr std::uint64_t fold_8 = fold_constant(64);
constexpr std::uint64_t barrett_low = reflect_bits(crc_polynomial, 33), barrett_high = barrett_quotient();

// Both 64-bit halves as one register, high half first as _mm_set_epi64x has it.
__m128i pair(std::uint64_t high, std::uint64_t low) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

__attribute__((target("pclmul"))) __m128i fold_16(__m128i state, __m128i constants, __m128i next) {
    __m128i low = _mm_clmulepi64_si128(state, constants, 0x00);
    __m128i high = _mm_clmulepi64_si128(state, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__m128i load_16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// `size` is a multiple of 16 and at least 64; `crc` is the running (not complemented) value.
__attribute__((target("pclmul"))) std::uint32_t crc_fold(const std::uint8_t* data, std::size_t size,
                                                         std::uint32_t crc) {
    const __m128i by_64 = pair(fold_64_high, fold_64_low);
    const __m128i by_16 = pair(fold_16_high, fold_16_low);
    const __m128i low_32 = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i x0 = _mm_xor_si128(load_16(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = load_16(data + 16), x2 = load_16(data + 32), x3 = load_16(data + 48);
    for (data += 64, size -= 64; size >= 64; data += 64, size -= 64) {
        x0 = fold_16(x0, by_64, load_16(data));
        x1 = fold_16(x1, by_64, load_16(data + 16));
        x2 = fold_16(x2, by_64, load_16(data + 32));
        x3 = fold_16(x3, by_64, load_16(data + 48));
    }
    x0 = fold_16(fold_16(fold_16(x0, by_16, x1), by_16, x2), by_16, x3);
    for (; size >= 16; data += 16, size -= 16) x0 = fold_16(x0, by_16, load_16(data));

    // 128 bits to 64, then to 32, then Barrett reduction to the 32-bit remainder.
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), _mm_clmulepi64_si128(x0, by_16, 0x10));
    const __m128i by_8 = pair(0, fold_8);
    x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), _mm_clmulepi64_si128(_mm_and_si128(x0, low_32), by_8, 0x00));
    const __m128i barrett = pair(barrett_high, barrett_low);
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x0, low_32), barrett, 0x10), low_32);
    x0 = _mm_xor_si128(x0, _mm_clmulepi64_si128(t, barrett, 0x00));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x0, 4)));
}

bool carryless_multiply_available() {
    static const bool available = __builtin_cpu_supports("pclmul");
    return available;
}
#endif

std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// What `groups` groups of 16 bytes add to Adler-32 sums that start at a = b = 0: the
// byte sum, and the sum of the running sums. At most one run (5552 bytes) at a time.
struct AdlerSums {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
};

#if defined(__SSE2__)
// A group's byte sum comes from SAD against zero; its share of b is 16 times the sum of
// everything before it, plus its own bytes weighted 16 down to 1 (two multiply-adds).
AdlerSums adler_groups(const std::uint8_t* data, std::size_t groups) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_low = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weights_high = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i sum = zero;       // two 64-bit byte sums
    __m128i before = zero;    // two 64-bit sums of `sum` before each group
    __m128i weighted = zero;  // four 32-bit weighted sums
    for (std::size_t g = 0; g < groups; ++g, data += adler_lanes) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        before = _mm_add_epi64(before, sum);
        sum = _mm_add_epi64(sum, _mm_sad_epu8(bytes, zero));
        __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights_low);
        __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights_high);
        weighted = _mm_add_epi32(weighted, _mm_add_epi32(low, high));
    }
    alignas(16) std::uint64_t sums[2], befores[2];
    alignas(16) std::uint32_t weights[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
    _mm_store_si128(reinterpret_cast<__m128i*>(befores), before);
    _mm_store_si128(reinterpret_cast<__m128i*>(weights), weighted);
    AdlerSums out;
    out.a = sums[0] + sums[1];
    out.b = adler_lanes * (befores[0] + befores[1]) + weights[0] + weights[1] + weights[2] + weights[3];
    return out;
}
#else
// Sixteen lanes: per lane the byte sum, and the sum of those running sums, which is how
// often each byte is added into b.
AdlerSums adler_groups(const std::uint8_t* data, std::size_t groups) {
    std::uint32_t lane_a[adler_lanes] = {};
    std::uint32_t lane_b[adler_lanes] = {};
    for (std::size_t g = 0; g < groups; ++g, data += adler_lanes) {
        for (std::size_t j = 0; j < adler_lanes; ++j) {
            lane_a[j] += data[j];
            lane_b[j] += lane_a[j];
        }
    }
    AdlerSums out;
    for (std::size_t j = 0; j < adler_lanes; ++j) {
        out.b += adler_lanes * std::uint64_t(lane_b[j]) - j * std::uint64_t(lane_a[j]);
        out.a += lane_a[j];
    }
    return out;
}
#endif

}  // namespace

std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
#if defined(__x86_64__)
    if (size >= crc_fold_minimum && carryless_multiply_available()) {
        std::size_t folded = size & ~std::size_t(15);
        std::uint32_t c = ~crc_fold(data, folded, ~previous);
        return png_crc32_by_tables(data + folded, size - folded, c);
    }
#endif
    return png_crc32_by_tables(data, size, previous);
}

std::uint32_t png_crc32_by_tables(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
    const auto& t = crc_tables;
    std::uint32_t c = ~previous;
    for (; size >= 16; data += 16, size -= 16) {
        std::uint32_t w0 = load_le32(data) ^ c;
        std::uint32_t w1 = load_le32(data + 4);
        std::uint32_t w2 = load_le32(data + 8);
        std::uint32_t w3 = load_le32(data + 12);
        c = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
            t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
            t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
            t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    }
    for (; size > 0; ++data, --size) c = t[0][(c ^ *data) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t zlib_adler32(const std::uint8_t* data, std::size_t size, std::uint32_t previous) {
    std::uint64_t a = previous & 0xFFFF;
    std::uint64_t b = previous >> 16;
    while (size > 0) {
        std::size_t n = std::min(size, adler_run);
        size -= n;
        std::size_t groups = n / adler_lanes;
        AdlerSums sums = adler_groups(data, groups);
        data += groups * adler_lanes;
        b += a * (groups * adler_lanes) + sums.b;
        a += sums.a;
        for (n -= groups * adler_lanes; n > 0; ++data, --n) {
            a += *data;
            b += a;
        }
        a %= adler_modulus;
        b %= adler_modulus;
    }
    return std::uint32_t(b << 16 | a);
}

}  // namespace mosskit
