// Tests of the TIFF dump's context and images: initialisation and options,
// compression per index with its fall-backs, the tags of every format row read
// back with libtiff, ICC profiles from every location, blank rows and band
// gaps, multi-page numbering, the one-band dump, file naming, and the open that
// creates new private files only. Every file is also read by tiffinfo.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "imoTiff.h"
#include "imoUtilTiffTest.h"
#include "readFault.h"
#include "recordingEngine.h"
#include "testFiles.h"

namespace {

using imotest::tiff::Page;
using imotest::tiff::ReadTiff;

// Value-initialises the struct, so the fields without a parameter, dataProfile among them, start
// at zero and a test that wants a profile sets it afterwards. The index goes in unchecked, which
// lets the tests hand over values such as 7 and 9 that the dump has to replace.
ImoTiffOptions Options(uint32_t cmp, uint32_t enc = 0, uint8_t blank = 0) {
    ImoTiffOptions o{};
    o.uCompression = cmp;
    o.uEncoding = enc;
    o.ucBlank = blank;
    return o;
}

// A band of one plane of 8-bit grey rows with value v + row.
struct GrayBand {
    // Owns the pixels that band.aPlane[0].pData points into, so a GrayBand has to stay alive and
    // in place while its band is being written. A copied object's band would still point at the
    // buffer of its source.
    std::vector<uint8_t> data;
    ImoImage band{};
    // Rows are packed, cx bytes each, and row r is filled with v + r. GrayBand(5, 9, 12, 3, 40)
    // thus holds rows of 40, 41 and 42, and DumpBand looks for 42 in its last pixel. memset keeps
    // the low byte only, so a tall band or a high v wraps past 255.
    GrayBand(int64_t x, int64_t y, int64_t cx, int64_t cy, uint8_t v = 10) : data(size_t(cx * cy)) {
        for (int64_t r = 0; r < cy; ++r) std::memset(&data[size_t(r * cx)], v + int(r), size_t(cx));
        band.uFormat = OCM_FORMAT_GRAY8_HI;
        band.ptOrg = {x, y};
        band.szImage = {cx, cy};
        band.uPlanes = 1;
        band.aPlane[0].uBits = 8;
        band.aPlane[0].cx = cx;
        band.aPlane[0].cy = cy;
        // One byte per pixel and no padding makes the stride equal to the width, which has to
        // match the r * cx offsets used for the fill above.
        band.aPlane[0].uStride = uint32_t(cx);
        band.aPlane[0].pData = data.data();
    }
};

// Fixture of the file tests. A test initialises dump, opens and closes images inside dir and then
// reads them back, while eng collects the log entries. TearDown runs before the members are
// destroyed, so the recorder and the directory still exist while the dump is released.
struct TiffDump : ::testing::Test {
    imotest::RecordingEngine eng;
    imotest::tiff::TempDir dir;
    ImoTiffDump dump{};

    // Runs after a failed ASSERT as well. InitializeFallsBackToLzw has already deinitialised the
    // dump by then, so a second call on the same dump has to be harmless.
    void TearDown() override { ImoTiffDeinitialize(&dump); }

    // Places the image at page origin (0, 0) with 300 by 200 as its resolutions; unequal values
    // let CommonTags tell the x tag from the y tag. Null options select those of the context. The
    // file name is passed where a pattern's arguments would otherwise go, so this helper suits a
    // dump initialised without a pattern.
    ImoTiffImage *Open(const std::string &name, const ImoFormat &fmt, int64_t w, int64_t h,
                       const ImoTiffOptions *o = nullptr) {
        return ImoTiffOpen(&dump, 0, 0, 300, 200, w, h, &fmt, o, dir.File(name).c_str());
    }
    // Call it after the image is closed, when its padding and directory are in the file. A file
    // that cannot be read gives an empty Page and a recorded failure, not an abort, which is why
    // callers assert the number of rows before they index them.
    Page ReadOne(const std::string &name) {
        std::vector<Page> pages = ReadTiff(dir.File(name));
        EXPECT_EQ(pages.size(), 1u);
        imotest::tiff::ExpectTiffinfoClean(dir.File(name));
        return pages.empty() ? Page{} : pages[0];
    }
};

TEST_F(TiffDump, InitializeWithoutOptions) {
    dump.uScanBufSize = 77;  // garbage is cleared
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dump.options.uCompression, IMO_TIFF_CMP_LZW);
    EXPECT_EQ(dump.options.uEncoding, 0u);
    EXPECT_EQ(dump.options.ucBlank, 0x80);
    EXPECT_EQ(dump.pProfile, nullptr);
    EXPECT_EQ(dump.pPattern, nullptr);
    EXPECT_EQ(dump.uScanBufSize, 0u);
    // ex is not initialised here, so the byte comparison below holds only if
    // ImoUtilInitScanExpander writes the whole struct, in this object and in the dump's own
    // expander alike.
    ImoScanExpander ex;
    ImoUtilInitScanExpander(&ex);
    EXPECT_EQ(std::memcmp(&ex, &dump.expander, sizeof ex), 0);
    EXPECT_TRUE(eng.logs.empty());
}

TEST_F(TiffDump, InitializeFallsBackToLzw) {
    // Index 7 lies outside the known 0 to 4. Only the compression is replaced: the encoding 1 and
    // the blank value 0x33 must come through unchanged.
    ImoTiffOptions o = Options(7, 1, 0x33);
    // Serves as a distinct address only; its value is never set or read by the test.
    int token;
    ASSERT_EQ(ImoTiffInitialize(&dump, "x%d", &o, &token), 0);
    EXPECT_EQ(dump.options.uCompression, IMO_TIFF_CMP_LZW);
    EXPECT_EQ(dump.options.uEncoding, 1u);
    EXPECT_EQ(dump.options.ucBlank, 0x33);
    EXPECT_STREQ(dump.pPattern, "x%d");
    EXPECT_EQ(dump.hSecToken, &token);
    ASSERT_EQ(eng.logs.size(), 1u);
    // Level 2 here against level 1 in CompressionPerIndex: an unknown index is a warning when the
    // context is initialised, with LZW as the substitute, but is logged at level 1 for a single
    // image, with PackBits instead.
    EXPECT_EQ(eng.logs[0].iLevel, 2);
    EXPECT_EQ(eng.logs[0].function, "ImoTiffInitialize");
    EXPECT_EQ(eng.logs[0].text, "Unknown compression requested; cmp: 7; defaulting to LZW");
    ImoTiffDeinitialize(&dump);
    EXPECT_EQ(dump.pPattern, nullptr);
    EXPECT_EQ(dump.hSecToken, nullptr);
}

// Compression index -> tag value, the PackBits fall-back of per-image options,
// and the zip quality of both Deflate forms.
TEST_F(TiffDump, CompressionPerIndex) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    struct Case {
        uint32_t index;
        uint16_t tag;
    } cases[] = {{0, 1}, {1, 32773}, {2, 32946}, {3, 8}, {4, 5}, {9, 32773}};
    for (const Case &c : cases) {
        // Each case counts its own log entries, so those of the case before must be gone.
        eng.logs.clear();
        ImoTiffOptions o = Options(c.index);
        std::string name = "cmp" + std::to_string(c.index) + ".tif";
        ImoTiffImage *img = Open(name, ImoFormatGray8Hi, 50, 8, &o);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->uCompressionTag, c.tag);
        if (c.tag == 8 || c.tag == 32946) {
            int q = 0;
            // The quality is a pseudo-tag of the Deflate codec: libtiff knows it only while that
            // codec is set on the handle and never stores it in the file. It therefore has to be
            // asked for before ImoTiffClose, and only for the two Deflate tags.
            EXPECT_EQ(TIFFGetField(static_cast<TIFF *>(img->hTiff), TIFFTAG_ZIPQUALITY, &q), 1);
            EXPECT_EQ(q, 1) << "index " << c.index;
        }
        GrayBand b(0, 0, 50, 8);
        EXPECT_EQ(ImoTiffBand(img, &b.band), 0);
        ImoTiffClose(img);
        Page p = ReadOne(name);
        EXPECT_EQ(p.compression, c.tag) << "index " << c.index;
        ASSERT_EQ(p.rows.size(), 8u);
        // The last pixel of the last row: GrayBand starts at 10 and adds the row number, so row 7
        // holds 17. A codec that lost data at the end of a row or of the file would show up here.
        EXPECT_EQ(p.rows[7][49], 17);
        if (c.index >= 5) {
            ASSERT_EQ(eng.logs.size(), 1u);
            EXPECT_EQ(eng.logs[0].iLevel, 1);
            EXPECT_EQ(eng.logs[0].text, "Unknown compression requested; cmp: 9; defaulting to Packbits");
        } else if (c.tag == 32946) {
            // The library warns about the older Deflate identifier, through our log.
            ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
            EXPECT_EQ(eng.logs[0].iLevel, 2);
            EXPECT_NE(eng.logs[0].text.find("Warning, "), std::string::npos) << eng.logs[0].text;
            EXPECT_NE(eng.logs[0].text.find("; nm: " + dir.File(name)), std::string::npos) << eng.logs[0].text;
        } else {
            EXPECT_TRUE(eng.logs.empty()) << eng.LogText();
        }
    }
}

// The common tags of every image.
TEST_F(TiffDump, CommonTags) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    // No band is written, so the four rows in the file come from the padding at close. The tags do
    // not depend on any band having arrived.
    ImoTiffImage *img = Open("common.tif", ImoFormatGray8Hi, 33, 4);
    ASSERT_NE(img, nullptr);
    // iScan is the next row expected, in page coordinates; with the origin at 0 it starts at 0.
    // OriginAndUnknownWriter shows it starting at 100.
    EXPECT_EQ(img->iScan, 0);
    EXPECT_EQ(img->options.uCompression, IMO_TIFF_CMP_LZW) << "the context's options";
    ImoTiffClose(img);
    Page p = ReadOne("common.tif");
    EXPECT_EQ(p.width, 33u);
    EXPECT_EQ(p.height, 4u);
    EXPECT_EQ(p.resUnit, RESUNIT_INCH);
    EXPECT_FLOAT_EQ(p.xRes, 300.0f);
    EXPECT_FLOAT_EQ(p.yRes, 200.0f);
    EXPECT_EQ(p.rowsPerStrip, 1u);
    EXPECT_EQ(p.planar, PLANARCONFIG_CONTIG);
    EXPECT_EQ(p.compression, COMPRESSION_LZW);
}

// TIFF colour maps hold 16-bit entries. The dump stores an 8-bit value in the high byte and leaves
// the low byte zero, so 0x23 becomes 0x2300 and full intensity is 0xFF00, not 0xFFFF.
std::vector<uint16_t> Channel(std::initializer_list<uint8_t> v) {
    std::vector<uint16_t> out;
    for (uint8_t b : v) out.push_back(uint16_t(b << 8));
    return out;
}

// Every row of the format table: samples, bits, photometric, further tags, the
// scan size and the encoding the image ends up with.
TEST_F(TiffDump, TagsPerFormat) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    // An odd width that is no multiple of 4 or 8 makes the rounding of row sizes visible: 37 grey
    // bytes become 40, and 37 one-bit pixels become 8 bytes.
    const int64_t w = 37;
    const uint32_t rgbRow = 112;  // 3 * 37 rounded up to 4
    // Packed rows are rounded up to whole 32-bit words. For 4 bits, 148 + 31 = 179, divided by 32
    // gives 5 words or 20 bytes; for 2 bits, 74 + 31 = 105 gives 3 words or 12 bytes.
    const uint32_t words4 = 4 * ((4 * w + 31) / 32);
    const uint32_t words2 = 4 * ((2 * w + 31) / 32);
    // Alpha stands for a fourth sample declared as an extra sample together with the Photoshop
    // block, Inks for the CMYK ink set and its ink count. The checks below demand that each group
    // is absent when it is not named.
    enum Extra { None, Alpha, Inks };
    struct Case {
        const ImoFormat *fmt;
        // The encoding asked for, which for some formats decides the layout of the file:
        // ImoFormatCMY3 with 0 is written as 4-bit palette indices, with 1 as four 8-bit ink
        // samples.
        uint32_t enc;
        // Photometric values are those of the TIFF standard: 0 is min-is-white, 1 min-is-black, 2
        // RGB, 3 palette, 5 separated inks and 8 CIE L*a*b*.
        uint16_t spp, bps, photometric;
        Extra extra;
        // What the opened image holds, which can differ from the request. ImoFormatK1RGB24 asked
        // for with encoding 7 ends with 0, ImoFormatGray8Hi asked for with 0 ends with 1, and
        // ImoFormatKCMY4 ends with the ID OCM_FORMAT_COLOR_CMYK4.
        uint32_t scan, encAfter, idAfter;
    } cases[] = {
        {&ImoFormatBGR24, 0, 3, 8, 2, None, rgbRow, 1, OCM_FORMAT_COLOR_BGR24},
        {&ImoFormatRGB24, 0, 3, 8, 2, None, rgbRow, 1, OCM_FORMAT_COLOR_RGB24},
        {&ImoFormatBGR32, 0, 3, 8, 2, None, rgbRow, 1, OCM_FORMAT_COLOR_BGR32},
        {&ImoFormatRGB24P, 0, 3, 8, 2, None, rgbRow, 1, OCM_FORMAT_COLOR_RGB24P},
        {&ImoFormatTag24, 0, 3, 8, 2, None, rgbRow, 1, OCM_FORMAT_TAG24},
        {&ImoFormatRGB24K1, 0, 3, 8, 2, None, rgbRow, 0, OCM_FORMAT_COLOR_RGB24K1},
        {&ImoFormatK1RGB24, 7, 3, 8, 2, None, rgbRow, 0, OCM_FORMAT_COLOR_RGB24K1},
        {&ImoFormatK1RGB24, 1, 4, 8, 2, Alpha, 4 * 37, 1, OCM_FORMAT_COLOR_RGB24K1},
        {&ImoFormatBGRA32, 0, 4, 8, 2, Alpha, 4 * 37, 1, OCM_FORMAT_COLOR_BGRA32},
        {&ImoFormatRGB48, 0, 3, 16, 2, None, 224, 1, OCM_FORMAT_COLOR_RGB48},
        {&ImoFormatCMY24, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMY24},
        {&ImoFormatCMY24pHi, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMY24P_HI},
        {&ImoFormatCMY6, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMY6},
        {&ImoFormatCMYK32, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMYK32},
        {&ImoFormatC2M2Y1K1, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_C2M2Y1K1},
        {&ImoFormatKCMYcm6, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_KCMYcm6},
        {&ImoFormatKCMY32pHi, 0, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_KCMY32P_HI},
        {&ImoFormatCMY3, 0, 1, 4, 3, None, words4, 0, OCM_FORMAT_COLOR_CMY3},
        {&ImoFormatCMY3, 1, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMY3},
        {&ImoFormatKCMY4, 0, 1, 4, 3, None, words4, 0, OCM_FORMAT_COLOR_CMYK4},
        {&ImoFormatKCMY4, 1, 4, 8, 5, Inks, 4 * 37, 1, OCM_FORMAT_COLOR_CMYK4},
        {&ImoFormatCMYK4, 0, 1, 4, 3, None, words4, 0, OCM_FORMAT_COLOR_CMYK4},
        {&ImoFormatCMYK64, 0, 4, 16, 5, Inks, 8 * 37, 1, OCM_FORMAT_COLOR_CMYK64},
        {&ImoFormatCIELab24, 0, 3, 8, 8, None, rgbRow, 1, OCM_FORMAT_COLOR_CIELAB24},
        {&ImoFormatKR2, 1, 1, 2, 3, None, words2, 0, OCM_FORMAT_COLOR_KR2},
        {&ImoFormatKG2, 0, 1, 2, 3, None, words2, 0, OCM_FORMAT_COLOR_KG2},
        {&ImoFormatKB2, 0, 1, 2, 3, None, words2, 0, OCM_FORMAT_COLOR_KB2},
        {&ImoFormatGray8Hi, 0, 1, 8, 1, None, 40, 1, OCM_FORMAT_GRAY8_HI},
        {&ImoFormatGray8Lo, 0, 1, 8, 0, None, 40, 1, OCM_FORMAT_GRAY8_LO},
        {&ImoFormatGray4, 0, 1, 8, 0, None, 40, 1, OCM_FORMAT_GRAY4},
        {&ImoFormatGray1, 0, 1, 1, 0, None, 8, 1, OCM_FORMAT_GRAY1},
        {&ImoFormatGray16Hi, 0, 1, 16, 1, None, 76, 1, OCM_FORMAT_GRAY16_HI},
        {&ImoFormatGray16Lo, 0, 1, 16, 0, None, 76, 1, OCM_FORMAT_GRAY16_LO},
        {&ImoFormatTag4, 1, 1, 4, 3, None, words4, 0, OCM_FORMAT_TAG4},
        {&ImoFormatTag2, 0, 1, 2, 3, None, words2, 0, OCM_FORMAT_TAG2},
        {&ImoFormatDiffCMYK4, 0, 1, 8, 3, None, 40, 0, 0x1000004B},
        {&ImoFormatDiffRGB24, 0, 1, 8, 3, None, 40, 0, 0x10000002},
        {&ImoFormatDiffGray8, 0, 1, 8, 3, None, 40, 0, 0x10001000},
        {&ImoFormatDiffGray1, 0, 1, 4, 3, None, words4, 0, 0x10006000},
    };
    // Numbers the files, because several cases share a format and the open refuses a name that
    // exists already.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << c.fmt->uID << " enc " << c.enc);
        std::string name = "fmt" + std::to_string(n++) + ".tif";
        ImoTiffOptions o = Options(IMO_TIFF_CMP_NONE, c.enc);
        ImoTiffImage *img = Open(name, *c.fmt, w, 3, &o);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->uScanSize, c.scan);
        EXPECT_EQ(img->options.uEncoding, c.encAfter);
        EXPECT_EQ(img->format.uID, c.idAfter);
        // The buffer belongs to the dump and is kept from image to image, so it may be larger than
        // this row needs after a wider case.
        EXPECT_GE(dump.uScanBufSize, c.scan);
        ImoTiffClose(img);
        Page p = ReadOne(name);
        EXPECT_EQ(p.spp, c.spp);
        EXPECT_EQ(p.bps, c.bps);
        EXPECT_EQ(p.photometric, c.photometric);
        EXPECT_EQ(p.rows.size(), 3u);
        if (c.extra == Alpha) {
            // The value 2 marks the fourth sample as unassociated alpha, that is, colours not
            // multiplied by it. The 61 bytes of the block that goes with it are compared one by
            // one in PhotoshopBlockBytes.
            EXPECT_EQ(p.extraSamples, std::vector<uint16_t>{2});
            EXPECT_EQ(p.photoshop.size(), 61u);
        } else {
            EXPECT_TRUE(p.extraSamples.empty());
            EXPECT_TRUE(p.photoshop.empty());
        }
        EXPECT_EQ(p.hasInkSet, c.extra == Inks);
        if (c.extra == Inks) {
            EXPECT_EQ(p.inkSet, INKSET_CMYK);
            EXPECT_EQ(p.inks, 4);
        }
        // A palette image cannot be shown without its map, and no other photometric may carry one,
        // so the test is an equality and not a one-way check.
        EXPECT_EQ(p.hasColorMap, c.photometric == 3);
    }
}

// The colour maps as stored (8-bit values times 256).
TEST_F(TiffDump, ColorMaps) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    std::map<std::string, Page> p;
    for (auto [name, fmt] :
         std::initializer_list<std::pair<const char *, const ImoFormat *>>{{"cmyk4", &ImoFormatCMYK4},
                                                                           {"kr2", &ImoFormatKR2},
                                                                           {"kg2", &ImoFormatKG2},
                                                                           {"kb2", &ImoFormatKB2},
                                                                           {"tag4", &ImoFormatTag4},
                                                                           {"tag2", &ImoFormatTag2},
                                                                           {"dcmyk4", &ImoFormatDiffCMYK4},
                                                                           {"dgray8", &ImoFormatDiffGray8},
                                                                           {"dgray1", &ImoFormatDiffGray1}}) {
        // One row of padding is enough, since only the map is looked at. The context's options
        // apply, with encoding 0, which keeps ImoFormatCMYK4 a palette image instead of four ink
        // samples.
        ImoTiffImage *img = Open(std::string(name) + ".tif", *fmt, 8, 1);
        ASSERT_NE(img, nullptr) << name;
        ImoTiffClose(img);
        p[name] = ReadOne(std::string(name) + ".tif");
    }
    // The index is a set of ink bits: entry 8 is cyan, 4 magenta, 2 yellow and 1 black, and entry
    // 0 is white paper. Entry 2 for instance reads FF, F2, 00 across the three channels, a yellow.
    EXPECT_EQ(p["cmyk4"].red, Channel({0xFF, 0x23, 0xFF, 0x18, 0xEC, 0x29, 0xED, 0x23, 0x00, 0x00, 0x00, 0x00, 0x2E,
                                       0x0D, 0x36, 0x03}));
    EXPECT_EQ(p["cmyk4"].green, Channel({0xFF, 0x1F, 0xF2, 0x1A, 0x00, 0x00, 0x1C, 0x00, 0xAE, 0x00, 0xA6, 0x06, 0x31,
                                         0x00, 0x36, 0x00}));
    EXPECT_EQ(p["cmyk4"].blue, Channel({0xFF, 0x20, 0x00, 0x00, 0x8C, 0x03, 0x24, 0x01, 0xEF, 0x24, 0x51, 0x00, 0x92,
                                        0x1A, 0x39, 0x00}));
    // hl is the channel of the highlight colour and nhl serves the other two. Read across for
    // ImoFormatKR2, index 0 is white, 1 red, 2 black and 3 cyan, the complement of red; the green
    // and blue formats swap the channels.
    const std::vector<uint16_t> hl = Channel({0xFF, 0xFF, 0, 0}), nhl = Channel({0xFF, 0, 0, 0xFF});
    EXPECT_EQ(p["kr2"].red, hl);
    EXPECT_EQ(p["kr2"].green, nhl);
    EXPECT_EQ(p["kr2"].blue, nhl);
    EXPECT_EQ(p["kg2"].green, hl);
    EXPECT_EQ(p["kg2"].red, nhl);
    EXPECT_EQ(p["kb2"].blue, hl);
    EXPECT_EQ(p["kb2"].green, nhl);
    EXPECT_EQ(p["tag2"].red, Channel({0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(p["tag2"].green, Channel({0xFF, 0, 0xFF, 0}));
    EXPECT_EQ(p["tag2"].blue, Channel({0xFF, 0, 0, 0xFF}));
    ASSERT_EQ(p["tag4"].red.size(), 16u);
    // OR-ing the three channels gives zero only if all of them are zero, so one comparison proves
    // that each of the entries 4 to 15 is black.
    for (int i = 4; i < 16; ++i) EXPECT_EQ(p["tag4"].red[i] | p["tag4"].green[i] | p["tag4"].blue[i], 0) << i;
    // Difference of 1-bit pages.
    const Page &g1 = p["dgray1"];
    // Undoes the shift of the stored map so that the expectations can be written as 8-bit colours.
    // The index must be below 2 to the power of the page's bits per sample, 16 for dgray1 and 256
    // for the other two.
    auto rgb = [](const Page &q, int i) { return std::vector<int>{q.red[i] >> 8, q.green[i] >> 8, q.blue[i] >> 8}; };
    // Taken as two 2-bit halves, 0|1 is red, 1|0 green and 1|1 grey, while 3 and 15, both with a
    // low half of 3, are blue.
    EXPECT_EQ(rgb(g1, 0), (std::vector<int>{255, 255, 255}));
    EXPECT_EQ(rgb(g1, 1), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(rgb(g1, 3), (std::vector<int>{0, 0, 255}));
    EXPECT_EQ(rgb(g1, 4), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(g1, 5), (std::vector<int>{0xCC, 0xCC, 0xCC}));
    EXPECT_EQ(rgb(g1, 15), (std::vector<int>{0, 0, 255}));
    // Difference of 8-bit pages: black, grey ramp, orange ramp, white, red, green, white.
    const Page &g8 = p["dgray8"];
    EXPECT_EQ(rgb(g8, 0), (std::vector<int>{0, 0, 0}));
    // The ramp runs from 192 at index 1 to 255 at index 64.
    for (int i = 1; i <= 64; ++i) EXPECT_EQ(rgb(g8, i), (std::vector<int>{191 + i, 191 + i, 191 + i})) << i;
    EXPECT_EQ(rgb(g8, 65), (std::vector<int>{255, 186, 0}));
    EXPECT_EQ(rgb(g8, 128), (std::vector<int>{255, 223, 142}));
    // Starts at 66 because each step looks back at the entry before it, and 65 is where the orange
    // ramp begins.
    for (int i = 66; i <= 128; ++i) {
        EXPECT_GE(g8.green[i], g8.green[i - 1]) << i;
        EXPECT_GE(g8.blue[i], g8.blue[i - 1]) << i;
        // The product is truncated, not rounded: index 66 gives 186 + int(0.59) = 186, and index
        // 128 gives 186 + int(37.5) = 223, in agreement with the entry checked above.
        EXPECT_EQ(g8.green[i] >> 8, 186 + int(37.5 * (i - 65) / 63)) << i;
    }
    for (int i = 129; i <= 252; ++i) EXPECT_EQ(rgb(g8, i), (std::vector<int>{255, 255, 255})) << i;
    EXPECT_EQ(rgb(g8, 253), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ(rgb(g8, 254), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(rgb(g8, 255), (std::vector<int>{255, 255, 255}));
    // Difference of 4-bit CMYK pages.
    const Page &c4 = p["dcmyk4"];
    // The grey for two equal nibbles, looked up by the nibble. Slot 0 is a filler that is never
    // used, since index 0 is settled earlier as white.
    const int same[16] = {0, 0xD3, 0xEF, 0xD0, 0xD9, 0xCD, 0xD7, 0xCD, 0xEF, 0xCF, 0xE5, 0xCD, 0xDC, 0xCE, 0xD7, 0xCC};
    for (int i = 0; i < 256; ++i) {
        int hi = i >> 4, lo = i & 15;
        // The order of the conditions matters, as index 0 also meets the next three. Examples:
        // 0x05 is red, 0x50 green, 0x55 the grey same[5] = 0xCD, and 0x53, two different non-zero
        // nibbles, orange.
        std::vector<int> want = i == 0     ? std::vector<int>{255, 255, 255}
                                : hi == 0  ? std::vector<int>{255, 0, 0}
                                : lo == 0  ? std::vector<int>{0, 255, 0}
                                : hi == lo ? std::vector<int>{same[hi], same[hi], same[hi]}
                                           : std::vector<int>{0xFF, 0x84, 0x1C};
        EXPECT_EQ(rgb(c4, i), want) << i;
    }
}

TEST_F(TiffDump, PhotoshopBlockBytes) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    ImoTiffImage *img = Open("ps.tif", ImoFormatBGRA32, 4, 1);
    ASSERT_NE(img, nullptr);
    ImoTiffClose(img);
    Page p = ReadOne("ps.tif");
    const char *hex =
        "3842494d03ee00000000000605426c61636b003842494d03ef00000000000e00010000ffff000000000064020038"
        "42494d041d00000000000400000002";
    // Stops the test on a wrong size, since the loop below indexes the block up to offset 60.
    ASSERT_EQ(p.photoshop.size(), 61u);
    for (size_t i = 0; i < 61; ++i) {
        // Two hex digits make one byte, so offset i is read from position 2 * i of the string.
        unsigned want = std::stoul(std::string(hex + 2 * i, 2), nullptr, 16);
        EXPECT_EQ(p.photoshop[i], want) << "offset " << i;
    }
}

TEST_F(TiffDump, UnsupportedFormats) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    // Keeps every field of the 1-bit grey format except the ID, so the refusal has to come from
    // the ID alone.
    ImoFormat black1 = ImoFormatGray1;
    black1.uID = OCM_FORMAT_BLACK1;
    EXPECT_EQ(Open("rgb32.tif", ImoFormatRGB32, 8, 1), nullptr);
    EXPECT_EQ(Open("black1.tif", black1, 8, 1), nullptr);
    GrayBand b(0, 0, 8, 1);
    // The band itself is plain 8-bit grey, which the dump can write; the format argument is what
    // gets refused. This call reports it as -1, where an open returns null.
    EXPECT_EQ(ImoTiffDumpBand(&dump, 600, 600, &b.band, &ImoFormatRGB32, nullptr, dir.File("d.tif").c_str()), -1);
    EXPECT_EQ(Open("neg.tif", ImoFormatGray8Hi, -5, 1), nullptr) << "a width below 1";
    // One entry for each of the four refusals, in call order, so index 3 is the negative width and
    // index 2 the one-band dump.
    ASSERT_EQ(eng.logs.size(), 4u);
    EXPECT_EQ(eng.logs[3].text, "Unsupported image size; cx: -5, cy: 1");
    EXPECT_EQ(eng.logs[0].text, "Unsupported format ID: 0x00000003");
    EXPECT_EQ(eng.logs[0].iLevel, 1);
    EXPECT_EQ(eng.logs[1].text, "Unsupported format ID: 0x00080000");
    EXPECT_EQ(eng.logs[2].text, "Unsupported format ID: 0x00000003");
}

// Blank rows of every kind, at close (padding) and between bands.
TEST_F(TiffDump, BlankRowsAndPatterns) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    struct Case {
        const ImoFormat *fmt;
        uint32_t enc;
        uint8_t blank;
        // A blank value of 0 picks the format's own pattern, and some patterns alternate by row:
        // 1-bit grey gives 0x55 then 0xAA, a checkerboard. With 0xE7, ImoFormatKCMY4 gives 0xE7 in
        // even rows and 0x0E in odd ones. For CIE L*a*b* the value fills the lightness only, so
        // byte 3, the start of the second pixel, repeats it.
        std::vector<uint8_t> even, odd;  // leading bytes of an even and an odd row
    } cases[] = {
        {&ImoFormatGray1, 0, 0, {0x55, 0x55}, {0xAA, 0xAA}},
        {&ImoFormatGray1, 0, 0x0F, {0x0F, 0x0F}, {0x0F, 0x0F}},
        {&ImoFormatCMYK4, 0, 0, {0x01, 0x01}, {0x10, 0x10}},
        {&ImoFormatKCMY4, 0, 0xE7, {0xE7, 0xE7}, {0x0E, 0x0E}},
        {&ImoFormatCMYK4, 1, 0, {0x80, 0x80}, {0x80, 0x80}},
        {&ImoFormatCIELab24, 0, 0, {0x80, 0, 0, 0x80}, {0x80, 0, 0, 0x80}},
        {&ImoFormatCIELab24, 0, 0x40, {0x40, 0, 0, 0x40}, {0x40, 0, 0, 0x40}},
        {&ImoFormatTag4, 0, 0, {0, 0}, {0, 0}},
        {&ImoFormatTag2, 0, 0x1B, {0x1B, 0x1B}, {0x1B, 0x1B}},
        {&ImoFormatRGB24, 0, 0, {0x80, 0x80, 0x80}, {0x80, 0x80, 0x80}},
        {&ImoFormatGray8Hi, 0, 0x21, {0x21, 0x21}, {0x21, 0x21}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "format 0x" << std::hex << c.fmt->uID << " blank " << int(c.blank));
        std::string name = "blank" + std::to_string(n++) + ".tif";
        ImoTiffOptions o = Options(IMO_TIFF_CMP_PACKBITS, c.enc, c.blank);
        ImoTiffImage *img = Open(name, *c.fmt, 64, 4, &o);
        ASSERT_NE(img, nullptr);
        // Closed without a single band, so all four rows of the file are padding.
        ImoTiffClose(img);
        Page p = ReadOne(name);
        ASSERT_EQ(p.rows.size(), 4u);
        for (int r = 0; r < 4; ++r)
            for (size_t i = 0; i < c.even.size(); ++i)
                EXPECT_EQ(p.rows[r][i], (r % 2 ? c.odd : c.even)[i]) << "row " << r << " byte " << i;
    }
}

// A band below the next row is preceded by blank rows; a band above it is
// refused and changes nothing; bands stopping short are padded at close.
TEST_F(TiffDump, BandGapsOrderAndPadding) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    // Without options the context's blank value 0x80 fills the gaps, a value that none of the
    // bands below contains.
    ImoTiffImage *img = Open("gaps.tif", ImoFormatGray8Hi, 20, 12);
    ASSERT_NE(img, nullptr);
    // a covers rows 0 and 1, b rows 7 and 8, and early row 8 again. After b the next row is 9, so
    // early comes one row too late.
    GrayBand a(0, 0, 20, 2, 1), b(0, 7, 20, 2, 50), early(0, 8, 20, 1, 99);
    EXPECT_EQ(ImoTiffBand(img, &a.band), 0);
    EXPECT_EQ(img->iScan, 2);
    EXPECT_EQ(ImoTiffBand(img, &b.band), 0);
    // Rows 2 to 6 were written blank before b's own two rows, which brings the count to 9.
    EXPECT_EQ(img->iScan, 9);
    EXPECT_EQ(ImoTiffBand(img, &early.band), -10);
    // The refusal must leave the position alone, or the padding at close would give the file a
    // wrong number of rows.
    EXPECT_EQ(img->iScan, 9);
    ImoTiffClose(img);
    Page p = ReadOne("gaps.tif");
    ASSERT_EQ(p.rows.size(), 12u);
    // Rows 0 and 1 come from a, 2 to 6 from the gap, 7 and 8 from b, and 9 to 11 from the padding
    // at close; the refused 99 appears nowhere.
    const int want[12] = {1, 2, 0x80, 0x80, 0x80, 0x80, 0x80, 50, 51, 0x80, 0x80, 0x80};
    for (int r = 0; r < 12; ++r) EXPECT_EQ(p.rows[r][19], want[r]) << "row " << r;
}

// An image whose origin is not the page's top: rows are numbered from it.
TEST_F(TiffDump, OriginAndUnknownWriter) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    ImoTiffImage *img =
        ImoTiffOpen(&dump, 0, 100, 600, 600, 10, 3, &ImoFormatGray8Hi, nullptr, dir.File("org.tif").c_str());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->iScan, 100);
    // Page row 101 is file row 1, as the image starts at 100. Row 100 is skipped and so becomes a
    // blank row in front of it.
    GrayBand b(0, 101, 10, 1, 7);
    EXPECT_EQ(ImoTiffBand(img, &b.band), 0);
    GrayBand bad(0, 102, 10, 1);
    // Only the band's format changes; the image stays 8-bit grey. The refusal shares the code -10
    // with a band that comes too late, and its row 102 is then filled by the padding at close.
    bad.band.uFormat = OCM_FORMAT_COLOR_RGB32;
    EXPECT_EQ(ImoTiffBand(img, &bad.band), -10) << "no writer for the format";
    ImoTiffClose(img);
    Page p = ReadOne("org.tif");
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[0][0], 0x80);
    EXPECT_EQ(p.rows[1][0], 7);
    EXPECT_EQ(p.rows[2][0], 0x80);
}

TEST_F(TiffDump, MultiPageNumbering) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    ImoTiffImage *img = ImoTiffOpenMulti(&dump, dir.File("multi.tif").c_str());
    ASSERT_NE(img, nullptr);
    for (int page = 0; page < 3; ++page) {
        // Every page has its own width, 16, 17 and 18, which shows whether sizes leak from one
        // directory into the next. A page is opened, gets its bands and is closed before the next
        // one is opened on the same handle.
        ASSERT_EQ(ImoTiffOpenPage(img, 0, 0, 600, 600, 16 + page, 4, &ImoFormatGray8Hi, nullptr), 0);
        // The middle page gets two of its four rows and the others all of them. The fill starts at
        // 10 * page, so row 1 of page 2 holds 21.
        GrayBand b(0, 0, 16 + page, page == 1 ? 2 : 4, uint8_t(10 * page));
        EXPECT_EQ(ImoTiffBand(img, &b.band), 0);
        EXPECT_EQ(ImoTiffClosePage(img), 0) << "page " << page;
    }
    // Closes the file after its last page is already closed, and must not add a further directory:
    // the count of three below depends on it.
    ImoTiffClose(img);
    std::vector<Page> pages = ReadTiff(dir.File("multi.tif"));
    imotest::tiff::ExpectTiffinfoClean(dir.File("multi.tif"));
    ASSERT_EQ(pages.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        EXPECT_TRUE(pages[page].hasPageNumber);
        EXPECT_EQ(pages[page].pageNumber, page);
        // In the page number tag a total of 0 means that the number of pages is not known, which
        // fits a file written one page at a time.
        EXPECT_EQ(pages[page].pageCount, 0);
        EXPECT_EQ(pages[page].subfileType, uint32_t(FILETYPE_PAGE));
        EXPECT_EQ(pages[page].width, uint32_t(16 + page));
        ASSERT_EQ(pages[page].rows.size(), 4u);
        EXPECT_EQ(pages[page].rows[1][0], 10 * page + 1);
    }
    EXPECT_EQ(pages[1].rows[3][0], 0x80) << "a page whose bands stop short is padded";
}

TEST_F(TiffDump, PatternNamesAndScanBuffer) {
    // The pattern is a temporary string that is gone when this statement ends, yet the opens below
    // still use it, so the dump has to keep its own copy. The directory is part of a printf-style
    // format and must hold no percent sign.
    ASSERT_EQ(ImoTiffInitialize(&dump, (dir.path + "/kvm%d.sht%03d.%d.tif").c_str(), nullptr, nullptr), 0);
    // With a pattern set, the arguments after the options fill its conversions in order: 0, 3 and
    // 1 give kvm0.sht003.1.tif.
    ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, 4000, 2, &ImoFormatGray8Hi, nullptr, 0u, 3u, 1u);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(std::string(img->cName), dir.path + "/kvm0.sht003.1.tif");
    EXPECT_EQ(dump.uScanBufSize, 4000u);
    uint8_t *buf = dump.pScanBuf;
    // Opened while the first image is still open. Its row needs only 4 bytes, and both images use
    // the dump's one buffer, so replacing that buffer with a smaller one would leave too little
    // room for the rows of the first.
    ImoTiffImage *small = ImoTiffOpen(&dump, 0, 0, 600, 600, 10, 2, &ImoFormatGray1, nullptr, 0u, 3u, 2u);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(dump.uScanBufSize, 4000u) << "the scan buffer never shrinks";
    EXPECT_EQ(dump.pScanBuf, buf);
    ImoTiffClose(small);
    ImoTiffClose(img);
    ReadOne("kvm0.sht003.1.tif");
    ReadOne("kvm0.sht003.2.tif");
}

TEST_F(TiffDump, DumpBand) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    // The band's position and size define the image: the file is 12 by 3 pixels, and the offset
    // (5, 9) adds no blank rows or columns.
    GrayBand b(5, 9, 12, 3, 40);
    ImoTiffOptions o = Options(IMO_TIFF_CMP_DEFLATE);
    EXPECT_EQ(ImoTiffDumpBand(&dump, 600, 300, &b.band, &ImoFormatGray8Hi, &o, dir.File("one.tif").c_str()), 0);
    Page p = ReadOne("one.tif");
    EXPECT_EQ(p.width, 12u);
    EXPECT_EQ(p.compression, COMPRESSION_DEFLATE);
    ASSERT_EQ(p.rows.size(), 3u);
    EXPECT_EQ(p.rows[2][11], 42);
    // A file that cannot be created gives -4, distinct from the -1 of an unsupported format.
    EXPECT_EQ(ImoTiffDumpBand(&dump, 600, 300, &b.band, &ImoFormatGray8Hi, &o, "/nonexistent-dir/x.tif"), -4);
    EXPECT_TRUE(eng.HasLog("Failed to create TIFF lib object; nm: /nonexistent-dir/x.tif"));
}

// The open creates a new file of mode 0600: it never follows a symbolic link at
// the name and never opens a file that exists. The library's message goes to
// the log, not to standard error.
TEST_F(TiffDump, ExistingNamesAreNeverOpened) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    const std::string victim = dir.File("victim.txt");
    { std::ofstream(victim) << "keep me"; }
    ASSERT_EQ(symlink(victim.c_str(), dir.File("link.tif").c_str()), 0);
    // The target does not exist, so an open that followed the link would create it; the lstat
    // further down looks for exactly that.
    ASSERT_EQ(symlink(dir.File("nowhere").c_str(), dir.File("dangling.tif").c_str()), 0);
    { std::ofstream(dir.File("old.tif")) << std::string(5000, 'x'); }
    for (const char *name : {"link.tif", "dangling.tif", "old.tif"}) {
        SCOPED_TRACE(name);
        eng.logs.clear();
        const std::string path = dir.File(name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Open(name, ImoFormatGray1, 8, 1), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(eng.logs.size(), 2u) << eng.LogText();
        EXPECT_EQ(eng.logs[0].iLevel, 2);
        EXPECT_EQ(eng.logs[0].function, "TIFFOpen");
        // All three names fail with EEXIST, as an exclusive create does for a regular file and for
        // a symbolic link, whether or not the link's target exists.
        EXPECT_EQ(eng.logs[0].text, path + ": Cannot open; err: " + std::to_string(EEXIST) + "; nm: " + path);
        EXPECT_EQ(eng.logs[1].iLevel, 1);
        EXPECT_EQ(eng.logs[1].text, "Failed to create TIFF lib object; nm: " + path);
    }
    EXPECT_EQ(imotest::ReadText(victim), "keep me");
    struct stat st {};
    EXPECT_NE(lstat(dir.File("nowhere").c_str(), &st), 0) << "a dangling link creates no file";
    ASSERT_EQ(stat(dir.File("old.tif").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5000) << "an existing file keeps its contents";

    const mode_t mask = umask(0);  // the mode comes from the open, not from a lenient umask
    ImoTiffImage *img = Open("new.tif", ImoFormatGray1, 8, 1);
    // Restored before the assertion, which could otherwise leave the test program with an empty
    // umask for the tests that follow.
    umask(mask);
    ASSERT_NE(img, nullptr);
    ImoTiffClose(img);
    ASSERT_EQ(stat(dir.File("new.tif").c_str(), &st), 0);
    // The mask covers the set-ID and sticky bits too, so the mode must be exactly read and write
    // for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadOne("new.tif").rows.size(), 1u);
}

// A file that cannot take its rows (here a file size limit, in a child
// process): the band is refused with -1 once a row failed, later rows are not
// tried, and the library's messages reach the log as one warning with the
// file's name plus their number at close, never standard error.
TEST_F(TiffDump, WriteFailureGivesTheFileUp) {
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    const std::string path = dir.File("limited.tif");
    // The lowered limit and the ignored signal last for the life of a process, hence the child.
    // InChild ends it with _exit, so the fixture's destructors do not run there and the directory
    // remains the parent's to remove.
    imotest::tiff::InChild([&] {
        // Going over the size limit raises SIGXFSZ, whose default action ends the process.
        // Ignored, it lets the write fail with an error that libtiff can report.
        signal(SIGXFSZ, SIG_IGN);
        // Uncompressed rows take 2000 bytes each, so the first band's 4000 bytes fit below 8192
        // and the 60000 bytes of the second do not.
        struct rlimit lim = {8192, 8192};
        // Leaves with a non-zero status, which InChild reports as a failure, since without the
        // limit the rest would prove nothing.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
        ImoTiffOptions o = Options(IMO_TIFF_CMP_NONE);
        testing::internal::CaptureStderr();
        ImoTiffImage *img = Open("limited.tif", ImoFormatGray8Hi, 2000, 40, &o);
        EXPECT_NE(img, nullptr);
        if (img != nullptr) {
            GrayBand first(0, 0, 2000, 2), rest(0, 2, 2000, 30);
            EXPECT_EQ(ImoTiffBand(img, &first.band), 0) << "two rows fit";
            EXPECT_EQ(ImoTiffBand(img, &rest.band), -1) << "the rows beyond the limit fail the band";
            EXPECT_EQ(img->bWriteFailed, 1);
            // Two rows of the first band and thirty of the second. Counting goes on after the
            // failure so that later bands are still judged by their position.
            EXPECT_EQ(img->iScan, 32) << "the rows are counted all the same";
            const uint32_t seen = img->uLibMessages;
            EXPECT_GE(seen, 1u);
            // However many messages the library gave, one entry is logged while writing; the
            // others only raise uLibMessages.
            ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
            EXPECT_EQ(eng.logs[0].iLevel, 2);
            EXPECT_NE(eng.logs[0].text.find("; nm: " + path), std::string::npos) << eng.logs[0].text;
            // The band starts at row 2 while row 32 is next. The result is -10 and not -1, so the
            // order of rows is tested before the earlier write failure.
            EXPECT_EQ(ImoTiffBand(img, &rest.band), -10) << "a band above the next row is still refused";
            ImoTiffClose(img);
            ASSERT_GE(eng.logs.size(), 1u);
            // The entry with the number of messages may or may not appear at close, so its text is
            // checked only when there is a second entry.
            if (eng.logs.size() == 2) {
                EXPECT_EQ(eng.logs[1].function, "ImoTiffClose");
                EXPECT_EQ(eng.logs[1].text.rfind("TIFF library messages for this file: ", 0), 0u) << eng.logs[1].text;
            }
            EXPECT_LE(eng.logs.size(), 2u) << eng.LogText();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    });
}

// ICC profiles from memory, file, resources; locations that fail are logged
// and the image is written without a profile.
TEST_F(TiffDump, Profiles) {
    std::vector<uint8_t> icc(300);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
    const std::string file = dir.File("p.icc");
    { std::ofstream(file, std::ios::binary).write(reinterpret_cast<char *>(icc.data()), long(icc.size())); }
    ASSERT_EQ(mkdir(dir.File("rsc").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("rsc/icm").c_str(), 0755), 0);
    // The same bytes in reverse order, so a comparison shows whether the profile came from the
    // resource files or from memory and p.icc.
    std::vector<uint8_t> rsc(icc.rbegin(), icc.rend());
    // The same data under both ways of naming a resource: resource012.dat is what ID 12 resolves
    // to, and sGray.icm is found by its name.
    for (const char *n : {"rsc/icm/resource012.dat", "rsc/icm/sGray.icm"})
        std::ofstream(dir.File(n), std::ios::binary).write(reinterpret_cast<char *>(rsc.data()), long(rsc.size()));
    // A named string, because the descriptors below store its address as an integer and do not
    // keep it alive.
    const std::string rscDir = dir.File("rsc");

    // The context's profile, preloaded, serves images without options.
    ImoTiffOptions ctx = Options(IMO_TIFF_CMP_LZW);
    // For a memory location the first value is the address and the second the size. The other
    // kinds use the fields differently: a file gives its path first, and a resource gives
    // directory, section, and ID or name in the last three.
    ctx.dataProfile = {IMX_DATALOC_MEMORY, 0, reinterpret_cast<uintptr_t>(icc.data()), icc.size(), 0, 0};
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, &ctx, nullptr), 0);
    ASSERT_NE(dump.pProfile, nullptr);
    EXPECT_EQ(dump.ulProfileSize, icc.size());

    struct Case {
        const char *name;
        CmmDataDesc desc;
        bool bOptions;
        // Empty means that the file has no profile tag at all. A location that fails does not fall
        // back to the context's profile, although that one stays loaded throughout the loop.
        std::vector<uint8_t> want;
        std::string log;
    } cases[] = {
        {"ctx", {}, false, icc, ""},
        {"none", {}, true, icc, ""},  // per-image options naming none: the preloaded one
        {"file", {IMX_DATALOC_FILE, 0, reinterpret_cast<uintptr_t>(file.c_str()), 0, 0, 0}, true, icc, ""},
        {"rscid",
         {IMX_DATALOC_RESOURCE_ID, 0, reinterpret_cast<uintptr_t>("mod"), reinterpret_cast<uintptr_t>(rscDir.c_str()),
          reinterpret_cast<uintptr_t>("icm"), 12},
         true,
         rsc,
         ""},
        {"rscname",
         {IMX_DATALOC_RESOURCE_NAME, 0, 0, reinterpret_cast<uintptr_t>(rscDir.c_str()),
          reinterpret_cast<uintptr_t>("icm"), reinterpret_cast<uintptr_t>("sGray.icm")},
         true,
         rsc,
         ""},
        {"nofile",
         {IMX_DATALOC_FILE, 0, reinterpret_cast<uintptr_t>("/nonexistent.icc"), 0, 0, 0},
         true,
         {},
         "Could not open file; pPath: /nonexistent.icc, err: 2"},
        {"norscid",
         {IMX_DATALOC_RESOURCE_ID, 0, 0, reinterpret_cast<uintptr_t>(rscDir.c_str()),
          reinterpret_cast<uintptr_t>("icm"), 13},
         true,
         {},
         "Could not find or load specified profile resource; pSect: icm; lID: 13; err: 2; ignoring"},
        {"norscname",
         {IMX_DATALOC_RESOURCE_NAME, 0, 0, reinterpret_cast<uintptr_t>(rscDir.c_str()),
          reinterpret_cast<uintptr_t>("icm"), reinterpret_cast<uintptr_t>("x.icm")},
         true,
         {},
         "Could not find or load specified profile resource; pSect: icm; pID: x.icm; err: 2; "},
        {"object",
         {IMX_DATALOC_OBJECT, 0, 1, 0, 0, 0},
         true,
         {},
         "The IMX_DATALOC_OBJECT location is not supported; ignoring"},
        {"bad", {9, 0, 1, 0, 0, 0}, true, {}, "Invalid location type: 9; ignoring"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        eng.logs.clear();
        ImoTiffOptions o = Options(IMO_TIFF_CMP_LZW);
        o.dataProfile = c.desc;
        std::string name = std::string(c.name) + ".tif";
        ImoTiffImage *img = Open(name, ImoFormatGray8Hi, 8, 2, c.bOptions ? &o : nullptr);
        // A profile that cannot be loaded costs the image its profile but not the open itself.
        ASSERT_NE(img, nullptr);
        ImoTiffClose(img);
        Page p = ReadOne(name);
        EXPECT_EQ(p.icc, c.want);
        EXPECT_EQ(p.rows.size(), 2u);
        if (c.log.empty()) {
            EXPECT_TRUE(eng.logs.empty()) << eng.LogText();
        } else {
            ASSERT_EQ(eng.logs.size(), 1u);
            EXPECT_EQ(eng.logs[0].iLevel, 2);
            EXPECT_EQ(eng.logs[0].function, "TiffProfileLoad");
            EXPECT_EQ(eng.logs[0].text, c.log);
        }
    }
}

// A profile file is read by one read call that must bring every byte: a short,
// a partial and an interrupted read each leave the image without a profile,
// logged with the read's error (0 for a read that brought too few bytes).
TEST_F(TiffDump, ProfileFileReadsComingUpShort) {
    std::vector<uint8_t> icc(300, 0x5a);
    const std::string file = dir.File("fault.icc");
    { std::ofstream(file, std::ios::binary).write(reinterpret_cast<char *>(icc.data()), long(icc.size())); }
    // Initialised without a profile, so nothing preloaded could end up in the images.
    ASSERT_EQ(ImoTiffInitialize(&dump, nullptr, nullptr, nullptr), 0);
    struct Case {
        const char *name;
        imotest::ReadFault fault;
        // 0x12c is 300, the full size of the file: the message gives the bytes asked for, not
        // those received. The 4 of the interrupted read is EINTR, which is reported and not
        // retried.
        const char *log;
    } cases[] = {
        {"short", imotest::ReadFault::kShortThenEnd, "Failed to read 0x12c bytes from profile file; err: 0; ignoring"},
        {"partial", imotest::ReadFault::kPartial, "Failed to read 0x12c bytes from profile file; err: 0; ignoring"},
        {"interrupted", imotest::ReadFault::kInterrupt,
         "Failed to read 0x12c bytes from profile file; err: 4; ignoring"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        eng.logs.clear();
        ImoTiffOptions o = Options(IMO_TIFF_CMP_LZW);
        o.dataProfile = {IMX_DATALOC_FILE, 0, reinterpret_cast<uintptr_t>(file.c_str()), 0, 0, 0};
        std::string name = std::string(c.name) + ".tif";
        ImoTiffImage *img = nullptr;
        {
            // The profile is read during the open, so the fault covers that call alone; closing
            // the image and reading it back happen with normal reads.
            imotest::ReadFaultScope fault(file, c.fault, 100);
            img = Open(name, ImoFormatGray8Hi, 8, 2, &o);
            // Shows that the fault really struck. Without it, a profile read by some other route
            // would make the case meaningless.
            EXPECT_GT(fault.Hits(), 0);
        }
        ASSERT_NE(img, nullptr);
        ImoTiffClose(img);
        EXPECT_TRUE(ReadOne(name).icc.empty());
        ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
        EXPECT_EQ(eng.logs[0].function, "TiffProfileLoad");
        EXPECT_EQ(eng.logs[0].text, c.log);
    }
}

}  // namespace

#include "palMemory.h"

namespace {

// Allocation failures, on a default heap too small for the requests. The heap
// is the active one only for this test; it stays until the program ends, so
// that everything taken from it can be given back (frees find their heap by
// address).
TEST(TiffDumpMemory, FailuresAreLoggedAndRefused) {
    imotest::RecordingEngine eng;
    imotest::tiff::TempDir dir;
    // 2 MiB, twice the size of the heap set up below, so that one request is enough to fail
    // whatever else the heap holds.
    const std::string longPattern(2 << 20, 'x');
    std::vector<uint8_t> big(2 << 20, 1);
    const std::string b = dir.File("b.tif"), c = dir.File("c.tif");
    // Room for the log entries, like the long pattern, the big profile and the file names, is made
    // before the small heap becomes active.
    eng.logs.reserve(16);
    ASSERT_EQ(LnxPalMemoryHeapInit(1 << 20, nullptr), 0);

    ImoTiffDump dump{};
    // Results are kept in variables and checked only after the heap has been switched back, so the
    // test framework's own work does not run while the small heap is active.
    const int32_t rPattern = ImoTiffInitialize(&dump, longPattern.c_str(), nullptr, nullptr);
    const bool bPatternNull = dump.pPattern == nullptr;
    ImoTiffOptions o{};
    o.dataProfile = {IMX_DATALOC_MEMORY, 0, reinterpret_cast<uintptr_t>(big.data()), big.size(), 0, 0};
    // A profile that cannot be copied is only logged: the call returns 0 and leaves pProfile null,
    // whereas a pattern that cannot be copied makes it return -3.
    const int32_t rProfile = ImoTiffInitialize(&dump, nullptr, &o, nullptr);
    const bool bProfileNull = dump.pProfile == nullptr;
    // An 8-bit row of 3 << 20 pixels needs a scan buffer of 3145728 bytes, three times the heap,
    // so the open has to return null.
    ImoTiffImage *img = ImoTiffOpen(&dump, 0, 0, 600, 600, 3 << 20, 2, &ImoFormatGray8Hi, nullptr, b.c_str());
    // Has no planes and no pixel pointer. The dump must give up on the scan buffer before it reads
    // any pixel.
    ImoImage band{};
    band.uFormat = OCM_FORMAT_GRAY8_HI;
    band.szImage = {3 << 20, 1};
    const int32_t rDump = ImoTiffDumpBand(&dump, 600, 600, &band, &ImoFormatGray8Hi, nullptr, c.c_str());
    ImoTiffDeinitialize(&dump);
    PalMemoryHeapActiveSet(nullptr);

    EXPECT_EQ(rPattern, -3);
    EXPECT_TRUE(bPatternNull);
    EXPECT_EQ(rProfile, 0);
    EXPECT_TRUE(bProfileNull);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(rDump, -1);
    ASSERT_EQ(eng.logs.size(), 4u) << eng.LogText();
    EXPECT_EQ(eng.logs[0].text, "Failed to duplicate destination pattern");
    // Only the beginning is compared, since the error number that follows is not fixed by the
    // test. The size 0x200000 is the 2 MiB of big.
    EXPECT_EQ(eng.logs[1].text.rfind("Could not allocate space for profile memory; size: 0x200000, err: ", 0), 0u)
        << eng.logs[1].text;
    EXPECT_EQ(eng.logs[2].text, "Failed to resize global scan buffer; sz: 3145728");
    EXPECT_EQ(eng.logs[3].text, "Failed to resize global scan buffer; sz: 3145728");
}

}  // namespace
