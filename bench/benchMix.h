// benchMix: the printer-driver-like request mix shared by the allocator
// benchmarks, so that the heap, TLSF and glibc figures compare like with like
// (their summary lines take the figures from benchReport.h's collector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "benchReport.h"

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

}  // namespace bench
