// imxHalftone.cpp: the engine's halftone set and textures (screens, halftoned
// textures of colours and images, texture rows). Until the halftoning is written,
// every operation fails clearly and creates nothing.
#include "imxEngineInternal.h"

namespace imx {

void *HalftoneCreate(void) { return nullptr; }

void HalftoneDestroy(void * /*hHalftone*/) {}

int32_t HalftoneLoad(void * /*hHalftone*/, const CmmDataDesc * /*pData*/, const ImoFormat * /*pFormat*/,
                     uint32_t /*uPlanes*/, const void * /*pHtDesc*/) {
    return kErrUnsupported;
}

int32_t HalftoneTextureImage(void * /*hHalftone*/, void * /*hHost*/, const ImoImage * /*pImage*/,
                             ImoTexture * /*pTexture*/) {
    return kErrUnsupported;
}

int32_t HalftoneTextureColor(void * /*hHalftone*/, void * /*hHost*/, const uint64_t * /*pColor*/,
                             ImoTexture * /*pTexture*/, void * /*pExtra*/) {
    return kErrUnsupported;
}

int32_t TextureAlloc(ImoTexture * /*pTexture*/) { return kErrUnsupported; }

void TextureFree(ImoTexture * /*pTexture*/) {}

}  // namespace imx
