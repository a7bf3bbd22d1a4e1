// imoUtilMap: colour mappers between the contone formats (no colour
// management): colour to gray, CMY and CMYK, gray to every contone layout,
// RGB/BGR reordering, gray with one highlight colour, and the linear
// contrast/brightness tone table LookupTableMatrix. Only plane 0 of each image
// is read or written; the source's szImage decides the work.
#include "imoUtil.h"
#include "imx.h"

#include <algorithm>
#include <cstring>

namespace {

// Luminance weights; they sum to 256 so the shifted sum stays within 0..255.
constexpr uint32_t kWeightR = 74;
constexpr uint32_t kWeightG = 155;
constexpr uint32_t kWeightB = 27;
static_assert(kWeightR + kWeightG + kWeightB == 256, "gray weights sum to 256");

// Works because the weights total 256: white gives 255 * 256 >> 8 = 255 exactly, so no clamp is
// needed. For r=200, g=100, b=50 the sum is 14800 + 15500 + 1350 = 31650, and the shift truncates
// it to 123. Changing one weight means adjusting another to keep the total.
constexpr uint32_t Luma(uint32_t r, uint32_t g, uint32_t b) {
    return (kWeightR * r + kWeightG * g + kWeightB * b) >> 8;
}

// Bytes per pixel of a chunky 8-bit colour source: 3 for a 24-bit plane, else 4.
uint32_t ChunkyPixelBytes(const ImoImage *p) { return p->aPlane[0].uBits == 24 ? 3u : 4u; }

// Runs fn(srcPixel, dstPixel) over every pixel of the source's szImage.
template <class Fn>
void ForEachPixel(const ImoImage *src, ImoImage *dst, uint32_t srcBytes, uint32_t dstBytes, Fn fn) {
    // Only the source size is consulted, so the destination plane must hold at least that many
    // rows and pixels at dstBytes each. A zero or negative width or height simply runs no
    // iterations.
    const ImoImagePlane &s = src->aPlane[0];
    const ImoImagePlane &d = dst->aPlane[0];
    const int64_t width = src->szImage.cx;
    for (int64_t r = 0; r < src->szImage.cy; ++r) {
        // Each row address is rebuilt from the stride, so padding at the end of a row is skipped
        // and never written. The 64-bit row index and stride keep the product from wrapping on
        // large images.
        const uint8_t *ps = static_cast<const uint8_t *>(s.pData) + r * static_cast<int64_t>(s.uStride);
        uint8_t *pd = static_cast<uint8_t *>(d.pData) + r * static_cast<int64_t>(d.uStride);
        for (int64_t x = 0; x < width; ++x) {
            fn(ps, pd);
            ps += srcBytes;
            pd += dstBytes;
        }
    }
}

// Channel order of a chunky colour source.
enum class Order { BGR, RGB };

// The order is a template argument, so the channel choice is settled at compile time and costs
// nothing per pixel. Callers read all three channels into locals before they write.
template <Order order>
inline void ReadRGB(const uint8_t *p, uint32_t &r, uint32_t &g, uint32_t &b) {
    if constexpr (order == Order::BGR) {
        b = p[0];
        g = p[1];
        r = p[2];
    } else {
        r = p[0];
        g = p[1];
        b = p[2];
    }
}

// Gray from colour. luma(r, g, b) gives the additive gray; bLo inverts it;
// b16 lets a destination whose plane is not 8 bits wide take 16-bit samples.
template <Order order, bool bLo, bool b16, class Luma>
void MapToGray(const ImoImage *src, ImoImage *dst, Luma luma) {
    // Every plane depth other than 8 selects two-byte output when b16 is set. With b16 false the
    // destination depth is ignored and one byte per pixel is written.
    const bool wide = b16 && dst->aPlane[0].uBits != 8;
    const uint32_t srcBytes = ChunkyPixelBytes(src);
    if (wide) {
        ForEachPixel(src, dst, srcBytes, 2, [&](const uint8_t *s, uint8_t *d) {
            uint32_t r, g, b;
            ReadRGB<order>(s, r, g, b);
            const uint32_t y = luma(r, g, b);
            // Writing the same byte twice avoids any dependence on endianness: gray 123 becomes
            // 0x7B7B, which is 123 * 257 = 31611, and 255 becomes the full 65535.
            d[0] = d[1] = static_cast<uint8_t>(bLo ? 255 - y : y);  // y * 257 in either byte order
        });
    } else {
        ForEachPixel(src, dst, srcBytes, 1, [&](const uint8_t *s, uint8_t *d) {
            uint32_t r, g, b;
            ReadRGB<order>(s, r, g, b);
            const uint32_t y = luma(r, g, b);
            d[0] = static_cast<uint8_t>(bLo ? 255 - y : y);
        });
    }
}

auto PlainLuma() {
    return [](uint32_t r, uint32_t g, uint32_t b) { return Luma(r, g, b); };
}

// The table is three runs of 256 entries, indexed by red, then green, then blue. No weights are
// applied here, so the entries must already carry them, and the three picked entries must total at
// most 65535 for the result to fit a byte. The lambda keeps only the pointer, so the table must
// stay valid until the mapping ends.
auto AdjustedLuma(const uint16_t *t) {
    return [t](uint32_t r, uint32_t g, uint32_t b) { return (uint32_t(t[r]) + t[256 + g] + t[512 + b]) >> 8; };
}

// Full grey-component replacement from C' = 255 - R etc.
inline void BlackGeneration(uint32_t c, uint32_t m, uint32_t y, uint8_t *d) {
    // The ink common to all three channels moves to black, leaving at least one of C, M and Y at
    // zero. R=200, G=100, B=50 arrives as C=55, M=155, Y=205; k is 55 and the output is 0, 100,
    // 150, 55. Since k is the minimum, the unsigned subtractions cannot wrap.
    const uint32_t k = std::min({c, m, y});
    d[0] = static_cast<uint8_t>(c - k);
    d[1] = static_cast<uint8_t>(m - k);
    d[2] = static_cast<uint8_t>(y - k);
    d[3] = static_cast<uint8_t>(k);
}

template <Order order>
void MapToCMY(const ImoImage *src, ImoImage *dst) {
    ForEachPixel(src, dst, ChunkyPixelBytes(src), 3, [](const uint8_t *s, uint8_t *d) {
        uint32_t r, g, b;
        ReadRGB<order>(s, r, g, b);
        d[0] = static_cast<uint8_t>(255 - r);
        d[1] = static_cast<uint8_t>(255 - g);
        d[2] = static_cast<uint8_t>(255 - b);
    });
}

template <Order order>
void MapToCMYK(const ImoImage *src, ImoImage *dst) {
    ForEachPixel(src, dst, ChunkyPixelBytes(src), 4, [](const uint8_t *s, uint8_t *d) {
        uint32_t r, g, b;
        ReadRGB<order>(s, r, g, b);
        BlackGeneration(255 - r, 255 - g, 255 - b, d);
    });
}

// Same channel order, possibly another pixel size (3 or 4 bytes).
void MapSameOrder(const ImoImage *src, ImoImage *dst) {
    // Equal formats need no per-pixel work and go to the plain image copy; the loop below handles
    // only a change of format, such as 3-byte to 4-byte pixels.
    if (src->uFormat == dst->uFormat) {
        ImoUtilImageCopy(src, dst);
        return;
    }
    const uint32_t dstBytes = ChunkyPixelBytes(dst);
    ForEachPixel(src, dst, ChunkyPixelBytes(src), dstBytes, [dstBytes](const uint8_t *s, uint8_t *d) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // The fourth byte is set to zero rather than copied, so whatever a 4-byte source held
        // there is dropped.
        if (dstBytes == 4) d[3] = 0;
    });
}

// Swaps the first and third bytes; a 6-byte destination takes 16-bit samples.
void MapSwapOrder(const ImoImage *src, ImoImage *dst) {
    // Sizes come straight from the bit depth here, unlike ChunkyPixelBytes, because the
    // destination may be 48 bits wide and that helper would report 4 for it.
    const uint32_t srcBytes = src->aPlane[0].uBits / 8u;
    const uint32_t dstBytes = dst->aPlane[0].uBits / 8u;
    if (dstBytes == 6) {
        ForEachPixel(src, dst, srcBytes, 6, [](const uint8_t *s, uint8_t *d) {
            // Each 8-bit sample is doubled into both bytes of its 16-bit channel, so 255 maps to
            // 65535 whatever the byte order.
            d[0] = d[1] = s[2];
            d[2] = d[3] = s[1];
            d[4] = d[5] = s[0];
        });
    } else {
        ForEachPixel(src, dst, srcBytes, dstBytes, [](const uint8_t *s, uint8_t *d) {
            // The first byte is saved before d[0] is written, so the swap still works when source
            // and destination are the same buffer with equal pixel sizes.
            const uint8_t first = s[0];
            d[1] = s[1];
            d[0] = s[2];
            d[2] = first;
        });
    }
}

// The offsets are template arguments so that one loop serves all three highlight colours. The
// output is two bytes per pixel, gray first and highlight second.
template <int iH, int iO1, int iO2>  // byte offsets of h, o1, o2 in a BGR pixel
void MapHilite(const ImoImage *src, ImoImage *dst) {
    ForEachPixel(src, dst, ChunkyPixelBytes(src), 2,
                 [](const uint8_t *s, uint8_t *d) { ImoUtilMapBGRtoGrayAndHilite(s[iH], s[iO1], s[iO2], d); });
}

// These offsets hold for BGR sources only; an RGB source would need red and blue exchanged.
constexpr int kB = 0, kG = 1, kR = 2;  // offsets in a BGR pixel

}  // namespace

extern "C" {

void ImoUtilMapBGRtoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst) {
    MapToGray<Order::BGR, false, true>(pSrc, pDst, PlainLuma());
}

// Lo output is the inverse of Hi: black gives 255 and white gives 0, as an amount of ink rather
// than of light.
void ImoUtilMapBGRtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst) {
    MapToGray<Order::BGR, true, true>(pSrc, pDst, PlainLuma());
}

void ImoUtilMapBGRtoGrayImageHiAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust) {
    MapToGray<Order::BGR, false, true>(pSrc, pDst, AdjustedLuma(pAdjust));
}

void ImoUtilMapBGRtoGrayImageLoAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust) {
    MapToGray<Order::BGR, true, true>(pSrc, pDst, AdjustedLuma(pAdjust));
}

// With b16 false this writes one byte per pixel whatever the destination depth, as does the plain
// Lo variant below; the adjusted RGB variants can also write 16-bit samples.
void ImoUtilMapRGBtoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst) {
    MapToGray<Order::RGB, false, false>(pSrc, pDst, PlainLuma());
}

void ImoUtilMapRGBtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst) {
    MapToGray<Order::RGB, true, false>(pSrc, pDst, PlainLuma());
}

void ImoUtilMapRGBtoGrayImageHiAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust) {
    MapToGray<Order::RGB, false, true>(pSrc, pDst, AdjustedLuma(pAdjust));
}

void ImoUtilMapRGBtoGrayImageLoAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust) {
    MapToGray<Order::RGB, true, true>(pSrc, pDst, AdjustedLuma(pAdjust));
}

void ImoUtilMapCMYKtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst) {
    // The K byte is copied as it stands, since it already has the Lo sense of 255 for black. C, M
    // and Y do not contribute.
    ForEachPixel(pSrc, pDst, 4, 1, [](const uint8_t *s, uint8_t *d) { d[0] = s[3]; });
}

void ImoUtilMapBGRtoCMYImage(const ImoImage *pSrc, ImoImage *pDst) { MapToCMY<Order::BGR>(pSrc, pDst); }

void ImoUtilMapRGBtoCMYImage(const ImoImage *pSrc, ImoImage *pDst) { MapToCMY<Order::RGB>(pSrc, pDst); }

void ImoUtilMapBGRtoCMYKImage(const ImoImage *pSrc, ImoImage *pDst) { MapToCMYK<Order::BGR>(pSrc, pDst); }

void ImoUtilMapRGBtoCMYKImage(const ImoImage *pSrc, ImoImage *pDst) { MapToCMYK<Order::RGB>(pSrc, pDst); }

void ImoUtilMapCMY24toCMYK32Image(const ImoImage *pSrc, ImoImage *pDst) {
    // Pixels grow from 3 to 4 bytes, so the two images must not share a buffer: writing K for one
    // pixel would overwrite the C of the next before it is read.
    ForEachPixel(pSrc, pDst, 3, 4, [](const uint8_t *s, uint8_t *d) { BlackGeneration(s[0], s[1], s[2], d); });
}

void ImoUtilMapRGBtoCMYK(uint32_t r, uint32_t g, uint32_t b, uint64_t *pOut) {
    uint8_t cmyk[4];
    // Masking to the low byte keeps 255 minus the channel from wrapping. The result is packed with
    // C in the lowest byte and K in bits 24 to 31, so 200, 100, 50 yields 0x37966400, and the
    // upper 32 bits are zero.
    BlackGeneration(255 - (r & 0xFFu), 255 - (g & 0xFFu), 255 - (b & 0xFFu), cmyk);
    *pOut = uint64_t(cmyk[0]) | uint64_t(cmyk[1]) << 8 | uint64_t(cmyk[2]) << 16 | uint64_t(cmyk[3]) << 24;
}

void ImoUtilMapBGRtoBGRImage(const ImoImage *pSrc, ImoImage *pDst) { MapSameOrder(pSrc, pDst); }

void ImoUtilMapRGBtoRGBImage(const ImoImage *pSrc, ImoImage *pDst) { MapSameOrder(pSrc, pDst); }

void ImoUtilMapBGRtoRGBImage(const ImoImage *pSrc, ImoImage *pDst) { MapSwapOrder(pSrc, pDst); }

void ImoUtilMapRGBtoBGRImage(const ImoImage *pSrc, ImoImage *pDst) { MapSwapOrder(pSrc, pDst); }

void ImoUtilMapGraytoBGRImage(const ImoImage *pSrc, ImoImage *pDst) {
    // Always writes 3 bytes per pixel, without looking at the destination depth.
    ForEachPixel(pSrc, pDst, 1, 3, [](const uint8_t *s, uint8_t *d) { d[0] = d[1] = d[2] = s[0]; });
}

// With all three channels equal, the channel order makes no difference, so the BGR routine serves
// here too.
void ImoUtilMapGraytoRGBImage(const ImoImage *pSrc, ImoImage *pDst) { ImoUtilMapGraytoBGRImage(pSrc, pDst); }

void ImoUtilMapGraytoCMYImage(const ImoImage *pSrc, ImoImage *pDst) {
    ForEachPixel(pSrc, pDst, 1, 3,
                 [](const uint8_t *s, uint8_t *d) { d[0] = d[1] = d[2] = static_cast<uint8_t>(255 - s[0]); });
}

void ImoUtilMapGraytoCMYKImage(const ImoImage *pSrc, ImoImage *pDst) {
    ForEachPixel(pSrc, pDst, 1, 4, [](const uint8_t *s, uint8_t *d) {
        // Gray is carried by black alone: a source value of 200 becomes 0, 0, 0, 55, with no
        // coloured ink.
        d[0] = d[1] = d[2] = 0;
        d[3] = static_cast<uint8_t>(255 - s[0]);
    });
}

void ImoUtilMapGraytoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst) {
    ForEachPixel(pSrc, pDst, 1, 1, [](const uint8_t *s, uint8_t *d) { d[0] = static_cast<uint8_t>(255 - s[0]); });
}

void ImoUtilMapGraytoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst) {
    const ImoImagePlane &s = pSrc->aPlane[0];
    const ImoImagePlane &d = pDst->aPlane[0];
    // A negative width converted to size_t would become a huge copy length, hence the early
    // return. The bytes copied per row come from the destination width while the row count comes
    // from the source, so source rows must be at least that wide.
    if (pDst->szImage.cx <= 0) return;
    for (int64_t r = 0; r < pSrc->szImage.cy; ++r)
        std::memcpy(static_cast<uint8_t *>(d.pData) + r * static_cast<int64_t>(d.uStride),
                    static_cast<const uint8_t *>(s.pData) + r * static_cast<int64_t>(s.uStride),
                    static_cast<size_t>(pDst->szImage.cx));
}

void ImoUtilMapGrayImage(const ImoImage *pSrc, ImoImage *pDst, uint32_t uID, int32_t bHi) {
    // The ID selects only the channel layout. Whatever depth it names, the routines called write
    // one byte per channel: 3 bytes per pixel for the RGB and CMY groups, 4 for CMYK and 1 for
    // gray. bHi matters only in the gray group.
    switch (uID) {
    case OCM_FORMAT_COLOR_BGR24: ImoUtilMapGraytoBGRImage(pSrc, pDst); return;
    case OCM_FORMAT_COLOR_RGB24:
    case OCM_FORMAT_COLOR_RGB48: ImoUtilMapGraytoRGBImage(pSrc, pDst); return;
    case OCM_FORMAT_COLOR_CMY24:
    case OCM_FORMAT_COLOR_CMY6:
    case OCM_FORMAT_COLOR_CMY3:
    case OCM_FORMAT_COLOR_CMY9:
    case OCM_FORMAT_COLOR_CMY12:
    case OCM_FORMAT_COLOR_CIELAB24: ImoUtilMapGraytoCMYImage(pSrc, pDst); return;
    case OCM_FORMAT_COLOR_CMYK32:
    case OCM_FORMAT_COLOR_CMYK16:
    case OCM_FORMAT_COLOR_CMYK12:
    case OCM_FORMAT_COLOR_CMYK8:
    case OCM_FORMAT_COLOR_C4M4Y2K2:
    case OCM_FORMAT_COLOR_C2M2Y2K1:
    case OCM_FORMAT_COLOR_C2M2Y1K1:
    case OCM_FORMAT_COLOR_CMYK4:
    case OCM_FORMAT_COLOR_CMYK64: ImoUtilMapGraytoCMYKImage(pSrc, pDst); return;
    case OCM_FORMAT_COLOR_KR2:
    case OCM_FORMAT_COLOR_KG2:
    case OCM_FORMAT_COLOR_KB2:
    case OCM_FORMAT_GRAY8_HI:
    case OCM_FORMAT_GRAY8_LO:
    case OCM_FORMAT_GRAY4:
    case OCM_FORMAT_GRAY3:
    case OCM_FORMAT_GRAY2:
    case OCM_FORMAT_GRAY1:
    case OCM_FORMAT_GRAY16_HI:
    case OCM_FORMAT_GRAY16_LO:
        if (bHi)
            ImoUtilMapGraytoGrayImageHi(pSrc, pDst);
        else
            ImoUtilMapGraytoGrayImageLo(pSrc, pDst);
        return;
    default:
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorConvertImage", "Unrecognized color format ID; uID: 0x%X", pDst->uFormat);
        return;
    }
}

void ImoUtilMapBGRtoGrayAndHilite(int32_t h, int32_t o1, int32_t o2, uint8_t *pOut) {
    // A pixel counts as highlight only when h exceeds the other two together; a tie falls to gray.
    // With h=200, o1=90, o2=60 the output is 0, 200. The 64-bit sum avoids overflow for large
    // arguments.
    if (static_cast<int64_t>(h) > static_cast<int64_t>(o1) + o2) {
        pOut[0] = 0;
        pOut[1] = static_cast<uint8_t>(h);
    } else {
        // The weights go with argument position, so exchanging o1 and o2 changes the gray. With
        // h=100, o1=90, o2=60 the sum is 22970, y is 89 and the output is 166, 0. Gray is stored
        // inverted, so black gives 255.
        const int64_t y = (int64_t{kWeightR} * h + int64_t{kWeightG} * o1 + int64_t{kWeightB} * o2) >> 8;
        pOut[0] = static_cast<uint8_t>(255 - y);
        pOut[1] = 0;
    }
}

void ImoUtilMapBGRtoGrayAndHiliteRedImage(const ImoImage *pSrc, ImoImage *pDst) { MapHilite<kR, kG, kB>(pSrc, pDst); }

void ImoUtilMapBGRtoGrayAndHiliteGreenImage(const ImoImage *pSrc, ImoImage *pDst) { MapHilite<kG, kB, kR>(pSrc, pDst); }

void ImoUtilMapBGRtoGrayAndHiliteBlueImage(const ImoImage *pSrc, ImoImage *pDst) { MapHilite<kB, kG, kR>(pSrc, pDst); }

// Fills 768 entries, three identical runs of 256, from a line v = i * slope + offset. Brightness
// is multiplied by the slope in both branches, so it acts as a shift of the input value before
// contrast is applied.
void LookupTableMatrix(uint16_t *pTable, int32_t iContrast, int32_t iBrightness) {
    constexpr double kInv255 = 0.00392156862745098;
    // The products stay in 64 bits so that settings far outside -50 .. +50
    // cannot overflow; within that range they equal the 32-bit arithmetic.
    const int64_t contrast = iContrast;
    double slope;
    double offset;
    if (contrast <= 0) {
        // Lower contrast flattens the line around mid-gray. At -25, a is 64, so inputs 0 to 255
        // map to about 64 to 192. At -50, a is 128, the slope is zero and every entry is 128
        // whatever the brightness. At 0 the slope is 256/255, which after truncation and clamping
        // leaves each value unchanged when brightness is 0.
        const int64_t a = (-contrast * 128) / 50;
        slope = static_cast<double>(256 - 2 * a) * kInv255;
        offset = iBrightness * slope + static_cast<double>(a);
    } else {
        // Higher contrast steepens the line and cuts off a values at each end. At 50, a is 127 and
        // the slope is 255, so with brightness 0 inputs up to 127 give 0 and those from 128 give
        // 255.
        const int64_t a = (contrast * 127) / 50;
        slope = 255.0 / static_cast<double>(255 - 2 * a);  // 255 - 2a is odd, never 0
        offset = (iBrightness - static_cast<double>(a)) * slope;
    }
    for (int i = 0; i < 256; ++i) {
        const double v = i * slope + offset;
        // Clamping before the conversion gives the same result as truncating
        // and then clamping, and keeps out-of-range doubles away from the cast.
        uint16_t u;
        if (!(v > 0.0))
            u = 0;
        else if (v >= 255.0)
            u = 255;
        else
            u = static_cast<uint16_t>(v);
        pTable[i] = pTable[256 + i] = pTable[512 + i] = u;
    }
}

}  // extern "C"
