// imoUtilTables: the constant tables of the scan converters, each computed at
// compile time from the rule that defines it, and the small byte-order and
// chunky-pixel helpers the expanders and interleavers share. Internal to the
// imo_util component (tests include it to check the tables).
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imo::util {

#if defined(__x86_64__)
// The processor's SSSE3 and AVX2, asked once; the converters take wider steps
// with them and fall back to the SSE2 or portable forms without.
inline bool HasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

inline bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// ---- Widening of samples: v of n bits becomes the byte nearest v * 255 / (2^n - 1).

// ImoUtilDotExp3b8b: 3-bit sample -> byte, v * 255 / 7 rounded to nearest.
inline constexpr std::array<uint8_t, 8> ImoUtilDotExp3b8b = [] {
    std::array<uint8_t, 8> t{};
    for (uint32_t v = 0; v < 8; ++v) t[v] = static_cast<uint8_t>((v * 255 * 2 + 7) / 14);
    return t;
}();

// ScanExpandBlack1to8LUT: a nibble of four 1-bit pixels -> four bytes; byte j is
// 0xFF when bit 3 - j of the nibble is set.
inline constexpr std::array<std::array<uint8_t, 4>, 16> ScanExpandBlack1to8LUT = [] {
    std::array<std::array<uint8_t, 4>, 16> t{};
    for (uint32_t n = 0; n < 16; ++n)
        for (uint32_t j = 0; j < 4; ++j) t[n][j] = (n >> (3 - j)) & 1 ? 0xFF : 0x00;
    return t;
}();

// ScanExpandBlack2to8LUT: 2-bit sample -> byte (v * 85).
inline constexpr std::array<uint8_t, 4> ScanExpandBlack2to8LUT = {0x00, 0x55, 0xAA, 0xFF};

// ---- Lanes: eight widened samples of one plane, pixel i in byte i of a
// little-endian 64-bit value. Indexed by the source bytes of 8 pixels.

// One source byte of 1-bit pixels -> 8 bytes: the two nibble lookups of
// ScanExpandBlack1to8LUT, high nibble first.
inline constexpr std::array<uint64_t, 256> kLane1 = [] {
    std::array<uint64_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint64_t v = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            v |= uint64_t{ScanExpandBlack1to8LUT[b >> 4][j]} << (8 * j);
            v |= uint64_t{ScanExpandBlack1to8LUT[b & 15][j]} << (8 * (4 + j));
        }
        t[b] = v;
    }
    return t;
}();

// One source byte of four 2-bit pixels -> 4 bytes.
inline constexpr std::array<uint32_t, 256> kLane2 = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t p = 0; p < 4; ++p) t[b] |= uint32_t{ScanExpandBlack2to8LUT[(b >> (6 - 2 * p)) & 3]} << (8 * p);
    return t;
}();

// Six bits holding two 3-bit pixels (first in the top three) -> 2 bytes.
inline constexpr std::array<uint16_t, 64> kPair3 = [] {
    std::array<uint16_t, 64> t{};
    for (uint32_t v = 0; v < 64; ++v)
        t[v] = static_cast<uint16_t>(ImoUtilDotExp3b8b[v >> 3] | ImoUtilDotExp3b8b[v & 7] << 8);
    return t;
}();

// One source byte of two 4-bit pixels -> 2 bytes (v * 17, high nibble first).
inline constexpr std::array<uint16_t, 256> kLane4 = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b) t[b] = static_cast<uint16_t>((b >> 4) * 17 | ((b & 15) * 17) << 8);
    return t;
}();

// Lane of the 8 pixels whose samples start at p (Bits bytes per 8 pixels).
template <int Bits>
inline uint64_t Lane(const uint8_t *p) {
    if constexpr (Bits == 1) {
        return kLane1[p[0]];
    } else if constexpr (Bits == 2) {
        return kLane2[p[0]] | uint64_t{kLane2[p[1]]} << 32;
    } else if constexpr (Bits == 3) {
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        return kPair3[v >> 18] | uint64_t{kPair3[(v >> 12) & 63]} << 16 | uint64_t{kPair3[(v >> 6) & 63]} << 32 |
               uint64_t{kPair3[v & 63]} << 48;
    } else {
        static_assert(Bits == 4, "planes of 1 to 4 bits");
        return kLane4[p[0]] | uint32_t{kLane4[p[1]]} << 16 | uint64_t{kLane4[p[2]]} << 32 |
               uint64_t{kLane4[p[3]]} << 48;
    }
}

// Writes 8 chunky pixels C, M, Y, K (32 bytes) from four lanes.
inline void Chunky4x8Portable(uint8_t *dst, uint64_t c, uint64_t m, uint64_t y, uint64_t k) {
    for (int i = 0; i < 8; ++i) {
        dst[4 * i + 0] = static_cast<uint8_t>(c >> (8 * i));
        dst[4 * i + 1] = static_cast<uint8_t>(m >> (8 * i));
        dst[4 * i + 2] = static_cast<uint8_t>(y >> (8 * i));
        dst[4 * i + 3] = static_cast<uint8_t>(k >> (8 * i));
    }
}

inline void Chunky4x8(uint8_t *dst, uint64_t c, uint64_t m, uint64_t y, uint64_t k) {
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
        // Byte-interleave C with M and Y with K, then the two pairs: c0 m0 y0 k0 c1 ...
        const __m128i cm = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(c)),
                                             _mm_cvtsi64_si128(static_cast<long long>(m)));
        const __m128i yk = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(y)),
                                             _mm_cvtsi64_si128(static_cast<long long>(k)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi16(cm, yk));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16), _mm_unpackhi_epi16(cm, yk));
        return;
    }
#endif
    Chunky4x8Portable(dst, c, m, y, k);
}

inline void StoreLE64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

inline uint32_t LoadLE32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap32(v);
    return v;
}

// ---- Byte-order helpers for big-endian destination words.

inline uint32_t LoadBE32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    return v;
}

inline uint64_t LoadBE64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

inline void StoreBE16(uint8_t *p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

inline void StoreBE32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

inline void StoreBE64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    std::memcpy(p, &v, 8);
}

// ---- Spreading tables of the interleavers, indexed by one source byte of
// 8 pixels of a 1-bit plane (pixel 0 in bit 7). Each entry puts pixel i's bit
// at the top bit of pixel i's field; the entry is held as the big-endian
// reading of its bytes, so shifting it right by k moves every pixel's bit k
// places down inside its own field.

// 2 bytes: pixel i -> byte i / 4, bit 7 - 2 (i mod 4).
inline constexpr std::array<uint16_t, 256> ImoUtil1b2bItlv = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i)
            if ((b >> (7 - i)) & 1) t[b] |= static_cast<uint16_t>(1u << (15 - 2 * i));
    return t;
}();

// 4 bytes: pixel i -> byte i / 2, bit 7 when i is even, bit 3 when odd.
inline constexpr std::array<uint32_t, 256> ImoUtil1b4bItlv = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i)
            if ((b >> (7 - i)) & 1) t[b] |= 1u << (31 - 4 * i);
    return t;
}();

// 8 bytes: pixel i -> byte i, bit 7.
inline constexpr std::array<uint64_t, 256> ImoUtil1b8bItlv = [] {
    std::array<uint64_t, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t i = 0; i < 8; ++i)
            if ((b >> (7 - i)) & 1) t[b] |= uint64_t{1} << (63 - 8 * i);
    return t;
}();

// ImoUtilDotSplit2b1: a byte of four 2-bit pixels -> {high bits, low bits},
// pixel 0 in bit 3 of each.
inline constexpr std::array<std::array<uint8_t, 2>, 256> ImoUtilDotSplit2b1 = [] {
    std::array<std::array<uint8_t, 2>, 256> t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t p = 0; p < 4; ++p) {
            const uint32_t v = (b >> (6 - 2 * p)) & 3;
            t[b][0] = static_cast<uint8_t>(t[b][0] | ((v >> 1) << (3 - p)));
            t[b][1] = static_cast<uint8_t>(t[b][1] | ((v & 1) << (3 - p)));
        }
    return t;
}();

// ImoUtilDoubleDot1: each bit k of a nibble repeated in bits 2k + 1 and 2k.
inline constexpr std::array<uint8_t, 16> ImoUtilDoubleDot1 = [] {
    std::array<uint8_t, 16> t{};
    for (uint32_t n = 0; n < 16; ++n)
        for (uint32_t k = 0; k < 4; ++k)
            if ((n >> k) & 1) t[n] = static_cast<uint8_t>(t[n] | (3u << (2 * k)));
    return t;
}();

}  // namespace imo::util
