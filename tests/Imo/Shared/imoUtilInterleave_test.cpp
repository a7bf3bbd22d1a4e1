// Tests of the interleavers (worked examples, and every member against a
// pixel-by-pixel reference over random lines of every width 0..70 at every
// start position 0..40, with guard bytes around the destination line), the
// spreading and split tables, the splitters and the dot doubling.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the packing of separate bit planes into pixel fields, and the reverse splitting, from two
// sides. Hand-worked examples fix the tables and the bit order. A slow reference then covers many
// widths and start positions: Interleavers lists each function with the layout of its field, and
// CheckInterleaver fills planes and line with random bytes, builds the expected line with Sample
// and PutField, and compares the complete buffers. The generators have fixed seeds, so a failing
// combination comes back on the next run.
TEST(ImoUtilInterleave, SpreadAndSplitTables) {
    using namespace imo::util;
    // The leftmost pixel sits in the most significant bits of an entry, and a source bit becomes
    // the top bit of its field. Bit 0x01 is the eighth pixel, so it sets the top bit of the last
    // nibble, giving 8.
    EXPECT_EQ(ImoUtil1b4bItlv[0x80], 0x80000000u);  // bytes 80 00 00 00
    EXPECT_EQ(ImoUtil1b4bItlv[0x01], 0x00000008u);  // bytes 00 00 00 08
    EXPECT_EQ(ImoUtil1b4bItlv[0xFF], 0x88888888u);
    EXPECT_EQ(ImoUtil1b2bItlv[0x01], 0x0002u);  // bytes 00 02
    EXPECT_EQ(ImoUtil1b2bItlv[0x80], 0x8000u);
    EXPECT_EQ(ImoUtil1b2bItlv[0xFF], 0xAAAAu);
    EXPECT_EQ(ImoUtil1b8bItlv[0x81], 0x8000000000000080ull);
    EXPECT_EQ(ImoUtil1b8bItlv[0x40], 0x0080000000000000ull);
    // 0x1B is the pixel sequence 00 01 10 11. Its high bits are 0011, or 3, and its low bits 0101,
    // or 5.
    EXPECT_EQ(ImoUtilDotSplit2b1[0x1B], (std::array<uint8_t, 2>{0x03, 0x05}));
    EXPECT_EQ(ImoUtilDotSplit2b1[0xFF], (std::array<uint8_t, 2>{0x0F, 0x0F}));
    EXPECT_EQ(ImoUtilDotSplit2b1[0x80], (std::array<uint8_t, 2>{0x08, 0x00}));
    // The index is four pixels, each of which appears twice in the result: 5 is 0101 and becomes
    // 00110011, or 0x33.
    EXPECT_EQ(ImoUtilDoubleDot1, (std::array<uint8_t, 16>{0x00, 0x03, 0x0C, 0x0F, 0x30, 0x33, 0x3C, 0x3F, 0xC0, 0xC3,
                                                          0xCC, 0xCF, 0xF0, 0xF3, 0xFC, 0xFF}));
}

// ---- Worked examples

TEST(ImoUtilInterleave, CMYK4to4Examples) {
    // Only the first plane is set, and it supplies the top bit of the nibble, so every written
    // pixel reads as 8.
    const uint8_t ff = 0xFF, z = 0;
    struct {
        uint32_t x, width;
        // The bytes before the call show that neighbours survive: at x 1 over 0x77 the line reads
        // 7, then eight nibbles of 8, then 7 again. A width of 0 must change nothing, even at an
        // odd start.
        Bytes before, after;
    } const cases[] = {
        {0, 8, Bytes(8, 0), {0x88, 0x88, 0x88, 0x88, 0, 0, 0, 0}},
        {1, 8, Bytes(8, 0), {0x08, 0x88, 0x88, 0x88, 0x80, 0, 0, 0}},
        {1, 8, Bytes(8, 0x77), {0x78, 0x88, 0x88, 0x88, 0x87, 0x77, 0x77, 0x77}},
        {0, 3, Bytes(8, 0x11), {0x88, 0x81, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
        {0, 0, Bytes(8, 0x5A), Bytes(8, 0x5A)},
        {5, 0, Bytes(8, 0x5A), Bytes(8, 0x5A)},
    };
    for (const auto &c : cases) {
        // The line is handed over as 32-bit words, so it needs the alignment of a word type.
        alignas(8) uint8_t line[8];
        std::memcpy(line, c.before.data(), 8);
        ImoUtilScanInterleaveCMYK4to4(reinterpret_cast<uint32_t *>(line), c.x, c.width, &ff, &z, &z, &z);
        EXPECT_EQ(Bytes(line, line + 8), c.after) << "x " << c.x << " width " << c.width;
    }
}

TEST(ImoUtilInterleave, OtherExamples) {
    {
        // 2xGray1to4, width 1, both grays set: nibble 0101 at pixel x.
        const uint8_t g = 0x80;
        alignas(8) uint8_t line[8] = {};
        ImoUtilScanInterleave2xGray1to4(reinterpret_cast<uint32_t *>(line), 3, 1, &g, &g);
        // Pixel 3 is the low nibble of byte 1. In the 9-pixel line below, pixel 8 is the high
        // nibble of byte 4, which gives 0x50.
        EXPECT_EQ(Bytes(line, line + 8), (Bytes{0, 0x05, 0, 0, 0, 0, 0, 0}));
        // Also as the last pixel of a line of 9.
        const uint8_t g9[2] = {0x00, 0x80};
        alignas(8) uint8_t line9[8] = {};
        ImoUtilScanInterleave2xGray1to4(reinterpret_cast<uint32_t *>(line9), 0, 9, g9, g9);
        EXPECT_EQ(Bytes(line9, line9 + 8), (Bytes{0, 0, 0, 0, 0x50, 0, 0, 0}));
    }
    {
        const uint8_t k = 0x80, h = 0x40;
        alignas(8) uint8_t line[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        ImoUtilScanInterleaveKH2to2(reinterpret_cast<uint16_t *>(line), 0, 8, &k, &h);
        // The first plane supplies the upper bit of each pair: pixel 0 is 10 and pixel 1 is 01, so
        // the byte is 1001 0000. Eight pixels fill two bytes, and the last two keep 0xFF.
        EXPECT_EQ(Bytes(line, line + 4), (Bytes{0x90, 0x00, 0xFF, 0xFF}));
    }
    {
        const uint8_t c = 0xFF, m = 0x0F, y = 0xF0;
        alignas(8) uint8_t line[4] = {};
        ImoUtilScanInterleaveCMY3to4(reinterpret_cast<uint32_t *>(line), 0, 8, &c, &m, &y);
        // The first four pixels have c and y set, 1010 or A; the last four have c and m, 1100 or
        // C. The lowest bit of the field stays 0.
        EXPECT_EQ(Bytes(line, line + 4), (Bytes{0xAA, 0xAA, 0xCC, 0xCC}));
        const uint8_t g = 0xC0;
        ImoUtilScanInterleaveGray1to4(reinterpret_cast<uint32_t *>(line), 2, 2, &g);
        // Pixels 2 and 3 change from A to 1, so the whole nibble is replaced, not merely its
        // lowest bit.
        EXPECT_EQ(Bytes(line, line + 4), (Bytes{0xAA, 0x11, 0xCC, 0xCC}));
    }
}

// ---- Every interleaver against the field rule

struct Interleaver {
    const char *name;
    unsigned n;               // output bits per pixel
    unsigned wordBytes;       // destination word size
    unsigned srcBits;         // bits per pixel of each source plane
    // There is one entry per source plane, so the length of this list also tells CheckInterleaver
    // how many planes to create.
    std::vector<int> shifts;  // where each plane's sample goes in the field
    // Hides the differing word types and plane counts behind one signature; the planes arrive in
    // the same order as the shifts.
    std::function<void(uint8_t *, uint32_t, uint32_t, const std::vector<const uint8_t *> &)> call;
};

// Reads pixel i with the leftmost bit first. In 0x1B with 2 bits per pixel, pixel 1 is bits 2 and
// 3 from the left, 01, so the result is 1.
uint32_t Sample(const Bytes &plane, unsigned bits, uint64_t i) {
    uint32_t v = 0;
    for (unsigned b = 0; b < bits; ++b) {
        const uint64_t pos = i * bits + b;
        v = v << 1 | ((plane[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return v;
}

// Writes zeros as well as ones, because the line starts with random content and the complete field
// must be replaced. With n 4, pixel 3 covers bits 12 to 15, the low nibble of the second byte
// after base.
void PutField(Bytes &line, size_t base, uint64_t pixel, unsigned n, uint32_t v) {
    for (unsigned b = 0; b < n; ++b) {
        const uint64_t pos = pixel * n + b;
        const uint8_t mask = static_cast<uint8_t>(0x80 >> (pos % 8));
        if ((v >> (n - 1 - b)) & 1)
            line[base + pos / 8] |= mask;
        else
            line[base + pos / 8] &= static_cast<uint8_t>(~mask);
    }
}

// The remaining arguments are pasted inside the lambda, which is why the list can write p[0], p[1]
// and so on: they name the lambda's own parameter.
#define I(T, fn, ...)                                                               \
    [](uint8_t *d, uint32_t x, uint32_t w, const std::vector<const uint8_t *> &p) { \
        fn(reinterpret_cast<T *>(d), x, w, __VA_ARGS__);                            \
    }

const std::vector<Interleaver> &Interleavers() {
    // Field bits without a shift are expected to be 0: bits 4 and 0 for 2xCMY3to8, bit 0 for
    // CMY3to4, and the upper three bits for Gray1to4.
    static const std::vector<Interleaver> list = {
        {"CMY3to4", 4, 4, 1, {3, 2, 1}, I(uint32_t, ImoUtilScanInterleaveCMY3to4, p[0], p[1], p[2])},
        {"CMYK4to4", 4, 4, 1, {3, 2, 1, 0}, I(uint32_t, ImoUtilScanInterleaveCMYK4to4, p[0], p[1], p[2], p[3])},
        {"Gray1to4", 4, 4, 1, {0}, I(uint32_t, ImoUtilScanInterleaveGray1to4, p[0])},
        {"KH2to2", 2, 2, 1, {1, 0}, I(uint16_t, ImoUtilScanInterleaveKH2to2, p[0], p[1])},
        {"Gray1to1", 1, 4, 1, {0}, I(uint32_t, ImoUtilScanInterleaveGray1to1, p[0])},
        {"Gray4to4", 4, 4, 4, {0}, I(uint32_t, ImoUtilScanInterleaveGray4to4, p[0])},
        {"Gray2to2", 2, 2, 2, {0}, I(uint16_t, ImoUtilScanInterleaveGray2to2, p[0])},
        {"2xCMY3to8",
         8,
         8,
         1,
         {7, 6, 5, 3, 2, 1},
         I(uint64_t, ImoUtilScanInterleave2xCMY3to8, p[0], p[1], p[2], p[3], p[4], p[5])},
        {"2xCMYK4to8",
         8,
         8,
         1,
         {7, 6, 5, 4, 3, 2, 1, 0},
         I(uint64_t, ImoUtilScanInterleave2xCMYK4to8, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])},
        {"2xGray1to4", 4, 4, 1, {2, 0}, I(uint32_t, ImoUtilScanInterleave2xGray1to4, p[0], p[1])},
    };
    return list;
}

// Runs one interleaver on a random line and compares the whole destination,
// guards included, with the field rule applied pixel by pixel.
void CheckInterleaver(const Interleaver &il, uint32_t width, uint32_t x, std::mt19937 &rng) {
    constexpr size_t kGuard = 16;
    std::vector<Bytes> planes;
    std::vector<const uint8_t *> ptrs;
    for (size_t k = 0; k < il.shifts.size(); ++k) {
        // The plane has just the bytes its pixels need. At width 9 with 1 bit, the second byte has
        // seven random bits after the last pixel, and none of them may reach the line.
        Bytes p((width * il.srcBits + 7) / 8);
        for (auto &b : p) b = static_cast<uint8_t>(rng());
        planes.push_back(std::move(p));
    }
    for (auto &p : planes) ptrs.push_back(p.data());

    // The line: whole words up to the last written pixel, then guards.
    const size_t lineBytes = ((uint64_t{x + width} * il.n + 8 * il.wordBytes - 1) / (8 * il.wordBytes)) * il.wordBytes;
    Bytes buf(lineBytes + 2 * kGuard);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    // Starting from a copy makes the guards, the pixels before x and the remainder of the last
    // word part of the comparison.
    Bytes expected = buf;
    for (uint32_t i = 0; i < width; ++i) {
        uint32_t v = 0;
        for (size_t k = 0; k < planes.size(); ++k) v |= Sample(planes[k], il.srcBits, i) << il.shifts[k];
        PutField(expected, kGuard, x + i, il.n, v);
    }
    il.call(buf.data() + kGuard, x, width, ptrs);
    if (buf != expected) {
        // The buffers are known to differ, so this search ends inside them.
        size_t at = 0;
        while (buf[at] == expected[at]) ++at;
        // The offset counts from the start of the line: a negative number means the front guard
        // was changed, and one at or beyond the line length means the rear guard.
        ADD_FAILURE() << il.name << " x " << x << " width " << width << ": line offset "
                      << static_cast<long>(at) - static_cast<long>(kGuard) << " found " << int(buf[at]) << " expected "
                      << int(expected[at]);
    }
}

TEST(ImoUtilInterleave, EveryInterleaverMatchesTheFieldRule) {
    std::mt19937 rng(1222);
    for (const Interleaver &il : Interleavers())
        for (uint32_t width = 0; width <= 70; ++width)
            for (uint32_t x = 0; x <= 40; ++x) {
                CheckInterleaver(il, width, x, rng);
                // Failures from CheckInterleaver are not fatal, so without this return a single
                // mistake could be reported for thousands of combinations.
                if (HasFailure()) return;
            }
}

// Lines of 128 pixels and more go 16 or 32 source bytes at a time where the
// processor allows (at an odd start from 264 pixels on, with the last block
// overlapping the one before); the seams between blocks and the rest must not
// show.
TEST(ImoUtilInterleave, WideLinesMatchTheFieldRule) {
    std::mt19937 rng(99);
    // Besides the values around 128, 256 and 264, the widths 135, 263, 271 and 391 are 7 above a
    // multiple of 8 and so end in a partly used source byte.
    const uint32_t widths[] = {127, 128, 129, 135, 255, 256, 257, 263, 264, 265, 271, 272, 384, 391, 520, 1000, 4960};
    for (const Interleaver &il : Interleavers())
        for (uint32_t width : widths)
            for (uint32_t x : {0u, 1u, 2u, 3u, 7u, 8u, 31u, 40u}) {
                CheckInterleaver(il, width, x, rng);
                if (HasFailure()) return;
            }
}

// ---- Splitters and dot doubling

TEST(ImoUtilInterleave, Splitters24And32) {
    // The same bytes serve as four 24-bit pixels or three 32-bit pixels.
    const Bytes src = {1, 2, 3, 4, 5, 6, 7, 8, 50, 0x80, 0x7F, 0};
    Bytes d0(5, 0xEE), d1(5, 0xEE), d2(5, 0xEE);
    ImoUtilScanSplit24b8(src.data(), 4, d0.data(), d1.data(), d2.data());
    EXPECT_EQ(d0, (Bytes{1, 4, 7, 0x80, 0xEE}));
    EXPECT_EQ(d1, (Bytes{2, 5, 8, 0x7F, 0xEE}));
    EXPECT_EQ(d2, (Bytes{3, 6, 50, 0, 0xEE}));
    ImoUtilScanSplit24b8Inv(src.data(), 2, d0.data(), d1.data(), d2.data());
    // Only two pixels are inverted, as 255 minus the value, so the later bytes still hold the
    // result of the previous call. The order of the calls in this test therefore matters.
    EXPECT_EQ(d0, (Bytes{254, 251, 7, 0x80, 0xEE}));
    EXPECT_EQ(d1, (Bytes{253, 250, 8, 0x7F, 0xEE}));
    ImoUtilScanSplit24b8Lab(src.data() + 8, 1, d0.data(), d1.data(), d2.data());
    EXPECT_EQ(d0[0], 50);
    // The second and third channels are shifted by 128: 0x80 becomes 0x00 and 0x7F becomes 0xFF,
    // while the first channel stays 50.
    EXPECT_EQ(d1[0], 0x00);
    EXPECT_EQ(d2[0], 0xFF);
    EXPECT_EQ(d0[1], 251);

    Bytes e0(4, 0xEE), e1(4, 0xEE), e2(4, 0xEE), e3(4, 0xEE);
    ImoUtilScanSplit32b8(src.data(), 3, e0.data(), e1.data(), e2.data(), e3.data());
    EXPECT_EQ(e0, (Bytes{1, 5, 50, 0xEE}));
    EXPECT_EQ(e3, (Bytes{4, 8, 0, 0xEE}));
    ImoUtilScanSplit32b8Inv(src.data(), 1, e0.data(), e1.data(), e2.data(), e3.data());
    EXPECT_EQ(e0, (Bytes{254, 5, 50, 0xEE}));
    EXPECT_EQ(e1, (Bytes{253, 6, 0x80, 0xEE}));
    EXPECT_EQ(e2, (Bytes{252, 7, 0x7F, 0xEE}));
    EXPECT_EQ(e3, (Bytes{251, 8, 0, 0xEE}));
}

TEST(ImoUtilInterleave, Split2b1) {
    // Results are packed from the left: four pixels of 0x1B give high bits 0011 in the upper
    // nibble, 0x30, with the rest of the byte 0. At width 9 the last pixel, 10, opens a second
    // byte with 0x80 in the high plane and 0x00 in the low one. The closing 0xEE must survive.
    struct {
        uint32_t width;
        Bytes src, high, low;
    } const cases[] = {
        {4, {0x1B}, {0x30, 0xEE}, {0x50, 0xEE}},
        {8, {0x1B, 0xFF}, {0x3F, 0xEE}, {0x5F, 0xEE}},
        {9, {0x1B, 0xFF, 0x80}, {0x3F, 0x80, 0xEE}, {0x5F, 0x00, 0xEE}},
        {1, {0x40}, {0x00, 0xEE}, {0x80, 0xEE}},
        {0, {}, {0xEE}, {0xEE}},
    };
    for (const auto &c : cases) {
        Bytes hi(c.high.size(), 0xEE), lo(c.low.size(), 0xEE);
        ImoUtilScanSplit2b1(c.src.data(), c.width, hi.data(), lo.data());
        EXPECT_EQ(hi, c.high) << c.width;
        EXPECT_EQ(lo, c.low) << c.width;
    }
}

TEST(ImoUtilInterleave, DoubleDot) {
    // Two bytes are written for every source byte that is begun: width 4 needs only 0xCC, yet the
    // second byte changes from 0xEE to 0x00. The output buffer must therefore have room for both.
    struct {
        uint32_t width;
        Bytes src, out;
    } const cases[] = {
        {4, {0xA0}, {0xCC, 0x00, 0xEE}},
        {8, {0x5A}, {0x33, 0xCC, 0xEE}},
        {9, {0x01, 0x80}, {0x00, 0x03, 0xC0, 0x00, 0xEE}},
        {0, {}, {0xEE}},
    };
    for (const auto &c : cases) {
        Bytes out(c.out.size(), 0xEE);
        ImoUtilScanDoubleDot1b(c.src.data(), c.width, out.data());
        EXPECT_EQ(out, c.out) << c.width;
    }
}

}  // namespace
