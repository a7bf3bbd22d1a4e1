// imoUtilInterleave: the scan interleavers (1-bit planes into packed chunky
// pixels at any pixel position of a destination line, keeping every other
// pixel), the bit copies, the splitters (chunky bytes into planes, 2-bit pixels
// into two 1-bit planes) and the 1-bit dot doubling. The 4-bit interleavers
// take 16 or 32 source bytes per step with SSSE3 or AVX2 where the processor
// has them (checked once at run time; at an odd start the AVX2 steps read the
// planes moved by one pixel); the portable form does the rest.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#define IMO_UTIL_HAVE_SSSE3_PATH 1
#endif

namespace {

using namespace imo::util;

// Appends bit fields, most significant bit first, to a destination line that
// starts at a bit position. The bits of the first byte before that position
// and the bits of the last byte after the written ones keep their values.
class BitWriter {
public:
    BitWriter(uint8_t *line, uint64_t bitPos) : d_(line + bitPos / 8), n_(static_cast<unsigned>(bitPos % 8)) {
        acc_ = n_ != 0 ? d_[0] >> (8 - n_) : 0;  // the kept leading bits
    }

    // 16 or 32 bits at once; fewer than 8 bits stay pending before and after.
    void Put16(uint32_t v) {
        acc_ = (acc_ << 16) | v;
        StoreBE16(d_, static_cast<uint16_t>(acc_ >> n_));
        d_ += 2;
    }

    void Put32(uint32_t v) {
        acc_ = (acc_ << 32) | v;
        StoreBE32(d_, static_cast<uint32_t>(acc_ >> n_));
        d_ += 4;
    }

    // The low `bits` (at most 32) bits of v.
    void PutBits(uint32_t v, unsigned bits) {
        if (bits == 0) return;
        acc_ = (acc_ << bits) | (v & (0xFFFFFFFFu >> (32 - bits)));
        n_ += bits;
        while (n_ >= 8) {
            n_ -= 8;
            *d_++ = static_cast<uint8_t>(acc_ >> n_);
        }
    }

    // Merges the pending bits into the leading bits of the last byte.
    void Finish() {
        if (n_ != 0) {
            const uint8_t keep = static_cast<uint8_t>(0xFFu >> n_);
            *d_ = static_cast<uint8_t>((acc_ << (8 - n_)) & ~keep) | (*d_ & keep);
        }
    }

private:
    uint8_t *d_;
    unsigned n_;  // pending bits in the low end of acc_, below 8 between calls
    uint64_t acc_;
};

// 4-bit output, the portable form: chunk(j) gives pixels 8j .. 8j + 7 as one
// big-endian 32-bit word, starting at source byte `first`.
template <class Chunk>
void Interleave4Scalar(uint8_t *line, uint64_t bitPos, uint32_t first, uint32_t width, Chunk chunk) {
    BitWriter w(line, bitPos);
    const uint32_t whole = width / 8;
    for (uint32_t j = first; j < whole; ++j) w.Put32(chunk(j));
    if (const uint32_t r = width % 8) w.PutBits(chunk(whole) >> (32 - 4 * r), 4 * r);
    w.Finish();
}

#if defined(IMO_UTIL_HAVE_SSSE3_PATH)

// Nibble spreading for 16 source bytes at a time: a nibble of four 1-bit
// pixels becomes two output bytes (pixels 0-1, then 2-3), each pixel's bit at
// the top of its 4-bit field, moved down by the plane's place in the field.
constexpr uint8_t SpreadNibble(uint32_t n, bool second, unsigned place) {
    const uint32_t a = second ? (n >> 1) & 1 : (n >> 3) & 1;
    const uint32_t b = second ? n & 1 : (n >> 2) & 1;
    return static_cast<uint8_t>((a << (7 - place)) | (b << (3 - place)));
}

struct NibbleTables {
    alignas(16) uint8_t first[4][16];   // by place: pixels 0 and 1 of the nibble
    alignas(16) uint8_t second[4][16];  // by place: pixels 2 and 3
};

constexpr NibbleTables kNibble = [] {
    NibbleTables t{};
    for (unsigned place = 0; place < 4; ++place)
        for (uint32_t n = 0; n < 16; ++n) {
            t.first[place][n] = SpreadNibble(n, false, place);
            t.second[place][n] = SpreadNibble(n, true, place);
        }
    return t;
}();

// The four output byte streams of a block: the first and second output byte
// of the high nibbles (aHi, bHi) and of the low nibbles (aLo, bLo).
struct Spread4Sums {
    __m128i aHi, bHi, aLo, bLo;
};

// Adds 16 bytes of one plane, its bits at place Place of each field.
template <unsigned Place>
__attribute__((target("ssse3"))) inline void Spread4Plane(Spread4Sums &sums, const uint8_t *p) {
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(src, 4), lowNibbles);
    const __m128i lo = _mm_and_si128(src, lowNibbles);
    const __m128i ta = _mm_load_si128(reinterpret_cast<const __m128i *>(kNibble.first[Place]));
    const __m128i tb = _mm_load_si128(reinterpret_cast<const __m128i *>(kNibble.second[Place]));
    sums.aHi = _mm_or_si128(sums.aHi, _mm_shuffle_epi8(ta, hi));
    sums.bHi = _mm_or_si128(sums.bHi, _mm_shuffle_epi8(tb, hi));
    sums.aLo = _mm_or_si128(sums.aLo, _mm_shuffle_epi8(ta, lo));
    sums.bLo = _mm_or_si128(sums.bLo, _mm_shuffle_epi8(tb, lo));
}

// 128 pixels (16 bytes of each plane) into 64 output bytes, byte aligned;
// with bShift the output is moved down by one 4-bit field, *carry holding
// the low nibble that goes first and receiving the one that is left over.
// Plane k's bit goes to place Places[k] of each field.
template <bool bShift, unsigned... Places>
__attribute__((target("ssse3"))) void Spread4Block(uint8_t *dst, const uint8_t *const *planes, size_t offset,
                                                   uint8_t *carry) {
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    Spread4Sums sums{_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    unsigned k = 0;
    (Spread4Plane<Places>(sums, planes[k++] + offset), ...);
    const __m128i aHi = sums.aHi, bHi = sums.bHi, aLo = sums.aLo, bLo = sums.bLo;
    // Source byte j gives the output bytes aHi[j], bHi[j], aLo[j], bLo[j].
    const __m128i x0 = _mm_unpacklo_epi8(aHi, bHi), x1 = _mm_unpacklo_epi8(aLo, bLo);
    const __m128i x2 = _mm_unpackhi_epi8(aHi, bHi), x3 = _mm_unpackhi_epi8(aLo, bLo);
    __m128i out[4] = {_mm_unpacklo_epi16(x0, x1), _mm_unpackhi_epi16(x0, x1), _mm_unpacklo_epi16(x2, x3),
                      _mm_unpackhi_epi16(x2, x3)};
    if constexpr (bShift) {
        const __m128i highNibbles = _mm_set1_epi8(static_cast<char>(0xF0));
        __m128i prev = _mm_slli_si128(_mm_cvtsi32_si128(*carry), 15);
        for (__m128i &r : out) {
            const __m128i before = _mm_alignr_epi8(r, prev, 15);  // each byte's predecessor
            prev = r;
            r = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(before, 4), highNibbles),
                             _mm_and_si128(_mm_srli_epi16(r, 4), lowNibbles));
        }
        *carry = static_cast<uint8_t>(_mm_cvtsi128_si32(_mm_srli_si128(prev, 15)) & 0x0F);
    }
    for (int i = 0; i < 4; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * i), out[i]);
}

// 32 bytes of a plane from p on. With bShifted the plane is moved down by one
// pixel: byte j then holds pixels 8j - 1 .. 8j + 6 (p[-1] must be readable).
template <bool bShifted>
__attribute__((target("avx2"))) inline __m256i LoadPlane32(const uint8_t *p) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if constexpr (!bShifted) {
        return at;
    } else {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 1));
        return _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(before, 7), _mm256_set1_epi8(char(0x80))),
                               _mm256_and_si256(_mm256_srli_epi16(at, 1), _mm256_set1_epi8(0x7F)));
    }
}

// The same for 256 pixels (32 bytes of each plane) into 128 output bytes,
// byte aligned, with 256-bit registers: each 128-bit half does what
// Spread4Block does, and the halves are put back in line order at the end.
// Two planes that sit next to each other in the field (X at place p, Y at
// p + 1) share their lookups: the bytes u = X & 0xCC | (Y >> 2) & 0x33 and
// v = (X << 2) & 0xCC | Y & 0x33 hold in each nibble the two pixels of both
// planes that make one output byte (pixels 0-1 and 4-5 in u, 2-3 and 6-7 in
// v), and one table places the four bits.
struct PairTables {
    alignas(16) uint8_t t[4][16];  // by place p; nibble x0 x1 y0 y1
};

constexpr PairTables kPair = [] {
    PairTables t{};
    for (unsigned p = 0; p < 4; ++p)
        for (uint32_t n = 0; n < 16; ++n) {
            const uint32_t xa = n >> 3 & 1, xb = n >> 2 & 1, ya = n >> 1 & 1, yb = n & 1;
            const uint32_t v = xa << 7 | ya << 6 | xb << 3 | yb << 2;
            t.t[p][n] = static_cast<uint8_t>(v >> p);
        }
    return t;
}();

// Adds the pair (X, Y) at place Place (Y zero for a plane alone) to the four
// output byte streams: output bytes 0, 1, 2, 3 of each source byte.
template <unsigned Place>
__attribute__((target("avx2"))) inline void Spread8Pair(__m256i (&sums)[4], __m256i x, __m256i y) {
    const __m256i lowNibbles = _mm256_set1_epi8(0x0F), high2 = _mm256_set1_epi8(char(0xCC)),
                  low2 = _mm256_set1_epi8(0x33);
    const __m256i u = _mm256_or_si256(_mm256_and_si256(x, high2), _mm256_and_si256(_mm256_srli_epi16(y, 2), low2));
    const __m256i v = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(x, 2), high2), _mm256_and_si256(y, low2));
    const __m256i t = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kPair.t[Place])));
    sums[0] = _mm256_or_si256(sums[0], _mm256_shuffle_epi8(t, _mm256_and_si256(_mm256_srli_epi16(u, 4), lowNibbles)));
    sums[1] = _mm256_or_si256(sums[1], _mm256_shuffle_epi8(t, _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibbles)));
    sums[2] = _mm256_or_si256(sums[2], _mm256_shuffle_epi8(t, _mm256_and_si256(u, lowNibbles)));
    sums[3] = _mm256_or_si256(sums[3], _mm256_shuffle_epi8(t, _mm256_and_si256(v, lowNibbles)));
}

// Planes at the given places, paired where one follows the other.
template <unsigned... Places>
struct Spread8Planes {
    __attribute__((target("avx2"))) static void Add(__m256i (&)[4], const __m256i *) {}
};

template <unsigned P>
struct Spread8Planes<P> {
    __attribute__((target("avx2"))) static void Add(__m256i (&sums)[4], const __m256i *src) {
        Spread8Pair<P>(sums, src[0], _mm256_setzero_si256());
    }
};

template <unsigned P, unsigned Q, unsigned... Rest>
struct Spread8Planes<P, Q, Rest...> {
    __attribute__((target("avx2"))) static void Add(__m256i (&sums)[4], const __m256i *src) {
        if constexpr (Q == P + 1) {
            Spread8Pair<P>(sums, src[0], src[1]);
            Spread8Planes<Rest...>::Add(sums, src + 2);
        } else {
            Spread8Pair<P>(sums, src[0], _mm256_setzero_si256());
            Spread8Planes<Q, Rest...>::Add(sums, src + 1);
        }
    }
};

template <bool bShifted, unsigned... Places>
__attribute__((target("avx2"), always_inline)) inline void Spread8Block(uint8_t *out, const uint8_t *const *planes,
                                                                        size_t offset) {
    __m256i sums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    unsigned k = 0;
    const __m256i src[] = {LoadPlane32<bShifted>(planes[((void)Places, k++)] + offset)...};
    Spread8Planes<Places...>::Add(sums, src);
    const __m256i x0 = _mm256_unpacklo_epi8(sums[0], sums[1]), x1 = _mm256_unpacklo_epi8(sums[2], sums[3]);
    const __m256i x2 = _mm256_unpackhi_epi8(sums[0], sums[1]), x3 = _mm256_unpackhi_epi8(sums[2], sums[3]);
    // Per half: source bytes 0-3, 4-7, 8-11, 12-15 of that half.
    const __m256i o0 = _mm256_unpacklo_epi16(x0, x1), o1 = _mm256_unpackhi_epi16(x0, x1);
    const __m256i o2 = _mm256_unpacklo_epi16(x2, x3), o3 = _mm256_unpackhi_epi16(x2, x3);
    auto *dst = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(dst + 0, _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(dst + 1, _mm256_permute2x128_si256(o2, o3, 0x20));
    _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(o0, o1, 0x31));
    _mm256_storeu_si256(dst + 3, _mm256_permute2x128_si256(o2, o3, 0x31));
}

// Runs the 32-byte blocks of a 4-bit interleave over the whole source bytes
// from `from` to end = width / 8 (at least 32 of them); returns end. Source
// byte j lands on output byte x / 2 + 4j. For an even x the planes are taken
// as they are (from 0; pixels 0 .. 8 end - 1 are written). For an odd x they
// are moved down by one pixel, so that their byte j holds pixels 8j - 1 ..
// 8j + 6, which fill whole output bytes (from 1; pixels 7 .. 8 end - 2 are
// written). The last block is placed to end at `end`; it overlaps the one
// before it, and the bytes they share get the same values twice.
template <bool bShifted, unsigned... Places>
__attribute__((target("avx2"))) uint32_t Interleave4BlocksAvx2(uint8_t *line, uint32_t x, uint32_t width,
                                                               const uint8_t *const *planes) {
    const size_t from = bShifted ? 1 : 0, end = width / 8;
    uint8_t *d = line + x / 2;
    size_t j = from;
    for (; j + 32 <= end; j += 32) Spread8Block<bShifted, Places...>(d + 4 * j, planes, j);
    if (j != end) Spread8Block<bShifted, Places...>(d + 4 * (end - 32), planes, end - 32);
    return static_cast<uint32_t>(end);
}

// Runs the 16-byte blocks of a 4-bit interleave; returns the number of source
// bytes done. For an odd x the pending last nibble is merged into its byte so
// that the portable form can go on from there.
template <unsigned... Places>
__attribute__((target("ssse3"))) uint32_t Interleave4Blocks(uint8_t *line, uint32_t x, uint32_t width,
                                                            const uint8_t *const *planes) {
    const uint32_t blocks = width / 128;
    uint8_t *d = line + x / 2;
    if (x % 2 == 0) {
        for (uint32_t b = 0; b < blocks; ++b)
            Spread4Block<false, Places...>(d + 64 * size_t{b}, planes, 16 * size_t{b}, nullptr);
    } else {
        uint8_t carry = static_cast<uint8_t>(d[0] >> 4);  // the kept leading pixel
        for (uint32_t b = 0; b < blocks; ++b)
            Spread4Block<true, Places...>(d + 64 * size_t{b}, planes, 16 * size_t{b}, &carry);
        uint8_t &last = d[64 * size_t{blocks}];
        last = static_cast<uint8_t>(carry << 4 | (last & 0x0F));
    }
    return 16 * blocks;
}

#endif

// 4-bit output from 1-bit planes, plane k's bit at place Places[k] of each
// field (0: the most significant bit).
template <unsigned... Places>
void Interleave4(uint32_t *dst, uint32_t x, uint32_t width, std::initializer_list<const uint8_t *> planeList) {
    constexpr unsigned N = sizeof...(Places);
    constexpr unsigned places[N] = {Places...};
    if (width == 0) return;
    const uint8_t *planes[N];
    std::copy(planeList.begin(), planeList.end(), planes);
    auto chunk = [&](uint32_t j) {
        uint32_t v = 0;
        for (unsigned k = 0; k < N; ++k) v |= ImoUtil1b4bItlv[planes[k][j]] >> places[k];
        return v;
    };
    uint8_t *line = reinterpret_cast<uint8_t *>(dst);
    uint32_t first = 0;  // source bytes done: the portable form goes on from there
#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
    if (width >= 256 && x % 2 == 0 && HasAvx2()) {
        first = Interleave4BlocksAvx2<false, Places...>(line, x, width, planes);
    } else if (width >= 8 * 33 && HasAvx2()) {
        // Odd x: the first source byte merges with the kept leading pixel,
        // the moved planes fill whole bytes, and the portable form redoes
        // the last source byte, which they covered but for its last pixel.
        Interleave4Scalar(line, uint64_t{x} * 4, 0, 8, chunk);
        first = Interleave4BlocksAvx2<true, Places...>(line, x, width, planes) - 1;
    } else if (width >= 128 && HasSsse3()) {
        first = Interleave4Blocks<Places...>(line, x, width, planes);
    }
#endif
    Interleave4Scalar(line, (uint64_t{x} + 8 * uint64_t{first}) * 4, first, width, chunk);
}

// 2-bit output: chunk(j) gives pixels 8j .. 8j + 7 as one big-endian 16-bit
// word; from source byte `first` on.
template <class Chunk>
void Interleave2(uint16_t *dst, uint32_t x, uint32_t first, uint32_t width, Chunk chunk) {
    if (width == 0) return;
    BitWriter w(reinterpret_cast<uint8_t *>(dst), (uint64_t{x} + 8 * uint64_t{first}) * 2);
    const uint32_t whole = width / 8;
    uint32_t j = first;
    for (; j + 1 < whole; j += 2) w.Put32(uint32_t{chunk(j)} << 16 | chunk(j + 1));
    if (j < whole) w.Put16(chunk(j++));
    if (const uint32_t r = width % 8) w.PutBits(uint32_t{chunk(whole)} >> (16 - 2 * r), 2 * r);
    w.Finish();
}

#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
// 2-bit output from two 1-bit planes (K in the high bit of each field) with
// AVX2, 32 source bytes per step. The planes are moved down by s = x mod 4
// pixels, so that their byte j (pixels 8j - s .. 8j + 7 - s) fills whole
// output bytes, (x - s) / 4 + 2j and the next; the high and the low nibble of
// each byte are spread to every other bit by a lookup. Runs over the source
// bytes 1 .. end - 1, end = width / 8 (at least 33), the last block placed
// to end there; returns end. Pixels 8 - s .. 8 end - 1 - s are written.
struct Spread2Tables {
    alignas(16) uint8_t hi[16];  // nibble abcd -> a0b0c0d0
    alignas(16) uint8_t lo[16];  // nibble abcd -> 0a0b0c0d
};

constexpr Spread2Tables kSpread2 = [] {
    Spread2Tables t{};
    for (uint32_t n = 0; n < 16; ++n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= ((n >> (3 - i)) & 1) << (7 - 2 * i);
        t.hi[n] = static_cast<uint8_t>(v);
        t.lo[n] = static_cast<uint8_t>(v >> 1);
    }
    return t;
}();

struct Interleave2Avx2 {
    __m128i up, down;           // shift counts: 8 - s and s
    __m256i keepHigh, keepLow;  // the bits each takes in a byte
    __m256i hiTable, loTable, lowNibbles;

    __attribute__((target("avx2"))) explicit Interleave2Avx2(unsigned s)
        : up(_mm_cvtsi32_si128(static_cast<int>(8 - s))),
          down(_mm_cvtsi32_si128(static_cast<int>(s))),
          keepHigh(_mm256_set1_epi8(static_cast<char>(0xFF00u >> s))),
          keepLow(_mm256_set1_epi8(static_cast<char>(0xFFu >> s))),
          hiTable(_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kSpread2.hi)))),
          loTable(_mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(kSpread2.lo)))),
          lowNibbles(_mm256_set1_epi8(0x0F)) {}

    // 32 bytes of a plane from p on, moved down by s pixels (p[-1] is read).
    __attribute__((target("avx2"))) __m256i Load(const uint8_t *p) const {
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - 1));
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        return _mm256_or_si256(_mm256_and_si256(_mm256_sll_epi16(before, up), keepHigh),
                               _mm256_and_si256(_mm256_srl_epi16(at, down), keepLow));
    }

    // Source bytes j .. j + 31 into output bytes 2j .. 2j + 63 from d on.
    __attribute__((target("avx2"))) void Block(uint8_t *d, const uint8_t *pK, const uint8_t *pH, size_t j) const {
        const __m256i k = Load(pK + j), h = Load(pH + j);
        const __m256i first =
            _mm256_or_si256(_mm256_shuffle_epi8(hiTable, _mm256_and_si256(_mm256_srli_epi16(k, 4), lowNibbles)),
                            _mm256_shuffle_epi8(loTable, _mm256_and_si256(_mm256_srli_epi16(h, 4), lowNibbles)));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(hiTable, _mm256_and_si256(k, lowNibbles)),
                                               _mm256_shuffle_epi8(loTable, _mm256_and_si256(h, lowNibbles)));
        const __m256i a = _mm256_unpacklo_epi8(first, second), b = _mm256_unpackhi_epi8(first, second);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * j), _mm256_permute2x128_si256(a, b, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + 2 * j + 32), _mm256_permute2x128_si256(a, b, 0x31));
    }
};

__attribute__((target("avx2"))) uint32_t Interleave2BlocksAvx2(uint8_t *line, uint32_t x, uint32_t width,
                                                               const uint8_t *pK, const uint8_t *pH) {
    const Interleave2Avx2 step(x % 4);
    uint8_t *d = line + x / 4;
    const size_t end = width / 8;
    size_t j = 1;
    for (; j + 32 <= end; j += 32) step.Block(d, pK, pH, j);
    if (j != end) step.Block(d, pK, pH, end - 32);  // the last block, overlapping the one before
    return static_cast<uint32_t>(end);
}
#endif

#if defined(__SSE2__)
// Swaps the bits of a that are in `mask` with the bits of b S places above
// them, in every byte.
template <int S>
inline void SwapBits(__m128i &a, __m128i &b, __m128i mask) {
    const __m128i t = _mm_and_si128(_mm_xor_si128(a, _mm_srli_epi16(b, S)), mask);
    a = _mm_xor_si128(a, t);
    b = _mm_xor_si128(b, _mm_slli_epi16(t, S));
}

// 8-bit output from eight 1-bit planes (with bEighth false, planes 3 and 7
// are absent and read as 0), 16 source bytes (128 pixels) per step. The
// planes' bytes at one position are the rows of an 8 x 8 bit matrix; three
// rounds of bit swaps (1, 2 and 4 places apart) transpose it, so that row i
// then holds pixel i of the position, plane 0 in its top bit. A byte transpose
// puts the pixels in line order. Returns the source bytes done.
template <bool bEighth>
uint32_t Interleave8Blocks(uint8_t *d, uint32_t whole, const uint8_t *const *planes, size_t from) {
    auto load = [&](int k, size_t j) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(planes[k] + from + j));
    };
    const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 16 <= whole; j += 16) {
        __m128i r0 = load(0, j), r1 = load(1, j), r2 = load(2, j), r4 = load(4, j), r5 = load(5, j), r6 = load(6, j);
        __m128i r3 = bEighth ? load(3, j) : _mm_setzero_si128(), r7 = bEighth ? load(7, j) : _mm_setzero_si128();
        SwapBits<1>(r0, r1, m1), SwapBits<1>(r2, r3, m1), SwapBits<1>(r4, r5, m1), SwapBits<1>(r6, r7, m1);
        SwapBits<2>(r0, r2, m2), SwapBits<2>(r1, r3, m2), SwapBits<2>(r4, r6, m2), SwapBits<2>(r5, r7, m2);
        SwapBits<4>(r0, r4, m4), SwapBits<4>(r1, r5, m4), SwapBits<4>(r2, r6, m4), SwapBits<4>(r3, r7, m4);
        // Row i byte p is pixel i of position p; line byte 8p + i.
        const __m128i a0 = _mm_unpacklo_epi8(r0, r1), a1 = _mm_unpackhi_epi8(r0, r1);
        const __m128i b0 = _mm_unpacklo_epi8(r2, r3), b1 = _mm_unpackhi_epi8(r2, r3);
        const __m128i c0 = _mm_unpacklo_epi8(r4, r5), c1 = _mm_unpackhi_epi8(r4, r5);
        const __m128i e0 = _mm_unpacklo_epi8(r6, r7), e1 = _mm_unpackhi_epi8(r6, r7);
        const __m128i lo[4] = {_mm_unpacklo_epi16(a0, b0), _mm_unpackhi_epi16(a0, b0), _mm_unpacklo_epi16(a1, b1),
                               _mm_unpackhi_epi16(a1, b1)};
        const __m128i hi[4] = {_mm_unpacklo_epi16(c0, e0), _mm_unpackhi_epi16(c0, e0), _mm_unpacklo_epi16(c1, e1),
                               _mm_unpackhi_epi16(c1, e1)};
        auto *out = reinterpret_cast<__m128i *>(d + 8 * j);
        _mm_storeu_si128(out + 0, _mm_unpacklo_epi32(lo[0], hi[0]));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(lo[0], hi[0]));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(lo[1], hi[1]));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(lo[1], hi[1]));
        _mm_storeu_si128(out + 4, _mm_unpacklo_epi32(lo[2], hi[2]));
        _mm_storeu_si128(out + 5, _mm_unpackhi_epi32(lo[2], hi[2]));
        _mm_storeu_si128(out + 6, _mm_unpacklo_epi32(lo[3], hi[3]));
        _mm_storeu_si128(out + 7, _mm_unpackhi_epi32(lo[3], hi[3]));
    }
    return static_cast<uint32_t>(j);
}
#endif

#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
// The same with AVX2, 32 source bytes (256 pixels) per step: each 128-bit
// half transposes its 16 positions, and the halves go to their places in the
// line at the end.
template <int S>
__attribute__((target("avx2"))) inline void SwapBits(__m256i &a, __m256i &b, __m256i mask) {
    const __m256i t = _mm256_and_si256(_mm256_xor_si256(a, _mm256_srli_epi16(b, S)), mask);
    a = _mm256_xor_si256(a, t);
    b = _mm256_xor_si256(b, _mm256_slli_epi16(t, S));
}

__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

template <bool bEighth>
__attribute__((target("avx2"))) uint32_t Interleave8BlocksAvx2(uint8_t *d, uint32_t whole,
                                                               const uint8_t *const *planes) {
    const __m256i m1 = _mm256_set1_epi8(0x55), m2 = _mm256_set1_epi8(0x33), m4 = _mm256_set1_epi8(0x0F);
    size_t j = 0;
    for (; j + 32 <= whole; j += 32) {
        __m256i r0 = Load32(planes[0] + j), r1 = Load32(planes[1] + j), r2 = Load32(planes[2] + j);
        __m256i r4 = Load32(planes[4] + j), r5 = Load32(planes[5] + j), r6 = Load32(planes[6] + j);
        __m256i r3 = bEighth ? Load32(planes[3] + j) : _mm256_setzero_si256();
        __m256i r7 = bEighth ? Load32(planes[7] + j) : _mm256_setzero_si256();
        SwapBits<1>(r0, r1, m1), SwapBits<1>(r2, r3, m1), SwapBits<1>(r4, r5, m1), SwapBits<1>(r6, r7, m1);
        SwapBits<2>(r0, r2, m2), SwapBits<2>(r1, r3, m2), SwapBits<2>(r4, r6, m2), SwapBits<2>(r5, r7, m2);
        SwapBits<4>(r0, r4, m4), SwapBits<4>(r1, r5, m4), SwapBits<4>(r2, r6, m4), SwapBits<4>(r3, r7, m4);
        const __m256i a0 = _mm256_unpacklo_epi8(r0, r1), a1 = _mm256_unpackhi_epi8(r0, r1);
        const __m256i b0 = _mm256_unpacklo_epi8(r2, r3), b1 = _mm256_unpackhi_epi8(r2, r3);
        const __m256i c0 = _mm256_unpacklo_epi8(r4, r5), c1 = _mm256_unpackhi_epi8(r4, r5);
        const __m256i e0 = _mm256_unpacklo_epi8(r6, r7), e1 = _mm256_unpackhi_epi8(r6, r7);
        const __m256i lo0 = _mm256_unpacklo_epi16(a0, b0), lo1 = _mm256_unpackhi_epi16(a0, b0);
        const __m256i lo2 = _mm256_unpacklo_epi16(a1, b1), lo3 = _mm256_unpackhi_epi16(a1, b1);
        const __m256i hi0 = _mm256_unpacklo_epi16(c0, e0), hi1 = _mm256_unpackhi_epi16(c0, e0);
        const __m256i hi2 = _mm256_unpacklo_epi16(c1, e1), hi3 = _mm256_unpackhi_epi16(c1, e1);
        // Positions 2q, 2q + 1 of each half in register q.
        const __m256i q[8] = {_mm256_unpacklo_epi32(lo0, hi0), _mm256_unpackhi_epi32(lo0, hi0),
                              _mm256_unpacklo_epi32(lo1, hi1), _mm256_unpackhi_epi32(lo1, hi1),
                              _mm256_unpacklo_epi32(lo2, hi2), _mm256_unpackhi_epi32(lo2, hi2),
                              _mm256_unpacklo_epi32(lo3, hi3), _mm256_unpackhi_epi32(lo3, hi3)};
        auto *out = reinterpret_cast<__m256i *>(d + 8 * j);
        _mm256_storeu_si256(out + 0, _mm256_permute2x128_si256(q[0], q[1], 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(q[2], q[3], 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(q[4], q[5], 0x20));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(q[6], q[7], 0x20));
        _mm256_storeu_si256(out + 4, _mm256_permute2x128_si256(q[0], q[1], 0x31));
        _mm256_storeu_si256(out + 5, _mm256_permute2x128_si256(q[2], q[3], 0x31));
        _mm256_storeu_si256(out + 6, _mm256_permute2x128_si256(q[4], q[5], 0x31));
        _mm256_storeu_si256(out + 7, _mm256_permute2x128_si256(q[6], q[7], 0x31));
    }
    return static_cast<uint32_t>(j);
}
#endif

// Runs the steps the processor allows; returns the source bytes done.
template <bool bEighth>
uint32_t Interleave8Steps(uint64_t *dst, uint32_t x, uint32_t width, const uint8_t *const *planes) {
    [[maybe_unused]] uint8_t *d = reinterpret_cast<uint8_t *>(dst) + x;
    uint32_t done = 0;
#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
    if (width >= 256 && HasAvx2()) done = Interleave8BlocksAvx2<bEighth>(d, width / 8, planes);
#endif
#if defined(__SSE2__)
    if (width / 8 - done >= 16)
        done += Interleave8Blocks<bEighth>(d + 8 * size_t{done}, width / 8 - done, planes, done);
#endif
    return done;
}

// 8-bit output: every pixel is a whole byte, so the line position is a byte.
// `first` source bytes are done already.
template <class Chunk>
void Interleave8(uint64_t *dst, uint32_t x, uint32_t first, uint32_t width, Chunk chunk) {
    uint8_t *d = reinterpret_cast<uint8_t *>(dst) + x;
    const uint32_t whole = width / 8;
    for (uint32_t j = first; j < whole; ++j) StoreBE64(d + 8 * static_cast<size_t>(j), chunk(j));
    if (const uint32_t r = width % 8) {
        const uint64_t v = chunk(whole);
        for (uint32_t i = 0; i < r; ++i)
            d[8 * static_cast<size_t>(whole) + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
}

// Copies `bits` bits of a source line (from its bit 0) to bit position dstBit
// of a destination line. The source is taken in big-endian 32-bit words; only
// the bytes that hold its bits are read.
void BitCopy(uint8_t *dst, uint64_t dstBit, const uint8_t *src, uint64_t bits) {
    if (bits == 0) return;
    if (dstBit % 8 == 0) {
        uint8_t *d = dst + dstBit / 8;
        const uint64_t whole = bits / 8;
        std::memcpy(d, src, static_cast<size_t>(whole));
        if (const unsigned r = static_cast<unsigned>(bits % 8)) {
            const uint8_t take = static_cast<uint8_t>(0xFF00u >> r);
            d[whole] = static_cast<uint8_t>((src[whole] & take) | (d[whole] & ~take));
        }
        return;
    }
    // Realignment by s = dstBit mod 8 bits, a 64-bit word per step: each stored
    // word is the carried low s bits of the previous source word followed by
    // the top 64 - s bits of the next one.
    uint8_t *d = dst + dstBit / 8;
    const unsigned sh = static_cast<unsigned>(dstBit % 8);
    uint64_t carry = d[0] >> (8 - sh);  // the kept leading bits of the first byte
    const uint64_t words = bits / 64;
    uint64_t i = 0;
#if defined(__SSE2__)
    // Byte j of the output is (source byte j - 1) << (8 - s) | (source byte j) >> s;
    // past the first word, 16 such bytes at a time.
    if (words >= 3) {
        const uint64_t v = LoadBE64(src);
        StoreBE64(d, carry << (64 - sh) | v >> sh);
        const __m128i up = _mm_cvtsi32_si128(static_cast<int>(8 - sh));
        const __m128i down = _mm_cvtsi32_si128(static_cast<int>(sh));
        const __m128i keepHigh = _mm_set1_epi8(static_cast<char>(0xFFu << (8 - sh)));
        const __m128i keepLow = _mm_set1_epi8(static_cast<char>(0xFFu >> sh));
        uint64_t j = 8;
        for (; j + 16 <= 8 * words; j += 16) {
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j - 1));
            const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + j));
            const __m128i out = _mm_or_si128(_mm_and_si128(_mm_sll_epi16(before, up), keepHigh),
                                             _mm_and_si128(_mm_srl_epi16(at, down), keepLow));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(d + j), out);
        }
        i = j / 8;
        carry = src[j - 1];
    }
#endif
    for (; i < words; ++i) {
        const uint64_t v = LoadBE64(src + 8 * i);
        StoreBE64(d + 8 * i, carry << (64 - sh) | v >> sh);
        carry = v;
    }
    // The carried bits open the next byte; the rest goes bit field by field.
    uint8_t &next = d[8 * words];
    next = static_cast<uint8_t>(carry << (8 - sh) | (next & (0xFFu >> sh)));
    BitWriter w(dst, dstBit + 64 * words);
    const uint8_t *p = src + 8 * words;
    uint64_t left = bits % 64;
    for (; left >= 32; left -= 32, p += 4) w.Put32(LoadBE32(p));
    if (const unsigned r = static_cast<unsigned>(left)) {
        uint32_t v = 0;
        for (unsigned b = 0; b < (r + 7) / 8; ++b) v |= uint32_t{p[b]} << (24 - 8 * b);
        w.PutBits(v >> (32 - r), r);
    }
    w.Finish();
}

const auto &T2 = ImoUtil1b2bItlv;
const auto &T8 = ImoUtil1b8bItlv;

}  // namespace

extern "C" {

void ImoUtilScanInterleaveCMY3to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                  const uint8_t *pY) {
    Interleave4<0, 1, 2>(pDst, x, uWidth, {pC, pM, pY});
}

void ImoUtilScanInterleaveCMYK4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                   const uint8_t *pY, const uint8_t *pK) {
    Interleave4<0, 1, 2, 3>(pDst, x, uWidth, {pC, pM, pY, pK});
}

void ImoUtilScanInterleaveGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray) {
    Interleave4<3>(pDst, x, uWidth, {pGray});
}

void ImoUtilScanInterleaveKH2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pK,
                                 const uint8_t *pHilite) {
    auto chunk = [=](uint32_t j) { return static_cast<uint16_t>(T2[pK[j]] | T2[pHilite[j]] >> 1); };
    uint32_t first = 0;
#if defined(IMO_UTIL_HAVE_SSSE3_PATH)
    if (uWidth >= 8 * 33 && HasAvx2()) {
        // The first source byte merges with the kept leading pixels, the
        // moved planes fill whole bytes, and the portable form redoes the
        // last source byte, which they covered but for its last x mod 4 pixels.
        Interleave2(pDst, x, 0, 8, chunk);
        first = Interleave2BlocksAvx2(reinterpret_cast<uint8_t *>(pDst), x, uWidth, pK, pHilite) - 1;
    }
#endif
    Interleave2(pDst, x, first, uWidth, chunk);
}

void ImoUtilScanInterleaveGray1to1(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray) {
    BitCopy(reinterpret_cast<uint8_t *>(pDst), x, pGray, uWidth);
}

void ImoUtilScanInterleaveGray4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray) {
    BitCopy(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 4, pGray, uint64_t{uWidth} * 4);
}

void ImoUtilScanInterleaveGray2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray) {
    BitCopy(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 2, pGray, uint64_t{uWidth} * 2);
}

void ImoUtilScanInterleave2xCMY3to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1, const uint8_t *pM1,
                                    const uint8_t *pY1, const uint8_t *pC2, const uint8_t *pM2, const uint8_t *pY2) {
    const uint8_t *const planes[8] = {pC1, pM1, pY1, nullptr, pC2, pM2, pY2, nullptr};
    const uint32_t first = Interleave8Steps<false>(pDst, x, uWidth, planes);
    Interleave8(pDst, x, first, uWidth, [=](uint32_t j) {
        return T8[pC1[j]] | T8[pM1[j]] >> 1 | T8[pY1[j]] >> 2 | T8[pC2[j]] >> 4 | T8[pM2[j]] >> 5 | T8[pY2[j]] >> 6;
    });
}

void ImoUtilScanInterleave2xCMYK4to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1,
                                     const uint8_t *pM1, const uint8_t *pY1, const uint8_t *pK1, const uint8_t *pC2,
                                     const uint8_t *pM2, const uint8_t *pY2, const uint8_t *pK2) {
    const uint8_t *const planes[8] = {pC1, pM1, pY1, pK1, pC2, pM2, pY2, pK2};
    const uint32_t first = Interleave8Steps<true>(pDst, x, uWidth, planes);
    Interleave8(pDst, x, first, uWidth, [=](uint32_t j) {
        return T8[pC1[j]] | T8[pM1[j]] >> 1 | T8[pY1[j]] >> 2 | T8[pK1[j]] >> 3 | T8[pC2[j]] >> 4 | T8[pM2[j]] >> 5 |
               T8[pY2[j]] >> 6 | T8[pK2[j]] >> 7;
    });
}

void ImoUtilScanInterleave2xGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray1,
                                     const uint8_t *pGray2) {
    Interleave4<1, 3>(pDst, x, uWidth, {pGray1, pGray2});
}

void ImoUtilScanSplit24b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2) {
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = pSrc[0];
        pD1[i] = pSrc[1];
        pD2[i] = pSrc[2];
    }
}

void ImoUtilScanSplit24b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2) {
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = static_cast<uint8_t>(255 - pSrc[0]);
        pD1[i] = static_cast<uint8_t>(255 - pSrc[1]);
        pD2[i] = static_cast<uint8_t>(255 - pSrc[2]);
    }
}

void ImoUtilScanSplit24b8Lab(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2) {
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = pSrc[0];
        pD1[i] = static_cast<uint8_t>(pSrc[1] ^ 0x80);  // signed a*, b* <-> offset by 128
        pD2[i] = static_cast<uint8_t>(pSrc[2] ^ 0x80);
    }
}

void ImoUtilScanSplit32b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                          uint8_t *pD3) {
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 4) {
        pD0[i] = pSrc[0];
        pD1[i] = pSrc[1];
        pD2[i] = pSrc[2];
        pD3[i] = pSrc[3];
    }
}

void ImoUtilScanSplit32b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                             uint8_t *pD3) {
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 4) {
        pD0[i] = static_cast<uint8_t>(255 - pSrc[0]);
        pD1[i] = static_cast<uint8_t>(255 - pSrc[1]);
        pD2[i] = static_cast<uint8_t>(255 - pSrc[2]);
        pD3[i] = static_cast<uint8_t>(255 - pSrc[3]);
    }
}

void ImoUtilScanSplit2b1(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pHigh, uint8_t *pLow) {
    const uint64_t bytes = (uint64_t{uWidth} * 2 + 7) / 8;
    const uint64_t pairs = bytes / 2;
    for (uint64_t i = 0; i < pairs; ++i) {
        const auto &a = ImoUtilDotSplit2b1[pSrc[2 * i]];
        const auto &b = ImoUtilDotSplit2b1[pSrc[2 * i + 1]];
        pHigh[i] = static_cast<uint8_t>(a[0] << 4 | b[0]);
        pLow[i] = static_cast<uint8_t>(a[1] << 4 | b[1]);
    }
    if (bytes % 2 != 0) {
        const auto &a = ImoUtilDotSplit2b1[pSrc[bytes - 1]];
        pHigh[pairs] = static_cast<uint8_t>(a[0] << 4);
        pLow[pairs] = static_cast<uint8_t>(a[1] << 4);
    }
}

void ImoUtilScanDoubleDot1b(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pDst) {
    const uint64_t bytes = (uint64_t{uWidth} + 7) / 8;
    for (uint64_t i = 0; i < bytes; ++i) {
        pDst[2 * i] = ImoUtilDoubleDot1[pSrc[i] >> 4];
        pDst[2 * i + 1] = ImoUtilDoubleDot1[pSrc[i] & 15];
    }
}

}  // extern "C"
