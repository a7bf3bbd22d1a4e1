// Tests of the scan expanders (worked examples, and every member against a
// pixel-by-pixel reference over random lines of every width 0..70 and some
// wide ones, with guard bytes around the output), the ImoScanExpander table and the gray-adjust table.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A 3-bit level is v * 255 / 7 rounded, so 2 gives 72.9 and becomes 73; a 2-bit level is v * 85.
// The 1-bit table expands four pixels at once with the highest bit first: index 8, binary 1000,
// sets only the first byte.
TEST(ImoUtilScan, ConstantTablesFollowTheirRules) {
    using namespace imo::util;
    EXPECT_EQ(ImoUtilDotExp3b8b, (std::array<uint8_t, 8>{0, 36, 73, 109, 146, 182, 219, 255}));
    EXPECT_EQ(ScanExpandBlack1to8LUT[5], (std::array<uint8_t, 4>{0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(ScanExpandBlack1to8LUT[8], (std::array<uint8_t, 4>{0xFF, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ScanExpandBlack1to8LUT[15], (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(ScanExpandBlack2to8LUT, (std::array<uint8_t, 4>{0x00, 0x55, 0xAA, 0xFF}));
}

// ---- Worked examples

Bytes RunInto(const std::function<void(uint8_t *)> &fn, size_t n) {
    // Runs an expander on a buffer with four spare bytes and returns all of it. Paired with
    // WithGuard, one comparison checks both the pixels and that the spare bytes still hold 0xA5.
    Bytes out(n + 4, 0xA5);
    fn(out.data());
    return out;
}

Bytes WithGuard(Bytes b) {
    b.insert(b.end(), {0xA5, 0xA5, 0xA5, 0xA5});
    return b;
}

TEST(ImoUtilScan, WorkedExamples) {
    {
        const uint8_t c = 0x80, m = 0x00, y = 0x80, k = 0x00;
        EXPECT_EQ(RunInto([&](uint8_t *d) { ImoUtilScanExpandCMYK4to8(d, 1, &c, &m, &y, &k); }, 4),
                  WithGuard({0xFF, 0x00, 0xFF, 0x00}));
    }
    {
        // Read from the top, the bits are 000 111 110, so the levels are 0, 7 and 6, and 6 widens
        // to 219 = 0xDB. The third sample crosses from the first byte into the second. CMY output
        // still has four bytes per pixel, with the last one 0.
        const uint8_t p[3] = {0x1F, 0x00, 0x00};
        EXPECT_EQ(RunInto([&](uint8_t *d) { ImoUtilScanExpandCMY9to8(d, 3, p, p, p); }, 12),
                  WithGuard({0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0xDB, 0xDB, 0xDB, 0}));
    }
    {
        // 0x1B holds the 2-bit samples 0, 1, 2, 3 and 0xE4 holds 3, 2, 1, 0. Width 6 stops after
        // two samples of the second byte.
        const uint8_t c[2] = {0x1B, 0xE4}, z[2] = {0, 0};
        const Bytes out = RunInto([&](uint8_t *d) { ImoUtilScanExpandCMY6to8(d, 6, c, z, z); }, 24);
        Bytes cyan;
        for (int i = 0; i < 6; ++i) cyan.push_back(out[4 * i]);
        EXPECT_EQ(cyan, (Bytes{0, 85, 170, 255, 255, 170}));
    }
    {
        // Width 9: pixel 8 (alone in the partial group) with dark and light cyan.
        const uint8_t k[2] = {0, 0}, c[2] = {0, 0x80}, lc[2] = {0, 0x80}, m[2] = {0xFF, 0x00}, lm[2] = {0x0F, 0};
        // Arguments come as K, C, M, Y, light c, light m, while the output order is C, M, Y, K.
        // The dark bit counts 170 and the light bit 85, so both together reach 255. Pixel 8 starts
        // at byte 32, and byte 36 is the first one past the line.
        const Bytes out = RunInto([&](uint8_t *d) { ImoUtilScanExpandKCMYcm6to8(d, 9, k, c, m, k, lc, lm); }, 36);
        EXPECT_EQ(out[32], 255);
        EXPECT_EQ(out[1], 170);   // pixel 0: dark magenta only
        EXPECT_EQ(out[29], 255);  // pixel 7: dark and light magenta
        EXPECT_EQ(out[36], 0xA5);
    }
    {
        // Width 12 uses only the upper half of the second byte; its lower four bits belong to no
        // pixel.
        const uint8_t k[2] = {0xA5, 0xF0};
        EXPECT_EQ(RunInto([&](uint8_t *d) { ImoUtilScanExpandBlack1to8(d, 12, k); }, 12),
                  WithGuard({0xFF, 0, 0xFF, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
    {
        const uint8_t g[2] = {0x1B, 0xC0};
        EXPECT_EQ(RunInto([&](uint8_t *d) { ImoUtilScanExpandGray2to8(d, 5, g); }, 20),
                  WithGuard({0, 0, 0, 0, 0, 0, 0, 85, 0, 0, 0, 170, 0, 0, 0, 255, 0, 0, 0, 255}));
    }
    {
        const uint8_t z = 0;
        // A width of 0 must write nothing, so the whole four-byte buffer remains as it was.
        EXPECT_EQ(RunInto([&](uint8_t *d) { ImoUtilScanExpandCMYK4to8(d, 0, &z, &z, &z, &z); }, 0), WithGuard({}));
    }
}

// ---- Every expander against the sample rule

enum class Out { CMYK, CMY, Gray, Black, KCMYcm };

// Describes one expander for the generic comparison: bits gives the depth of each plane, and its
// length is also the number of planes that are made and handed to call.
struct Expander {
    const char *name;
    std::vector<int> bits;  // per plane, in argument order
    Out out;
    std::function<void(uint8_t *, uint32_t, const std::vector<const uint8_t *> &)> call;
};

// Reads sample i bit by bit, highest bit first, so samples may cross byte borders. With 3 bits and
// i = 2 it takes bits 6, 7 and 8, the last from the next byte. It is slow on purpose-free simple
// arithmetic and shares no table with the expanders.
uint32_t Sample(const Bytes &plane, int bits, uint32_t i) {
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b) {
        const uint64_t pos = uint64_t{i} * bits + b;
        v = v << 1 | ((plane[pos / 8] >> (7 - pos % 8)) & 1);
    }
    return v;
}

// Spreads a level over 0..255 so that the highest one reaches 255: 1 * 255, 3 * 85, 15 * 17. Three
// bits have no whole factor, as 255 / 7 is not an integer, and need the list.
uint8_t Widen(uint32_t v, int bits) {
    static const uint8_t k3[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    switch (bits) {
    case 1: return static_cast<uint8_t>(v * 255);
    case 2: return static_cast<uint8_t>(v * 85);
    case 3: return k3[v];
    default: return static_cast<uint8_t>(v * 17);
    }
}

// Builds the expected line one pixel at a time from Sample and Widen, so it has no groups or tail
// that could go wrong in the same way as in an expander. Black gives one byte per pixel and the
// other kinds four; Gray puts its level in the K byte and leaves the rest 0.
Bytes Reference(const Expander &e, const std::vector<Bytes> &planes, uint32_t width) {
    Bytes out;
    for (uint32_t i = 0; i < width; ++i) {
        std::vector<uint8_t> s;
        for (size_t p = 0; p < planes.size(); ++p) s.push_back(Widen(Sample(planes[p], e.bits[p], i), e.bits[p]));
        switch (e.out) {
        case Out::CMYK: out.insert(out.end(), {s[0], s[1], s[2], s[3]}); break;
        case Out::CMY: out.insert(out.end(), {s[0], s[1], s[2], 0}); break;
        case Out::Gray: out.insert(out.end(), {0, 0, 0, s[0]}); break;
        case Out::Black: out.push_back(s[0]); break;
        case Out::KCMYcm: {
            // Widen has turned the single bits into 0 or 255, and dividing by 255 brings them back
            // to 0 or 1. Dark counts double: light alone gives 85, dark alone 170, both 255.
            // Planes 1 and 2 are the dark ones, 4 and 5 their light partners.
            const uint32_t c = 85 * (2 * (s[1] / 255) + s[4] / 255), m = 85 * (2 * (s[2] / 255) + s[5] / 255);
            out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(m), s[3], s[0]});
            break;
        }
        }
    }
    return out;
}

// These macros give expanders with different argument counts one common signature by unpacking the
// plane pointers in order. The indexes are not checked, so the number in the macro name must equal
// the number of entries in bits.
#define E1(fn) [](uint8_t *d, uint32_t w, const std::vector<const uint8_t *> &p) { fn(d, w, p[0]); }
#define E3(fn) [](uint8_t *d, uint32_t w, const std::vector<const uint8_t *> &p) { fn(d, w, p[0], p[1], p[2]); }
#define E4(fn) [](uint8_t *d, uint32_t w, const std::vector<const uint8_t *> &p) { fn(d, w, p[0], p[1], p[2], p[3]); }
#define E6(fn) \
    [](uint8_t *d, uint32_t w, const std::vector<const uint8_t *> &p) { fn(d, w, p[0], p[1], p[2], p[3], p[4], p[5]); }

// A new expander needs a row here to be covered by both comparison tests below. The bit depths
// must be in argument order, because the reference reads plane p with bits[p].
const std::vector<Expander> &Expanders() {
    static const std::vector<Expander> list = {
        {"CMY3to8", {1, 1, 1}, Out::CMY, E3(ImoUtilScanExpandCMY3to8)},
        {"CMY6to8", {2, 2, 2}, Out::CMY, E3(ImoUtilScanExpandCMY6to8)},
        {"CMY9to8", {3, 3, 3}, Out::CMY, E3(ImoUtilScanExpandCMY9to8)},
        {"CMY12to8", {4, 4, 4}, Out::CMY, E3(ImoUtilScanExpandCMY12to8)},
        {"CMYK4to8", {1, 1, 1, 1}, Out::CMYK, E4(ImoUtilScanExpandCMYK4to8)},
        {"CMYK6to8", {2, 2, 1, 1}, Out::CMYK, E4(ImoUtilScanExpandCMYK6to8)},
        {"CMYK7to8", {2, 2, 2, 1}, Out::CMYK, E4(ImoUtilScanExpandCMYK7to8)},
        {"CMYK8to8", {2, 2, 2, 2}, Out::CMYK, E4(ImoUtilScanExpandCMYK8to8)},
        {"CMYK12to8", {3, 3, 3, 3}, Out::CMYK, E4(ImoUtilScanExpandCMYK12to8)},
        {"CM8YK4to8", {4, 4, 2, 2}, Out::CMYK, E4(ImoUtilScanExpandCM8YK4to8)},
        {"CMYK16to8", {4, 4, 4, 4}, Out::CMYK, E4(ImoUtilScanExpandCMYK16to8)},
        {"KCMYcm6to8", {1, 1, 1, 1, 1, 1}, Out::KCMYcm, E6(ImoUtilScanExpandKCMYcm6to8)},
        {"Black1to8", {1}, Out::Black, E1(ImoUtilScanExpandBlack1to8)},
        {"Black2to8", {2}, Out::Black, E1(ImoUtilScanExpandBlack2to8)},
        {"Black3to8", {3}, Out::Black, E1(ImoUtilScanExpandBlack3to8)},
        {"Black4to8", {4}, Out::Black, E1(ImoUtilScanExpandBlack4to8)},
        {"Gray1to8", {1}, Out::Gray, E1(ImoUtilScanExpandGray1to8)},
        {"Gray2to8", {2}, Out::Gray, E1(ImoUtilScanExpandGray2to8)},
        {"Gray3to8", {3}, Out::Gray, E1(ImoUtilScanExpandGray3to8)},
        {"Gray4to8", {4}, Out::Gray, E1(ImoUtilScanExpandGray4to8)},
    };
    return list;
}

// Expands one line of `width` pixels, each plane exactly the bytes of its
// pixels (a heap block of that size, so a sanitizer build sees any read
// beyond) filled by fill(), into an area with guard bytes on both sides, and
// compares it with the sample rule.
::testing::AssertionResult LineMatchesTheRule(const Expander &e, uint32_t width, const std::function<uint8_t()> &fill) {
    constexpr size_t kGuard = 16;
    std::vector<Bytes> planes;
    std::vector<const uint8_t *> ptrs;
    for (int bits : e.bits) {
        // Rounds up to whole bytes: 5 pixels of 3 bits are 15 bits and take 2 bytes. The spare
        // bits at the end are filled as well, so an expander that lets them into the output is
        // caught. Width 0 gives empty planes.
        Bytes p((width * bits + 7) / 8);
        for (auto &b : p) b = fill();
        planes.push_back(std::move(p));
    }
    // The pointers are collected in a second loop, once planes has stopped growing, so that no
    // reallocation of it can follow.
    for (auto &p : planes) ptrs.push_back(p.data());
    const Bytes expected = Reference(e, planes, width);
    Bytes out(expected.size() + 2 * kGuard, 0xA5);
    e.call(out.data() + kGuard, width, ptrs);
    // got has the length of expected by construction, so when the two differ the search for the
    // first difference ends inside both.
    const Bytes got(out.begin() + kGuard, out.end() - kGuard);
    if (got != expected) {
        size_t at = 0;
        while (got[at] == expected[at]) ++at;
        return ::testing::AssertionFailure() << e.name << " width " << width << ": offset " << at << " found "
                                             << int(got[at]) << " expected " << int(expected[at]);
    }
    for (size_t i = 0; i < kGuard; ++i) {
        if (out[i] != 0xA5)
            return ::testing::AssertionFailure() << e.name << " width " << width << ": wrote before the line";
        if (out[out.size() - 1 - i] != 0xA5)
            return ::testing::AssertionFailure() << e.name << " width " << width << ": wrote past the line";
    }
    return ::testing::AssertionSuccess();
}

// The fixed seed makes every run use the same lines, so a failure can be repeated from the
// reported name, width and trial. The first trial sets every bit, including the spare ones behind
// the last pixel; the other three use random bytes.
TEST(ImoUtilScan, EveryExpanderMatchesTheSampleRule) {
    std::mt19937 rng(20261222);
    for (const Expander &e : Expanders())
        for (uint32_t width = 0; width <= 70; ++width)
            for (int trial = 0; trial < 4; ++trial)
                ASSERT_TRUE(
                    LineMatchesTheRule(e, width, [&] { return static_cast<uint8_t>(trial == 0 ? 0xFF : rng()); }))
                    << "trial " << trial;
}

// Lines of 32 pixels and more go in steps of 32 or 64 pixels where the
// processor allows, the rest in groups of 8 and a partial group; the seams
// between the steps, the groups and the tail must not show.
TEST(ImoUtilScan, WideLinesMatchTheSampleRule) {
    std::mt19937 rng(4960);
    // The widths lie on and next to multiples of 32 and 64 to give different remainders: 96 is 64
    // + 32 with no tail, 95 is 64 + 24 + 7, and 135 is 128 + 7, where a partial group follows the
    // wide steps directly.
    const uint32_t widths[] = {95, 96, 97, 127, 128, 135, 159, 191, 200, 1000, 4960};
    for (const Expander &e : Expanders())
        for (uint32_t width : widths)
            ASSERT_TRUE(LineMatchesTheRule(e, width, [&] { return static_cast<uint8_t>(rng()); }));
}

// Both versions get the same four words, and all 32 output bytes must agree. A change to the byte
// order in one of them has to be made in the other too.
TEST(ImoUtilScan, PortableChunkyPathEqualsTheFastOne) {
    std::mt19937_64 rng(7);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t c = rng(), m = rng(), y = rng(), k = rng();
        uint8_t a[32], b[32];
        imo::util::Chunky4x8(a, c, m, y, k);
        imo::util::Chunky4x8Portable(b, c, m, y, k);
        ASSERT_EQ(0, std::memcmp(a, b, 32)) << i;
    }
}

// ---- The dispatch table

TEST(ImoUtilScan, ScanExpanderSlotsInOrder) {
    ImoScanExpander t;
    // Zeroing first means that a slot the initialiser skips stays null and fails below, rather
    // than holding a chance value from the stack.
    std::memset(&t, 0, sizeof t);
    ImoUtilInitScanExpander(&t);
    ImoUtilInitScanExpander(&t);  // may be called again
    const void *slots[30];
    // The table is compared by position, not by member name, so this fixes its layout: 30 function
    // pointers from offset 0, the 20 expanders first and then the 10 interleavers. Moving or
    // inserting a member changes which function a slot number means and fails here.
    std::memcpy(slots, &t, sizeof slots);
    const void *expected[30] = {
        reinterpret_cast<const void *>(ImoUtilScanExpandCMY3to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMY6to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMY9to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMY12to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK4to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK6to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK7to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK8to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK12to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCM8YK4to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandCMYK16to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandKCMYcm6to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandBlack1to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandBlack2to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandBlack3to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandBlack4to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandGray1to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandGray2to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandGray3to8),
        reinterpret_cast<const void *>(ImoUtilScanExpandGray4to8),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveCMY3to4),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveCMYK4to4),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveGray1to4),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveKH2to2),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveGray1to1),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveGray4to4),
        reinterpret_cast<const void *>(ImoUtilScanInterleaveGray2to2),
        reinterpret_cast<const void *>(ImoUtilScanInterleave2xCMY3to8),
        reinterpret_cast<const void *>(ImoUtilScanInterleave2xCMYK4to8),
        reinterpret_cast<const void *>(ImoUtilScanInterleave2xGray1to4),
    };
    for (int i = 0; i < 30; ++i) EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
}

// ---- Gray adjust

TEST(ImoUtilScan, GrayAdjustSampleCurves) {
    // Brightness bends the curve like a power: the row for 25 fits 255 * sqrt(v / 255), so 64
    // gives 128, and the one for -25 fits v * v / 255, so 128 gives 64. Contrast keeps 128 in
    // place and spreads or squeezes the levels around it.
    struct {
        int32_t contrast, brightness;
        int f[6];  // f(1), f(32), f(64), f(128), f(192), f(254)
    } const cases[] = {
        {0, 0, {1, 32, 64, 128, 192, 254}},   {0, 25, {16, 90, 128, 181, 221, 254}},
        {0, -25, {0, 4, 16, 64, 145, 253}},   {25, 0, {1, 18, 43, 128, 213, 254}},
        {-25, 0, {2, 51, 85, 128, 171, 253}}, {-50, 0, {113, 127, 127, 128, 128, 142}},
    };
    const int at[6] = {1, 32, 64, 128, 192, 254};
    for (const auto &c : cases) {
        uint16_t t[768];
        ImoUtilInitGrayAdjust(t, c.contrast, c.brightness);
        for (int k = 0; k < 3; ++k) {
            const uint16_t w = k == 0 ? 74 : k == 1 ? 155 : 27;
            // Both ends are fixed for every setting. Even at contrast -50, where levels 1 to 254
            // are squeezed into about 113 to 142, entry 0 stays 0 and entry 255 stays full scale.
            EXPECT_EQ(t[256 * k], 0);
            EXPECT_EQ(t[256 * k + 255], 255 * w);
            for (int i = 0; i < 6; ++i) {
                // An entry is weight times curve value, so it must divide evenly. Only then does
                // the division below give back f itself; a curve rounded after weighting would
                // fail here.
                ASSERT_EQ(t[256 * k + at[i]] % w, 0);
                // One unit of difference is within what another pow may give.
                EXPECT_NEAR(t[256 * k + at[i]] / w, c.f[i], 1)
                    << "contrast " << c.contrast << " brightness " << c.brightness << " v " << at[i];
            }
        }
    }
    uint16_t t[768];
    // The neutral setting gets no tolerance: every entry must be exactly weight times level, so
    // that adjusted mappers agree with the plain ones.
    ImoUtilInitGrayAdjust(t, 0, 0);
    for (int v = 0; v < 256; ++v) {
        ASSERT_EQ(t[v], 74 * v);
        ASSERT_EQ(t[256 + v], 155 * v);
        ASSERT_EQ(t[512 + v], 27 * v);
    }
}

TEST(ImoUtilScan, GrayAdjustStaysInRangeForAnySetting) {
    const int32_t settings[] = {-1000000, -51, 50, 51, 1000000};
    for (int32_t c : settings)
        for (int32_t b : settings) {
            uint16_t t[768];
            ImoUtilInitGrayAdjust(t, c, b);
            // Only the red third is checked, against its largest entry 74 * 255 = 18870. Entries
            // are unsigned, so a value that went below zero would wrap to a large number and fail
            // as well.
            for (int v = 0; v < 256; ++v) ASSERT_LE(t[v], 74 * 255) << c << " " << b << " " << v;
        }
}

}  // namespace
