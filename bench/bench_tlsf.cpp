// TLSF against the fs__ heap manager (called directly, no PAL lock) and glibc
// malloc on the mix of the PAL heap benchmark: small blocks of 16 to 512 bytes
// with 3 in 100 of 32 KiB (encode-queue nodes), a ring of 512 live blocks, and
// per iteration the oldest freed and a new one allocated: one pair. One thread
// (neither manager locks). The summary prints ns per pair and TLSF's ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchMix.h"
#include "palHeapMgr.h"
#include "tlsf.h"

namespace {

constexpr size_t kRing = 512;
constexpr size_t kSizes = bench::kMixSizes;
constexpr size_t kRegion = 64u << 20;

const std::vector<uint32_t> &Sizes() { return bench::MixSizes(); }

struct Tlsf {
    Tlsf() : area(std::malloc(kRegion)), t(tlsf_create(area, kRegion)) {}
    ~Tlsf() { std::free(area); }
    void *Alloc(size_t n) { return tlsf_malloc(t, n); }
    void Free(void *p) { tlsf_free(t, p); }
    void *area;
    tlsf_t t;
};

struct Fs {
    Fs() : area(std::malloc(kRegion)), h(fs__create(area, kRegion)) {}
    ~Fs() {
        __term_heap(h);
        std::free(area);
    }
    void *Alloc(size_t n) { return fs__malloc(h, n); }
    void Free(void *p) { fs__free(h, p); }
    void *area;
    void *h;
};

struct Glibc {
    void *Alloc(size_t n) { return std::malloc(n); }
    void Free(void *p) { std::free(p); }
};

template <class A>
void BM_Pairs(benchmark::State &state) {
    A heap;
    const std::vector<uint32_t> &sizes = Sizes();
    void *ring[kRing];
    size_t next = 0;
    for (void *&p : ring) p = heap.Alloc(sizes[next++ % kSizes]);
    size_t slot = 0;
    for (auto _ : state) {
        heap.Free(ring[slot]);
        void *p = heap.Alloc(sizes[next++ % kSizes]);
        if (!p) {
            state.SkipWithError("allocation failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        ring[slot] = p;
        slot = slot + 1 == kRing ? 0 : slot + 1;
    }
    for (void *p : ring) heap.Free(p);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Pairs, Tlsf)->Name("BM_Tlsf");
BENCHMARK_TEMPLATE(BM_Pairs, Fs)->Name("BM_Fs");
BENCHMARK_TEMPLATE(BM_Pairs, Glibc)->Name("BM_GlibcMalloc");

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    bench::FastestRunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double tlsf = collector.Time("BM_Tlsf");
    const double fs = collector.Time("BM_Fs");
    const double libc = collector.Time("BM_GlibcMalloc");
    std::printf("\nns per alloc/free pair (one thread)\n");
    std::printf("%12s %12s %12s %12s %12s\n", "TLSF", "fs__", "glibc", "TLSF/fs__", "TLSF/glibc");
    if (tlsf > 0 && fs > 0 && libc > 0)
        std::printf("%12.1f %12.1f %12.1f %12.2f %12.2f\n", tlsf, fs, libc, tlsf / fs, tlsf / libc);
    benchmark::Shutdown();
    return 0;
}
