// Scan converter throughput on A4 600 dpi lines (4960 pixels): each expander
// family and the interleavers over a band of 128 lines (sources and output
// stay in the processor's caches), and the two hot members also over a whole
// page of 7016 lines (main memory). Each is set against memcpy of the same
// output size from a source of that size in the same run. Counters: out_Bps
// (our output bytes per second), memcpy_Bps, ratio (ours over memcpy; the goal
// for the hot members is at least 0.33).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "imoUtil.h"

namespace {

// 4960 is a multiple of 32, so a 1-bit plane line fills exactly 155 words, or 620 bytes, with no
// padding; the sizes worked out below depend on this width.
constexpr uint32_t kWidth = 4960;  // 210 mm at 600 dpi
constexpr uint32_t kBandLines = 128;
constexpr uint32_t kPageLines = 7016;  // 297 mm at 600 dpi

using Line = std::function<void(uint8_t *pOut, uint32_t line, const std::vector<const uint8_t *> &planes)>;

// The entries of bits stand in the order in which run indexes its planes, and there must be one
// for each plane run reads. outBytesPerLine is both the distance between output lines and the size
// given to memcpy, so it sets the reference as well as the layout.
struct Case {
    std::vector<int> bits;   // bits per pixel of each source plane
    size_t outBytesPerLine;  // bytes one line produces
    Line run;
};

// memcpy from a page-aligned source to a destination half a page further on
// in its page. Where the two happened to lie a few bytes apart modulo 4096 (as
// two heap blocks of the same size often do), some processors copy ten times
// slower, and the reference would flatter every ratio set against it.
double MemcpySeconds(size_t bytes, int64_t rounds) {
    constexpr size_t kPage = 4096;
    // The size is rounded up to whole pages, plus one page that leaves room for the half-page
    // shift of dst. A band of 19840-byte lines is 2539520 bytes, exactly 620 pages, so span is 621
    // pages.
    const size_t span = (bytes + kPage - 1) / kPage * kPage + kPage;
    std::vector<uint8_t> buf(2 * span + kPage);
    // Steps forward to the next page boundary: an address 16 bytes into a page moves by 4080. The
    // outer remainder turns a full page into 0 when the buffer is already aligned.
    uint8_t *const src = buf.data() + (kPage - reinterpret_cast<uintptr_t>(buf.data()) % kPage) % kPage;
    uint8_t *const dst = src + span + kPage / 2;
    // Both areas are written before the clock starts, so that first-touch page faults are not
    // counted as copying time.
    std::memset(src, 0x5A, bytes);
    std::memset(dst, 0, bytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
        std::memcpy(dst, src, bytes);
        // Makes the compiler assume the copied bytes are read, so it can't drop the repeated
        // identical copies.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Prepares the planes and the output outside the timed loop, runs the case over kLines lines per
// iteration, then times memcpy for the same number of rounds. The reference is taken afterwards
// because the iteration count is known only once the loop has ended.
void RunCase(benchmark::State &state, const Case &c, uint32_t kLines = kBandLines) {
    // A fixed seed gives the same plane contents each time the library calls the function again
    // with another iteration count, so the runs stay comparable.
    std::mt19937 rng(5);
    std::vector<std::vector<uint8_t>> planes;
    for (int b : c.bits) {
        // Lines are padded to whole 32-bit words: 3 bits per pixel make 14880 bits, which is 465
        // words or 1860 bytes. The row pointers in the timed loop use the same formula, and the
        // two must change together.
        std::vector<uint8_t> p(((kWidth * b + 31) / 32) * 4 * kLines);
        for (auto &v : p) v = static_cast<uint8_t>(rng());
        planes.push_back(std::move(p));
    }
    const size_t outBytes = c.outBytesPerLine * kLines;
    // With pOut 2112 bytes in, 2048 bytes remain behind the last line. The vector's zero fill also
    // touches the output before timing.
    std::vector<uint8_t> outBuf(outBytes + 64 + 4096);
    // Keep the output off the sources' page offsets (no false store-to-load dependencies).
    uint8_t *const pOut = outBuf.data() + 2048 + 64;
    // Allocated once and refilled for each line, which keeps heap calls out of the timed loop.
    std::vector<const uint8_t *> row(planes.size());

    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (uint32_t l = 0; l < kLines; ++l) {
            // Planes of one case may differ in depth, so each has its own line distance: for bits
            // 2, 2, 1, 1 it is 1240, 1240, 620 and 620 bytes.
            for (size_t k = 0; k < planes.size(); ++k)
                row[k] = planes[k].data() + ((kWidth * c.bits[k] + 31) / 32) * 4 * l;
            c.run(pOut + c.outBytesPerLine * l, l, row);
        }
        benchmark::ClobberMemory();
    }
    // Taken before MemcpySeconds runs, so the reference is not counted in our time.
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const int64_t rounds = static_cast<int64_t>(state.iterations());
    // One round copies the whole band or page in a single memcpy, while our side makes one call
    // per line.
    const double ref = MemcpySeconds(outBytes, rounds);
    const double bytes = static_cast<double>(outBytes) * static_cast<double>(rounds);
    // The library derives its own bytes_per_second from this, by default over CPU time; out_Bps
    // below uses the wall clock, so the two can differ.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["out_Bps"] = bytes / ours;
    state.counters["memcpy_Bps"] = bytes / ref;
    // Both sides produce the same number of bytes, so the ratio of times equals out_Bps over
    // memcpy_Bps. If memcpy needs 1 s and we need 3 s, it is 0.33; above 1 we are faster.
    state.counters["ratio"] = ref / ours;
}

// These macros adapt functions taking separate plane pointers to the Line signature and drop the
// line number. The vector is indexed unchecked, so the case's bits list must have at least as many
// entries as the macro reads.
#define EXPAND3(fn) [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) { fn(d, kWidth, p[0], p[1], p[2]); }
#define EXPAND4(fn) \
    [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) { fn(d, kWidth, p[0], p[1], p[2], p[3]); }
#define EXPAND1(fn) [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) { fn(d, kWidth, p[0]); }

// Four output bytes per pixel make 19840 bytes a line. In these expander cases the bit depths add
// up to the number before "to" in the name.
void BM_ExpandCMY3to8(benchmark::State &s) { RunCase(s, {{1, 1, 1}, kWidth * 4, EXPAND3(ImoUtilScanExpandCMY3to8)}); }
void BM_ExpandCMY6to8(benchmark::State &s) { RunCase(s, {{2, 2, 2}, kWidth * 4, EXPAND3(ImoUtilScanExpandCMY6to8)}); }
void BM_ExpandCMY9to8(benchmark::State &s) { RunCase(s, {{3, 3, 3}, kWidth * 4, EXPAND3(ImoUtilScanExpandCMY9to8)}); }
void BM_ExpandCMY12to8(benchmark::State &s) { RunCase(s, {{4, 4, 4}, kWidth * 4, EXPAND3(ImoUtilScanExpandCMY12to8)}); }
void BM_ExpandCMYK4to8(benchmark::State &s) {
    RunCase(s, {{1, 1, 1, 1}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK4to8)});
}
void BM_ExpandCMYK6to8(benchmark::State &s) {
    RunCase(s, {{2, 2, 1, 1}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK6to8)});
}
void BM_ExpandCMYK7to8(benchmark::State &s) {
    RunCase(s, {{2, 2, 2, 1}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK7to8)});
}
void BM_ExpandCMYK8to8(benchmark::State &s) {
    RunCase(s, {{2, 2, 2, 2}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK8to8)});
}
void BM_ExpandCMYK12to8(benchmark::State &s) {
    RunCase(s, {{3, 3, 3, 3}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK12to8)});
}
// The name carries two counts here: 4 + 4 bits in the first two planes and 2 + 2 in the others.
void BM_ExpandCM8YK4to8(benchmark::State &s) {
    RunCase(s, {{4, 4, 2, 2}, kWidth * 4, EXPAND4(ImoUtilScanExpandCM8YK4to8)});
}
void BM_ExpandCMYK16to8(benchmark::State &s) {
    RunCase(s, {{4, 4, 4, 4}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK16to8)});
}
// Six planes are more than the macros pass on, so the lambda is written out.
void BM_ExpandKCMYcm6to8(benchmark::State &s) {
    RunCase(s, {{1, 1, 1, 1, 1, 1}, kWidth * 4, [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanExpandKCMYcm6to8(d, kWidth, p[0], p[1], p[2], p[3], p[4], p[5]);
                }});
}
// One output byte per pixel, 4960 a line. The Gray cases below produce four from the same kind of
// source, so their memcpy reference is four times larger.
void BM_ExpandBlack1to8(benchmark::State &s) { RunCase(s, {{1}, kWidth, EXPAND1(ImoUtilScanExpandBlack1to8)}); }
void BM_ExpandBlack2to8(benchmark::State &s) { RunCase(s, {{2}, kWidth, EXPAND1(ImoUtilScanExpandBlack2to8)}); }
void BM_ExpandBlack3to8(benchmark::State &s) { RunCase(s, {{3}, kWidth, EXPAND1(ImoUtilScanExpandBlack3to8)}); }
void BM_ExpandBlack4to8(benchmark::State &s) { RunCase(s, {{4}, kWidth, EXPAND1(ImoUtilScanExpandBlack4to8)}); }
void BM_ExpandGray1to8(benchmark::State &s) { RunCase(s, {{1}, kWidth * 4, EXPAND1(ImoUtilScanExpandGray1to8)}); }
void BM_ExpandGray2to8(benchmark::State &s) { RunCase(s, {{2}, kWidth * 4, EXPAND1(ImoUtilScanExpandGray2to8)}); }
void BM_ExpandGray3to8(benchmark::State &s) { RunCase(s, {{3}, kWidth * 4, EXPAND1(ImoUtilScanExpandGray3to8)}); }
void BM_ExpandGray4to8(benchmark::State &s) { RunCase(s, {{4}, kWidth * 4, EXPAND1(ImoUtilScanExpandGray4to8)}); }

// Interleavers: the line at pixel position x (0: word aligned; 1: every word realigned).
void BM_InterleaveCMYK4to4(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    // Four bits per pixel need 2480 bytes; the 16 extra pixels add 8 bytes for a line shifted by
    // x. The resulting 2488 is a multiple of 4, so the cast pointer stays word aligned on each
    // line.
    RunCase(s, {{1, 1, 1, 1}, (kWidth + 16) / 2, [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleaveCMYK4to4(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0], p[1], p[2], p[3]);
                }});
}
void BM_InterleaveCMY3to4(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    RunCase(s, {{1, 1, 1}, (kWidth + 16) / 2, [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleaveCMY3to4(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0], p[1], p[2]);
                }});
}
void BM_InterleaveGray1to4(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    RunCase(s, {{1}, (kWidth + 16) / 2, [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleaveGray1to4(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0]);
                }});
}
void BM_InterleaveKH2to2(benchmark::State &s) {
    // Two bits per pixel: 1240 bytes plus 8 spare for the fixed start at pixel 3.
    RunCase(s, {{1, 1}, (kWidth + 32) / 4, [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleaveKH2to2(reinterpret_cast<uint16_t *>(d), 3, kWidth, p[0], p[1]);
                }});
}
void BM_InterleaveGray1to1(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    // One bit per pixel: 620 bytes plus 8 spare, 628 in all, still a multiple of 4.
    RunCase(s, {{1}, (kWidth + 64) / 8, [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleaveGray1to1(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0]);
                }});
}
void BM_Interleave2xGray1to4(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    RunCase(s, {{1, 1}, (kWidth + 16) / 2, [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleave2xGray1to4(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0], p[1]);
                }});
}
void BM_Interleave2xCMY3to8(benchmark::State &s) {
    // One output byte per pixel plus 8 spare gives 4968, a multiple of 8, which keeps the 64-bit
    // pointer aligned from line to line.
    RunCase(s, {{1, 1, 1, 1, 1, 1}, kWidth + 8, [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleave2xCMY3to8(reinterpret_cast<uint64_t *>(d), 0, kWidth, p[0], p[1], p[2], p[3],
                                                   p[4], p[5]);
                }});
}
void BM_Interleave2xCMYK4to8(benchmark::State &s) {
    RunCase(s, {{1, 1, 1, 1, 1, 1, 1, 1}, kWidth + 8, [](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                    ImoUtilScanInterleave2xCMYK4to8(reinterpret_cast<uint64_t *>(d), 0, kWidth, p[0], p[1], p[2], p[3],
                                                    p[4], p[5], p[6], p[7]);
                }});
}

// A page of output is 19840 times 7016 bytes, about 139 MB, and the memcpy reference grows to the
// same size.
void BM_PageExpandCMYK4to8(benchmark::State &s) {
    RunCase(s, {{1, 1, 1, 1}, kWidth * 4, EXPAND4(ImoUtilScanExpandCMYK4to8)}, kPageLines);
}
void BM_PageInterleaveCMYK4to4(benchmark::State &s) {
    const auto x = static_cast<uint32_t>(s.range(0));
    RunCase(s,
            {{1, 1, 1, 1},
             (kWidth + 16) / 2,
             [x](uint8_t *d, uint32_t, const std::vector<const uint8_t *> &p) {
                 ImoUtilScanInterleaveCMYK4to4(reinterpret_cast<uint32_t *>(d), x, kWidth, p[0], p[1], p[2], p[3]);
             }},
            kPageLines);
}

BENCHMARK(BM_ExpandCMY3to8);
BENCHMARK(BM_ExpandCMY6to8);
BENCHMARK(BM_ExpandCMY9to8);
BENCHMARK(BM_ExpandCMY12to8);
BENCHMARK(BM_ExpandCMYK4to8);
BENCHMARK(BM_ExpandCMYK6to8);
BENCHMARK(BM_ExpandCMYK7to8);
BENCHMARK(BM_ExpandCMYK8to8);
BENCHMARK(BM_ExpandCMYK12to8);
BENCHMARK(BM_ExpandCM8YK4to8);
BENCHMARK(BM_ExpandCMYK16to8);
BENCHMARK(BM_ExpandKCMYcm6to8);
BENCHMARK(BM_ExpandBlack1to8);
BENCHMARK(BM_ExpandBlack2to8);
BENCHMARK(BM_ExpandBlack3to8);
BENCHMARK(BM_ExpandBlack4to8);
BENCHMARK(BM_ExpandGray1to8);
BENCHMARK(BM_ExpandGray2to8);
BENCHMARK(BM_ExpandGray3to8);
BENCHMARK(BM_ExpandGray4to8);
// Each Arg registers a separate run whose value the function reads through range(0); functions
// that call range need at least one.
BENCHMARK(BM_InterleaveCMYK4to4)->Arg(0)->Arg(1);
BENCHMARK(BM_InterleaveCMY3to4)->Arg(0)->Arg(1);
BENCHMARK(BM_InterleaveGray1to4)->Arg(0)->Arg(1);
BENCHMARK(BM_InterleaveKH2to2);
// The second run starts at pixel 3 instead of 1.
BENCHMARK(BM_InterleaveGray1to1)->Arg(0)->Arg(3);
BENCHMARK(BM_Interleave2xGray1to4)->Arg(0)->Arg(1);
BENCHMARK(BM_Interleave2xCMY3to8);
BENCHMARK(BM_Interleave2xCMYK4to8);
BENCHMARK(BM_PageExpandCMYK4to8);
BENCHMARK(BM_PageInterleaveCMYK4to4)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
