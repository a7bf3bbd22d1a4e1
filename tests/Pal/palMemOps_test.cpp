// Tests of the fs__ heap manager: a checker that walks the whole block area and
// the bins after every step, a randomised model test against a shadow map of
// live blocks, and the edge cases of the block format and the bins.
#include "palHeapMgr.h"
#include "palMemOpsCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace imotest::heap;

class FsHeap : public ::testing::Test {
protected:
    void Make(size_t bytes) {
        region_.assign(bytes / 8 + 1, 0);
        h_ = fs__create(region_.data(), bytes);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(h_, region_.data());
    }
    void SetUp() override { Make(1 << 20); }
    void *A(uint64_t n) {
        void *p = fs__malloc(h_, n);
        if (p != nullptr) live_.insert(p);
        return p;
    }
    void F(void *p) {
        live_.erase(p);
        EXPECT_EQ(fs__free(h_, p), 0);
    }
    void *R(void *p, uint64_t n) {
        void *q = fs__realloc(h_, p, n);
        if (q != nullptr || n == 0) live_.erase(p);
        if (q != nullptr) live_.insert(q);
        return q;
    }
    std::vector<uint64_t> region_;
    void *h_ = nullptr;
    std::set<const void *> live_;
};

TEST_F(FsHeap, FreshAreaIsSentinelsAndOneFreeBlock) {
    EXPECT_TRUE(CheckHeap(h_, live_));
    FsHeapView v{};
    ASSERT_EQ(fs__view(h_, &v), 0);
    uint32_t s = v.uAreaSize / 4;
    EXPECT_EQ(v.puArea[2], s - 4);  // one free block between the sentinels
    EXPECT_EQ(v.puReserve, nullptr);
    EXPECT_EQ(fs__last_error(h_), 0u);
    EXPECT_EQ(fs__usage_current(h_), 0u);
    EXPECT_EQ(fs__usage_max(h_), 0u);
    EXPECT_EQ(fs__check_heap(h_), 0);
}

TEST_F(FsHeap, RequestSizesToBlockSizes) {
    struct Case {
        uint64_t request;
        uint32_t words;
    } cases[] = {{0, 8}, {1, 8}, {16, 8}, {17, 10}, {24, 10}, {25, 12}, {100, 30}, {8192, 2052}, {8193, 2054}};
    for (const Case &c : cases) {
        void *p = A(c.request);
        ASSERT_NE(p, nullptr) << c.request;
        EXPECT_EQ(Words(p), c.words) << "request " << c.request;
        EXPECT_TRUE(InUse(p));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_GE(4u * Words(p) - 16u, c.request);
    }
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, SizesThatDoNotFit32BitsFail) {
    void *keep = A(100);
    std::memset(keep, 0x5A, 100);
    for (uint64_t n : {0xFFFFFFFFull, 0xFFFFFFFFull - 22, 0x100000000ull, ~0ull}) {
        EXPECT_EQ(fs__malloc(h_, n), nullptr) << n;
        EXPECT_EQ(fs__last_error(h_), 12u);
        EXPECT_EQ(fs__realloc(h_, keep, n), nullptr) << n;
    }
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char *>(keep)[i], 0x5A);
    EXPECT_TRUE(CheckHeap(h_, live_));
    // Larger than the area: out of memory, not corruption.
    EXPECT_EQ(fs__malloc(h_, 2u << 20), nullptr);
    EXPECT_EQ(fs__last_error(h_), 12u);
}

TEST_F(FsHeap, ExactBinsAreFirstInFirstOut) {
    void *a = A(100), *g1 = A(8), *b = A(100), *g2 = A(8);
    (void)g1;
    (void)g2;
    F(a);
    F(b);
    EXPECT_EQ(A(100), a);
    EXPECT_EQ(A(100), b);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, UpToThreeLargerBinsAreReusedWhole) {
    void *a = A(64);  // 20 words
    void *guard = A(8);
    (void)guard;
    ASSERT_EQ(Words(a), 20u);
    F(a);
    void *b = A(40);  // wants 14 words: bins 4..7 hold 14..20 words
    EXPECT_EQ(b, a);
    EXPECT_EQ(Words(b), 20u);  // not split
    F(b);
    void *c = A(32);  // 12 words: bins 3..6 hold no block, so the 20-word block is split
    EXPECT_EQ(c, a);
    EXPECT_EQ(Words(c), 12u);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, ReserveBlockFeedsConsecutiveSmallRequests) {
    std::vector<void *> keep;
    void *big = A(2000);  // a small-bin block (504 words)
    keep.push_back(A(8));
    F(big);
    void *p1 = A(100);  // no exact bin: the 2000-byte block is split, the rest becomes the reserve
    EXPECT_EQ(p1, big);
    FsHeapView v{};
    ASSERT_EQ(fs__view(h_, &v), 0);
    ASSERT_NE(v.puReserve, nullptr);
    EXPECT_EQ(v.puReserve[0] & 1u, 1u);  // the reserve carries the in-use bit
    void *p2 = A(100);
    EXPECT_EQ(static_cast<unsigned char *>(p2), static_cast<unsigned char *>(p1) + 4 * Words(p1));
    void *p3 = A(40);
    EXPECT_EQ(static_cast<unsigned char *>(p3), static_cast<unsigned char *>(p2) + 4 * Words(p2));
    EXPECT_TRUE(CheckHeap(h_, live_));
    // Freeing the block just before the reserve does not merge the reserve into it.
    F(p3);
    ASSERT_EQ(fs__view(h_, &v), 0);
    EXPECT_NE(v.puReserve, nullptr);
    EXPECT_EQ(Words(p3), 14u);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, SentinelsAreNeverMerged) {
    Make(16384);
    FsHeapView v{};
    ASSERT_EQ(fs__view(h_, &v), 0);
    uint32_t s = v.uAreaSize / 4;
    void *p = A(4 * (s - 4) - 16);  // exactly the whole free block
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Words(p), s - 4);
    EXPECT_EQ(fs__malloc(h_, 0), nullptr);
    F(p);
    ASSERT_EQ(fs__view(h_, &v), 0);
    EXPECT_EQ(v.puArea[0], 3u);
    EXPECT_EQ(v.puArea[2], s - 4);
    EXPECT_EQ(v.puArea[s - 2], 3u);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, FreeCoalescesWithBothNeighbours) {
    void *a = A(200), *b = A(200), *c = A(200), *guard = A(8);
    (void)guard;
    uint32_t wa = Words(a), wb = Words(b), wc = Words(c);
    F(a);
    F(c);
    F(b);
    EXPECT_FALSE(InUse(a));
    EXPECT_EQ(Words(a), wa + wb + wc);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, FreeingAFreeBlockChangesNothing) {
    void *a = A(200), *guard = A(8);
    (void)guard;
    F(a);
    std::vector<uint64_t> before = region_;
    EXPECT_EQ(fs__free(h_, a), 0);
    EXPECT_EQ(region_, before);
    EXPECT_EQ(fs__free(h_, nullptr), 0);
    EXPECT_TRUE(CheckHeap(h_, live_));
    // Resizing a block that is not in use is corruption.
    EXPECT_EQ(fs__realloc(h_, a, 300), nullptr);
    EXPECT_EQ(fs__last_error(h_), 31u);
}

TEST_F(FsHeap, OutsidePointersGoToTheCLibrary) {
    // Under a leak checker, a block that did not reach free/realloc shows up.
    void *m = std::malloc(64);
    std::memset(m, 7, 64);
    void *m2 = fs__realloc(h_, m, 100000);
    ASSERT_NE(m2, nullptr);
    EXPECT_EQ(static_cast<unsigned char *>(m2)[63], 7);
    EXPECT_EQ(fs__free(h_, m2), 0);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, ResizeInPlaceAndByMoving) {
    // Shrink by less than 8 words: unchanged.
    void *a = A(200);
    void *g1 = A(8);
    uint32_t wa = Words(a);
    EXPECT_EQ(R(a, 200 - 28), a);
    EXPECT_EQ(Words(a), wa);
    // Shrink by 8 words or more: the tail becomes a free block.
    EXPECT_EQ(R(a, 100), a);
    EXPECT_EQ(Words(a), 30u);
    EXPECT_TRUE(CheckHeap(h_, live_));
    // Grow into the free tail again: same address.
    std::memset(a, 0x11, 100);
    EXPECT_EQ(R(a, 180), a);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char *>(a)[i], 0x11);
    EXPECT_TRUE(CheckHeap(h_, live_));

    // Only the previous neighbour fits: the block moves down, contents kept.
    void *p = A(400), *q = A(100), *g2 = A(8);
    (void)g1;
    (void)g2;
    std::memset(q, 0x22, 100);
    F(p);
    void *q2 = R(q, 300);
    EXPECT_EQ(q2, p);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char *>(q2)[i], 0x22) << i;
    EXPECT_TRUE(CheckHeap(h_, live_));

    // Neither neighbour fits: a new block, the old one freed.
    void *r = A(100), *g3 = A(8);
    (void)g3;
    std::memset(r, 0x33, 100);
    void *r2 = R(r, 5000);
    ASSERT_NE(r2, nullptr);
    EXPECT_NE(r2, r);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char *>(r2)[i], 0x33);
    EXPECT_FALSE(InUse(r));
    EXPECT_TRUE(CheckHeap(h_, live_));
    // Size 0 frees; NULL allocates.
    EXPECT_EQ(R(r2, 0), nullptr);
    void *n = R(nullptr, 10);
    EXPECT_NE(n, nullptr);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, ResizeAbsorbsBothNeighbours) {
    void *p = A(100), *q = A(100), *r = A(100), *g = A(8);
    (void)g;
    std::memset(q, 0x44, 100);
    uint32_t total = Words(p) + Words(q) + Words(r);
    F(p);
    F(r);
    void *q2 = R(q, 4 * total - 16);
    EXPECT_EQ(q2, p);
    EXPECT_EQ(Words(q2), total);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<unsigned char *>(q2)[i], 0x44);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, FailedGrowKeepsTheBlock) {
    Make(16384);
    void *a = A(1000);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x66, 1000);
    EXPECT_EQ(fs__realloc(h_, a, 100000), nullptr);
    EXPECT_EQ(fs__last_error(h_), 12u);
    EXPECT_TRUE(InUse(a));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(static_cast<unsigned char *>(a)[i], 0x66);
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST_F(FsHeap, LargeBinsGiveTheBestFit) {
    // Three free blocks in large bin 0 (2054..4101 words), listed 12000, 9000, 9000 bytes.
    void *a = A(12000), *g1 = A(8), *b = A(9000), *g2 = A(8), *c = A(9000), *g3 = A(8);
    (void)g1, (void)g2, (void)g3;
    F(a);
    F(b);
    F(c);
    EXPECT_TRUE(CheckHeap(h_, live_));
    EXPECT_EQ(A(8500), b);  // smallest excess, the earlier of two equal ones
    EXPECT_EQ(A(8500), c);
    EXPECT_EQ(A(8500), a);  // then the only one left that fits, split
    EXPECT_TRUE(CheckHeap(h_, live_));
}

TEST(FsHeapInit, AreaLimitsAndOwnedAreas) {
    alignas(8) unsigned char ctl[16384];
    EXPECT_EQ(__init_heap(ctl, 39, nullptr), 12);
    EXPECT_EQ(fs__last_error(ctl), 12u);
    // An area obtained by the manager itself is released by __term_heap (a leak
    // checker would report it otherwise).
    ASSERT_EQ(__init_heap(ctl, 100000, nullptr), 0);
    void *p = fs__malloc(ctl, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(fs__free(ctl, p), 0);
    __term_heap(ctl);
    // A region too small for the control data and 40 bytes of area.
    EXPECT_EQ(fs__create(ctl, 64), nullptr);
    EXPECT_EQ(fs__create(nullptr, 1 << 20), nullptr);
    fs__destroy(ctl);
    fs__dump_all_blocks(ctl);
    fs__dump_used_blocks(ctl);
}

// The randomised model: allocate, free and resize at random; after every step
// the walk must agree with the shadow map and every live block must keep its
// contents.
TEST_F(FsHeap, RandomisedAgainstAShadowModel) {
    Make(4 << 20);
    std::mt19937_64 rng(20261222);
    struct Live {
        uint64_t size;
        uint8_t seed;
    };
    std::map<unsigned char *, Live> model;
    auto fill = [](unsigned char *p, uint64_t n, uint8_t seed) {
        for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 7);
    };
    auto intact = [](const unsigned char *p, uint64_t n, uint8_t seed) {
        for (uint64_t i = 0; i < n; ++i)
            if (p[i] != static_cast<uint8_t>(seed + i * 7)) return false;
        return true;
    };
    auto randomSize = [&]() -> uint64_t {
        uint32_t r = rng() % 100;
        if (r < 70) return rng() % 513;
        if (r < 90) return rng() % 8192;
        if (r < 98) return 32768 + rng() % 40000;
        return rng() % 300000;
    };
    uint8_t nextSeed = 1;
    const int kSteps = 30000;
    for (int step = 0; step < kSteps; ++step) {
        uint32_t op = rng() % 100;
        if (model.empty() || op < 45) {
            uint64_t n = randomSize();
            auto *p = static_cast<unsigned char *>(A(n));
            if (p == nullptr) {
                ASSERT_EQ(fs__last_error(h_), 12u) << "step " << step;
                continue;
            }
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
            ASSERT_GE(4ull * Words(p) - 16, n);
            fill(p, n, nextSeed);
            model[p] = {n, nextSeed++};
        } else {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            unsigned char *p = it->first;
            Live l = it->second;
            ASSERT_TRUE(intact(p, l.size, l.seed)) << "contents lost at step " << step;
            if (op < 80) {
                model.erase(it);
                F(p);
            } else {
                uint64_t n = (rng() % 2) ? randomSize() : l.size + rng() % 64;  // often a small grow
                auto *q = static_cast<unsigned char *>(R(p, n));
                if (n == 0) {
                    model.erase(it);
                } else if (q == nullptr) {
                    ASSERT_EQ(fs__last_error(h_), 12u) << "step " << step;
                    ASSERT_TRUE(InUse(p));  // the old block stays valid
                } else {
                    ASSERT_TRUE(intact(q, std::min(n, l.size), l.seed)) << "resize lost contents at step " << step;
                    model.erase(it);
                    fill(q, n, l.seed);
                    model[q] = {n, l.seed};
                }
            }
        }
        ASSERT_TRUE(CheckHeap(h_, live_)) << "step " << step;
    }
    for (auto &[p, l] : model) {
        ASSERT_TRUE(intact(p, l.size, l.seed));
        F(p);
        ASSERT_TRUE(CheckHeap(h_, live_));
    }
    // Everything freed: the walk holds only sentinels, filed free blocks and the
    // reserve block (checked by CheckHeap with an empty live set).
    EXPECT_TRUE(live_.empty());
}

// One seeded sequence of allocations, frees and resizes; the FNV-1a hash of
// every answer (offset into the region, or none, and the error code) and of
// the final block walk.
inline uint64_t PlacementHash(unsigned char *region, size_t bytes, uint64_t seed) {
    void *h = fs__create(region, bytes);
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            hash ^= (v >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    };
    auto offset = [region](const void *p) -> uint64_t {
        return p == nullptr ? ~0ull : static_cast<uint64_t>(static_cast<const unsigned char *>(p) - region);
    };
    std::mt19937_64 rng(seed);
    std::vector<void *> live;
    auto size = [&rng]() -> uint64_t {
        uint32_t r = rng() % 100;
        if (r < 3) return 32768;
        if (r < 6) return rng() % 200000;
        return rng() % 600;
    };
    for (int step = 0; step < 20000; ++step) {
        uint32_t op = rng() % 100;
        if (live.empty() || op < 45) {
            void *p = fs__malloc(h, size());
            mix(offset(p));
            if (p != nullptr) live.push_back(p);
        } else {
            size_t k = rng() % live.size();
            if (op < 80) {
                fs__free(h, live[k]);
                live[k] = live.back();
                live.pop_back();
            } else {
                uint64_t n = rng() % 8 == 0 ? 0 : size();
                void *q = fs__realloc(h, live[k], n);
                mix(offset(q));
                if (q != nullptr) {
                    live[k] = q;
                } else if (n == 0) {
                    live[k] = live.back();
                    live.pop_back();
                }
            }
        }
        mix(fs__last_error(h));
    }
    FsHeapView v;
    fs__view(h, &v);
    mix(offset(v.puReserve));
    for (uint32_t i = 0; i < v.uAreaSize / 4;) {
        uint32_t header = v.puArea[i];
        mix(header);
        if ((header & ~1u) == 0) break;
        if (!(header & 1u)) {
            const unsigned char *links[2];
            std::memcpy(links, v.puArea + i + 2, sizeof links);
            mix(offset(links[0]));
            mix(offset(links[1]));
        }
        i += header & ~1u;
    }
    return hash;
}

// The manager's choices are fixed by its rules: one seeded sequence of
// allocations, frees and resizes must give exactly these answers and leave
// exactly this block area, on a 1 MiB heap (room to spare) and on a 64 KiB
// one (many failures, the large search and the reserve at their limits). The
// hashes were taken from the manager as first written, before its hot paths
// were reworked for speed.
TEST(FsHeapGolden, PlacementsOfASeededSequence) {
    struct Case {
        size_t bytes;
        uint64_t hash;
    } cases[] = {{size_t{1} << 20, 0xdb20110c08220cccull}, {size_t{64} << 10, 0x7921490c8ab53dc7ull}};
    for (const Case &c : cases) {
        std::vector<uint64_t> region(c.bytes / 8 + 1, 0);
        uint64_t hash = PlacementHash(reinterpret_cast<unsigned char *>(region.data()), c.bytes, 20261222);
        EXPECT_EQ(hash, c.hash) << c.bytes << " bytes: 0x" << std::hex << hash;
    }
}

}  // namespace
