// Benchmarks of the inflate engine on a 600 dpi page bitmap and on text, zlib-compressed at
// level 6: zlib's inflate, our inflate_skip_inflate and our inflate_skip in the same run.
// Prints MB/s of uncompressed data and, at the end, the ratios to zlib's inflate.
// Goals: inflate_skip at least 1.5x zlib's inflate, inflate_skip_inflate at least 0.8x.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "benchReport.h"
#include "inflateSkip.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint64_t Next(uint64_t &x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// A Letter page at 600 dpi, 1 bit per pixel (5100 x 6600, 638 bytes a row): margins, then
// lines of text 40 rows high made of glyphs 3 bytes wide drawn from a set of 60, 24 rows apart.
Bytes PageBitmap() {
    const size_t stride = 638, rows = 6600;
    Bytes page(stride * rows, 0);
    uint64_t x = 42;
    std::vector<Bytes> glyphs(60, Bytes(3 * 40));
    for (auto &g : glyphs)
        for (size_t i = 0; i < g.size(); ++i)
            g[i] = (i / 3) % 40 < 30 ? static_cast<unsigned char>(Next(x) & Next(x)) : 0;
    for (size_t top = 300; top + 40 < rows - 300; top += 64) {
        size_t col = 60;
        while (col + 3 < stride - 60) {
            if (Next(x) % 7 == 0) {
                col += 2;  // a space
                continue;
            }
            const Bytes &g = glyphs[Next(x) % glyphs.size()];
            for (size_t r = 0; r < 40; ++r)
                for (size_t b = 0; b < 3; ++b) page[(top + r) * stride + col + b] = g[r * 3 + b];
            col += 3;
        }
    }
    return page;
}

// Text of words from a vocabulary of 500 random words.
Bytes Text() {
    uint64_t x = 7;
    std::vector<std::string> vocab(500);
    for (auto &w : vocab) {
        const size_t len = 2 + Next(x) % 8;
        for (size_t i = 0; i < len; ++i) w += static_cast<char>('a' + Next(x) % 26);
    }
    Bytes t;
    while (t.size() < (size_t{4} << 20)) {
        const std::string &w = vocab[(Next(x) % 500) * (Next(x) % 500) / 500];  // frequent words first
        t.insert(t.end(), w.begin(), w.end());
        t.push_back(Next(x) % 12 == 0 ? '\n' : ' ');
    }
    return t;
}

Bytes Compress(const Bytes &d) {
    uLongf n = compressBound(d.size());
    Bytes z(n);
    compress2(z.data(), &n, d.data(), d.size(), 6);
    z.resize(n);
    return z;
}

struct Corpus {
    Bytes plain;
    Bytes packed;
};
const Corpus &Get(int which) {
    static const Corpus bitmap = [] {
        Corpus c{PageBitmap(), {}};
        c.packed = Compress(c.plain);
        return c;
    }();
    static const Corpus text = [] {
        Corpus c{Text(), {}};
        c.packed = Compress(c.plain);
        return c;
    }();
    return which == 0 ? bitmap : text;
}

enum class Engine { kZlib, kOurs, kSkip };

void Run(benchmark::State &state, Engine engine) {
    const Corpus &c = Get(static_cast<int>(state.range(0)));
    Bytes out(c.plain.size());
    for (auto _ : state) {
        z_stream s{};
        const int init = engine == Engine::kZlib ? inflateInit(&s) : inflate_skip_init(&s);
        if (init != Z_OK) {
            state.SkipWithError("init failed");
            break;
        }
        s.next_in = const_cast<unsigned char *>(c.packed.data());
        s.avail_in = static_cast<uInt>(c.packed.size());
        s.next_out = engine == Engine::kSkip ? nullptr : out.data();
        s.avail_out = static_cast<uInt>(out.size());
        int ret = engine == Engine::kZlib   ? inflate(&s, Z_FINISH)
                  : engine == Engine::kOurs ? inflate_skip_inflate(&s, Z_FINISH)
                                            : inflate_skip(&s, Z_FINISH);
        if (ret != Z_STREAM_END || s.total_out != c.plain.size()) state.SkipWithError("stream not decoded");
        benchmark::DoNotOptimize(out.data());
        if (engine == Engine::kZlib)
            inflateEnd(&s);
        else
            inflate_skip_end(&s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.plain.size()));
    state.counters["ratio"] = static_cast<double>(c.plain.size()) / static_cast<double>(c.packed.size());
}

void BM_ZlibInflate(benchmark::State &state) { Run(state, Engine::kZlib); }
void BM_InflateSkipInflate(benchmark::State &state) { Run(state, Engine::kOurs); }
void BM_InflateSkip(benchmark::State &state) { Run(state, Engine::kSkip); }

// Argument 0: page bitmap, 1: text.
BENCHMARK(BM_ZlibInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSkipInflate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateSkip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The three engines' throughput side by side, from the fastest run of each.
void PrintRatios(const bench::FastestRunCollector &runs) {
    const char *const inputs[2] = {"page bitmap", "text"};
    for (int i = 0; i < 2; ++i) {
        const std::string arg = "/" + std::to_string(i);
        const double zlib = runs.Counter("BM_ZlibInflate" + arg, "bytes_per_second");
        const double ours = runs.Counter("BM_InflateSkipInflate" + arg, "bytes_per_second");
        const double skip = runs.Counter("BM_InflateSkip" + arg, "bytes_per_second");
        if (zlib <= 0) continue;
        std::printf(
            "%-11s  zlib inflate %8.1f MB/s  inflate_skip_inflate %8.1f MB/s (%.2fx, goal 0.8x)  "
            "inflate_skip %8.1f MB/s (%.2fx, goal 1.5x)\n",
            inputs[i], zlib / 1e6, ours / 1e6, ours / zlib, skip / 1e6, skip / zlib);
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    bench::FastestRunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    PrintRatios(runs);
    benchmark::Shutdown();
    return 0;
}
