// palMemOpsCheck: a checker for fs__ block areas shared by the heap tests. It
// walks the whole area and every bin after a step of a test.
#ifndef PAL_MEM_OPS_CHECK_H
#define PAL_MEM_OPS_CHECK_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "palHeapMgr.h"

namespace imotest::heap {

using Block = const uint32_t *;

// The size word sits two 32-bit words before the payload. It counts the whole block in 4-byte
// words, and since sizes are even, its low bit is free to carry the in-use flag.
inline uint32_t Words(const void *payload) { return static_cast<const uint32_t *>(payload)[-2] & ~1u; }
inline bool InUse(const void *payload) { return (static_cast<const uint32_t *>(payload)[-2] & 1u) != 0; }

// Copies the link bytewise, because the area is typed as 32-bit words and a pointer stored in it
// must not be read through a cast.
inline Block LinkAt(Block b, int byteOffset) {
    Block v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(b) + byteOffset, sizeof v);
    return v;
}

// Expects w of at least 8 with the in-use bit clear; below 6 the subtraction would wrap. Small
// bins hold one even size each: 14 words gives bin 4, 2052 gives bin 1023.
inline uint32_t BinOf(uint32_t w, bool *small) {
    uint32_t i = (w - 6) / 2;
    *small = i < 1024;
    if (*small) return i;
    uint32_t v = w - 6, lg = 0;
    while (v >>= 1) ++lg;
    // Large bins double in width. 2054 words gives v = 2048 and lg = 11, so bin 0; the highest lg,
    // 31, gives bin 20.
    return lg - 11;
}

// Walks the area and the bins. `live` are the payloads the caller holds; every
// in-use block must be one of them, the reserve block or a sentinel; every free
// block must be filed in its bin, and the bins hold nothing else.
inline ::testing::AssertionResult CheckHeap(void *h, const std::set<const void *> &live) {
    FsHeapView v{};
    if (fs__view(h, &v) != 0) return ::testing::AssertionFailure() << "no view";
    const uint32_t *a = v.puArea;
    const uint32_t s = v.uAreaSize / 4;
    // 3 is a size of 2 words plus the in-use bit, so the two words are the header and footer of a
    // block that never looks free to a neighbour.
    if (a[0] != 3 || a[1] != 3) return ::testing::AssertionFailure() << "start sentinel " << a[0] << "," << a[1];
    if (a[s - 2] != 3 || a[s - 1] != 3) return ::testing::AssertionFailure() << "end sentinel";
    // The walk visits blocks in address order, so both lists come out sorted.
    std::vector<Block> freeBlocks;
    std::vector<const void *> used;
    // With no reserve there is nothing to find, so the check after the walk passes at once.
    bool reserveSeen = v.puReserve == nullptr;
    uint32_t pos = 2;
    while (pos < s - 2) {
        Block b = a + pos;
        uint32_t w = b[0] & ~1u;
        // Must come before the footer is read: a size of 0 would stall the walk, and one running
        // past the end sentinel would put b[w - 1] outside the blocks.
        if (w < 8 || (w & 1) || pos + w > s - 2)
            return ::testing::AssertionFailure() << "bad block size " << w << " at word " << pos;
        if (b[w - 1] != b[0])
            return ::testing::AssertionFailure()
                   << "footer " << b[w - 1] << " != header " << b[0] << " at word " << pos;
        if (b[0] & 1u) {
            // The reserve carries the in-use bit though no caller holds it, so it is kept out of
            // the comparison with `live`.
            if (b == v.puReserve) {
                reserveSeen = true;
            } else {
                used.push_back(b + 2);
            }
        } else {
            freeBlocks.push_back(b);
        }
        pos += w;
    }
    if (pos != s - 2) return ::testing::AssertionFailure() << "walk ends at " << pos;
    if (!reserveSeen) return ::testing::AssertionFailure() << "reserve block not on the walk";
    // The set iterates in address order too, so a pairwise comparison is enough; the sizes are
    // compared first so that std::equal cannot run past the end of `live`.
    if (used.size() != live.size() || !std::equal(used.begin(), used.end(), live.begin()))
        return ::testing::AssertionFailure() << used.size() << " used blocks, " << live.size() << " live";

    // Bins: list links, bin membership, bitmaps.
    std::vector<char> filed(freeBlocks.size(), 0);
    size_t filedCount = 0;
    // The marks and the count are shared by all calls, so a block filed in two different bins is
    // caught as well as one repeated within a list.
    auto walkList = [&](Block head, uint32_t bin, bool small) -> ::testing::AssertionResult {
        if (head == nullptr) return ::testing::AssertionSuccess();
        Block prev = nullptr;
        Block b = head;
        size_t n = 0;
        while (b != nullptr) {
            if (++n > 100000) return ::testing::AssertionFailure() << "list loops";
            auto it = std::lower_bound(freeBlocks.begin(), freeBlocks.end(), b);
            // Tested before the block is read, so a stray link is reported instead of followed.
            if (it == freeBlocks.end() || *it != b)
                return ::testing::AssertionFailure() << "filed block is not a free block";
            char &mark = filed[static_cast<size_t>(it - freeBlocks.begin())];
            if (mark) return ::testing::AssertionFailure() << "block filed twice";
            mark = 1;
            ++filedCount;
            bool sm;
            if (BinOf(b[0], &sm) != bin || sm != small)
                return ::testing::AssertionFailure() << "block in the wrong bin";
            // The head is exempt because its previous link names the tail, which is known only
            // once the loop ends.
            if (b != head && LinkAt(b, 8) != prev) return ::testing::AssertionFailure() << "previous link broken";
            prev = b;
            b = LinkAt(b, 16);
        }
        // A list with a single block must therefore have that block's previous link point to
        // itself.
        if (LinkAt(head, 8) != prev) return ::testing::AssertionFailure() << "head does not name the tail";
        return ::testing::AssertionSuccess();
    };
    for (uint32_t i = 0; i < 1024; ++i) {
        // Bits run from the top down: bin 37 is word 1, mask 0x80000000 >> 5 = 0x04000000.
        bool bit = (v.puSmallMap[i / 32] & (0x80000000u >> (i & 31))) != 0;
        if (bit != (v.ppSmallHeads[i] != nullptr)) return ::testing::AssertionFailure() << "small bitmap bit " << i;
        auto r = walkList(v.ppSmallHeads[i], i, true);
        if (!r) return r;
    }
    for (uint32_t g = 0; g < 32; ++g) {
        bool bit = (v.uSmallSummary & (0x80000000u >> g)) != 0;
        if (bit != (v.puSmallMap[g] != 0)) return ::testing::AssertionFailure() << "summary bit " << g;
    }
    for (uint32_t k = 0; k < 21; ++k) {
        bool bit = (v.uLargeMap & (0x80000000u >> k)) != 0;
        if (bit != (v.ppLargeHeads[k] != nullptr)) return ::testing::AssertionFailure() << "large bitmap bit " << k;
        auto r = walkList(v.ppLargeHeads[k], k, false);
        if (!r) return r;
    }
    // Each block counted was a distinct free block, so equal totals mean that none is left
    // unfiled.
    if (filedCount != freeBlocks.size())
        return ::testing::AssertionFailure() << freeBlocks.size() << " free blocks, " << filedCount << " filed";
    return ::testing::AssertionSuccess();
}

}  // namespace imotest::heap

#endif  // PAL_MEM_OPS_CHECK_H
