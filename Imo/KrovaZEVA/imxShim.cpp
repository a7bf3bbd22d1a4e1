// imxShim: owns the module's copy of the host's imaging-engine table and the
// exported Imx... functions, each a jump through the slot of its name. It does not
// check slots: the module calls only slots a host must fill.
#include "imxShim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imo {
namespace {
ImxTbl gImxTbl;  // one copy per process
}  // namespace

ImxTbl &EngineTable() { return gImxTbl; }

void EngineTableSet(const ImxTbl *pTable) {
    if (pTable == nullptr) return;
    uint64_t ulCopy = pTable->ulSize < sizeof(ImxTbl) ? pTable->ulSize : sizeof(ImxTbl);
    std::memcpy(&gImxTbl, pTable, ulCopy);
}

void AssertFail(const char *pText, const char *pFile, int iLine) {
    std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", pFile, iLine, pText);
    std::fflush(stderr);
    std::abort();
}

}  // namespace imo

using imo::gImxTbl;

extern "C" {

void *ImxAlloc(uint64_t ulSize) { return gImxTbl.pfnImxAlloc(ulSize); }
void ImxFree(void *p) { gImxTbl.pfnImxFree(p); }
int32_t ImxCacheFlush(void) { return gImxTbl.pfnImxCacheFlush(); }
void *ImxCmmInit(void *pCmmContext) { return gImxTbl.pfnImxCmmInit(pCmmContext); }
void ImxCmmDeinit(void *hCmm) { gImxTbl.pfnImxCmmDeinit(hCmm); }
void ImxCmmProfileDestroy(void *pProfile) { gImxTbl.pfnImxCmmProfileDestroy(pProfile); }
int32_t ImxCmmProfileLoad(void *hCmm, const CmmDataDesc *pData, void **ppProfile) {
    return gImxTbl.pfnImxCmmProfileLoad(hCmm, pData, ppProfile);
}
int32_t ImxCmmProfileQuery(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
    return gImxTbl.pfnImxCmmProfileQuery(hCmm, a1, a2, a3, a4, a5, a6, a7);
}
int32_t ImxCmmWorldApplyColor(void *pWorld, const void *pSrc, void *pDst) {
    return gImxTbl.pfnImxCmmWorldApplyColor(pWorld, pSrc, pDst);
}
int32_t ImxCmmWorldApplyColorEx(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags) {
    return gImxTbl.pfnImxCmmWorldApplyColorEx(pWorld, pSrc, pDst, uFlags);
}
int32_t ImxCmmWorldApplyImage(void *pWorld, const void *pSrc, void *pDst) {
    return gImxTbl.pfnImxCmmWorldApplyImage(pWorld, pSrc, pDst);
}
int32_t ImxCmmWorldApplyImageEx(void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags) {
    return gImxTbl.pfnImxCmmWorldApplyImageEx(pWorld, pSrc, pDst, uFlags);
}
int32_t ImxCmmWorldCreate(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                          void **ppWorld) {
    return gImxTbl.pfnImxCmmWorldCreate(hCmm, pSrc, pDst, uIntent, ppWorld);
}
int32_t ImxCmmWorldCreateEx(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                            uint32_t uFlags, void **ppWorld) {
    return gImxTbl.pfnImxCmmWorldCreateEx(hCmm, pSrc, pDst, uIntent, uFlags, ppWorld);
}
void ImxCmmWorldDestroy(void *pWorld) { gImxTbl.pfnImxCmmWorldDestroy(pWorld); }
int32_t ImxCmmWorldLoad(void *hCmm, const CmmDataDesc *pData, uint32_t uFlags, void **ppWorld) {
    return gImxTbl.pfnImxCmmWorldLoad(hCmm, pData, uFlags, ppWorld);
}
uint32_t ImxCpuCapsGet(void) { return gImxTbl.pfnImxCpuCapsGet(); }
int32_t ImxErrDiffConfigure(void *hErrDiff, const void *pConfig) {
    return gImxTbl.pfnImxErrDiffConfigure(hErrDiff, pConfig);
}
void *ImxErrDiffCreate(void) { return gImxTbl.pfnImxErrDiffCreate(); }
void ImxErrDiffDestroy(void *hErrDiff) { gImxTbl.pfnImxErrDiffDestroy(hErrDiff); }
int32_t ImxErrDiffImage(void *hErrDiff, const ImoImage *pSrc, ImoImage *pDst) {
    return gImxTbl.pfnImxErrDiffImage(hErrDiff, pSrc, pDst);
}
int32_t ImxErrDiffLoadConfig(void *hErrDiff, const CmmDataDesc *pData) {
    return gImxTbl.pfnImxErrDiffLoadConfig(hErrDiff, pData);
}
void *ImxHalftoneCreate(void) { return gImxTbl.pfnImxHalftoneCreate(); }
void ImxHalftoneDestroy(void *hHalftone) { gImxTbl.pfnImxHalftoneDestroy(hHalftone); }
int32_t ImxHalftoneLoad(void *hHalftone, const CmmDataDesc *pData, const ImoFormat *pFormat, uint32_t uPlanes,
                        const void *pHtDesc) {
    return gImxTbl.pfnImxHalftoneLoad(hHalftone, pData, pFormat, uPlanes, pHtDesc);
}
int32_t ImxHalftoneTextureImage(void *hHalftone, void *hHost, const ImoImage *pImage, ImoTexture *pTexture) {
    return gImxTbl.pfnImxHalftoneTextureImage(hHalftone, hHost, pImage, pTexture);
}
int32_t ImxHalftoneTextureColor(void *hHalftone, void *hHost, const uint64_t *pColor, ImoTexture *pTexture,
                                void *pExtra) {
    return gImxTbl.pfnImxHalftoneTextureColor(hHalftone, hHost, pColor, pTexture, pExtra);
}
void ImxJBIGEncoderDeinit(void *hEncoder) { gImxTbl.pfnImxJBIGEncoderDeinit(hEncoder); }
void *ImxJBIGEncoderInit(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx) {
    return gImxTbl.pfnImxJBIGEncoderInit(uLineWidthBits, uFlags, pfnOut, pCtx);
}
int32_t ImxJBIGImageBandAdd(void *hEncoder, const uint8_t *pRows, uint32_t uRows, uint32_t uStride) {
    return gImxTbl.pfnImxJBIGImageBandAdd(hEncoder, pRows, uRows, uStride);
}
int32_t ImxJBIGImageBegin(void *hEncoder, const int64_t *pSize, uint32_t uStripeRows) {
    return gImxTbl.pfnImxJBIGImageBegin(hEncoder, pSize, uStripeRows);
}
int32_t ImxJBIGImageEnd(void *hEncoder) { return gImxTbl.pfnImxJBIGImageEnd(hEncoder); }
int32_t ImxJBIGImageFlush(void *hEncoder) { return gImxTbl.pfnImxJBIGImageFlush(hEncoder); }
int32_t ImxJobDataWrite(void *hHost, const void *pData, int32_t iLength) {
    return gImxTbl.pfnImxJobDataWrite(hHost, pData, iLength);
}
void ImxLogEvent(int32_t iLevel, const char *pFunction, const char *pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    gImxTbl.pfnImxLogEvent(iLevel, pFunction, pFormat, args);
    va_end(args);
}
int32_t ImxTextureAlloc(ImoTexture *pTexture) { return gImxTbl.pfnImxTextureAlloc(pTexture); }
void ImxTextureFree(ImoTexture *pTexture) { gImxTbl.pfnImxTextureFree(pTexture); }
void *ImxRasterTrappingCreate(const void *pConfig) { return gImxTbl.pfnImxRasterTrappingCreate(pConfig); }
void ImxRasterTrappingDestroy(void *hTrapping) { gImxTbl.pfnImxRasterTrappingDestroy(hTrapping); }
int32_t ImxRasterTrappingApply(void *hTrapping, ImoImage *pImage) {
    return gImxTbl.pfnImxRasterTrappingApply(hTrapping, pImage);
}

}  // extern "C"
