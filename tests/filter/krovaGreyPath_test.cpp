// Tests of the grey path end to end: an 8-bit grey raster printed by the built
// filter with each halftone choice, at 600 and 1200 dpi, decoded (by JBIG-KIT
// and by krova-inspect --pbm), is dot for dot the engine's own halftone of the
// same page. The page is made the module's way first: the filter's sGray source
// profile into the module's grey profile (sGrayInv.icm) through the engine's
// colour world, then the module's tone table for the job's contrast and
// brightness (at the PPD's defaults, 0 and 0, every level stays itself; no
// toner saving), then the engine's halftone of the same file for a host at the
// page's resolution.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "imoFormat.h"
#include "imoKrova.h"
#include "imoUtil.h"
#include "imx.h"
#include "imxEngine.h"
#include "krovaHost.h"
#include "krovaStream.h"
#include "rasterFiles.h"

using namespace krovatest;

namespace {

using imotest::Env;

const ImxTbl &T() { return *ImxEngineTable(); }

// The ink of the test page at (x, y) of a w x h raster: a ramp over every level,
// then blocks of scattered levels, then a smooth field with solid white and black
// bars, so that each screen is met at every level and many phases.
unsigned PageInk(unsigned x, unsigned y, unsigned w, unsigned h) {
    if (y < h / 3) return w > 1 ? x * 255 / (w - 1) : 0;
    if (y < 2 * h / 3) return ((x / 5) * 37u + (y / 3) * 101u + (x * y) % 7u) & 255u;
    if (x % 97 < 6) return (x / 97) % 2 ? 255 : 0;
    return (x * 3 + y * 2) % 256;
}

// The filter's sGray source profile (D50 white, the sRGB tone curve) as bytes.
std::vector<uint8_t> SGrayProfile() {
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsHPROFILE gray = curve != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr;
    if (curve != nullptr) cmsFreeToneCurve(curve);
    std::vector<uint8_t> bytes;
    cmsUInt32Number size = 0;
    if (gray != nullptr && cmsSaveProfileToMem(gray, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(gray, bytes.data(), &size)) bytes.clear();
    }
    if (gray != nullptr) cmsCloseProfile(gray);
    return bytes;
}

// The raster's grey (0 black, 255 white) as the module turns it into ink: through
// the engine's colour world from the sGray profile to the module's grey profile,
// with the intent and flags the module asks for, then through the tone table the
// module makes for the contrast and brightness (more brightness, less ink).
bool ModuleInk(const std::vector<uint8_t> &grey, int64_t w, int64_t h, int contrast, int brightness,
               std::vector<uint8_t> *ink, std::string *why) {
    const std::vector<uint8_t> sgray = SGrayProfile();
    if (sgray.empty()) return *why = "sGray profile not made", false;
    static const std::string dir = Env("IMO_RESOURCE_DIR");
    CmmDataDesc src{}, dst{};
    src.uKind = IMX_DATALOC_MEMORY;
    src.w1 = reinterpret_cast<uintptr_t>(sgray.data());
    src.w2 = sgray.size();
    dst.uKind = IMX_DATALOC_RESOURCE_NAME;
    dst.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    dst.w3 = reinterpret_cast<uintptr_t>("Profiles");
    dst.w4 = reinterpret_cast<uintptr_t>("sGrayInv.icm");
    void *cmm = T().pfnImxCmmInit(nullptr);
    void *world = nullptr;
    if (T().pfnImxCmmWorldCreateEx(cmm, &src, &dst, 0xFFFFFFFFu, 0, &world) != 0) {
        T().pfnImxCmmDeinit(cmm);
        return *why = "grey world not made", false;
    }
    ink->assign(grey.size(), 0);
    ImoImage si{}, di{};
    si.uFormat = di.uFormat = OCM_FORMAT_GRAY8_HI;
    si.szImage = di.szImage = {w, h};
    si.uPlanes = di.uPlanes = 1;
    si.aPlane[0].uBits = di.aPlane[0].uBits = 8;
    si.aPlane[0].bMarked = di.aPlane[0].bMarked = 1;
    si.aPlane[0].cx = di.aPlane[0].cx = w;
    si.aPlane[0].cy = di.aPlane[0].cy = h;
    si.aPlane[0].uStride = di.aPlane[0].uStride = static_cast<uint32_t>(w);
    si.aPlane[0].pData = const_cast<uint8_t *>(grey.data());
    di.aPlane[0].pData = ink->data();
    ImoColorImage from{krova::kProfileSgray, 0, &si}, to{krova::kProfileDeviceGray, 0, &di};
    const int32_t rc = T().pfnImxCmmWorldApplyImageEx(world, &from, &to, 0);
    T().pfnImxCmmWorldDestroy(world);
    T().pfnImxCmmDeinit(cmm);
    if (rc != 0) return *why = "grey conversion failed", false;
    uint16_t lut[3 * 256];
    LookupTableMatrix(lut, contrast, -brightness);
    for (uint8_t &v : *ink) v = static_cast<uint8_t>(lut[v]);
    return true;
}

// The engine's halftone of the ink page placed at (x0, y0), for a host at dpi
// with the file: one bit per pixel, one byte each.
bool EngineHalftone(const char *file, unsigned dpi, std::vector<uint8_t> &ink, int64_t w, int64_t h, int64_t x0,
                    int64_t y0, std::vector<uint8_t> *dots) {
    static const std::string dir = Env("IMO_RESOURCE_DIR");
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_RESOURCE_NAME;
    d.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    d.w3 = reinterpret_cast<uintptr_t>("Halftones");
    d.w4 = reinterpret_cast<uintptr_t>(file);
    ImoFormat fmt{};
    fmt.uID = OCM_FORMAT_GRAY1;
    fmt.uDepth = 1;
    fmt.uPlanes = 1;
    fmt.aPlane[0].uBits = 1;
    const uint32_t htDesc[2] = {0, 1};
    void *ht = T().pfnImxHalftoneCreate();
    void *host = ImxEngineHostOpen(1);
    ImxEngineHostSetOption(host, "resolution", std::to_string(dpi).c_str());
    bool ok = T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, htDesc) == 0;
    ImoImage img{};
    img.uFormat = OCM_FORMAT_GRAY1;
    img.ptOrg = {x0, y0};
    img.szImage = {w, h};
    img.uPlanes = 1;
    img.aPlane[0].uBits = 8;
    img.aPlane[0].bMarked = 1;
    img.aPlane[0].cx = w;
    img.aPlane[0].cy = h;
    img.aPlane[0].uStride = static_cast<uint32_t>(w);
    img.aPlane[0].pData = ink.data();
    ImoTexture tex{};
    ok = ok && T().pfnImxHalftoneTextureImage(ht, host, &img, &tex) == 0;
    if (ok) {
        dots->assign(static_cast<size_t>(w * h), 0);
        const ImoImagePlane &p = tex.aPlane[0];
        for (int64_t y = 0; y < h; ++y) {
            const auto *row = static_cast<const uint8_t *>(p.pData) + static_cast<size_t>(y) * p.uStride;
            for (int64_t x = 0; x < w; ++x) (*dots)[static_cast<size_t>(y * w + x)] = (row[x / 8] >> (7 - x % 8)) & 1;
        }
        T().pfnImxTextureFree(&tex);
    }
    ImxEngineHostClose(host);
    T().pfnImxHalftoneDestroy(ht);
    return ok;
}

struct Case {
    const char *label;
    const char *file;
    unsigned dpi;
    int contrast = 0, brightness = 0;  // PPD choices; 0 is the default
};

class GreyPathTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        build_ = Env("IMO_BUILD_DIR");
        ASSERT_FALSE(build_.empty()) << "IMO_BUILD_DIR is not set";
        ASSERT_FALSE(Env("IMO_RESOURCE_DIR").empty()) << "IMO_RESOURCE_DIR is not set";
        char tmpl[] = "/tmp/krovagrey.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty() && !HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    std::string build_, dir_;
};

TEST_P(GreyPathTest, FilterPrintsTheEnginesHalftoneDotForDot) {
    const Case &c = GetParam();
    // A strip of the page, a little over a band of rows below and above the
    // raster's first band boundary, every level across it.
    RasterParams params;
    params.colorSpace = CUPS_CSPACE_W;
    params.bitsPerColor = 8;
    params.dpi = c.dpi;
    params.width = 640 * c.dpi / 600 + 3;
    params.height = 420 * c.dpi / 600;
    params.mode = CUPS_RASTER_WRITE_COMPRESSED;
    const unsigned w = params.width, h = params.height;
    params.ink = [w, h](unsigned x, unsigned y, unsigned) { return PageInk(x, y, w, h); };
    const std::string raster = dir_ + "/grey.ras";
    ASSERT_TRUE(WriteRaster(raster, params));

    std::string options = std::string("OCM_halftone=") + c.file;
    if (c.contrast != 0) options += " Contrast=" + std::to_string(c.contrast);
    if (c.brightness != 0) options += " Brightness=" + std::to_string(c.brightness);
    const RunResult r = krovatest::Run({build_ + "/bin/rastertokrova", "5", "tester", "grey", "1", options, raster},
                                       {"PPD=" + build_ + "/ppd/krova.ppd"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << st.error;
    ASSERT_EQ(st.pages.size(), 1u);
    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    // The inspector, as a user would look at the job, sees the same page.
    {
        const std::string job = dir_ + "/grey.krova", pbm = dir_ + "/pbm";
        std::ofstream(job, std::ios::binary) << r.out;
        ASSERT_TRUE(::mkdir(pbm.c_str(), 0755) == 0 || errno == EEXIST);
        const RunResult ins = krovatest::Run({build_ + "/bin/krova-inspect", "--pbm", pbm, job}, {}, "", dir_);
        ASSERT_EQ(ins.status, 0) << ins.err;
        const std::string head = "P4\n" + std::to_string(bm.width) + " " + std::to_string(bm.height) + "\n";
        EXPECT_EQ(ReadFile(pbm + "/page-001-plane-0.pbm"), head + std::string(bm.bits.begin(), bm.bits.end()))
            << c.label << ": the inspector's page differs from the decoded stream";
    }

    // The same page by the engine directly. The raster holds grey, 0 black.
    std::vector<uint8_t> grey(size_t{w} * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) grey[size_t{y} * w + x] = static_cast<uint8_t>(255 - PageInk(x, y, w, h));
    std::vector<uint8_t> ink, dots;
    std::string why;
    ASSERT_TRUE(ModuleInk(grey, w, h, c.contrast, c.brightness, &ink, &why)) << why;
    const int64_t x0 = int64_t{params.marginPt} * c.dpi / 72, y0 = x0;
    ASSERT_TRUE(EngineHalftone(c.file, c.dpi, ink, w, h, x0, y0, &dots)) << c.file;

    ASSERT_GE(bm.width, x0 + w);
    ASSERT_GE(bm.height, y0 + h);
    uint64_t wrong = 0, black = 0;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const bool got = bm.At(static_cast<uint32_t>(x0 + x), static_cast<uint32_t>(y0 + y));
            const bool want = dots[size_t{y} * w + x] != 0;
            black += got;
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << c.label << ": raster pixel " << x << "," << y << " printed " << got << ", engine "
                              << want << " (ink " << int(ink[size_t{y} * w + x]) << ")";
        }
    EXPECT_EQ(wrong, 0u) << c.label;
    EXPECT_EQ(bm.Black(0, 0, bm.width, static_cast<uint32_t>(y0)), 0u) << c.label << ": above the raster";
    EXPECT_EQ(bm.Black(0, static_cast<uint32_t>(y0 + h), bm.width, bm.height), 0u) << c.label << ": below";
    // Not a blank or solid page (the curves print fewer dots than the ink asks,
    // most at 1200 dpi, where each dot prints largest).
    EXPECT_GT(black, uint64_t{w} * h / 20) << c.label;
    EXPECT_LT(black, uint64_t{w} * h * 7 / 8) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Filter, GreyPathTest,
    ::testing::Values(Case{"round_dot_600", "ZEVA.DEFAULT.600x600.hft", 600},
                      Case{"round_dot_1200", "ZEVA.DEFAULT.600x600.hft", 1200},
                      Case{"fine_600", "ZEVA.FINE.600x600.hft", 600}, Case{"fine_1200", "ZEVA.FINE.600x600.hft", 1200},
                      Case{"diffusion_600", "ZEVA.DIFFUSION.600x600.hft", 600},
                      Case{"diffusion_1200", "ZEVA.DIFFUSION.600x600.hft", 1200},
                      Case{"round_dot_600_contrast_20_brightness_minus_10", "ZEVA.DEFAULT.600x600.hft", 600, 20, -10},
                      Case{"diffusion_1200_contrast_minus_20_brightness_30", "ZEVA.DIFFUSION.600x600.hft", 1200, -20,
                           30}),
    [](const auto &pi) { return std::string(pi.param.label); });

}  // namespace
