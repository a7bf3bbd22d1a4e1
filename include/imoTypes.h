/* imoTypes.h: the records shared by host and module: points and sizes, the
 * image and plane records, the format descriptor, data descriptors and textures.
 * Layouts are part of the binary interface; sizes are checked below. */
#ifndef IMO_TYPES_H
#define IMO_TYPES_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

typedef struct ImoPoint {
    int64_t x;
    int64_t y;
} ImoPoint;

typedef struct ImoSize {
    int64_t cx;
    int64_t cy;
} ImoSize;

typedef struct ImoRect {
    int64_t left;
    int64_t top;
    int64_t right;
    int64_t bottom;
} ImoRect;

/* Plane flags of a texture plane (ucPlaneFlags). */
#define IMO_PLANE_FLAG_SOLID     0x01u /* solid colour, words at offsets 16, 24, 32 */
#define IMO_PLANE_FLAG_HOST_DATA 0x02u /* rows refer to the host's image data */

typedef struct ImoImagePlane {
    uint32_t uReserved0;  /*  0: not read */
    uint8_t uBits;        /*  4: bits per pixel */
    uint8_t ucReserved5;  /*  5: not read */
    uint8_t ucPlaneFlags; /*  6: texture plane flags */
    uint8_t ucReserved7;  /*  7: not read */
    uint32_t bMarked;     /*  8: non-zero when the plane holds marks */
    uint32_t uReserved12; /* 12: not read */
    int64_t cx;           /* 16: width in pixels */
    int64_t cy;           /* 24: rows */
    uint32_t uStride;     /* 32: bytes from one row to the next */
    uint32_t uReserved36; /* 36: not read */
    void *pData;          /* 40: row 0 */
} ImoImagePlane;

#define IMO_MAX_PLANES 8

typedef struct ImoImage {
    uint32_t uFormat;                     /*  0: format identifier */
    uint32_t uReserved4;                  /*  4: not read */
    ImoPoint ptOrg;                       /*  8: left edge and top row on the page */
    ImoSize szImage;                      /* 24: width and height */
    uint32_t uPlanes;                     /* 40: planes in use, 0 to 8 */
    uint32_t uReserved44;                 /* 44: not read */
    ImoImagePlane aPlane[IMO_MAX_PLANES]; /* 48 */
} ImoImage;

/* One plane entry of a format descriptor. */
typedef struct ImoFormatPlane {
    uint32_t uChannel;
    uint32_t uFlags; /* 1 additive, 2 subtractive, 0 neither */
    uint32_t uBits;
    uint32_t uReserved12;
    uint32_t uAux1;
    uint32_t uReserved20;
    uint32_t uAux2;
    uint32_t uReserved28;
} ImoFormatPlane;

#define IMO_FORMAT_FLAG_HI    0x01u
#define IMO_FORMAT_FLAG_16BIT 0x10u
#define IMO_PLANE_ADDITIVE    1u
#define IMO_PLANE_SUBTRACTIVE 2u

typedef struct ImoFormat {
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uDepth;
    uint32_t uPlanes;
    ImoFormatPlane aPlane[IMO_MAX_PLANES];
} ImoFormat;

/* Profile identifiers with fixed roles in the module's profile table; hosts
 * register their own profiles under any other identifier. */
#define IMO_CMM_PROFILE_DEVICE 5u /* the device colour profile (cProfile, or the host's) */
#define IMO_CMM_PROFILE_GRAY   6u /* the built-in grey profile, added when there is no device profile */

/* Where profile, world or halftone data comes from. */
#define IMX_DATALOC_MEMORY        0u
#define IMX_DATALOC_RESOURCE_ID   1u
#define IMX_DATALOC_FILE          2u
#define IMX_DATALOC_OBJECT        3u
#define IMX_DATALOC_RESOURCE_NAME 4u

typedef struct CmmDataDesc {
    uint32_t uKind;
    uint32_t uReserved;
    uintptr_t w1;
    uintptr_t w2;
    uintptr_t w3;
    uintptr_t w4;
} CmmDataDesc;

typedef struct ImoTexture {
    uint32_t uFormat;
    ImoPoint ptOrg;
    uint32_t uPlanes;
    ImoImagePlane aPlane[IMO_MAX_PLANES];
} ImoTexture;

/* An image argument of ImoColorConvertImageEx: the identifier of the profile the
 * image's bytes are in, and the image itself. The module reads the identifier and
 * hands the record to the engine's image conversion, which converts the source
 * rows into the destination's rows (both images the caller's, of the same size). */
typedef struct ImoColorImage {
    uint32_t uProfileId;
    uint32_t uReserved;
    ImoImage *pImage;
} ImoColorImage;

/* A colour argument of ImoColorConvertEx: one channel value 0 to 255 per word
 * (grey uses word 0). */
typedef struct ImoColor {
    uint64_t aulValue[3];
} ImoColor;

IMO_STATIC_ASSERT(sizeof(ImoImagePlane) == 48, "ImoImagePlane is 48 bytes");
IMO_STATIC_ASSERT(sizeof(ImoImage) == 432, "ImoImage is 432 bytes");
IMO_STATIC_ASSERT(sizeof(ImoFormat) == 272, "ImoFormat is 272 bytes");
IMO_STATIC_ASSERT(sizeof(ImoTexture) == 416, "ImoTexture is 416 bytes");
IMO_STATIC_ASSERT(sizeof(CmmDataDesc) == 40, "CmmDataDesc is 40 bytes");
IMO_STATIC_ASSERT(offsetof(ImoImage, aPlane) == 48, "planes start at offset 48");
IMO_STATIC_ASSERT(offsetof(ImoImagePlane, pData) == 40, "pData at offset 40");
IMO_STATIC_ASSERT(sizeof(ImoColorImage) == 16, "ImoColorImage: identifier, reserved word, image");
IMO_STATIC_ASSERT(sizeof(ImoColor) == 24, "ImoColor: three 64-bit words");

IMO_EXTERN_C_END

#endif /* IMO_TYPES_H */
