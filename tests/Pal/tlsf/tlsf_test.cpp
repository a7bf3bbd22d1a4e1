// tlsf_test: the TLSF allocator against a model of its live blocks (no overlap,
// contents kept, heap consistent, everything merges back), plus the creation
// limits, the walkers and the checker's stop on a broken heap.
#include "tlsf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// An 8-byte aligned area of the given size.
struct Area {
    explicit Area(size_t bytes) : words((bytes + 7) / 8 + 1, 0), size(bytes) {}
    void *mem() { return words.data(); }
    std::vector<uint64_t> words;
    size_t size;
};

struct WalkEntry {
    void *ptr;
    uint64_t size;
    int32_t used;
};

std::vector<WalkEntry> Walk(tlsf_t t) {
    std::vector<WalkEntry> out;
    tlsf_walk_heap(
        t,
        [](void *p, uint64_t s, int32_t u, void *user) {
            static_cast<std::vector<WalkEntry> *>(user)->push_back({p, s, u});
        },
        &out);
    return out;
}

TEST(TlsfCreate, Limits) {
    EXPECT_EQ(tlsf_overhead(), 6560u);
    {
        Area a(6583);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tlsf_create(a.mem(), 6583), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Pool size must be at least 6584 bytes.\n");
    }
    {
        Area a(100);
        testing::internal::CaptureStdout();
        EXPECT_EQ(tlsf_create(a.mem(), 100), nullptr);  // smaller than the overhead itself
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Pool size must be at least 6584 bytes.\n");
    }
    Area a(6584);
    tlsf_t t = tlsf_create(a.mem(), 6584);
    ASSERT_EQ(t, a.mem());
    auto blocks = Walk(t);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 24u);
    EXPECT_EQ(blocks[0].used, 0);
    EXPECT_EQ(static_cast<char *>(blocks[0].ptr) - static_cast<char *>(a.mem()), 6536 + 16);
    tlsf_check_heap(t);

    void *p = tlsf_malloc(t, 0);  // a zero request still yields a 24-byte block
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_block_size(p), 24u);
    std::memset(p, 0xA5, 24);
    EXPECT_EQ(tlsf_malloc(t, 1), nullptr);
    tlsf_check_heap(t);
    tlsf_free(t, p);
    tlsf_check_heap(t);
    EXPECT_EQ(Walk(t).size(), 1u);
}

// The pool must stay below 4 GiB. The area is reserved, not committed: creation
// touches only its first and last pages.
TEST(TlsfCreate, LargestPool) {
    const uint64_t limit = uint64_t{1} << 32;
    const size_t bytes = static_cast<size_t>(limit + 6560 + 4096);
    void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED) GTEST_SKIP() << "no address space for a 4 GiB area";

    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_create(m, 6560 + limit), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tlsf_create: Pool size must be at least 6584 bytes.\n");

    tlsf_t t = tlsf_create(m, 6560 + limit - 8);
    ASSERT_NE(t, nullptr);
    auto blocks = Walk(t);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, limit - 8);
    tlsf_check_heap(t);
    EXPECT_EQ(tlsf_malloc(t, limit), nullptr);      // 4 GiB or more always fails
    EXPECT_EQ(tlsf_malloc(t, limit - 8), nullptr);  // the search rounds past the largest class
    void *p = tlsf_malloc(t, 1u << 20);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(tlsf_realloc(t, p, limit + 1), nullptr);  // too large: the block stays
    EXPECT_EQ(tlsf_block_size(p), 1u << 20);
    tlsf_free(t, p);
    tlsf_check_heap(t);
    munmap(m, bytes);
}

TEST(Tlsf, NeighboursMergeAndBlockNext) {
    Area a(6560 + 4096);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    ASSERT_NE(t, nullptr);
    void *p1 = tlsf_malloc(t, 100);
    void *p2 = tlsf_malloc(t, 200);
    void *p3 = tlsf_malloc(t, 300);
    ASSERT_TRUE(p1 && p2 && p3);
    EXPECT_EQ(tlsf_block_size(p1), 104u);
    EXPECT_EQ(tlsf_block_size(p2), 200u);

    // blocks in address order: p1, p2, p3, rest; block_next visits each once.
    std::vector<void *> order;
    for (void *p = tlsf_block_next(t, nullptr); p; p = tlsf_block_next(t, p)) order.push_back(p);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], p1);
    EXPECT_EQ(order[1], p2);
    EXPECT_EQ(order[2], p3);
    EXPECT_EQ(tlsf_block_status(p1), 1);
    EXPECT_EQ(tlsf_block_status(order[3]), 0);
    EXPECT_EQ(tlsf_block_status(nullptr), 0);
    EXPECT_EQ(tlsf_block_size(nullptr), 0u);

    tlsf_free(t, p1);
    tlsf_free(t, p2);  // merges with the free p1 before it
    tlsf_check_heap(t);
    auto blocks = Walk(t);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].ptr, p1);
    EXPECT_EQ(blocks[0].used, 0);
    EXPECT_EQ(blocks[0].size, 104u + 8 + 200);
    EXPECT_EQ(blocks[1].ptr, p3);

    tlsf_free(t, p3);  // merges with both neighbours: one block again
    blocks = Walk(t);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, 4096u);
    tlsf_check_heap(t);
}

TEST(Tlsf, BlockCheck) {
    Area a(6560 + 1024);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    void *p = tlsf_malloc(t, 16);
    EXPECT_EQ(tlsf_block_check(t, p), 1);
    EXPECT_EQ(tlsf_block_check(t, nullptr), 0);
    EXPECT_EQ(tlsf_block_check(t, static_cast<char *>(a.mem()) + a.size), 0);
    int local = 0;
    EXPECT_EQ(tlsf_block_check(t, &local), 0);
}

TEST(Tlsf, DefaultWalkerPrints) {
    Area a(6560 + 512);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    void *p = tlsf_malloc(t, 40);
    char expected[256];
    std::snprintf(expected, sizeof expected, "\t%p used size: %x (%p)\n\t%p free size: %x (%p)\n", p, 40u,
                  static_cast<void *>(static_cast<char *>(p) - 16), tlsf_block_next(t, p), 512u - 48u,
                  static_cast<void *>(static_cast<char *>(tlsf_block_next(t, p)) - 16));
    testing::internal::CaptureStdout();
    tlsf_walk_heap(t, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST(Tlsf, ReallocInPlaceAndMove) {
    Area a(6560 + 8192);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    void *z = tlsf_realloc(t, nullptr, 0);  // acts as malloc(0)
    ASSERT_EQ(z, tlsf_block_next(t, nullptr));
    EXPECT_EQ(tlsf_block_size(z), 24u);
    tlsf_free(t, z);

    unsigned char *p = static_cast<unsigned char *>(tlsf_realloc(t, nullptr, 64));  // acts as malloc
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i) p[i] = static_cast<unsigned char>(i);
    // grow into the free block that follows
    unsigned char *q = static_cast<unsigned char *>(tlsf_realloc(t, p, 1000));
    EXPECT_EQ(q, p);
    EXPECT_EQ(tlsf_block_size(q), 1000u);
    // trim in place: 1000 -> 100 leaves a splittable rest
    q = static_cast<unsigned char *>(tlsf_realloc(t, q, 100));
    EXPECT_EQ(q, p);
    EXPECT_EQ(tlsf_block_size(q), 104u);
    // a rest under 32 bytes stays with the block
    q = static_cast<unsigned char *>(tlsf_realloc(t, q, 80));
    EXPECT_EQ(tlsf_block_size(q), 104u);
    tlsf_check_heap(t);

    // block the way and grow: the data moves
    void *wall = tlsf_malloc(t, 16);
    ASSERT_EQ(tlsf_block_next(t, q), wall);
    unsigned char *r = static_cast<unsigned char *>(tlsf_realloc(t, q, 500));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, q);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(r[i], i) << "offset " << i;
    EXPECT_EQ(tlsf_block_status(q), 0);
    tlsf_check_heap(t);

    EXPECT_EQ(tlsf_realloc(t, r, 0), nullptr);  // acts as free
    EXPECT_EQ(tlsf_block_status(r), 0);
    tlsf_free(t, wall);
    EXPECT_EQ(Walk(t).size(), 1u);
    tlsf_check_heap(t);
}

TEST(Tlsf, Memalign) {
    Area a(6560 + 65536);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    std::vector<void *> live;
    for (uint64_t align : {8u, 16u, 32u, 64u, 128u, 256u, 4096u}) {
        for (uint64_t size : {0u, 1u, 24u, 100u, 1000u}) {
            void *p = tlsf_memalign(t, align, size);
            ASSERT_NE(p, nullptr) << "align " << align << " size " << size;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u) << "align " << align;
            EXPECT_GE(tlsf_block_size(p), size);
            std::memset(p, 0x5A, size);
            live.push_back(p);
            tlsf_check_heap(t);
        }
    }
    EXPECT_EQ(tlsf_memalign(t, 24, 10), nullptr);  // not a power of two
    for (void *p : live) tlsf_free(t, p);
    tlsf_check_heap(t);
    EXPECT_EQ(Walk(t).size(), 1u);
}

// A damaged heap stops the process.
TEST(TlsfDeathTest, CheckStopsOnDamage) {
    // Under an emulator the program cannot start itself again: the child is forked.
    const char *emu = std::getenv("IMO_TEST_EMULATOR");
    GTEST_FLAG_SET(death_test_style, emu != nullptr && *emu != '\0' ? "fast" : "threadsafe");
    EXPECT_DEATH(
        {
            Area a(6560 + 1024);
            tlsf_t t = tlsf_create(a.mem(), a.size);
            void *p = tlsf_malloc(t, 64);
            tlsf_malloc(t, 64);
            static_cast<uint64_t *>(p)[-1] |= 1;  // mark a used block free behind the lists' back
            tlsf_check_heap(t);
        },
        "tlsf_check_heap: ");
    EXPECT_DEATH(
        {
            Area a(6560 + 1024);
            tlsf_t t = tlsf_create(a.mem(), a.size);
            void *p = tlsf_malloc(t, 64);
            static_cast<uint64_t *>(p)[-1] = 72;  // size that no longer meets the next block
            tlsf_check_heap(t);
        },
        "tlsf_check_heap: ");
}

// Model test: random mallocs, memaligns, reallocs and frees against a map of
// live blocks. Every live block keeps its fill pattern, no two overlap, the
// heap checks clean every 1000 operations and merges back into one block.
TEST(TlsfModel, RandomOperations) {
    const size_t pool = 1u << 20;
    Area a(6560 + pool);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    ASSERT_NE(t, nullptr);

    struct Live {
        uint64_t size;
        unsigned char fill;
    };
    std::map<uintptr_t, Live> live;
    std::mt19937_64 rng(12345);
    auto sizeOf = [&]() -> uint64_t {
        const unsigned r = rng() % 100;
        if (r < 70) return rng() % 513;   // small blocks
        if (r < 95) return rng() % 8192;  // medium
        return 32768 + rng() % 65536;     // large
    };
    auto fillBlock = [](void *p, uint64_t size, unsigned char fill) { std::memset(p, fill, size); };
    auto verify = [](uintptr_t p, const Live &l) {
        const unsigned char *b = reinterpret_cast<const unsigned char *>(p);
        for (uint64_t i = 0; i < l.size; ++i)
            if (b[i] != l.fill) {
                ADD_FAILURE() << "block " << reinterpret_cast<void *>(p) << " offset " << i << " found " << int(b[i])
                              << " expected " << int(l.fill);
                return false;
            }
        return true;
    };
    auto addLive = [&](void *p, uint64_t size, unsigned char fill) {
        const uintptr_t u = reinterpret_cast<uintptr_t>(p);
        ASSERT_EQ(u % 8, 0u);
        ASSERT_GE(tlsf_block_size(p), size);
        ASSERT_EQ(tlsf_block_check(t, p), 1);
        auto next = live.lower_bound(u);
        if (next != live.end()) {
            ASSERT_LE(u + size, next->first) << "overlaps the next live block";
        }
        if (next != live.begin()) {
            auto prev = std::prev(next);
            ASSERT_LE(prev->first + prev->second.size, u) << "overlaps the previous live block";
        }
        fillBlock(p, size, fill);
        live[u] = {size, fill};
    };
    auto pick = [&]() {
        auto it = live.begin();
        std::advance(it, static_cast<long>(rng() % live.size()));
        return it;
    };

    unsigned failures = 0;
    for (int op = 1; op <= 200000; ++op) {
        const unsigned r = rng() % 100;
        const unsigned char fill = static_cast<unsigned char>(op * 7 + 1);
        if (r < 40 || live.empty()) {
            const uint64_t size = sizeOf();
            void *p = tlsf_malloc(t, size);
            if (!p) {
                ++failures;
            } else {
                addLive(p, size, fill);
            }
        } else if (r < 45) {
            const uint64_t align = uint64_t{1} << (3 + rng() % 10);
            const uint64_t size = rng() % 2048;
            void *p = tlsf_memalign(t, align, size);
            if (p) {
                ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
                addLive(p, size, fill);
            }
        } else if (r < 60) {
            auto it = pick();
            ASSERT_TRUE(verify(it->first, it->second));
            const uint64_t size = sizeOf();
            const Live old = it->second;
            void *oldp = reinterpret_cast<void *>(it->first);
            live.erase(it);
            void *p = tlsf_realloc(t, oldp, size);
            if (!p) {
                if (size == 0) continue;
                ++failures;
                live[reinterpret_cast<uintptr_t>(oldp)] = old;  // a failed realloc keeps the block
                ASSERT_TRUE(verify(reinterpret_cast<uintptr_t>(oldp), old));
                continue;
            }
            const Live kept{old.size < size ? old.size : size, old.fill};
            ASSERT_TRUE(verify(reinterpret_cast<uintptr_t>(p), kept)) << "contents lost in realloc";
            addLive(p, size, fill);
        } else {
            auto it = pick();
            ASSERT_TRUE(verify(it->first, it->second));
            tlsf_free(t, reinterpret_cast<void *>(it->first));
            live.erase(it);
        }
        if (op % 1000 == 0) {
            tlsf_check_heap(t);
            // the walk agrees with the model: used blocks are exactly the live ones
            size_t used = 0;
            for (const auto &b : Walk(t))
                if (b.used) {
                    ++used;
                    ASSERT_EQ(live.count(reinterpret_cast<uintptr_t>(b.ptr)), 1u);
                }
            ASSERT_EQ(used, live.size());
        }
    }
    EXPECT_GT(failures, 0u) << "the mix should fill the pool now and then";

    for (auto &[p, l] : live) {
        ASSERT_TRUE(verify(p, l));
        tlsf_free(t, reinterpret_cast<void *>(p));
    }
    tlsf_check_heap(t);
    auto blocks = Walk(t);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size, pool);
    EXPECT_EQ(blocks[0].used, 0);
}

TEST(Tlsf, Dummies) {
    Area a(6560 + 64);
    tlsf_t t = tlsf_create(a.mem(), a.size);
    testing::internal::CaptureStdout();
    tlsf_dump_used_blocks_dummy(t);
    tlsf_dump_all_blocks_dummy(t);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(tlsf_usage_current_dummy(t), 0u);
    EXPECT_EQ(tlsf_usage_max_dummy(t), 0u);
    tlsf_destroy(t);
}

}  // namespace
