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

/* The halftone description (htDesc) the module hands to every ImxHalftoneLoad
 * as pHtDesc: a screen kind, 0 for threshold screens (the only kind our engine
 * takes), then a count of screens, 1 for one screen that serves every plane. */
typedef struct ImxHtDesc {
    uint32_t uKind;
    uint32_t uScreens;
} ImxHtDesc;
#define IMX_HT_DESC_THRESHOLD \
    { 0u, 1u }

IMO_STATIC_ASSERT(sizeof(ImxHtDesc) == 8, "ImxHtDesc: a 32-bit 0, then a 32-bit 1");

/* IMX_SLOTS(X): the 40 slots of the engine table, in table order. Everything that
 * lists the slots is made from this one list: the PfnImx... types and the fields of
 * ImxTbl below, the exported Imx... functions (declared here, defined by the
 * module's jumps), our engine's operations and its table, and the test engines.
 * Each entry is
 *   X(Name, return type, (parameters), (arguments), how the module's export jumps)
 * where the jump is JUMP (same parameters as the slot) or JUMP_VA (the export is
 * variadic and hands the slot a va_list: ImxLogEvent). */
#define IMX_SLOTS(X)                                                                                                \
    X(Alloc, void *, (uint64_t ulSize), (ulSize), JUMP)                                                             \
    X(Free, void, (void *p), (p), JUMP)                                                                             \
    X(CacheFlush, int32_t, (void), (), JUMP)                                                                        \
    X(CmmInit, void *, (void *pCmmContext), (pCmmContext), JUMP)                                                    \
    X(CmmDeinit, void, (void *hCmm), (hCmm), JUMP)                                                                  \
    X(CmmProfileDestroy, void, (void *pProfile), (pProfile), JUMP)                                                  \
    X(CmmProfileLoad, int32_t, (void *hCmm, const CmmDataDesc *pData, void **ppProfile), (hCmm, pData, ppProfile),  \
      JUMP)                                                                                                         \
    X(CmmProfileQuery, int32_t, (void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7), \
      (hCmm, a1, a2, a3, a4, a5, a6, a7), JUMP)                                                                     \
    X(CmmWorldApplyColor, int32_t, (void *pWorld, const void *pSrc, void *pDst), (pWorld, pSrc, pDst), JUMP)        \
    X(CmmWorldApplyColorEx, int32_t, (void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags),                 \
      (pWorld, pSrc, pDst, uFlags), JUMP)                                                                           \
    X(CmmWorldApplyImage, int32_t, (void *pWorld, const void *pSrc, void *pDst), (pWorld, pSrc, pDst), JUMP)        \
    X(CmmWorldApplyImageEx, int32_t, (void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags),                 \
      (pWorld, pSrc, pDst, uFlags), JUMP)                                                                           \
    X(CmmWorldCreate, int32_t,                                                                                      \
      (void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent, void **ppWorld),             \
      (hCmm, pSrc, pDst, uIntent, ppWorld), JUMP)                                                                   \
    X(CmmWorldCreateEx, int32_t,                                                                                    \
      (void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent, uint32_t uFlags,             \
       void **ppWorld),                                                                                             \
      (hCmm, pSrc, pDst, uIntent, uFlags, ppWorld), JUMP)                                                           \
    X(CmmWorldDestroy, void, (void *pWorld), (pWorld), JUMP)                                                        \
    X(CmmWorldLoad, int32_t, (void *hCmm, const CmmDataDesc *pData, uint32_t uFlags, void **ppWorld),               \
      (hCmm, pData, uFlags, ppWorld), JUMP)                                                                         \
    X(CpuCapsGet, uint32_t, (void), (), JUMP)                                                                       \
    X(ErrDiffConfigure, int32_t, (void *hErrDiff, const void *pConfig), (hErrDiff, pConfig), JUMP)                  \
    X(ErrDiffCreate, void *, (void), (), JUMP)                                                                      \
    X(ErrDiffDestroy, void, (void *hErrDiff), (hErrDiff), JUMP)                                                     \
    X(ErrDiffImage, int32_t, (void *hErrDiff, const ImoImage *pSrc, ImoImage *pDst), (hErrDiff, pSrc, pDst), JUMP)  \
    X(ErrDiffLoadConfig, int32_t, (void *hErrDiff, const CmmDataDesc *pData), (hErrDiff, pData), JUMP)              \
    X(HalftoneCreate, void *, (void), (), JUMP)                                                                     \
    X(HalftoneDestroy, void, (void *hHalftone), (hHalftone), JUMP)                                                  \
    X(HalftoneLoad, int32_t,                                                                                        \
      (void *hHalftone, const CmmDataDesc *pData, const ImoFormat *pFormat, uint32_t uPlanes, const void *pHtDesc), \
      (hHalftone, pData, pFormat, uPlanes, pHtDesc), JUMP)                                                          \
    X(HalftoneTextureImage, int32_t, (void *hHalftone, void *hHost, const ImoImage *pImage, ImoTexture *pTexture),  \
      (hHalftone, hHost, pImage, pTexture), JUMP)                                                                   \
    X(HalftoneTextureColor, int32_t,                                                                                \
      (void *hHalftone, void *hHost, const uint64_t *pColor, ImoTexture *pTexture, void *pExtra),                   \
      (hHalftone, hHost, pColor, pTexture, pExtra), JUMP)                                                           \
    X(JBIGEncoderDeinit, void, (void *hEncoder), (hEncoder), JUMP)                                                  \
    X(JBIGEncoderInit, void *, (uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx),         \
      (uLineWidthBits, uFlags, pfnOut, pCtx), JUMP)                                                                 \
    X(JBIGImageBandAdd, int32_t, (void *hEncoder, const uint8_t *pRows, uint32_t uRows, uint32_t uStride),          \
      (hEncoder, pRows, uRows, uStride), JUMP)                                                                      \
    X(JBIGImageBegin, int32_t, (void *hEncoder, const int64_t *pSize, uint32_t uStripeRows),                        \
      (hEncoder, pSize, uStripeRows), JUMP)                                                                         \
    X(JBIGImageEnd, int32_t, (void *hEncoder), (hEncoder), JUMP)                                                    \
    X(JBIGImageFlush, int32_t, (void *hEncoder), (hEncoder), JUMP)                                                  \
    X(JobDataWrite, int32_t, (void *hHost, const void *pData, int32_t iLength), (hHost, pData, iLength), JUMP)      \
    X(LogEvent, void, (int32_t iLevel, const char *pFunction, const char *pFormat, va_list args),                   \
      (iLevel, pFunction, pFormat, args), JUMP_VA)                                                                  \
    X(TextureAlloc, int32_t, (ImoTexture * pTexture), (pTexture), JUMP)                                             \
    X(TextureFree, void, (ImoTexture * pTexture), (pTexture), JUMP)                                                 \
    X(RasterTrappingCreate, void *, (const void *pConfig), (pConfig), JUMP)                                         \
    X(RasterTrappingDestroy, void, (void *hTrapping), (hTrapping), JUMP)                                            \
    X(RasterTrappingApply, int32_t, (void *hTrapping, ImoImage *pImage), (hTrapping, pImage), JUMP)

/* The slot types: PfnImxAlloc ... PfnImxRasterTrappingApply. */
#define IMX_SLOT_TYPEDEF(name, ret, params, args, jump) typedef ret(*PfnImx##name) params;
IMX_SLOTS(IMX_SLOT_TYPEDEF)
#undef IMX_SLOT_TYPEDEF

/* The engine table: a size word, then the 40 slots in list order. */
#define IMX_SLOT_FIELD(name, ret, params, args, jump) PfnImx##name pfnImx##name;
typedef struct ImxTbl {
    uint64_t ulSize;
    IMX_SLOTS(IMX_SLOT_FIELD)
} ImxTbl;
#undef IMX_SLOT_FIELD

IMO_STATIC_ASSERT(sizeof(ImxTbl) == 328, "ImxTbl is a size word and 40 slots");

/* Exported functions of the module; each jumps through its slot. ImxLogEvent is
 * variadic and passes its arguments on as a va_list. */
#if defined(__GNUC__)
#define IMX_PRINTF_FORMAT __attribute__((format(printf, 3, 4)))
#else
#define IMX_PRINTF_FORMAT
#endif
#define IMX_DECLARE_JUMP(name, ret, params) IMO_EXPORT ret Imx##name params;
#define IMX_DECLARE_JUMP_VA(name, ret, params) \
    IMO_EXPORT ret Imx##name(int32_t iLevel, const char *pFunction, const char *pFormat, ...) IMX_PRINTF_FORMAT;
#define IMX_SLOT_EXPORT(name, ret, params, args, jump) IMX_DECLARE_##jump(name, ret, params)
IMX_SLOTS(IMX_SLOT_EXPORT)
#undef IMX_SLOT_EXPORT
#undef IMX_DECLARE_JUMP
#undef IMX_DECLARE_JUMP_VA

IMO_EXTERN_C_END

#endif /* IMX_H */
