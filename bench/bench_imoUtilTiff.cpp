// Benchmarks of the TIFF dump: an A4 page at 600 dpi (4960 x 7015) as a 1-bit
// grey page and as a 4-bit CMYK page (four 1-bit planes into a palette image),
// without compression and with LZW, dumped through ImoTiffOpen / ImoTiffBand
// (bands of 128 rows) / ImoTiffClose, against libtiff writing the same rows
// (already in the file's layout) directly with TIFFWriteScanline. Prints ms per
// page and, at the end, the dump's time relative to the direct write.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchReport.h"
#include "imoTiff.h"
#include "recordingEngine.h"

namespace {

constexpr int64_t kW = 4960, kH = 7015, kBand = 128;
constexpr int64_t kStride = (kW + 7) / 8;

uint64_t Next(uint64_t &x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// One 1-bit plane like a page of text: lines of glyph-ish bytes with margins.
std::vector<uint8_t> Plane(uint64_t seed) {
    std::vector<uint8_t> p(size_t(kStride * kH), 0);
    uint64_t x = seed;
    for (int64_t top = 300; top + 40 < kH - 300; top += 64)
        for (int64_t r = 0; r < 40; ++r)
            for (int64_t b = 60; b < kStride - 60; ++b)
                if ((b / 3 + top) % 7 != 0) p[size_t((top + r) * kStride + b)] = uint8_t(Next(x) & Next(x));
    return p;
}

struct Pages {
    std::vector<std::vector<uint8_t>> cmyk;  // C, M, Y, K planes; K doubles as the grey page
    std::vector<uint8_t> palette;            // the CMYK planes interleaved: nibble C 8, M 4, Y 2, K 1
    int64_t paletteStride = (4 * kW + 7) / 8;
    Pages() {
        for (uint64_t k = 0; k < 4; ++k) cmyk.push_back(Plane(11 + k));
        palette.assign(size_t(paletteStride * kH), 0);
        for (int64_t y = 0; y < kH; ++y)
            for (int64_t i = 0; i < kW; ++i) {
                uint32_t v = 0;
                for (int k = 0; k < 4; ++k)
                    v = v << 1 | ((cmyk[size_t(k)][size_t(y * kStride + i / 8)] >> (7 - i % 8)) & 1);
                palette[size_t(y * paletteStride + i / 2)] |= uint8_t(i % 2 ? v : v << 4);
            }
    }
};

const Pages &TestPages() {
    static Pages p;
    return p;
}

std::string Dir() {
    static std::string d = [] {
        char t[] = "/tmp/benchImoTiff.XXXXXX";
        return std::string(mkdtemp(t) != nullptr ? t : "/tmp");
    }();
    return d;
}

// Arguments: 0 grey 1-bit, 1 CMYK 4-bit; compression index 0 (none) or 4 (LZW).
void BM_Dump(benchmark::State &state) {
    const bool cmyk = state.range(0) == 1;
    const Pages &pg = TestPages();
    ImoTiffDump dump{};
    ImoTiffOptions o{};
    o.uCompression = uint32_t(state.range(1));
    ImoTiffInitialize(&dump, nullptr, &o, nullptr);
    const std::string name = Dir() + "/dump.tif";
    for (auto _ : state) {
        // The dump never writes over a file that exists: each page gets a fresh name.
        state.PauseTiming();
        std::remove(name.c_str());
        state.ResumeTiming();
        ImoTiffImage *img =
            ImoTiffOpen(&dump, 0, 0, 600, 600, kW, kH, cmyk ? &ImoFormatCMYK4 : &ImoFormatGray1, nullptr, name.c_str());
        if (img == nullptr) {
            state.SkipWithError("ImoTiffOpen failed");
            break;
        }
        for (int64_t y = 0; y < kH; y += kBand) {
            ImoImage b{};
            b.uFormat = cmyk ? OCM_FORMAT_COLOR_CMYK4 : OCM_FORMAT_GRAY1;
            b.ptOrg = {0, y};
            b.szImage = {kW, std::min(kBand, kH - y)};
            b.uPlanes = cmyk ? 4 : 1;
            for (uint32_t k = 0; k < b.uPlanes; ++k) {
                b.aPlane[k].uBits = 1;
                b.aPlane[k].uStride = uint32_t(kStride);
                b.aPlane[k].pData = const_cast<uint8_t *>(&pg.cmyk[cmyk ? k : 3][size_t(y * kStride)]);
            }
            ImoTiffBand(img, &b);
        }
        ImoTiffClose(img);
    }
    ImoTiffDeinitialize(&dump);
}

void BM_LibtiffDirect(benchmark::State &state) {
    const bool cmyk = state.range(0) == 1;
    const Pages &pg = TestPages();
    const uint16_t cmp = state.range(1) == 4 ? COMPRESSION_LZW : COMPRESSION_NONE;
    std::vector<uint16_t> map(48, 0);  // any colour map will do for the timing
    const std::string name = Dir() + "/direct.tif";
    for (auto _ : state) {
        TIFF *t = TIFFOpen(name.c_str(), "w");
        if (t == nullptr) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 600.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 600.0);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kW));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kH));
        TIFFSetField(t, TIFFTAG_COMPRESSION, cmp);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1u);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, cmyk ? 4 : 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, cmyk ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISWHITE);
        if (cmyk) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 16, map.data() + 32);
        const uint8_t *rows = cmyk ? pg.palette.data() : pg.cmyk[3].data();
        const int64_t stride = cmyk ? pg.paletteStride : kStride;
        for (int64_t y = 0; y < kH; ++y) TIFFWriteScanline(t, const_cast<uint8_t *>(rows + y * stride), uint32_t(y), 0);
        TIFFClose(t);
    }
}

void Args(benchmark::internal::Benchmark *b) {
    for (int kind : {0, 1})
        for (int cmp : {0, 4}) b->Args({kind, cmp});
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Dump)->Apply(Args);
BENCHMARK(BM_LibtiffDirect)->Apply(Args);

// The dump against libtiff written directly, from the fastest run of each.
void PrintRatios(const bench::FastestRunCollector &runs) {
    for (int kind : {0, 1})
        for (int cmp : {0, 4}) {
            const std::string arg = "/" + std::to_string(kind) + "/" + std::to_string(cmp);
            const double dump = runs.Time("BM_Dump" + arg), direct = runs.Time("BM_LibtiffDirect" + arg);  // ms
            if (dump <= 0 || direct <= 0) continue;
            std::printf("A4 600 dpi %-10s %-4s  dump %8.1f ms/page  libtiff direct %8.1f ms/page  (%.2fx)\n",
                        kind ? "CMYK 4-bit" : "grey 1-bit", cmp ? "LZW" : "none", dump, direct, dump / direct);
        }
}

}  // namespace

int main(int argc, char **argv) {
    imotest::RecordingEngine engine;  // the module logs through an engine table
    benchmark::Initialize(&argc, argv);
    bench::FastestRunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    PrintRatios(runs);
    benchmark::Shutdown();
    std::string rm = "rm -rf '" + Dir() + "'";
    if (Dir() != "/tmp") std::system(rm.c_str());
    return 0;
}
