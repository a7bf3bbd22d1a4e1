// Tests of the TIFF band writers: every writer's pixel conversion, read back
// with libtiff and compared pixel by pixel with a reference, for a full-width
// band and for a narrow band on blank rows, below a gap of blank rows and
// padded at close; golden bytes of the documented cases; the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "imoTiff.h"
#include "imoUtilTiffTest.h"
#include "recordingEngine.h"

namespace {

using imotest::tiff::Page;

// A band with random plane rows.
struct Band {
    // The descriptor the writers receive. Its pData pointers lead into the planes member, so a
    // Band must outlive every call that uses img, and a copied Band would still point at the rows
    // of its source. That is why the references take it by const reference.
    ImoImage img{};
    std::vector<std::vector<uint8_t>> planes;
    // Builds one buffer per entry of bits, each with cy rows of whole bytes plus 5 bytes of
    // padding. A row of 28 pixels at 3 bits gives (84 + 7) / 8 + 5 = 16 bytes. The generator is
    // seeded, so a failing case repeats with the same pixels.
    Band(uint32_t fmt, std::vector<int> bits, int64_t x, int64_t y, int64_t cx, int64_t cy, uint32_t seed = 1) {
        std::mt19937 rng(seed);
        img.uFormat = fmt;
        img.ptOrg = {x, y};
        img.szImage = {cx, cy};
        img.uPlanes = uint32_t(bits.size());
        for (size_t k = 0; k < bits.size(); ++k) {
            uint32_t stride = uint32_t((cx * bits[k] + 7) / 8 + 5);
            planes.emplace_back(size_t(stride * cy));
            // Padding is filled with random bytes too, so a writer that steps rows by the wrong
            // stride or reads past the row end yields pixels that differ from the reference.
            for (uint8_t &b : planes[k]) b = uint8_t(rng());
            ImoImagePlane &pl = img.aPlane[k];
            pl.uBits = uint8_t(bits[k]);
            pl.cx = cx;
            pl.cy = cy;
            pl.uStride = stride;
            // The pointer stays valid when planes grows later in the loop: reallocating the outer
            // vector moves the inner ones, and a moved vector keeps its buffer.
            pl.pData = planes[k].data();
        }
    }
    // Returns null for a plane whose pData a test has cleared. The RGB/K references branch on that
    // null; B and Bits dereference the result at once and need a plane that is present.
    const uint8_t *Row(int k, int64_t r) const {
        const uint8_t *p = static_cast<const uint8_t *>(img.aPlane[k].pData);
        return p == nullptr ? nullptr : p + r * img.aPlane[k].uStride;
    }
    // Rows of 16-bit planes: the writers step by uStride rounded down to even.
    const uint8_t *Row16(int k, int64_t r) const {
        // With 45 pixels of 16 bits the stride is 90 + 5 = 95, so row r starts at 94 * r. Plain
        // Row would be one byte off from row 1 onwards. The Gray16 references read through here;
        // the RGB48 and CMYK64 ones step by the full stride with Row.
        return static_cast<const uint8_t *>(img.aPlane[k].pData) + r * (img.aPlane[k].uStride & ~1u);
    }
    uint8_t B(int k, int64_t r, int64_t off) const { return Row(k, r)[off]; }
    // Reads sample i of n bits, leftmost sample in the highest bits. For n = 2 and i = 5 the bit
    // offset is 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. The sample must
    // lie inside one byte, which holds for n of 1, 2 or 4; with n = 3 the shift can go negative,
    // so 3-bit planes are checked through ViaExpander.
    uint32_t Bits(int k, int64_t r, int64_t i, int n) const {
        int64_t bit = i * n;
        return (Row(k, r)[bit / 8] >> (8 - n - bit % 8)) & ((1u << n) - 1);
    }
    uint32_t Bit(int k, int64_t r, int64_t i) const { return Bits(k, r, i, 1); }
};

// Joins channel bytes into one number with the first channel highest, so {1, 2, 3} becomes
// 0x010203. Expected and found pixels can then be compared as plain integers. Eight bytes are the
// limit; a ninth would push the first one out.
uint64_t Pack(std::initializer_list<uint32_t> bytes) {
    uint64_t v = 0;
    for (uint32_t b : bytes) v = (v << 8) | (b & 0xFF);
    return v;
}

// The same byte order as Pack, but read from memory. The widest use is n = 8 for CMYK64, which
// fills the result exactly.
uint64_t PackRange(const uint8_t *p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

using Ref = std::function<uint64_t(const Band &, int64_t r, int64_t i)>;

// Reference through a scan converter of the module's own table: the band's row
// converted whole, pixel i taken from it (checks plane order and placement).
template <class Fn>
Ref ViaExpander(Fn fn, int nPlanes, size_t outBytes) {
    // fn is captured by value, so the returned reference does not depend on the table it was taken
    // from. The whole row is converted again for each pixel asked for, which is affordable at the
    // small widths used here.
    return [fn, nPlanes, outBytes](const Band &b, int64_t r, int64_t i) {
        // Eight spare bytes follow the row, leaving room for a converter that stores a little
        // beyond the last pixel.
        std::vector<uint8_t> out(size_t(b.img.szImage.cx) * outBytes + 8);
        uint32_t w = uint32_t(b.img.szImage.cx);
        // The number of plane pointers that fn accepts selects the call at compile time: one,
        // three, four, or else six. The planes are passed in band order, so a writer that swaps
        // two of them gives a different result. A converter with another plane count needs a
        // branch of its own.
        if constexpr (std::is_invocable_v<Fn, uint8_t *, uint32_t, const uint8_t *>) {
            fn(out.data(), w, b.Row(0, r));
        } else if constexpr (std::is_invocable_v<Fn, uint8_t *, uint32_t, const uint8_t *, const uint8_t *,
                                                 const uint8_t *>) {
            fn(out.data(), w, b.Row(0, r), b.Row(1, r), b.Row(2, r));
        } else if constexpr (std::is_invocable_v<Fn, uint8_t *, uint32_t, const uint8_t *, const uint8_t *,
                                                 const uint8_t *, const uint8_t *>) {
            fn(out.data(), w, b.Row(0, r), b.Row(1, r), b.Row(2, r), b.Row(3, r));
        } else {
            // Reached by the six-plane converter of the KCMYcm6 case; a converter with an
            // unsupported signature fails to compile here.
            fn(out.data(), w, b.Row(0, r), b.Row(1, r), b.Row(2, r), b.Row(3, r), b.Row(4, r), b.Row(5, r));
        }
        (void)nPlanes;
        // Cuts pixel i out of the converted row. With outBytes = 4, pixel 3 is bytes 12 to 15.
        return PackRange(out.data() + size_t(i) * outBytes, outBytes);
    };
}

// One row of the table: which band goes into which image, and how to compute the expected pixel.
// bandFormat and imageFormat may differ, as where a Gray8 band goes into an RGB24 image. ref takes
// a row and column relative to the band, not to the page.
struct Case {
    const char *label;
    uint32_t bandFormat;
    std::vector<int> bits;
    const ImoFormat *imageFormat;
    // Goes into ImoTiffOptions::uEncoding. In the table it separates the palette and 8-bit forms
    // of CMY3, CMYK4 and KCMY4, and the three- and four-channel forms of the RGB/K formats.
    uint32_t enc;
    uint32_t outBits;  // bits of one pixel in the image
    Ref ref;
    // False for the Diff formats, which are tested only with a band as wide as the image.
    bool bNarrow = true;
    int nullPlane = -1;  // a plane whose pData is null
};

// The blank row of an image, as pixel values (default patterns).
uint64_t BlankPixel(const ImoTiffImage &img, int64_t pageRow, int64_t col, uint32_t outBits) {
    // Parity is that of the image row, not of the band row: the checker patterns alternate over
    // the whole page, including gap and padding rows.
    const bool even = pageRow % 2 == 0;
    // The fill byte unless a format below overrides it. A 32-bit pixel of a default row therefore
    // reads 0x80808080.
    uint8_t byte = 0x80;
    switch (img.format.uID) {
    // This blank differs from channel to channel, so it cannot be built from one repeated byte and
    // is returned directly.
    case OCM_FORMAT_COLOR_CIELAB24: return Pack({0x80, 0, 0});
    case OCM_FORMAT_COLOR_CMYK4:
        // Only the 4-bit palette form has the checker. 0x01 holds pixels 0, 1 and 0x10 holds 1, 0,
        // so the marked pixel shifts by one column on every other row. With a nonzero encoding the
        // default byte stays.
        if (img.options.uEncoding == 0) byte = even ? 0x01 : 0x10;
        break;
    case OCM_FORMAT_TAG4:
    case OCM_FORMAT_TAG2: byte = 0; break;
    // 0x55 is 01010101, so odd columns are set on even rows; 0xAA sets the even columns on odd
    // rows.
    case OCM_FORMAT_GRAY1: byte = even ? 0x55 : 0xAA; break;
    default: break;
    }
    // Eight bytes per pixel cover the widest format, 64 bits, so the row is long enough to read
    // pixel col at any outBits in the table.
    std::vector<uint8_t> row(size_t(col + 1) * 8, byte);
    return imotest::tiff::Pixel(row, size_t(col), outBits);  // pixel col of a row of that byte
}

const ImoScanExpander &Table() {
    // Filled once, on the first call, and shared by all later ones. ImoUtilInitScanExpander has to
    // run before Cases takes function pointers out of the table, and building the table inside
    // this initializer ensures that.
    static ImoScanExpander t = [] {
        ImoScanExpander e;
        ImoUtilInitScanExpander(&e);
        return e;
    }();
    return t;
}

// Builds the whole case list. The small factories at the top return references for layouts that
// several formats share; they take a plane order or a pixel size, so one formula serves both CMYK
// and KCMY bands.
std::vector<Case> Cases() {
    const ImoScanExpander &t = Table();
    // Reference for a 24-bit RGB plane with a 1-bit K plane, either of which may be absent.
    // rgbPlane and kPlane give their positions in the band. With four set the pixel has a fourth
    // channel for K; otherwise K is merged into RGB.
    auto k1 = [](bool four, int rgbPlane, int kPlane) {
        return [four, rgbPlane, kPlane](const Band &b, int64_t r, int64_t i) -> uint64_t {
            const uint8_t *c = b.Row(rgbPlane, r);
            // The null test must come first, because Bit reads through the row pointer. A missing
            // K plane counts as K not set.
            bool kSet = b.Row(kPlane, r) != nullptr && b.Bit(kPlane, r, i);
            uint32_t R = 255, G = 255, B = 255;
            if (c != nullptr) {
                R = c[3 * i];
                G = c[3 * i + 1];
                B = c[3 * i + 2];
            } else if (four && b.Row(kPlane, r) != nullptr) {
                // Without RGB data the four-channel form uses zero colour and leaves the picture
                // to the fourth channel, while the three-channel form keeps white and lets K turn
                // it black.
                R = G = B = 0;
            }
            // The fourth channel is inverted: K set gives 0, K clear gives 255. An RGB pixel of
            // 10, 20, 30 with K set becomes 0x0A141E00.
            if (four) return Pack({R, G, B, kSet ? 0u : 255u});
            // In three channels a set K bit wins over any colour and gives black.
            return kSet ? 0 : Pack({R, G, B});
        };
    };
    // For writers that pass pixels through unchanged: n is the number of bytes per pixel, all
    // taken from plane 0.
    auto copy = [](size_t n) {
        return [n](const Band &b, int64_t r, int64_t i) { return PackRange(b.Row(0, r) + n * size_t(i), n); };
    };
    // order[j] is the band plane that supplies output channel j. For KCMY it is {1, 2, 3, 0}: C, M
    // and Y come from planes 1 to 3, and K, which is plane 0 in the band, is written last. Each
    // value is inverted, so 255 in the band becomes 0 in the file.
    auto inv4 = [](std::array<int, 4> order) {
        return [order](const Band &b, int64_t r, int64_t i) {
            return Pack({255u - b.B(order[0], r, i), 255u - b.B(order[1], r, i), 255u - b.B(order[2], r, i),
                         255u - b.B(order[3], r, i)});
        };
    };
    // A pixel with only C and K set gives 8 + 1 = 9. order maps planes as in inv4, so CMYK4 and
    // KCMY4 must yield the same palette index for the same ink.
    auto nib4 = [](std::array<int, 4> order) {  // C 8, M 4, Y 2, K 1
        return [order](const Band &b, int64_t r, int64_t i) -> uint64_t {
            return b.Bit(order[0], r, i) << 3 | b.Bit(order[1], r, i) << 2 | b.Bit(order[2], r, i) << 1 |
                   b.Bit(order[3], r, i);
        };
    };
    // Members left out take the defaults of Case. bNarrow comes before nullPlane, so the cases
    // with a missing plane have to spell out true to reach it.
    std::vector<Case> c = {
        {"BGR24",
         OCM_FORMAT_COLOR_BGR24,
         {24},
         &ImoFormatBGR24,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             return Pack({b.B(0, r, 3 * i + 2), b.B(0, r, 3 * i + 1), b.B(0, r, 3 * i)});
         }},
        {"BGR32",
         OCM_FORMAT_COLOR_BGR32,
         {32},
         &ImoFormatBGR32,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             // The fourth byte of each pixel is dropped, so 32 bits in the band become 24 in the
             // image.
             return Pack({b.B(0, r, 4 * i + 2), b.B(0, r, 4 * i + 1), b.B(0, r, 4 * i)});
         }},
        {"BGRA32",
         OCM_FORMAT_COLOR_BGRA32,
         {32},
         &ImoFormatBGRA32,
         0,
         32,
         [](const Band &b, int64_t r, int64_t i) {
             // Blue and red trade places, while the fourth byte is kept and stays last.
             return Pack({b.B(0, r, 4 * i + 2), b.B(0, r, 4 * i + 1), b.B(0, r, 4 * i), b.B(0, r, 4 * i + 3)});
         }},
        {"RGB24", OCM_FORMAT_COLOR_RGB24, {24}, &ImoFormatRGB24, 0, 24, copy(3)},
        {"RGB24P",
         OCM_FORMAT_COLOR_RGB24P,
         {8, 8, 8},
         &ImoFormatRGB24P,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             return Pack({b.B(0, r, i), b.B(1, r, i), b.B(2, r, i)});
         }},
        {"RGB48", OCM_FORMAT_COLOR_RGB48, {48}, &ImoFormatRGB48, 0, 48, copy(6)},
        {"RGB24K1 three", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 0, 24, k1(false, 0, 1)},
        {"RGB24K1 four", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 1, 32, k1(true, 0, 1)},
        {"K1RGB24 four", OCM_FORMAT_COLOR_K1RGB24, {1, 24}, &ImoFormatK1RGB24, 1, 32, k1(true, 1, 0)},
        {"K1RGB24 three", OCM_FORMAT_COLOR_K1RGB24, {1, 24}, &ImoFormatRGB24K1, 0, 24, k1(false, 1, 0)},
        {"RGB24K1 no K three", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 0, 24, k1(false, 0, 1), true, 1},
        {"RGB24K1 no K four", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 1, 32, k1(true, 0, 1), true, 1},
        {"RGB24K1 no RGB three", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 0, 24, k1(false, 0, 1), true, 0},
        {"RGB24K1 no RGB four", OCM_FORMAT_COLOR_RGB24K1, {24, 1}, &ImoFormatRGB24K1, 1, 32, k1(true, 0, 1), true, 0},
        {"CIELab24",
         OCM_FORMAT_COLOR_CIELAB24,
         {8, 8, 8},
         &ImoFormatCIELab24,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             return Pack({b.B(0, r, i), b.B(1, r, i), b.B(2, r, i)});
         }},
        {"CMY24",
         OCM_FORMAT_COLOR_CMY24,
         {24},
         &ImoFormatCMY24,
         0,
         32,
         [](const Band &b, int64_t r, int64_t i) {
             // Three channels in, four out: the image has a K channel and the writer must set it
             // to 0.
             return Pack({b.B(0, r, 3 * i), b.B(0, r, 3 * i + 1), b.B(0, r, 3 * i + 2), 0});
         }},
        {"CMY24pHi",
         OCM_FORMAT_COLOR_CMY24P_HI,
         {8, 8, 8},
         &ImoFormatCMY24pHi,
         0,
         32,
         [](const Band &b, int64_t r, int64_t i) {
             // Inverted like the other P_HI formats, except for the added K channel, which is a
             // plain 0.
             return Pack({255u - b.B(0, r, i), 255u - b.B(1, r, i), 255u - b.B(2, r, i), 0});
         }},
        {"CMY3 palette",
         OCM_FORMAT_COLOR_CMY3,
         {1, 1, 1},
         &ImoFormatCMY3,
         0,
         4,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t {
             // The K bit of the palette index is never set, so the values are the even numbers
             // from 0 to 14.
             return b.Bit(0, r, i) << 3 | b.Bit(1, r, i) << 2 | b.Bit(2, r, i) << 1;
         }},
        {"CMY3 8-bit",
         OCM_FORMAT_COLOR_CMY3,
         {1, 1, 1},
         &ImoFormatCMY3,
         1,
         32,
         ViaExpander(t.pfnScanExpandCMY3to8, 3, 4)},
        {"CMY6", OCM_FORMAT_COLOR_CMY6, {2, 2, 2}, &ImoFormatCMY6, 0, 32, ViaExpander(t.pfnScanExpandCMY6to8, 3, 4)},
        {"CMY9", OCM_FORMAT_COLOR_CMY9, {3, 3, 3}, &ImoFormatCMY9, 0, 32, ViaExpander(t.pfnScanExpandCMY9to8, 3, 4)},
        {"CMY12",
         OCM_FORMAT_COLOR_CMY12,
         {4, 4, 4},
         &ImoFormatCMY12,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMY12to8, 3, 4)},
        {"C2M2Y1K1",
         OCM_FORMAT_COLOR_C2M2Y1K1,
         {2, 2, 1, 1},
         &ImoFormatC2M2Y1K1,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMYK6to8, 4, 4)},
        {"C2M2Y2K1",
         OCM_FORMAT_COLOR_C2M2Y2K1,
         {2, 2, 2, 1},
         &ImoFormatC2M2Y2K1,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMYK7to8, 4, 4)},
        {"CMYK8",
         OCM_FORMAT_COLOR_CMYK8,
         {2, 2, 2, 2},
         &ImoFormatCMYK8,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMYK8to8, 4, 4)},
        {"CMYK12",
         OCM_FORMAT_COLOR_CMYK12,
         {3, 3, 3, 3},
         &ImoFormatCMYK12,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMYK12to8, 4, 4)},
        {"C4M4Y2K2",
         OCM_FORMAT_COLOR_C4M4Y2K2,
         {4, 4, 2, 2},
         &ImoFormatC4M4Y2K2,
         0,
         32,
         ViaExpander(t.pfnScanExpandCM8YK4to8, 4, 4)},
        {"CMYK16",
         OCM_FORMAT_COLOR_CMYK16,
         {4, 4, 4, 4},
         &ImoFormatCMYK16,
         0,
         32,
         ViaExpander(t.pfnScanExpandCMYK16to8, 4, 4)},
        {"CMYK32", OCM_FORMAT_COLOR_CMYK32, {32}, &ImoFormatCMYK32, 0, 32, copy(4)},
        {"CMYK64", OCM_FORMAT_COLOR_CMYK64, {64}, &ImoFormatCMYK64, 0, 64, copy(8)},
        {"CMYK32pHi", OCM_FORMAT_COLOR_CMYK32P_HI, {8, 8, 8, 8}, &ImoFormatCMYK32pHi, 0, 32, inv4({0, 1, 2, 3})},
        {"KCMY32pHi", OCM_FORMAT_COLOR_KCMY32P_HI, {8, 8, 8, 8}, &ImoFormatKCMY32pHi, 0, 32, inv4({1, 2, 3, 0})},
        {"KCMYcm6",
         OCM_FORMAT_COLOR_KCMYcm6,
         {1, 1, 1, 1, 1, 1},
         &ImoFormatKCMYcm6,
         0,
         32,
         ViaExpander(t.pfnScanExpandKCMYcm6to8, 6, 4)},
        {"CMYK4 palette", OCM_FORMAT_COLOR_CMYK4, {1, 1, 1, 1}, &ImoFormatCMYK4, 0, 4, nib4({0, 1, 2, 3})},
        {"KCMY4 palette", OCM_FORMAT_COLOR_KCMY4, {1, 1, 1, 1}, &ImoFormatKCMY4, 0, 4, nib4({1, 2, 3, 0})},
        {"CMYK4 8-bit",
         OCM_FORMAT_COLOR_CMYK4,
         {1, 1, 1, 1},
         &ImoFormatCMYK4,
         1,
         32,
         ViaExpander(t.pfnScanExpandCMYK4to8, 4, 4)},
        {"KCMY4 8-bit",
         OCM_FORMAT_COLOR_KCMY4,
         {1, 1, 1, 1},
         &ImoFormatKCMY4,
         1,
         32,
         [](const Band &b, int64_t r, int64_t i) {
             // Spelled out by hand rather than through a converter: each bit becomes 0 or 255, and
             // plane 0, the K plane, moves to the end.
             auto v = [&](int k) { return b.Bit(k, r, i) ? 255u : 0u; };
             return Pack({v(1), v(2), v(3), v(0)});
         }},
        {"KR2",
         OCM_FORMAT_COLOR_KR2,
         {1, 1},
         &ImoFormatKR2,
         0,
         2,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return 2 * b.Bit(0, r, i) + b.Bit(1, r, i); }},
        {"KB2",
         OCM_FORMAT_COLOR_KB2,
         {1, 1},
         &ImoFormatKB2,
         0,
         2,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return 2 * b.Bit(0, r, i) + b.Bit(1, r, i); }},
        {"Gray1 in Gray1",
         OCM_FORMAT_GRAY1,
         {1},
         &ImoFormatGray1,
         0,
         1,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return b.Bit(0, r, i); }},
        {"Gray1 in CMYK4",
         OCM_FORMAT_GRAY1,
         {1},
         &ImoFormatCMYK4,
         0,
         4,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return b.Bit(0, r, i); }},
        {"Gray1 in CMYK4 8-bit",
         OCM_FORMAT_GRAY1,
         {1},
         &ImoFormatCMYK4,
         1,
         32,
         ViaExpander(t.pfnScanExpandGray1to8, 1, 4)},
        {"Gray1 in C2M2Y2K1",
         OCM_FORMAT_GRAY1,
         {1},
         &ImoFormatC2M2Y2K1,
         0,
         32,
         ViaExpander(t.pfnScanExpandGray1to8, 1, 4)},
        {"Gray1 in C2M2Y1K1",
         OCM_FORMAT_GRAY1,
         {1},
         &ImoFormatC2M2Y1K1,
         0,
         32,
         ViaExpander(t.pfnScanExpandGray1to8, 1, 4)},
        {"Gray2 in Gray2", OCM_FORMAT_GRAY2, {2}, &ImoFormatGray2, 0, 8, ViaExpander(t.pfnScanExpandBlack2to8, 1, 1)},
        {"Gray3 in Gray3", OCM_FORMAT_GRAY3, {3}, &ImoFormatGray3, 0, 8, ViaExpander(t.pfnScanExpandBlack3to8, 1, 1)},
        {"Gray4 in Gray4", OCM_FORMAT_GRAY4, {4}, &ImoFormatGray4, 0, 8, ViaExpander(t.pfnScanExpandBlack4to8, 1, 1)},
        {"Gray2 in CMYK8", OCM_FORMAT_GRAY2, {2}, &ImoFormatCMYK8, 0, 32, ViaExpander(t.pfnScanExpandGray2to8, 1, 4)},
        {"Gray3 in CMYK12", OCM_FORMAT_GRAY3, {3}, &ImoFormatCMYK12, 0, 32, ViaExpander(t.pfnScanExpandGray3to8, 1, 4)},
        {"Gray4 in CMYK16", OCM_FORMAT_GRAY4, {4}, &ImoFormatCMYK16, 0, 32, ViaExpander(t.pfnScanExpandGray4to8, 1, 4)},
        {"Gray8 in Gray8Hi", OCM_FORMAT_GRAY8_HI, {8}, &ImoFormatGray8Hi, 0, 8, copy(1)},
        {"Gray8Lo in Gray8Lo", OCM_FORMAT_GRAY8_LO, {8}, &ImoFormatGray8Lo, 0, 8, copy(1)},
        {"Gray8 in RGB24",
         OCM_FORMAT_GRAY8_HI,
         {8},
         &ImoFormatRGB24,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             return Pack({b.B(0, r, i), b.B(0, r, i), b.B(0, r, i)});
         }},
        {"Gray8 in BGR24",
         OCM_FORMAT_GRAY8_HI,
         {8},
         &ImoFormatBGR24,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             return Pack({b.B(0, r, i), b.B(0, r, i), b.B(0, r, i)});
         }},
        {"Gray8 in CMYK32",
         OCM_FORMAT_GRAY8_HI,
         {8},
         &ImoFormatCMYK32,
         0,
         32,
         [](const Band &b, int64_t r, int64_t i) {
             // Grey goes into K unchanged, not inverted, and leaves C, M and Y at 0.
             return Pack({0, 0, 0, b.B(0, r, i)});
         }},
        {"Gray16 in Gray16",
         OCM_FORMAT_GRAY16_HI,
         {16},
         &ImoFormatGray16Hi,
         0,
         16,
         [](const Band &b, int64_t r, int64_t i) { return PackRange(b.Row16(0, r) + 2 * i, 2); }},
        {"Gray16 in RGB48",
         OCM_FORMAT_GRAY16_LO,
         {16},
         &ImoFormatRGB48,
         0,
         48,
         [](const Band &b, int64_t r, int64_t i) {
             // Repeats the two bytes in all three channels without swapping them: bytes 12 34
             // become 0x123412341234.
             uint64_t v = PackRange(b.Row16(0, r) + 2 * i, 2);
             return (v << 32) | (v << 16) | v;
         }},
        {"Tag2",
         OCM_FORMAT_TAG2,
         {2},
         &ImoFormatTag2,
         0,
         2,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return b.Bits(0, r, i, 2); }},
        {"Tag4",
         OCM_FORMAT_TAG4,
         {4},
         &ImoFormatTag4,
         0,
         4,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return b.Bits(0, r, i, 4); }},
        {"Tag24",
         OCM_FORMAT_TAG24,
         {24},
         &ImoFormatTag24,
         0,
         24,
         [](const Band &b, int64_t r, int64_t i) {
             // Each output channel is 255 minus the sum of the other two inputs, with the sum held
             // at 255. Input 255, 0, 0 gives sums 0, 255, 255 and so 255, 0, 0. Input 255, 255,
             // 255 gives sums of 510, and without the limit the subtraction would wrap below zero.
             uint32_t t0 = b.B(0, r, 3 * i), t1 = b.B(0, r, 3 * i + 1), t2 = b.B(0, r, 3 * i + 2);
             return Pack({255 - std::min(t1 + t2, 255u), 255 - std::min(t0 + t2, 255u), 255 - std::min(t0 + t1, 255u)});
         }},
        {"DiffGray8", OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY8_HI, {8}, &ImoFormatDiffGray8, 0, 8, copy(1), false},
        {"DiffRGB24", OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_RGB24, {8}, &ImoFormatDiffRGB24, 0, 8, copy(1), false},
        {"DiffCMYK4", OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_CMYK4, {8}, &ImoFormatDiffCMYK4, 0, 8, copy(1), false},
        {"DiffGray1",
         OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY1,
         {4},
         &ImoFormatDiffGray1,
         0,
         4,
         [](const Band &b, int64_t r, int64_t i) -> uint64_t { return b.Bits(0, r, i, 4); },
         false},
    };
    return c;
}

// Fixture shared by the tests below: a fresh ImoTiffDump and temporary directory for each test.
// The members are constructed before SetUp runs and destroyed after TearDown, so eng is in place
// for the whole life of dump.
struct Writers : ::testing::Test {
    imotest::RecordingEngine eng;
    imotest::tiff::TempDir dir;
    ImoTiffDump dump{};
    // A failed assertion here makes gtest skip the test body, though TearDown still runs.
    void SetUp() override { ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0); }
    void TearDown() override { ImoTiffDeinitialize(&dump); }
};

// Image 45 x 9; band rows 3 to 6, so rows 0-2 are a gap and 7-8 padding.
TEST_F(Writers, EveryWriterAgainstReference) {
    // A width of 45 leaves a partly used last byte in rows of 1, 2 and 4 bits, so the handling of
    // trailing bits is covered as well.
    const int64_t W = 45, H = 9, Y = 3, CY = 4;
    int n = 0;
    for (const Case &c : Cases()) {
        for (bool narrow : {false, true}) {
            if (narrow && !c.bNarrow) continue;
            SCOPED_TRACE(::testing::Message() << c.label << (narrow ? " narrow" : " full"));
            // The narrow band covers columns 10 to 37, with 10 blank pixels on its left and 7 on
            // its right. Column 10 falls inside a byte for 1- and 2-bit pixels, which makes the
            // writer shift its bits into place.
            const int64_t x = narrow ? 10 : 0, cx = narrow ? W - 17 : W;
            Band band(c.bandFormat, c.bits, x, Y, cx, CY, uint32_t(n + 1));
            // Cleared only after construction, so the plane count and stride still describe two
            // planes and the missing one is visible by its null pointer alone.
            if (c.nullPlane >= 0) band.img.aPlane[c.nullPlane].pData = nullptr;
            ImoTiffOptions o{};
            // n rises with every file, so successive files step through the compression values 0
            // to 4. Inserting a case shifts the compression and the random seed of those after it.
            o.uCompression = uint32_t(n % 5);
            o.uEncoding = c.enc;
            std::string name = dir.File("w" + std::to_string(n++) + ".tif");
            ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, W, H, c.imageFormat, &o, name.c_str());
            ASSERT_NE(img, nullptr);
            // BlankPixel needs the format and options after img has been closed, so they are
            // copied while img is still valid.
            ImoTiffImage snapshot = *img;
            ASSERT_EQ(ImoTiffBand(img, &band.img), 0);
            // 3 gap rows and 4 band rows make 7. The last two rows are added by ImoTiffClose, so
            // the file is read only after that call.
            EXPECT_EQ(img->iScan, Y + CY);
            ImoTiffClose(img);
            std::vector<Page> pages = imotest::tiff::ReadTiff(name);
            imotest::tiff::ExpectTiffinfoClean(name);
            ASSERT_EQ(pages.size(), 1u);
            const Page &p = pages[0];
            ASSERT_EQ(p.rows.size(), size_t(H));
            // Stops before the pixel loop if the file's pixel size is not the expected one, since
            // every later read by outBits would be misaligned.
            ASSERT_EQ(uint32_t(p.spp * p.bps), c.outBits);
            // Limits the report to five mismatches per file; a wholly wrong conversion would
            // otherwise print hundreds.
            int bad = 0;
            for (int64_t r = 0; r < H && bad < 5; ++r) {
                for (int64_t i = 0; i < W && bad < 5; ++i) {
                    // Each pixel starts as blank, and the next line replaces that inside the
                    // band's rectangle. Gap, padding and side pixels thus go through the same
                    // comparison as converted ones.
                    uint64_t want = BlankPixel(snapshot, r, i, c.outBits);
                    if (r >= Y && r < Y + CY && i >= x && i < x + cx) want = c.ref(band, r - Y, i - x);
                    uint64_t got = imotest::tiff::Pixel(p.rows[size_t(r)], size_t(i), c.outBits);
                    if (got != want) {
                        ++bad;
                        ADD_FAILURE() << "row " << r << " pixel " << i << ": found 0x" << std::hex << got
                                      << ", expected 0x" << want;
                    }
                }
            }
        }
    }
}

// Opens an image, writes one band of rows given as bytes per plane, returns row 0.
std::vector<uint8_t> WriteOne(ImoTiffDump *dump, const std::string &name, const ImoFormat &fmt, uint32_t enc,
                              uint32_t bandFormat, int64_t w, std::vector<std::vector<uint8_t>> planes) {
    ImoTiffOptions o{};
    o.uEncoding = enc;
    ImoTiffImage *img = ImoTiffOpen(dump, 0, 0, 600, 600, w, 1, &fmt, &o, name.c_str());
    EXPECT_NE(img, nullptr);
    // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used in one that returns a
    // value, so the null case needs its own exit.
    if (img == nullptr) return {};
    ImoImage b{};
    b.uFormat = bandFormat;
    b.szImage = {w, 1};
    b.uPlanes = uint32_t(planes.size());
    for (size_t k = 0; k < planes.size(); ++k) {
        // Each plane holds exactly one row, so its full size serves as the stride. The planes
        // parameter is taken by value and keeps the buffers alive until the band is written.
        b.aPlane[k].uStride = uint32_t(planes[k].size());
        b.aPlane[k].pData = planes[k].data();
    }
    EXPECT_EQ(ImoTiffBand(img, &b), 0);
    ImoTiffClose(img);
    std::vector<Page> p = imotest::tiff::ReadTiff(name);
    imotest::tiff::ExpectTiffinfoClean(name);
    // An unreadable file gives an empty row, which then fails the caller's comparison instead of
    // indexing an empty vector.
    return p.empty() ? std::vector<uint8_t>{} : p[0].rows[0];
}

TEST_F(Writers, GoldenPixels) {
    using V = std::vector<uint8_t>;
    // Eight pixels with only C set are eight nibbles of value 8, packed two to a byte.
    EXPECT_EQ(
        WriteOne(&dump, dir.File("g1.tif"), ImoFormatCMYK4, 0, OCM_FORMAT_COLOR_CMYK4, 8, {V{0xFF}, V{0}, V{0}, V{0}}),
        (V{0x88, 0x88, 0x88, 0x88}));
    // With encoding 1 the same band takes four bytes per pixel, 32 in all.
    V eight;
    for (int i = 0; i < 8; ++i) eight.insert(eight.end(), {0xFF, 0, 0, 0});
    EXPECT_EQ(
        WriteOne(&dump, dir.File("g2.tif"), ImoFormatCMYK4, 1, OCM_FORMAT_COLOR_CMYK4, 8, {V{0xFF}, V{0}, V{0}, V{0}}),
        eight);
    EXPECT_EQ(WriteOne(&dump, dir.File("g3.tif"), ImoFormatBGR24, 0, OCM_FORMAT_COLOR_BGR24, 1, {V{1, 2, 3}}),
              (V{3, 2, 1}));
    EXPECT_EQ(
        WriteOne(&dump, dir.File("g4.tif"), ImoFormatBGR32, 0, OCM_FORMAT_COLOR_BGR32, 2, {V{1, 2, 3, 4, 5, 6, 7, 8}}),
        (V{3, 2, 1, 7, 6, 5}));
    EXPECT_EQ(WriteOne(&dump, dir.File("g5.tif"), ImoFormatCMY24pHi, 0, OCM_FORMAT_COLOR_CMY24P_HI, 1,
                       {V{0}, V{255}, V{128}}),
              (V{255, 0, 127, 0}));
    EXPECT_EQ(WriteOne(&dump, dir.File("g6.tif"), ImoFormatTag24, 0, OCM_FORMAT_TAG24, 3,
                       {V{255, 0, 0, 0, 255, 0, 255, 255, 255}}),
              (V{255, 0, 0, 0, 255, 0, 0, 0, 0}));
    EXPECT_EQ(WriteOne(&dump, dir.File("g7.tif"), ImoFormatRGB24, 0, OCM_FORMAT_GRAY8_HI, 2, {V{9, 200}}),
              (V{9, 9, 9, 200, 200, 200}));
    // The same image from a KCMY4 band with its planes reordered.
    V c{0xA5, 0x0F}, m{0x3C, 0xF0}, y{0x81, 0x55}, k{0x7E, 0xAA};
    // Both sides should start with byte 0xA1: pixel 0 has C and Y set, 8 + 2 = 10, and pixel 1 has
    // only K set, 1.
    EXPECT_EQ(WriteOne(&dump, dir.File("g8.tif"), ImoFormatCMYK4, 0, OCM_FORMAT_COLOR_CMYK4, 16, {c, m, y, k}),
              WriteOne(&dump, dir.File("g9.tif"), ImoFormatKCMY4, 0, OCM_FORMAT_COLOR_KCMY4, 16, {k, c, m, y}));
}

// A narrow palette band at column 10 leaves pixels 0-9 and those right of it blank.
TEST_F(Writers, NarrowPaletteBandKeepsBlankAround) {
    ImoTiffOptions o{};  // blank byte 0: the checker pattern
    ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, 32, 2, &ImoFormatCMYK4, &o, dir.File("n.tif").c_str());
    ASSERT_NE(img, nullptr);
    // One byte for each of the two band rows, matching the stride of 1; the three empty planes
    // share the same zero buffer.
    uint8_t on[2] = {0xFF, 0xFF}, off[2] = {0, 0};
    ImoImage b{};
    b.uFormat = OCM_FORMAT_COLOR_CMYK4;
    b.ptOrg = {10, 0};
    b.szImage = {8, 2};
    b.uPlanes = 4;
    for (int p = 0; p < 4; ++p) {
        b.aPlane[p].uStride = 1;
        b.aPlane[p].pData = p == 0 ? on : off;
    }
    ASSERT_EQ(ImoTiffBand(img, &b), 0);
    ImoTiffClose(img);
    imotest::tiff::ExpectTiffinfoClean(dir.File("n.tif"));
    Page p = imotest::tiff::ReadTiff(dir.File("n.tif"))[0];
    for (int r = 0; r < 2; ++r)
        for (size_t i = 0; i < 32; ++i) {
            // Blank rows 0x01 and 0x10: pixels 0, 1 on even rows and 1, 0 on odd rows.
            uint64_t want = i >= 10 && i < 18 ? 8 : (r == 0 ? i % 2 : 1 - i % 2);
            EXPECT_EQ(imotest::tiff::Pixel(p.rows[size_t(r)], i, 4), want) << "row " << r << " pixel " << i;
        }
}

// Bands that do not fit are refused before anything is written; bands running
// past the right edge are cut there.
TEST_F(Writers, RefusalsAndClipping) {
    // Gray1 is chosen because its 1-bit rows are too small for almost any other band, so the
    // refusals are easy to provoke.
    ImoTiffOptions o{};
    ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, 40, 6, &ImoFormatGray1, &o, dir.File("r.tif").c_str());
    ASSERT_NE(img, nullptr);
    Band left(OCM_FORMAT_GRAY1, {1}, -3, 0, 10, 1);
    EXPECT_EQ(ImoTiffBand(img, &left.img), -10) << "a narrow band left of the image";
    Band rgb(OCM_FORMAT_COLOR_BGR24, {24}, 0, 0, 40, 1);
    EXPECT_EQ(ImoTiffBand(img, &rgb.img), -10) << "24-bit pixels do not fit a 1-bit row";
    Band gray8(OCM_FORMAT_GRAY8_HI, {8}, 0, 0, 40, 1);
    EXPECT_EQ(ImoTiffBand(img, &gray8.img), -10) << "no grey conversion into a 1-bit image";
    // Calls three writers directly, without the format dispatch of ImoTiffBand, to show that each
    // one does its own check.
    EXPECT_EQ(ImoTiffBandBGRA32(img, &gray8.img), -10);
    EXPECT_EQ(ImoTiffBandCMYK32(img, &gray8.img), -10);
    EXPECT_EQ(ImoTiffBandCMYK64(img, &gray8.img), -10);
    EXPECT_EQ(img->iScan, 0) << "nothing written";
    EXPECT_TRUE(eng.logs.empty());

    // Starts at row 2 and has a single plane, so the writers that look for separate planes fail.
    // Unlike the refusals above, this happens after the gap has been filled, and the image stays
    // usable for the bands that follow.
    Band cmyk(OCM_FORMAT_COLOR_CMYK32, {32}, 0, 2, 40, 1);
    EXPECT_EQ(ImoTiffBandCMYK4Like(img, &cmyk.img), -1);
    EXPECT_EQ(img->iScan, 2) << "the gap rows come first";
    EXPECT_EQ(ImoTiffBandCMYK32pHiLike(img, &cmyk.img), -1);
    EXPECT_EQ(ImoTiffBandRGB24K1Like(img, &cmyk.img), -1);
    ASSERT_EQ(eng.logs.size(), 3u);
    EXPECT_EQ(eng.logs[0].function, "ImoTiffBandCMYK4Like");
    EXPECT_EQ(eng.logs[0].text, "Could not identify C/M/Y/K planes");
    EXPECT_EQ(eng.logs[1].function, "ImoTiffBandCMYK32pHiLike");
    EXPECT_EQ(eng.logs[1].text, "Could not identify C/M/Y/K planes");
    EXPECT_EQ(eng.logs[2].text, "Could not identify RGB/K planes");

    // 64 set bits, enough for one row of either band below, including the one wider than the
    // image.
    std::vector<uint8_t> ones(8, 0xFF);
    ImoImage right{};
    right.uFormat = OCM_FORMAT_GRAY1;
    // Columns 30 to 49 are asked for in an image 40 wide, so 10 of the 20 pixels are kept.
    right.ptOrg = {30, 2};
    right.szImage = {20, 1};
    right.uPlanes = 1;
    right.aPlane[0].uStride = 8;
    right.aPlane[0].pData = ones.data();
    EXPECT_EQ(ImoTiffBand(img, &right), 0);
    ImoImage wide = right;
    wide.ptOrg = {0, 3};
    wide.szImage = {64, 1};
    EXPECT_EQ(ImoTiffBand(img, &wide), 0) << "wider than the image: written from column 0";
    ImoTiffClose(img);
    imotest::tiff::ExpectTiffinfoClean(dir.File("r.tif"));
    Page p = imotest::tiff::ReadTiff(dir.File("r.tif"))[0];
    for (size_t i = 0; i < 40; ++i) {
        // Row 2 is even, so left of the band the blank pattern 0x55 shows through: odd columns
        // set, even ones clear.
        EXPECT_EQ(imotest::tiff::Pixel(p.rows[2], i, 1), i >= 30 ? 1u : (i % 2 ? 1u : 0u)) << i;
        EXPECT_EQ(imotest::tiff::Pixel(p.rows[3], i, 1), 1u) << i;
    }
    // No band touched row 4; it is padding added at close and must carry the same pattern as a gap
    // row.
    EXPECT_EQ(p.rows[4][0], 0x55);
}

// A full-width CMY24 band is placed at its ptOrg.x on a blank row.
TEST_F(Writers, FullWidthBandAtItsColumn) {
    ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, 6, 1, &ImoFormatCMY24, nullptr, dir.File("c.tif").c_str());
    ASSERT_NE(img, nullptr);
    std::vector<uint8_t> px(18, 7);
    ImoImage b{};
    b.uFormat = OCM_FORMAT_COLOR_CMY24;
    // The band is as wide as the image but starts at column 2, so its last two pixels fall off the
    // right edge and four remain.
    b.ptOrg = {2, 0};
    b.szImage = {6, 1};
    b.uPlanes = 1;
    b.aPlane[0].uStride = 18;
    b.aPlane[0].pData = px.data();
    ASSERT_EQ(ImoTiffBand(img, &b), 0);
    ImoTiffClose(img);
    imotest::tiff::ExpectTiffinfoClean(dir.File("c.tif"));
    Page p = imotest::tiff::ReadTiff(dir.File("c.tif"))[0];
    // Two blank pixels of four 0x80 bytes, then four band pixels, each with a K of 0. The blank K
    // byte of 0x80 must not survive under the band.
    EXPECT_EQ(p.rows[0], (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 7, 7, 7, 0,
                                               7,    7,    7,    0,    7,    7,    7,    0,    7, 7, 7, 0}));
}

}  // namespace
