// testBand: the images the tests and benchmarks hand to the module and the
// engine: a band in the device format (OCM_FORMAT_GRAY1: one plane of 1-bit
// pixels, MSB first) for ImoBand, and 8-bit ink tagged with the device format
// for the halftoning. Header-only, like testFiles.h.
#pragma once

#include <cstdint>

#include "imoFormat.h"

namespace imotest {

// One plane of width x height pixels of `bits` each at page row y (left edge
// 0), in rows `stride` bytes apart from `data`, tagged with the device format.
inline ImoImage OnePlaneImage(const void *data, int64_t y, int64_t width, int64_t height, uint32_t bits,
                              uint32_t stride, bool marked) {
    ImoImage img{};
    img.uFormat = OCM_FORMAT_GRAY1;
    img.ptOrg = {0, y};
    img.szImage = {width, height};
    img.uPlanes = 1;
    ImoImagePlane &p = img.aPlane[0];
    p.uBits = bits;
    p.bMarked = marked ? 1 : 0;
    p.cx = width;
    p.cy = height;
    p.uStride = stride;
    p.pData = const_cast<void *>(data);
    return img;
}

// A band in the device format, 1-bit pixels, rows `stride` bytes apart from
// `rows`, which stay the caller's; an unmarked band is coded blank.
inline ImoImage DeviceBand(const void *rows, int64_t y, int64_t width, int64_t height, uint32_t stride,
                           bool marked = true) {
    return OnePlaneImage(rows, y, width, height, 1, stride, marked);
}

// width x height ink amounts (0 none, 255 full), one byte a pixel, rows packed
// from `ink`, at page row y: what ImoTextureImageEx and the engine's
// ImxHalftoneTextureImage halftone into the device format. The module's tone
// pass writes into the rows, which stay the caller's.
inline ImoImage InkImage(uint8_t *ink, int64_t y, int64_t width, int64_t height) {
    return OnePlaneImage(ink, y, width, height, 8, static_cast<uint32_t>(width), false);
}

}  // namespace imotest
