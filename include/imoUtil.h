/* imoUtil.h: raster utilities of the output module: scan-line expanders and
 * their dispatch table, interleavers and splitters, colour mappers and the
 * tone tables, and whole-image copy, erase and marked test. Format
 * identifiers and descriptors are in imoFormat.h. */
#ifndef IMO_UTIL_H
#define IMO_UTIL_H

#include "imoFormat.h"

IMO_EXTERN_C_BEGIN

/* A gray-adjust table (ImoUtilInitGrayAdjust) and a tone table
 * (LookupTableMatrix) both hold three curves of 256 unsigned 16-bit entries. */
#define IMO_GRAY_ADJUST_ENTRIES 768
#define IMO_TONE_TABLE_ENTRIES  768

/* ---- Scan expanders: planar 1- to 4-bit samples into 8-bit chunky pixels.
 * dst receives width pixels of 4 bytes (C, M, Y, K) or 1 byte (Black). */
typedef void (*ImoPfnScanExpand1)(uint8_t *pDst, uint32_t uWidth, const uint8_t *p0);
typedef void (*ImoPfnScanExpand3)(uint8_t *pDst, uint32_t uWidth, const uint8_t *p0, const uint8_t *p1,
                                  const uint8_t *p2);
typedef void (*ImoPfnScanExpand4)(uint8_t *pDst, uint32_t uWidth, const uint8_t *p0, const uint8_t *p1,
                                  const uint8_t *p2, const uint8_t *p3);
typedef void (*ImoPfnScanExpand6)(uint8_t *pDst, uint32_t uWidth, const uint8_t *p0, const uint8_t *p1,
                                  const uint8_t *p2, const uint8_t *p3, const uint8_t *p4, const uint8_t *p5);

IMO_EXPORT void ImoUtilScanExpandCMY3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                         const uint8_t *pY);
IMO_EXPORT void ImoUtilScanExpandCMY6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                         const uint8_t *pY);
IMO_EXPORT void ImoUtilScanExpandCMY9to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                         const uint8_t *pY);
IMO_EXPORT void ImoUtilScanExpandCMY12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                          const uint8_t *pY);
IMO_EXPORT void ImoUtilScanExpandCMYK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                          const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCMYK6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                          const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCMYK7to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                          const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCMYK8to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                          const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCMYK12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                           const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCM8YK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                           const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandCMYK16to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                           const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandKCMYcm6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK, const uint8_t *pC,
                                            const uint8_t *pM, const uint8_t *pY, const uint8_t *pLightC,
                                            const uint8_t *pLightM);
IMO_EXPORT void ImoUtilScanExpandBlack1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandBlack2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandBlack3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandBlack4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanExpandGray1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanExpandGray2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanExpandGray3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanExpandGray4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray);

/* ---- Interleavers: 1-bit planes into packed chunky pixels written at pixel
 * positions x .. x + width - 1 of a destination line of big-endian words
 * (16 bits for 2-bit output, 32 bits for 1- and 4-bit output, 64 bits for
 * 8-bit output); every other pixel of the line keeps its value. */
typedef void (*ImoPfnScanInterleave16_2)(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1);
typedef void (*ImoPfnScanInterleave16_1)(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0);
typedef void (*ImoPfnScanInterleave32_1)(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0);
typedef void (*ImoPfnScanInterleave32_2)(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1);
typedef void (*ImoPfnScanInterleave32_3)(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1, const uint8_t *p2);
typedef void (*ImoPfnScanInterleave32_4)(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1, const uint8_t *p2, const uint8_t *p3);
typedef void (*ImoPfnScanInterleave64_6)(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1, const uint8_t *p2, const uint8_t *p3, const uint8_t *p4,
                                         const uint8_t *p5);
typedef void (*ImoPfnScanInterleave64_8)(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *p0,
                                         const uint8_t *p1, const uint8_t *p2, const uint8_t *p3, const uint8_t *p4,
                                         const uint8_t *p5, const uint8_t *p6, const uint8_t *p7);

IMO_EXPORT void ImoUtilScanInterleaveCMY3to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC,
                                             const uint8_t *pM, const uint8_t *pY);
IMO_EXPORT void ImoUtilScanInterleaveCMYK4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC,
                                              const uint8_t *pM, const uint8_t *pY, const uint8_t *pK);
IMO_EXPORT void ImoUtilScanInterleaveGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanInterleaveKH2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pK,
                                            const uint8_t *pHilite);
/* A bit-exact copy; the source is read in big-endian 32-bit words (only the
 * bytes that hold its pixels are read). */
IMO_EXPORT void ImoUtilScanInterleaveGray1to1(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanInterleaveGray4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanInterleaveGray2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray);
IMO_EXPORT void ImoUtilScanInterleave2xCMY3to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1,
                                               const uint8_t *pM1, const uint8_t *pY1, const uint8_t *pC2,
                                               const uint8_t *pM2, const uint8_t *pY2);
IMO_EXPORT void ImoUtilScanInterleave2xCMYK4to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1,
                                                const uint8_t *pM1, const uint8_t *pY1, const uint8_t *pK1,
                                                const uint8_t *pC2, const uint8_t *pM2, const uint8_t *pY2,
                                                const uint8_t *pK2);
IMO_EXPORT void ImoUtilScanInterleave2xGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray1,
                                                const uint8_t *pGray2);

/* ---- Splitters and dot doubling (width counts pixels). */
IMO_EXPORT void ImoUtilScanSplit24b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2);
IMO_EXPORT void ImoUtilScanSplit24b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2);
IMO_EXPORT void ImoUtilScanSplit24b8Lab(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2);
IMO_EXPORT void ImoUtilScanSplit32b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                                     uint8_t *pD3);
IMO_EXPORT void ImoUtilScanSplit32b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                                        uint8_t *pD3);
IMO_EXPORT void ImoUtilScanSplit2b1(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pHigh, uint8_t *pLow);
IMO_EXPORT void ImoUtilScanDoubleDot1b(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pDst);

/* ---- The scan converter table: slots 0-19 expanders, 20-29 interleavers.
 * IMO_SCAN_CONVERTERS(X) lists the slots in table order as X(Name, Kind): slot
 * pfnScan<Name> holds ImoUtilScan<Name>, of type ImoPfnScan<Kind>. The table's
 * fields and ImoUtilInitScanExpander are made from this list. */
#define IMO_SCAN_CONVERTERS(X)              \
    X(ExpandCMY3to8, Expand3)               \
    X(ExpandCMY6to8, Expand3)               \
    X(ExpandCMY9to8, Expand3)               \
    X(ExpandCMY12to8, Expand3)              \
    X(ExpandCMYK4to8, Expand4)              \
    X(ExpandCMYK6to8, Expand4)              \
    X(ExpandCMYK7to8, Expand4)              \
    X(ExpandCMYK8to8, Expand4)              \
    X(ExpandCMYK12to8, Expand4)             \
    X(ExpandCM8YK4to8, Expand4)             \
    X(ExpandCMYK16to8, Expand4)             \
    X(ExpandKCMYcm6to8, Expand6)            \
    X(ExpandBlack1to8, Expand1)             \
    X(ExpandBlack2to8, Expand1)             \
    X(ExpandBlack3to8, Expand1)             \
    X(ExpandBlack4to8, Expand1)             \
    X(ExpandGray1to8, Expand1)              \
    X(ExpandGray2to8, Expand1)              \
    X(ExpandGray3to8, Expand1)              \
    X(ExpandGray4to8, Expand1)              \
    X(InterleaveCMY3to4, Interleave32_3)    \
    X(InterleaveCMYK4to4, Interleave32_4)   \
    X(InterleaveGray1to4, Interleave32_1)   \
    X(InterleaveKH2to2, Interleave16_2)     \
    X(InterleaveGray1to1, Interleave32_1)   \
    X(InterleaveGray4to4, Interleave32_1)   \
    X(InterleaveGray2to2, Interleave16_1)   \
    X(Interleave2xCMY3to8, Interleave64_6)  \
    X(Interleave2xCMYK4to8, Interleave64_8) \
    X(Interleave2xGray1to4, Interleave32_2)

#define IMO_SCAN_CONVERTER_FIELD(name, kind) ImoPfnScan##kind pfnScan##name;
typedef struct ImoScanExpander {
    IMO_SCAN_CONVERTERS(IMO_SCAN_CONVERTER_FIELD)
} ImoScanExpander;
#undef IMO_SCAN_CONVERTER_FIELD

IMO_STATIC_ASSERT(sizeof(ImoScanExpander) == 30 * sizeof(void (*)(void)), "ImoScanExpander has 30 slots");

/* Stores the 30 entry points in slot order; may be called any number of times. */
IMO_EXPORT void ImoUtilInitScanExpander(ImoScanExpander *pTable);

/* Fills the 768 entries of a gray-adjust table from contrast and brightness
 * settings of -50 .. +50 (red, green and blue weighted curves). */
IMO_EXPORT void ImoUtilInitGrayAdjust(uint16_t *pTable, int32_t iContrast, int32_t iBrightness);

/* ---- Colour mappers (plane 0 of each image; the source's szImage decides the work). */
IMO_EXPORT void ImoUtilMapBGRtoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoGrayImageHiAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust);
IMO_EXPORT void ImoUtilMapBGRtoGrayImageLoAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust);
IMO_EXPORT void ImoUtilMapRGBtoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoGrayImageHiAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust);
IMO_EXPORT void ImoUtilMapRGBtoGrayImageLoAdjusted(const ImoImage *pSrc, ImoImage *pDst, const uint16_t *pAdjust);
IMO_EXPORT void ImoUtilMapCMYKtoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst);

IMO_EXPORT void ImoUtilMapBGRtoCMYImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoCMYImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoCMYKImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoCMYKImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapCMY24toCMYK32Image(const ImoImage *pSrc, ImoImage *pDst);
/* One pixel by black generation: stores C | M << 8 | Y << 16 | K << 24. */
IMO_EXPORT void ImoUtilMapRGBtoCMYK(uint32_t r, uint32_t g, uint32_t b, uint64_t *pOut);

IMO_EXPORT void ImoUtilMapBGRtoBGRImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoRGBImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoRGBImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapRGBtoBGRImage(const ImoImage *pSrc, ImoImage *pDst);

IMO_EXPORT void ImoUtilMapGraytoBGRImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapGraytoRGBImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapGraytoCMYImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapGraytoCMYKImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapGraytoGrayImageLo(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapGraytoGrayImageHi(const ImoImage *pSrc, ImoImage *pDst);
/* Picks a gray-to-other mapper by the target identifier; an identifier
 * outside its table is logged and the destination is left unchanged. */
IMO_EXPORT void ImoUtilMapGrayImage(const ImoImage *pSrc, ImoImage *pDst, uint32_t uID, int32_t bHi);

IMO_EXPORT void ImoUtilMapBGRtoGrayAndHilite(int32_t h, int32_t o1, int32_t o2, uint8_t *pOut /* 2 bytes */);
IMO_EXPORT void ImoUtilMapBGRtoGrayAndHiliteRedImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoGrayAndHiliteGreenImage(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilMapBGRtoGrayAndHiliteBlueImage(const ImoImage *pSrc, ImoImage *pDst);

/* Fills 768 entries (three identical curves of 256) with the linear
 * contrast/brightness tone curve. */
IMO_EXPORT void LookupTableMatrix(uint16_t *pTable, int32_t iContrast, int32_t iBrightness);

/* ---- Image copy, erase and marked test. Pairs are two int64_t values. */
IMO_EXPORT void ImoUtilImageCopy(const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT void ImoUtilImagePlaneCopy(const ImoImagePlane *pSrc, ImoImagePlane *pDst, const int64_t *pSrcSize,
                                      const int64_t *pDstSize, const int64_t *pOrigin);
IMO_EXPORT void ImoUtilImageCopyEx(const ImoImage *pSrc, ImoImage *pDst, const int64_t *pOffset /* may be NULL */);
IMO_EXPORT void ImoUtilImageErase(ImoImage *pImage, const ImoFormat *pFormat /* may be NULL */);
IMO_EXPORT int32_t ImoUtilImageIsMarked(const ImoImage *pImage);

IMO_EXTERN_C_END

#endif /* IMO_UTIL_H */
