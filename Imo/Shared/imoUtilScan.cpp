// imoUtilScan: the scan expanders (planar 1- to 4-bit samples widened into
// 8-bit chunky pixels), the ImoScanExpander dispatch table and the gray-adjust
// table builder. The interleavers the table also holds are in imoUtilInterleave.
// Planes of more than one bit go 32 pixels per step with SSSE3, planes of 3
// bits 64 per step with AVX2, where the processor has them (checked once at
// run time); 8-pixel groups through byte tables do the rest.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define IMO_UTIL_HAVE_SSSE3_PATH 1
#endif

namespace {

using namespace imo::util;

// Number of bytes holding the first r pixels of an n-bit plane.
constexpr uint32_t BytesFor(uint32_t r, uint32_t bits) { return (r * bits + 7) / 8; }

// Copies the bytes that hold the remaining r (< 8) pixels of a plane into a
// zero-padded group so that the last, partial group goes through the same code
// as the whole ones; only the bytes holding those pixels are read.
template <int Bits>
struct TailGroup {
    uint8_t bytes[4] = {0, 0, 0, 0};
    TailGroup(const uint8_t *p, uint32_t r) {
        if (const uint32_t n = BytesFor(r, Bits)) std::memcpy(bytes, p, n);
    }
};

#if defined(IMO_UTIL_HAVE_SSSE3_PATH)

// ---- 32 pixels per step where the processor has SSSE3: the step's samples
// of a plane of Bits bits are its next 4 * Bits bytes, widened into two
// registers of 16 bytes (pixels 0-15 and 16-31 of the step, pixel i in byte i).

struct Wide32 {
    __m128i a, b;
};

// Nibble lookups for 2- and 4-bit samples: entry n of table t is the widened
// sample t of the nibble n (a nibble holds 4 / Bits samples, the first at its top).
template <int Bits>
struct NibbleWiden {
    alignas(16) uint8_t t[4 / Bits][16];
};

template <int Bits>
constexpr NibbleWiden<Bits> MakeNibbleWiden() {
    NibbleWiden<Bits> w{};
    constexpr uint32_t top = (1u << Bits) - 1;
    for (uint32_t t = 0; t < 4 / Bits; ++t)
        for (uint32_t n = 0; n < 16; ++n) {
            const uint32_t v = (n >> (4 - Bits * (t + 1))) & top;
            w.t[t][n] = static_cast<uint8_t>(v * (255 / top));  // v * 255 / top is whole for 2 and 4 bits
        }
    return w;
}

template <int Bits>
inline constexpr NibbleWiden<Bits> kNibbleWiden = MakeNibbleWiden<Bits>();

// 3-bit samples run across byte borders: sample i of a 16-sample half starts
// at bit 3i of its 6 bytes. Each is brought into a 16-bit lane as the big-endian
// pair of bytes holding it (pick), multiplied so that its first bit becomes
// bit 15 (lift) and shifted down to its value.
struct Pick3 {
    alignas(16) uint8_t pick[4][16];  // samples 0-7, 8-15, 16-23, 24-31: byte numbers, 0x80 for none
    alignas(16) uint16_t lift[8];     // 2^(bit of the sample in its first byte), alike for all four
    alignas(16) uint8_t widen[16];    // ImoUtilDotExp3b8b
};

constexpr Pick3 kPick3 = [] {
    Pick3 t{};
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t i = 0; i < 8; ++i) {
            const uint32_t first = 3 * (8 * r + i), a = first / 8, o = first % 8;
            t.pick[r][2 * i + 1] = static_cast<uint8_t>(a);  // the lane's high byte
            t.pick[r][2 * i] = static_cast<uint8_t>(o + 3 > 8 ? a + 1 : 0x80);
            t.lift[i] = static_cast<uint16_t>(1u << o);
        }
    for (uint32_t v = 0; v < 8; ++v) t.widen[v] = ImoUtilDotExp3b8b[v];
    return t;
}();

// The 12 bytes of a step of 3-bit samples, read exactly: 8 and 4.
inline __m128i Load12(const uint8_t *p) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_cvtsi32_si128(static_cast<int>(LoadLE32(p + 8))));
}

// Samples 8r .. 8r + 7 of a step of 3-bit samples, one per 16-bit lane.
__attribute__((target("ssse3"))) inline __m128i Samples3(__m128i src, int r, __m128i lift) {
    const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i *>(kPick3.pick[r]));
    return _mm_srli_epi16(_mm_mullo_epi16(_mm_shuffle_epi8(src, pick), lift), 13);
}

template <int Bits>
__attribute__((target("ssse3"))) inline Wide32 Widen32(const uint8_t *p) {
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    auto table = [](const uint8_t *t) { return _mm_load_si128(reinterpret_cast<const __m128i *>(t)); };
    if constexpr (Bits == 0) {
        return {_mm_setzero_si128(), _mm_setzero_si128()};
    } else if constexpr (Bits == 1) {
        // Four 8-pixel lanes through the byte table.
        return {_mm_set_epi64x(static_cast<long long>(kLane1[p[1]]), static_cast<long long>(kLane1[p[0]])),
                _mm_set_epi64x(static_cast<long long>(kLane1[p[3]]), static_cast<long long>(kLane1[p[2]]))};
    } else if constexpr (Bits == 2) {
        // 8 bytes; their nibbles in line order, then two samples per nibble.
        const __m128i src = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        const __m128i nib =
            _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(src, 4), lowNibbles), _mm_and_si128(src, lowNibbles));
        const __m128i s0 = _mm_shuffle_epi8(table(kNibbleWiden<2>.t[0]), nib);
        const __m128i s1 = _mm_shuffle_epi8(table(kNibbleWiden<2>.t[1]), nib);
        return {_mm_unpacklo_epi8(s0, s1), _mm_unpackhi_epi8(s0, s1)};
    } else if constexpr (Bits == 3) {
        const __m128i src = Load12(p);
        const __m128i lift = table(reinterpret_cast<const uint8_t *>(kPick3.lift));
        const __m128i widen = table(kPick3.widen);
        return {_mm_shuffle_epi8(widen, _mm_packus_epi16(Samples3(src, 0, lift), Samples3(src, 1, lift))),
                _mm_shuffle_epi8(widen, _mm_packus_epi16(Samples3(src, 2, lift), Samples3(src, 3, lift)))};
    } else {
        static_assert(Bits == 4, "planes of 1 to 4 bits");
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i widen = table(kNibbleWiden<4>.t[0]);
        const __m128i hi = _mm_shuffle_epi8(widen, _mm_and_si128(_mm_srli_epi16(src, 4), lowNibbles));
        const __m128i lo = _mm_shuffle_epi8(widen, _mm_and_si128(src, lowNibbles));
        return {_mm_unpacklo_epi8(hi, lo), _mm_unpackhi_epi8(hi, lo)};
    }
}

// 16 chunky pixels C, M, Y, K (64 bytes) from four registers of samples.
__attribute__((target("ssse3"))) inline void Chunky4x16(uint8_t *dst, __m128i c, __m128i m, __m128i y, __m128i k) {
    const __m128i cm0 = _mm_unpacklo_epi8(c, m), cm1 = _mm_unpackhi_epi8(c, m);
    const __m128i yk0 = _mm_unpacklo_epi8(y, k), yk1 = _mm_unpackhi_epi8(y, k);
    auto *d = reinterpret_cast<__m128i *>(dst);
    _mm_storeu_si128(d + 0, _mm_unpacklo_epi16(cm0, yk0));
    _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(cm0, yk0));
    _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(cm1, yk1));
    _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(cm1, yk1));
}

// Whole steps of four planes into C, M, Y, K pixels from pixel `from` (a
// multiple of 32) on; returns the pixels done.
template <int BC, int BM, int BY, int BK>
__attribute__((target("ssse3"))) uint32_t ExpandCmykSsse3(uint8_t *dst, uint32_t from, uint32_t width,
                                                          const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                                                          const uint8_t *pK) {
    const size_t end = width / 32;
    for (size_t i = from / 32; i < end; ++i) {
        const Wide32 c = Widen32<BC>(pC + 4 * BC * i), m = Widen32<BM>(pM + 4 * BM * i);
        const Wide32 y = Widen32<BY>(pY + 4 * BY * i), k = Widen32<BK>(pK + 4 * BK * i);
        Chunky4x16(dst + 128 * i, c.a, m.a, y.a, k.a);
        Chunky4x16(dst + 128 * i + 64, c.b, m.b, y.b, k.b);
    }
    return static_cast<uint32_t>(32 * end);
}

// The same for one plane into one byte per pixel.
template <int Bits>
__attribute__((target("ssse3"))) uint32_t ExpandBlackSsse3(uint8_t *dst, uint32_t from, uint32_t width,
                                                           const uint8_t *pK) {
    const size_t end = width / 32;
    for (size_t i = from / 32; i < end; ++i) {
        const Wide32 k = Widen32<Bits>(pK + 4 * Bits * i);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32 * i), k.a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 32 * i + 16), k.b);
    }
    return static_cast<uint32_t>(32 * end);
}

// ---- 64 pixels per step with AVX2 for the members whose planes all have 3
// bits, the costliest samples: each 128-bit half of a register does what
// Widen32 does, the low half for pixels 0-31 of the step, the high half for
// pixels 32-63.

struct Wide64 {
    __m256i a, b;  // pixels 0-15 | 32-47, and 16-31 | 48-63
};

// A 16-byte table in both halves.
__attribute__((target("avx2"))) inline __m256i Table2x(const void *p) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(static_cast<const __m128i *>(p)));
}

__attribute__((target("avx2"))) inline __m256i Samples3(__m256i src, int r, __m256i lift) {
    const __m256i pick = Table2x(kPick3.pick[r]);
    return _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(src, pick), lift), 13);
}

template <int Bits>
__attribute__((target("avx2"))) inline Wide64 Widen64(const uint8_t *p) {
    if constexpr (Bits == 0) {
        return {_mm256_setzero_si256(), _mm256_setzero_si256()};
    } else {
        static_assert(Bits == 3, "the wide steps are for 3-bit planes");
        const __m256i src = _mm256_inserti128_si256(_mm256_castsi128_si256(Load12(p)), Load12(p + 12), 1);
        const __m256i lift = Table2x(kPick3.lift);
        const __m256i widen = Table2x(kPick3.widen);
        return {_mm256_shuffle_epi8(widen, _mm256_packus_epi16(Samples3(src, 0, lift), Samples3(src, 1, lift))),
                _mm256_shuffle_epi8(widen, _mm256_packus_epi16(Samples3(src, 2, lift), Samples3(src, 3, lift)))};
    }
}

// Chunky pixels C, M, Y, K from registers of samples: pixels 0-15 of the low
// halves go to bytes 0-63, pixels 0-15 of the high halves to bytes 128-191.
__attribute__((target("avx2"))) inline void Chunky4x16x2(uint8_t *dst, __m256i c, __m256i m, __m256i y, __m256i k) {
    const __m256i cm0 = _mm256_unpacklo_epi8(c, m), cm1 = _mm256_unpackhi_epi8(c, m);
    const __m256i yk0 = _mm256_unpacklo_epi8(y, k), yk1 = _mm256_unpackhi_epi8(y, k);
    const __m256i o0 = _mm256_unpacklo_epi16(cm0, yk0), o1 = _mm256_unpackhi_epi16(cm0, yk0);
    const __m256i o2 = _mm256_unpacklo_epi16(cm1, yk1), o3 = _mm256_unpackhi_epi16(cm1, yk1);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32), _mm256_permute2x128_si256(o2, o3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 128), _mm256_permute2x128_si256(o0, o1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 160), _mm256_permute2x128_si256(o2, o3, 0x31));
}

template <int BC, int BM, int BY, int BK>
__attribute__((target("avx2"))) uint32_t ExpandCmykAvx2(uint8_t *dst, uint32_t width, const uint8_t *pC,
                                                        const uint8_t *pM, const uint8_t *pY, const uint8_t *pK) {
    const size_t end = width / 64;
    for (size_t i = 0; i < end; ++i) {
        const Wide64 c = Widen64<BC>(pC + 8 * BC * i), m = Widen64<BM>(pM + 8 * BM * i);
        const Wide64 y = Widen64<BY>(pY + 8 * BY * i), k = Widen64<BK>(pK + 8 * BK * i);
        Chunky4x16x2(dst + 256 * i, c.a, m.a, y.a, k.a);
        Chunky4x16x2(dst + 256 * i + 64, c.b, m.b, y.b, k.b);
    }
    return static_cast<uint32_t>(64 * end);
}

template <int Bits>
__attribute__((target("avx2"))) uint32_t ExpandBlackAvx2(uint8_t *dst, uint32_t width, const uint8_t *pK) {
    const size_t end = width / 64;
    for (size_t i = 0; i < end; ++i) {
        const Wide64 k = Widen64<Bits>(pK + 8 * Bits * i);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64 * i), _mm256_permute2x128_si256(k.a, k.b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64 * i + 32), _mm256_permute2x128_si256(k.a, k.b, 0x31));
    }
    return static_cast<uint32_t>(64 * end);
}

// The byte table does 1-bit planes as fast on its own; the steps pay where a
// plane has more bits, and the wide steps where every plane has 3.
template <int... Bits>
constexpr bool kStepsPay = ((Bits > 1) || ...);

template <int... Bits>
constexpr bool kWideStepsPay = ((Bits == 0 || Bits == 3) && ...);

// Runs the steps the processor allows; returns the pixels done.
template <int BC, int BM, int BY, int BK>
uint32_t ExpandCmykSteps(uint8_t *dst, uint32_t width, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                         const uint8_t *pK) {
    uint32_t done = 0;
    if constexpr (kWideStepsPay<BC, BM, BY, BK>)
        if (width >= 64 && HasAvx2()) done = ExpandCmykAvx2<BC, BM, BY, BK>(dst, width, pC, pM, pY, pK);
    if (kStepsPay<BC, BM, BY, BK> && width - done >= 32 && HasSsse3())
        done = ExpandCmykSsse3<BC, BM, BY, BK>(dst, done, width, pC, pM, pY, pK);
    return done;
}

template <int Bits>
uint32_t ExpandBlackSteps(uint8_t *dst, uint32_t width, const uint8_t *pK) {
    uint32_t done = 0;
    if constexpr (kWideStepsPay<Bits>)
        if (width >= 64 && HasAvx2()) done = ExpandBlackAvx2<Bits>(dst, width, pK);
    if (kStepsPay<Bits> && width - done >= 32 && HasSsse3()) done = ExpandBlackSsse3<Bits>(dst, done, width, pK);
    return done;
}

#endif

// Four planes of bits BC, BM, BY, BK (0: the plane is absent and reads as 0)
// into C, M, Y, K pixels. Groups of 8 pixels take Bits bytes of every plane.
template <int BC, int BM, int BY, int BK>
struct Cmyk {
    template <int Bits>
    static uint64_t Read(const uint8_t *p, uint32_t g) {
        if constexpr (Bits == 0)
            return 0;
        else
            return Lane<Bits>(p + static_cast<size_t>(g) * Bits);
    }

    static void Expand(uint8_t *dst, uint32_t width, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                       const uint8_t *pK) {
        const uint32_t groups = width / 8;
        uint32_t g = 0;
#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
        g = ExpandCmykSteps<BC, BM, BY, BK>(dst, width, pC, pM, pY, pK) / 8;
#endif
        for (; g < groups; ++g)
            Chunky4x8(dst + 32 * static_cast<size_t>(g), Read<BC>(pC, g), Read<BM>(pM, g), Read<BY>(pY, g),
                      Read<BK>(pK, g));
        if (const uint32_t r = width % 8) {
            const TailGroup<BC> c(BC ? pC + size_t{groups} * BC : nullptr, BC ? r : 0);
            const TailGroup<BM> m(BM ? pM + size_t{groups} * BM : nullptr, BM ? r : 0);
            const TailGroup<BY> y(BY ? pY + size_t{groups} * BY : nullptr, BY ? r : 0);
            const TailGroup<BK> k(BK ? pK + size_t{groups} * BK : nullptr, BK ? r : 0);
            uint8_t out[32];
            Chunky4x8(out, Read<BC>(c.bytes, 0), Read<BM>(m.bytes, 0), Read<BY>(y.bytes, 0), Read<BK>(k.bytes, 0));
            std::memcpy(dst + 32 * static_cast<size_t>(groups), out, 4 * r);
        }
    }
};

// One plane into one byte per pixel.
template <int Bits>
void ExpandBlack(uint8_t *dst, uint32_t width, const uint8_t *pK) {
    const uint32_t groups = width / 8;
    uint32_t g = 0;
#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
    g = ExpandBlackSteps<Bits>(dst, width, pK) / 8;
#endif
    for (; g < groups; ++g) StoreLE64(dst + 8 * static_cast<size_t>(g), Lane<Bits>(pK + static_cast<size_t>(g) * Bits));
    if (const uint32_t r = width % 8) {
        const TailGroup<Bits> k(pK + static_cast<size_t>(groups) * Bits, r);
        uint8_t out[8];
        StoreLE64(out, Lane<Bits>(k.bytes));
        std::memcpy(dst + 8 * static_cast<size_t>(groups), out, r);
    }
}

// Dark and light dots of one colorant: 85 * (2 * dark + light).
inline uint64_t DarkLight(uint64_t dark, uint64_t light) {
    return (dark & 0xAAAAAAAAAAAAAAAAull) | (light & 0x5555555555555555ull);
}

void ExpandKCMYcm(uint8_t *dst, const uint8_t *k, const uint8_t *c, const uint8_t *m, const uint8_t *y,
                  const uint8_t *lc, const uint8_t *lm) {
    Chunky4x8(dst, DarkLight(kLane1[*c], kLane1[*lc]), DarkLight(kLane1[*m], kLane1[*lm]), kLane1[*y], kLane1[*k]);
}

}  // namespace

extern "C" {

void ImoUtilScanExpandCMY3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY) {
    Cmyk<1, 1, 1, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY) {
    Cmyk<2, 2, 2, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY9to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY) {
    Cmyk<3, 3, 3, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY) {
    Cmyk<4, 4, 4, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMYK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                               const uint8_t *pK) {
    Cmyk<1, 1, 1, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                               const uint8_t *pK) {
    Cmyk<2, 2, 1, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK7to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                               const uint8_t *pK) {
    Cmyk<2, 2, 2, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK8to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                               const uint8_t *pK) {
    Cmyk<2, 2, 2, 2>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                                const uint8_t *pK) {
    Cmyk<3, 3, 3, 3>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCM8YK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                                const uint8_t *pK) {
    Cmyk<4, 4, 2, 2>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK16to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                                const uint8_t *pK) {
    Cmyk<4, 4, 4, 4>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandKCMYcm6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK, const uint8_t *pC,
                                 const uint8_t *pM, const uint8_t *pY, const uint8_t *pLightC, const uint8_t *pLightM) {
    const uint32_t groups = uWidth / 8;
    for (uint32_t g = 0; g < groups; ++g)
        ExpandKCMYcm(pDst + 32 * static_cast<size_t>(g), pK + g, pC + g, pM + g, pY + g, pLightC + g, pLightM + g);
    if (const uint32_t r = uWidth % 8) {
        // The partial last group is built exactly as a whole one.
        const uint8_t k = pK[groups], c = pC[groups], m = pM[groups], y = pY[groups];
        const uint8_t lc = pLightC[groups], lm = pLightM[groups];
        uint8_t out[32];
        ExpandKCMYcm(out, &k, &c, &m, &y, &lc, &lm);
        std::memcpy(pDst + 32 * static_cast<size_t>(groups), out, 4 * r);
    }
}

void ImoUtilScanExpandBlack1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK) { ExpandBlack<1>(pDst, uWidth, pK); }

void ImoUtilScanExpandBlack2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK) { ExpandBlack<2>(pDst, uWidth, pK); }

void ImoUtilScanExpandBlack3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK) { ExpandBlack<3>(pDst, uWidth, pK); }

void ImoUtilScanExpandBlack4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK) { ExpandBlack<4>(pDst, uWidth, pK); }

void ImoUtilScanExpandGray1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray) {
    Cmyk<0, 0, 0, 1>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray) {
    Cmyk<0, 0, 0, 2>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray) {
    Cmyk<0, 0, 0, 3>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray) {
    Cmyk<0, 0, 0, 4>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilInitScanExpander(ImoScanExpander *pTable) {
    // Made from the slot list; the assignment holds each export to its slot's type.
#define IMO_SCAN_CONVERTER_FILL(name, kind) pTable->pfnScan##name = ImoUtilScan##name;
    IMO_SCAN_CONVERTERS(IMO_SCAN_CONVERTER_FILL)
#undef IMO_SCAN_CONVERTER_FILL
}

void ImoUtilInitGrayAdjust(uint16_t *pTable, int32_t iContrast, int32_t iBrightness) {
    // Brightness bends the curve by an exponent, contrast steepens or flattens
    // it around the middle; settings of -50 .. +50 map onto -1 .. +1 and the
    // 1.001 keeps the divisors positive at the ends.
    const double c = (iBrightness + 50.0) * 0.02 - 1.0;
    const double g = c / (1.001 - std::fabs(c));
    const double e = g >= 0.0 ? 1.0 / (1.0 + g) : 1.0 - g;
    const double b = (iContrast + 50.0) * 0.02 - 1.0;
    const double h = b / (1.001 - std::fabs(b));
    constexpr double kInv255 = 0.00392156862745098;
    constexpr uint16_t kWeights[3] = {74, 155, 27};

    for (int k = 0; k < 3; ++k) {
        pTable[256 * k] = 0;
        pTable[256 * k + 255] = static_cast<uint16_t>(255 * kWeights[k]);
    }
    for (int v = 1; v <= 254; ++v) {
        const double p = std::pow(v * kInv255, e);
        const double q = 2.0 * p - 1.0;
        const double q2 =
            h > 0.0 ? (h + 1.0) * q / (h * std::fabs(q) + 1.0) : q / (std::fabs(h) * (1.0 - std::fabs(q)) + 1.0);
        double r = (q2 + 1.0) * 127.5 + 0.5;
        // Settings far outside -50 .. +50 can push r outside 0 .. 255 (or make
        // it NaN); keep the conversion defined.
        if (!(r >= 0.0))
            r = 0.0;
        else if (r > 255.0)
            r = 255.0;
        const auto f = static_cast<uint32_t>(r);
        for (int k = 0; k < 3; ++k) pTable[256 * k + v] = static_cast<uint16_t>(kWeights[k] * f);
    }
}

}  // extern "C"
