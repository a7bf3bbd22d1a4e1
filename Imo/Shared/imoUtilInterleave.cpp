// imoUtilInterleave: the scan interleavers (1-bit planes into packed chunky
// pixels at any pixel position of a destination line, keeping every other
// pixel), the bit copies, the splitters (chunky bytes into planes, 2-bit pixels
// into two 1-bit planes) and the 1-bit dot doubling.
#include "imoUtil.h"
#include "imoUtilTables.h"

#include <cstring>

namespace {

using namespace imo::util;

// Appends bit fields, most significant bit first, to a destination line that
// starts at a bit position. The bits of the first byte before that position
// and the bits of the last byte after the written ones keep their values.
class BitWriter {
public:
    BitWriter(uint8_t *pLine, uint64_t bitPos) : d_(pLine + bitPos / 8), n_(static_cast<unsigned>(bitPos % 8))
    {
        acc_ = n_ != 0 ? d_[0] >> (8 - n_) : 0;  // the kept leading bits
    }

    // 16 or 32 bits at once; fewer than 8 bits stay pending before and after.
    void Put16(uint32_t v)
    {
        acc_ = (acc_ << 16) | v;
        StoreBE16(d_, static_cast<uint16_t>(acc_ >> n_));
        d_ += 2;
    }

    void Put32(uint32_t v)
    {
        acc_ = (acc_ << 32) | v;
        StoreBE32(d_, static_cast<uint32_t>(acc_ >> n_));
        d_ += 4;
    }

    // The low `bits` (at most 32) bits of v.
    void PutBits(uint32_t v, unsigned bits)
    {
        if (bits == 0)
            return;
        acc_ = (acc_ << bits) | (v & (0xFFFFFFFFu >> (32 - bits)));
        n_ += bits;
        while (n_ >= 8) {
            n_ -= 8;
            *d_++ = static_cast<uint8_t>(acc_ >> n_);
        }
    }

    // Merges the pending bits into the leading bits of the last byte.
    void Finish()
    {
        if (n_ != 0) {
            const uint8_t keep = static_cast<uint8_t>(0xFFu >> n_);
            *d_ = static_cast<uint8_t>((acc_ << (8 - n_)) & ~keep) | (*d_ & keep);
        }
    }

private:
    uint8_t *d_;
    unsigned n_;    // pending bits in the low end of acc_, below 8 between calls
    uint64_t acc_;
};

// 4-bit output: chunk(j) gives pixels 8j .. 8j + 7 as one big-endian 32-bit word.
template <class Chunk>
void Interleave4(uint32_t *pDst, uint32_t x, uint32_t width, Chunk chunk)
{
    if (width == 0)
        return;
    BitWriter w(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 4);
    const uint32_t whole = width / 8;
    for (uint32_t j = 0; j < whole; ++j)
        w.Put32(chunk(j));
    if (const uint32_t r = width % 8)
        w.PutBits(chunk(whole) >> (32 - 4 * r), 4 * r);
    w.Finish();
}

// 2-bit output: chunk(j) gives pixels 8j .. 8j + 7 as one big-endian 16-bit word.
template <class Chunk>
void Interleave2(uint16_t *pDst, uint32_t x, uint32_t width, Chunk chunk)
{
    if (width == 0)
        return;
    BitWriter w(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 2);
    const uint32_t whole = width / 8;
    uint32_t j = 0;
    for (; j + 1 < whole; j += 2)
        w.Put32(uint32_t{chunk(j)} << 16 | chunk(j + 1));
    if (j < whole)
        w.Put16(chunk(j++));
    if (const uint32_t r = width % 8)
        w.PutBits(uint32_t{chunk(whole)} >> (16 - 2 * r), 2 * r);
    w.Finish();
}

// 8-bit output: every pixel is a whole byte, so the line position is a byte.
template <class Chunk>
void Interleave8(uint64_t *pDst, uint32_t x, uint32_t width, Chunk chunk)
{
    uint8_t *d = reinterpret_cast<uint8_t *>(pDst) + x;
    const uint32_t whole = width / 8;
    for (uint32_t j = 0; j < whole; ++j)
        StoreBE64(d + 8 * static_cast<size_t>(j), chunk(j));
    if (const uint32_t r = width % 8) {
        const uint64_t v = chunk(whole);
        for (uint32_t i = 0; i < r; ++i)
            d[8 * static_cast<size_t>(whole) + i] = static_cast<uint8_t>(v >> (56 - 8 * i));
    }
}

// Copies `bits` bits of a source line (from its bit 0) to bit position dstBit
// of a destination line. The source is taken in big-endian 32-bit words; only
// the bytes that hold its bits are read.
void BitCopy(uint8_t *pDst, uint64_t dstBit, const uint8_t *pSrc, uint64_t bits)
{
    if (bits == 0)
        return;
    if (dstBit % 8 == 0) {
        uint8_t *d = pDst + dstBit / 8;
        const uint64_t whole = bits / 8;
        std::memcpy(d, pSrc, static_cast<size_t>(whole));
        if (const unsigned r = static_cast<unsigned>(bits % 8)) {
            const uint8_t take = static_cast<uint8_t>(0xFF00u >> r);
            d[whole] = static_cast<uint8_t>((pSrc[whole] & take) | (d[whole] & ~take));
        }
        return;
    }
    BitWriter w(pDst, dstBit);
    const uint64_t words = bits / 32;
    for (uint64_t i = 0; i < words; ++i)
        w.Put32(LoadBE32(pSrc + 4 * i));
    if (const unsigned r = static_cast<unsigned>(bits % 32)) {
        const uint8_t *p = pSrc + 4 * words;
        uint32_t v = 0;
        for (unsigned i = 0; i < (r + 7) / 8; ++i)
            v |= uint32_t{p[i]} << (24 - 8 * i);
        w.PutBits(v >> (32 - r), r);
    }
    w.Finish();
}

const auto &T2 = ImoUtil1b2bItlv;
const auto &T4 = ImoUtil1b4bItlv;
const auto &T8 = ImoUtil1b8bItlv;

}  // namespace

extern "C" {

void ImoUtilScanInterleaveCMY3to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC, const uint8_t *pM,
                                  const uint8_t *pY)
{
    Interleave4(pDst, x, uWidth, [=](uint32_t j) { return T4[pC[j]] | T4[pM[j]] >> 1 | T4[pY[j]] >> 2; });
}

void ImoUtilScanInterleaveCMYK4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC,
                                   const uint8_t *pM, const uint8_t *pY, const uint8_t *pK)
{
    Interleave4(pDst, x, uWidth,
                [=](uint32_t j) { return T4[pC[j]] | T4[pM[j]] >> 1 | T4[pY[j]] >> 2 | T4[pK[j]] >> 3; });
}

void ImoUtilScanInterleaveGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray)
{
    Interleave4(pDst, x, uWidth, [=](uint32_t j) { return T4[pGray[j]] >> 3; });
}

void ImoUtilScanInterleaveKH2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pK,
                                 const uint8_t *pHilite)
{
    Interleave2(pDst, x, uWidth,
                [=](uint32_t j) { return static_cast<uint16_t>(T2[pK[j]] | T2[pHilite[j]] >> 1); });
}

void ImoUtilScanInterleaveGray1to1(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray)
{
    BitCopy(reinterpret_cast<uint8_t *>(pDst), x, pGray, uWidth);
}

void ImoUtilScanInterleaveGray4to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray)
{
    BitCopy(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 4, pGray, uint64_t{uWidth} * 4);
}

void ImoUtilScanInterleaveGray2to2(uint16_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray)
{
    BitCopy(reinterpret_cast<uint8_t *>(pDst), uint64_t{x} * 2, pGray, uint64_t{uWidth} * 2);
}

void ImoUtilScanInterleave2xCMY3to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1,
                                    const uint8_t *pM1, const uint8_t *pY1, const uint8_t *pC2, const uint8_t *pM2,
                                    const uint8_t *pY2)
{
    Interleave8(pDst, x, uWidth, [=](uint32_t j) {
        return T8[pC1[j]] | T8[pM1[j]] >> 1 | T8[pY1[j]] >> 2 | T8[pC2[j]] >> 4 | T8[pM2[j]] >> 5 |
               T8[pY2[j]] >> 6;
    });
}

void ImoUtilScanInterleave2xCMYK4to8(uint64_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pC1,
                                     const uint8_t *pM1, const uint8_t *pY1, const uint8_t *pK1, const uint8_t *pC2,
                                     const uint8_t *pM2, const uint8_t *pY2, const uint8_t *pK2)
{
    Interleave8(pDst, x, uWidth, [=](uint32_t j) {
        return T8[pC1[j]] | T8[pM1[j]] >> 1 | T8[pY1[j]] >> 2 | T8[pK1[j]] >> 3 | T8[pC2[j]] >> 4 |
               T8[pM2[j]] >> 5 | T8[pY2[j]] >> 6 | T8[pK2[j]] >> 7;
    });
}

void ImoUtilScanInterleave2xGray1to4(uint32_t *pDst, uint32_t x, uint32_t uWidth, const uint8_t *pGray1,
                                     const uint8_t *pGray2)
{
    Interleave4(pDst, x, uWidth, [=](uint32_t j) { return T4[pGray1[j]] >> 1 | T4[pGray2[j]] >> 3; });
}

void ImoUtilScanSplit24b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2)
{
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = pSrc[0];
        pD1[i] = pSrc[1];
        pD2[i] = pSrc[2];
    }
}

void ImoUtilScanSplit24b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2)
{
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = static_cast<uint8_t>(255 - pSrc[0]);
        pD1[i] = static_cast<uint8_t>(255 - pSrc[1]);
        pD2[i] = static_cast<uint8_t>(255 - pSrc[2]);
    }
}

void ImoUtilScanSplit24b8Lab(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2)
{
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 3) {
        pD0[i] = pSrc[0];
        pD1[i] = static_cast<uint8_t>(pSrc[1] ^ 0x80);  // signed a*, b* <-> offset by 128
        pD2[i] = static_cast<uint8_t>(pSrc[2] ^ 0x80);
    }
}

void ImoUtilScanSplit32b8(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                          uint8_t *pD3)
{
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 4) {
        pD0[i] = pSrc[0];
        pD1[i] = pSrc[1];
        pD2[i] = pSrc[2];
        pD3[i] = pSrc[3];
    }
}

void ImoUtilScanSplit32b8Inv(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pD0, uint8_t *pD1, uint8_t *pD2,
                             uint8_t *pD3)
{
    for (uint32_t i = 0; i < uWidth; ++i, pSrc += 4) {
        pD0[i] = static_cast<uint8_t>(255 - pSrc[0]);
        pD1[i] = static_cast<uint8_t>(255 - pSrc[1]);
        pD2[i] = static_cast<uint8_t>(255 - pSrc[2]);
        pD3[i] = static_cast<uint8_t>(255 - pSrc[3]);
    }
}

void ImoUtilScanSplit2b1(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pHigh, uint8_t *pLow)
{
    const uint64_t bytes = (uint64_t{uWidth} * 2 + 7) / 8;
    const uint64_t pairs = bytes / 2;
    for (uint64_t i = 0; i < pairs; ++i) {
        const auto &a = ImoUtilDotSplit2b1[pSrc[2 * i]];
        const auto &b = ImoUtilDotSplit2b1[pSrc[2 * i + 1]];
        pHigh[i] = static_cast<uint8_t>(a[0] << 4 | b[0]);
        pLow[i] = static_cast<uint8_t>(a[1] << 4 | b[1]);
    }
    if (bytes % 2 != 0) {
        const auto &a = ImoUtilDotSplit2b1[pSrc[bytes - 1]];
        pHigh[pairs] = static_cast<uint8_t>(a[0] << 4);
        pLow[pairs] = static_cast<uint8_t>(a[1] << 4);
    }
}

void ImoUtilScanDoubleDot1b(const uint8_t *pSrc, uint32_t uWidth, uint8_t *pDst)
{
    const uint64_t bytes = (uint64_t{uWidth} + 7) / 8;
    for (uint64_t i = 0; i < bytes; ++i) {
        pDst[2 * i] = ImoUtilDoubleDot1[pSrc[i] >> 4];
        pDst[2 * i + 1] = ImoUtilDoubleDot1[pSrc[i] & 15];
    }
}

}  // extern "C"
