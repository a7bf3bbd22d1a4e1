// benchReport: the reporter the benchmark programs with summary lines share. It
// prints as the console reporter does and keeps, per benchmark name, the
// figures of its fastest run for the lines printed after all runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// Keeps the fastest run (real time) of every benchmark: with repetitions, the
// run least disturbed by other load on the machine. Runs that failed or did no
// iteration are left out.
class FastestRunCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
            const double t = r.GetAdjustedRealTime();
            auto it = fastest_.find(r.benchmark_name());
            if (it != fastest_.end() && it->second.time <= t) continue;
            Kept &k = fastest_[r.benchmark_name()];
            k.time = t;
            k.counters.clear();
            for (const auto &[name, counter] : r.counters) k.counters[name] = static_cast<double>(counter);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The fastest real time of that benchmark (in its time unit), 0 when it did not run.
    double Time(const std::string &name) const {
        auto it = fastest_.find(name);
        return it == fastest_.end() ? 0.0 : it->second.time;
    }
    // A counter of that benchmark's fastest run (a rate such as
    // "bytes_per_second" as the console prints it), 0 when it has none.
    double Counter(const std::string &name, const std::string &counter) const {
        auto it = fastest_.find(name);
        if (it == fastest_.end()) return 0.0;
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0.0 : c->second;
    }

private:
    struct Kept {
        double time = 0;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Kept> fastest_;
};

}  // namespace bench
