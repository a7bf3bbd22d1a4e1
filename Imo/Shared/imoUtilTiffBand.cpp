// imoUtilTiffBand: the TIFF dump's band writers: one per format family, each
// turning the rows of a band into rows of an open dump image in the layout its
// tags describe; the palettes of the palette images and the Photoshop block of
// four-channel RGB images; the dispatch of ImoTiffBand. Images, tags and blank
// rows are in imoUtilTiff.cpp.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "imoTiff.h"
#include "imoUtilTiffInt.h"
#include "imx.h"

namespace imo::tiff {

namespace {

// Colour map entries have 16 bits, and the byte goes into the high half: 0xFF becomes 0xFF00.
constexpr uint16_t V(uint8_t v) { return static_cast<uint16_t>(v << 8); }

// Builds a colour map from n (r, g, b) byte triples.
template <size_t N>
constexpr std::array<uint16_t, 3 * N> MapOf(const std::array<std::array<uint8_t, 3>, N> &rgb) {
    // Turns triples into the channel-by-channel order that TIFF colour maps use. With N = 16,
    // entry 1 has its red at index 1, its green at 17 and its blue at 33.
    std::array<uint16_t, 3 * N> m{};
    for (size_t i = 0; i < N; ++i) {
        m[i] = V(rgb[i][0]);
        m[N + i] = V(rgb[i][1]);
        m[2 * N + i] = V(rgb[i][2]);
    }
    return m;
}

using Rgb = std::array<uint8_t, 3>;
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF}, kRed{0xFF, 0, 0}, kGreen{0, 0xFF, 0}, kBlue{0, 0, 0xFF}, kBlack{0, 0, 0};

// Colours for the 256 index values of an 8-bit difference image: black for 0, a grey ramp, an
// orange ramp, then white, with red and green kept for two values near the top.
constexpr std::array<uint16_t, 3 * 256> BuildDiffGray8() {
    std::array<Rgb, 256> t{};
    t[0] = kBlack;
    for (int i = 1; i <= 64; ++i) {  // grey ramp 0xC0 .. 0xFF
        // Index 1 gives 192 and index 64 gives 255, so the ramp starts well away from the black of
        // index 0.
        uint8_t v = static_cast<uint8_t>(191 + i);
        t[i] = {v, v, v};
    }
    for (int i = 65; i <= 128; ++i) {  // orange ramp, green 186 .. 223, blue 0 .. 142
        int k = i - 65;
        // Integer division cuts the fractions: at k = 63 the green is 186 + 4725 / 126 = 186 + 37
        // = 223, and the blue is 142.
        t[i] = {0xFF, static_cast<uint8_t>(186 + (75 * k) / 126), static_cast<uint8_t>((142 * k) / 63)};
    }
    for (int i = 129; i <= 252; ++i) t[i] = kWhite;
    t[253] = kRed;
    t[254] = kGreen;
    t[255] = kWhite;
    return MapOf(t);
}

constexpr std::array<uint16_t, 3 * 256> BuildDiffCmyk4() {
    // Grey of a pixel whose two nibbles agree, by nibble 1 .. 15.
    constexpr std::array<uint8_t, 16> kSame = {0,    0xD3, 0xEF, 0xD0, 0xD9, 0xCD, 0xD7, 0xCD,
                                               0xEF, 0xCF, 0xE5, 0xCD, 0xDC, 0xCE, 0xD7, 0xCC};
    std::array<Rgb, 256> t{};
    // The index is read as two 4-bit pixel values side by side. The order of the tests matters: 0
    // must be caught before the test for an empty high half. So 0x03 is red, 0x30 green, 0x33 grey
    // 0xD0, and 0x35 orange.
    for (int i = 0; i < 256; ++i) {
        int hi = i >> 4, lo = i & 15;
        if (i == 0)
            t[i] = kWhite;
        else if (hi == 0)
            t[i] = kRed;
        else if (lo == 0)
            t[i] = kGreen;
        else if (hi == lo)
            t[i] = {kSame[hi], kSame[hi], kSame[hi]};
        else
            t[i] = {0xFF, 0x84, 0x1C};
    }
    return MapOf(t);
}

// The position in this list is the 4-bit pixel value of a palette image, so the order must agree
// with the values that the interleaving functions put into the scan buffer. Entry 0 is the paper
// white.
constexpr std::array<Rgb, 16> kCmykRgb = {{{0xFF, 0xFF, 0xFF},
                                           {0x23, 0x1F, 0x20},
                                           {0xFF, 0xF2, 0x00},
                                           {0x18, 0x1A, 0x00},
                                           {0xEC, 0x00, 0x8C},
                                           {0x29, 0x00, 0x03},
                                           {0xED, 0x1C, 0x24},
                                           {0x23, 0x00, 0x01},
                                           {0x00, 0xAE, 0xEF},
                                           {0x00, 0x00, 0x24},
                                           {0x00, 0xA6, 0x51},
                                           {0x00, 0x06, 0x00},
                                           {0x2E, 0x31, 0x92},
                                           {0x0D, 0x00, 0x1A},
                                           {0x36, 0x36, 0x39},
                                           {0x03, 0x00, 0x00}}};

// The first four entries also serve as the whole map of a 2-bit tag image, so the colours in use
// have to stay at the front.
constexpr std::array<Rgb, 16> kTagRgb = {{kWhite, kRed, kGreen, kBlue, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack,
                                          kBlack, kBlack, kBlack, kBlack, kBlack, kBlack}};

// Values without a meaning of their own show as blue, which makes an unexpected index stand out.
constexpr std::array<Rgb, 16> kDiffGray1Rgb = {{kWhite,
                                                kRed,
                                                kBlue,
                                                kBlue,
                                                kGreen,
                                                {0xCC, 0xCC, 0xCC},
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue,
                                                kBlue}};

}  // namespace

constexpr std::array<uint16_t, 3 * 16> kCmykPal = MapOf(kCmykRgb);
constexpr std::array<uint16_t, 3 * 16> kTagPal = MapOf(kTagRgb);
// Read together with the map below it. For a red highlight the red channel uses this one and the
// other two channels use the next: index 0 is white, index 1 is (FF, 00, 00) and index 2 is black.
// The opposite assignment of channels gives the other highlight colours.
constexpr std::array<uint16_t, 4> kHilitePalHL = {V(0xFF), V(0xFF), V(0x00), V(0x00)};
constexpr std::array<uint16_t, 4> kHilitePalNHL = {V(0xFF), V(0x00), V(0x00), V(0xFF)};
constexpr std::array<uint16_t, 3 * 16> kDiffGray1Pal = MapOf(kDiffGray1Rgb);
constexpr std::array<uint16_t, 3 * 256> kDiffGray8Pal = BuildDiffGray8();
constexpr std::array<uint16_t, 3 * 256> kDiffCmyk4Pal = BuildDiffCmyk4();

// These checks guard the ends of both ramps at compile time. Greens start at offset 256 and blues
// at 512; 0xBA, 0xDF and 0x8E are 186, 223 and 142 in the high byte.
static_assert(kDiffGray8Pal[256 + 65] == 0xBA00 && kDiffGray8Pal[256 + 128] == 0xDF00, "orange green ramp");
static_assert(kDiffGray8Pal[512 + 65] == 0 && kDiffGray8Pal[512 + 128] == 0x8E00, "orange blue ramp");
static_assert(kDiffGray8Pal[1] == 0xC000 && kDiffGray8Pal[64] == 0xFF00, "grey ramp");

// Photoshop image resources, big-endian: the fourth channel is a black spot channel.
constexpr std::array<uint8_t, 61> kRGB24K1PhotoShopSauce = {
    '8',  'B',  'I',  'M',             //  0 signature
    0x03, 0xEE,                        //  4 resource 1006: alpha channel names
    0x00, 0x00,                        //  6 empty name, padded
    0x00, 0x00, 0x00, 0x06,            //  8 data size 6
    0x05, 'B',  'l',  'a',  'c', 'k',  // 12 one Pascal string
    0x00,                              // 18 pad to even
    '8',  'B',  'I',  'M',             // 19 signature
    0x03, 0xEF,                        // 23 resource 1007: display information
    0x00, 0x00,                        // 25 empty name
    0x00, 0x00, 0x00, 0x0E,            // 27 data size 14
    0x00, 0x01,                        // 31 colour space 1
    0x00, 0x00, 0xFF, 0xFF,            // 33 colour
    0x00, 0x00, 0x00, 0x00,            // 37
    0x00, 0x64,                        // 41 opacity 100
    0x02,                              // 43 kind: spot channel
    0x00,                              // 44
    '8',  'B',  'I',  'M',             // 45 signature
    0x04, 0x1D,                        // 49 resource 1053: alpha identifiers
    0x00, 0x00,                        // 51 empty name
    0x00, 0x00, 0x00, 0x04,            // 53 data size 4
    0x00, 0x00, 0x00, 0x02,            // 57 identifier 2
};

}  // namespace imo::tiff

namespace {

using imo::tiff::BlankScansAppend;
using imo::tiff::BuildBlankScan;
using imo::tiff::WriteScan;

// Where a band at least as wide as the image goes.
enum class Full {
    AtZero,      // converted into the scan buffer from column 0
    Direct,      // the band's own rows are handed to the library
    AtX,         // placed on a blank row at ptOrg.x
    AtXNoBlank,  // converted at ptOrg.x without a blank row
};
// What a narrower band is placed on.
enum class Narrow { BlankOnce, BlankEach };

// How RunV places a band. `full` applies when the band is at least as wide as the image and
// `narrow` when it is not; a narrower band goes to ptOrg.x in either mode.
struct Plan {
    Full full = Full::AtZero;
    Narrow narrow = Narrow::BlankOnce;
    // This is the output depth, not the band's, and RunV uses it to refuse unsuitable pairs. A
    // 32-bit writer on a 24-bit image 1000 pixels wide would need 32000 bits where the row has
    // 24000.
    uint32_t outBits = 8;     // bits one pixel takes in the scan buffer
    bool evenStride = false;  // advance by uStride rounded down to even
};

// Step 1 of every writer: the band must not start above the next row; rows
// between bands are blank. -10 refuses the band before anything is written.
int32_t Advance(ImoTiffImage *img, const ImoImage *band) {
    // Used on its own by writers that then find they cannot identify the band's planes: the gap is
    // still filled with blank rows before they report the error.
    if (band->ptOrg.y < img->iScan) return IMO_ERR_BAD_ARG;
    // With the next row at 100 and a band starting at 110, ten blank rows are written; a band that
    // follows directly adds none.
    BlankScansAppend(img, band->ptOrg.y - img->iScan);
    return 0;
}

// The common frame. fn(buf, x, w, rows) converts one row of w pixels to pixel
// position x of the scan buffer; rows[i] is the current row of planes[i].
template <class Fn>
int32_t RunV(ImoTiffImage *img, const ImoImage *band, const int *planes, size_t nPlanes, const Plan &plan, Fn fn) {
    // All refusals come before the first blank row is written, so a refused band leaves the image
    // as it was and the caller may go on with another one.
    if (band->ptOrg.y < img->iScan) return IMO_ERR_BAD_ARG;
    // The width alone decides. A band as wide as the image counts as full even when it starts to
    // the right of column 0.
    const bool narrow = band->szImage.cx < img->width;
    const bool atX = narrow || plan.full == Full::AtX || plan.full == Full::AtXNoBlank;
    const bool direct = !narrow && plan.full == Full::Direct;
    if (atX && band->ptOrg.x < 0) return IMO_ERR_BAD_ARG;  // would start left of the scan buffer
    uint32_t x = 0, w = 0;
    if (!direct) {
        if (atX) {
            // On an image 1000 wide, a band of 300 at x = 900 keeps 100 columns. One at x = 1200
            // has negative room: x becomes 1000 and w becomes 0, so its rows are written as plain
            // background.
            int64_t room = img->width - band->ptOrg.x;  // columns are cut at the image's right edge
            x = static_cast<uint32_t>(std::min<int64_t>(band->ptOrg.x, img->width));
            w = static_cast<uint32_t>(std::clamp<int64_t>(std::min(band->szImage.cx, room), 0, img->width));
        } else {
            // Conversion starts at column 0 and takes the image's width. ptOrg.x plays no part,
            // and columns of a wider band beyond that width are left out.
            w = static_cast<uint32_t>(img->width);
        }
        // A band whose pixels would not fit the image's row does not suit the image.
        if ((uint64_t{x} + w) * plan.outBits > uint64_t{img->uScanSize} * 8) return IMO_ERR_BAD_ARG;
    }
    // Must stay ahead of the background set-up below, since it fills the same scan buffer with its
    // own rows.
    BlankScansAppend(img, band->ptOrg.y - img->iScan);

    const uint8_t *rows[IMO_MAX_PLANES] = {};
    uint32_t strides[IMO_MAX_PLANES] = {};
    const size_t n = std::min<size_t>(nPlanes, IMO_MAX_PLANES);
    for (size_t i = 0; i < n; ++i) {
        // The list translates the writer's channel order into the band's plane order: with {1, 2,
        // 3, 0} the first channel comes from plane 1 and the last from plane 0.
        const ImoImagePlane &pl = band->aPlane[planes[i]];
        rows[i] = static_cast<const uint8_t *>(pl.pData);
        // Keeps rows of 16-bit samples on even offsets: a stride of 7 advances by 6.
        strides[i] = plan.evenStride ? (pl.uStride & ~1u) : pl.uStride;
    }
    uint8_t *buf = img->pDump->pScanBuf;
    // A steady background can be built once and reused, because each row overwrites the same
    // columns. A background that alternates from row to row has to be rebuilt for each one.
    const bool blankOnce = narrow ? plan.narrow == Narrow::BlankOnce : plan.full == Full::AtX;
    const bool blankEach = narrow && plan.narrow == Narrow::BlankEach;
    // This relies on the library leaving the buffer untouched when it writes a row. A full band
    // converted from column 0 needs no background, as it covers the whole row.
    if (blankOnce && !direct) BuildBlankScan(img);
    for (int64_t r = 0; r < band->szImage.cy; ++r) {
        if (direct) {
            // The band's memory goes to the library without a copy. It must already have the
            // file's layout; the width test above makes sure that enough pixels are there.
            WriteScan(img, rows[0]);
        } else {
            // Built after the previous WriteScan has advanced the row number, so the pattern has
            // the right parity.
            if (blankEach) BuildBlankScan(img);
            fn(buf, x, w, rows);
            WriteScan(img, buf);
        }
        // A missing plane stays null and is not advanced, so the conversion can still recognise on
        // later rows that it is absent.
        for (size_t i = 0; i < n; ++i)
            if (rows[i] != nullptr) rows[i] += strides[i];
    }
    return 0;
}

template <class Fn>
int32_t Run(ImoTiffImage *img, const ImoImage *band, std::initializer_list<int> planes, const Plan &plan, Fn fn) {
    // The list's storage lives until this call returns, and RunV does not keep the pointer any
    // longer than that.
    return RunV(img, band, planes.begin(), planes.size(), plan, fn);
}

using Rows = const uint8_t *const *;

// Pixels smaller than a byte have no address of their own. The interleaving functions therefore
// get the start of the buffer and the pixel position x, while the expanders get the address of the
// first output byte.
uint32_t *Words(uint8_t *buf) { return reinterpret_cast<uint32_t *>(buf); }
uint16_t *Halves(uint8_t *buf) { return reinterpret_cast<uint16_t *>(buf); }

const ImoScanExpander &Ex(const ImoTiffImage *img) { return img->pDump->expander; }

// Byte-for-byte copy of bpp bytes per pixel.
auto CopyBytes(uint32_t bpp) {
    // For writers that hand full bands over directly, this runs just for narrower ones. With 3
    // bytes a pixel, x = 10 and w = 5, it fills bytes 30 to 44.
    return [bpp](uint8_t *buf, uint32_t x, uint32_t w, Rows r) {
        std::memcpy(buf + size_t{bpp} * x, r[0], size_t{bpp} * w);
    };
}

// Three planes of 8-bit samples interleaved into 3-byte pixels.
auto Interleave3() {
    // Sample values are not changed, so this serves RGB planes and CIELAB planes alike.
    return [](uint8_t *buf, uint32_t x, uint32_t w, Rows r) {
        uint8_t *d = buf + 3 * size_t{x};
        for (uint32_t i = 0; i < w; ++i, d += 3) {
            d[0] = r[0][i];
            d[1] = r[1][i];
            d[2] = r[2][i];
        }
    };
}

// Blue-first pixels of kStep bytes (3, or 4 with a byte left out) as RGB.
template <uint32_t kStep>
auto SwapToRgb() {
    // The bytes 10 20 30 come out as 30 20 10. With a step of 4 the last byte of each source pixel
    // is skipped, so the output is 3 bytes a pixel either way.
    return [](uint8_t *buf, uint32_t x, uint32_t w, Rows r) {
        uint8_t *d = buf + 3 * size_t{x};
        const uint8_t *s = r[0];
        for (uint32_t i = 0; i < w; ++i, d += 3, s += kStep) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    };
}

// Four bytes per pixel through one of the expanders of 4 planes.
int32_t Expand4(ImoTiffImage *img, const ImoImage *band, ImoPfnScanExpand4 fn) {
    // The output is 32 bits a pixel, which matches the rows that SetCmyk8 lays out. An image with
    // shorter rows is refused by the fit check in RunV.
    return Run(img, band, {0, 1, 2, 3}, Plan{Full::AtZero, Narrow::BlankOnce, 32},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(b + 4 * size_t{x}, w, r[0], r[1], r[2], r[3]); });
}

// Three planes go in, but four bytes a pixel still come out, because the three-ink formats are
// stored as CMYK too.
int32_t Expand3(ImoTiffImage *img, const ImoImage *band, ImoPfnScanExpand3 fn) {
    return Run(img, band, {0, 1, 2}, Plan{Full::AtZero, Narrow::BlankOnce, 32},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(b + 4 * size_t{x}, w, r[0], r[1], r[2]); });
}

// With bpp 1 the target is an 8-bit grey image, with bpp 4 a CMYK one. The function passed in must
// produce that many bytes a pixel; nothing here can check it.
int32_t GrayExpand(ImoTiffImage *img, const ImoImage *band, ImoPfnScanExpand1 fn, uint32_t bpp) {
    return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 8 * bpp},
               [fn, bpp](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(b + size_t{bpp} * x, w, r[0]); });
}

}  // namespace

extern "C" {

IMO_EXPORT int32_t ImoTiffBandBGR24(ImoTiffImage *img, const ImoImage *band) {
    return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 24}, SwapToRgb<3>());
}

IMO_EXPORT int32_t ImoTiffBandBGR32(ImoTiffImage *img, const ImoImage *band) {
    // The depth is 24 although the source has 32 bits a pixel: the image holds plain RGB and the
    // fourth byte is dropped.
    return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 24}, SwapToRgb<4>());
}

IMO_EXPORT int32_t ImoTiffBandBGRA32(ImoTiffImage *img, const ImoImage *band) {
    // Calls through ImoTiffBand match by construction. The test is for direct callers of this
    // exported function, and it comes before any row is written.
    if (band->uFormat != OCM_FORMAT_COLOR_BGRA32) return IMO_ERR_BAD_ARG;
    return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 32},
               [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                   uint8_t *d = b + 4 * size_t{x};
                   const uint8_t *s = r[0];
                   for (uint32_t i = 0; i < w; ++i, d += 4, s += 4) {
                       d[0] = s[2];
                       d[1] = s[1];
                       d[2] = s[0];
                       // The fourth byte is carried over unchanged, and the colours are not
                       // multiplied by it, as the image's unassociated-alpha tag says.
                       d[3] = s[3];
                   }
               });
}

IMO_EXPORT int32_t ImoTiffBandRGB24(ImoTiffImage *img, const ImoImage *band) {
    // Bands as wide as the image already have the byte order of the file and go out without
    // conversion.
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 24}, CopyBytes(3));
}

IMO_EXPORT int32_t ImoTiffBandRGB24p(ImoTiffImage *img, const ImoImage *band) {
    return Run(img, band, {0, 1, 2}, Plan{Full::AtZero, Narrow::BlankOnce, 24}, Interleave3());
}

IMO_EXPORT int32_t ImoTiffBandRGB48(ImoTiffImage *img, const ImoImage *band) {
    // Six bytes a pixel are moved as they lie in memory, so the samples keep their byte order.
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 48}, CopyBytes(6));
}

IMO_EXPORT int32_t ImoTiffBandRGB24K1Like(ImoTiffImage *img, const ImoImage *band) {
    // Plane numbers of the colour and the one-bit black. The band's format decides, because the
    // image's id no longer tells the two orders apart.
    int rgb, k;
    if (band->uFormat == OCM_FORMAT_COLOR_RGB24K1) {
        rgb = 0;
        k = 1;
    } else if (band->uFormat == OCM_FORMAT_COLOR_K1RGB24) {
        rgb = 1;
        k = 0;
    } else {
        // The gap above the band is filled even though the band itself is then refused.
        int32_t r = Advance(img, band);
        if (r != 0) return r;
        ImxLogEvent(IMO_LOG_ERROR, "ImoTiffBandRGB24K1Like", "Could not identify RGB/K planes");
        return IMO_ERR_GENERAL;
    }
    // Has to agree with the tags: SetFormatFields leaves encoding 1 for four channels and 0 for
    // three, and the bytes per pixel follow from that.
    const bool four = img->options.uEncoding == 1;
    const uint32_t bpp = four ? 4 : 3;
    return Run(img, band, {rgb, k}, Plan{Full::AtZero, Narrow::BlankOnce, 8 * bpp},
               [four, bpp](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                   const uint8_t *c = r[0], *kp = r[1];
                   uint8_t *d = b + size_t{bpp} * x;
                   for (uint32_t i = 0; i < w; ++i, d += bpp) {
                       // The leftmost pixel is the highest bit of a byte. Pixel 10 is in byte 1
                       // and is moved down by 7 - 2 = 5. Without a black plane no pixel counts as
                       // black.
                       const bool kSet = kp != nullptr && ((kp[i >> 3] >> (7 - (i & 7))) & 1) != 0;
                       // White stands in for a missing colour plane, except in four-channel output
                       // with a black plane present, where the colour becomes 0.
                       uint8_t R = 255, G = 255, B = 255;
                       if (c != nullptr) {
                           R = c[3 * i];
                           G = c[3 * i + 1];
                           B = c[3 * i + 2];
                       } else if (four && kp != nullptr) {
                           R = G = B = 0;
                       }
                       if (four) {
                           d[0] = R;
                           d[1] = G;
                           d[2] = B;
                           // The fourth channel is inverted: 0 where black is set and 255 where it
                           // is not. The colour underneath is kept, so both can be looked at
                           // separately.
                           d[3] = kSet ? 0 : 255;
                       } else if (kSet) {
                           // With three channels there is no room for a separate black, so it
                           // replaces the colour of the pixel.
                           d[0] = d[1] = d[2] = 0;
                       } else {
                           d[0] = R;
                           d[1] = G;
                           d[2] = B;
                       }
                   }
               });
}

IMO_EXPORT int32_t ImoTiffBandCIELab24(ImoTiffImage *img, const ImoImage *band) {
    return Run(img, band, {0, 1, 2}, Plan{Full::AtZero, Narrow::BlankOnce, 24}, Interleave3());
}

IMO_EXPORT int32_t ImoTiffBandCMY24(ImoTiffImage *img, const ImoImage *band) {
    // Even a full-width band is placed at ptOrg.x on a blank row and cut at the right edge. On an
    // image 1000 wide, a band of 1000 at x = 20 shows 980 columns.
    return Run(img, band, {0}, Plan{Full::AtX, Narrow::BlankOnce, 32}, [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
        uint8_t *d = b + 4 * size_t{x};
        const uint8_t *s = r[0];
        for (uint32_t i = 0; i < w; ++i, d += 4, s += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // The source has no black, and the image's fourth ink must be cleared or the
            // background value would remain in it.
            d[3] = 0;
        }
    });
}

IMO_EXPORT int32_t ImoTiffBandCMY24pHi(ImoTiffImage *img, const ImoImage *band) {
    return Run(img, band, {0, 1, 2}, Plan{Full::AtX, Narrow::BlankOnce, 32},
               [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                   uint8_t *d = b + 4 * size_t{x};
                   for (uint32_t i = 0; i < w; ++i, d += 4) {
                       // These planes run the other way from the file: a sample of 255 becomes 0,
                       // no ink, and 0 becomes 255. K is written as 0 without inversion.
                       d[0] = static_cast<uint8_t>(255 - r[0][i]);
                       d[1] = static_cast<uint8_t>(255 - r[1][i]);
                       d[2] = static_cast<uint8_t>(255 - r[2][i]);
                       d[3] = 0;
                   }
               });
}

IMO_EXPORT int32_t ImoTiffBandCMY3(ImoTiffImage *img, const ImoImage *band) {
    // The layout was fixed when the page was set up. Encoding 1 has a byte per ink, while the
    // palette form below packs a pixel into 4 bits.
    if (img->options.uEncoding == 1) return Expand3(img, band, Ex(img).pfnScanExpandCMY3to8);
    auto fn = Ex(img).pfnScanInterleaveCMY3to4;
    // The conversion gets the row's start and x rather than an address, since a 4-bit pixel may
    // begin in the middle of a byte.
    return Run(img, band, {0, 1, 2}, Plan{Full::AtZero, Narrow::BlankEach, 4},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Words(b), x, w, r[0], r[1], r[2]); });
}

// Writers that are one scan expander of the dump's table each, 8-bit chunky
// pixels out: X(writer, Expand3 or Expand4, expander slot).
#define IMO_TIFF_EXPANDING_WRITERS(X)     \
    X(CMY6, Expand3, ExpandCMY6to8)       \
    X(CMY9, Expand3, ExpandCMY9to8)       \
    X(CMY12, Expand3, ExpandCMY12to8)     \
    X(C2M2Y1K1, Expand4, ExpandCMYK6to8)  \
    X(C2M2Y2K1, Expand4, ExpandCMYK7to8)  \
    X(CMYK8, Expand4, ExpandCMYK8to8)     \
    X(CMYK12, Expand4, ExpandCMYK12to8)   \
    X(C4M4Y2K2, Expand4, ExpandCM8YK4to8) \
    X(CMYK16, Expand4, ExpandCMYK16to8)
// Makes one exported writer for each row of the list. CMY6, for example, becomes ImoTiffBandCMY6,
// which calls Expand3 with the slot pfnScanExpandCMY6to8. The middle column must suit the slot's
// number of planes, or the function types do not match.
#define IMO_TIFF_EXPANDING_WRITER(name, expand, slot)                               \
    IMO_EXPORT int32_t ImoTiffBand##name(ImoTiffImage *img, const ImoImage *band) { \
        return expand(img, band, Ex(img).pfnScan##slot);                            \
    }
// The generated functions are reached by name from the routing table further down, so a new row in
// the list needs a route there as well.
IMO_TIFF_EXPANDING_WRITERS(IMO_TIFF_EXPANDING_WRITER)
#undef IMO_TIFF_EXPANDING_WRITER
#undef IMO_TIFF_EXPANDING_WRITERS

IMO_EXPORT int32_t ImoTiffBandCMYK32(ImoTiffImage *img, const ImoImage *band) {
    // The format is confirmed because full rows go to the library as they are, and bytes in
    // another order would end up in the file unnoticed.
    if (band->uFormat != OCM_FORMAT_COLOR_CMYK32) return IMO_ERR_BAD_ARG;
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 32}, CopyBytes(4));
}

IMO_EXPORT int32_t ImoTiffBandCMYK64(ImoTiffImage *img, const ImoImage *band) {
    if (band->uFormat != OCM_FORMAT_COLOR_CMYK64) return IMO_ERR_BAD_ARG;
    // Four samples of 16 bits make 8 bytes a pixel. The image must have been opened with the
    // 16-bit layout for narrower bands to pass the fit check.
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 64}, CopyBytes(8));
}

IMO_EXPORT int32_t ImoTiffBandCMYK32pHiLike(ImoTiffImage *img, const ImoImage *band) {
    std::array<int, 4> cmyk;
    if (band->uFormat == OCM_FORMAT_COLOR_CMYK32P_HI) {
        cmyk = {0, 1, 2, 3};
    } else if (band->uFormat == OCM_FORMAT_COLOR_KCMY32P_HI) {
        // Black comes first in this format, so it is moved to the end. The conversion then sees
        // cyan, magenta, yellow and black in the file's order for either format.
        cmyk = {1, 2, 3, 0};
    } else {
        int32_t r = Advance(img, band);
        if (r != 0) return r;
        ImxLogEvent(IMO_LOG_ERROR, "ImoTiffBandCMYK32pHiLike", "Could not identify C/M/Y/K planes");
        return IMO_ERR_GENERAL;
    }
    // RunV is called directly because the plane order is only known at run time.
    return RunV(img, band, cmyk.data(), cmyk.size(), Plan{Full::AtZero, Narrow::BlankOnce, 32},
                [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                    // All four inks are inverted on the way, black included: a sample of 200 is
                    // stored as 55.
                    uint8_t *d = b + 4 * size_t{x};
                    for (uint32_t i = 0; i < w; ++i, d += 4)
                        for (int c = 0; c < 4; ++c) d[c] = static_cast<uint8_t>(255 - r[c][i]);
                });
}

IMO_EXPORT int32_t ImoTiffBandKCMYcm6(ImoTiffImage *img, const ImoImage *band) {
    auto fn = Ex(img).pfnScanExpandKCMYcm6to8;
    // Six planes are combined into the four bytes of a CMYK pixel, so the two extra inks have no
    // channel of their own in the file.
    return Run(img, band, {0, 1, 2, 3, 4, 5}, Plan{Full::AtZero, Narrow::BlankOnce, 32},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                   fn(b + 4 * size_t{x}, w, r[0], r[1], r[2], r[3], r[4], r[5]);
               });
}

IMO_EXPORT int32_t ImoTiffBandCMYK4Like(ImoTiffImage *img, const ImoImage *band) {
    std::array<int, 4> cmyk;
    if (band->uFormat == OCM_FORMAT_COLOR_KCMY4) {
        // The same reordering as for the 8-bit planes: black is plane 0 of the band and the last
        // channel of the file.
        cmyk = {1, 2, 3, 0};
    } else if (band->uFormat == OCM_FORMAT_COLOR_CMYK4) {
        cmyk = {0, 1, 2, 3};
    } else {
        int32_t r = Advance(img, band);
        if (r != 0) return r;
        ImxLogEvent(IMO_LOG_ERROR, "ImoTiffBandCMYK4Like", "Could not identify C/M/Y/K planes");
        return IMO_ERR_GENERAL;
    }
    // Both branches take the same planes and differ in the output: 32 bits a pixel here, a 4-bit
    // index below. Mixing them up would not fit the rows that SetFormatFields laid out.
    if (img->options.uEncoding == 1) {
        auto fn = Ex(img).pfnScanExpandCMYK4to8;
        return RunV(
            img, band, cmyk.data(), cmyk.size(), Plan{Full::AtZero, Narrow::BlankOnce, 32},
            [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(b + 4 * size_t{x}, w, r[0], r[1], r[2], r[3]); });
    }
    auto fn = Ex(img).pfnScanInterleaveCMYK4to4;
    // The background is rebuilt for each row because the blank pattern of this palette image is a
    // checkerboard that changes between even and odd rows.
    return RunV(img, band, cmyk.data(), cmyk.size(), Plan{Full::AtZero, Narrow::BlankEach, 4},
                [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Words(b), x, w, r[0], r[1], r[2], r[3]); });
}

IMO_EXPORT int32_t ImoTiffBandKH2(ImoTiffImage *img, const ImoImage *band) {
    auto fn = Ex(img).pfnScanInterleaveKH2to2;
    // Two bits a pixel, one from each plane. The writer does not know which highlight colour is
    // meant; the colour map set with the page decides that.
    return Run(img, band, {0, 1}, Plan{Full::AtZero, Narrow::BlankEach, 2},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Halves(b), x, w, r[0], r[1]); });
}

// ---- Grey writers: the conversion follows the format the image was opened with.

IMO_EXPORT int32_t ImoTiffBandGray1(ImoTiffImage *img, const ImoImage *band) {
    const ImoScanExpander &ex = Ex(img);
    // A band of this format can go into several kinds of image, so the image's format selects the
    // conversion. An unsuitable image is refused before any blank row is written.
    switch (img->format.uID) {
    case OCM_FORMAT_GRAY1: {
        auto fn = ex.pfnScanInterleaveGray1to1;
        // Full-width rows already have the file's bit layout and go out directly. Narrower ones
        // are merged into a background that alternates between 0x55 and 0xAA, hence the rebuild
        // for each row.
        return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankEach, 1},
                   [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Words(b), x, w, r[0]); });
    }
    // Images opened with black as the first plane arrive here too, because SetFormatFields gave
    // them this id.
    case OCM_FORMAT_COLOR_CMYK4:
        if (img->options.uEncoding == 0) {
            auto fn = ex.pfnScanInterleaveGray1to4;
            return Run(img, band, {0}, Plan{Full::AtXNoBlank, Narrow::BlankEach, 4},
                       [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Words(b), x, w, r[0]); });
        }
        // An image opened as 8-bit CMYK takes grey as bytes 0, 0, 0, grey.
        return GrayExpand(img, band, ex.pfnScanExpandGray1to8, 4);
    case OCM_FORMAT_COLOR_C2M2Y2K1:
    // Both formats are stored as 8-bit CMYK, so one expansion to four bytes a pixel serves them.
    case OCM_FORMAT_COLOR_C2M2Y1K1: return GrayExpand(img, band, ex.pfnScanExpandGray1to8, 4);
    default: return IMO_ERR_BAD_ARG;
    }
}

// Grey bands of 2, 3 and 4 bits: into a grey image of that depth (one 8-bit
// sample a pixel), or into the CMYK image of 2, 3 or 4 bits a channel (the grey
// as K). X(bits, grey format, CMYK format).
#define IMO_TIFF_GRAY_WRITERS(X) \
    X(2, GRAY2, CMYK8)           \
    X(3, GRAY3, CMYK12)          \
    X(4, GRAY4, CMYK16)
// For 2 bits, a GRAY2 image gets one byte a pixel from pfnScanExpandBlack2to8, and a CMYK8 image
// gets four from pfnScanExpandGray2to8. The image's format decides, and any other is refused
// before a row is written.
#define IMO_TIFF_GRAY_WRITER(bits, gray, cmyk)                                          \
    IMO_EXPORT int32_t ImoTiffBandGray##bits(ImoTiffImage *img, const ImoImage *band) { \
        if (img->format.uID == OCM_FORMAT_##gray)                                       \
            return GrayExpand(img, band, Ex(img).pfnScanExpandBlack##bits##to8, 1);     \
        if (img->format.uID == OCM_FORMAT_COLOR_##cmyk)                                 \
            return GrayExpand(img, band, Ex(img).pfnScanExpandGray##bits##to8, 4);      \
        return IMO_ERR_BAD_ARG;                                                         \
    }
// Creates the exported writers for 2, 3 and 4 bits, which the routing table refers to by name.
IMO_TIFF_GRAY_WRITERS(IMO_TIFF_GRAY_WRITER)
#undef IMO_TIFF_GRAY_WRITER
#undef IMO_TIFF_GRAY_WRITERS

IMO_EXPORT int32_t ImoTiffBandGray8(ImoTiffImage *img, const ImoImage *band) {
    // Both grey polarities are written alike, since the photometric tag already tells a viewer
    // which end is black.
    switch (img->format.uID) {
    case OCM_FORMAT_GRAY8_HI:
    case OCM_FORMAT_GRAY8_LO: return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 8}, CopyBytes(1));
    case OCM_FORMAT_COLOR_BGR24:
    case OCM_FORMAT_COLOR_RGB24:
        return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 24},
                   [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                       uint8_t *d = b + 3 * size_t{x};
                       // The same value in red, green and blue gives a neutral grey. The order of
                       // the channels does not matter, so both RGB formats share this branch.
                       for (uint32_t i = 0; i < w; ++i, d += 3) d[0] = d[1] = d[2] = r[0][i];
                   });
    case OCM_FORMAT_COLOR_CMYK32:
        return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 32},
                   [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                       uint8_t *d = b + 4 * size_t{x};
                       for (uint32_t i = 0; i < w; ++i, d += 4) {
                           d[0] = d[1] = d[2] = 0;
                           // The grey value becomes the black ink unchanged, and the other inks
                           // stay empty.
                           d[3] = r[0][i];
                       }
                   });
    default: return IMO_ERR_BAD_ARG;
    }
}

IMO_EXPORT int32_t ImoTiffBandGray16(ImoTiffImage *img, const ImoImage *band) {
    switch (img->format.uID) {
    case OCM_FORMAT_GRAY16_HI:
    case OCM_FORMAT_GRAY16_LO:
        // The last value asks for even strides, so each row begins on a whole 16-bit step from the
        // first.
        return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 16, true}, CopyBytes(2));
    case OCM_FORMAT_COLOR_RGB48:
        return Run(img, band, {0}, Plan{Full::AtZero, Narrow::BlankOnce, 48, true},
                   [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                       uint8_t *d = b + 6 * size_t{x};
                       for (uint32_t i = 0; i < w; ++i, d += 6) {
                           // Copying two bytes at a time keeps the sample's byte order and does
                           // not depend on the row's alignment. Each grey sample is written three
                           // times, filling the 6 bytes of a pixel.
                           std::memcpy(d, r[0] + 2 * size_t{i}, 2);
                           std::memcpy(d + 2, r[0] + 2 * size_t{i}, 2);
                           std::memcpy(d + 4, r[0] + 2 * size_t{i}, 2);
                       }
                   });
    default: return IMO_ERR_BAD_ARG;
    }
}

IMO_EXPORT int32_t ImoTiffBandTag2(ImoTiffImage *img, const ImoImage *band) {
    auto fn = Ex(img).pfnScanInterleaveGray2to2;
    // One background row is enough here, because the blank pattern of tag images does not change
    // from row to row.
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 2},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Halves(b), x, w, r[0]); });
}

IMO_EXPORT int32_t ImoTiffBandTag4(ImoTiffImage *img, const ImoImage *band) {
    auto fn = Ex(img).pfnScanInterleaveGray4to4;
    // Works like the 2-bit writer, but with 4-bit pixels and a buffer addressed in 32-bit words.
    return Run(img, band, {0}, Plan{Full::Direct, Narrow::BlankOnce, 4},
               [fn](uint8_t *b, uint32_t x, uint32_t w, Rows r) { fn(Words(b), x, w, r[0]); });
}

IMO_EXPORT int32_t ImoTiffBandTag24(ImoTiffImage *img, const ImoImage *band) {
    // Tag 0 shows red, tag 1 green, tag 2 blue; all three black.
    return Run(img, band, {0}, Plan{Full::AtXNoBlank, Narrow::BlankOnce, 24},
               [](uint8_t *b, uint32_t x, uint32_t w, Rows r) {
                   uint8_t *d = b + 3 * size_t{x};
                   const uint8_t *s = r[0];
                   for (uint32_t i = 0; i < w; ++i, d += 3, s += 3) {
                       // Each colour is darkened by the two tags that do not belong to it. Tags
                       // 255, 0, 0 give 255, 0, 0; no tags give white; two full tags already give
                       // black. The limit of 255 stops a sum such as 510 from wrapping when it is
                       // cast back to a byte.
                       d[0] = static_cast<uint8_t>(255 - std::min(s[1] + s[2], 255));
                       d[1] = static_cast<uint8_t>(255 - std::min(s[0] + s[2], 255));
                       d[2] = static_cast<uint8_t>(255 - std::min(s[0] + s[1], 255));
                   }
               });
}

IMO_EXPORT int32_t ImoTiffBandDiff(ImoTiffImage *img, const ImoImage *band) {
    // Whole rows of the image's scan size, narrow or not.
    if (band->ptOrg.y < img->iScan) return IMO_ERR_BAD_ARG;
    // The gap has to be filled from the scan buffer first; the band's rows themselves do not pass
    // through it.
    BlankScansAppend(img, band->ptOrg.y - img->iScan);
    const uint8_t *row = static_cast<const uint8_t *>(band->aPlane[0].pData);
    // Rows go to the library straight from the band, and ptOrg.x is not used. Each must therefore
    // be as long as a row of the image, whatever width the band states.
    for (int64_t r = 0; r < band->szImage.cy; ++r, row += band->aPlane[0].uStride) WriteScan(img, row);
    return 0;
}

}  // extern "C"

namespace {

using Writer = int32_t (*)(ImoTiffImage *, const ImoImage *);
// Pairs one exact format id with its writer. Ids carrying the difference flag are separate
// entries, so such a band does not reach the writer of the plain format.
struct Route {
    uint32_t format;
    Writer pfn;
};

// Band format -> writer.
constexpr Route kRoutes[] = {
    {OCM_FORMAT_COLOR_BGR24, ImoTiffBandBGR24},
    {OCM_FORMAT_COLOR_RGB24, ImoTiffBandRGB24},
    {OCM_FORMAT_COLOR_BGR32, ImoTiffBandBGR32},
    {OCM_FORMAT_COLOR_RGB24K1, ImoTiffBandRGB24K1Like},
    {OCM_FORMAT_COLOR_K1RGB24, ImoTiffBandRGB24K1Like},
    {OCM_FORMAT_COLOR_RGB48, ImoTiffBandRGB48},
    {OCM_FORMAT_COLOR_RGB24P, ImoTiffBandRGB24p},
    {OCM_FORMAT_COLOR_BGRA32, ImoTiffBandBGRA32},
    {OCM_FORMAT_COLOR_CMY24, ImoTiffBandCMY24},
    {OCM_FORMAT_COLOR_CMY24P_HI, ImoTiffBandCMY24pHi},
    {OCM_FORMAT_COLOR_CMY3, ImoTiffBandCMY3},
    {OCM_FORMAT_COLOR_CMY6, ImoTiffBandCMY6},
    {OCM_FORMAT_COLOR_CMY9, ImoTiffBandCMY9},
    {OCM_FORMAT_COLOR_CMY12, ImoTiffBandCMY12},
    {OCM_FORMAT_COLOR_CMYK32, ImoTiffBandCMYK32},
    {OCM_FORMAT_COLOR_CMYK64, ImoTiffBandCMYK64},
    {OCM_FORMAT_COLOR_CMYK32P_HI, ImoTiffBandCMYK32pHiLike},
    {OCM_FORMAT_COLOR_KCMY32P_HI, ImoTiffBandCMYK32pHiLike},
    {OCM_FORMAT_COLOR_C2M2Y1K1, ImoTiffBandC2M2Y1K1},
    {OCM_FORMAT_COLOR_C2M2Y2K1, ImoTiffBandC2M2Y2K1},
    {OCM_FORMAT_COLOR_CMYK8, ImoTiffBandCMYK8},
    {OCM_FORMAT_COLOR_CMYK12, ImoTiffBandCMYK12},
    {OCM_FORMAT_COLOR_C4M4Y2K2, ImoTiffBandC4M4Y2K2},
    {OCM_FORMAT_COLOR_CMYK16, ImoTiffBandCMYK16},
    {OCM_FORMAT_COLOR_KCMYcm6, ImoTiffBandKCMYcm6},
    {OCM_FORMAT_COLOR_KCMY4, ImoTiffBandCMYK4Like},
    {OCM_FORMAT_COLOR_CMYK4, ImoTiffBandCMYK4Like},
    {OCM_FORMAT_COLOR_CIELAB24, ImoTiffBandCIELab24},
    {OCM_FORMAT_COLOR_KR2, ImoTiffBandKH2},
    {OCM_FORMAT_COLOR_KG2, ImoTiffBandKH2},
    {OCM_FORMAT_COLOR_KB2, ImoTiffBandKH2},
    {OCM_FORMAT_GRAY1, ImoTiffBandGray1},
    {OCM_FORMAT_GRAY2, ImoTiffBandGray2},
    {OCM_FORMAT_GRAY3, ImoTiffBandGray3},
    {OCM_FORMAT_GRAY4, ImoTiffBandGray4},
    {OCM_FORMAT_GRAY8_HI, ImoTiffBandGray8},
    {OCM_FORMAT_GRAY8_LO, ImoTiffBandGray8},
    {OCM_FORMAT_GRAY16_HI, ImoTiffBandGray16},
    {OCM_FORMAT_GRAY16_LO, ImoTiffBandGray16},
    {OCM_FORMAT_TAG2, ImoTiffBandTag2},
    {OCM_FORMAT_TAG4, ImoTiffBandTag4},
    {OCM_FORMAT_TAG24, ImoTiffBandTag24},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_CMYK4, ImoTiffBandDiff},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_RGB24, ImoTiffBandDiff},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY8_HI, ImoTiffBandDiff},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY1, ImoTiffBandDiff},
};

}  // namespace

// Entry point for all bands: it looks up the band's own format and runs the writer found. Whether
// that writer suits the image is checked in the writer, not here. Bands must come in from top to
// bottom, as rows already written cannot be revisited.
extern "C" IMO_EXPORT int32_t ImoTiffBand(ImoTiffImage *img, const ImoImage *band) {
    for (const Route &r : kRoutes) {
        // The whole id is compared, flag bits included, and the search ends at the first match.
        if (r.format != band->uFormat) continue;
        // The writers themselves return 0 even when a row could not be stored, because WriteScan
        // just marks the image. The mark is turned into an error below, while a writer's own error
        // code takes precedence.
        int32_t code = r.pfn(img, band);
        // A file that can no longer be written fails every band handed to it.
        return (code == 0 && img->bWriteFailed) ? IMO_ERR_GENERAL : code;
    }
    // The format has no writer. Nothing has been written and the image can still take other bands.
    return IMO_ERR_BAD_ARG;
}
