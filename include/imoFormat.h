/* imoFormat.h: pixel format identifiers (OCM_FORMAT_*), the exported format
 * descriptors ImoFormat*, and the small services of the same vocabulary:
 * the halftone test, the hint converters, the module argument parser and the
 * output directory. The descriptor record itself is in imoTypes.h. */
#ifndef IMO_FORMAT_H
#define IMO_FORMAT_H

#include "imoTypes.h"

IMO_EXTERN_C_BEGIN

/* Fields of a format identifier. */
#define OCM_FORMAT_MASK_COLOR     0x00000FFFU
#define OCM_FORMAT_MASK_GRAY      0x0000F000U
#define OCM_FORMAT_MASK_BLACK     0x00080000U
#define OCM_FORMAT_MASK_TAG       0x00300000U
#define OCM_FORMAT_MASK_FLAG_DIFF 0x10000000U

/* Colour codes (bits 0-11). */
#define OCM_FORMAT_COLOR_NONE         0x0U
#define OCM_FORMAT_COLOR_BGR24        0x1U
#define OCM_FORMAT_COLOR_RGB24        0x2U
#define OCM_FORMAT_COLOR_RGB32        0x3U
#define OCM_FORMAT_COLOR_BGR32        0x4U
#define OCM_FORMAT_COLOR_RGB24K1      0x5U
#define OCM_FORMAT_COLOR_K1RGB24      0x6U
#define OCM_FORMAT_COLOR_RGB48        0x7U
#define OCM_FORMAT_COLOR_RGB24P       0x8U
#define OCM_FORMAT_COLOR_RGB24_24     0x9U
#define OCM_FORMAT_COLOR_RGB24P_24    0xAU
#define OCM_FORMAT_COLOR_RGB24_B      0xBU
#define OCM_FORMAT_COLOR_RGB24_24_B   0xCU
#define OCM_FORMAT_COLOR_RGB24P_B     0xDU
#define OCM_FORMAT_COLOR_RGB24P_24_B  0xEU
#define OCM_FORMAT_COLOR_2RGB24       0xFU  /* no symbol-table entry */
#define OCM_FORMAT_COLOR_BGRA32       0x1FU /* no symbol-table entry */
#define OCM_FORMAT_COLOR_CMY24        0x20U
#define OCM_FORMAT_COLOR_CMY24P_HI    0x21U
#define OCM_FORMAT_COLOR_CMY6         0x22U
#define OCM_FORMAT_COLOR_CMY3         0x23U
#define OCM_FORMAT_COLOR_CMY9         0x24U
#define OCM_FORMAT_COLOR_CMY12        0x25U
#define OCM_FORMAT_COLOR_CMYK32       0x40U
#define OCM_FORMAT_COLOR_CMYK32P_HI   0x41U
#define OCM_FORMAT_COLOR_CMYK16       0x42U
#define OCM_FORMAT_COLOR_CMYK12       0x43U
#define OCM_FORMAT_COLOR_CMYK8        0x44U
#define OCM_FORMAT_COLOR_C4M4Y2K2     0x45U
#define OCM_FORMAT_COLOR_C2M2Y2K1     0x46U
#define OCM_FORMAT_COLOR_C2M2Y1K1     0x47U
#define OCM_FORMAT_COLOR_CcMmYK6      0x48U
#define OCM_FORMAT_COLOR_KCMYcm6      0x49U
#define OCM_FORMAT_COLOR_KCMY4        0x4AU
#define OCM_FORMAT_COLOR_CMYK4        0x4BU
#define OCM_FORMAT_COLOR_KCMY32P_HI   0x4CU
#define OCM_FORMAT_COLOR_KCMYCM48P_HI 0x4DU
#define OCM_FORMAT_COLOR_CMYK64       0x4EU
#define OCM_FORMAT_COLOR_2CMYK4       0x4FU /* no symbol-table entry */
#define OCM_FORMAT_COLOR_CIELAB24     0x100U
#define OCM_FORMAT_COLOR_KR2          0x200U
#define OCM_FORMAT_COLOR_KG2          0x201U
#define OCM_FORMAT_COLOR_KB2          0x202U

/* Gray codes (bits 12-15). */
#define OCM_FORMAT_GRAY_NONE    0x0U
#define OCM_FORMAT_GRAY8_HI     0x1000U
#define OCM_FORMAT_GRAY8_LO     0x2000U
#define OCM_FORMAT_GRAY4        0x3000U
#define OCM_FORMAT_GRAY3        0x4000U
#define OCM_FORMAT_GRAY2        0x5000U
#define OCM_FORMAT_GRAY1        0x6000U
#define OCM_FORMAT_GRAY16_HI    0x7000U
#define OCM_FORMAT_GRAY16_LO    0x8000U
#define OCM_FORMAT_GRAY8_8_HI   0x9000U
#define OCM_FORMAT_GRAY8_HI_B   0xA000U
#define OCM_FORMAT_GRAY8_8_HI_B 0xB000U
#define OCM_FORMAT_2GRAY8_HI    0xC000U /* no symbol-table entry */
#define OCM_FORMAT_2GRAY1       0xD000U /* no symbol-table entry */

/* Black, tag codes (bits 20-21) and the difference flag. */
#define OCM_FORMAT_BLACK1    0x80000U
#define OCM_FORMAT_TAG_NONE  0x0U
#define OCM_FORMAT_TAG24     0x100000U
#define OCM_FORMAT_TAG4      0x200000U
#define OCM_FORMAT_TAG2      0x300000U
#define OCM_FORMAT_FLAG_DIFF 0x10000000U

/* The exported descriptors, sorted by identifier. */
IMO_EXPORT extern const ImoFormat ImoFormatEmpty;
IMO_EXPORT extern ImoFormat ImoFormatKCMYCM48pHi; /* writable, zero-filled; the module never touches it */
IMO_EXPORT extern const ImoFormat ImoFormatBGR24;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24;
IMO_EXPORT extern const ImoFormat ImoFormatRGB32;
IMO_EXPORT extern const ImoFormat ImoFormatBGR32;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24K1;
IMO_EXPORT extern const ImoFormat ImoFormatK1RGB24;
IMO_EXPORT extern const ImoFormat ImoFormatRGB48;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24P;
IMO_EXPORT extern const ImoFormat ImoFormat2RGB24;
IMO_EXPORT extern const ImoFormat ImoFormatBGRA32;
IMO_EXPORT extern const ImoFormat ImoFormatCMY24;
IMO_EXPORT extern const ImoFormat ImoFormatCMY24pHi;
IMO_EXPORT extern const ImoFormat ImoFormatCMY6;
IMO_EXPORT extern const ImoFormat ImoFormatCMY3;
IMO_EXPORT extern const ImoFormat ImoFormatCMY9;
IMO_EXPORT extern const ImoFormat ImoFormatCMY12;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK32;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK32pHi;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK16;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK12;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK8;
IMO_EXPORT extern const ImoFormat ImoFormatC4M4Y2K2;
IMO_EXPORT extern const ImoFormat ImoFormatC2M2Y2K1;
IMO_EXPORT extern const ImoFormat ImoFormatC2M2Y1K1;
IMO_EXPORT extern const ImoFormat ImoFormatCcMmYK6;
IMO_EXPORT extern const ImoFormat ImoFormatKCMYcm6;
IMO_EXPORT extern const ImoFormat ImoFormatKCMY4;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK4;
IMO_EXPORT extern const ImoFormat ImoFormatKCMY32pHi;
IMO_EXPORT extern const ImoFormat ImoFormatKCMYcm48pHi;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK64;
IMO_EXPORT extern const ImoFormat ImoFormat2CMYK4;
IMO_EXPORT extern const ImoFormat ImoFormatCIELab24;
IMO_EXPORT extern const ImoFormat ImoFormatKR2;
IMO_EXPORT extern const ImoFormat ImoFormatKG2;
IMO_EXPORT extern const ImoFormat ImoFormatKB2;
IMO_EXPORT extern const ImoFormat ImoFormatGray8Hi;
IMO_EXPORT extern const ImoFormat ImoFormatGray8Lo;
IMO_EXPORT extern const ImoFormat ImoFormatGray4;
IMO_EXPORT extern const ImoFormat ImoFormatGray3;
IMO_EXPORT extern const ImoFormat ImoFormatGray2;
IMO_EXPORT extern const ImoFormat ImoFormatGray1;
IMO_EXPORT extern const ImoFormat ImoFormatGray16Hi;
IMO_EXPORT extern const ImoFormat ImoFormatGray16Lo;
IMO_EXPORT extern const ImoFormat ImoFormat2Gray8Hi;
IMO_EXPORT extern const ImoFormat ImoFormat2Gray1;
IMO_EXPORT extern const ImoFormat ImoFormatTag24;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24Tag24;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK4Tag24;
IMO_EXPORT extern const ImoFormat ImoFormatGray8HiTag24;
IMO_EXPORT extern const ImoFormat ImoFormatGray1Tag24;
IMO_EXPORT extern const ImoFormat ImoFormatTag4;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24Tag4;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK4Tag4;
IMO_EXPORT extern const ImoFormat ImoFormatGray8HiTag4;
IMO_EXPORT extern const ImoFormat ImoFormatGray1Tag4;
IMO_EXPORT extern const ImoFormat ImoFormatTag2;
IMO_EXPORT extern const ImoFormat ImoFormatRGB24Tag2;
IMO_EXPORT extern const ImoFormat ImoFormatCMYK4Tag2;
IMO_EXPORT extern const ImoFormat ImoFormatGray8HiTag2;
IMO_EXPORT extern const ImoFormat ImoFormatGray1Tag2;
IMO_EXPORT extern const ImoFormat ImoFormatDiffRGB24;
IMO_EXPORT extern const ImoFormat ImoFormatDiffCMYK4;
IMO_EXPORT extern const ImoFormat ImoFormatDiffGray8;
IMO_EXPORT extern const ImoFormat ImoFormatDiffGray1;

/* 1 when one of the format's planes in use has fewer than 8 bits, else 0. */
IMO_EXPORT int32_t ImoUtilFormatHalftoned(const ImoFormat *pFormat);

/* Exact bit mappings between a hint and a hint ex; the first argument is ignored. */
IMO_EXPORT uint32_t ImoUtilHintToHintEx(void *pUnused, uint32_t uHint);
IMO_EXPORT uint32_t ImoUtilHintExToHint(void *pUnused, uint32_t uHintEx);

/* Cuts the module argument text at commas into up to three buffers (each
 * truncated to its size - 1 and terminated); a second field without a third
 * gives "default" in buffer 2. Null or zero-sized buffers are skipped. */
IMO_EXPORT void ImoUtilArgsParse(const char *pArgs, char *pBuf0, size_t size0, char *pBuf1, size_t size1, char *pBuf2,
                                 size_t size2);

/* Writes "/tmp/" with its terminating zero (6 bytes) into pDir. */
IMO_EXPORT void ImoUtilOutputDirQuery(char *pDir);

IMO_EXTERN_C_END

#endif /* IMO_FORMAT_H */
