// imxTonerSave.cpp: toner saving on 1-bit pixels, for the halftoning of a host
// whose option "tonerSave" is 1 and for the 1-bit bands a host hands to
// ImxEngineTonerSaveBand. The inside of solid and dark areas is thinned to every
// fourth page row; edge pixels (a dot with a white neighbour, the eight around
// it) are never changed, so text keeps its outline and thin strokes stay whole.
// The kept rows are the page rows y with y mod 4 = 3: a band of a multiple of 4
// rows that starts on such a boundary ends on a kept row, so the unknown row
// below a band (taken as white) costs nothing.
#include <cstring>
#include <utility>
#include <vector>

#include "imxEngine.h"
#include "imxEngineInternal.h"

namespace imx {
namespace {

// The dots of row r whose left and right neighbours are dots as well; r[-1]
// and r[n] are white guard bytes.
void WithSides(const uint8_t *r, uint8_t *out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = r + i;
        uint8_t v = p[0];
        uint8_t left = static_cast<uint8_t>(v >> 1 | p[-1] << 7);
        uint8_t right = static_cast<uint8_t>(v << 1 | p[1] >> 7);
        out[i] = static_cast<uint8_t>(v & left & right);
    }
}

}  // namespace

void TonerSaveRows(uint8_t *rows, uint32_t stride, int64_t x0, int64_t y0, int64_t cx, int64_t cy, RowCarry *carry) {
    if (cx <= 0 || cy <= 0) return;
    const size_t n = static_cast<size_t>((cx + 7) / 8);
    // The last byte's bits past the width: white, whatever the row holds there.
    const uint8_t lastMask = static_cast<uint8_t>(0xFFu << ((8 - cx % 8) % 8));
    // Rows above, at and below the one being thinned as they were before, and
    // their dots with both side neighbours.
    // Each raw row has a white guard byte on either side.
    std::vector<uint8_t> buf(3 * (n + 2) + 3 * n, 0);
    uint8_t *raw[3] = {buf.data() + 1, buf.data() + n + 3, buf.data() + 2 * n + 5};
    uint8_t *sides[3] = {buf.data() + 3 * n + 6, buf.data() + 4 * n + 6, buf.data() + 5 * n + 6};
    auto load = [&](int k, int64_t r) {
        if (r >= cy) {
            std::memset(raw[k], 0, n);
        } else {
            std::memcpy(raw[k], rows + static_cast<size_t>(r) * stride, n);
            raw[k][n - 1] &= lastMask;
        }
        WithSides(raw[k], sides[k], n);
    };
    if (carry != nullptr && carry->Follows(x0, cx, y0) && carry->bits.size() == n) {
        std::memcpy(raw[0], carry->bits.data(), n);
        WithSides(raw[0], sides[0], n);
    }
    load(1, 0);
    for (int64_t r = 0; r < cy; ++r) {
        load(2, r + 1);
        const int64_t y = y0 + r;
        if (((y % 4) + 4) % 4 != 3) {
            uint8_t *out = rows + static_cast<size_t>(r) * stride;
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(out[i] & ~(sides[0][i] & sides[1][i] & sides[2][i]));
        }
        std::swap(raw[0], raw[1]);
        std::swap(raw[1], raw[2]);
        std::swap(sides[0], sides[1]);
        std::swap(sides[1], sides[2]);
    }
    if (carry != nullptr) {
        try {
            carry->bits.assign(raw[0], raw[0] + n);  // the last row as it was before thinning
            carry->x0 = x0;
            carry->width = cx;
            carry->nextY = y0 + cy;
        } catch (...) {
            carry->width = -1;
        }
    }
}

}  // namespace imx

extern "C" {

IMO_EXPORT int32_t ImxEngineTonerSaveBand(void *hHost, ImoImage *pBand) {
    auto *host = static_cast<imx::Host *>(hHost);
    if (host == nullptr || pBand == nullptr || pBand->uPlanes != 1 || pBand->aPlane[0].uBits != 1)
        return imx::kErrUnsupported;
    ImoImagePlane &pl = pBand->aPlane[0];
    const int64_t cx = pl.cx != 0 ? pl.cx : pBand->szImage.cx;
    const int64_t cy = pl.cy != 0 ? pl.cy : pBand->szImage.cy;
    if (cx < 0 || cy < 0 || (cx > 0 && cy > 0 && (pl.pData == nullptr || uint64_t{pl.uStride} * 8 < uint64_t(cx))))
        return imx::kErrUnsupported;
    if (!host->tonerSave) return 0;
    if (pl.bMarked == 0) {  // blank: white rows, nothing to keep
        host->tonerBand.width = -1;
        return 0;
    }
    try {
        imx::TonerSaveRows(static_cast<uint8_t *>(pl.pData), pl.uStride, pBand->ptOrg.x, pBand->ptOrg.y, cx, cy,
                           &host->tonerBand);
    } catch (...) {
        return imx::kErrNoMemory;
    }
    return 0;
}

}  // extern "C"
