// The platform layer at load, for ThreadSanitizer (label tsan) as much as for
// the plain build: 16 PAL threads making 100,000 heap operations each on the
// default heap (its one mutex; 25,000 each under ThreadSanitizer), 8 threads each waiting 10,000 times on events
// in ping-pong pairs while they count under one shared recursive mutex, and
// 1000 thread create and join cycles. Each checks what the load must not
// break: every block keeps its owner's bytes, the heap gives back every block,
// no signal is lost or taken twice, the count is exact, every exit code
// arrives.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "heapUsage.h"
#include "palMemory.h"
#include "palThread.h"

namespace {

// ---- The heap mutex: 16 threads x 100,000 operations. ----

#if defined(__SANITIZE_THREAD__)
#define PIL_LOAD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PIL_LOAD_TSAN 1
#endif
#endif

constexpr int kHeapThreads = 16;
#if defined(PIL_LOAD_TSAN)
// ThreadSanitizer makes each locked heap call some twenty times slower: a
// quarter of the operations keeps the test to a few seconds there.
constexpr int kHeapOps = 25000;
#else
constexpr int kHeapOps = 100000;
#endif
constexpr int kLive = 64;  // blocks a thread holds at a time

std::atomic<int> gHeapFaults{0};

uint32_t Next(uint32_t &x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Allocates, grows and frees blocks of varied sizes; every block carries its
// thread's byte, checked before it is given back.
int32_t HeapWorker(uint64_t id) {
    struct Held {
        unsigned char *p;
        uint32_t n;
    } held[kLive] = {};
    const auto mark = static_cast<unsigned char>(0x40 + id);
    uint32_t x = static_cast<uint32_t>(id * 2654435761u + 1);
    int faults = 0;
    auto check = [&](const Held &h) {
        for (uint32_t i = 0; i < h.n; i += 7)
            if (h.p[i] != mark) return false;
        return h.n == 0 || h.p[h.n - 1] == mark;
    };
    for (int op = 0; op < kHeapOps; ++op) {
        Held &h = held[Next(x) % kLive];
        const uint32_t r = Next(x);
        if (h.p != nullptr) {
            faults += !check(h);
            if ((r & 7) == 0) {  // grow or shrink in place or by moving
                uint32_t n = 1 + r % 3000;
                auto *q = static_cast<unsigned char *>(PalRealloc(h.p, n));
                if (q == nullptr) {
                    ++faults;
                    continue;
                }
                if (n > h.n) std::memset(q + h.n, mark, n - h.n);
                h = {q, n};
                continue;
            }
            PalFree(h.p);
            h = {};
            continue;
        }
        uint32_t n = (r & 3) == 0 ? 1 + r % 4000 : 1 + r % 96;
        h.p = static_cast<unsigned char *>((r & 16) ? PalAllocZero(n) : PalAlloc(n));
        if (h.p == nullptr) {
            ++faults;
            continue;
        }
        h.n = n;
        std::memset(h.p, mark, n);
    }
    for (Held &h : held)
        if (h.p != nullptr) {
            faults += !check(h);
            PalFree(h.p);
        }
    gHeapFaults += faults;
    return 0;
}

TEST(PilThreadLoad, HeapMutexSixteenThreads) {
    PalMemoryHeap *h = nullptr;
    ASSERT_EQ(LnxPalMemoryHeapInit(64u << 20, &h), 0);
    const imotest::HeapUsage before = imotest::HeapUsageOf(h);
    gHeapFaults = 0;
    uint64_t threads[kHeapThreads];
    for (int i = 0; i < kHeapThreads; ++i)  // PAL threads inherit the heap
        ASSERT_EQ(PalThreadInit(&threads[i], 0, nullptr, HeapWorker, uint64_t(i)), 0);
    for (uint64_t t : threads) ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    const imotest::HeapUsage after = imotest::HeapUsageOf(h);
    LnxPalMemoryHeapDeinit();
    EXPECT_EQ(gHeapFaults.load(), 0) << "a block lost its owner's bytes or an allocation failed";
    EXPECT_TRUE(after.bValid);
    EXPECT_EQ(after, before) << after.uBlocks << " blocks in use after, " << before.uBlocks << " before";
}

// ---- Events and mutexes: 8 threads x 10,000 waits. ----

constexpr int kPairs = 4;
constexpr int kWaits = 10000;

struct Pair {
    PalThreadEvent *turn[2] = {};  // automatic reset: one waiter per signal
    int64_t ball = 0;              // written only by the thread whose turn it is
    std::atomic<int> misses{0};
};

struct Rig {
    Pair pairs[kPairs];
    void *mutex = nullptr;  // recursive, shared by all eight threads
    int64_t count = 0;      // guarded by mutex
};
Rig *gRig = nullptr;

// Thread 2k + s of pair k waits for its turn, checks that the ball arrived
// from the other side, counts under the shared mutex (taken twice, as a
// recursive mutex allows) and hands the turn over.
int32_t PingPong(uint64_t arg) {
    Pair &p = gRig->pairs[arg / 2];
    const int side = static_cast<int>(arg % 2);
    for (int i = 0; i < kWaits; ++i) {
        if (PalThreadEventWait(p.turn[side]) != 0) p.misses += 1;
        if (p.ball != 2 * int64_t{i} + side) p.misses += 1;
        p.ball += 1;
        PalThreadMutexLock(gRig->mutex);
        PalThreadMutexLock(gRig->mutex);
        gRig->count += 1;
        PalThreadMutexUnlock(gRig->mutex);
        PalThreadMutexUnlock(gRig->mutex);
        PalThreadEventSignal(p.turn[1 - side]);
    }
    return 0;
}

TEST(PilThreadLoad, EventsAndMutexEightThreads) {
    Rig rig;
    gRig = &rig;
    ASSERT_EQ(PalThreadMutexInit(&rig.mutex), 0);
    for (Pair &p : rig.pairs) {
        ASSERT_EQ(PalThreadEventInit(&p.turn[0], PAL_THREAD_EVENT_AUTO_RESET | PAL_THREAD_EVENT_SIGNALED), 0);
        ASSERT_EQ(PalThreadEventInit(&p.turn[1], PAL_THREAD_EVENT_AUTO_RESET), 0);
    }
    uint64_t threads[2 * kPairs];
    for (int i = 0; i < 2 * kPairs; ++i) ASSERT_EQ(PalThreadInit(&threads[i], 0, nullptr, PingPong, uint64_t(i)), 0);
    for (uint64_t t : threads) ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    EXPECT_EQ(rig.count, int64_t{2} * kPairs * kWaits);
    for (Pair &p : rig.pairs) {
        EXPECT_EQ(p.misses.load(), 0) << "a turn was lost, taken twice or out of order";
        EXPECT_EQ(p.ball, 2 * kWaits);
        // The last hand-over left side 0's event signalled, side 1's not.
        EXPECT_EQ(p.turn[0]->state, 0u);
        EXPECT_EQ(p.turn[1]->state, 1u);
        PalThreadEventDeinit(p.turn[0]);
        PalThreadEventDeinit(p.turn[1]);
    }
    EXPECT_EQ(PalThreadMutexDeinit(rig.mutex), 0);
}

// ---- 1000 thread create and join cycles. ----

int32_t ExitWithItsNumber(uint64_t n) {
    void *p = PalAlloc(64 + n % 200);  // on the heap the thread inherited
    if (p == nullptr) PalThreadExit(0xFFFFFFFFu);
    std::memset(p, 1, 64);
    PalFree(p);
    PalThreadExit(static_cast<uint32_t>(n * 7 + 3));
    return 0;
}

TEST(PilThreadLoad, ThousandCreateJoinCycles) {
    PalMemoryHeap *h = nullptr;
    ASSERT_EQ(LnxPalMemoryHeapInit(4u << 20, &h), 0);
    const imotest::HeapUsage before = imotest::HeapUsageOf(h);
    int wrong = 0;
    for (uint64_t n = 0; n < 1000; ++n) {
        uint64_t t = 0;
        ASSERT_EQ(PalThreadInit(&t, 0, nullptr, ExitWithItsNumber, n), 0) << "cycle " << n;
        uint32_t code = 0;
        ASSERT_EQ(PalThreadWait(t, &code), 0) << "cycle " << n;
        wrong += code != n * 7 + 3;
    }
    const imotest::HeapUsage after = imotest::HeapUsageOf(h);
    LnxPalMemoryHeapDeinit();
    EXPECT_EQ(wrong, 0) << "exit codes that did not arrive";
    EXPECT_EQ(after, before);
}

}  // namespace
