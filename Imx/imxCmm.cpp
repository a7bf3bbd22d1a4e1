// imxCmm.cpp: the engine's colour management (profiles and colour worlds). Until it
// is written, every operation fails clearly and creates nothing.
#include "imxEngineInternal.h"

namespace imx {

void *CmmInit(void * /*pCmmContext*/) { return nullptr; }

void CmmDeinit(void * /*hCmm*/) {}

void CmmProfileDestroy(void * /*pProfile*/) {}

int32_t CmmProfileLoad(void * /*hCmm*/, const CmmDataDesc * /*pData*/, void **ppProfile) {
    if (ppProfile != nullptr) *ppProfile = nullptr;
    return kErrUnsupported;
}

int32_t CmmProfileQuery(void * /*hCmm*/, void * /*a1*/, void * /*a2*/, void * /*a3*/, void * /*a4*/,
                        void * /*a5*/, void * /*a6*/, void * /*a7*/) {
    return kErrUnsupported;
}

int32_t CmmWorldApplyColor(void * /*pWorld*/, const void * /*pSrc*/, void * /*pDst*/) { return kErrUnsupported; }

int32_t CmmWorldApplyColorEx(void * /*pWorld*/, const void * /*pSrc*/, void * /*pDst*/, uint32_t /*uFlags*/) {
    return kErrUnsupported;
}

int32_t CmmWorldApplyImage(void * /*pWorld*/, const void * /*pSrc*/, void * /*pDst*/) { return kErrUnsupported; }

int32_t CmmWorldApplyImageEx(void * /*pWorld*/, const void * /*pSrc*/, void * /*pDst*/, uint32_t /*uFlags*/) {
    return kErrUnsupported;
}

int32_t CmmWorldCreate(void * /*hCmm*/, const CmmDataDesc * /*pSrc*/, const CmmDataDesc * /*pDst*/,
                       uint32_t /*uIntent*/, void **ppWorld) {
    if (ppWorld != nullptr) *ppWorld = nullptr;
    return kErrUnsupported;
}

int32_t CmmWorldCreateEx(void * /*hCmm*/, const CmmDataDesc * /*pSrc*/, const CmmDataDesc * /*pDst*/,
                         uint32_t /*uIntent*/, uint32_t /*uFlags*/, void **ppWorld) {
    if (ppWorld != nullptr) *ppWorld = nullptr;
    return kErrUnsupported;
}

void CmmWorldDestroy(void * /*pWorld*/) {}

int32_t CmmWorldLoad(void * /*hCmm*/, const CmmDataDesc * /*pData*/, uint32_t /*uFlags*/, void **ppWorld) {
    if (ppWorld != nullptr) *ppWorld = nullptr;
    return kErrUnsupported;
}

}  // namespace imx
