// bench_imxHalftone: our engine's halftoning of whole 8-bit ink pages into 1-bit
// textures (letter paper at 600 and 1200 dpi, bands of 128 rows), and the colour
// conversion of a grey page to ink amounts through the engine's Little CMS world.
// The generated resources come from IMO_RESOURCE_DIR or ../resources.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchEngine.h"
#include "imoFormat.h"
#include "imx.h"

namespace {

const ImxTbl *Engine() { return bench::Eng().table; }
using bench::ResourceDir;

// A page of ink: horizontal ramp with a few dark strokes.
std::vector<uint8_t> Page(int64_t cx, int64_t cy) {
    std::vector<uint8_t> p(static_cast<size_t>(cx * cy));
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            p[static_cast<size_t>(y * cx + x)] = (y % 97 < 3 || x % 151 < 2) ? 255 : static_cast<uint8_t>(x * 255 / cx);
    return p;
}

void BM_HalftonePage(benchmark::State &state) {
    const ImxTbl *t = Engine();
    if (t == nullptr) {
        state.SkipWithError("engine not found");
        return;
    }
    const int64_t dpi = state.range(0);
    const int64_t cx = 85 * dpi / 10, cy = 11 * dpi, band = 128;
    void *ht = t->pfnImxHalftoneCreate();
    static const std::string dir = ResourceDir();
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_RESOURCE_NAME;
    d.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    d.w3 = reinterpret_cast<uintptr_t>("Halftones");
    d.w4 = reinterpret_cast<uintptr_t>("ZEVA.DEFAULT.600x600.hft");
    ImoFormat fmt{};
    fmt.uID = OCM_FORMAT_GRAY1;
    fmt.uPlanes = 1;
    fmt.aPlane[0].uBits = 1;
    const uint32_t htDesc[2] = {0, 1};
    if (t->pfnImxHalftoneLoad(ht, &d, &fmt, 1, htDesc) != 0) {
        state.SkipWithError("default screen not loaded");
        t->pfnImxHalftoneDestroy(ht);
        return;
    }
    std::vector<uint8_t> page = Page(cx, cy);
    for (auto _ : state) {
        for (int64_t y = 0; y < cy; y += band) {
            ImoImage img{};
            img.uFormat = OCM_FORMAT_GRAY1;
            img.ptOrg = {0, y};
            img.szImage = {cx, std::min(band, cy - y)};
            img.uPlanes = 1;
            img.aPlane[0].uBits = 8;
            img.aPlane[0].cx = cx;
            img.aPlane[0].cy = img.szImage.cy;
            img.aPlane[0].uStride = static_cast<uint32_t>(cx);
            img.aPlane[0].pData = page.data() + static_cast<size_t>(y * cx);
            ImoTexture tex{};
            t->pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex);
            benchmark::DoNotOptimize(tex.aPlane[0].pData);
            t->pfnImxTextureFree(&tex);
        }
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cx * cy / 1e6, benchmark::Counter::kIsRate);
    t->pfnImxHalftoneDestroy(ht);
}
BENCHMARK(BM_HalftonePage)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond);

void BM_GrayToInkPage(benchmark::State &state) {
    const ImxTbl *t = Engine();
    if (t == nullptr) {
        state.SkipWithError("engine not found");
        return;
    }
    const int64_t cx = 5100, cy = 6600;
    void *h = t->pfnImxCmmInit(nullptr);
    static const std::string dir = ResourceDir();
    CmmDataDesc src{}, dst{};
    src.uKind = dst.uKind = IMX_DATALOC_RESOURCE_NAME;
    src.w2 = dst.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    src.w3 = dst.w3 = reinterpret_cast<uintptr_t>("Profiles");
    src.w4 = reinterpret_cast<uintptr_t>("sGray.icm");
    dst.w4 = reinterpret_cast<uintptr_t>("sGrayInv.icm");
    void *w = nullptr;
    if (t->pfnImxCmmWorldCreateEx(h, &src, &dst, 0xFFFFFFFFu, 0, &w) != 0) {
        state.SkipWithError("grey world not made");
        t->pfnImxCmmDeinit(h);
        return;
    }
    std::vector<uint8_t> page = Page(cx, cy), out(page.size());
    ImoImage si{}, di{};
    si.szImage = di.szImage = {cx, cy};
    si.uPlanes = di.uPlanes = 1;
    si.aPlane[0].uBits = di.aPlane[0].uBits = 8;
    si.aPlane[0].uStride = di.aPlane[0].uStride = static_cast<uint32_t>(cx);
    si.aPlane[0].pData = page.data();
    di.aPlane[0].pData = out.data();
    struct {
        uint32_t id, reserved;
        ImoImage *p;
    } sa{0, 0, &si}, da{6, 0, &di};
    for (auto _ : state) {
        t->pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    t->pfnImxCmmWorldDestroy(w);
    t->pfnImxCmmDeinit(h);
}
BENCHMARK(BM_GrayToInkPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
