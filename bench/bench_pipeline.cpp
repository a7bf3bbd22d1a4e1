// bench_pipeline: whole pages through the module's exports with our engine
// (initialise, job, document, sheet, side, bands of 128 rows, side end, job end)
// into /dev/null, for 1-bit input and for 8-bit ink input halftoned through
// ImoTextureImageEx (the host's resolution option set as the filter sets it, so
// 1200 dpi pages take the 1200 dpi screen), at 600 and 1200 dpi on A4. In the same run the bare
// JBIG-KIT T.85 encoding of the same 1-bit page is timed; counter x_jbigkit is
// our time per page over JBIG-KIT's, stream_bytes the length of the page's job.
// Argument worker: the engine's JBIG coding thread (option "jbigWorker") off or on.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "benchEngine.h"
#include "imoFormat.h"
#include "imoKrova.h"
#include "imx.h"

namespace {

// The INI section that names the generated resources for the module.
const std::string &IniFile() {
    static const std::string path = [] {
        std::string p = "/tmp/bench_pipeline.ini";
        std::ofstream(p) << "[bench]\nresourceDir=" << bench::ResourceDir() << "\n";
        return p;
    }();
    return path;
}

using bench::Eng;

struct Page {
    uint32_t w, h, rb;
    std::vector<uint8_t> bits;  // 1-bit input
    std::vector<uint8_t> ink;   // 8-bit input
};

// A4 at the given resolution: printed matter as 1-bit, a ramp with text as ink.
const Page &A4(int dpi) {
    static Page pages[2];
    Page &p = pages[dpi == 1200];
    if (p.bits.empty()) {
        p.w = dpi == 1200 ? 9922 : 4961;
        p.h = dpi == 1200 ? 14032 : 7016;
        p.rb = (p.w + 7) / 8;
        p.bits.assign(size_t(p.rb) * p.h, 0);
        p.ink.assign(size_t(p.w) * p.h, 0);
        const uint32_t s = dpi / 600;
        for (uint32_t y = 0; y < p.h; ++y) {
            const uint32_t in = (y / s) % 50;
            for (uint32_t x = 0; x < p.w; ++x) {
                const uint32_t gx = (x / s) % 14, glyph = (x / s) / 14;
                bool text = in >= 10 && in <= 38 && gx < 11 && x > 300 * s && x + 300 * s < p.w &&
                            ((glyph * 2654435761u) ^ (y / s / 50 * 40503u)) % 6 != 0 && (gx + in) % 5 < 2;
                if (text) p.bits[size_t(y) * p.rb + x / 8] |= uint8_t(0x80 >> (x % 8));
                p.ink[size_t(y) * p.w + x] = text ? 255 : uint8_t(x * 200 / p.w);
            }
        }
    }
    return p;
}

double BareSeconds(const std::vector<uint8_t> &bits, uint32_t w, uint32_t h) {
    const bench::Engine &e = Eng();
    const uint32_t rb = (w + 7) / 8;
    uint64_t bytes = 0;
    auto t0 = std::chrono::steady_clock::now();
    jbg85_enc_state s;
    e.encInit(
        &s, w, h, [](unsigned char *, size_t n, void *f) { *static_cast<uint64_t *>(f) += n; }, &bytes);
    e.encOptions(&s, JBG_TPBON, 128, 8);
    std::vector<uint8_t> zero(rb, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *line = const_cast<uint8_t *>(bits.data()) + size_t(y) * rb;
        e.encLineout(&s, line, y > 0 ? line - rb : zero.data(), y > 1 ? line - 2 * rb : zero.data());
    }
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One job of one page through the exports. With bInk the 8-bit ink is
// halftoned band by band; pHalftoned, when given, receives the 1-bit page, and
// pBytes the length of the stream.
void PrintPage(const Page &p, int dpi, bool bInk, std::vector<uint8_t> *pHalftoned, off_t *pBytes = nullptr) {
    const bench::Engine &e = Eng();
    char tmp[] = "/tmp/bench_pipelineXXXXXX";
    int fd = pBytes != nullptr ? ::mkstemp(tmp) : ::open("/dev/null", O_WRONLY);
    void *hHost = e.hostOpen(fd);
    ImxEngineHostSetOption(hHost, "resolution", dpi == 1200 ? "1200" : "600");  // as the filter does per page
    void *funcs[40] = {};
    ImoState *s = nullptr;
    std::string args = "bench," + IniFile() + ",bench";
    ImoInitializeEx(args.c_str(), e.table, hHost, funcs, &s);
    ImoJobInfo job{};
    ImoJobBeginEx(s, &job);
    ImoDocBeginEx(s, nullptr);
    ImoSheetInfo sheet{};
    sheet.szRes = {dpi, dpi};
    sheet.szPaper = {8268, 11693};
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    ImoSheetBeginEx(s, &sheet);
    ImoSideInfo side{};
    side.rcSide = {0, 0, p.w, p.h};
    ImoSideBeginEx(s, &side);
    std::vector<uint8_t> part;
    for (uint32_t y = 0; y < p.h; y += 128) {
        const uint32_t rows = y + 128 <= p.h ? 128 : p.h - y;
        ImoImage band{};
        band.uFormat = OCM_FORMAT_GRAY1;
        band.ptOrg = {0, y};
        band.szImage = {p.w, rows};
        band.uPlanes = 1;
        ImoTexture tex{};
        if (bInk) {
            part.assign(p.ink.begin() + ptrdiff_t(y) * p.w, p.ink.begin() + ptrdiff_t(y + rows) * p.w);
            ImoImage img = band;
            img.aPlane[0].uBits = 8;
            img.aPlane[0].cx = p.w;
            img.aPlane[0].cy = rows;
            img.aPlane[0].uStride = p.w;
            img.aPlane[0].pData = part.data();
            ImoTextureImageEx(s, &img, &tex);
            band.aPlane[0] = tex.aPlane[0];
            if (pHalftoned)
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(pHalftoned->data() + size_t(y + r) * p.rb,
                                static_cast<uint8_t *>(tex.aPlane[0].pData) + size_t(r) * tex.aPlane[0].uStride, p.rb);
        } else {
            ImoImagePlane &pl = band.aPlane[0];
            pl.uBits = 1;
            pl.bMarked = 1;
            pl.cx = p.w;
            pl.cy = rows;
            pl.uStride = p.rb;
            pl.pData = const_cast<uint8_t *>(p.bits.data()) + size_t(y) * p.rb;
        }
        ImoBand(s, &band);
        if (bInk) e.table->pfnImxTextureFree(&tex);
    }
    ImoSideEnd(s);
    ImoSheetEnd(s);
    ImoDocEndEx(s);
    ImoJobEnd(s);
    ImoDeinitialize(s);
    e.hostClose(hHost);
    if (pBytes != nullptr) {
        *pBytes = ::lseek(fd, 0, SEEK_END);
        ::unlink(tmp);
    }
    ::close(fd);
}

void BM_Page(benchmark::State &state) {
    const int dpi = static_cast<int>(state.range(0));
    const bool bInk = state.range(1) != 0;
    // Read when the module makes its encoders, at the page's start.
    ImxEngineSetOption("jbigWorker", state.range(2) != 0 ? "1" : "0");
    const Page &p = A4(dpi);
    std::vector<uint8_t> halftoned(p.bits.size());
    off_t bytes = 0;
    PrintPage(p, dpi, bInk, bInk ? &halftoned : nullptr, &bytes);  // the bitmap and stream the printer gets
    double ours = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        PrintPage(p, dpi, bInk, nullptr);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double perPage = ours / static_cast<double>(state.iterations());
    const double bare = BareSeconds(bInk ? halftoned : p.bits, p.w, p.h);
    state.counters["pages_per_s"] = 1.0 / perPage;
    state.counters["jbigkit_ms"] = bare * 1e3;
    state.counters["x_jbigkit"] = perPage / bare;
    state.counters["stream_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_Page)
    ->ArgsProduct({{600, 1200}, {0, 1}, {0, 1}})
    ->ArgNames({"dpi", "ink8", "worker"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
