// Tests of the colour mappers and the tone table LookupTableMatrix.
#include "imoUtil.h"
#include "imoUtilTestImage.h"
#include "recordingEngine.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using imotest::TestImage;

// ---- LookupTableMatrix

struct ToneCase {
    // One setting of the two controls with six spot checks on the resulting curve: at holds the
    // input level i and the value v expected there. Each check reads only the first 256 entries of
    // the table.
    int32_t contrast, brightness;
    struct {
        int i;
        uint16_t v;
    } at[6];
};

// The rows fit a line that turns about level 128. Contrast -25 halves the distance to 128, so 100
// gives 128 - 14 = 114 and 254 gives 128 + 63 = 191. Contrast 50 is a hard step between 127 and
// 128, and -50 is flat at 128 even with brightness 40. Brightness alone shifts the line and the
// result is cut to 0..255, so 245 + 10 stays 255.
TEST(ImoUtilMap, LookupTableMatrixValues) {
    const ToneCase cases[] = {
        {0, 0, {{0, 0}, {1, 1}, {128, 128}, {254, 254}, {255, 255}, {100, 100}}},
        {-50, 0, {{0, 128}, {1, 128}, {128, 128}, {254, 128}, {255, 128}, {64, 128}}},
        {-50, 40, {{0, 128}, {1, 128}, {128, 128}, {254, 128}, {255, 128}, {64, 128}}},
        {50, 0, {{0, 0}, {127, 0}, {128, 255}, {200, 255}, {255, 255}, {1, 0}}},
        {0, 10, {{0, 10}, {1, 11}, {244, 254}, {245, 255}, {255, 255}, {100, 110}}},
        {0, -10, {{0, 0}, {9, 0}, {10, 0}, {11, 1}, {255, 245}, {100, 90}}},
        {25, 0, {{0, 0}, {63, 0}, {64, 1}, {128, 128}, {191, 253}, {255, 255}}},
        {-25, 0, {{0, 64}, {1, 64}, {2, 65}, {100, 114}, {128, 128}, {254, 191}}},
    };
    for (const ToneCase &c : cases) {
        uint16_t t[768];
        LookupTableMatrix(t, c.contrast, c.brightness);
        for (const auto &e : c.at)
            EXPECT_EQ(t[e.i], e.v) << "contrast " << c.contrast << " brightness " << c.brightness << " entry " << e.i;
        // The 768 entries are three tables of 256, and a setting must give the same curve in all
        // three. Rising is meant loosely: equal neighbours pass, which the flat and the cut parts
        // of the curves need.
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(t[256 + i], t[i]) << i;
            ASSERT_EQ(t[512 + i], t[i]) << i;
            if (i > 0) {
                ASSERT_GE(t[i], t[i - 1]) << "the curve rises: " << i;
            }
        }
    }
}

TEST(ImoUtilMap, LookupTableMatrixStaysInRangeForAnySetting) {
    // The values start one step beyond the ±50 used above and go to the ends of int32_t, where a
    // plain sum or product of the two settings would overflow. All 36 pairs are run.
    const int32_t settings[] = {INT32_MIN, -1000, -51, 51, 1000, INT32_MAX};
    for (int32_t c : settings) {
        for (int32_t b : settings) {
            uint16_t t[768];
            LookupTableMatrix(t, c, b);
            // Checking the upper bound is enough, because entries are unsigned: a result of -1
            // stored without a cut would read 65535 and fail here too.
            for (int i = 0; i < 768; ++i) ASSERT_LE(t[i], 255) << c << " " << b << " " << i;
        }
    }
}

// ---- Gray from colour

// One-row images of n pixels with a given pixel size.
struct Row {
    // The width follows from the data: 9 bytes at 24 bits make 3 pixels. bits must be at least 8,
    // since bits / 8 is the divisor, and the byte count should be a whole number of pixels,
    // because the copy takes every byte while the width rounds down.
    Row(uint32_t fmt, uint8_t bits, const std::vector<uint8_t> &pixels)
        : image(fmt, static_cast<int64_t>(pixels.size() / (bits / 8)), 1, bits) {
        std::memcpy(image.Row(0), pixels.data(), pixels.size());
    }
    TestImage image;
};

// Copies the first n bytes of row 0. Callers mostly ask for one byte more than the mapper should
// write and expect 0xEE there, the value of an untouched destination byte, so a write past the
// last pixel shows up in the same comparison as the pixels.
std::vector<uint8_t> Out(TestImage &t, size_t n) { return std::vector<uint8_t>(t.Row(0), t.Row(0) + n); }

// Gray is (74 R + 155 G + 27 B) >> 8, and Lo is 255 minus that. The weights add up to 256, so
// white gives exactly 255. For B, G, R = 10, 20, 30 the sum is 270 + 3100 + 2220 = 5590, which
// shifts down to 21, and Lo is 234.
TEST(ImoUtilMap, BGRtoGrayHiAndLo) {
    // (B, G, R) triples, expected Hi gray, expected Lo gray.
    struct {
        uint8_t b, g, r, hi, lo;
    } const cases[] = {
        {0, 0, 255, 73, 182}, {255, 255, 255, 255, 0}, {0, 255, 0, 154, 101},
        {255, 0, 0, 26, 229}, {0, 0, 0, 0, 255},       {10, 20, 30, 21, 234},
    };
    for (const auto &c : cases) {
        for (uint8_t bits : {24, 32}) {
            std::vector<uint8_t> px = {c.b, c.g, c.r};
            // The fourth byte of a 32-bit pixel must have no influence on the gray, so it gets a
            // value that would disturb the sum if it were read.
            if (bits == 32) px.push_back(0x99);
            Row src(bits == 24 ? OCM_FORMAT_COLOR_BGR24 : OCM_FORMAT_COLOR_BGR32, bits, px);
            TestImage hi(OCM_FORMAT_GRAY8_HI, 1, 1, 8), lo(OCM_FORMAT_GRAY8_LO, 1, 1, 8);
            ImoUtilMapBGRtoGrayImageHi(&src.image.img, &hi.img);
            ImoUtilMapBGRtoGrayImageLo(&src.image.img, &lo.img);
            EXPECT_EQ(hi.Row(0)[0], c.hi) << int(bits) << " bits";
            EXPECT_EQ(lo.Row(0)[0], c.lo) << int(bits) << " bits";
            EXPECT_EQ(hi.Row(0)[1], 0xEE) << "byte after the last pixel";
        }
    }
}

TEST(ImoUtilMap, RGBtoGrayReadsThreeBytePixelsOfA24BitSource) {
    Row src(OCM_FORMAT_COLOR_RGB24, 24, {255, 0, 0, 0, 255, 0, 0, 0, 255});
    TestImage hi(OCM_FORMAT_GRAY8_HI, 3, 1, 8), lo(OCM_FORMAT_GRAY8_LO, 3, 1, 8);
    ImoUtilMapRGBtoGrayImageHi(&src.image.img, &hi.img);
    ImoUtilMapRGBtoGrayImageLo(&src.image.img, &lo.img);
    EXPECT_EQ(Out(hi, 4), (std::vector<uint8_t>{73, 154, 26, 0xEE}));
    EXPECT_EQ(Out(lo, 4), (std::vector<uint8_t>{182, 101, 229, 0xEE}));

    // A 16-bit destination still takes one byte per pixel from these two.
    TestImage wide(OCM_FORMAT_GRAY16_HI, 3, 1, 16);
    // Only three bytes change although the row has room for six. The BGR mappers in the next test
    // and the adjusted RGB mapper differ from this: they fill both bytes of a 16-bit sample.
    ImoUtilMapRGBtoGrayImageHi(&src.image.img, &wide.img);
    EXPECT_EQ(Out(wide, 4), (std::vector<uint8_t>{73, 154, 26, 0xEE}));
}

// A 16-bit sample is the 8-bit gray repeated in both bytes, that is gray * 257: 200 becomes 51400.
// Because both bytes are equal, the result is the same in either byte order. Lo inverts before it
// repeats, so 200 gives 55, 55.
TEST(ImoUtilMap, SixteenBitGrayDestination) {
    Row src(OCM_FORMAT_COLOR_BGR24, 24, {200, 200, 200, 0, 0, 255});
    TestImage hi(OCM_FORMAT_GRAY16_HI, 2, 1, 16), lo(OCM_FORMAT_GRAY16_LO, 2, 1, 16);
    ImoUtilMapBGRtoGrayImageHi(&src.image.img, &hi.img);
    ImoUtilMapBGRtoGrayImageLo(&src.image.img, &lo.img);
    uint16_t v;
    std::memcpy(&v, hi.Row(0), 2);
    EXPECT_EQ(v, 51400);
    EXPECT_EQ(Out(hi, 5), (std::vector<uint8_t>{200, 200, 73, 73, 0xEE}));
    EXPECT_EQ(Out(lo, 5), (std::vector<uint8_t>{55, 55, 182, 182, 0xEE}));
}

// A gray-adjust table of the identity curve, and one that maps every value to v / 2.
std::vector<uint16_t> AdjustTable(bool bHalf) {
    // The layout is that of the gray-adjust table: red at 0, green at 256, blue at 512, each entry
    // already multiplied by its weight. A mapper then needs just three lookups, a sum and a shift.
    // The largest sum, for white, is 256 * 255 = 65280 and still fits 16 bits.
    std::vector<uint16_t> t(768);
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t f = bHalf ? v / 2 : v;
        t[v] = static_cast<uint16_t>(74 * f);
        t[256 + v] = static_cast<uint16_t>(155 * f);
        t[512 + v] = static_cast<uint16_t>(27 * f);
    }
    return t;
}

// With the half table, red 255 looks up 74 * 127 = 9398, which shifts down to 36, and white gives
// 127. Lo inverts after the lookup, hence 219 and 128 for the same two pixels. The identity table
// must give the results of the plain mappers.
TEST(ImoUtilMap, AdjustedGrayMappers) {
    const auto identity = AdjustTable(false);
    const auto half = AdjustTable(true);
    Row bgr(OCM_FORMAT_COLOR_BGR32, 32, {0, 0, 255, 7, 255, 255, 255, 7});
    Row rgb(OCM_FORMAT_COLOR_RGB24, 24, {255, 0, 0, 255, 255, 255});
    struct {
        void (*fn)(const ImoImage *, ImoImage *, const uint16_t *);
        Row *src;
        const std::vector<uint16_t> *table;
        uint8_t bits;
        std::vector<uint8_t> expected;
    } const cases[] = {
        {ImoUtilMapBGRtoGrayImageHiAdjusted, &bgr, &identity, 8, {73, 255, 0xEE}},
        {ImoUtilMapBGRtoGrayImageLoAdjusted, &bgr, &identity, 8, {182, 0, 0xEE}},
        {ImoUtilMapBGRtoGrayImageHiAdjusted, &bgr, &half, 8, {36, 127, 0xEE}},
        {ImoUtilMapRGBtoGrayImageHiAdjusted, &rgb, &identity, 8, {73, 255, 0xEE}},
        {ImoUtilMapRGBtoGrayImageLoAdjusted, &rgb, &half, 8, {219, 128, 0xEE}},
        {ImoUtilMapRGBtoGrayImageHiAdjusted, &rgb, &identity, 16, {73, 73, 255, 255, 0xEE}},
        {ImoUtilMapBGRtoGrayImageLoAdjusted, &bgr, &identity, 16, {182, 182, 0, 0, 0xEE}},
    };
    int n = 0;
    for (const auto &c : cases) {
        TestImage dst(c.bits == 8 ? OCM_FORMAT_GRAY8_HI : OCM_FORMAT_GRAY16_HI, 2, 1, c.bits);
        c.fn(&c.src->image.img, &dst.img, c.table->data());
        EXPECT_EQ(Out(dst, c.expected.size()), c.expected) << "case " << n;
        ++n;
    }
}

// C, M and Y are dropped and K is copied as it stands. There is no inversion, since K already
// counts ink the way a Lo gray does, with 0 for white.
TEST(ImoUtilMap, CMYKtoGrayTakesTheKByte) {
    Row src(OCM_FORMAT_COLOR_CMYK32, 32, {1, 2, 3, 4, 5, 6, 7, 8});
    TestImage dst(OCM_FORMAT_GRAY8_LO, 2, 1, 8);
    ImoUtilMapCMYKtoGrayImageLo(&src.image.img, &dst.img);
    EXPECT_EQ(Out(dst, 3), (std::vector<uint8_t>{4, 8, 0xEE}));
}

// ---- Colour to CMY and CMYK

TEST(ImoUtilMap, RGBtoCMYKOnePixel) {
    // Each ink is 255 minus its colour, then the smallest of the three moves into K. (64, 128,
    // 192) gives inks 191, 127, 63, so K is 63 and 128, 64, 0 remain. The value is packed with C
    // in the lowest byte, then M, Y and K.
    struct {
        uint32_t r, g, b;
        uint64_t expected;
    } const cases[] = {
        {255, 255, 255, 0},
        {0, 0, 0, 0xFF000000u},
        {255, 0, 0, 0x00FFFF00u},
        {64, 128, 192, 128u | 64u << 8 | 0u << 16 | 63u << 24},
        {0x1FF, 0x100, 0x2FF, 0x0000FF00u},  // only the low 8 bits count: 255, 0, 255
    };
    for (const auto &c : cases) {
        // The preset fills all 64 bits, so the comparison also proves that the upper half is
        // written as zero and not left over.
        uint64_t out = 0xDEADBEEFDEADBEEFull;
        ImoUtilMapRGBtoCMYK(c.r, c.g, c.b, &out);
        EXPECT_EQ(out, c.expected) << c.r << " " << c.g << " " << c.b;
    }
}

TEST(ImoUtilMap, ColourToCMYAndCMYKImages) {
    // The same colours as BGR24, BGR32 and RGB24: (R, G, B) = (64, 128, 192), (255, 0, 0).
    Row bgr24(OCM_FORMAT_COLOR_BGR24, 24, {192, 128, 64, 0, 0, 255});
    Row bgr32(OCM_FORMAT_COLOR_BGR32, 32, {192, 128, 64, 9, 0, 0, 255, 9});
    Row rgb24(OCM_FORMAT_COLOR_RGB24, 24, {64, 128, 192, 255, 0, 0});
    Row rgb32(OCM_FORMAT_COLOR_RGB32, 32, {64, 128, 192, 9, 255, 0, 0, 9});
    // CMY keeps the plain inverted values, while the CMYK line has the common part taken out into
    // K: 191, 127, 63 becomes 128, 64, 0, 63. Four source layouts must all lead to these two
    // results.
    const std::vector<uint8_t> cmy = {191, 127, 63, 0, 255, 255, 0xEE};
    const std::vector<uint8_t> cmyk = {128, 64, 0, 63, 0, 255, 255, 0, 0xEE};
    for (Row *src : {&bgr24, &bgr32}) {
        TestImage d3(OCM_FORMAT_COLOR_CMY24, 2, 1, 24), d4(OCM_FORMAT_COLOR_CMYK32, 2, 1, 32);
        ImoUtilMapBGRtoCMYImage(&src->image.img, &d3.img);
        ImoUtilMapBGRtoCMYKImage(&src->image.img, &d4.img);
        EXPECT_EQ(Out(d3, 7), cmy);
        EXPECT_EQ(Out(d4, 9), cmyk);
    }
    for (Row *src : {&rgb24, &rgb32}) {
        TestImage d3(OCM_FORMAT_COLOR_CMY24, 2, 1, 24), d4(OCM_FORMAT_COLOR_CMYK32, 2, 1, 32);
        ImoUtilMapRGBtoCMYImage(&src->image.img, &d3.img);
        ImoUtilMapRGBtoCMYKImage(&src->image.img, &d4.img);
        EXPECT_EQ(Out(d3, 7), cmy);
        EXPECT_EQ(Out(d4, 9), cmyk);
    }
    // Here the inks are the input, so nothing is inverted and only the smallest one moves to K:
    // 10, 20, 30 becomes 0, 10, 20 with K = 10.
    Row cmySrc(OCM_FORMAT_COLOR_CMY24, 24, {191, 127, 63, 10, 20, 30});
    TestImage d4(OCM_FORMAT_COLOR_CMYK32, 2, 1, 32);
    ImoUtilMapCMY24toCMYK32Image(&cmySrc.image.img, &d4.img);
    EXPECT_EQ(Out(d4, 9), (std::vector<uint8_t>{128, 64, 0, 63, 0, 10, 20, 10, 0xEE}));
}

// ---- Reordering

TEST(ImoUtilMap, SameOrderChangesPixelSize) {
    // Going from 32 to 24 bits drops the fourth byte of each pixel. The other way round it is
    // filled with 0, which the second part of the test expects.
    Row s32(OCM_FORMAT_COLOR_BGR32, 32, {1, 2, 3, 4, 5, 6, 7, 8});
    TestImage d24(OCM_FORMAT_COLOR_BGR24, 2, 1, 24);
    ImoUtilMapBGRtoBGRImage(&s32.image.img, &d24.img);
    EXPECT_EQ(Out(d24, 7), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7, 0xEE}));

    Row s24(OCM_FORMAT_COLOR_RGB24, 24, {1, 2, 3, 5, 6, 7});
    TestImage d32(OCM_FORMAT_COLOR_RGB32, 2, 1, 32);
    ImoUtilMapRGBtoRGBImage(&s24.image.img, &d32.img);
    EXPECT_EQ(Out(d32, 9), (std::vector<uint8_t>{1, 2, 3, 0, 5, 6, 7, 0, 0xEE}));

    // Equal identifiers: whole rows are copied, the fourth bytes included.
    TestImage d32b(OCM_FORMAT_COLOR_BGR32, 2, 1, 32);
    ImoUtilMapBGRtoBGRImage(&s32.image.img, &d32b.img);
    EXPECT_EQ(Out(d32b, 9), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
}

TEST(ImoUtilMap, SwapOrder) {
    Row s24(OCM_FORMAT_COLOR_BGR24, 24, {1, 2, 3, 4, 5, 6});
    TestImage d24(OCM_FORMAT_COLOR_RGB24, 2, 1, 24);
    ImoUtilMapBGRtoRGBImage(&s24.image.img, &d24.img);
    EXPECT_EQ(Out(d24, 7), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0xEE}));

    // When the order is swapped between 32-bit formats the fourth byte of the destination is not
    // written at all: it keeps 0xEE here, unlike the 0 in the 24 to 32 case above. A caller that
    // needs a defined value there must set it beforehand.
    Row s32(OCM_FORMAT_COLOR_RGB32, 32, {1, 2, 3, 4, 5, 6, 7, 8});
    TestImage d32(OCM_FORMAT_COLOR_BGR32, 2, 1, 32);
    ImoUtilMapRGBtoBGRImage(&s32.image.img, &d32.img);
    EXPECT_EQ(Out(d32, 9), (std::vector<uint8_t>{3, 2, 1, 0xEE, 7, 6, 5, 0xEE, 0xEE}));

    // Each 8-bit channel fills both bytes of its 16-bit one, so 3 becomes 3, 3.
    TestImage d48(OCM_FORMAT_COLOR_RGB48, 2, 1, 48);
    ImoUtilMapBGRtoRGBImage(&s24.image.img, &d48.img);
    EXPECT_EQ(Out(d48, 13), (std::vector<uint8_t>{3, 3, 2, 2, 1, 1, 6, 6, 5, 5, 4, 4, 0xEE}));
}

// ---- Gray to other formats and the dispatcher

TEST(ImoUtilMap, GrayToOthers) {
    // Gray 0 is black and 200 is light. RGB and BGR repeat the level in three bytes, CMY repeats
    // its inverse, and CMYK puts the inverse in K alone: 200 gives K = 55 with no colour ink.
    Row src(OCM_FORMAT_GRAY8_HI, 8, {0, 200});
    struct {
        void (*fn)(const ImoImage *, ImoImage *);
        uint8_t bits;
        std::vector<uint8_t> expected;
    } const cases[] = {
        {ImoUtilMapGraytoBGRImage, 24, {0, 0, 0, 200, 200, 200, 0xEE}},
        {ImoUtilMapGraytoRGBImage, 24, {0, 0, 0, 200, 200, 200, 0xEE}},
        {ImoUtilMapGraytoCMYImage, 24, {255, 255, 255, 55, 55, 55, 0xEE}},
        {ImoUtilMapGraytoCMYKImage, 32, {0, 0, 0, 255, 0, 0, 0, 55, 0xEE}},
        {ImoUtilMapGraytoGrayImageLo, 8, {255, 55, 0xEE}},
        {ImoUtilMapGraytoGrayImageHi, 8, {0, 200, 0xEE}},
    };
    int n = 0;
    for (const auto &c : cases) {
        // The format identifier is 0 for every destination, so these mappers are expected to work
        // without a valid one.
        TestImage dst(0, 2, 1, c.bits);
        c.fn(&src.image.img, &dst.img);
        EXPECT_EQ(Out(dst, c.expected.size()), c.expected) << "case " << n++;
    }
}

// The identifier passed as an argument picks the mapper, not the format stored in the destination.
// In each gray row bHi 1 goes with plain samples and 0 with inverted ones. The last two
// identifiers are 0x6000 with an extra high bit set and must be refused, so the high bits may not
// be masked off before the match.
TEST(ImoUtilMap, MapGrayImageDispatch) {
    imotest::RecordingEngine engine;
    Row src(OCM_FORMAT_GRAY8_HI, 8, {0, 200});
    const std::vector<uint8_t> rgb = {0, 0, 0, 200, 200, 200};
    const std::vector<uint8_t> cmy = {255, 255, 255, 55, 55, 55};
    const std::vector<uint8_t> cmyk = {0, 0, 0, 255, 0, 0, 0, 55};
    const std::vector<uint8_t> hi = {0, 200};
    const std::vector<uint8_t> lo = {255, 55};
    struct {
        uint32_t id;
        int32_t bHi;
        const std::vector<uint8_t> *expected;  // null: nothing written
    } const cases[] = {
        {0x1, 0, &rgb},         {0x2, 1, &rgb},           {0x7, 0, &rgb},     {0x20, 0, &cmy},    {0x22, 0, &cmy},
        {0x23, 0, &cmy},        {0x24, 0, &cmy},          {0x25, 1, &cmy},    {0x100, 0, &cmy},   {0x40, 0, &cmyk},
        {0x42, 0, &cmyk},       {0x43, 0, &cmyk},         {0x44, 0, &cmyk},   {0x45, 0, &cmyk},   {0x46, 0, &cmyk},
        {0x47, 0, &cmyk},       {0x4B, 0, &cmyk},         {0x4E, 1, &cmyk},   {0x200, 1, &hi},    {0x201, 0, &lo},
        {0x202, 1, &hi},        {0x1000, 1, &hi},         {0x2000, 0, &lo},   {0x3000, 1, &hi},   {0x4000, 0, &lo},
        {0x5000, 1, &hi},       {0x6000, 0, &lo},         {0x7000, 1, &hi},   {0x8000, 0, &lo},   {0x21, 0, nullptr},
        {0x41, 1, nullptr},     {0x3, 0, nullptr},        {0x48, 0, nullptr}, {0x4C, 0, nullptr}, {0x9000, 1, nullptr},
        {0x106000, 0, nullptr}, {0x10006000, 0, nullptr},
    };
    for (const auto &c : cases) {
        // One 32-bit destination serves every case. An RGB or CMY result still takes three bytes
        // per pixel in it, so the byte at offset 6 must stay 0xEE. The log is emptied next, so
        // that the counts below belong to a single call.
        TestImage dst(0x4D4D, 2, 1, 32);
        engine.logs.clear();
        ImoUtilMapGrayImage(&src.image.img, &dst.img, c.id, c.bHi);
        if (c.expected != nullptr) {
            EXPECT_EQ(Out(dst, c.expected->size()), *c.expected) << std::hex << c.id;
            EXPECT_EQ(dst.Row(0)[c.expected->size()], 0xEE) << std::hex << c.id;
            EXPECT_TRUE(engine.logs.empty()) << std::hex << c.id;
        } else {
            // An unknown identifier must leave the pixels alone and write one log line. That line
            // names the destination's own format, 0x4D4D, and not the identifier that was refused.
            EXPECT_EQ(Out(dst, 8), std::vector<uint8_t>(8, 0xEE)) << std::hex << c.id;
            ASSERT_EQ(engine.logs.size(), 1u) << std::hex << c.id;
            EXPECT_EQ(engine.logs[0].iLevel, 1);
            EXPECT_EQ(engine.logs[0].function, "ImoColorConvertImage");
            EXPECT_EQ(engine.logs[0].text, "Unrecognized color format ID; uID: 0x4D4D");
        }
    }
}

// ---- Gray with highlight

TEST(ImoUtilMap, GrayAndHilitePixel) {
    // The rows fit this rule: a pixel is highlighted when h is greater than o1 + o2, and then h
    // goes to the second byte and the gray is 0. Otherwise the second byte is 0. (100, 50, 50)
    // lies exactly on the limit and stays gray: 255 - ((7400 + 7750 + 1350) >> 8) = 191.
    struct {
        int32_t h, o1, o2;
        uint8_t g, hl;
    } const cases[] = {
        {200, 50, 100, 0, 200}, {100, 50, 50, 191, 0}, {0, 0, 0, 255, 0},
        {255, 0, 0, 0, 255},    {1, 0, 0, 0, 1},       {0, 255, 255, 74, 0},
    };
    for (const auto &c : cases) {
        uint8_t out[2] = {0xEE, 0xEE};
        ImoUtilMapBGRtoGrayAndHilite(c.h, c.o1, c.o2, out);
        EXPECT_EQ(out[0], c.g) << c.h << " " << c.o1 << " " << c.o2;
        EXPECT_EQ(out[1], c.hl) << c.h << " " << c.o1 << " " << c.o2;
    }
}

TEST(ImoUtilMap, GrayAndHiliteImages) {
    // BGR pixels: pure red, pure green, pure blue, white.
    const std::vector<uint8_t> px = {0, 0, 200, 0, 200, 0, 200, 0, 0, 255, 255, 255};
    Row s24(OCM_FORMAT_COLOR_BGR24, 24, px);
    std::vector<uint8_t> px32;
    for (size_t i = 0; i < px.size(); i += 3) px32.insert(px32.end(), {px[i], px[i + 1], px[i + 2], 0x77});
    Row s32(OCM_FORMAT_COLOR_BGR32, 32, px32);
    // Non-highlight grays: red image: 255 - ((74R + 155G + 27B) >> 8), etc.
    struct {
        // The weights follow the argument position, not the colour: 74 for the highlight channel,
        // then 155 and 27 for the others. In the green image blue therefore weighs 155 and red 27,
        // so red 200 gives 255 - 21. White is no highlight in any of them, as 255 is less than
        // 510, and its gray is 0.
        void (*fn)(const ImoImage *, ImoImage *);
        std::vector<uint8_t> expected;
    } const cases[] = {
        {ImoUtilMapBGRtoGrayAndHiliteRedImage, {0, 200, 255 - 121, 0, 255 - 21, 0, 0, 0, 0xEE}},
        {ImoUtilMapBGRtoGrayAndHiliteGreenImage, {255 - 21, 0, 0, 200, 255 - 121, 0, 0, 0, 0xEE}},
        {ImoUtilMapBGRtoGrayAndHiliteBlueImage, {255 - 21, 0, 255 - 121, 0, 0, 200, 0, 0, 0xEE}},
    };
    for (const auto &c : cases) {
        for (Row *src : {&s24, &s32}) {
            TestImage dst(OCM_FORMAT_COLOR_KR2, 4, 1, 16);
            c.fn(&src->image.img, &dst.img);
            EXPECT_EQ(Out(dst, 9), c.expected);
        }
    }
}

// Source rows carry 5 extra bytes and destination rows 1, so using one side's stride for the other
// would pick up wrong bytes from the second row on. Equal B, G and R give that same value as gray,
// which makes each row easy to recognise, and the 0xEE bytes show that the padding is not written.
TEST(ImoUtilMap, RowsAdvanceByEachSidesStride) {
    TestImage src(OCM_FORMAT_COLOR_BGR24, 2, 3, 24, 5);
    TestImage dst(OCM_FORMAT_GRAY8_HI, 2, 3, 8, 1);
    for (int r = 0; r < 3; ++r) {
        const uint8_t v = static_cast<uint8_t>(10 * (r + 1));
        for (int i = 0; i < 6; ++i) src.Row(r)[i] = v;
    }
    ImoUtilMapBGRtoGrayImageHi(&src.img, &dst.img);
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{10, 10, 0xEE, 20, 20, 0xEE, 30, 30, 0xEE}));
}

}  // namespace
