// imxJbigT85.cpp: our T.85 encoder core (see imxJbigT85.h): typical prediction,
// the three-line template and its adaptive pixel, the adaptive-template choice,
// and the QM arithmetic coder with its byte output, carries, stuffing and the
// stripe-end flush.
//
// Speed: a typical row costs a row compare and one decision (a run of them is not
// even copied); a mask per 32 pixels finds every pixel that is white in the
// all-white context, and runs of those are coded as one step of the interval
// (A -= n * Qe) wherever no renormalisation falls inside. Rows where decisions
// seldom move the state (printed matter) go eight pixels at a time: their
// indices from one word of the three rows, their Qe summed, and the prefix of
// MPS decisions that leaves A at 0x8000 or more is one subtraction, whatever
// their contexts; only the decision that ends it is coded alone. Rows where the
// state moves often (halftones) go pixel by pixel through a branch-free coder
// with one table load per decision. Both are built a second time for BMI2 and
// LZCNT. The pixel counts of the adaptive-template choice are bit counts over
// whole rows, apart from the coding.
#include "imxJbigT85.h"

#include <array>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define IMX_JBIG_BMI 1
#endif
#include <cstdlib>
#include <cstring>
#include <utility>

namespace imx {
namespace {

// ITU-T T.82 Table 24: Qe, next state after an MPS renormalisation, next state
// after an LPS, and whether an LPS flips the MPS.
constexpr uint16_t kLsz[113] = {
    0x5a1d, 0x2586, 0x1114, 0x080b, 0x03d8, 0x01da, 0x00e5, 0x006f, 0x0036, 0x001a, 0x000d, 0x0006, 0x0003,
    0x0001, 0x5a7f, 0x3f25, 0x2cf2, 0x207c, 0x17b9, 0x1182, 0x0cef, 0x09a1, 0x072f, 0x055c, 0x0406, 0x0303,
    0x0240, 0x01b1, 0x0144, 0x00f5, 0x00b7, 0x008a, 0x0068, 0x004e, 0x003b, 0x002c, 0x5ae1, 0x484c, 0x3a0d,
    0x2ef1, 0x261f, 0x1f33, 0x19a8, 0x1518, 0x1177, 0x0e74, 0x0bfb, 0x09f8, 0x0861, 0x0706, 0x05cd, 0x04de,
    0x040f, 0x0363, 0x02d4, 0x025c, 0x01f8, 0x01a4, 0x0160, 0x0125, 0x00f6, 0x00cb, 0x00ab, 0x008f, 0x5b12,
    0x4d04, 0x412c, 0x37d8, 0x2fe8, 0x293c, 0x2379, 0x1edf, 0x1aa9, 0x174e, 0x1424, 0x119c, 0x0f6b, 0x0d51,
    0x0bb6, 0x0a40, 0x5832, 0x4d1c, 0x438e, 0x3bdd, 0x34ee, 0x2eae, 0x299a, 0x2516, 0x5570, 0x4ca9, 0x44d9,
    0x3e22, 0x3824, 0x32b4, 0x2e17, 0x56a8, 0x4f46, 0x47e5, 0x41cf, 0x3c3d, 0x375e, 0x5231, 0x4c0f, 0x4639,
    0x415e, 0x5627, 0x50e7, 0x4b85, 0x5597, 0x504f, 0x5a10, 0x5522, 0x59eb};
constexpr uint8_t kNmps[113] = {1,  2,  3,  4,  5,   6,  7,   8,   9,   10, 11,  12,  13,  13,  15,  16,  17,  18, 19,
                                20, 21, 22, 23, 24,  25, 26,  27,  28,  29, 30,  31,  32,  33,  34,  35,  9,   37, 38,
                                39, 40, 41, 42, 43,  44, 45,  46,  47,  48, 49,  50,  51,  52,  53,  54,  55,  56, 57,
                                58, 59, 60, 61, 62,  63, 32,  65,  66,  67, 68,  69,  70,  71,  72,  73,  74,  75, 76,
                                77, 78, 79, 48, 81,  82, 83,  84,  85,  86, 87,  71,  89,  90,  91,  92,  93,  94, 86,
                                96, 97, 98, 99, 100, 93, 102, 103, 104, 99, 106, 107, 103, 109, 107, 111, 109, 111};
constexpr uint8_t kNlps[113] = {
    1,  14, 16, 18, 20,  23,  25,  28,  30, 33,  35,  9,   10,  12,  15,  36,  38,  39,  40,  42,  43, 45, 46,
    48, 49, 51, 52, 54,  56,  57,  59,  60, 62,  63,  32,  33,  37,  64,  65,  67,  68,  69,  70,  72, 73, 74,
    75, 77, 78, 79, 48,  50,  50,  51,  52, 53,  54,  55,  56,  57,  58,  59,  61,  61,  65,  80,  81, 82, 83,
    84, 86, 87, 87, 72,  72,  74,  74,  75, 77,  77,  80,  88,  89,  90,  91,  92,  93,  86,  88,  95, 96, 97,
    99, 99, 93, 95, 101, 102, 103, 104, 99, 105, 106, 107, 103, 105, 108, 109, 110, 111, 110, 112, 112};
constexpr bool Switches(int s) {
    return s == 0 || s == 14 || s == 36 || s == 64 || s == 80 || s == 88 || s == 95 || s == 105 || s == 110 || s == 112;
}

// One load per decision: each context holds the entry of its state and MPS
// (index state << 1 | MPS): Qe in bits 0..15, the index after an MPS
// renormalisation in bits 16..23 (its low bit, bit 16, is the MPS) and the index
// after an LPS in bits 24..31.
constexpr std::array<uint32_t, 256> MakePack() {
    std::array<uint32_t, 256> t{};
    for (int s = 0; s < 113; ++s)
        for (int mps = 0; mps < 2; ++mps) {
            const uint32_t onMps = uint32_t(kNmps[s]) << 1 | uint32_t(mps);
            const uint32_t onLps = uint32_t(kNlps[s]) << 1 | uint32_t(mps ^ (Switches(s) ? 1 : 0));
            t[size_t(s) << 1 | size_t(mps)] = uint32_t(kLsz[s]) | onMps << 16 | onLps << 24;
        }
    return t;
}
constexpr std::array<uint32_t, 256> kPack = MakePack();

constexpr uint32_t kTpContext = 0x0E5;  // context of the typical-prediction pseudo-pixel
constexpr size_t kGuard = 16;           // zero bytes before and after each row

inline uint64_t Load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight bytes as a big-endian number: the first byte's pixels are the highest bits.
inline uint64_t LoadBe64(const uint8_t *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return Load64(p);
#else
    return __builtin_bswap64(Load64(p));
#endif
}

// Whether two rows of n bytes are equal, a word at a time.
inline bool RowsEqual(const uint8_t *a, const uint8_t *b, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const uint64_t d = (Load64(a + i) ^ Load64(b + i)) | (Load64(a + i + 8) ^ Load64(b + i + 8)) |
                           (Load64(a + i + 16) ^ Load64(b + i + 16)) | (Load64(a + i + 24) ^ Load64(b + i + 24));
        if (d != 0) return false;
    }
    for (; i + 8 <= n; i += 8)
        if (Load64(a + i) != Load64(b + i)) return false;
    for (; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Whether n bytes are all zero, a word at a time.
inline bool IsBlank(const uint8_t *p, size_t n) {
    size_t i = 0;
    uint64_t acc = 0;
    for (; i + 8 <= n; i += 8) acc |= Load64(p + i);
    for (; i < n; ++i) acc |= p[i];
    return acc == 0;
}

inline void PutBe32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

T85Encoder::~T85Encoder() { std::free(buf_); }

bool T85Encoder::Reserve(uint32_t maxWidth) {
    const size_t rowBytes = (size_t(maxWidth) + 7) / 8;
    const size_t stride = rowBytes + 2 * kGuard;
    auto *p = static_cast<uint8_t *>(std::calloc(3, stride));
    if (p == nullptr) return false;
    std::free(buf_);
    buf_ = p;
    rowStride_ = stride;
    maxWidth_ = maxWidth;
    return true;
}

void T85Encoder::Begin(uint32_t width, uint32_t height, uint32_t stripeRows, T85Sink *sink,
                       uint8_t header[kHeaderSize]) {
    width_ = width;
    height_ = height;
    l0_ = stripeRows;
    rowBytes_ = (width + 7) / 8;
    lastMask_ = uint8_t(0xFF << ((8 - width % 8) % 8));
    y_ = 0;
    inStripe_ = 0;
    sink_ = sink;
    std::memset(buf_, 0, 3 * rowStride_);
    for (int i = 0; i < 3; ++i) rows_[i] = buf_ + size_t(i) * rowStride_ + kGuard;
    for (uint32_t &v : st_) v = kPack[0];
    regs_ = {0x10000, 0, 11};
    buffer_ = -1;
    sc_ = 0;
    prevTypical_ = false;
    skewed_ = false;
    runTabValid_ = false;
    tx_ = 0;
    newTx_ = -1;

    header[0] = 0;  // DL
    header[1] = 0;  // D
    header[2] = 1;  // P
    header[3] = 0;
    PutBe32(header + 4, width);
    PutBe32(header + 8, height);
    PutBe32(header + 12, stripeRows);
    header[16] = kAtMax;  // MX
    header[17] = 0;       // MY
    header[18] = 0;       // order
    header[19] = 0x08;    // options: TPBON
}

// ---- arithmetic coder ----

void T85Encoder::ByteOut(uint32_t temp) {
    if (temp > 0xFF) {
        // A carry into the byte held back; the 0xFF bytes after it become 0x00.
        if (buffer_ >= 0) EmitStuffed(uint32_t(buffer_) + 1);
        for (; sc_ > 0; --sc_) Emit(0x00);
        buffer_ = int32_t(temp & 0xFF);
    } else if (temp == 0xFF) {
        ++sc_;
    } else {
        if (buffer_ >= 0) Emit(uint8_t(buffer_));
        for (; sc_ > 0; --sc_) {
            Emit(0xFF);
            Emit(0x00);
        }
        buffer_ = int32_t(temp);
    }
}

// Renormalisation by n shifts that reaches a byte boundary (n >= ct). C and CT
// come one by one, not as Regs: a struct passed by value is put together on
// the stack, and the call would wait for its two halves to be read back as one.
T85Encoder::Regs T85Encoder::RenormOut(uint32_t c0, int32_t ct, uint32_t a, int n) {
    Regs r{a << n, c0, ct};
    // Mostly one byte, neither 0xFF nor a carry, after a byte held back and
    // with room in the area: that byte goes out and the new one is held back.
    const uint32_t c = r.c << r.ct;
    const uint32_t temp = c >> 19;
    const int rest = n - r.ct;
    if (temp < 0xFF && rest < 8 && sc_ == 0 && buffer_ >= 0 && sink_->pos != sink_->end) [[likely]] {
        *sink_->pos++ = uint8_t(buffer_);
        buffer_ = int32_t(temp);
        r.c = (c & 0x7FFFF) << rest;
        r.ct = 8 - rest;
        return r;
    }
    while (n >= r.ct) {
        r.c <<= r.ct;
        n -= r.ct;
        ByteOut(r.c >> 19);
        r.c &= 0x7FFFF;
        r.ct = 8;
    }
    r.c <<= n;
    r.ct -= n;
    return r;
}

// The batched coder takes the index (context << 1 | pixel) of eight pixels from
// one word that holds the rows' pixels around them in fields 16 bits apart (see
// CodeRowBatched): shifted by the pixel's place and masked, the word has the
// index's parts in fields, and one multiplication moves them side by side into
// the top 11 bits (or, in the BMI2 build, one bit gather with the mask moved
// instead: the fields lie in the index's order). Below: the fields (offset,
// width) of the part of each row and where in the index it goes, and a check
// over every index that the multiplication's other products never reach the
// top bits.
struct IndexField {
    int offset, width, to;
};
// Default template: row y (x, x-1, x-2), row y-1 (x+2 .. x-2), row y-2 (x+1 .. x-1).
constexpr IndexField kFields[3] = {{0, 3, 0}, {16, 5, 3}, {32, 3, 8}};
// With the adaptive pixel: row y, the adaptive pixel, row y-1 (x+1 .. x-2), row y-2.
constexpr IndexField kFieldsAt[4] = {{0, 3, 0}, {16, 1, 3}, {32, 4, 4}, {48, 3, 8}};
template <size_t N>
constexpr uint64_t FieldMask(const IndexField (&f)[N]) {
    uint64_t m = 0;
    for (const IndexField &x : f) m |= ((uint64_t(1) << x.width) - 1) << x.offset;
    return m;
}
template <size_t N>
constexpr uint64_t FieldMagic(const IndexField (&f)[N]) {
    uint64_t m = 0;
    for (const IndexField &x : f) m |= uint64_t(1) << (53 + x.to - x.offset);
    return m;
}
template <size_t N>
constexpr bool FieldsGather(const IndexField (&f)[N]) {
    for (uint32_t idx = 0; idx < 2048; ++idx) {
        uint64_t v = 0;
        for (const IndexField &x : f) v |= uint64_t((idx >> x.to) & ((1u << x.width) - 1)) << x.offset;
        if (((v * FieldMagic(f)) >> 53) != idx) return false;
    }
    return true;
}
static_assert(FieldsGather(kFields) && FieldsGather(kFieldsAt));
static_assert((FieldMagic(kFields) & 0x7F) == 0 && (FieldMagic(kFieldsAt) & 0x7F) == 0, "moved down by up to 7");
template <size_t N>
constexpr bool FieldsInOrder(const IndexField (&f)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (f[i].offset <= f[i - 1].offset || f[i].to != f[i - 1].to + f[i - 1].width) return false;
    return f[0].to == 0;
}
static_assert(FieldsInOrder(kFields) && FieldsInOrder(kFieldsAt), "the bit gather keeps the fields' order");

#ifdef IMX_JBIG_BMI
// The bits of v where m has ones, packed from bit 0 up (BMI2's PEXT; written out
// so that it needs no target option where it is not used).
inline uint64_t Pext(uint64_t v, uint64_t m) {
    uint64_t r;
    __asm__("pextq %2, %1, %0" : "=r"(r) : "r"(v), "rm"(m));
    return r;
}
// The same with the mask read from memory: a batch's eight masks are
// constants that would otherwise each take an instruction of their own.
inline uint64_t PextMem(uint64_t v, const uint64_t &m) {
    uint64_t r;
    __asm__("pextq %2, %1, %0" : "=r"(r) : "r"(v), "m"(m));
    return r;
}
#endif
constexpr uint64_t kIndexMask = FieldMask(kFields), kIndexMagic = FieldMagic(kFields);
constexpr uint64_t kIndexMaskAt = FieldMask(kFieldsAt), kIndexMagicAt = FieldMagic(kFieldsAt);
#ifdef IMX_JBIG_BMI
// The masks moved up by 0..7, for the bit gather.
constexpr std::array<uint64_t, 8> MakeMasks(uint64_t m) {
    std::array<uint64_t, 8> t{};
    for (size_t k = 0; k < 8; ++k) t[k] = m << k;
    return t;
}
constexpr std::array<uint64_t, 8> kIndexMasks = MakeMasks(kIndexMask);
// With the adaptive pixel the bit gather takes the word of the default
// template: its first field, unmasked, holds row y from x - 8 on (16 bits, up
// to the second field), so the adaptive pixel x - tx is there too, above x - 2
// as in the index (kFieldsAt); row y - 1 without x + 2. By tx, 3 to 8: the
// template's adaptive pixel moves only by a stripe's start, so a row's eight
// masks are copied once (atMasks_) and read like the constant ones.
constexpr std::array<std::array<uint64_t, 8>, T85Encoder::kAtMax + 1> MakeAtMasks() {
    std::array<std::array<uint64_t, 8>, T85Encoder::kAtMax + 1> t{};
    for (uint32_t tx = 3; tx <= T85Encoder::kAtMax; ++tx)
        t[tx] = MakeMasks((kIndexMask & ~(uint64_t(1) << kFields[1].offset)) | uint64_t(1) << (kFields[0].offset + tx));
    return t;
}
constexpr std::array<std::array<uint64_t, 8>, T85Encoder::kAtMax + 1> kAtMasks = MakeAtMasks();
static_assert(kFields[0].offset == 0 && kFields[1].offset >= 16 && kFields[1].to == kFieldsAt[2].to - 1 &&
                  kFields[2].to == kFieldsAt[3].to,
              "row y's field reaches x - 8 and the index has the adaptive pixel between rows y and y - 1");
#endif

// The batched coder's entry of a context in state entry e for pixel value pix.
constexpr uint64_t RunEntry(uint32_t e, uint32_t pix) { return (e & 0xFFFF) | uint64_t(((e >> 16) ^ pix) & 1) << 32; }

// The same for white of each entry of kPack, by its index.
constexpr std::array<uint64_t, 256> MakeRunWhite() {
    std::array<uint64_t, 256> t{};
    for (size_t i = 0; i < 256; ++i) t[i] = RunEntry(kPack[i], 0);
    return t;
}
constexpr std::array<uint64_t, 256> kRunWhite = MakeRunWhite();

// The template context of the pixel at bit 55 - I of the row words (s0 the
// row coded, s1 and s2 the two above it, sa the adaptive pixel's row moved so
// that the pixel's adaptive pixel is at bit 63 - I): row y - 2 in bits 7 to 9,
// row y - 1 in bits 2 to 6 (bit 2 the adaptive pixel with kAt), row y in bits 0
// and 1.
template <bool kAt, int I>
__attribute__((always_inline)) inline uint32_t ContextAt(uint64_t s0, uint64_t s1, uint64_t s2, uint64_t sa) {
    uint32_t ctx = uint32_t(((s2 >> (47 - I)) & 0x380) | ((s0 >> (56 - I)) & 3));
    if (kAt) {
        ctx |= uint32_t(((s1 >> (51 - I)) & 0x78) | ((sa >> (61 - I)) & 4));
    } else {
        ctx |= uint32_t((s1 >> (51 - I)) & 0x7C);
    }
    return ctx;
}

// The pixel at bit 55 - I of the row word.
template <int I>
__attribute__((always_inline)) inline uint32_t PixelAt(uint64_t s0) {
    return uint32_t(s0 >> (55 - I)) & 1;
}

void T85Encoder::BuildRunTab() {
    for (uint32_t c = 0; c < 1024; ++c) {
        runTab_[2 * c] = RunEntry(st_[c], 0);
        runTab_[2 * c + 1] = RunEntry(st_[c], 1);
    }
    runTabValid_ = true;
}

// A context's two entries in runTab_ from its entry for white (the other has
// the LPS flag flipped), as two stores of eight bytes: the next batch reads
// them one by one, and the compiler would otherwise make one store of sixteen
// of the two, from which the read of the second waits longer.
inline void T85Encoder::SetRunPair(uint32_t ctx, uint64_t white) {
    uint64_t *p0 = &runTab_[2 * ctx], *p1 = p0 + 1;
    __asm__("" : "+r"(p1));  // not known to follow p0: stored on its own
    *p0 = white;
    *p1 = white ^ uint64_t(1) << 32;
}

// Renormalises the new A (0 < an < 0x10000), putting out a byte when CT runs
// out.
inline void T85Encoder::Renorm(Regs &r, uint32_t an) {
    const int n = __builtin_clz(an) - 16;
    if (n >= r.ct) [[unlikely]] {
        r = RenormOut(r.c, r.ct, an, n);
    } else {
        r.a = an << n;
        r.c <<= n;
        r.ct -= n;
    }
}

// One decision: pixel value pix in context ctx. Returns whether the state moved
// (an LPS, or an MPS that renormalised).
template <bool kMirror>
inline uint32_t T85Encoder::Code(Regs &r, uint32_t ctx, uint32_t pix) {
    const uint32_t e = st_[ctx];
    const uint32_t q = e & 0xFFFF;
    const uint32_t lps = ((e >> 16) ^ pix) & 1;
    const uint32_t a = r.a - q;
    // The interval coded is the upper one (C += A, A = Qe) for an LPS when the
    // rest is at least Qe and for an MPS when it is less (conditional exchange).
    const uint32_t x = lps ^ uint32_t(a < q);
    r.c += a & (0u - x);
    const uint32_t an = x ? q : a;
    // The state moves exactly when the interval is renormalised.
    const bool moves = (lps | uint32_t(a < 0x8000)) != 0;
    const uint32_t ne = moves ? kPack[(e >> (16 + 8 * lps)) & 0xFF] : e;
    st_[ctx] = ne;
    if (kMirror) {
        SetRunPair(ctx, RunEntry(ne, 0));
    }
    Renorm(r, an);
    return moves;
}

// The decision that ends a batch: an LPS, or an MPS that renormalises (the
// sum of Qe before it and its own left A below 0x8000), so its state moves
// for sure and the new entries come straight from the tables.
inline uint32_t T85Encoder::CodeMoving(Regs &r, uint32_t ctx, uint32_t pix) {
    const uint32_t e = st_[ctx];
    const uint32_t q = e & 0xFFFF;
    const uint32_t lps = ((e >> 16) ^ pix) & 1;
    const uint32_t a = r.a - q;
    const uint32_t x = lps ^ uint32_t(a < q);
    r.c += a & (0u - x);
    const uint32_t an = x ? q : a;
    const uint32_t next = (e >> (16 + 8 * lps)) & 0xFF;
    st_[ctx] = kPack[next];
    SetRunPair(ctx, kRunWhite[next]);
    Renorm(r, an);
    return 1;
}

// n decisions, each the MPS, in context ctx: whole stretches that leave A at
// 0x8000 or more are one subtraction.
template <bool kMirror>
void T85Encoder::RunMps(Regs &r, uint32_t ctx, uint64_t n) {
    while (n > 0) {
        const uint32_t e = st_[ctx];
        const uint64_t q = e & 0xFFFF;
        const uint64_t room = r.a - 0x8000;
        if (n * q <= room) {
            r.a -= uint32_t(n * q);
            return;
        }
        const uint64_t k = room / q;
        r.a -= uint32_t(k * q);
        n -= k;
        Code<kMirror>(r, ctx, (e >> 16) & 1);  // this one renormalises
        --n;
    }
}

// ---- rows ----

// Number of columns among n from column xa of row a and xb of row b where the
// two rows' pixels are the same, 56 at a time.
inline uint64_t SamePixels(const uint8_t *a, uint32_t xa, const uint8_t *b, uint32_t xb, uint32_t n) {
    uint64_t differ = 0;
    for (uint32_t done = 0; done < n;) {
        const uint32_t k = n - done < 56 ? n - done : 56;
        const uint64_t va = LoadBe64(a + (xa + done) / 8) << ((xa + done) % 8);  // pixel xa + done at bit 63
        const uint64_t vb = LoadBe64(b + (xb + done) / 8) << ((xb + done) % 8);
        differ += uint64_t(__builtin_popcountll((va ^ vb) >> (64 - k)));
        done += k;
    }
    return n - differ;
}

// Counts a row for the adaptive-template choice: at every column from 8 to the
// third from the right, whether the pixel equals row y-1 at x+2 and row y at
// x-3 .. x-8, the candidates for the adaptive pixel. The counts do not depend
// on how the pixels are coded, so they are bit counts over the rows.
void T85Encoder::CountRow() {
    if (width_ < kAtMax + 3) return;
    const uint32_t lo = kAtMax, n = width_ - 2 - lo;
    const uint8_t *r0 = rows_[0];
    cnt_[0] += SamePixels(r0, lo, rows_[1], lo + 2, n);
    for (uint32_t t = 3; t <= kAtMax; ++t) cnt_[t] += SamePixels(r0, lo, r0, lo - t, n);
    cAll_ += n;
}

// A white run of n pixels in the all-white context.
template <bool kMirror>
inline void T85Encoder::WhiteRun(Regs &r, uint64_t n) {
    if ((st_[0] & 0x10000) == 0) {
        RunMps<kMirror>(r, 0, n);
    } else {
        for (; n > 0; --n) Code<kMirror>(r, 0, 0);  // white is the less probable value here
    }
}

// Codes the pixels of a row in chunks of 32. Each row is read as a 64-bit word
// around the chunk (pixel X + j at bit 55 - j, eight pixels of look-behind), from
// which one mask gives every pixel that is white in the all-white context; runs
// of those are coded in one step, the other pixels one by one with their
// context taken from the words shifted along.
template <bool kAt>
inline void T85Encoder::CodeRowPlain(Regs &regs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2) {
    Regs r = regs;  // in registers while the row is coded
    const uint32_t width = width_;
    const uint32_t tx = tx_;
    uint64_t pend = 0;              // white run not yet coded
    uint32_t coded = 0, moved = 0;  // pixels coded one by one, and state moves among them
    for (uint32_t X = 0; X < width; X += 32) {
        const ptrdiff_t B = ptrdiff_t(X / 8);
        uint64_t s0 = LoadBe64(r0 + B - 1);
        uint64_t s1 = LoadBe64(r1 + B - 1);
        uint64_t s2 = LoadBe64(r2 + B - 1);
        uint64_t busy = s0 | s0 >> 1 | s0 >> 2 | s1 | s1 << 1 | s1 >> 1 | s1 >> 2 | s2 | s2 << 1 | s2 >> 1;
        if (kAt) {
            busy |= s0 >> tx;
        } else {
            busy |= s1 << 2;
        }
        const uint32_t lim = width - X < 32 ? width - X : 32;
        uint32_t white = ~uint32_t(busy >> 24);  // pixel X + j at bit 31 - j
        if (lim < 32) white &= ~0u << (32 - lim);
        // The adaptive pixel (row y, x - tx) at bit 63.
        uint64_t sa = kAt ? s0 << (8 - tx) : 0;
        // One pixel at bit 55 of the words, then the words move on by one.
        auto one = [&]() __attribute__((always_inline)) {
            moved += Code(r, ContextAt<kAt, 0>(s0, s1, s2, sa), PixelAt<0>(s0));
            ++coded;
            s0 <<= 1;
            s1 <<= 1;
            s2 <<= 1;
            sa <<= 1;
        };
        // Alternate stretches of pixels coded one by one and white runs.
        uint32_t j = 0;
        while (j < lim) {
            const uint32_t wj = white << j;
            uint32_t k = wj != 0 ? uint32_t(__builtin_clz(wj)) : 32;
            if (k > lim - j) k = lim - j;
            if (k != 0) {
                if (pend != 0) {
                    WhiteRun<false>(r, pend);
                    pend = 0;
                }
                const uint32_t end = j + k;
                // Eight at a time with the shifts fixed: pixel j + I at bit 55 - I.
                auto at = [&]<int I>() __attribute__((always_inline)) {
                    moved += Code(r, ContextAt<kAt, I>(s0, s1, s2, sa), PixelAt<I>(s0));
                };
                while (end - j >= 8) {
                    [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
                        (at.template operator()<I>(), ...);
                    }
                    (std::make_integer_sequence<int, 8>{});
                    coded += 8;
                    j += 8;
                    s0 <<= 8;
                    s1 <<= 8;
                    s2 <<= 8;
                    sa <<= 8;
                }
                for (; j < end; ++j) one();
                if (j >= lim) break;
            }
            const uint32_t rest = ~(white << j);
            const uint32_t len = rest != 0 ? uint32_t(__builtin_clz(rest)) : 32;
            pend += len;
            j += len;
            if (j < 32) {
                s0 <<= len;
                s1 <<= len;
                s2 <<= len;
                sa <<= len;
            }
        }
    }
    if (pend != 0) WhiteRun<false>(r, pend);
    regs = r;
    // The next row's coder: the batched one while fewer than a quarter of the
    // decisions move the state.
    if (coded >= 64) skewed_ = moved * 4 < coded;
    runTabValid_ = false;
}

// Codes a row whose decisions are mostly the MPS without renormalisation
// (printed matter). The state changes only at a renormalisation, so a sequence
// of such decisions, in whatever contexts, takes A down by the sum of their Qe
// and leaves C alone. Eight pixels at a time: their contexts (with the pixel as
// the lowest index bit) from the row words, each one's Qe and LPS flag from
// runTab_ summed; the prefix of the eight whose sum stays within A - 0x8000 is
// one subtraction (an LPS's flag at bit 32 ends the prefix), and the decision
// after it goes through the coder. Wide white runs in the all-white context are
// found by mask, as in the plain coder, and coded as runs.
template <bool kAt, bool kPext>
inline void T85Encoder::CodeRowBatched(Regs &regs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2) {
    if (!runTabValid_) BuildRunTab();
    Regs r = regs;
    const uint32_t width = width_;
    const uint32_t tx = tx_;
#ifdef IMX_JBIG_BMI
    if (kAt && kPext) std::memcpy(atMasks_, kAtMasks[tx].data(), sizeof atMasks_);
#endif
    uint64_t pend = 0;  // white run not yet coded
    uint64_t runs = 0;  // pixels coded in white runs
    uint32_t moved = 0;
    for (uint32_t X = 0; X < width;) {
        // Blank spans of the three rows, 56 pixels a step: every pixel of them
        // is white in the all-white context (bytes from the one before pixel X
        // to the one after pixel X + 57: the template's reach). Looked for at
        // the row's start and after a white run, not inside glyphs.
        while ((X == 0 || pend != 0) && width - X >= 56) {
            const uint8_t *p0 = r0 + X / 8 - 1, *p1 = r1 + X / 8 - 1, *p2 = r2 + X / 8 - 1;
            if ((Load64(p0) | Load64(p0 + 2) | Load64(p1) | Load64(p1 + 2) | Load64(p2) | Load64(p2 + 2)) != 0) break;
            pend += 56;
            X += 56;
        }
        if (X >= width) break;
        // Pixel X at bit 55 of each word, eight pixels of look-behind, at least
        // 48 ahead: enough for chunks of 40 pixels, the last batch of eight
        // starting at the chunk's last pixel.
        const ptrdiff_t B = ptrdiff_t(X / 8);
        const uint32_t sh = X & 7;
        uint64_t s0 = LoadBe64(r0 + B - 1) << sh;
        uint64_t s1 = LoadBe64(r1 + B - 1) << sh;
        uint64_t s2 = LoadBe64(r2 + B - 1) << sh;
        uint64_t busy = s0 | s0 >> 1 | s0 >> 2 | s1 | s1 << 1 | s1 >> 1 | s1 >> 2 | s2 | s2 << 1 | s2 >> 1;
        if (kAt) {
            busy |= s0 >> tx;
        } else {
            busy |= s1 << 2;
        }
        const uint32_t left = width - X;
        const uint32_t lim = left < 40 ? left : 40;
        const uint64_t white = ~(busy << 8) & ~uint64_t(0) << (64 - lim);  // pixel X + j at bit 63 - j
        // The adaptive pixel at bit 63 (the bit gather finds it in s0).
        uint64_t sa = kAt && !kPext ? s0 << (8 - tx) : 0;
        auto shift = [&](uint32_t n) __attribute__((always_inline)) {
            s0 <<= n;
            s1 <<= n;
            s2 <<= n;
            sa <<= n;
        };
        // Index (context << 1 | pixel) of pixel j + I, pixel j at bit 55.
        auto index = [&]<int I>() __attribute__((always_inline)) {
            return ContextAt<kAt, I>(s0, s1, s2, kAt && kPext ? s0 << (8 - tx) : sa) << 1 | PixelAt<I>(s0);
        };
        uint32_t j = 0;
        while (j < lim) {
            const uint32_t run = uint32_t(__builtin_clzll(~(white << j)));  // j < lim <= 40: never all ones
            if (run >= 8 || (run != 0 && j + run >= lim)) {
                pend += run;
                j += run;
                shift(run);
                continue;
            }
            if (pend != 0) {
                WhiteRun<true>(r, pend);
                runs += pend;
                pend = 0;
            }
            if (left - j < 8) {
                // The last pixels of the row, one by one.
                const uint32_t i = index.template operator()<0>();
                moved += Code<true>(r, i >> 1, i & 1);
                ++j;
                shift(1);
                continue;
            }
            // Batches one after the other up to stop (the chunk's end, or the
            // last pixel with eight left in the row), without looking for white
            // runs after a batch that does not break: in glyphs that look
            // seldom finds one, and its branch is the one the processor
            // guesses worst; a white run after a glyph mostly starts where a
            // batch breaks at its edge, and the next chunk looks anyway.
            const uint32_t stop = lim < left - 7 ? lim : left - 7;  // left - j >= 8 here
            for (;;) {
                // The pixels' rows in fields 16 bits apart, pixel j + I of each at bit
                // 7 - I of its field (for the fields' other bits see kFields).
                // Each field one shift and one mask; for the bit gather the
                // first field needs no mask, and the adaptive pixel is in it.
                uint64_t w = kPext ? s0 >> 48 : (s0 >> 48) & 0x3FF;
                if (kAt && !kPext) {
                    w |= ((sa >> 40) & uint64_t(0xFF) << 16) | ((s1 >> 15) & uint64_t(0x7FF) << 32) |
                         ((s2 << 1) & uint64_t(0x3FF) << 48);
                } else {
                    w |= ((s1 >> 30) & uint64_t(0xFFF) << 16) | ((s2 >> 15) & uint64_t(0x3FF) << 32);
                }
                // Masking the word where pixel j + i's fields lie and multiplying by
                // the factor moved down as far is the same as moving the word.
                auto at = [&](uint32_t i) __attribute__((always_inline)) {
                    const uint32_t k = 7 - i;
#ifdef IMX_JBIG_BMI
                    if (kPext) return size_t(PextMem(w, kAt ? atMasks_[k] : kIndexMasks[k]));
#endif
                    return kAt ? size_t(((w & kIndexMaskAt << k) * (kIndexMagicAt >> k)) >> 53)
                               : size_t(((w & kIndexMask << k) * (kIndexMagic >> k)) >> 53);
                };
                // Pixel by pixel while the sum stays within room: each check is one
                // compare, taken only where the batch ends. There the first I are
                // MPS without renormalisation and pixel I is coded, each place
                // with its own copy, so that its index and shifts are constants.
                // The sum starts at 0x8000 and is checked against A itself: no
                // register for A - 0x8000.
                uint64_t sum = 0x8000;
                auto step = [&]<int I>() __attribute__((always_inline)) {
                    const uint64_t t = sum + runTab_[at(I)];
                    if (t > r.a) [[unlikely]] {
                        r.a -= uint32_t(sum) - 0x8000;
                        const uint32_t i = uint32_t(at(I));
                        moved += CodeMoving(r, i >> 1, i & 1);
                        j += I + 1;
                        shift(I + 1);
                        return true;
                    }
                    sum = t;
                    return false;
                };
                const bool broke = [&]<int... I>(std::integer_sequence<int, I...>) __attribute__((always_inline)) {
                    return (step.template operator()<I>() || ...);
                }
                (std::make_integer_sequence<int, 8>{});
                if (!broke) {
                    r.a -= uint32_t(sum) - 0x8000;
                    j += 8;
                    shift(8);
                    if (j < stop) continue;
                    break;
                }
                if (j >= stop) break;
                // After a break, on with the next batches unless a white run
                // starts here (the check the outer loop would make).
                const uint32_t ahead = uint32_t(__builtin_clzll(~(white << j)));
                if (ahead >= 8 || (ahead != 0 && j + ahead >= lim)) break;
            }
        }
        X += j;
    }
    if (pend != 0) WhiteRun<true>(r, pend);
    regs = r;
    // The pixels coded one by one or in batches.
    const uint64_t coded = width - runs - pend;
    if (coded >= 64) skewed_ = moved * 4 < coded;
}

template <bool kAt, bool kSkewed, bool kPext>
inline void T85Encoder::CodeRowBody(Regs &regs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2) {
    if (kSkewed) {
        CodeRowBatched<kAt, kPext>(regs, r0, r1, r2);
    } else {
        CodeRowPlain<kAt>(regs, r0, r1, r2);
    }
}

template <bool kAt, bool kSkewed>
void T85Encoder::CodeRow(Regs &regs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2) {
    CodeRowBody<kAt, kSkewed, false>(regs, r0, r1, r2);
}

// The same for processors with BMI2 and LZCNT: shifts by a register count, the
// renormalisation's bit count and the batched coder's index are one instruction
// each. Elsewhere the plain coder under another name.
template <bool kAt, bool kSkewed>
#ifdef IMX_JBIG_BMI
__attribute__((target("bmi,bmi2,lzcnt")))
#endif
void T85Encoder::CodeRowBmi(Regs &regs, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2) {
#ifdef IMX_JBIG_BMI
    CodeRowBody<kAt, kSkewed, true>(regs, r0, r1, r2);
#else
    CodeRowBody<kAt, kSkewed, false>(regs, r0, r1, r2);
#endif
}

bool T85Encoder::HasBmi() {
#ifdef IMX_JBIG_BMI
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    const bool bmi = (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) == 0) return false;
    if (!bmi || (c & (1u << 5)) == 0) return false;  // LZCNT
    // AMD's processors before family 19h (Zen 3) have BMI2's bit gather in
    // microcode, dozens of times slower than the plain coder's multiplication;
    // so have Hygon's.
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return false;
    const bool amd = b == 0x68747541u && d == 0x69746e65u && c == 0x444d4163u;    // "AuthenticAMD"
    const bool hygon = b == 0x6f677948u && d == 0x6e65476eu && c == 0x656e6975u;  // "HygonGenuine"
    if (hygon) return false;
    if (amd) {
        if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
        const unsigned family = ((a >> 8) & 0xF) + (((a >> 8) & 0xF) == 0xF ? (a >> 20) & 0xFF : 0);
        return family >= 0x19;
    }
    return true;
#else
    return false;
#endif
}

void T85Encoder::StripeStart() {
    if (newTx_ >= 0 && uint32_t(newTx_) != tx_) {
        // ATMOVE at row 0 of this stripe: the adaptive pixel moves to column x - tx.
        static constexpr uint8_t kHead[6] = {0xFF, 0x06, 0, 0, 0, 0};
        for (uint8_t v : kHead) Emit(v);
        Emit(uint8_t(newTx_));
        Emit(0);
        tx_ = uint32_t(newTx_);
    }
    std::memset(cnt_, 0, sizeof cnt_);
    cAll_ = 0;
    newTx_ = -1;
    regs_ = {0x10000, 0, 11};
    buffer_ = -1;
    sc_ = 0;
}

// Flush: the shortest code value in the final interval, trailing zero bytes left
// out; then the end-of-stripe marker.
void T85Encoder::StripeEnd() {
    uint64_t c = regs_.c;
    const uint64_t temp = (uint64_t(regs_.a) - 1 + c) & 0xFFFF0000u;
    c = temp < c ? temp + 0x8000 : temp;
    c <<= regs_.ct;
    if ((c & 0xF8000000u) != 0) {
        if (buffer_ >= 0) EmitStuffed(uint32_t(buffer_) + 1);
        if ((c & 0x7FFF800u) != 0)
            for (; sc_ > 0; --sc_) Emit(0x00);
    } else {
        if (buffer_ >= 0) Emit(uint8_t(buffer_));
        for (; sc_ > 0; --sc_) {
            Emit(0xFF);
            Emit(0x00);
        }
    }
    sc_ = 0;
    buffer_ = -1;
    if ((c & 0x7FFF800u) != 0) {
        EmitStuffed(uint32_t(c >> 19) & 0xFF);
        if ((c & 0x7F800u) != 0) EmitStuffed(uint32_t(c >> 11) & 0xFF);
    }
    Emit(0xFF);
    Emit(0x02);  // SDNORM
}

// The adaptive-template choice once enough pixels of the stripe are counted.
void T85Encoder::Decide() {
    uint64_t cmax = 0, cmin = ~uint64_t(0);
    uint32_t tmax = 0;
    for (uint32_t t = 3; t <= kAtMax; ++t) {
        if (cnt_[t] > cmax) cmax = cnt_[t];
        if (cnt_[t] < cmin) cmin = cnt_[t];
        if (cnt_[t] > cnt_[tmax]) tmax = t;
    }
    const uint64_t clmin = cnt_[0] < cmin ? cnt_[0] : cmin;
    const uint64_t clmax = cnt_[0] > cmax ? cnt_[0] : cmax;
    const uint64_t all = cAll_;
    const uint64_t cur = cnt_[tx_];
    if (all - cmax < (all >> 3) && cmax - cur > all - cmax && cmax - cur > (all >> 4) &&
        cmax - (all - cur) > all - cmax && cmax - (all - cur) > (all >> 4) && cmax - cmin > (all >> 2) &&
        (tx_ != 0 || clmax - clmin > (all >> 3))) {
        newTx_ = int32_t(tmax);
    } else {
        newTx_ = int32_t(tx_);
    }
}

void T85Encoder::AddRow(const uint8_t *row) {
    if (y_ >= height_) return;
    uint8_t *cur = rows_[0];
    const uint8_t *prev = rows_[1];
    const uint8_t *prev2 = rows_[2];
    const size_t last = rowBytes_ - 1;
    // Typical prediction: the row equals the previous one.
    const bool typical =
        row != nullptr ? RowsEqual(row, prev, last) && (row[last] & lastMask_) == prev[last] : IsBlank(prev, rowBytes_);
    // After a typical row the two rows kept are the same; a typical row after it
    // need not be stored (a page of blank rows is read once and not copied).
    const bool store = !(typical && prevTypical_);
    if (store) {
        if (row != nullptr) {
            std::memcpy(cur, row, rowBytes_);
            cur[last] &= lastMask_;
        } else {
            std::memset(cur, 0, rowBytes_);
        }
    }
    if (inStripe_ == 0) StripeStart();

    Regs r = regs_;
    Code<true>(r, kTpContext, typical == prevTypical_ ? 1 : 0);
    prevTypical_ = typical;
    if (!typical) {
        if (newTx_ < 0) CountRow();  // a row that counts for the adaptive-template choice
        const int which = (bmi_ ? 4 : 0) | (tx_ != 0 ? 2 : 0) | (skewed_ ? 1 : 0);
        switch (which) {
        case 0: CodeRow<false, false>(r, cur, prev, prev2); break;
        case 1: CodeRow<false, true>(r, cur, prev, prev2); break;
        case 2: CodeRow<true, false>(r, cur, prev, prev2); break;
        case 3: CodeRow<true, true>(r, cur, prev, prev2); break;
        case 4: CodeRowBmi<false, false>(r, cur, prev, prev2); break;
        case 5: CodeRowBmi<false, true>(r, cur, prev, prev2); break;
        case 6: CodeRowBmi<true, false>(r, cur, prev, prev2); break;
        default: CodeRowBmi<true, true>(r, cur, prev, prev2); break;
        }
    }
    regs_ = r;
    ++y_;
    if (++inStripe_ == l0_ || y_ == height_) {
        StripeEnd();
        inStripe_ = 0;
    }
    if (newTx_ < 0 && cAll_ > 2048) Decide();

    // The current row becomes the previous one.
    if (store) {
        rows_[0] = rows_[2];
        rows_[2] = rows_[1];
        rows_[1] = cur;
    }
}

}  // namespace imx
