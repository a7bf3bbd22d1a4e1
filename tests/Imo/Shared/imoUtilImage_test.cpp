// Tests of the image copy, placement copy, plane copy, erase and marked test.
#include "imoUtil.h"
#include "imoUtilTestImage.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using imotest::TestImage;

// Checks the image functions by comparing complete plane buffers, so bytes that should have stayed
// as they were count as much as those that were written. Iota numbers the source bytes, which
// makes a shifted row or a mixed-up stride visible. The expected buffer is then worked out
// separately from strides and offsets, and the marked flags are checked alongside, since erasing
// clears them, the plane copy carries them over and the marked test reads them.
void Iota(std::vector<uint8_t> &v, uint8_t start = 1) { std::iota(v.begin(), v.end(), start); }

TEST(ImoUtilImage, EraseUsesEachPlanesWhite) {
    struct {
        const char *label;
        const ImoFormat *fmt;
        // The bits, marked and fill lists run in parallel, one entry per plane, and must have the
        // same length because the loops below use the size of bits for all three.
        std::vector<uint8_t> bits;
        std::vector<uint32_t> marked;
        std::vector<int> fill;  // expected fill per plane, -1: untouched
    } const cases[] = {
        {"gray8hi", &ImoFormatGray8Hi, {8}, {1}, {0xFF}},
        {"gray8hi, no format", nullptr, {8}, {1}, {0x00}},
        {"gray1", &ImoFormatGray1, {1}, {1}, {0x00}},
        {"rgb24k1", &ImoFormatRGB24K1, {24, 1}, {1, 1}, {0xFF, 0x00}},
        {"rgb24k1, K unmarked", &ImoFormatRGB24K1, {24, 1}, {1, 0}, {0xFF, -1}},
        {"cmyk4, none marked", &ImoFormatCMYK4, {1, 1, 1, 1}, {0, 0, 0, 0}, {-1, -1, -1, -1}},
    };
    // The rows tie the fill to the plane flags of the format: flag 1 gives 0xFF and flag 2 gives
    // 0x00, so ImoFormatRGB24K1 needs both within one image. Without a format the fill is 0x00.
    for (const auto &c : cases) {
        TestImage t(c.fmt ? c.fmt->uID : 0, 10, 3, c.bits[0]);
        for (size_t k = 1; k < c.bits.size(); ++k) t.AddPlane(c.bits[k]);
        for (size_t k = 0; k < c.bits.size(); ++k) {
            // A running pattern differs from either fill value, so an erased plane can be told
            // from one left alone.
            Iota(t.Bytes(static_cast<uint32_t>(k)));
            t.img.aPlane[k].bMarked = c.marked[k];
        }
        ImoUtilImageErase(&t.img, c.fmt);
        for (size_t k = 0; k < c.bits.size(); ++k) {
            std::vector<uint8_t> expected(t.Bytes(static_cast<uint32_t>(k)).size());
            if (c.fill[k] < 0)
                Iota(expected);
            else
                std::fill(expected.begin(), expected.end(), static_cast<uint8_t>(c.fill[k]));
            EXPECT_EQ(t.Bytes(static_cast<uint32_t>(k)), expected) << c.label << " plane " << k;
            // The flag must be 0 afterwards in every case: cleared where the plane was erased,
            // unchanged where it was not marked.
            EXPECT_EQ(t.img.aPlane[k].bMarked, 0u) << c.label << " plane " << k;
        }
    }
}

TEST(ImoUtilImage, ErasePlaneRowsFallBackToTheImageHeight) {
    TestImage t(OCM_FORMAT_GRAY8_HI, 4, 2, 8, 0);
    t.AddPlane(8, 0, 0x11, 4, 1);  // plane 1 has one row of its own
    t.img.uPlanes = 2;
    t.img.aPlane[0].bMarked = 1;
    t.img.aPlane[1].bMarked = 1;
    ImoUtilImageErase(&t.img, &ImoFormat2Gray8Hi);
    // Plane 0 covers the image's two rows of 4 bytes. Plane 1 has only 4 bytes, so its own row
    // count has to limit the fill.
    EXPECT_EQ(t.Bytes(0), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(t.Bytes(1), std::vector<uint8_t>(4, 0xFF));
}

TEST(ImoUtilImage, IsMarked) {
    TestImage t(OCM_FORMAT_GRAY1, 8, 1, 1);
    t.AddPlane(1);
    t.AddPlane(1);
    EXPECT_EQ(ImoUtilImageIsMarked(&t.img), 0);
    // Any nonzero flag counts, and the result is brought to exactly 1 rather than the stored 7.
    t.img.aPlane[2].bMarked = 7;
    EXPECT_EQ(ImoUtilImageIsMarked(&t.img), 1);
    t.img.uPlanes = 2;  // plane 2 no longer counts
    EXPECT_EQ(ImoUtilImageIsMarked(&t.img), 0);
    t.img.aPlane[0].bMarked = 1;
    // Plane 0 is marked here, but with a plane count of zero it is not looked at.
    t.img.uPlanes = 0;
    EXPECT_EQ(ImoUtilImageIsMarked(&t.img), 0);
    t.img.uPlanes = 1000;  // never looks past the eighth entry
    EXPECT_EQ(ImoUtilImageIsMarked(&t.img), 1);
}

TEST(ImoUtilImage, ImageCopyCopiesWholeBytesOfPlaneZero) {
    TestImage src(OCM_FORMAT_COLOR_RGB24, 3, 2, 24, 2);
    Iota(src.Bytes());
    TestImage dst(OCM_FORMAT_COLOR_RGB24, 3, 2, 24, 4, 0);
    src.img.aPlane[0].bMarked = 1;
    ImoUtilImageCopy(&src.img, &dst.img);
    std::vector<uint8_t> expected(dst.Bytes().size(), 0);
    // A row has 3 pixels of 3 bytes. The source stride is 9 + 2 = 11 and the destination stride 9
    // + 4 = 13, so row 1 starts with value 12 at index 13. The four padding bytes after each
    // destination row stay 0.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 9; ++i) expected[r * 13 + i] = static_cast<uint8_t>(1 + r * 11 + i);
    EXPECT_EQ(dst.Bytes(), expected);
    // This copy leaves the destination's flag alone, unlike ImoUtilImagePlaneCopy, which hands the
    // source's flag on.
    EXPECT_EQ(dst.img.aPlane[0].bMarked, 0u);

    TestImage s1(OCM_FORMAT_GRAY1, 16, 2, 1), d1(OCM_FORMAT_GRAY1, 16, 2, 1, 3, 0);
    ImoUtilImageCopy(&s1.img, &d1.img);
    EXPECT_EQ(d1.Bytes(), std::vector<uint8_t>(d1.Bytes().size(), 0));
}

struct PlaneCopyCase {
    const char *label;
    uint8_t bits;
    // Widths and x are in pixels and the rest in rows, whereas the expected values below are in
    // rows and bytes.
    int64_t srcCx, srcRows, dstCx, dstRows, x, y;
    // Expected: destination row r (0-based) byte b holds source row sr byte sb.
    int64_t firstDstRow, firstDstByte, rows, length, firstSrcRow, firstSrcByte;
};

TEST(ImoUtilImage, PlaneCopyPlacement) {
    // For 1-bit planes the start is rounded down to a whole byte: x 12 begins at byte 1. The room
    // is rounded down too: 64 - 12 = 52 bits allow 6 bytes. A negative origin skips source data
    // instead, so x -3 with a 4-byte row copies the single byte 3, and y -2 with 3 rows copies
    // only row 2.
    const PlaneCopyCase cases[] = {
        {"8 bit at 2,1", 8, 4, 2, 10, 5, 2, 1, 1, 2, 2, 4, 0, 0},
        {"8 bit clipped right", 8, 4, 2, 10, 5, 8, 0, 0, 8, 2, 2, 0, 0},
        {"8 bit clipped bottom", 8, 4, 3, 10, 5, 0, 3, 3, 0, 2, 4, 0, 0},
        {"1 bit at x 12", 1, 32, 1, 64, 1, 12, 0, 0, 1, 1, 4, 0, 0},
        {"1 bit at x 12, narrow room", 1, 64, 1, 64, 1, 12, 0, 0, 1, 1, 6, 0, 0},
        {"1 bit at x 16", 1, 64, 1, 64, 1, 16, 0, 0, 2, 1, 6, 0, 0},
        {"y at the last row + 1", 8, 4, 2, 10, 5, 0, 5, 0, 0, 0, 0, 0, 0},
        {"x at the right edge", 8, 4, 2, 10, 5, 10, 0, 0, 0, 0, 0, 0, 0},
        {"24 bit at 1,0", 24, 2, 1, 4, 1, 1, 0, 0, 3, 1, 6, 0, 0},
        {"above the destination", 8, 4, 3, 10, 5, 1, -2, 0, 1, 1, 4, 2, 0},
        {"left of the destination", 8, 4, 1, 10, 5, -3, 0, 0, 0, 1, 1, 0, 3},
        {"left and above", 8, 4, 3, 10, 5, -1, -1, 0, 0, 2, 3, 1, 1},
        {"far left", 8, 4, 1, 10, 5, -4, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const PlaneCopyCase &c : cases) {
        // The paddings of 1 and 2 give the two planes different strides, so using one in place of
        // the other would misplace every row after the first.
        TestImage src(0, c.srcCx, c.srcRows, c.bits, 1, 0);
        TestImage dst(0, c.dstCx, c.dstRows, c.bits, 2, 0xEE);
        Iota(src.Bytes());
        // The value 5 shows that the flag is copied rather than set to 1.
        src.img.aPlane[0].bMarked = 5;
        const int64_t srcSize[2] = {c.srcCx, c.srcRows};
        const int64_t dstSize[2] = {c.dstCx, c.dstRows};
        const int64_t origin[2] = {c.x, c.y};
        // With no row count of their own, the planes take their rows from the size arrays passed
        // to the call.
        src.img.aPlane[0].cy = 0;
        dst.img.aPlane[0].cy = 0;
        ImoUtilImagePlaneCopy(&src.img.aPlane[0], &dst.img.aPlane[0], srcSize, dstSize, origin);

        std::vector<uint8_t> expected(dst.Bytes().size(), 0xEE);
        const uint32_t ss = src.img.aPlane[0].uStride, ds = dst.img.aPlane[0].uStride;
        for (int64_t r = 0; r < c.rows; ++r)
            for (int64_t i = 0; i < c.length; ++i)
                expected[(c.firstDstRow + r) * ds + c.firstDstByte + i] =
                    src.Bytes()[(c.firstSrcRow + r) * ss + c.firstSrcByte + i];
        EXPECT_EQ(dst.Bytes(), expected) << c.label;
        // The flag is expected even in the rows where the placement leaves nothing to copy.
        EXPECT_EQ(dst.img.aPlane[0].bMarked, 5u) << c.label;
    }
}

TEST(ImoUtilImage, PlaneCopyTakesPlaneRowsBeforeImageRows) {
    TestImage src(0, 2, 4, 8, 0, 0), dst(0, 2, 4, 8, 0, 0xEE);
    Iota(src.Bytes());
    src.img.aPlane[0].cy = 1;  // the source plane has one row of the image's four
    const int64_t size[2] = {2, 4};
    const int64_t origin[2] = {0, 0};
    ImoUtilImagePlaneCopy(&src.img.aPlane[0], &dst.img.aPlane[0], size, size, origin);
    // Only source row 0, the bytes 1 and 2, may arrive. Going by the image height of four would
    // have brought 3 to 8 as well.
    EXPECT_EQ(dst.Bytes(), (std::vector<uint8_t>{1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ImoUtilImage, CopyExPlacesEveryCommonPlane) {
    // A 4-plane band at (8, 1) of a 1-plane page: only plane 0 moves.
    TestImage band(OCM_FORMAT_COLOR_CMYK4, 16, 2, 1, 0, 0);
    for (int k = 1; k < 4; ++k) band.AddPlane(1, 0, 0);
    for (uint32_t k = 0; k < 4; ++k) {
        // The planes start at 0x10, 0x20, 0x30 and 0x40, so a byte taken from the wrong plane is
        // recognisable.
        Iota(band.Bytes(k), static_cast<uint8_t>(0x10 * (k + 1)));
        band.img.aPlane[k].bMarked = 1;
    }
    band.img.ptOrg = {8, 1};
    TestImage page(OCM_FORMAT_GRAY1, 40, 4, 1, 0, 0);
    ImoUtilImageCopyEx(&band.img, &page.img, nullptr);
    std::vector<uint8_t> expected(20, 0);
    // A page row is 40 / 8 = 5 bytes and a band row 2 bytes. Origin (8, 1) is byte 1 of row 1, and
    // the second band row goes one page row lower.
    expected[1 * 5 + 1] = 0x10;
    expected[1 * 5 + 2] = 0x11;
    expected[2 * 5 + 1] = 0x12;
    expected[2 * 5 + 2] = 0x13;
    EXPECT_EQ(page.Bytes(), expected);
    EXPECT_EQ(page.img.aPlane[0].bMarked, 1u);
    EXPECT_EQ(page.img.aPlane[1].bMarked, 0u);

    // The offset moves the placement further.
    TestImage page2(OCM_FORMAT_GRAY1, 40, 4, 1, 0, 0);
    // The offset is added to the band's origin: (8, 1) + (-8, 1) = (0, 2), so the data starts at
    // byte 0 of row 2.
    const int64_t offset[2] = {-8, 1};
    ImoUtilImageCopyEx(&band.img, &page2.img, offset);
    std::vector<uint8_t> expected2(20, 0);
    expected2[2 * 5 + 0] = 0x10;
    expected2[2 * 5 + 1] = 0x11;
    expected2[3 * 5 + 0] = 0x12;
    expected2[3 * 5 + 1] = 0x13;
    EXPECT_EQ(page2.Bytes(), expected2);
}

}  // namespace
