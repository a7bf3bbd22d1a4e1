// PalAlloc, PalRealloc and PalFree on the default heap from 8 threads at once:
// four PAL threads (they inherit the heap) and four other threads that attach
// themselves. Each keeps a shadow of its blocks and their contents; some blocks
// are handed to other threads to be freed there. Afterwards the whole heap is
// walked: nothing may be left in use. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "../palMemOpsCheck.h"
#include "palMemory.h"
#include "palThread.h"

namespace {

struct Shared {
    std::mutex lock;
    std::vector<std::pair<unsigned char *, uint64_t>> handOver;  // blocks for someone else to free
    std::atomic<int> failures{0};
    std::atomic<int> outOfMemory{0};
};

Shared *gShared;

uint8_t Pattern(uint64_t seed, uint64_t i) { return static_cast<uint8_t>(seed * 31 + i * 7); }

void Fill(unsigned char *p, uint64_t n, uint64_t seed) {
    for (uint64_t i = 0; i < n; ++i) p[i] = Pattern(seed, i);
}

bool Intact(const unsigned char *p, uint64_t n, uint64_t seed) {
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] != Pattern(seed, i)) return false;
    return true;
}

void Work(uint64_t id) {
    struct Live {
        unsigned char *p;
        uint64_t n;
        uint64_t seed;
    };
    std::mt19937_64 rng(1000 + id);
    Live live[64];
    int count = 0;
    for (int step = 0; step < 20000; ++step) {
        uint32_t op = rng() % 100;
        if (count < 64 && (count == 0 || op < 45)) {
            uint64_t n = (rng() % 10 == 0) ? 32768 : 16 + rng() % 497;
            auto *p = static_cast<unsigned char *>(PalAlloc(n));
            if (p == nullptr) {
                gShared->outOfMemory++;
                continue;
            }
            uint64_t seed = id * 1000003 + step;
            Fill(p, n, seed);
            live[count++] = {p, n, seed};
            continue;
        }
        int k = static_cast<int>(rng() % count);
        Live l = live[k];
        if (!Intact(l.p, l.n, l.seed)) gShared->failures++;
        if (op < 75) {
            PalFree(l.p);
            live[k] = live[--count];
        } else if (op < 85) {
            std::lock_guard<std::mutex> g(gShared->lock);
            gShared->handOver.emplace_back(l.p, l.n);
            live[k] = live[--count];
        } else {
            uint64_t n = 16 + rng() % 2000;
            auto *q = static_cast<unsigned char *>(PalRealloc(l.p, n));
            if (q == nullptr) {
                gShared->outOfMemory++;
                continue;
            }
            if (!Intact(q, std::min(n, l.n), l.seed)) gShared->failures++;
            Fill(q, n, l.seed);
            live[k] = {q, n, l.seed};
        }
        if (step % 64 == 0) {
            std::pair<unsigned char *, uint64_t> other{nullptr, 0};
            {
                std::lock_guard<std::mutex> g(gShared->lock);
                if (!gShared->handOver.empty()) {
                    other = gShared->handOver.back();
                    gShared->handOver.pop_back();
                }
            }
            if (other.first != nullptr) PalFree(other.first);
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!Intact(live[i].p, live[i].n, live[i].seed)) gShared->failures++;
        PalFree(live[i].p);
    }
}

int32_t PalWorker(uint64_t id) {
    Work(id);
    return 0;
}

TEST(PilMemoryThreads, EightThreadsOnTheDefaultHeap) {
    Shared shared;
    gShared = &shared;
    shared.handOver.reserve(100000);  // from the C library: no heap is active yet
    PalMemoryHeap *h = nullptr;
    ASSERT_EQ(LnxPalMemoryHeapInit(64u << 20, &h), 0);
    ASSERT_EQ(h, &palMemoryHeap);

    uint64_t pal[4];
    for (uint64_t i = 0; i < 4; ++i) ASSERT_EQ(PalThreadInit(&pal[i], 0, nullptr, PalWorker, i), 0);
    std::thread others[4];
    PalMemoryHeap *attached[4] = {};
    for (int i = 0; i < 4; ++i) {
        others[i] = std::thread([i, &attached] {
            PalMemoryHeap *mine = &palMemoryHeap;
            if (LnxPalMemoryHeapInit(0, &mine) == 0) attached[i] = PalMemoryHeapActiveGet();
            Work(4 + i);
            PalMemoryHeapActiveSet(nullptr);
        });
    }
    for (uint64_t t : pal) ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    for (std::thread &t : others) t.join();
    for (auto &[p, n] : shared.handOver) PalFree(p);
    shared.handOver.clear();

    EXPECT_EQ(shared.failures.load(), 0);
    EXPECT_EQ(shared.outOfMemory.load(), 0);
    for (PalMemoryHeap *a : attached) EXPECT_EQ(a, h);
    PalMemoryHeapActiveSet(nullptr);  // the checker allocates from the C library
    EXPECT_TRUE(imotest::heap::CheckHeap(h->manager, {}));
    PalMemoryHeapActiveSet(h);
    LnxPalMemoryHeapDeinit();
    EXPECT_EQ(palMemoryHeap.manager, nullptr);
    shared.handOver.shrink_to_fit();
}

}  // namespace
