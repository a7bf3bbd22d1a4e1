// PalAlloc/PalFree on the default heap against glibc malloc/free on a
// printer-driver-like mix: small blocks of 16 to 512 bytes with some 32 KiB
// blocks (encode-queue nodes). Every thread keeps a ring of 512 live blocks and
// per iteration frees the oldest and allocates a new one: one pair. Run with one
// thread and with 8; the summary prints ns per pair and PalAlloc/glibc.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "benchMix.h"
#include "palHeapMgr.h"
#include "palMemory.h"

namespace {

constexpr size_t kRing = 512;
constexpr size_t kSizes = bench::kMixSizes;

const std::vector<uint32_t> &Sizes() { return bench::MixSizes(); }

struct Pal {
    static void Attach() { PalMemoryHeapActiveSet(&palMemoryHeap); }
    static void *Alloc(size_t n) { return PalAlloc(n); }
    static void Free(void *p) { PalFree(p); }
};

// The manager alone on a private region: no lock, no active-heap look-up.
struct Manager {
    static void *handle;
    static void Attach() {}
    static void *Alloc(size_t n) { return fs__malloc(handle, n); }
    static void Free(void *p) { fs__free(handle, p); }
};
void *Manager::handle;

struct Glibc {
    static void Attach() {}
    static void *Alloc(size_t n) { return std::malloc(n); }
    static void Free(void *p) { std::free(p); }
};

template <class A>
void BM_Pairs(benchmark::State &state) {
    A::Attach();
    const std::vector<uint32_t> &sizes = Sizes();
    void *ring[kRing];
    size_t next = static_cast<size_t>(state.thread_index()) * 977;
    for (void *&p : ring) p = A::Alloc(sizes[next++ % kSizes]);
    size_t slot = 0;
    for (auto _ : state) {
        A::Free(ring[slot]);
        void *p = A::Alloc(sizes[next++ % kSizes]);
        benchmark::DoNotOptimize(p);
        ring[slot] = p;
        slot = slot + 1 == kRing ? 0 : slot + 1;
    }
    for (void *p : ring) A::Free(p);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(BM_Pairs, Pal)->Name("BM_PalAlloc")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pairs, Manager)->Name("BM_FsManagerOnly")->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Pairs, Glibc)->Name("BM_GlibcMalloc")->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    PalMemoryHeap *heap = nullptr;
    if (LnxPalMemoryHeapInit(256u << 20, &heap) != 0) {
        std::fprintf(stderr, "no default heap\n");
        return 1;
    }
    void *managerRegion = std::malloc(64u << 20);  // the C library's: the default heap is active
    Manager::handle = fs__create(managerRegion, 64u << 20);
    bench::FastestRunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\nns per alloc/free pair (wall time over all pairs of all threads)\n");
    std::printf("%-8s %12s %12s %8s\n", "threads", "PalAlloc", "glibc", "ratio");
    for (int t : {1, 8}) {
        std::string suffix = "/real_time/threads:" + std::to_string(t);
        double pal = collector.Time("BM_PalAlloc" + suffix);
        double libc = collector.Time("BM_GlibcMalloc" + suffix);
        if (pal > 0 && libc > 0) std::printf("%-8d %12.1f %12.1f %8.2f\n", t, pal, libc, pal / libc);
    }
    double mgr = collector.Time("BM_FsManagerOnly/real_time/threads:1");
    double libc1 = collector.Time("BM_GlibcMalloc/real_time/threads:1");
    if (mgr > 0 && libc1 > 0)
        std::printf("fs__ manager alone, 1 thread: %.1f ns per pair, %.2f x glibc\n", mgr, mgr / libc1);
    benchmark::Shutdown();
    std::free(managerRegion);
    return 0;
}
