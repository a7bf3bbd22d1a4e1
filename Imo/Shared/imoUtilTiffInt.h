// imoUtilTiffInt: what the two halves of the TIFF dump share: the palettes and
// the Photoshop block (imoUtilTiffBand.cpp), the blank rows and the row write
// (imoUtilTiff.cpp). Internal to the imo_tiff component.
#pragma once

#include <array>
#include <cstdint>

#include "imoTiff.h"

namespace imo::tiff {

// TIFF colour maps: red entries, then green, then blue; 8-bit values stored as v * 256.
extern const std::array<uint16_t, 3 * 16> kCmykPal;  // 4-bit CMYK, index C 8, M 4, Y 2, K 1
extern const std::array<uint16_t, 3 * 16> kTagPal;   // tags: white, red, green, blue, black...
extern const std::array<uint16_t, 4> kHilitePalHL;   // one channel of a 2-bit black + highlight map
extern const std::array<uint16_t, 4> kHilitePalNHL;
extern const std::array<uint16_t, 3 * 16> kDiffGray1Pal;
extern const std::array<uint16_t, 3 * 256> kDiffGray8Pal;
extern const std::array<uint16_t, 3 * 256> kDiffCmyk4Pal;

// The Photoshop image resources of four-channel RGB images (tag 34377).
extern const std::array<uint8_t, 61> kRGB24K1PhotoShopSauce;

// Fills the scan size of the context's scan buffer with the image's blank row
// for row iScan.
void BuildBlankScan(ImoTiffImage *image);
// Writes n blank rows at iScan onwards.
void BlankScansAppend(ImoTiffImage *image, int64_t n);
// Writes one row as image row iScan - y and advances iScan.
void WriteScan(ImoTiffImage *image, const void *row);

}  // namespace imo::tiff
