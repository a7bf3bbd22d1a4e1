// End to end: pages go through the module's exports with our engine into a
// printer stream, which the inspector decodes back to the page's dots. A 1-bit
// page must come back unchanged; an 8-bit grey page halftoned through
// ImoTextureImageEx must come back as the engine's own halftone of that page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "testFiles.h"
#include "imoFormat.h"
#include "imoKrova.h"
#include "imoUtil.h"
#include "imxEngine.h"
#include "inspectCore.h"
#include "resourceDesc.h"
#include "testBand.h"

namespace {

using imotest::ResourceDir;

struct TempFile {
    std::string path;
    explicit TempFile(const char *stem) {
        char name[64];
        std::snprintf(name, sizeof name, "/tmp/%sXXXXXX", stem);
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string Read() const { return imotest::ReadText(path); }
};

// A page of W x H dots, 1 bit each, rows of (W + 7) / 8 bytes.
struct Bitmap {
    uint32_t w, h, stride;
    std::vector<uint8_t> bits;
    Bitmap(uint32_t width, uint32_t height) : w(width), h(height), stride((width + 7) / 8), bits(stride * height) {}
};

// Runs one job of one sheet and one side. `band(s, y, rows)` sends the rows
// [y, y + rows) of the side. Returns the stream.
template <typename SendBand>
std::string RunJob(uint32_t w, uint32_t h, int64_t dpi, SendBand band) {
    TempFile ini("e2eIni"), out("e2eOut");
    {
        std::ofstream f(ini.path);
        f << "[e2e]\nresourceDir=" << ResourceDir() << "\n";
    }
    FILE *fOut = std::fopen(out.path.c_str(), "wb");
    void *hHost = ImxEngineHostOpen(fileno(fOut));
    void *funcs[40] = {};
    ImoState *s = nullptr;
    std::string args = "krova," + ini.path + ",e2e";
    EXPECT_EQ(ImoInitializeEx(args.c_str(), ImxEngineTable(), hHost, funcs, &s), 0);
    ImoJobInfo job{};
    EXPECT_EQ(ImoJobBeginEx(s, &job), 0);
    EXPECT_EQ(ImoDocBeginEx(s, nullptr), 0);
    ImoSheetInfo sheet{};
    sheet.szRes = {dpi, dpi};
    sheet.szPaper = {5846, 8268};  // A5 holds every test page
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    EXPECT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ImoSideInfo side{};
    side.rcSide = {0, 0, w, h};
    EXPECT_EQ(ImoSideBeginEx(s, &side), 0);
    const uint32_t kBand = 128;
    for (uint32_t y = 0; y < h; y += kBand) band(s, y, y + kBand <= h ? kBand : h - y);
    EXPECT_EQ(ImoSideEnd(s), 0);
    EXPECT_EQ(ImoSheetEnd(s), 0);
    EXPECT_EQ(ImoDocEndEx(s), 0);
    EXPECT_EQ(ImoJobEnd(s), 0);
    EXPECT_EQ(ImoDeinitialize(s), 0);
    ImxEngineHostClose(hHost);
    std::fclose(fOut);
    return out.Read();
}

krova::inspect::PlaneImage Decode(const std::string &stream) {
    krova::inspect::Options opts;
    opts.decode = true;
    krova::inspect::Job job;
    krova::inspect::Error err;
    bool ok =
        krova::inspect::Inspect(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), opts, &job, &err);
    EXPECT_TRUE(ok) << krova::inspect::FormatError(err);
    if (!ok || job.pages.size() != 1 || job.pages[0].images.empty()) return {};
    return job.pages[0].images[0];
}

ImoImage Band1(const Bitmap &b, uint32_t y, uint32_t rows) {
    return imotest::DeviceBand(&b.bits[static_cast<size_t>(y) * b.stride], y, b.w, rows, b.stride);
}

TEST(KrovaPipeline, OneBitPageComesBackUnchanged) {
    for (int64_t dpi : {600, 1200}) {
        SCOPED_TRACE(dpi);
        Bitmap page(1203, 777);  // a width that is not a multiple of 8
        std::mt19937 rng(3);
        for (uint32_t y = 0; y < page.h; ++y)
            for (uint32_t x = 0; x < page.w; ++x) {
                bool dot = (y / 40 % 2 == 0 && x % 97 < 60 && (x + y) % 3 != 0) || rng() % 50 == 0;
                if (dot) page.bits[y * page.stride + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        std::string stream = RunJob(page.w, page.h, dpi, [&](ImoState *s, uint32_t y, uint32_t rows) {
            ImoImage band = Band1(page, y, rows);
            EXPECT_EQ(ImoBand(s, &band), 0);
        });
        EXPECT_NE(stream.find(dpi == 1200 ? "@PJL SET RESOLUTION=1200\r\n" : "@PJL SET RESOLUTION=600\r\n"),
                  std::string::npos);
        krova::inspect::PlaneImage img = Decode(stream);
        ASSERT_EQ(img.width, page.w);
        ASSERT_EQ(img.height, page.h);
        EXPECT_EQ(img.bits, page.bits);
    }
}

// Ink amounts of a test page: a horizontal ramp, a few dark strokes, a blank strip.
std::vector<uint8_t> GreyPage(uint32_t w, uint32_t h) {
    std::vector<uint8_t> ink(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t v = static_cast<uint8_t>(x * 255 / (w - 1));
            if (y % 100 < 6) v = 255;  // strokes
            if (x % 150 < 3) v = 200;
            if (y > h - 40) v = 0;  // blank strip
            ink[static_cast<size_t>(y) * w + x] = v;
        }
    return ink;
}

TEST(KrovaPipeline, GreyPageIsHalftonedByTheEngine) {
    const uint32_t w = 1000, h = 600;
    std::vector<uint8_t> ink = GreyPage(w, h);

    // The module passes the ink through its tone table before the engine sees it.
    uint16_t lut[768];
    LookupTableMatrix(lut, 0, 0);
    std::vector<uint8_t> toned(ink);
    for (auto &b : toned) b = static_cast<uint8_t>(lut[b]);

    // The engine's halftone of the whole page, directly through its table.
    const ImxTbl *eng = ImxEngineTable();
    void *hHt = eng->pfnImxHalftoneCreate();
    ASSERT_NE(hHt, nullptr);
    const CmmDataDesc d = imotest::GeneratedResource("Halftones", "ZEVA.DEFAULT.600x600.hft");
    const ImxHtDesc htDesc = IMX_HT_DESC_THRESHOLD;
    ASSERT_EQ(eng->pfnImxHalftoneLoad(hHt, &d, &ImoFormatGray1, 1, &htDesc), 0);
    const ImoImage whole = imotest::InkImage(toned.data(), 0, w, h);
    ImoTexture direct{};
    ASSERT_EQ(eng->pfnImxHalftoneTextureImage(hHt, nullptr, &whole, &direct), 0);
    Bitmap expect(w, h);
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&expect.bits[y * expect.stride],
                    static_cast<uint8_t *>(direct.aPlane[0].pData) + static_cast<size_t>(y) * direct.aPlane[0].uStride,
                    expect.stride);
    eng->pfnImxTextureFree(&direct);
    eng->pfnImxHalftoneDestroy(hHt);

    std::string stream = RunJob(w, h, 600, [&](ImoState *s, uint32_t y, uint32_t rows) {
        std::vector<uint8_t> part(ink.begin() + static_cast<ptrdiff_t>(y) * w,
                                  ink.begin() + static_cast<ptrdiff_t>(y + rows) * w);
        ImoImage img = imotest::InkImage(part.data(), y, w, rows);
        ImoTexture tex{};
        ASSERT_EQ(ImoTextureImageEx(s, &img, &tex), 0);
        ImoImage band{};
        band.uFormat = tex.uFormat;
        band.ptOrg = tex.ptOrg;
        band.szImage = {w, rows};
        band.uPlanes = tex.uPlanes;
        band.aPlane[0] = tex.aPlane[0];
        EXPECT_EQ(ImoBand(s, &band), 0);
        ImxEngineTable()->pfnImxTextureFree(&tex);
    });
    krova::inspect::PlaneImage img = Decode(stream);
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    EXPECT_EQ(img.bits, expect.bits);
    size_t dots = 0;
    for (uint8_t b : img.bits) dots += static_cast<size_t>(__builtin_popcount(b));
    EXPECT_GT(dots, static_cast<size_t>(w) * h / 4);
    EXPECT_LT(dots, static_cast<size_t>(w) * h * 3 / 4);
}

}  // namespace
