// Fuzz target of the TIFF band writers: an image of a format the writers know,
// opened in a file, receives bands top to bottom through ImoTiffBand, each a
// valid band record for that image (a band format the image takes, planes of
// the format's depths, strides at least a row, rows exactly as many as the
// band covers, placed anywhere within the image; full width where the writer
// takes whole rows). Every band must be taken and the next row to write must
// follow it; the closed file must read back through libtiff without an error
// and with every row.
//
// Input: byte 0 picks the case, byte 1 the compression and the blank byte;
// bytes 2-5 the image size; then per band its place, size, strides and null
// planes; the rest fills the plane rows.

#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzzEngine.h"
#include "fuzzInput.h"
#include "imoFormat.h"
#include "imoTiff.h"

namespace {

struct Case {
    uint32_t bandFormat;
    uint32_t planes;
    uint8_t bits[6];
    const ImoFormat *imageFormat;
    uint32_t encoding;
    bool bNarrow;  // a band may be narrower than the image
};

const Case kCases[] = {
    {OCM_FORMAT_COLOR_BGR24, 1, {24}, &ImoFormatBGR24, 0, true},
    {OCM_FORMAT_COLOR_BGR32, 1, {32}, &ImoFormatBGR32, 0, true},
    {OCM_FORMAT_COLOR_BGRA32, 1, {32}, &ImoFormatBGRA32, 0, true},
    {OCM_FORMAT_COLOR_RGB24, 1, {24}, &ImoFormatRGB24, 0, true},
    {OCM_FORMAT_COLOR_RGB24P, 3, {8, 8, 8}, &ImoFormatRGB24P, 0, true},
    {OCM_FORMAT_COLOR_RGB48, 1, {48}, &ImoFormatRGB48, 0, true},
    {OCM_FORMAT_COLOR_RGB24K1, 2, {24, 1}, &ImoFormatRGB24K1, 0, true},
    {OCM_FORMAT_COLOR_RGB24K1, 2, {24, 1}, &ImoFormatRGB24K1, 1, true},
    {OCM_FORMAT_COLOR_K1RGB24, 2, {1, 24}, &ImoFormatK1RGB24, 1, true},
    {OCM_FORMAT_COLOR_K1RGB24, 2, {1, 24}, &ImoFormatRGB24K1, 0, true},
    {OCM_FORMAT_COLOR_CIELAB24, 3, {8, 8, 8}, &ImoFormatCIELab24, 0, true},
    {OCM_FORMAT_COLOR_CMY24, 1, {24}, &ImoFormatCMY24, 0, true},
    {OCM_FORMAT_COLOR_CMY24P_HI, 3, {8, 8, 8}, &ImoFormatCMY24pHi, 0, true},
    {OCM_FORMAT_COLOR_CMY3, 3, {1, 1, 1}, &ImoFormatCMY3, 0, true},
    {OCM_FORMAT_COLOR_CMY3, 3, {1, 1, 1}, &ImoFormatCMY3, 1, true},
    {OCM_FORMAT_COLOR_CMY6, 3, {2, 2, 2}, &ImoFormatCMY6, 0, true},
    {OCM_FORMAT_COLOR_CMY9, 3, {3, 3, 3}, &ImoFormatCMY9, 0, true},
    {OCM_FORMAT_COLOR_CMY12, 3, {4, 4, 4}, &ImoFormatCMY12, 0, true},
    {OCM_FORMAT_COLOR_C2M2Y1K1, 4, {2, 2, 1, 1}, &ImoFormatC2M2Y1K1, 0, true},
    {OCM_FORMAT_COLOR_C2M2Y2K1, 4, {2, 2, 2, 1}, &ImoFormatC2M2Y2K1, 0, true},
    {OCM_FORMAT_COLOR_CMYK8, 4, {2, 2, 2, 2}, &ImoFormatCMYK8, 0, true},
    {OCM_FORMAT_COLOR_CMYK12, 4, {3, 3, 3, 3}, &ImoFormatCMYK12, 0, true},
    {OCM_FORMAT_COLOR_C4M4Y2K2, 4, {4, 4, 2, 2}, &ImoFormatC4M4Y2K2, 0, true},
    {OCM_FORMAT_COLOR_CMYK16, 4, {4, 4, 4, 4}, &ImoFormatCMYK16, 0, true},
    {OCM_FORMAT_COLOR_CMYK32, 1, {32}, &ImoFormatCMYK32, 0, true},
    {OCM_FORMAT_COLOR_CMYK64, 1, {64}, &ImoFormatCMYK64, 0, true},
    {OCM_FORMAT_COLOR_CMYK32P_HI, 4, {8, 8, 8, 8}, &ImoFormatCMYK32pHi, 0, true},
    {OCM_FORMAT_COLOR_KCMY32P_HI, 4, {8, 8, 8, 8}, &ImoFormatKCMY32pHi, 0, true},
    {OCM_FORMAT_COLOR_KCMYcm6, 6, {1, 1, 1, 1, 1, 1}, &ImoFormatKCMYcm6, 0, true},
    {OCM_FORMAT_COLOR_CMYK4, 4, {1, 1, 1, 1}, &ImoFormatCMYK4, 0, true},
    {OCM_FORMAT_COLOR_KCMY4, 4, {1, 1, 1, 1}, &ImoFormatKCMY4, 0, true},
    {OCM_FORMAT_COLOR_CMYK4, 4, {1, 1, 1, 1}, &ImoFormatCMYK4, 1, true},
    {OCM_FORMAT_COLOR_KCMY4, 4, {1, 1, 1, 1}, &ImoFormatKCMY4, 1, true},
    {OCM_FORMAT_COLOR_KR2, 2, {1, 1}, &ImoFormatKR2, 0, true},
    {OCM_FORMAT_COLOR_KB2, 2, {1, 1}, &ImoFormatKB2, 0, true},
    {OCM_FORMAT_GRAY1, 1, {1}, &ImoFormatGray1, 0, true},
    {OCM_FORMAT_GRAY1, 1, {1}, &ImoFormatCMYK4, 0, true},
    {OCM_FORMAT_GRAY1, 1, {1}, &ImoFormatCMYK4, 1, true},
    {OCM_FORMAT_GRAY1, 1, {1}, &ImoFormatC2M2Y2K1, 0, true},
    {OCM_FORMAT_GRAY1, 1, {1}, &ImoFormatC2M2Y1K1, 0, true},
    {OCM_FORMAT_GRAY2, 1, {2}, &ImoFormatGray2, 0, true},
    {OCM_FORMAT_GRAY3, 1, {3}, &ImoFormatGray3, 0, true},
    {OCM_FORMAT_GRAY4, 1, {4}, &ImoFormatGray4, 0, true},
    {OCM_FORMAT_GRAY2, 1, {2}, &ImoFormatCMYK8, 0, true},
    {OCM_FORMAT_GRAY3, 1, {3}, &ImoFormatCMYK12, 0, true},
    {OCM_FORMAT_GRAY4, 1, {4}, &ImoFormatCMYK16, 0, true},
    {OCM_FORMAT_GRAY8_HI, 1, {8}, &ImoFormatGray8Hi, 0, true},
    {OCM_FORMAT_GRAY8_LO, 1, {8}, &ImoFormatGray8Lo, 0, true},
    {OCM_FORMAT_GRAY8_HI, 1, {8}, &ImoFormatRGB24, 0, true},
    {OCM_FORMAT_GRAY8_HI, 1, {8}, &ImoFormatBGR24, 0, true},
    {OCM_FORMAT_GRAY8_HI, 1, {8}, &ImoFormatCMYK32, 0, true},
    {OCM_FORMAT_GRAY16_HI, 1, {16}, &ImoFormatGray16Hi, 0, true},
    {OCM_FORMAT_GRAY16_LO, 1, {16}, &ImoFormatRGB48, 0, true},
    {OCM_FORMAT_TAG2, 1, {2}, &ImoFormatTag2, 0, true},
    {OCM_FORMAT_TAG4, 1, {4}, &ImoFormatTag4, 0, true},
    {OCM_FORMAT_TAG24, 1, {24}, &ImoFormatTag24, 0, true},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY8_HI, 1, {8}, &ImoFormatDiffGray8, 0, false},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_RGB24, 1, {8}, &ImoFormatDiffRGB24, 0, false},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_CMYK4, 1, {8}, &ImoFormatDiffCMYK4, 0, false},
    {OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY1, 1, {4}, &ImoFormatDiffGray1, 0, false},
};

using fuzz::Input;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "tiff band fuzz: %s\n", what);
    std::abort();
}

bool gLibError = false;
void LibError(const char *, const char *, va_list) { gLibError = true; }
void LibWarning(const char *, const char *, va_list) {}

// This process's own file, written anew by every input.
const std::string &FileName() {
    static const std::string name = "/tmp/fuzz_tiff_band." + std::to_string(getpid()) + ".tif";
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::EngineInstall();
    std::remove(FileName().c_str());  // the dump creates its files anew
    Input in(pData, size);
    const Case &c = kCases[in.Byte() % (sizeof kCases / sizeof kCases[0])];
    const uint8_t mode = in.Byte();
    const int64_t width = 1 + in.Below(160), height = 1 + in.Below(48);

    ImoTiffDump dump{};
    if (ImoTiffInitialize(&dump, nullptr, nullptr, nullptr) != 0) return 0;
    ImoTiffOptions options{};
    options.uCompression = mode % IMO_TIFF_CMP_COUNT;
    options.uEncoding = c.encoding;
    options.ucBlank = (mode & 0x80) ? in.Byte() : 0;
    ImoTiffImage *pImage =
        ImoTiffOpen(&dump, 0, 0, 600, 600, width, height, c.imageFormat, &options, FileName().c_str());
    if (pImage == nullptr) Fail("a known format's image did not open");

    std::vector<std::vector<uint8_t>> planes(c.planes);
    int64_t y = 0;
    for (int band = 0; band < 6 && y < height; ++band) {
        const uint8_t shape = in.Byte();
        y += (shape & 1) ? in.Byte() % 8 : 0;  // a gap of blank rows
        if (y >= height) break;
        const int64_t cy = 1 + in.Byte() % (height - y);
        int64_t x = 0, cx = width;
        if (c.bNarrow && (shape & 2)) {
            x = in.Below(static_cast<uint32_t>(width));
            cx = 1 + in.Below(static_cast<uint32_t>(width - x));
        }
        ImoImage img{};
        img.uFormat = c.bandFormat;
        img.ptOrg = {x, y};
        img.szImage = {cx, cy};
        img.uPlanes = c.planes;
        size_t fill = 0;
        for (uint32_t k = 0; k < c.planes; ++k) {
            const uint32_t rowBytes = static_cast<uint32_t>((cx * c.bits[k] + 7) / 8);
            const uint32_t stride = rowBytes + in.Byte() % 6;
            planes[k].assign(static_cast<size_t>(stride) * static_cast<size_t>(cy - 1) + rowBytes, 0);
            for (uint8_t &b : planes[k]) b = in.Fill(fill++);
            ImoImagePlane &pl = img.aPlane[k];
            pl.uBits = c.bits[k];
            pl.bMarked = 1;
            pl.cx = cx;
            pl.cy = cy;
            pl.uStride = stride;
            // A null plane only where the format allows one: black or colour of RGB plus black.
            const bool bNull =
                c.planes == 2 && c.bits[0] + c.bits[1] == 25 && (shape & 0x40) && (shape & 0x20 ? k : !k);
            pl.pData = bNull ? nullptr : planes[k].data();
        }
        const int32_t r = ImoTiffBand(pImage, &img);
        if (r != 0) Fail("a valid band below the rows written was refused");
        if (pImage->iScan != y + cy) Fail("the next row to write is not the band's end");
        y += cy;
    }
    ImoTiffClose(pImage);
    ImoTiffDeinitialize(&dump);

    // The file must read back whole.
    TIFFSetErrorHandler(LibError);
    TIFFSetWarningHandler(LibWarning);
    gLibError = false;
    TIFF *tif = TIFFOpen(FileName().c_str(), "r");
    if (tif == nullptr) Fail("the closed image does not open in libtiff");
    uint32_t rows = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &rows);
    if (rows != static_cast<uint32_t>(height)) Fail("the image has not its height");
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)) + 1);
    for (uint32_t r = 0; r < rows; ++r)
        if (TIFFReadScanline(tif, line.data(), r, 0) != 1) Fail("a row does not read back");
    TIFFClose(tif);
    std::remove(FileName().c_str());
    if (gLibError) Fail("libtiff reports an error in the written file");
    return 0;
}
