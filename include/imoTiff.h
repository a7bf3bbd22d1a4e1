/* imoTiff.h: the debug TIFF dump. A dump context (ImoTiffDump) holds the file
 * name pattern, the options, the scan buffer shared by its images and a
 * preloaded ICC profile; an image (ImoTiffImage) is one open TIFF file (or one
 * page of a multi-page file) that receives bands top to bottom through
 * ImoTiffBand and the per-format ImoTiffBand... writers. Files are written
 * through the PAL file layer. */
#ifndef IMO_TIFF_H
#define IMO_TIFF_H

#include "imoUtil.h"

IMO_EXTERN_C_BEGIN

/* Compression indexes of uCompression (TIFF Compression tag values in brackets). */
#define IMO_TIFF_CMP_NONE          0u /* 1 */
#define IMO_TIFF_CMP_PACKBITS      1u /* 32773 */
#define IMO_TIFF_CMP_DEFLATE       2u /* 32946 */
#define IMO_TIFF_CMP_ADOBE_DEFLATE 3u /* 8 */
#define IMO_TIFF_CMP_LZW           4u /* 5 */
#define IMO_TIFF_CMP_COUNT         5u

/* Length of the file name field, terminator included. */
#define IMO_TIFF_NAME_MAX 260

/* Options of a dump context or of one image: seven 64-bit words. */
typedef struct ImoTiffOptions {
    uint32_t uCompression; /* index 0 to 4, see above */
    uint32_t uEncoding;    /* 1: expanded form of 4-bit CMYK and RGB plus black */
    uint8_t ucBlank;       /* byte of blank rows; 0 selects the format's pattern */
    uint8_t aucReserved[7];
    CmmDataDesc dataProfile; /* ICC profile to embed; kind 0 with w1 null: none */
} ImoTiffOptions;

IMO_STATIC_ASSERT(sizeof(ImoTiffOptions) == 56, "ImoTiffOptions is seven 64-bit words");

/* The dump context. */
typedef struct ImoTiffDump {
    char *pPattern;        /* heap copy of the printf-style name pattern, or null */
    uint32_t uScanBufSize; /* capacity of the scan buffer in bytes */
    uint32_t uReserved;
    uint8_t *pScanBuf; /* shared by every image of the context; never shrinks */
    ImoTiffOptions options;
    ImoScanExpander expander;
    void *pProfile; /* preloaded ICC profile (heap), or null */
    uint64_t ulProfileSize;
    void *hSecToken; /* set on the thread around file creation; null for none */
} ImoTiffDump;

/* One open image. */
typedef struct ImoTiffImage {
    void *hTiff;              /* the TIFF library's handle */
    uint32_t uCompressionTag; /* TIFF Compression tag value in use */
    int32_t bPageOpen;        /* tags are set and the directory is not yet written */
    int64_t x;                /* page column of the image's first column */
    int64_t y;                /* page row of the image's first row */
    int32_t iScan;            /* next page row to be written */
    uint32_t uScanSize;       /* bytes of one row as written */
    int64_t width;
    int64_t height;
    ImoFormat format;       /* copy of the descriptor the image was opened with */
    ImoTiffOptions options; /* in force for this image, as adjusted by the tag set-up */
    ImoTiffDump *pDump;
    uint32_t uPage; /* next page number of a multi-page image */
    char cName[IMO_TIFF_NAME_MAX];
    uint32_t uLibMessages; /* messages the TIFF library gave for this file; the first is logged */
    int32_t bWriteFailed;  /* a row could not be written: the file is given up, later rows are dropped */
} ImoTiffImage;

/* ---- Context and images. Pairs (origin, resolution, size) are two int64_t
 * each; the name values follow as C variable arguments: unsigned values for the
 * pattern, or one const char * file name when the context has no pattern. */
IMO_EXPORT int32_t ImoTiffInitialize(ImoTiffDump *pDump, const char *pPattern, const ImoTiffOptions *pOptions,
                                     void *hSecToken);
IMO_EXPORT void ImoTiffDeinitialize(ImoTiffDump *pDump);
IMO_EXPORT ImoTiffImage *ImoTiffOpen(ImoTiffDump *pDump, int64_t x, int64_t y, int64_t resX, int64_t resY,
                                     int64_t width, int64_t height, const ImoFormat *pFormat,
                                     const ImoTiffOptions *pOptions, ...);
IMO_EXPORT ImoTiffImage *ImoTiffOpenMulti(ImoTiffDump *pDump, ...);
IMO_EXPORT int32_t ImoTiffOpenPage(ImoTiffImage *pImage, int64_t x, int64_t y, int64_t resX, int64_t resY,
                                   int64_t width, int64_t height, const ImoFormat *pFormat,
                                   const ImoTiffOptions *pOptions);
IMO_EXPORT int32_t ImoTiffClosePage(ImoTiffImage *pImage);
IMO_EXPORT int32_t ImoTiffBand(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT void ImoTiffClose(ImoTiffImage *pImage);
IMO_EXPORT int32_t ImoTiffDumpBand(ImoTiffDump *pDump, int64_t resX, int64_t resY, const ImoImage *pBand,
                                   const ImoFormat *pFormat, const ImoTiffOptions *pOptions, ...);

/* ---- Band writers: (image, band) -> 0; -1 when the band's planes cannot be
 * assigned; -10 when the band starts above the next row to write, lies left of
 * the image, or does not suit the image's format (nothing is written then). */
IMO_EXPORT int32_t ImoTiffBandBGR24(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandBGR32(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandBGRA32(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandRGB24(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandRGB24p(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandRGB48(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandRGB24K1Like(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCIELab24(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY24(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY24pHi(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY3(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY6(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY9(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMY12(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandC2M2Y1K1(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandC2M2Y2K1(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK8(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK12(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandC4M4Y2K2(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK16(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK32(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK64(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK32pHiLike(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandKCMYcm6(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandCMYK4Like(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandKH2(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray1(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray2(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray3(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray4(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray8(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandGray16(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandTag2(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandTag4(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandTag24(ImoTiffImage *pImage, const ImoImage *pBand);
IMO_EXPORT int32_t ImoTiffBandDiff(ImoTiffImage *pImage, const ImoImage *pBand);

IMO_EXTERN_C_END

#endif /* IMO_TIFF_H */
