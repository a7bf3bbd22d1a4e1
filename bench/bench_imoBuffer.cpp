// Output buffer throughput: PJL-line-sized and 32 KiB writes through
// ImoBufferWrite into a host that only counts, against memcpy of the same bytes
// into a 4096-byte area in the same run. Counter x_memcpy: our time over memcpy's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "imoBuffer.h"
#include "imxShim.h"

namespace {

uint64_t gHanded = 0;
int32_t CountingWrite(void *, const void *p, int32_t n) {
    benchmark::DoNotOptimize(p);
    gHanded += static_cast<uint64_t>(n);
    return 0;
}

void Install() {
    static ImxTbl tbl{};
    tbl.ulSize = sizeof tbl;
    tbl.pfnImxJobDataWrite = CountingWrite;
    imo::EngineTableSet(&tbl);
}

double MemcpySeconds(const std::vector<uint8_t> &src, int64_t rounds) {
    std::vector<uint8_t> dst(4096 + src.size());
    size_t used = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
        if (used + src.size() > dst.size()) used = 0;
        std::memcpy(dst.data() + used, src.data(), src.size());
        used += src.size();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BufferWrite(benchmark::State &state) {
    Install();
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> src(n, 0x5A);
    ImoBuffer buf{};
    ImoBufferInit(&buf, nullptr);
    constexpr int kPerIter = 64;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int i = 0; i < kPerIter; ++i) ImoBufferWrite(&buf, src.data(), n);
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ImoBufferFlush(&buf);
    int64_t rounds = static_cast<int64_t>(state.iterations()) * kPerIter;
    state.SetBytesProcessed(rounds * static_cast<int64_t>(n));
    // Long runs go to the host without a copy, so far more rounds fit in the
    // time than memcpy could do: time memcpy on a bounded number and compare
    // per round.
    const int64_t memRounds = std::min<int64_t>(rounds, int64_t{1 << 30} / static_cast<int64_t>(n) + 1);
    const double memPerRound = MemcpySeconds(src, memRounds) / static_cast<double>(memRounds);
    state.counters["x_memcpy"] = (ours / static_cast<double>(rounds)) / memPerRound;
}

BENCHMARK(BM_BufferWrite)->Arg(24)->Arg(32768);

}  // namespace

BENCHMARK_MAIN();
