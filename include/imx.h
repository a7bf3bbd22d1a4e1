/* imx.h: the imaging-engine operation table a host hands to the module, and the
 * exported Imx... functions of the module, each of which calls through the slot of
 * the same name in the module's copy of the table. */
#ifndef IMX_H
#define IMX_H

#include <stdarg.h>

#include "imoTypes.h"

IMO_EXTERN_C_BEGIN

/* Encoder output callback (the module passes ImoBufferEncDataCb). */
typedef uintptr_t (*ImoEncDataCb)(void *pCtx, uint8_t **ppArea, uint64_t *pulSize);

typedef void *(*PfnImxAlloc)(uint64_t ulSize);
typedef void (*PfnImxFree)(void *p);
typedef int32_t (*PfnImxCacheFlush)(void);
typedef void *(*PfnImxCmmInit)(void *pCmmContext);
typedef void (*PfnImxCmmDeinit)(void *hCmm);
typedef void (*PfnImxCmmProfileDestroy)(void *pProfile);
typedef int32_t (*PfnImxCmmProfileLoad)(void *hCmm, const CmmDataDesc *pData, void **ppProfile);
typedef int32_t (*PfnImxCmmProfileQuery)(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5,
                                         void *a6, void *a7);
typedef int32_t (*PfnImxCmmWorldApplyColor)(void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnImxCmmWorldApplyColorEx)(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
typedef int32_t (*PfnImxCmmWorldApplyImage)(void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnImxCmmWorldApplyImageEx)(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
typedef int32_t (*PfnImxCmmWorldCreate)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                        uint32_t uIntent, void **ppWorld);
typedef int32_t (*PfnImxCmmWorldCreateEx)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                          uint32_t uIntent, uint32_t uFlags, void **ppWorld);
typedef void (*PfnImxCmmWorldDestroy)(void *pWorld);
typedef int32_t (*PfnImxCmmWorldLoad)(void *hCmm, const CmmDataDesc *pData, uint32_t uFlags, void **ppWorld);
typedef uint32_t (*PfnImxCpuCapsGet)(void);
typedef int32_t (*PfnImxErrDiffConfigure)(void *hErrDiff, const void *pConfig);
typedef void *(*PfnImxErrDiffCreate)(void);
typedef void (*PfnImxErrDiffDestroy)(void *hErrDiff);
typedef int32_t (*PfnImxErrDiffImage)(void *hErrDiff, const ImoImage *pSrc, ImoImage *pDst);
typedef int32_t (*PfnImxErrDiffLoadConfig)(void *hErrDiff, const CmmDataDesc *pData);
typedef void *(*PfnImxHalftoneCreate)(void);
typedef void (*PfnImxHalftoneDestroy)(void *hHalftone);
typedef int32_t (*PfnImxHalftoneLoad)(void *hHalftone, const CmmDataDesc *pData, const ImoFormat *pFormat,
                                      uint32_t uPlanes, const void *pHtDesc);
typedef int32_t (*PfnImxHalftoneTextureImage)(void *hHalftone, void *hHost, const ImoImage *pImage,
                                              ImoTexture *pTexture);
typedef int32_t (*PfnImxHalftoneTextureColor)(void *hHalftone, void *hHost, const uint64_t *pColor,
                                              ImoTexture *pTexture, void *pExtra);
typedef void (*PfnImxJBIGEncoderDeinit)(void *hEncoder);
typedef void *(*PfnImxJBIGEncoderInit)(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut,
                                       void *pCtx);
typedef int32_t (*PfnImxJBIGImageBandAdd)(void *hEncoder, const uint8_t *pRows, uint32_t uRows,
                                          uint32_t uStride);
typedef int32_t (*PfnImxJBIGImageBegin)(void *hEncoder, const int64_t *pSize, uint32_t uStripeRows);
typedef int32_t (*PfnImxJBIGImageEnd)(void *hEncoder);
typedef int32_t (*PfnImxJBIGImageFlush)(void *hEncoder);
typedef int32_t (*PfnImxJobDataWrite)(void *hHost, const void *pData, int32_t iLength);
typedef void (*PfnImxLogEvent)(int32_t iLevel, const char *pFunction, const char *pFormat, va_list args);
typedef int32_t (*PfnImxTextureAlloc)(ImoTexture *pTexture);
typedef void (*PfnImxTextureFree)(ImoTexture *pTexture);
typedef void *(*PfnImxRasterTrappingCreate)(const void *pConfig);
typedef void (*PfnImxRasterTrappingDestroy)(void *hTrapping);
typedef int32_t (*PfnImxRasterTrappingApply)(void *hTrapping, ImoImage *pImage);

/* The engine table: a size word, then 40 slots in this order. */
typedef struct ImxTbl {
    uint64_t ulSize;
    PfnImxAlloc pfnImxAlloc;
    PfnImxFree pfnImxFree;
    PfnImxCacheFlush pfnImxCacheFlush;
    PfnImxCmmInit pfnImxCmmInit;
    PfnImxCmmDeinit pfnImxCmmDeinit;
    PfnImxCmmProfileDestroy pfnImxCmmProfileDestroy;
    PfnImxCmmProfileLoad pfnImxCmmProfileLoad;
    PfnImxCmmProfileQuery pfnImxCmmProfileQuery;
    PfnImxCmmWorldApplyColor pfnImxCmmWorldApplyColor;
    PfnImxCmmWorldApplyColorEx pfnImxCmmWorldApplyColorEx;
    PfnImxCmmWorldApplyImage pfnImxCmmWorldApplyImage;
    PfnImxCmmWorldApplyImageEx pfnImxCmmWorldApplyImageEx;
    PfnImxCmmWorldCreate pfnImxCmmWorldCreate;
    PfnImxCmmWorldCreateEx pfnImxCmmWorldCreateEx;
    PfnImxCmmWorldDestroy pfnImxCmmWorldDestroy;
    PfnImxCmmWorldLoad pfnImxCmmWorldLoad;
    PfnImxCpuCapsGet pfnImxCpuCapsGet;
    PfnImxErrDiffConfigure pfnImxErrDiffConfigure;
    PfnImxErrDiffCreate pfnImxErrDiffCreate;
    PfnImxErrDiffDestroy pfnImxErrDiffDestroy;
    PfnImxErrDiffImage pfnImxErrDiffImage;
    PfnImxErrDiffLoadConfig pfnImxErrDiffLoadConfig;
    PfnImxHalftoneCreate pfnImxHalftoneCreate;
    PfnImxHalftoneDestroy pfnImxHalftoneDestroy;
    PfnImxHalftoneLoad pfnImxHalftoneLoad;
    PfnImxHalftoneTextureImage pfnImxHalftoneTextureImage;
    PfnImxHalftoneTextureColor pfnImxHalftoneTextureColor;
    PfnImxJBIGEncoderDeinit pfnImxJBIGEncoderDeinit;
    PfnImxJBIGEncoderInit pfnImxJBIGEncoderInit;
    PfnImxJBIGImageBandAdd pfnImxJBIGImageBandAdd;
    PfnImxJBIGImageBegin pfnImxJBIGImageBegin;
    PfnImxJBIGImageEnd pfnImxJBIGImageEnd;
    PfnImxJBIGImageFlush pfnImxJBIGImageFlush;
    PfnImxJobDataWrite pfnImxJobDataWrite;
    PfnImxLogEvent pfnImxLogEvent;
    PfnImxTextureAlloc pfnImxTextureAlloc;
    PfnImxTextureFree pfnImxTextureFree;
    PfnImxRasterTrappingCreate pfnImxRasterTrappingCreate;
    PfnImxRasterTrappingDestroy pfnImxRasterTrappingDestroy;
    PfnImxRasterTrappingApply pfnImxRasterTrappingApply;
} ImxTbl;

IMO_STATIC_ASSERT(sizeof(ImxTbl) == 328, "ImxTbl is a size word and 40 slots");

/* Exported functions of the module; each jumps through its slot. */
IMO_EXPORT void *ImxAlloc(uint64_t ulSize);
IMO_EXPORT void ImxFree(void *p);
IMO_EXPORT int32_t ImxCacheFlush(void);
IMO_EXPORT void *ImxCmmInit(void *pCmmContext);
IMO_EXPORT void ImxCmmDeinit(void *hCmm);
IMO_EXPORT void ImxCmmProfileDestroy(void *pProfile);
IMO_EXPORT int32_t ImxCmmProfileLoad(void *hCmm, const CmmDataDesc *pData, void **ppProfile);
IMO_EXPORT int32_t ImxCmmProfileQuery(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6,
                                      void *a7);
IMO_EXPORT int32_t ImxCmmWorldApplyColor(void *pWorld, const void *pSrc, void *pDst);
IMO_EXPORT int32_t ImxCmmWorldApplyColorEx(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
IMO_EXPORT int32_t ImxCmmWorldApplyImage(void *pWorld, const void *pSrc, void *pDst);
IMO_EXPORT int32_t ImxCmmWorldApplyImageEx(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
IMO_EXPORT int32_t ImxCmmWorldCreate(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                     uint32_t uIntent, void **ppWorld);
IMO_EXPORT int32_t ImxCmmWorldCreateEx(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                       uint32_t uIntent, uint32_t uFlags, void **ppWorld);
IMO_EXPORT void ImxCmmWorldDestroy(void *pWorld);
IMO_EXPORT int32_t ImxCmmWorldLoad(void *hCmm, const CmmDataDesc *pData, uint32_t uFlags, void **ppWorld);
IMO_EXPORT uint32_t ImxCpuCapsGet(void);
IMO_EXPORT int32_t ImxErrDiffConfigure(void *hErrDiff, const void *pConfig);
IMO_EXPORT void *ImxErrDiffCreate(void);
IMO_EXPORT void ImxErrDiffDestroy(void *hErrDiff);
IMO_EXPORT int32_t ImxErrDiffImage(void *hErrDiff, const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT int32_t ImxErrDiffLoadConfig(void *hErrDiff, const CmmDataDesc *pData);
IMO_EXPORT void *ImxHalftoneCreate(void);
IMO_EXPORT void ImxHalftoneDestroy(void *hHalftone);
IMO_EXPORT int32_t ImxHalftoneLoad(void *hHalftone, const CmmDataDesc *pData, const ImoFormat *pFormat,
                                   uint32_t uPlanes, const void *pHtDesc);
IMO_EXPORT int32_t ImxHalftoneTextureImage(void *hHalftone, void *hHost, const ImoImage *pImage,
                                           ImoTexture *pTexture);
IMO_EXPORT int32_t ImxHalftoneTextureColor(void *hHalftone, void *hHost, const uint64_t *pColor,
                                           ImoTexture *pTexture, void *pExtra);
IMO_EXPORT void ImxJBIGEncoderDeinit(void *hEncoder);
IMO_EXPORT void *ImxJBIGEncoderInit(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx);
IMO_EXPORT int32_t ImxJBIGImageBandAdd(void *hEncoder, const uint8_t *pRows, uint32_t uRows, uint32_t uStride);
IMO_EXPORT int32_t ImxJBIGImageBegin(void *hEncoder, const int64_t *pSize, uint32_t uStripeRows);
IMO_EXPORT int32_t ImxJBIGImageEnd(void *hEncoder);
IMO_EXPORT int32_t ImxJBIGImageFlush(void *hEncoder);
IMO_EXPORT int32_t ImxJobDataWrite(void *hHost, const void *pData, int32_t iLength);
IMO_EXPORT void ImxLogEvent(int32_t iLevel, const char *pFunction, const char *pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
IMO_EXPORT int32_t ImxTextureAlloc(ImoTexture *pTexture);
IMO_EXPORT void ImxTextureFree(ImoTexture *pTexture);
IMO_EXPORT void *ImxRasterTrappingCreate(const void *pConfig);
IMO_EXPORT void ImxRasterTrappingDestroy(void *hTrapping);
IMO_EXPORT int32_t ImxRasterTrappingApply(void *hTrapping, ImoImage *pImage);

IMO_EXTERN_C_END

#endif /* IMX_H */
