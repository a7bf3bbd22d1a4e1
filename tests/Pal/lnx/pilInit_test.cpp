// pilInit_test: the PAL's start without and with a default heap, and its end,
// which leaves the log store in place.
#include <gtest/gtest.h>

#include <cerrno>

#include "palLog.h"
#include "palMemory.h"
#include "palServices.h"

namespace {

TEST(PilInit, StartWithoutHeapThenWithHeap) {
    errno = 77;
    EXPECT_EQ(PalInitialize(nullptr, nullptr), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(PalLogStoreInit, 1);
    EXPECT_NE(PalLogActiveStore, -1);
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);

    const PalInitParams noHeap{1, 2, 0};
    EXPECT_EQ(PalInitialize(&noHeap, nullptr), 0);  // the first two fields are not read
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);

    const PalInitParams params{0, 0, 1u << 20};
    PalMemoryHeap *heap = nullptr;
    ASSERT_EQ(PalInitialize(&params, &heap), 0);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, &palMemoryHeap);
    EXPECT_EQ(PalMemoryHeapActiveGet(), heap);
    EXPECT_EQ(PalMemoryHeapSize(heap), 1u << 20);
    void *p = PalAlloc(100);
    ASSERT_NE(p, nullptr);
    const char *region = static_cast<const char *>(heap->region);
    EXPECT_TRUE(static_cast<char *>(p) >= region && static_cast<char *>(p) < region + (1u << 20));
    PalFree(p);

    const int64_t slot = PalLogActiveStore;
    PalDeinitialize();
    EXPECT_EQ(PalMemoryHeapActiveGet(), nullptr);
    EXPECT_EQ(PalLogStoreInit, 1);  // the log store stays
    EXPECT_EQ(PalLogActiveStore, slot);
    EXPECT_EQ(PalLogDeinit(), 0);
}

}  // namespace
