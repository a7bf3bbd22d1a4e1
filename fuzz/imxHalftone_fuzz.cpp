// Fuzz target: our engine's halftone file reader. The input is a halftone file
// handed over as a memory block; a file that loads is used for a colour tile and
// two small images (the second right below the first, for a host at 600 or 1200
// dpi with toner saving), whose rows are then released.
#include <cstddef>
#include <cstdint>

#include "../Imx/imxEngineInternal.h"
#include "imoFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    void *ht = imx::HalftoneCreate();
    if (ht == nullptr) return 0;
    ImoFormat fmt{};
    fmt.uID = OCM_FORMAT_GRAY1;
    fmt.uPlanes = 1;
    fmt.aPlane[0].uBits = 1;
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_MEMORY;
    d.w1 = reinterpret_cast<uintptr_t>(data);
    d.w2 = size;
    const ImxHtDesc htDesc = IMX_HT_DESC_THRESHOLD;
    if (imx::HalftoneLoad(ht, &d, &fmt, 1, &htDesc) == 0) {
        uint64_t colour[3] = {size > 40 ? data[40] : 128u, 0, 0};
        ImoTexture tex{};
        if (imx::HalftoneTextureColor(ht, nullptr, colour, &tex, nullptr) == 0) imx::TextureFree(&tex);
        uint8_t rows[3 * 17];
        for (size_t i = 0; i < sizeof rows; ++i) rows[i] = static_cast<uint8_t>(i * 5);
        ImoImage img{};
        img.ptOrg = {-3, 7};
        img.szImage = {17, 3};
        img.uPlanes = 1;
        img.aPlane[0].uBits = 8;
        img.aPlane[0].cx = 17;
        img.aPlane[0].cy = 3;
        img.aPlane[0].uStride = 17;
        img.aPlane[0].pData = rows;
        if (imx::HalftoneTextureImage(ht, nullptr, &img, &tex) == 0) imx::TextureFree(&tex);
        imx::Host host;
        host.resolution = size % 2 == 0 ? 600 : 1200;
        host.tonerSave = true;
        for (int band = 0; band < 2; ++band) {
            img.ptOrg.y = 7 + 3 * band;
            if (imx::HalftoneTextureImage(ht, &host, &img, &tex) == 0) imx::TextureFree(&tex);
        }
    }
    imx::HalftoneDestroy(ht);
    return 0;
}
