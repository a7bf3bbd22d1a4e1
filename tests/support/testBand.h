// testBand: a band in the module's device format (OCM_FORMAT_GRAY1: one plane
// of 1-bit pixels, MSB first), the record the tests and benchmarks hand to
// ImoBand. Header-only, like testFiles.h.
#pragma once

#include <cstdint>

#include "imoFormat.h"

namespace imotest {

// width x height pixels at page row y (left edge 0) in rows `stride` bytes
// apart from `rows`, which stay the caller's; an unmarked band is coded blank.
inline ImoImage DeviceBand(const void *rows, int64_t y, int64_t width, int64_t height, uint32_t stride,
                           bool marked = true) {
    ImoImage band{};
    band.uFormat = OCM_FORMAT_GRAY1;
    band.ptOrg = {0, y};
    band.szImage = {width, height};
    band.uPlanes = 1;
    ImoImagePlane &p = band.aPlane[0];
    p.uBits = 1;
    p.bMarked = marked ? 1 : 0;
    p.cx = width;
    p.cy = height;
    p.uStride = stride;
    p.pData = const_cast<void *>(rows);
    return band;
}

}  // namespace imotest
