// imoUtilImage: whole-image operations on ImoImage records: plane-0 copy,
// placement copy of every plane, single-plane copy, erase to the format's white
// and the marked test. Rows always belong to the caller; nothing is allocated.
#include "imoUtil.h"

#include <algorithm>
#include <cstring>

namespace {

// A record may claim more planes than it has entries; never look past the eighth.
uint32_t PlanesOf(uint32_t planes) { return std::min<uint32_t>(planes, IMO_MAX_PLANES); }

int64_t RowsOf(const ImoImagePlane &plane, int64_t imageRows) { return plane.cy != 0 ? plane.cy : imageRows; }

uint8_t *DstRow(const ImoImagePlane &plane, int64_t row) {
    return static_cast<uint8_t *>(plane.pData) + row * static_cast<int64_t>(plane.uStride);
}

const uint8_t *SrcRow(const ImoImagePlane &plane, int64_t row) {
    return static_cast<const uint8_t *>(plane.pData) + row * static_cast<int64_t>(plane.uStride);
}

}  // namespace

extern "C" void ImoUtilImageCopy(const ImoImage *pSrc, ImoImage *pDst) {
    const ImoImagePlane &src = pSrc->aPlane[0];
    ImoImagePlane &dst = pDst->aPlane[0];
    const int64_t bytes = static_cast<int64_t>(src.uBits / 8) * pSrc->szImage.cx;
    if (bytes <= 0) return;
    for (int64_t r = 0; r < pSrc->szImage.cy; ++r)
        std::memcpy(DstRow(dst, r), SrcRow(src, r), static_cast<size_t>(bytes));
}

extern "C" void ImoUtilImagePlaneCopy(const ImoImagePlane *pSrc, ImoImagePlane *pDst, const int64_t *pSrcSize,
                                      const int64_t *pDstSize, const int64_t *pOrigin) {
    const int64_t b = pDst->uBits;
    const int64_t srcBits = pSrc->uBits;
    int64_t x = pOrigin[0];
    int64_t y = pOrigin[1];

    const int64_t dstRows = RowsOf(*pDst, pDstSize[1]);
    int64_t srcRows = RowsOf(*pSrc, pSrcSize[1]);

    // An origin above or left of the destination would put the first rows or
    // bytes before the destination's row 0: those source rows and bytes are
    // clipped instead (the byte holding the source pixel that falls on
    // destination pixel 0 lands at byte 0).
    int64_t skipRows = 0;
    int64_t skipBytes = 0;
    if (y < 0) {
        skipRows = -y;
        srcRows -= skipRows;
        y = 0;
    }
    if (x < 0) {
        skipBytes = (srcBits * -x) / 8;
        x = 0;
    }

    const int64_t rows = std::min(dstRows - y, srcRows);
    const int64_t srcBytes = (srcBits * pSrc->cx) / 8 - skipBytes;
    const int64_t room = (b * pDst->cx) / 8 - (b * x + 7) / 8;
    const int64_t length = std::min(srcBytes, room);

    if (rows > 0 && length > 0) {
        uint8_t *to = DstRow(*pDst, y) + (b * x) / 8;
        const uint8_t *from = SrcRow(*pSrc, skipRows) + skipBytes;
        for (int64_t r = 0; r < rows; ++r) {
            std::memcpy(to, from, static_cast<size_t>(length));
            to += pDst->uStride;
            from += pSrc->uStride;
        }
    }
    pDst->bMarked = pSrc->bMarked;
}

extern "C" void ImoUtilImageCopyEx(const ImoImage *pSrc, ImoImage *pDst, const int64_t *pOffset) {
    int64_t origin[2] = {pSrc->ptOrg.x, pSrc->ptOrg.y};
    if (pOffset != nullptr) {
        origin[0] += pOffset[0];
        origin[1] += pOffset[1];
    }
    const int64_t srcSize[2] = {pSrc->szImage.cx, pSrc->szImage.cy};
    const int64_t dstSize[2] = {pDst->szImage.cx, pDst->szImage.cy};
    const uint32_t planes = PlanesOf(std::min(pSrc->uPlanes, pDst->uPlanes));
    for (uint32_t k = 0; k < planes; ++k)
        ImoUtilImagePlaneCopy(&pSrc->aPlane[k], &pDst->aPlane[k], srcSize, dstSize, origin);
}

extern "C" void ImoUtilImageErase(ImoImage *pImage, const ImoFormat *pFormat) {
    const uint32_t planes = PlanesOf(pImage->uPlanes);
    for (uint32_t k = 0; k < planes; ++k) {
        ImoImagePlane &plane = pImage->aPlane[k];
        if (plane.bMarked == 0) continue;
        const bool additive = pFormat != nullptr && (pFormat->aPlane[k].uFlags & IMO_PLANE_ADDITIVE) != 0;
        const int64_t rows = RowsOf(plane, pImage->szImage.cy);
        if (rows > 0 && plane.pData != nullptr)
            std::memset(plane.pData, additive ? 0xFF : 0x00, static_cast<size_t>(rows) * plane.uStride);
        plane.bMarked = 0;
    }
}

extern "C" int32_t ImoUtilImageIsMarked(const ImoImage *pImage) {
    const uint32_t planes = PlanesOf(pImage->uPlanes);
    for (uint32_t k = 0; k < planes; ++k) {
        if (pImage->aPlane[k].bMarked != 0) return 1;
    }
    return 0;
}
