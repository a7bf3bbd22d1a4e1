// Tests of the PAL heaps: the C-library path, the default heap and its life
// cycle, the allocation calls on a heap, aligned blocks, inheritance by PAL
// threads, blocks handed back by threads without a heap, the allocation
// operators and their alignment, the failing-allocation hook and the status
// calls.
#include "palMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "../palMemOpsCheck.h"
#include "palHeapMgr.h"
#include "palThread.h"
#include "pilMemoryInternal.h"

// The sized forms, declared here too: clang leaves them out of <new> unless
// sized deallocation is switched on. The library defines them either way.
void operator delete(void *p, std::size_t n) noexcept;
void operator delete[](void *p, std::size_t n) noexcept;
void operator delete(void *p, std::size_t n, std::align_val_t al) noexcept;
void operator delete[](void *p, std::size_t n, std::align_val_t al) noexcept;

namespace {

constexpr uint64_t kHeapSize = 4u << 20;

bool InHeap(const void *p) {
    auto *c = static_cast<const unsigned char *>(p);
    auto *r = static_cast<const unsigned char *>(palMemoryHeap.region);
    return r != nullptr && c >= r && c < r + palMemoryHeap.size;
}

// Every test leaves the default heap destroyed and the thread without one.
class PilMemory : public ::testing::Test {
protected:
    void TearDown() override {
        if (PalMemoryHeapActiveGet() != &palMemoryHeap && palMemoryHeap.manager != nullptr)
            PalMemoryHeapActiveSet(&palMemoryHeap);
        LnxPalMemoryHeapDeinit();
        EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
        EXPECT_EQ(palMemoryHeap.manager, nullptr);
    }
    PalMemoryHeap *Create() {
        PalMemoryHeap *h = nullptr;
        EXPECT_EQ(LnxPalMemoryHeapInit(kHeapSize, &h), 0);
        return h;
    }
    // No block of the heap is in use any more (the reserve block aside). The
    // checker's own allocations must not come from the heap it walks.
    static ::testing::AssertionResult AllFree() {
        PalMemoryHeap *saved = PalMemoryHeapActiveSet(nullptr);
        ::testing::AssertionResult r = imotest::heap::CheckHeap(palMemoryHeap.manager, {});
        PalMemoryHeapActiveSet(saved);
        return r;
    }
};

TEST_F(PilMemory, NoHeapUsesTheCLibrary) {
    EXPECT_EQ(LnxPalMemoryHeapInit(0, nullptr), 0);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    EXPECT_EQ(palMemoryHeap.manager, nullptr);
    errno = 0;
    auto *p = static_cast<unsigned char *>(PalAllocZero(1000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0);
    p = static_cast<unsigned char *>(PalRealloc(p, 100000));
    ASSERT_NE(p, nullptr);
    PalFree(p);
    PalFree(nullptr);
    void *a = PalAlignedAlloc(100, 6);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    PalAlignedFree(a);
    EXPECT_EQ(errno, 0);  // the fast path does not disturb errno
}

TEST_F(PilMemory, DefaultHeapLifeCycle) {
    PalMemoryHeap *h = Create();
    ASSERT_EQ(h, &palMemoryHeap);
    EXPECT_EQ(PalMemoryHeapActiveGet(), h);
    EXPECT_EQ(PalMemoryHeapSize(h), kHeapSize);
    EXPECT_EQ(h->manager, h->region);
    EXPECT_NE(h->mutex, nullptr);
    EXPECT_EQ(h->previous, nullptr);
    EXPECT_GE(PalMemoryHeapActiveStore, 0);
    // A second default heap is refused while the first exists.
    PalMemoryHeap *h2 = nullptr;
    EXPECT_EQ(LnxPalMemoryHeapInit(kHeapSize, &h2), 16);
    EXPECT_EQ(h2, nullptr);
    // Deinit from a thread whose active heap is another one does nothing.
    EXPECT_EQ(PalMemoryHeapActiveSet(nullptr), h);
    LnxPalMemoryHeapDeinit();
    EXPECT_NE(palMemoryHeap.manager, nullptr);
    // Attaching through the in/out argument.
    EXPECT_EQ(LnxPalMemoryHeapInit(0, &h), 0);
    EXPECT_EQ(PalMemoryHeapActiveGet(), h);
    LnxPalMemoryHeapDeinit();
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    EXPECT_EQ(palMemoryHeap.region, nullptr);
    EXPECT_EQ(palMemoryHeap.mutex, nullptr);
    EXPECT_EQ(palMemoryHeap.size, 0u);
}

TEST_F(PilMemory, HeapCreationFailureReleasesEverything) {
    PalMemoryHeap *h = nullptr;
    EXPECT_EQ(LnxPalMemoryHeapInit(200, &h), 31);  // no room for the block area
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(palMemoryHeap.mutex, nullptr);
    EXPECT_EQ(palMemoryHeap.region, nullptr);
    EXPECT_EQ(palMemoryHeap.manager, nullptr);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
}

TEST_F(PilMemory, AllocationCallsOnTheHeap) {
    Create();
    void *z = PalAlloc(0);
    ASSERT_NE(z, nullptr);
    EXPECT_TRUE(InHeap(z));
    EXPECT_EQ(imotest::heap::Words(z), 8u);  // a 32-byte block
    PalFree(z);

    auto *d = static_cast<unsigned char *>(PalAlloc(300));
    std::memset(d, 0xFF, 300);
    PalFree(d);
    auto *c = static_cast<unsigned char *>(PalAllocZero(300));
    ASSERT_EQ(c, d);  // the same block again, now cleared
    for (int i = 0; i < 300; ++i) ASSERT_EQ(c[i], 0) << i;

    std::memset(c, 0x3C, 300);
    auto *g = static_cast<unsigned char *>(PalRealloc(c, 20000));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(InHeap(g));
    for (int i = 0; i < 300; ++i) ASSERT_EQ(g[i], 0x3C);
    errno = 0;
    EXPECT_EQ(PalRealloc(g, 0), nullptr);  // frees
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(AllFree());

    // Sizes whose block does not fit 32 bits.
    for (uint64_t n : {0xFFFFFFFFull, 0x100000000ull, ~0ull}) {
        errno = 0;
        EXPECT_EQ(PalAlloc(n), nullptr) << n;
        EXPECT_EQ(errno, ENOMEM);
        errno = 0;
        EXPECT_EQ(PalAllocZero(n), nullptr);
        EXPECT_EQ(errno, ENOMEM);
    }
    errno = 0;
    EXPECT_EQ(PalAlloc(kHeapSize), nullptr);  // larger than the heap
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(AllFree());
}

TEST_F(PilMemory, CLibraryBlocksAreReleasedThroughTheHeap) {
    void *early = PalAlloc(100);  // before any heap: malloc
    void *early2 = PalAlloc(100);
    Create();
    EXPECT_FALSE(InHeap(early));
    PalFree(early);  // goes to free (a leak checker or a crash shows otherwise)
    void *moved = PalRealloc(early2, 5000);
    EXPECT_FALSE(InHeap(moved));  // resized by realloc
    PalFree(moved);
    EXPECT_TRUE(AllFree());
}

TEST_F(PilMemory, AlignedBlocks) {
    Create();
    struct Case {
        uint32_t shift;
        uint64_t align;
    } cases[] = {{0, 4}, {1, 4}, {2, 4}, {3, 8}, {6, 64}, {12, 4096}, {64 + 5, 32}};
    for (const Case &c : cases) {
        void *blocks[4];
        int k = 0;
        for (uint64_t n : {0ull, 1ull, 100ull, 5000ull}) {
            auto *p = static_cast<unsigned char *>(PalAlignedAlloc(n, c.shift));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.align, 0u) << "shift " << c.shift;
            uint64_t offset;
            std::memcpy(&offset, p - 8, 8);
            EXPECT_GE(offset, 9u);
            EXPECT_LE(offset, c.align + 8);
            EXPECT_TRUE(InHeap(p - offset));
            std::memset(p, 0xA5, n);
            blocks[k++] = p;
        }
        for (void *p : blocks) PalAlignedFree(p);
        EXPECT_TRUE(AllFree()) << "shift " << c.shift;
    }
    auto *z = static_cast<unsigned char *>(PalAlignedAllocZero(333, 5));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 333; ++i) ASSERT_EQ(z[i], 0);
    PalAlignedFree(z);
    PalAlignedFree(nullptr);
    errno = 0;
    EXPECT_EQ(PalAlignedAlloc(~0ull - 10, 6), nullptr);  // size + 8 + A overflows
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(PalAlignedAlloc(0xFFFFFF00ull, 8), nullptr);  // fits 64 bits, not the heap's 32
    EXPECT_TRUE(AllFree());
}

int32_t AllocateInThread(uint64_t arg) {
    auto *out = reinterpret_cast<void **>(arg);
    out[0] = PalMemoryHeapActiveGet();
    out[1] = PalAlloc(64);
    return 0;
}

TEST_F(PilMemory, PalThreadsInheritTheHeap) {
    PalMemoryHeap *h = Create();
    void *seen[2] = {nullptr, nullptr};
    uint64_t t = 0;
    ASSERT_EQ(PalThreadInit(&t, 0, nullptr, AllocateInThread, reinterpret_cast<uint64_t>(seen)), 0);
    ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    EXPECT_EQ(seen[0], h);
    EXPECT_TRUE(InHeap(seen[1]));
    PalFree(seen[1]);
    EXPECT_TRUE(AllFree());  // the start record went back too
}

TEST_F(PilMemory, ThreadsWithoutAHeapHandBlocksBackToIt) {
    Create();
    void *p = PalAlloc(500);
    void *q = PalAlloc(500);
    std::memset(q, 0x77, 500);
    void *moved = nullptr;
    void *own = nullptr;
    std::thread([&] {
        // Not a PAL thread: no active heap, but the blocks belong to the default heap.
        own = PalMemoryHeapActiveGet();
        PalFree(p);
        moved = PalRealloc(q, 900);
    }).join();
    EXPECT_EQ(own, nullptr);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(InHeap(moved));
    for (int i = 0; i < 500; ++i) ASSERT_EQ(static_cast<unsigned char *>(moved)[i], 0x77);
    PalFree(moved);
    EXPECT_TRUE(AllFree());
}

// Everything the other thread owns is made before the heap exists, so that
// nothing of it lives in the heap when the heap goes.
TEST_F(PilMemory, ThreadsLeftOnADestroyedHeapUseTheCLibrary) {
    PalThreadEvent *created = nullptr, *attached = nullptr, *destroyed = nullptr;
    ASSERT_EQ(PalThreadEventInit(&created, 0), 0);
    ASSERT_EQ(PalThreadEventInit(&attached, 0), 0);
    ASSERT_EQ(PalThreadEventInit(&destroyed, 0), 0);
    PalMemoryHeap *before = nullptr, *activeAfter = &palMemoryHeap;
    void *after = nullptr;
    bool outside = false;
    std::thread t([&] {
        PalThreadEventWait(created);
        PalMemoryHeap *mine = &palMemoryHeap;
        LnxPalMemoryHeapInit(0, &mine);
        before = PalMemoryHeapActiveGet();
        PalThreadEventSignal(attached);
        PalThreadEventWait(destroyed);
        activeAfter = PalMemoryHeapActiveGet();
        after = PalAlloc(100);
        outside = !InHeap(after);
        PalFree(after);
    });
    PalMemoryHeap *h = Create();
    PalThreadEventSignal(created);
    PalThreadEventWait(attached);
    EXPECT_EQ(before, h);
    LnxPalMemoryHeapDeinit();
    PalThreadEventSignal(destroyed);
    t.join();
    EXPECT_EQ(activeAfter, nullptr);
    EXPECT_NE(after, nullptr);
    EXPECT_TRUE(outside);
    PalThreadEventDeinit(created);
    PalThreadEventDeinit(attached);
    PalThreadEventDeinit(destroyed);
}

// The active heap follows every change of its store slot at once: values set
// straight through the store, on this thread or another, and the deletion and
// re-creation of the slot.
TEST_F(PilMemory, ActiveHeapFollowsTheThreadStore) {
    PalMemoryHeap *h = Create();
    void *a = PalAlloc(64);
    EXPECT_TRUE(InHeap(a));
    ASSERT_EQ(PalThreadStoreSet(PalMemoryHeapActiveStore, nullptr), 0);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    void *b = PalAlloc(64);
    EXPECT_FALSE(InHeap(b));
    PalFree(b);
    ASSERT_EQ(PalThreadStoreSet(PalMemoryHeapActiveStore, h), 0);
    EXPECT_EQ(PalMemoryHeapActiveGet(), h);
    void *c = PalAlloc(64);
    EXPECT_TRUE(InHeap(c));

    // Another thread attaches and detaches itself: this thread keeps its heap.
    PalThreadEvent *attached = nullptr, *deleted = nullptr;
    ASSERT_EQ(PalThreadEventInit(&attached, 0), 0);
    ASSERT_EQ(PalThreadEventInit(&deleted, 0), 0);
    PalMemoryHeap *otherBefore = nullptr, *otherAfter = h;
    bool otherInHeap = false, otherOutside = false;
    std::thread t([&] {
        PalMemoryHeapActiveSet(h);
        otherBefore = PalMemoryHeapActiveGet();
        void *p = PalAlloc(32);
        otherInHeap = InHeap(p);
        PalFree(p);
        PalThreadEventSignal(attached);
        PalThreadEventWait(deleted);
        otherAfter = PalMemoryHeapActiveGet();  // the slot went away under it
        void *q = PalAlloc(32);
        otherOutside = !InHeap(q);
        PalFree(q);
    });
    PalThreadEventWait(attached);
    EXPECT_EQ(otherBefore, h);
    EXPECT_TRUE(otherInHeap);
    EXPECT_EQ(PalMemoryHeapActiveGet(), h);

    // Deleting the slot detaches every thread; a new slot starts empty.
    ASSERT_EQ(PalThreadStoreDeinit(PalMemoryHeapActiveStore), 0);
    EXPECT_EQ(PalMemoryHeapActiveStore, PAL_THREAD_STORE_NONE);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    void *d = PalAlloc(64);
    EXPECT_FALSE(InHeap(d));
    PalFree(d);
    PalThreadEventSignal(deleted);
    t.join();
    EXPECT_EQ(otherAfter, nullptr);
    EXPECT_TRUE(otherOutside);
    ASSERT_EQ(PalThreadStoreInit(&PalMemoryHeapActiveStore), 0);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    EXPECT_EQ(PalMemoryHeapActiveSet(h), nullptr);
    EXPECT_EQ(PalMemoryHeapActiveGet(), h);
    PalThreadEventDeinit(attached);
    PalThreadEventDeinit(deleted);
    PalFree(a);
    PalFree(c);
    EXPECT_TRUE(AllFree());
}

int gCallbackCalls = 0;
void CountingCallback() { ++gCallbackCalls; }

TEST_F(PilMemory, AllocationOperators) {
    PalMemoryHeap *h = Create();
    int *a = new int[10];
    EXPECT_TRUE(InHeap(a));
    delete[] a;
    auto *s = new std::vector<int>(100, 1);
    EXPECT_TRUE(InHeap(s));
    EXPECT_TRUE(InHeap(s->data()));
    delete s;
    EXPECT_TRUE(AllFree());

    EXPECT_EQ(PalMemoryHeapDebugCallbackSet(h, CountingCallback), nullptr);
    EXPECT_EQ(PalMemoryHeapDebugCallbackGet(h), CountingCallback);
    gCallbackCalls = 0;
    size_t huge = size_t{1} << 33;
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
    EXPECT_EQ(gCallbackCalls, 0);
    EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
    EXPECT_EQ(gCallbackCalls, 1);
    EXPECT_THROW((void)::operator new[](huge), std::bad_alloc);
    EXPECT_EQ(gCallbackCalls, 2);
    EXPECT_EQ(PalMemoryHeapDebugCallbackSet(h, nullptr), CountingCallback);
    EXPECT_EQ(PalMemoryHeapDebugCallbackSet(nullptr, CountingCallback), nullptr);
    EXPECT_EQ(PalMemoryHeapDebugCallbackGet(nullptr), nullptr);
    void *n = ::operator new(16, std::nothrow);
    EXPECT_TRUE(InHeap(n));
    ::operator delete(n, std::nothrow);
    EXPECT_TRUE(AllFree());
}

// Every form of operator new hands out blocks of at least 16-byte alignment
// (the alignment a plain new promises C++ code) and every form of delete
// gives them back: many sizes, with the heap active, and blocks made without
// a heap freed with one.
struct alignas(16) Aligned16 {
    unsigned char b[16];
};
struct alignas(64) Aligned64 {
    unsigned char b[64];
};
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ == 16);

TEST_F(PilMemory, OperatorNewAlignsEveryForm) {
    Create();
    auto aligned = [](const void *p, uintptr_t a) { return (reinterpret_cast<uintptr_t>(p) & (a - 1)) == 0; };
    struct Form {
        const char *label;
        uintptr_t align;
        void *(*make)(size_t n);
        void (*drop)(void *p, size_t n);
    } forms[] = {
        {"new Aligned16[]", 16, [](size_t n) -> void * { return new Aligned16[n]; },
         [](void *p, size_t) { delete[] static_cast<Aligned16 *>(p); }},
        {"new max_align_t[]", alignof(std::max_align_t), [](size_t n) -> void * { return new std::max_align_t[n]; },
         [](void *p, size_t) { delete[] static_cast<std::max_align_t *>(p); }},
        {"new char[]", 16, [](size_t n) -> void * { return new char[n]; },
         [](void *p, size_t) { delete[] static_cast<char *>(p); }},
        {"new, sized delete", 16, [](size_t n) { return ::operator new(n); },
         [](void *p, size_t n) { ::operator delete(p, n); }},
        {"new[], sized delete[]", 16, [](size_t n) { return ::operator new[](n); },
         [](void *p, size_t n) { ::operator delete[](p, n); }},
        {"nothrow new", 16, [](size_t n) { return ::operator new(n, std::nothrow); },
         [](void *p, size_t) { ::operator delete(p, std::nothrow); }},
        {"nothrow new[]", 16, [](size_t n) { return ::operator new[](n, std::nothrow); },
         [](void *p, size_t) { ::operator delete[](p, std::nothrow); }},
        {"new Aligned64[]", 64, [](size_t n) -> void * { return new Aligned64[n]; },
         [](void *p, size_t) { delete[] static_cast<Aligned64 *>(p); }},
        {"aligned new 32", 32, [](size_t n) { return ::operator new(n, std::align_val_t(32)); },
         [](void *p, size_t) { ::operator delete(p, std::align_val_t(32)); }},
        {"aligned new[] 128, sized delete[]", 128, [](size_t n) { return ::operator new[](n, std::align_val_t(128)); },
         [](void *p, size_t n) { ::operator delete[](p, n, std::align_val_t(128)); }},
        {"aligned nothrow new 256", 256,
         [](size_t n) { return ::operator new(n, std::align_val_t(256), std::nothrow); },
         [](void *p, size_t) { ::operator delete(p, std::align_val_t(256), std::nothrow); }},
        {"aligned nothrow new[] 4", 16, [](size_t n) { return ::operator new[](n, std::align_val_t(4), std::nothrow); },
         [](void *p, size_t) { ::operator delete[](p, std::align_val_t(4), std::nothrow); }},
        {"aligned new 16, sized delete", 16, [](size_t n) { return ::operator new(n, std::align_val_t(16)); },
         [](void *p, size_t n) { ::operator delete(p, n, std::align_val_t(16)); }},
    };
    constexpr size_t kSizes = 200;
    void *held[kSizes];  // on the stack: the walk must see the blocks of the form only
    for (const Form &f : forms) {
        int misaligned = 0, outside = 0;
        for (size_t n = 1; n <= kSizes; ++n) {
            void *p = f.make(n);
            ASSERT_NE(p, nullptr) << f.label;
            misaligned += !aligned(p, f.align);
            outside += !InHeap(p);
            std::memset(p, 0xA5, n);  // the whole block is usable
            held[n - 1] = p;
        }
        for (size_t n = 1; n <= kSizes; ++n) f.drop(held[n - 1], n);
        EXPECT_EQ(misaligned, 0) << f.label;
        EXPECT_EQ(outside, 0) << f.label;
        EXPECT_TRUE(AllFree()) << f.label;
    }
    // Blocks made on the C library (no heap active) go back there through delete.
    PalMemoryHeap *saved = PalMemoryHeapActiveSet(nullptr);
    auto *c = new Aligned16[3];
    auto *d = new Aligned64;
    PalMemoryHeapActiveSet(saved);
    EXPECT_FALSE(InHeap(c));
    EXPECT_TRUE(aligned(c, 16));
    EXPECT_TRUE(aligned(d, 64));
    delete[] c;
    delete d;
    EXPECT_TRUE(AllFree());
}

// The tests' failing-allocation hook fails every PAL allocation it answers
// true for, on the heap and on the C library alike, as a full heap does.
TEST_F(PilMemory, FailingAllocationHook) {
    PalMemoryHeap *h = Create();
    static int calls;
    calls = 0;
    pil::AllocFailHook old = pil::AllocFailHookSet([](uint64_t n) {
        ++calls;
        return n == 77;
    });
    EXPECT_EQ(old, nullptr);
    void *keep = PalAlloc(10);
    ASSERT_NE(keep, nullptr);
    // No SCOPED_TRACE here: gtest would keep a block of the heap for its trace stack.
    for (bool heap : {true, false}) {
        const char *where = heap ? "heap" : "C library";
        PalMemoryHeap *saved = heap ? nullptr : PalMemoryHeapActiveSet(nullptr);
        errno = 0;
        EXPECT_EQ(PalAlloc(77), nullptr) << where;
        EXPECT_EQ(errno, ENOMEM) << where;
        errno = 0;
        EXPECT_EQ(PalAllocZero(77), nullptr) << where;
        EXPECT_EQ(errno, ENOMEM) << where;
        EXPECT_EQ(PalAlignedAlloc(77 - 8 - 16, 4), nullptr)
            << where << ": the aligned form asks for size + 8 + alignment";
        EXPECT_EQ(::operator new(77 - 24, std::nothrow), nullptr) << where;
        if (!heap) PalMemoryHeapActiveSet(saved);
    }
    void *grown = PalRealloc(keep, 77);
    EXPECT_EQ(grown, nullptr);
    static_cast<unsigned char *>(keep)[9] = 1;  // the old block stays valid
    EXPECT_EQ(PalMemoryHeapDebugCallbackSet(h, CountingCallback), nullptr);
    gCallbackCalls = 0;
    EXPECT_THROW((void)::operator new(77 - 24), std::bad_alloc);
    EXPECT_EQ(gCallbackCalls, 1);
    PalMemoryHeapDebugCallbackSet(h, nullptr);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(pil::AllocFailHookSet(old) != nullptr, true);
    calls = 0;
    void *p = PalAlloc(77);
    EXPECT_NE(p, nullptr) << "without the hook nothing fails";
    EXPECT_EQ(calls, 0);
    PalFree(p);
    PalFree(keep);
    EXPECT_TRUE(AllFree());
}

TEST_F(PilMemory, StatusAndDebugCalls) {
    PalMemoryHeap *h = Create();
    EXPECT_EQ(PalMemoryHeapSize(nullptr), 0u);
    EXPECT_EQ(PalMemoryHeapUsage(h), 0u);
    EXPECT_EQ(PalMemoryHeapUsagePeak(h), 0u);
    EXPECT_EQ(PalMemoryHeapUsage(nullptr), 0u);
    PalMemoryHeapDebugDump(h, 1);
    PalMemoryHeapDebugDump(h, 0);
    PalMemoryHeapDebugCheck(h);  // the manager's check answers 0: no stop
    PalMemoryStatusInfo st;
    std::memset(&st, 0xEE, sizeof st);
    ASSERT_EQ(PalMemoryStatus(&st), 0);
    EXPECT_GT(st.ulTotalPhys, 0u);
    EXPECT_LE(st.ulAvailPhys, st.ulTotalPhys);
    EXPECT_LE(st.uMemoryLoad, 100u);
    for (uint64_t r : st.aulReserved) EXPECT_EQ(r, 0u);
}

}  // namespace
