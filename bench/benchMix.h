// benchMix: the printer-driver-like request mix shared by the allocator
// benchmarks, so that the heap, TLSF and glibc figures compare like with like,
// and the reporter that keeps their figures for the summary lines.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

constexpr size_t kMixSizes = 4096;

// Request sizes: 97 in 100 small blocks of 16 to 512 bytes, the rest 32 KiB.
inline const std::vector<uint32_t> &MixSizes() {
    static const std::vector<uint32_t> sizes = [] {
        std::vector<uint32_t> v(kMixSizes);
        uint32_t x = 12345;
        for (uint32_t &s : v) {
            x = x * 1103515245u + 12345u;
            uint32_t r = (x >> 8) % 1000;
            s = r < 30 ? 32768 : 16 + (x >> 12) % 497;
        }
        return v;
    }();
    return sizes;
}

// Prints as the console reporter does and keeps, per benchmark name, the real
// time of its fastest run: with repetitions, the run least disturbed by other
// load on the machine.
class FastestRunCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const double t = r.GetAdjustedRealTime();
            auto it = times_.find(r.benchmark_name());
            if (it == times_.end() || t < it->second) times_[r.benchmark_name()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest real time of that benchmark, 0 when it did not run.
    double Time(const std::string &name) const {
        auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace bench
