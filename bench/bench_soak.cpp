// bench_soak: 1000 A4 pages at 600 dpi (SOAK_PAGES to change it) through the
// module's exports with our engine in this process, then through the filter
// program build/bin/rastertokrova fed a raster of as many pages. Each is one
// iteration; the counters are pages per second and, after page 10 and after
// the last page, the resident memory and its anonymous part (kB), the PAL
// heap's bytes in use (module) and the open descriptors, with the change
// between the two in percent. The same figures are printed as one line per run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "benchEngine.h"
#include "../tests/soak/soakRun.h"

namespace {

int Pages() {
    const char *p = std::getenv("SOAK_PAGES");
    const int n = p != nullptr ? std::atoi(p) : 1000;
    return n > imotest::soak::kEarlyPage ? n : imotest::soak::kEarlyPage + 1;
}

void Report(benchmark::State &state, const imotest::soak::Result &r, double seconds, bool bHeap) {
    if (!r.ok) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    state.counters["pages"] = r.pages;
    state.counters["pages_per_s"] = r.pages / seconds;
    state.counters["rss_kb_p10"] = static_cast<double>(r.early.rssKb);
    state.counters["rss_kb_last"] = static_cast<double>(r.last.rssKb);
    state.counters["rss_change_pct"] = 100.0 * imotest::soak::Change(r.early.rssKb, r.last.rssKb);
    state.counters["anon_kb_p10"] = static_cast<double>(r.early.anonKb);
    state.counters["anon_kb_last"] = static_cast<double>(r.last.anonKb);
    state.counters["anon_change_pct"] = 100.0 * imotest::soak::Change(r.early.anonKb, r.last.anonKb);
    if (bHeap) {
        state.counters["heap_b_p10"] = static_cast<double>(r.early.heapBytes);
        state.counters["heap_b_last"] = static_cast<double>(r.last.heapBytes);
        state.counters["heap_change_pct"] = 100.0 * imotest::soak::Change(r.early.heapBytes, r.last.heapBytes);
        state.counters["heap_b_left"] = static_cast<double>(r.heapAfter) - static_cast<double>(r.heapBefore);
    }
    state.counters["fds_p10"] = r.early.fds;
    state.counters["fds_last"] = r.last.fds;
}

void BM_SoakModule(benchmark::State &state) {
    ::setenv("IMO_RESOURCE_DIR", bench::ResourceDir().c_str(), 0);  // the resources the module is pointed at
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const imotest::soak::Result r = imotest::soak::RunModule(Pages());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        imotest::soak::Print("module", r);
        Report(state, r, s, true);
    }
}

void BM_SoakFilter(benchmark::State &state) {
    const std::string build = bench::BuildDir();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const imotest::soak::Result r =
            imotest::soak::RunFilter(build + "/bin/rastertokrova", build + "/ppd/krova.ppd", Pages());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        imotest::soak::Print("filter", r);
        Report(state, r, s, false);
    }
}

BENCHMARK(BM_SoakModule)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SoakFilter)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
