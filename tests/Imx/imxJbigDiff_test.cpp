// Differential tests of the engine's JBIG encoders: for every image, stripe
// height and band split, what our encoder hands to the callback is byte for byte
// what JBIG-KIT's T.85 encoder writes with the same options, and so is what the
// "reference" choice of the engine option hands over; JBIG-KIT's decoder gives
// back the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "imxEngine.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

const ImxTbl &T() { return *ImxEngineTable(); }

// Selects the encoder for the encoders created in its lifetime; "own" after.
struct Choice {
    explicit Choice(const char *which) { EXPECT_EQ(ImxEngineSetOption("jbigEncoder", which), 0); }
    ~Choice() { ImxEngineSetOption("jbigEncoder", "own"); }
};

// Runs the image through the slots in bands whose row counts cycle through
// `bands`; all areas' bytes in order.
std::vector<uint8_t> EncodeSlots(const char *which, const Bitmap &b, uint32_t l0, const std::vector<uint32_t> &bands) {
    void *h = nullptr;
    AreaQueue q;
    {
        Choice c(which);
        h = T().pfnImxJBIGEncoderInit(b.width, 0, AreaQueue::Cb, &q);
    }
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return {};
    const int64_t size[2] = {b.width, b.height};
    EXPECT_EQ(T().pfnImxJBIGImageBegin(h, size, l0), 0);
    size_t bi = 0;
    for (uint32_t y = 0; y < b.height;) {
        uint32_t n = bands[bi++ % bands.size()];
        n = std::min(n, b.height - y);
        EXPECT_EQ(T().pfnImxJBIGImageBandAdd(h, b.Row(y), n, b.stride), 0);
        y += n;
    }
    EXPECT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
    EXPECT_FALSE(q.protocolError);
    return q.Bytes();
}

// Number of ATMOVE marker segments in a stream (0xFF is never followed by 0x06
// inside coded data: a coded 0xFF is always followed by a stuff byte).
size_t AtMoves(const std::vector<uint8_t> &s) {
    size_t n = 0;
    for (size_t i = 20; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == 0x06) ++n;
    return n;
}

// Expects our bytes (and the reference choice's) to be JBIG-KIT's, and the
// decoded pixels to be the bitmap's.
void ExpectSameBytes(const Bitmap &b, uint32_t l0, const std::vector<uint32_t> &bands, const std::string &what,
                     bool decode = true, bool alsoReference = false) {
    const std::vector<uint8_t> packed = b.Packed();
    const std::vector<uint8_t> want = ReferenceT85(packed, b.width, b.height, l0);
    const std::vector<uint8_t> ours = EncodeSlots("own", b, l0, bands);
    const size_t d = FirstDifference(ours, want);
    EXPECT_TRUE(d == ours.size() && d == want.size())
        << what << ": first difference at byte " << d << " of " << ours.size() << " (reference " << want.size() << ")";
    if (alsoReference) {
        const std::vector<uint8_t> ref = EncodeSlots("reference", b, l0, bands);
        EXPECT_EQ(ref, want) << what << ": the reference choice differs from JBIG-KIT's encoder";
    }
    if (decode) {
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> bits;
        std::string msg;
        ASSERT_TRUE(DecodeFull(ours, &w, &h, &bits, &msg)) << what << ": " << msg;
        EXPECT_EQ(w, b.width) << what;
        EXPECT_EQ(h, b.height) << what;
        EXPECT_TRUE(bits == packed) << what << ": decoded pixels differ";
    }
}

std::string Name(const char *kind, uint32_t w, uint32_t h, uint32_t l0) {
    return std::string(kind) + " " + std::to_string(w) + "x" + std::to_string(h) + " l0 " + std::to_string(l0);
}

struct KindCase {
    Kind kind;
    uint32_t w, h, bandRows, l0, extraStride;
};

class JbigSameBytes : public ::testing::TestWithParam<KindCase> {};

TEST_P(JbigSameBytes, AsJbigKitWrites) {
    const KindCase c = GetParam();
    const Bitmap b = MakeBitmap(c.kind, c.w, c.h, c.w * 31 + c.h, c.extraStride);
    ExpectSameBytes(b, c.l0, {c.bandRows}, Name(KindName(c.kind), c.w, c.h, c.l0), true, true);
}

// The page kinds of the round trips, and the stripe heights 1, 2, 127, 128 and
// the page height on printed matter and a halftone.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JbigSameBytes,
    ::testing::Values(KindCase{Kind::Text, 1000, 300, 64, 128, 0}, KindCase{Kind::Halftone, 517, 257, 1, 128, 3},
                      KindCase{Kind::Random, 333, 129, 256, 128, 0}, KindCase{Kind::Blank, 64, 500, 100, 128, 0},
                      KindCase{Kind::CornerDot, 1001, 130, 7, 128, 1}, KindCase{Kind::Full, 9, 3, 2, 128, 0},
                      KindCase{Kind::Random, 1, 200, 3, 128, 0}, KindCase{Kind::Text, 777, 1, 1, 128, 0},
                      KindCase{Kind::Halftone, 640, 300, 50, 1, 0}, KindCase{Kind::Text, 800, 400, 256, 64, 2},
                      KindCase{Kind::Text, 13, 300, 128, 128, 0}, KindCase{Kind::Halftone, 13, 300, 1, 2, 0},
                      KindCase{Kind::Text, 1200, 300, 128, 1, 0}, KindCase{Kind::Text, 1200, 300, 128, 2, 0},
                      KindCase{Kind::Text, 1200, 300, 128, 127, 0}, KindCase{Kind::Text, 1200, 300, 128, 300, 0},
                      KindCase{Kind::Halftone, 999, 300, 128, 127, 0}, KindCase{Kind::Halftone, 999, 300, 100, 300, 0},
                      KindCase{Kind::Full, 1003, 260, 128, 128, 0}, KindCase{Kind::CornerDot, 8, 1, 1, 128, 0}),
    [](const ::testing::TestParamInfo<KindCase> &i) {
        return std::string(KindName(i.param.kind)) + "_" + std::to_string(i.param.w) + "x" + std::to_string(i.param.h) +
               "_band" + std::to_string(i.param.bandRows) + "_l0_" + std::to_string(i.param.l0);
    });

// A number in 0 .. n-1.
uint32_t Rnd(std::mt19937 &rng, uint32_t n) { return uint32_t(rng() % n); }

// Contents of the random images.
enum class Fill { Density, Blank, Black, AlternatingRows, RepeatedRows, Text, Halftone };

Bitmap RandomImage(std::mt19937 &rng, uint32_t w, uint32_t h, Fill fill) {
    if (fill == Fill::Text) return MakeBitmap(Kind::Text, w, h, rng());
    if (fill == Fill::Halftone) return MakeBitmap(Kind::Halftone, w, h, rng(), rng() % 3);
    Bitmap b(w, h, rng() % 3);
    const uint32_t density = 1 + rng() % 60;  // percent of black pixels
    for (uint32_t y = 0; y < h; ++y) {
        if (fill == Fill::RepeatedRows && y > 0 && rng() % 3 != 0) {
            std::copy_n(b.Row(y - 1), (w + 7) / 8, b.Row(y));
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            bool on = false;
            switch (fill) {
            case Fill::Blank: on = false; break;
            case Fill::Black: on = true; break;
            case Fill::AlternatingRows: on = y % 2 == 1; break;
            default: on = rng() % 100 < density; break;
            }
            if (on) b.Set(x, y);
        }
    }
    // Garbage past the width that the encoders must ignore.
    for (uint32_t y = 0; y < h; ++y)
        if (w % 8) b.Row(y)[(w - 1) / 8] |= uint8_t(0xFF >> (w % 8));
    return b;
}

TEST(JbigSameBytesRandom, ImagesOfRandomSizesContentsStripesAndBands) {
    std::mt19937 rng(20261225);
    const Fill fills[] = {Fill::Density,      Fill::Blank, Fill::Black,   Fill::AlternatingRows,
                          Fill::RepeatedRows, Fill::Text,  Fill::Halftone};
    const char *names[] = {"density", "blank", "black", "alternating", "repeated", "text", "halftone"};
    for (int i = 0; i < 60; ++i) {
        // Widths spread over 1 .. 10000 (mostly no multiple of 8), heights 1 .. 300;
        // the first image is the largest.
        const uint32_t w = i == 0 ? 10000 : uint32_t(std::exp2(double(rng() % 13301) / 1000.0));
        const uint32_t h = i == 0 ? 300 : 1 + Rnd(rng, 300);
        const int f = i % 7;
        const Bitmap b = RandomImage(rng, w, h, fills[f]);
        const uint32_t l0s[] = {1, 2, 127, 128, h, 1 + Rnd(rng, h + 5)};
        const uint32_t l0 = l0s[Rnd(rng, 6)];
        std::vector<uint32_t> bands;
        for (int k = 0; k < 5; ++k) bands.push_back(1 + Rnd(rng, 300));
        ExpectSameBytes(b, l0, bands, "image " + std::to_string(i) + ": " + Name(names[f], w, h, l0));
        if (HasFailure()) return;
    }
}

TEST(JbigSameBytesRandom, TinyImages) {
    // Small images in great number: stripe ends after few decisions, carries and
    // the flush's omitted bytes in every combination the seed reaches.
    std::mt19937 rng(85);
    for (int i = 0; i < 400; ++i) {
        const uint32_t w = 1 + Rnd(rng, 24), h = 1 + Rnd(rng, 12);
        const Bitmap b = RandomImage(rng, w, h, i % 2 ? Fill::Density : Fill::RepeatedRows);
        const uint32_t l0 = 1 + Rnd(rng, h + 1);
        ExpectSameBytes(b, l0, {1 + Rnd(rng, 5)}, "tiny " + std::to_string(i) + ": " + Name("random", w, h, l0),
                        i % 8 == 0);
        if (HasFailure()) return;
    }
}

TEST(JbigSameBytesRandom, RowsEqualToTheRowBeforeAtEveryDistanceFromAStripeBoundary) {
    // In stripe s the row at offset (s mod l0) repeats the row before it, and in
    // every other stripe a pair of repeats follows at the next offsets as well.
    std::mt19937 rng(7);
    for (uint32_t l0 : {5u, 8u, 16u}) {
        const uint32_t w = 203, h = l0 * l0 * 2;
        Bitmap b(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t s = y / l0, off = y % l0;
            const bool repeat = y > 0 && (off == s % l0 || (s % 2 == 1 && off == (s + 1) % l0));
            if (repeat) {
                std::copy_n(b.Row(y - 1), b.stride, b.Row(y));
            } else {
                for (uint32_t x = 0; x < w; ++x)
                    if (rng() % 5 == 0) b.Set(x, y);
            }
        }
        ExpectSameBytes(b, l0, {3, 17}, Name("repeats", w, h, l0));
    }
}

// Rows whose pixels repeat with the given period (at least 2; 0: no repeat,
// fresh random).
void FillPeriodic(Bitmap &b, uint32_t y0, uint32_t y1, uint32_t period, std::mt19937 &rng) {
    for (uint32_t y = y0; y < y1; ++y) {
        std::vector<uint8_t> cycle(period ? period : b.width);
        for (uint8_t &v : cycle) v = rng() % 2;
        if (period) cycle[0] = 1, cycle[1] = 0;  // never a constant row
        for (uint32_t x = 0; x < b.width; ++x)
            if (cycle[x % cycle.size()]) b.Set(x, y);
    }
}

TEST(JbigSameBytesRandom, AdaptivePixelMovesInTheFirstAMiddleAndTheLastStripe) {
    // Stripes of 16 rows; the stripes listed get rows that repeat with a period
    // the adaptive pixel can take, the others random rows. A move decided in a
    // stripe is written at the start of the next one (none after the last).
    struct AtCase {
        const char *what;
        std::vector<std::pair<uint32_t, uint32_t>> stripes;  // stripe, period
        size_t moves;                                        // ATMOVE segments expected
    };
    const AtCase cases[] = {
        {"first", {{0, 5}}, 1},
        {"middle", {{3, 3}}, 1},
        {"next to last", {{4, 8}}, 1},
        {"last", {{5, 6}}, 0},
        {"two moves", {{0, 4}, {2, 7}}, 2},
        {"move and back", {{1, 3}, {3, 0}}, 1},
        {"every stripe", {{0, 3}, {1, 4}, {2, 5}, {3, 6}, {4, 7}, {5, 8}}, 5},
    };
    std::mt19937 rng(3);
    for (const AtCase &c : cases) {
        Bitmap b(613, 96);
        for (uint32_t s = 0; s < 6; ++s) {
            uint32_t period = 0;
            for (const auto &sp : c.stripes)
                if (sp.first == s) period = sp.second;
            FillPeriodic(b, s * 16, s * 16 + 16, period, rng);
        }
        ExpectSameBytes(b, 16, {16}, c.what);
        const std::vector<uint8_t> want = ReferenceT85(b.Packed(), b.width, b.height, 16);
        EXPECT_EQ(AtMoves(want), c.moves) << c.what << ": the image no longer tests what it should";
    }
}

TEST(JbigSameBytesRandom, AdaptivePixelChoiceWaitsForMoreThan2048CountedPixels) {
    // Pixels are counted from column 8 to the third from the right: 1024 per row
    // at width 1034. Two rows of period 5, then random rows: with 2048 counted the
    // choice still waits and the random row stops the move; one column more and
    // the choice falls after the second row.
    for (const auto &[w, moves] : {std::pair<uint32_t, size_t>{1034, 0}, {1035, 1}}) {
        std::mt19937 rng(11);
        Bitmap b(w, 32);
        static constexpr uint8_t kCycles[2][5] = {{1, 0, 1, 1, 0}, {0, 1, 1, 0, 0}};
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (kCycles[y][x % 5]) b.Set(x, y);
        FillPeriodic(b, 2, 32, 0, rng);
        const std::string what = "width " + std::to_string(w);
        ExpectSameBytes(b, 16, {5}, what);
        EXPECT_EQ(AtMoves(ReferenceT85(b.Packed(), b.width, b.height, 16)), moves) << what;
    }
}

TEST(JbigSameBytesRandom, FuzzFindings) {
    // Inputs of the encoder fuzz target that once gave different bytes.
    static const std::vector<std::vector<uint8_t>> kInputs = {
        // White runs starting right of black pixels, counted for the adaptive
        // pixel as though every pixel to their left were white.
        {0xca, 0x00, 0x27, 0x0f, 0x20, 0x9f, 0x41, 0xbd, 0x5b, 0xcb, 0xb0, 0xf1, 0xd7, 0xbd, 0xa6, 0xec, 0x87, 0x07,
         0xd7, 0x77, 0xc6, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x3f, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf1, 0x3f,
         0xa6, 0x0d, 0xe6, 0x28, 0x1c, 0x5f, 0x78, 0xde, 0x20, 0x3f, 0x61, 0x8b, 0x1a, 0x92, 0x3f, 0x03, 0xbb, 0x37,
         0x68, 0x47, 0x2e, 0xea, 0xde, 0xc4, 0x63, 0x28, 0xc3, 0xcc, 0x12, 0x23, 0x9e, 0x9e, 0x71, 0x20, 0x21, 0x20,
         0x00, 0xf8, 0xdf, 0x01, 0x35, 0xc6, 0x37, 0xf5, 0xfb, 0x2a, 0xdf, 0x2a, 0x4a, 0x50, 0xf6, 0x32, 0x8a, 0xe0,
         0xad, 0xa0, 0x34, 0x2e, 0xf0, 0xf7, 0xb0, 0x32, 0x20, 0xf7, 0xf7, 0xe4, 0x62, 0x4c, 0x05, 0x5c, 0x6a, 0x2a,
         0xef, 0x25, 0x43, 0x10, 0x54, 0x4d, 0xd1, 0x9a, 0x96, 0x00, 0x98, 0xad, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d,
         0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d,
         0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d,
         0x2d, 0x2d, 0x01, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d,
         0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d,
         0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0x2d, 0xb5, 0x56, 0x10, 0x4f, 0x5a, 0x20, 0xd1, 0x4e, 0x7b, 0xb2,
         0x50, 0x2f, 0x7b, 0x78, 0xb4, 0x2d, 0x0e, 0x41, 0xf9, 0xf0, 0x05, 0xf3, 0xbf, 0x5b, 0xd8, 0x67, 0x04, 0x8c,
         0xc9, 0x6b, 0x5d, 0x60, 0x20, 0x94, 0x3b, 0xd7, 0x02, 0x73, 0x0b, 0xb5, 0x2e, 0x9f, 0xf4, 0xf4, 0x32, 0x1e,
         0xc1, 0x3e, 0xed, 0xd1, 0xf1, 0x76, 0x58, 0x83, 0x5a, 0xe4, 0x86, 0x40, 0xc6, 0x76, 0x20, 0x28, 0xc3, 0xcc,
         0x12, 0x23, 0x9e, 0x9e, 0x71, 0x20, 0x21, 0x20, 0x00, 0xf8, 0xdf, 0x01, 0x35, 0xc6, 0x37, 0xf5, 0xfb, 0x2a,
         0xdf, 0x2a, 0x4a, 0x50, 0xf6, 0x32, 0x8a, 0xe0, 0xad, 0xa0, 0x34, 0x2e, 0xf0, 0xf7, 0xb0, 0x32, 0x20, 0xf7,
         0xf7, 0xe4, 0x62, 0x4c, 0x05, 0x5c, 0x6a, 0x2a, 0xef, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
         0x00, 0x00, 0x00, 0x00, 0x00, 0x43, 0x10, 0x54, 0x4d, 0xd1, 0x9a, 0x96, 0x00, 0x98, 0xad, 0xb5, 0x56, 0x10,
         0x4f, 0x5a, 0x20, 0x0c, 0x41, 0xd5, 0x68, 0x72, 0x4e, 0xa3, 0x0d, 0xe0, 0x09, 0xf3, 0xf8, 0x31},
    };
    for (size_t i = 0; i < kInputs.size(); ++i) {
        uint32_t w, h, l0;
        std::vector<uint8_t> rows;
        ASSERT_TRUE(ImageFromFuzzInput(kInputs[i].data(), kInputs[i].size(), &w, &h, &l0, &rows));
        Bitmap b(w, h);
        b.bits = rows;
        ExpectSameBytes(b, l0, {7}, "finding " + std::to_string(i));
    }
}

TEST(JbigSameBytesRandom, NullBandsAndRowsNeverGivenAreBlankRows) {
    // Bands handed over as null (blank rows) between bands of printed matter,
    // and the rows after the last band never given: the same bytes as the
    // bitmap with those rows blank. Blank after blank is a typical row whose
    // predecessors are not stored again.
    const uint32_t w = 901, h = 700;
    const Bitmap b = MakeBitmap(Kind::Text, w, h, 21);
    Bitmap want(w, h);
    void *enc = nullptr;
    AreaQueue q;
    enc = T().pfnImxJBIGEncoderInit(w, 0, AreaQueue::Cb, &q);
    ASSERT_NE(enc, nullptr);
    const int64_t size[2] = {w, h};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(enc, size, 128), 0);
    const uint32_t bands[] = {40, 3, 1, 90, 128, 2, 200, 7};
    uint32_t y = 0;
    for (size_t i = 0; i < sizeof bands / sizeof bands[0]; ++i) {
        const uint32_t n = bands[i];
        const bool blank = i % 2 == 1;
        ASSERT_EQ(T().pfnImxJBIGImageBandAdd(enc, blank ? nullptr : b.Row(y), n, b.stride), 0);
        if (!blank)
            for (uint32_t r = 0; r < n; ++r) std::copy_n(b.Row(y + r), b.stride, want.Row(y + r));
        y += n;
    }
    ASSERT_EQ(T().pfnImxJBIGImageEnd(enc), 0);  // rows from y on: never given
    T().pfnImxJBIGEncoderDeinit(enc);
    const std::vector<uint8_t> ours = q.Bytes();
    const std::vector<uint8_t> ref = ReferenceT85(want.Packed(), w, h, 128);
    const size_t d = FirstDifference(ours, ref);
    EXPECT_TRUE(d == ours.size() && d == ref.size()) << "first difference at byte " << d;
}

TEST(JbigSameBytesRandom, BandsOfVariedRowCountsStraddlingStripes) {
    Bitmap b = MakeBitmap(Kind::Text, 1500, 700, 9);
    const Bitmap ht = MakeBitmap(Kind::Halftone, 1500, 700, 9);
    for (uint32_t y = 350; y < 700; ++y) std::copy_n(ht.Row(y), b.stride, b.Row(y));
    const std::vector<std::vector<uint32_t>> splits = {
        {128}, {1}, {127, 129}, {300, 3, 1, 200}, {700}, {64, 65, 66, 67, 5},
    };
    for (const auto &bands : splits) ExpectSameBytes(b, 128, bands, "bands from " + std::to_string(bands[0]), false);
    ExpectSameBytes(b, 100, {33, 250}, "stripes of 100", false);
}

}  // namespace
