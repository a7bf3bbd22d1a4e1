// imoUtilScan: the scan expanders (planar 1- to 4-bit samples widened into
// 8-bit chunky pixels), the ImoScanExpander dispatch table and the gray-adjust
// table builder. The interleavers the table also holds are in imoUtilInterleave.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <cmath>
#include <cstring>

namespace {

using namespace imo::util;

// Number of bytes holding the first r pixels of an n-bit plane.
constexpr uint32_t BytesFor(uint32_t r, uint32_t bits)
{
    return (r * bits + 7) / 8;
}

// Copies the bytes that hold the remaining r (< 8) pixels of a plane into a
// zero-padded group so that the last, partial group goes through the same code
// as the whole ones; only the bytes holding those pixels are read.
template <int Bits>
struct TailGroup {
    uint8_t bytes[4] = {0, 0, 0, 0};
    TailGroup(const uint8_t *p, uint32_t r)
    {
        if (const uint32_t n = BytesFor(r, Bits))
            std::memcpy(bytes, p, n);
    }
};

// Four planes of bits BC, BM, BY, BK (0: the plane is absent and reads as 0)
// into C, M, Y, K pixels. Groups of 8 pixels take Bits bytes of every plane.
template <int BC, int BM, int BY, int BK>
struct Cmyk {
    template <int Bits>
    static uint64_t Read(const uint8_t *p, uint32_t g)
    {
        if constexpr (Bits == 0)
            return 0;
        else
            return Lane<Bits>(p + static_cast<size_t>(g) * Bits);
    }

    static void Expand(uint8_t *pDst, uint32_t width, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY,
                       const uint8_t *pK)
    {
        const uint32_t groups = width / 8;
        for (uint32_t g = 0; g < groups; ++g)
            Chunky4x8(pDst + 32 * static_cast<size_t>(g), Read<BC>(pC, g), Read<BM>(pM, g), Read<BY>(pY, g),
                      Read<BK>(pK, g));
        if (const uint32_t r = width % 8) {
            const TailGroup<BC> c(BC ? pC + size_t{groups} * BC : nullptr, BC ? r : 0);
            const TailGroup<BM> m(BM ? pM + size_t{groups} * BM : nullptr, BM ? r : 0);
            const TailGroup<BY> y(BY ? pY + size_t{groups} * BY : nullptr, BY ? r : 0);
            const TailGroup<BK> k(BK ? pK + size_t{groups} * BK : nullptr, BK ? r : 0);
            uint8_t out[32];
            Chunky4x8(out, Read<BC>(c.bytes, 0), Read<BM>(m.bytes, 0), Read<BY>(y.bytes, 0), Read<BK>(k.bytes, 0));
            std::memcpy(pDst + 32 * static_cast<size_t>(groups), out, 4 * r);
        }
    }
};

// One plane into one byte per pixel.
template <int Bits>
void ExpandBlack(uint8_t *pDst, uint32_t width, const uint8_t *pK)
{
    const uint32_t groups = width / 8;
    for (uint32_t g = 0; g < groups; ++g)
        StoreLE64(pDst + 8 * static_cast<size_t>(g), Lane<Bits>(pK + static_cast<size_t>(g) * Bits));
    if (const uint32_t r = width % 8) {
        const TailGroup<Bits> k(pK + static_cast<size_t>(groups) * Bits, r);
        uint8_t out[8];
        StoreLE64(out, Lane<Bits>(k.bytes));
        std::memcpy(pDst + 8 * static_cast<size_t>(groups), out, r);
    }
}

// Dark and light dots of one colorant: 85 * (2 * dark + light).
inline uint64_t DarkLight(uint64_t dark, uint64_t light)
{
    return (dark & 0xAAAAAAAAAAAAAAAAull) | (light & 0x5555555555555555ull);
}

void ExpandKCMYcm(uint8_t *pDst, const uint8_t *k, const uint8_t *c, const uint8_t *m, const uint8_t *y,
                  const uint8_t *lc, const uint8_t *lm)
{
    Chunky4x8(pDst, DarkLight(kLane1[*c], kLane1[*lc]), DarkLight(kLane1[*m], kLane1[*lm]), kLane1[*y], kLane1[*k]);
}

}  // namespace

extern "C" {

void ImoUtilScanExpandCMY3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY)
{
    Cmyk<1, 1, 1, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY)
{
    Cmyk<2, 2, 2, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY9to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM, const uint8_t *pY)
{
    Cmyk<3, 3, 3, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMY12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY)
{
    Cmyk<4, 4, 4, 0>::Expand(pDst, uWidth, pC, pM, pY, nullptr);
}

void ImoUtilScanExpandCMYK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<1, 1, 1, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<2, 2, 1, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK7to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<2, 2, 2, 1>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK8to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                               const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<2, 2, 2, 2>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK12to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<3, 3, 3, 3>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCM8YK4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<4, 4, 2, 2>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandCMYK16to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                const uint8_t *pY, const uint8_t *pK)
{
    Cmyk<4, 4, 4, 4>::Expand(pDst, uWidth, pC, pM, pY, pK);
}

void ImoUtilScanExpandKCMYcm6to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK, const uint8_t *pC,
                                 const uint8_t *pM, const uint8_t *pY, const uint8_t *pLightC, const uint8_t *pLightM)
{
    const uint32_t groups = uWidth / 8;
    for (uint32_t g = 0; g < groups; ++g)
        ExpandKCMYcm(pDst + 32 * static_cast<size_t>(g), pK + g, pC + g, pM + g, pY + g, pLightC + g, pLightM + g);
    if (const uint32_t r = uWidth % 8) {
        // The partial last group is built exactly as a whole one.
        const uint8_t k = pK[groups], c = pC[groups], m = pM[groups], y = pY[groups];
        const uint8_t lc = pLightC[groups], lm = pLightM[groups];
        uint8_t out[32];
        ExpandKCMYcm(out, &k, &c, &m, &y, &lc, &lm);
        std::memcpy(pDst + 32 * static_cast<size_t>(groups), out, 4 * r);
    }
}

void ImoUtilScanExpandBlack1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK)
{
    ExpandBlack<1>(pDst, uWidth, pK);
}

void ImoUtilScanExpandBlack2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK)
{
    ExpandBlack<2>(pDst, uWidth, pK);
}

void ImoUtilScanExpandBlack3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK)
{
    ExpandBlack<3>(pDst, uWidth, pK);
}

void ImoUtilScanExpandBlack4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pK)
{
    ExpandBlack<4>(pDst, uWidth, pK);
}

void ImoUtilScanExpandGray1to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray)
{
    Cmyk<0, 0, 0, 1>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray2to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray)
{
    Cmyk<0, 0, 0, 2>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray3to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray)
{
    Cmyk<0, 0, 0, 3>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilScanExpandGray4to8(uint8_t *pDst, uint32_t uWidth, const uint8_t *pGray)
{
    Cmyk<0, 0, 0, 4>::Expand(pDst, uWidth, nullptr, nullptr, nullptr, pGray);
}

void ImoUtilInitScanExpander(ImoScanExpander *pTable)
{
    pTable->pfnScanExpandCMY3to8 = ImoUtilScanExpandCMY3to8;
    pTable->pfnScanExpandCMY6to8 = ImoUtilScanExpandCMY6to8;
    pTable->pfnScanExpandCMY9to8 = ImoUtilScanExpandCMY9to8;
    pTable->pfnScanExpandCMY12to8 = ImoUtilScanExpandCMY12to8;
    pTable->pfnScanExpandCMYK4to8 = ImoUtilScanExpandCMYK4to8;
    pTable->pfnScanExpandCMYK6to8 = ImoUtilScanExpandCMYK6to8;
    pTable->pfnScanExpandCMYK7to8 = ImoUtilScanExpandCMYK7to8;
    pTable->pfnScanExpandCMYK8to8 = ImoUtilScanExpandCMYK8to8;
    pTable->pfnScanExpandCMYK12to8 = ImoUtilScanExpandCMYK12to8;
    pTable->pfnScanExpandCM8YK4to8 = ImoUtilScanExpandCM8YK4to8;
    pTable->pfnScanExpandCMYK16to8 = ImoUtilScanExpandCMYK16to8;
    pTable->pfnScanExpandKCMYcm6to8 = ImoUtilScanExpandKCMYcm6to8;
    pTable->pfnScanExpandBlack1to8 = ImoUtilScanExpandBlack1to8;
    pTable->pfnScanExpandBlack2to8 = ImoUtilScanExpandBlack2to8;
    pTable->pfnScanExpandBlack3to8 = ImoUtilScanExpandBlack3to8;
    pTable->pfnScanExpandBlack4to8 = ImoUtilScanExpandBlack4to8;
    pTable->pfnScanExpandGray1to8 = ImoUtilScanExpandGray1to8;
    pTable->pfnScanExpandGray2to8 = ImoUtilScanExpandGray2to8;
    pTable->pfnScanExpandGray3to8 = ImoUtilScanExpandGray3to8;
    pTable->pfnScanExpandGray4to8 = ImoUtilScanExpandGray4to8;
    pTable->pfnScanInterleaveCMY3to4 = ImoUtilScanInterleaveCMY3to4;
    pTable->pfnScanInterleaveCMYK4to4 = ImoUtilScanInterleaveCMYK4to4;
    pTable->pfnScanInterleaveGray1to4 = ImoUtilScanInterleaveGray1to4;
    pTable->pfnScanInterleaveKH2to2 = ImoUtilScanInterleaveKH2to2;
    pTable->pfnScanInterleaveGray1to1 = ImoUtilScanInterleaveGray1to1;
    pTable->pfnScanInterleaveGray4to4 = ImoUtilScanInterleaveGray4to4;
    pTable->pfnScanInterleaveGray2to2 = ImoUtilScanInterleaveGray2to2;
    pTable->pfnScanInterleave2xCMY3to8 = ImoUtilScanInterleave2xCMY3to8;
    pTable->pfnScanInterleave2xCMYK4to8 = ImoUtilScanInterleave2xCMYK4to8;
    pTable->pfnScanInterleave2xGray1to4 = ImoUtilScanInterleave2xGray1to4;
}

void ImoUtilInitGrayAdjust(uint16_t *pTable, int32_t iContrast, int32_t iBrightness)
{
    // Brightness bends the curve by an exponent, contrast steepens or flattens
    // it around the middle; settings of -50 .. +50 map onto -1 .. +1 and the
    // 1.001 keeps the divisors positive at the ends.
    const double c = (iBrightness + 50.0) * 0.02 - 1.0;
    const double g = c / (1.001 - std::fabs(c));
    const double e = g >= 0.0 ? 1.0 / (1.0 + g) : 1.0 - g;
    const double b = (iContrast + 50.0) * 0.02 - 1.0;
    const double h = b / (1.001 - std::fabs(b));
    constexpr double kInv255 = 0.00392156862745098;
    constexpr uint16_t kWeights[3] = {74, 155, 27};

    for (int k = 0; k < 3; ++k) {
        pTable[256 * k] = 0;
        pTable[256 * k + 255] = static_cast<uint16_t>(255 * kWeights[k]);
    }
    for (int v = 1; v <= 254; ++v) {
        const double p = std::pow(v * kInv255, e);
        const double q = 2.0 * p - 1.0;
        const double q2 = h > 0.0 ? (h + 1.0) * q / (h * std::fabs(q) + 1.0)
                                  : q / (std::fabs(h) * (1.0 - std::fabs(q)) + 1.0);
        double r = (q2 + 1.0) * 127.5 + 0.5;
        // Settings far outside -50 .. +50 can push r outside 0 .. 255 (or make
        // it NaN); keep the conversion defined.
        if (!(r >= 0.0))
            r = 0.0;
        else if (r > 255.0)
            r = 255.0;
        const auto f = static_cast<uint32_t>(r);
        for (int k = 0; k < 3; ++k)
            pTable[256 * k + v] = static_cast<uint16_t>(kWeights[k] * f);
    }
}

}  // extern "C"
