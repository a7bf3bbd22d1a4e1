// imxHalftoneRow.cpp: the per-pixel kernels of the engine's grey path: the
// threshold comparison of one row of 8-bit ink against one row of thresholds into
// packed 1-bit pixels, in a portable form and in SSSE3 and AVX2 forms that give
// the same bits, and the lookup of a row of bytes in a 256-entry table (the
// colour world's grey conversion), portable and AVX2. Which form runs follows the processor, capped by the engine-wide
// option "cpuPaths" (set through imxEngine.cpp).
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imxEngineInternal.h"

namespace imx {
namespace {

CpuPathKind gCpuPathCap = CpuPathKind::Avx2;

// What the processor has, asked once.
CpuPathKind CpuHas() {
#if defined(__x86_64__)
    static const CpuPathKind kHas = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return CpuPathKind::Avx2;
        if (__builtin_cpu_supports("ssse3")) return CpuPathKind::Ssse3;
        return CpuPathKind::Portable;
    }();
    return kHas;
#else
    return CpuPathKind::Portable;
#endif
}

uint8_t ThresholdPortable(const uint8_t *ink, const uint8_t *thresholds, uint8_t *out, size_t n) {
    uint8_t any = 0;
    size_t full = n / 8;
    for (size_t i = 0; i < full; ++i) {
        const uint8_t *s = ink + 8 * i;
        const uint8_t *t = thresholds + 8 * i;
        uint8_t b =
            static_cast<uint8_t>((s[0] > t[0]) << 7 | (s[1] > t[1]) << 6 | (s[2] > t[2]) << 5 | (s[3] > t[3]) << 4 |
                                 (s[4] > t[4]) << 3 | (s[5] > t[5]) << 2 | (s[6] > t[6]) << 1 | (s[7] > t[7]));
        out[i] = b;
        any |= b;
    }
    if (size_t rest = n % 8; rest != 0) {
        uint8_t b = 0;
        for (size_t j = 0; j < rest; ++j)
            if (ink[8 * full + j] > thresholds[8 * full + j]) b = static_cast<uint8_t>(b | 0x80u >> j);
        out[full] = b;
        any |= b;
    }
    return any;
}

#if defined(__x86_64__)
// The bytes of each group of 8 pixels in reverse, so that the sign-bit mask of a
// group is its byte of pixels with the first pixel in the top bit.
__attribute__((target("ssse3"))) uint8_t ThresholdSsse3(const uint8_t *ink, const uint8_t *thresholds, uint8_t *out,
                                                        size_t n) {
    const __m128i rev = _mm_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    uint32_t any = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ink + i)), bias);
        __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(thresholds + i)), bias);
        __m128i gt = _mm_shuffle_epi8(_mm_cmpgt_epi8(s, t), rev);
        uint32_t m = static_cast<uint32_t>(_mm_movemask_epi8(gt));
        out[i / 8] = static_cast<uint8_t>(m);
        out[i / 8 + 1] = static_cast<uint8_t>(m >> 8);
        any |= m;
    }
    uint8_t tail = i < n ? ThresholdPortable(ink + i, thresholds + i, out + i / 8, n - i) : 0;
    return static_cast<uint8_t>((any | any >> 8 | tail) & 0xFFu);
}

__attribute__((target("avx2"))) uint8_t ThresholdAvx2(const uint8_t *ink, const uint8_t *thresholds, uint8_t *out,
                                                      size_t n) {
    const __m256i rev = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                         15, 14, 13, 12, 11, 10, 9, 8);
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    uint32_t any = 0;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(ink + i)), bias);
        __m256i t = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(thresholds + i)), bias);
        __m256i gt = _mm256_shuffle_epi8(_mm256_cmpgt_epi8(s, t), rev);
        uint32_t m = static_cast<uint32_t>(_mm256_movemask_epi8(gt));
        std::memcpy(out + i / 8, &m, 4);  // little-endian: pixels 0..7 in the first byte
        any |= m;
    }
    uint8_t tail = i < n ? ThresholdSsse3(ink + i, thresholds + i, out + i / 8, n - i) : 0;
    return static_cast<uint8_t>((any | any >> 8 | any >> 16 | any >> 24 | tail) & 0xFFu);
}

// 32 bytes per step through a 256-entry table held as 16 tables of 16 entries:
// table k answers the bytes whose high nibble is k. A byte XOR (k << 4) has a
// zero high nibble exactly for those; adding 0x70 with saturation then leaves
// bit 7 clear only for them, and the shuffle gives 0 wherever bit 7 is set.
__attribute__((target("avx2"))) void LookupAvx2(const uint8_t *lut, const uint8_t *in, uint8_t *out, size_t n) {
    __m256i tab[16];
    for (int k = 0; k < 16; ++k)
        tab[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(lut + 16 * k)));
    const __m256i lift = _mm256_set1_epi8(0x70);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        __m256i r = _mm256_setzero_si256();
        for (int k = 0; k < 16; ++k) {
            __m256i idx = _mm256_adds_epu8(_mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(k << 4))), lift);
            r = _mm256_or_si256(r, _mm256_shuffle_epi8(tab[k], idx));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), r);
    }
    for (; i < n; ++i) out[i] = lut[in[i]];
}
#endif

}  // namespace

void LookupRow(const uint8_t *lut, const uint8_t *in, uint8_t *out, size_t n) {
#if defined(__x86_64__)
    if (CpuPath() == CpuPathKind::Avx2) {
        LookupAvx2(lut, in, out, n);
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i) out[i] = lut[in[i]];
}

void SetCpuPathCap(CpuPathKind cap) { gCpuPathCap = cap; }

CpuPathKind CpuPath() {
    CpuPathKind has = CpuHas();
    return static_cast<int>(has) < static_cast<int>(gCpuPathCap) ? has : gCpuPathCap;
}

uint8_t ThresholdRow(const uint8_t *ink, const uint8_t *thresholds, uint8_t *out, size_t n) {
#if defined(__x86_64__)
    switch (CpuPath()) {
    case CpuPathKind::Avx2: return ThresholdAvx2(ink, thresholds, out, n);
    case CpuPathKind::Ssse3: return ThresholdSsse3(ink, thresholds, out, n);
    default: break;
    }
#endif
    return ThresholdPortable(ink, thresholds, out, n);
}

}  // namespace imx
