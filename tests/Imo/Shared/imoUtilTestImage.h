// imoUtilTestImage: an ImoImage with its own rows for the raster utility tests.
// Rows are filled with a guard byte; stride padding lets tests see writes past
// the last pixel of a row.
#pragma once

#include "imoUtil.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace imotest {

struct TestPlane {
    std::vector<uint8_t> bytes;
};

class TestImage {
public:
    // One plane of `bits` per pixel; stride = bytes of a row + pad.
    TestImage(uint32_t uFormat, int64_t cx, int64_t cy, uint8_t bits, uint32_t pad = 3, uint8_t fill = 0xEE) {
        std::memset(&img, 0, sizeof img);
        img.uFormat = uFormat;
        img.szImage.cx = cx;
        img.szImage.cy = cy;
        AddPlane(bits, pad, fill);
    }

    TestImage(const TestImage &) = delete;
    TestImage &operator=(const TestImage &) = delete;

    void AddPlane(uint8_t bits, uint32_t pad = 3, uint8_t fill = 0xEE, int64_t cx = -1, int64_t cy = 0) {
        const uint32_t k = img.uPlanes++;
        ImoImagePlane &p = img.aPlane[k];
        p.uBits = bits;
        p.cx = cx < 0 ? img.szImage.cx : cx;
        p.cy = cy;
        const int64_t rows = cy != 0 ? cy : img.szImage.cy;
        p.uStride = static_cast<uint32_t>((p.cx * bits + 7) / 8 + pad);
        planes[k].bytes.assign(static_cast<size_t>(p.uStride * rows), fill);
        p.pData = planes[k].bytes.data();
    }

    uint8_t *Row(uint32_t k, int64_t r) { return planes[k].bytes.data() + r * img.aPlane[k].uStride; }
    uint8_t *Row(int64_t r) { return Row(0, r); }
    std::vector<uint8_t> &Bytes(uint32_t k = 0) { return planes[k].bytes; }

    ImoImage img;
    TestPlane planes[IMO_MAX_PLANES];
};

}  // namespace imotest
