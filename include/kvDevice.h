/* kvDevice.h: the printer stream device: PJL job and page framing around the
 * page data, which is JBIG (announced IMAGELEN pieces), FLATE or uncompressed
 * chunk records. */
#ifndef KV_DEVICE_H
#define KV_DEVICE_H

#include <zlib.h>

#include "imoBuffer.h"
#include "imoTypes.h"

IMO_EXTERN_C_BEGIN

#define KV_COMPRESS_NONE  1u
#define KV_COMPRESS_FLATE 2u
#define KV_COMPRESS_JBIG  4u
#define CHUNK_BUFSIZE     1024

typedef struct kvDevice_t {
    ImoBuffer buffer;                   /* all stream bytes pass here */
    z_stream flate;                     /* raw deflate stream of mode 2 */
    void *ahJbig[IMO_MAX_PLANES];       /* one engine encoder per plane, mode 4 */
    ImoEncQueue aQueue[IMO_MAX_PLANES]; /* one per plane in mode 4; mode 2 uses the first */
    int64_t iPageWidth;                 /* width in dots of the page last started */
    uint8_t *pChunk;                    /* CHUNK_BUFSIZE bytes: the chunk being built */
    const ImoFormat *fmt;               /* format of the page last started */
    uint32_t uCompression;              /* 1, 2 or 4, set at job start */
} kvDevice_t;

typedef struct kvPageInfo_t {
    int64_t resX;
    int64_t resY;
    const int64_t *pRect; /* left, top, right, bottom in dots */
    int64_t paperW;       /* thousandths of an inch */
    int64_t paperH;
    int32_t sMediaSource;
    const char *pMediaName;
    const ImoFormat *pFormat;
    uint32_t uDuplexMode; /* 2 long edge, 1 short edge, other simplex */
} kvPageInfo_t;

/* 1 between a page start and its page end, else 0; shared by every device. */
IMO_EXPORT extern uint8_t gPageStartEndNotMatch;

IMO_EXPORT int32_t KvdInit(kvDevice_t *pDev, void *hHost);
IMO_EXPORT void KvdDeinit(kvDevice_t *pDev);
IMO_EXPORT int32_t KvdJobStart(kvDevice_t *pDev, int32_t iDuplex, int32_t iCollate, int32_t iCopies,
                               int32_t iCompression, const ImoFormat *pFormat, const ImoFormat *pFormat2,
                               int32_t iHoldKey, int32_t iSectionKey);
IMO_EXPORT int32_t KvdPageStart(kvDevice_t *pDev, const kvPageInfo_t *pPage);
IMO_EXPORT int32_t KvdPageEnd(kvDevice_t *pDev);
IMO_EXPORT int32_t KvdJobEnd(kvDevice_t *pDev);
IMO_EXPORT int32_t KvdBand(kvDevice_t *pDev, const ImoImage *pBand);

IMO_EXTERN_C_END

#endif /* KV_DEVICE_H */
