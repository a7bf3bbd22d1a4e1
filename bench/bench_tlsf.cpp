// TLSF against the fs__ heap manager and glibc malloc on one allocation mix:
// a working set of 1024 slots, each step frees one slot and refills it, sizes
// 16-512 bytes with one request in 32 of 32 KiB. Counters: ns_pair is the time
// of one free + malloc pair; x_fs and x_malloc are TLSF's time over theirs
// (below 1: TLSF is faster), measured in the same run over the same sequence.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "palHeapMgr.h"
#include "tlsf.h"

namespace {

constexpr size_t kSlots = 1024;
constexpr size_t kSteps = 1 << 16;
constexpr size_t kRegion = 64u << 20;

struct Mix {
  std::vector<uint32_t> slot;
  std::vector<uint32_t> size;
};

const Mix &TheMix() {
  static const Mix mix = [] {
    Mix m;
    std::mt19937 rng(2024);
    m.slot.resize(kSteps);
    m.size.resize(kSteps);
    for (size_t i = 0; i < kSteps; ++i) {
      m.slot[i] = static_cast<uint32_t>(rng() % kSlots);
      m.size[i] = (rng() % 32 == 0) ? 32768u : 16u + static_cast<uint32_t>(rng() % 497);
    }
    return m;
  }();
  return mix;
}

struct TlsfHeap {
  TlsfHeap() : area(std::malloc(kRegion)), t(tlsf_create(area, kRegion)) {}
  ~TlsfHeap() { std::free(area); }
  void *Alloc(size_t n) { return tlsf_malloc(t, n); }
  void Free(void *p) { tlsf_free(t, p); }
  void *area;
  tlsf_t t;
};

struct FsHeap {
  FsHeap() : area(std::malloc(kRegion)), h(fs__create(area, kRegion)) {}
  ~FsHeap() {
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

// Runs `rounds` passes over the mix and returns the seconds taken; the slots
// are filled before and emptied after the timed part.
template <typename Heap>
double Run(Heap &heap, int64_t rounds) {
  const Mix &mix = TheMix();
  std::vector<void *> live(kSlots, nullptr);
  for (size_t s = 0; s < kSlots; ++s) live[s] = heap.Alloc(16 + s % 497);
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < kSteps; ++i) {
      void *&p = live[mix.slot[i]];
      heap.Free(p);
      p = heap.Alloc(mix.size[i]);
      if (!p) std::abort();
      *static_cast<volatile char *>(p) = 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (void *p : live) heap.Free(p);
  return seconds;
}

template <typename Heap>
void BM_Pairs(benchmark::State &state) {
  Heap heap;
  double seconds = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    seconds += Run(heap, 1);
    ++rounds;
  }
  state.counters["ns_pair"] = seconds * 1e9 / static_cast<double>(rounds * static_cast<int64_t>(kSteps));
  state.SetItemsProcessed(rounds * static_cast<int64_t>(kSteps));
}

// All three over the same sequence in one run, with TLSF's ratios.
void BM_TlsfRatios(benchmark::State &state) {
  TlsfHeap tlsf;
  FsHeap fs;
  Glibc glibc;
  double tTlsf = 0, tFs = 0, tMalloc = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    tTlsf += Run(tlsf, 1);
    tFs += Run(fs, 1);
    tMalloc += Run(glibc, 1);
    ++rounds;
  }
  const double pairs = static_cast<double>(rounds * static_cast<int64_t>(kSteps));
  state.counters["ns_tlsf"] = tTlsf * 1e9 / pairs;
  state.counters["ns_fs"] = tFs * 1e9 / pairs;
  state.counters["ns_malloc"] = tMalloc * 1e9 / pairs;
  state.counters["x_fs"] = tTlsf / tFs;
  state.counters["x_malloc"] = tTlsf / tMalloc;
}

BENCHMARK_TEMPLATE(BM_Pairs, TlsfHeap)->Name("BM_Tlsf")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pairs, FsHeap)->Name("BM_Fs")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Pairs, Glibc)->Name("BM_Malloc")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TlsfRatios)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
