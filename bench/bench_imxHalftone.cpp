// bench_imxHalftone: our engine's halftoning of whole 8-bit ink pages into 1-bit
// textures (letter paper at 600 and 1200 dpi, bands of 128 rows) on each processor
// path, the colour conversion of a grey page to ink amounts through the engine's
// Little CMS world (bands of 128 rows into one band of ink, as the filter does), and the figures of each halftone file on a document page
// (BM_ScreenFigures): JBIG-KIT stream bytes and encode time of the halftoned
// page, its compression ratio, the share of isolated dots (dots without a dot
// 4-neighbour) and the tone error of its ramp: the mean absolute difference
// between the ramp's ink and what the engine model of tools/gen/dotGain.h
// prints of its halftone, averaged over boxes of two screen periods, in levels;
// tone_error with the file's tone curves, tone_error_raw (and the other *_raw
// figures) with the same screens without them (the file's tone records left out).
// The generated resources come from IMO_RESOURCE_DIR or ../resources.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

#include "benchEngine.h"
#include "dotGain.h"
#include "imoFormat.h"
#include "imx.h"
#include "imxEngine.h"
#include "imxHalftoneFile.h"
#include "testBand.h"
#include "testFiles.h"

extern "C" {
#include <jbig85.h>
}

namespace {

const ImxTbl *Engine() { return bench::Eng().table; }

// A halftone set with the build's resource `file` loaded for the 1-bit device,
// as the module's document set-up loads it; null when it does not load.
void *LoadHalftoneFrom(const ImxTbl *t, const CmmDataDesc &d) {
    ImoFormat fmt{};
    fmt.uID = OCM_FORMAT_GRAY1;
    fmt.uPlanes = 1;
    fmt.aPlane[0].uBits = 1;
    const ImxHtDesc htDesc = IMX_HT_DESC_THRESHOLD;
    void *ht = t->pfnImxHalftoneCreate();
    if (ht != nullptr && t->pfnImxHalftoneLoad(ht, &d, &fmt, 1, &htDesc) != 0) {
        t->pfnImxHalftoneDestroy(ht);
        ht = nullptr;
    }
    return ht;
}
void *LoadHalftone(const ImxTbl *t, const char *file) {
    static const std::string dir = bench::ResourceDir();
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_RESOURCE_NAME;
    d.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    d.w3 = reinterpret_cast<uintptr_t>("Halftones");
    d.w4 = reinterpret_cast<uintptr_t>(file);
    return LoadHalftoneFrom(t, d);
}

// The halftone file's bytes without its tone records: the same screens as they
// were made, before their curves.
std::vector<uint8_t> WithoutTone(const std::vector<uint8_t> &f) {
    namespace hft = imx::hft;
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at + hft::kHeaderSize <= f.size()) {
        const uint8_t *r = &f[at];
        size_t n = hft::kHeaderSize;
        if (std::memcmp(r, hft::kMagic, 4) == 0) n += hft::Get32(r + hft::kOffDataSize);
        if (std::memcmp(r, hft::kMagicTone, 4) == 0) n += hft::kToneSize;
        if (at + n > f.size()) break;
        if (std::memcmp(r, hft::kMagicTone, 4) != 0) out.insert(out.end(), r, r + n);
        at += n;
    }
    return out;
}
using bench::ResourceDir;

// A page of ink: horizontal ramp with a few dark strokes.
std::vector<uint8_t> Page(int64_t cx, int64_t cy) {
    std::vector<uint8_t> p(static_cast<size_t>(cx * cy));
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            p[static_cast<size_t>(y * cx + x)] = (y % 97 < 3 || x % 151 < 2) ? 255 : static_cast<uint8_t>(x * 255 / cx);
    return p;
}

// Halftones the page of ink at dpi with the file, on the processor path, for a
// host with or without toner saving.
void HalftonePage(benchmark::State &state, int64_t dpi, const char *path, const char *file, bool tonerSave) {
    const ImxTbl *t = Engine();
    if (t == nullptr) {
        state.SkipWithError("engine not found");
        return;
    }
    const int64_t cx = 85 * dpi / 10, cy = 11 * dpi, band = 128;
    ImxEngineSetOption("cpuPaths", path);
    void *host = ImxEngineHostOpen(1);
    ImxEngineHostSetOption(host, "resolution", dpi == 1200 ? "1200" : "600");
    ImxEngineHostSetOption(host, "tonerSave", tonerSave ? "1" : "0");
    void *ht = LoadHalftone(t, file);
    if (ht == nullptr) {
        state.SkipWithError("halftone file not loaded");
        ImxEngineHostClose(host);
        return;
    }
    std::vector<uint8_t> page = Page(cx, cy);
    for (auto _ : state) {
        for (int64_t y = 0; y < cy; y += band) {
            const ImoImage img =
                imotest::InkImage(page.data() + static_cast<size_t>(y * cx), y, cx, std::min(band, cy - y));
            ImoTexture tex{};
            t->pfnImxHalftoneTextureImage(ht, host, &img, &tex);
            benchmark::DoNotOptimize(tex.aPlane[0].pData);
            t->pfnImxTextureFree(&tex);
        }
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * cx * cy / 1e6, benchmark::Counter::kIsRate);
    t->pfnImxHalftoneDestroy(ht);
    ImxEngineHostClose(host);
    ImxEngineSetOption("cpuPaths", "auto");
}
void BM_HalftonePage(benchmark::State &state) {
    static const char *const kPaths[] = {"portable", "ssse3", "auto"};
    const char *path = kPaths[state.range(1)];
    state.SetLabel(path);
    HalftonePage(state, state.range(0), path, "ZEVA.DEFAULT.600x600.hft", false);
}
BENCHMARK(BM_HalftonePage)
    ->ArgsProduct({{600, 1200}, {0, 1, 2}})
    ->ArgNames({"dpi", "path"})
    ->Unit(benchmark::kMillisecond);

// The round dot and error diffusion, each with and without toner saving, at 600 dpi.
void BM_HalftoneMethods(benchmark::State &state) {
    const char *file = state.range(0) == 0 ? "ZEVA.DEFAULT.600x600.hft" : "ZEVA.DIFFUSION.600x600.hft";
    state.SetLabel(std::string(file) + (state.range(1) != 0 ? " tonerSave" : ""));
    HalftonePage(state, 600, "auto", file, state.range(1) != 0);
}
BENCHMARK(BM_HalftoneMethods)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"diffusion", "tonerSave"})
    ->Unit(benchmark::kMillisecond);

// A document page of ink at dpi (letter): grey photographs (smooth blobs), a
// diagram of lines and boxes, lines of text, a ramp 0..255 and a noise field.
// *pRampTop, *pRampRows: where the ramp is (full width).
std::vector<uint8_t> DocumentPage(int64_t cx, int64_t cy, int64_t dpi, int64_t *pRampTop, int64_t *pRampRows) {
    std::vector<uint8_t> p(static_cast<size_t>(cx * cy), 0);
    const double s = static_cast<double>(dpi) / 600.0;
    auto at = [&](int64_t x, int64_t y) -> uint8_t & { return p[static_cast<size_t>(y * cx + x)]; };
    // Photographs: two areas of overlapping soft blobs.
    for (int k = 0; k < 2; ++k) {
        int64_t x0 = static_cast<int64_t>((300 + k * 2300) * s), y0 = static_cast<int64_t>(400 * s);
        int64_t w = static_cast<int64_t>(2000 * s), h = static_cast<int64_t>(1500 * s);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                double u = double(x) / w, v = double(y) / h;
                double g = 0.5 + 0.25 * std::sin(7 * u + 3 * k) * std::cos(5 * v) +
                           0.2 * std::exp(-((u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5)) * 12) -
                           0.15 * std::sin(23 * u * v + k);
                at(x0 + x, y0 + y) = static_cast<uint8_t>(std::clamp(g, 0.0, 1.0) * 255);
            }
    }
    // Diagram: box outlines and diagonals, 3 pixels wide at 600 dpi.
    const int64_t lw = static_cast<int64_t>(3 * s);
    const int64_t dy0 = static_cast<int64_t>(2100 * s), dh = static_cast<int64_t>(1200 * s);
    for (int b = 0; b < 4; ++b) {
        int64_t x0 = static_cast<int64_t>((300 + b * 1150) * s), w = static_cast<int64_t>(900 * s);
        for (int64_t y = dy0; y < dy0 + dh; ++y)
            for (int64_t x = x0; x < x0 + w; ++x) {
                bool edge = y < dy0 + lw || y >= dy0 + dh - lw || x < x0 + lw || x >= x0 + w - lw;
                int64_t d = (x - x0) * dh / w - (y - dy0);
                if (edge || (d >= 0 && d < lw * 2))
                    at(x, y) = 255;
                else if (b % 2 == 1)
                    at(x, y) = 40;  // a light fill
            }
    }
    // Text: rows of glyph-like strokes.
    const int64_t ty0 = static_cast<int64_t>(3500 * s), ty1 = static_cast<int64_t>(5200 * s);
    for (int64_t y = ty0; y < ty1; ++y) {
        int64_t line = static_cast<int64_t>((y - ty0) / (100 * s)), in = static_cast<int64_t>((y - ty0) / s) % 100;
        if (in < 30 || in > 80) continue;
        for (int64_t x = static_cast<int64_t>(300 * s); x < cx - static_cast<int64_t>(300 * s); ++x) {
            int64_t gx = static_cast<int64_t>(x / s) % 40, glyph = static_cast<int64_t>(x / s) / 40;
            uint32_t hsh = static_cast<uint32_t>(glyph * 2654435761u ^ static_cast<uint32_t>(line) * 40503u);
            if (hsh % 7 == 0 || gx >= 30) continue;
            bool stem = gx < 6 || (gx >= 24 && hsh % 3 != 0);
            bool bar = (in < 36 || in > 74 || (in > 52 && in < 58)) && hsh % 2 == 0;
            if (stem || bar) at(x, y) = 255;
        }
    }
    // Ramp and noise field.
    const int64_t ry = static_cast<int64_t>(5400 * s), rh = static_cast<int64_t>(600 * s);
    for (int64_t y = ry; y < ry + rh; ++y)
        for (int64_t x = 0; x < cx; ++x) at(x, y) = static_cast<uint8_t>(x * 256 / cx);
    uint32_t seed = 7;
    for (int64_t y = ry + rh + static_cast<int64_t>(100 * s); y < cy - static_cast<int64_t>(300 * s); ++y)
        for (int64_t x = 0; x < cx; ++x) {
            seed = seed * 1103515245u + 12345u;
            at(x, y) = static_cast<uint8_t>(seed >> 24);
        }
    *pRampTop = ry;
    *pRampRows = rh;
    return p;
}

void BM_ScreenFigures(benchmark::State &state) {
    const ImxTbl *t = Engine();
    static const char *const kFiles[] = {"ZEVA.DEFAULT.600x600.hft", "ZEVA.FINE.600x600.hft",
                                         "ZEVA.DIFFUSION.600x600.hft"};
    const char *file = kFiles[state.range(0)];
    const int64_t dpi = state.range(1);
    state.SetLabel(file);
    const int64_t cx = 85 * dpi / 10, cy = 11 * dpi, band = 128;
    void *ht = LoadHalftone(t, file);
    const std::vector<uint8_t> raw = WithoutTone(imotest::ReadBytes(ResourceDir() + "/Halftones/" + file));
    CmmDataDesc rawDesc{};
    rawDesc.uKind = IMX_DATALOC_MEMORY;
    rawDesc.w1 = reinterpret_cast<uintptr_t>(raw.data());
    rawDesc.w2 = raw.size();
    void *htRaw = LoadHalftoneFrom(t, rawDesc);
    if (ht == nullptr || htRaw == nullptr) {
        state.SkipWithError("halftone file not loaded");
        if (ht != nullptr) t->pfnImxHalftoneDestroy(ht);
        if (htRaw != nullptr) t->pfnImxHalftoneDestroy(htRaw);
        return;
    }
    int64_t rampTop = 0, rampRows = 0;
    const std::vector<uint8_t> ink = DocumentPage(cx, cy, dpi, &rampTop, &rampRows);
    const size_t rb = static_cast<size_t>((cx + 7) / 8);
    // The page halftoned band by band with a set, for a fresh host (diffusion
    // starts from no error).
    auto halftone = [&](void *set, std::vector<uint8_t> &out) {
        out.assign(rb * static_cast<size_t>(cy), 0);
        void *h = ImxEngineHostOpen(1);
        ImxEngineHostSetOption(h, "resolution", dpi == 1200 ? "1200" : "600");
        bool ok = true;
        for (int64_t y = 0; ok && y < cy; y += band) {
            const int64_t rows = std::min(band, cy - y);
            std::vector<uint8_t> part(ink.begin() + y * cx, ink.begin() + (y + rows) * cx);
            const ImoImage img = imotest::InkImage(part.data(), y, cx, rows);
            ImoTexture tex{};
            ok = t->pfnImxHalftoneTextureImage(set, h, &img, &tex) == 0;
            for (int64_t r = 0; ok && r < img.szImage.cy; ++r)
                std::memcpy(
                    &out[static_cast<size_t>(y + r) * rb],
                    static_cast<uint8_t *>(tex.aPlane[0].pData) + static_cast<size_t>(r) * tex.aPlane[0].uStride, rb);
            t->pfnImxTextureFree(&tex);
        }
        ImxEngineHostClose(h);
        return ok;
    };
    std::vector<uint8_t> bits, rawBits;
    if (!halftone(ht, bits) || !halftone(htRaw, rawBits)) {
        state.SkipWithError("halftoning failed");
        t->pfnImxHalftoneDestroy(ht);
        t->pfnImxHalftoneDestroy(htRaw);
        return;
    }
    auto bitOf = [&](const std::vector<uint8_t> &b, int64_t x, int64_t y) -> unsigned {
        if (x < 0 || y < 0 || x >= cx || y >= cy) return 0;
        return (b[static_cast<size_t>(y) * rb + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
    };
    // The share of isolated dots over the page, in percent.
    auto isolatedPct = [&](const std::vector<uint8_t> &b) {
        size_t dots = 0, isolated = 0;
        for (int64_t y = 0; y < cy; ++y)
            for (int64_t x = 0; x < cx; ++x) {
                if (!bitOf(b, x, y)) continue;
                ++dots;
                bool n = bitOf(b, x - 1, y) || bitOf(b, x + 1, y) || bitOf(b, x, y - 1) || bitOf(b, x, y + 1);
                isolated += !n;
            }
        return 100.0 * static_cast<double>(isolated) / static_cast<double>(dots);
    };
    // Tone error of the ramp as printed, boxes of two screen periods (16 pixels at
    // 600 dpi, 24 at 1200): every pixel's printed share (the model's coverage of
    // its cell) against its ink.
    const imx::gen::PrintModel model(imx::gen::SpotFor(static_cast<uint32_t>(dpi)));
    const int64_t box = dpi == 1200 ? 24 : 16;
    auto toneError = [&](const std::vector<uint8_t> &b) {
        std::vector<double> diff(static_cast<size_t>(rampRows * cx));
        for (int64_t y = 0; y < rampRows; ++y)
            for (int64_t x = 0; x < cx; ++x) {
                unsigned pattern = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        pattern |= bitOf(b, x + dx, rampTop + y + dy) << imx::gen::PrintModel::Bit(dx, dy);
                diff[static_cast<size_t>(y * cx + x)] =
                    255.0 * model.Cell(pattern) - ink[static_cast<size_t>((rampTop + y) * cx + x)];
            }
        double err = 0;
        size_t boxes = 0;
        for (int64_t y = 0; y + box <= rampRows; y += box / 2)
            for (int64_t x = 0; x + box <= cx; x += 2) {
                double sum = 0;
                for (int64_t j = 0; j < box; ++j)
                    for (int64_t i = 0; i < box; ++i) sum += diff[static_cast<size_t>((y + j) * cx + x + i)];
                err += std::abs(sum) / double(box * box);
                ++boxes;
            }
        return err / static_cast<double>(boxes);
    };
    const double toned = toneError(bits), untoned = toneError(rawBits);
    // The JBIG-KIT T.85 stream of the page, as the printer gets it.
    auto encode = [&](std::vector<uint8_t> &b) {
        uint64_t n = 0;
        jbg85_enc_state enc;
        jbg85_enc_init(
            &enc, static_cast<unsigned long>(cx), static_cast<unsigned long>(cy),
            [](unsigned char *, size_t k, void *f) { *static_cast<uint64_t *>(f) += k; }, &n);
        jbg85_enc_options(&enc, JBG_TPBON, 128, 8);
        std::vector<uint8_t> zero(rb, 0);
        for (int64_t y = 0; y < cy; ++y) {
            uint8_t *line = &b[static_cast<size_t>(y) * rb];
            jbg85_enc_lineout(&enc, line, y > 0 ? line - rb : zero.data(), y > 1 ? line - 2 * rb : zero.data());
        }
        return n;
    };
    uint64_t bytes = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bytes = encode(bits);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["stream_bytes"] = static_cast<double>(bytes);
    state.counters["stream_bytes_raw"] = static_cast<double>(encode(rawBits));
    state.counters["ratio"] = static_cast<double>(rb * static_cast<size_t>(cy)) / static_cast<double>(bytes);
    state.counters["jbigkit_ms"] = seconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["isolated_pct"] = isolatedPct(bits);
    state.counters["isolated_pct_raw"] = isolatedPct(rawBits);
    state.counters["tone_error"] = toned;
    state.counters["tone_error_raw"] = untoned;
    t->pfnImxHalftoneDestroy(ht);
    t->pfnImxHalftoneDestroy(htRaw);
}
BENCHMARK(BM_ScreenFigures)
    ->ArgsProduct({{0, 1, 2}, {600, 1200}})
    ->ArgNames({"file", "dpi"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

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
    // Band by band into one band of ink, as the filter converts its rows.
    const int64_t band = 128;
    si.szImage = di.szImage = {cx, band};
    for (auto _ : state) {
        for (int64_t y = 0; y + band <= cy; y += band) {
            si.aPlane[0].pData = page.data() + static_cast<size_t>(y * cx);
            t->pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    t->pfnImxCmmWorldDestroy(w);
    t->pfnImxCmmDeinit(h);
}
BENCHMARK(BM_GrayToInkPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
