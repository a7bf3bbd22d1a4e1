// heapUsage: what a PAL heap holds, walked through the manager's read-only view
// without allocating: the blocks in use and their bytes, the reserve block and
// the two end sentinels left out. A job that frees everything it allocated
// leaves both numbers where they were.
#pragma once

#include <cstdint>

#include "palHeapMgr.h"
#include "palMemory.h"

namespace imotest {

struct HeapUsage {
    uint64_t ulBytes = 0;
    uint32_t uBlocks = 0;
    bool bValid = false;  // the walk reached the end sentinel in whole blocks
    bool operator==(const HeapUsage &o) const {
        return ulBytes == o.ulBytes && uBlocks == o.uBlocks && bValid == o.bValid;
    }
};

inline HeapUsage HeapUsageOf(const PalMemoryHeap *pHeap) {
    HeapUsage u;
    FsHeapView v{};
    if (pHeap == nullptr || pHeap->manager == nullptr || fs__view(pHeap->manager, &v) != 0) return u;
    const uint32_t *a = v.puArea;
    const uint32_t words = v.uAreaSize / 4;
    uint32_t pos = 2;  // after the start sentinel
    while (pos + 2 < words) {
        const uint32_t w = a[pos] & ~1u;
        if (w < 8 || pos + w > words - 2) return u;
        if ((a[pos] & 1u) != 0 && a + pos != v.puReserve) {
            u.ulBytes += uint64_t{w} * 4;
            u.uBlocks += 1;
        }
        pos += w;
    }
    u.bValid = pos == words - 2;
    return u;
}

}  // namespace imotest
