// tlsf: the Two-Level Segregated Fit allocator (good-fit search over a two-level
// bitmap of segregated free lists, immediate coalescing with physical neighbours).
// It owns one caller-supplied area: control structure first, then the pool. It
// takes no locks and never calls the system allocator.
#include "tlsf.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Parameters.
constexpr uint64_t kAlignSize = 8;    // every block size is a multiple of this
constexpr int kSlIndexCountLog2 = 5;  // 32 second-level lists per class
constexpr int kSlIndexCount = 1 << kSlIndexCountLog2;
constexpr int kFlIndexShift = 8;                                // below 256 bytes: class 0, list = size / 8
constexpr int kFlIndexMax = 32;                                 // blocks below 4 GiB
constexpr int kFlIndexCount = kFlIndexMax - kFlIndexShift + 1;  // 25 classes
constexpr uint64_t kSmallBlockSize = uint64_t{1} << kFlIndexShift;
constexpr uint64_t kBlockSizeLimit = uint64_t{1} << kFlIndexMax;  // first size that is too large

static_assert(kSmallBlockSize / kSlIndexCount == kAlignSize, "class 0 lists are one alignment step wide");
static_assert(kFlIndexCount == 25, "25 first-level classes");

// Block header. prevPhys belongs to the previous block (it is the last word of
// that block's payload) and is valid only while that block is free; nextFree and
// prevFree exist only in free blocks. A payload starts right after size.
struct Block {
    Block *prevPhys;
    uint64_t size;  // bit 0: this block is free; bit 1: previous block is free
    Block *nextFree;
    Block *prevFree;
};

constexpr uint64_t kFreeBit = 1;
constexpr uint64_t kPrevFreeBit = 2;
constexpr uint64_t kHeaderOverhead = sizeof(uint64_t);                         // the size word
constexpr uint64_t kPayloadOffset = offsetof(Block, size) + sizeof(uint64_t);  // 16
constexpr uint64_t kBlockSizeMin = sizeof(Block) - sizeof(Block *);            // 24
constexpr uint64_t kSplitMin = sizeof(Block);                                  // 32: header plus minimum block

static_assert(kPayloadOffset == 16 && kBlockSizeMin == 24 && kSplitMin == kBlockSizeMin + kHeaderOverhead,
              "block layout");

// Control structure at the start of the area.
struct Control {
    Block blockNull;  // sentinel of every free list
    uint32_t flBitmap;
    uint32_t slBitmap[kFlIndexCount];
    Block *blocks[kFlIndexCount][kSlIndexCount];  // an empty list points to blockNull
};

// The pool's first block sits right after the control structure; its prevPhys
// word (in front of the pool proper) holds the end address of the area.
constexpr uint64_t kAreaOverhead = sizeof(Control) + 2 * kHeaderOverhead + kHeaderOverhead;
static_assert(sizeof(Control) == 6536, "control structure layout");
static_assert(kAreaOverhead == TLSF_AREA_OVERHEAD, "area overhead");

// ---- bit helpers -----------------------------------------------------------

int Ffs(uint32_t word) { return __builtin_ctz(word); }         // word != 0
int Fls(uint64_t word) { return 63 - __builtin_clzll(word); }  // word != 0

uint64_t AlignUp(uint64_t x, uint64_t align) { return (x + (align - 1)) & ~(align - 1); }
uint64_t AlignDown(uint64_t x, uint64_t align) { return x - (x & (align - 1)); }

// ---- block helpers ---------------------------------------------------------

uint64_t BlockSize(const Block *b) { return b->size & ~(kFreeBit | kPrevFreeBit); }
void BlockSetSize(Block *b, uint64_t size) { b->size = size | (b->size & (kFreeBit | kPrevFreeBit)); }
bool BlockIsLast(const Block *b) { return BlockSize(b) == 0; }
bool BlockIsFree(const Block *b) { return (b->size & kFreeBit) != 0; }
bool BlockIsPrevFree(const Block *b) { return (b->size & kPrevFreeBit) != 0; }
void BlockSetFree(Block *b) { b->size |= kFreeBit; }
void BlockSetUsed(Block *b) { b->size &= ~kFreeBit; }
void BlockSetPrevFree(Block *b) { b->size |= kPrevFreeBit; }
void BlockSetPrevUsed(Block *b) { b->size &= ~kPrevFreeBit; }

Block *BlockFromPtr(const void *p) {
    return reinterpret_cast<Block *>(const_cast<char *>(static_cast<const char *>(p)) - kPayloadOffset);
}
void *BlockToPtr(Block *b) { return reinterpret_cast<char *>(b) + kPayloadOffset; }
Block *OffsetToBlock(void *p, uint64_t offset) { return reinterpret_cast<Block *>(static_cast<char *>(p) + offset); }

// The next physical block: its header overlaps the last word of this payload.
Block *BlockNext(Block *b) { return OffsetToBlock(BlockToPtr(b), BlockSize(b) - kHeaderOverhead); }

Block *BlockLinkNext(Block *b) {
    Block *next = BlockNext(b);
    next->prevPhys = b;
    return next;
}

void BlockMarkAsFree(Block *b) {
    Block *next = BlockLinkNext(b);
    BlockSetPrevFree(next);
    BlockSetFree(b);
}

void BlockMarkAsUsed(Block *b) {
    Block *next = BlockNext(b);
    BlockSetPrevUsed(next);
    BlockSetUsed(b);
}

Control *AsControl(tlsf_t t) { return static_cast<Control *>(t); }
Block *FirstBlock(Control *c) { return OffsetToBlock(c, sizeof(Control)); }
const char *AreaEnd(Control *c) { return reinterpret_cast<const char *>(FirstBlock(c)->prevPhys); }

// ---- size mapping ----------------------------------------------------------

// Request size: a multiple of 8, at least 24; 0 when the request is 4 GiB or more.
uint64_t AdjustRequestSize(uint64_t size, uint64_t align) {
    if (size >= kBlockSizeLimit) return 0;
    const uint64_t aligned = AlignUp(size, align);
    if (aligned >= kBlockSizeLimit) return 0;
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

void MappingInsert(uint64_t size, int *fl, int *sl) {
    if (size < kSmallBlockSize) {
        *fl = 0;
        *sl = static_cast<int>(size / (kSmallBlockSize / kSlIndexCount));
    } else {
        const int f = Fls(size);
        *fl = f - (kFlIndexShift - 1);
        *sl = static_cast<int>((size >> (f - kSlIndexCountLog2)) ^ (uint64_t{1} << kSlIndexCountLog2));
    }
}

// For a search, round up to the next list boundary so that any block of the
// list found is large enough.
void MappingSearch(uint64_t size, int *fl, int *sl) {
    if (size >= (uint64_t{1} << kSlIndexCountLog2)) {
        const uint64_t round = (uint64_t{1} << (Fls(size) - kSlIndexCountLog2)) - 1;
        size += round;
    }
    MappingInsert(size, fl, sl);
}

Block *SearchSuitableBlock(Control *c, int *fli, int *sli) {
    int fl = *fli;
    int sl = *sli;
    uint32_t slMap = c->slBitmap[fl] & (~0U << sl);
    if (!slMap) {
        const uint32_t flMap = (fl + 1 < 32) ? (c->flBitmap & (~0U << (fl + 1))) : 0;
        if (!flMap) return nullptr;
        fl = Ffs(flMap);
        *fli = fl;
        slMap = c->slBitmap[fl];
    }
    sl = Ffs(slMap);
    *sli = sl;
    return c->blocks[fl][sl];
}

// ---- free lists ------------------------------------------------------------

void RemoveFreeBlock(Control *c, Block *b, int fl, int sl) {
    Block *prev = b->prevFree;
    Block *next = b->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (c->blocks[fl][sl] == b) {
        c->blocks[fl][sl] = next;
        if (next == &c->blockNull) {
            c->slBitmap[fl] &= ~(1U << sl);
            if (!c->slBitmap[fl]) c->flBitmap &= ~(1U << fl);
        }
    }
}

void InsertFreeBlock(Control *c, Block *b, int fl, int sl) {
    Block *current = c->blocks[fl][sl];
    b->nextFree = current;
    b->prevFree = &c->blockNull;
    current->prevFree = b;
    c->blocks[fl][sl] = b;
    c->flBitmap |= 1U << fl;
    c->slBitmap[fl] |= 1U << sl;
}

void BlockRemove(Control *c, Block *b) {
    int fl, sl;
    MappingInsert(BlockSize(b), &fl, &sl);
    RemoveFreeBlock(c, b, fl, sl);
}

void BlockInsert(Control *c, Block *b) {
    int fl, sl;
    MappingInsert(BlockSize(b), &fl, &sl);
    InsertFreeBlock(c, b, fl, sl);
}

// ---- split and merge -------------------------------------------------------

bool BlockCanSplit(const Block *b, uint64_t size) { return BlockSize(b) >= kSplitMin + size; }

// Cuts b to size; the rest becomes a free block, which is returned.
Block *BlockSplit(Block *b, uint64_t size) {
    Block *remaining = OffsetToBlock(BlockToPtr(b), size - kHeaderOverhead);
    const uint64_t remainSize = BlockSize(b) - (size + kHeaderOverhead);
    remaining->size = remainSize;  // flags set just below
    BlockSetSize(b, size);
    BlockMarkAsFree(remaining);
    return remaining;
}

Block *BlockAbsorb(Block *prev, Block *b) {
    prev->size += BlockSize(b) + kHeaderOverhead;
    BlockLinkNext(prev);
    return prev;
}

Block *BlockMergePrev(Control *c, Block *b) {
    if (BlockIsPrevFree(b)) {
        Block *prev = b->prevPhys;
        BlockRemove(c, prev);
        b = BlockAbsorb(prev, b);
    }
    return b;
}

Block *BlockMergeNext(Control *c, Block *b) {
    Block *next = BlockNext(b);
    if (BlockIsFree(next)) {
        BlockRemove(c, next);
        b = BlockAbsorb(b, next);
    }
    return b;
}

// Trims a free block (already out of its list) to size; the rest goes back.
void BlockTrimFree(Control *c, Block *b, uint64_t size) {
    if (BlockCanSplit(b, size)) {
        Block *remaining = BlockSplit(b, size);
        BlockLinkNext(b);
        BlockSetPrevFree(remaining);
        BlockInsert(c, remaining);
    }
}

// Trims a used block to size; the rest is freed and merged with its next neighbour.
void BlockTrimUsed(Control *c, Block *b, uint64_t size) {
    if (BlockCanSplit(b, size)) {
        Block *remaining = BlockSplit(b, size);
        BlockSetPrevUsed(remaining);
        remaining = BlockMergeNext(c, remaining);
        BlockInsert(c, remaining);
    }
}

// Splits a leading gap of `size` bytes (header included) off a free block and
// files it; returns the block that follows the gap.
Block *BlockTrimFreeLeading(Control *c, Block *b, uint64_t size) {
    Block *remaining = b;
    if (BlockCanSplit(b, size)) {
        remaining = BlockSplit(b, size - kHeaderOverhead);
        BlockSetPrevFree(remaining);
        BlockLinkNext(b);
        BlockInsert(c, b);
    }
    return remaining;
}

Block *BlockLocateFree(Control *c, uint64_t size) {
    if (!size) return nullptr;
    int fl, sl;
    MappingSearch(size, &fl, &sl);
    if (fl >= kFlIndexCount) return nullptr;  // rounding carried the search past the largest class
    Block *b = SearchSuitableBlock(c, &fl, &sl);
    if (!b || b == &c->blockNull) return nullptr;
    RemoveFreeBlock(c, b, fl, sl);
    return b;
}

void *BlockPrepareUsed(Control *c, Block *b, uint64_t size) {
    if (!b) return nullptr;
    BlockTrimFree(c, b, size);
    BlockMarkAsUsed(b);
    return BlockToPtr(b);
}

// ---- checks ----------------------------------------------------------------

// A broken heap is a programming error of a caller: stop in every build type.
[[noreturn]] void CheckFail(const char *what) {
    std::fprintf(stderr, "tlsf_check_heap: %s\n", what);
    std::abort();
}

#define TLSF_INSIST(cond, what) ((cond) ? (void)0 : CheckFail(what))

void DefaultWalker(void *ptr, uint64_t size, int32_t used, void *) {
    std::printf("\t%p %s size: %x (%p)\n", ptr, used ? "used" : "free", static_cast<unsigned>(size),
                static_cast<void *>(BlockFromPtr(ptr)));
}

}  // namespace

extern "C" {

tlsf_t tlsf_create(void *mem, uint64_t bytes) {
    const uint64_t poolBytes = bytes < kAreaOverhead ? 0 : AlignDown(bytes - kAreaOverhead, kAlignSize);
    if (poolBytes < kBlockSizeMin || poolBytes >= kBlockSizeLimit) {
        std::printf("tlsf_create: Pool size must be at least %d bytes.\n",
                    static_cast<int>(kAreaOverhead + kBlockSizeMin));
        return nullptr;
    }

    Control *c = static_cast<Control *>(mem);
    c->blockNull.nextFree = &c->blockNull;
    c->blockNull.prevFree = &c->blockNull;
    c->blockNull.prevPhys = nullptr;
    c->blockNull.size = 0;
    c->flBitmap = 0;
    for (int i = 0; i < kFlIndexCount; ++i) {
        c->slBitmap[i] = 0;
        for (int j = 0; j < kSlIndexCount; ++j) c->blocks[i][j] = &c->blockNull;
    }

    Block *b = FirstBlock(c);
    b->prevPhys = reinterpret_cast<Block *>(static_cast<char *>(mem) + bytes);
    b->size = poolBytes | kFreeBit;  // previous block counts as used
    BlockInsert(c, b);

    // Zero-size sentinel at the end: in use, previous free.
    Block *sentinel = BlockLinkNext(b);
    sentinel->size = kPrevFreeBit;
    return mem;
}

void tlsf_destroy(tlsf_t) {}

void *tlsf_malloc(tlsf_t tlsf, uint64_t size) {
    Control *c = AsControl(tlsf);
    const uint64_t adjust = AdjustRequestSize(size, kAlignSize);
    return BlockPrepareUsed(c, BlockLocateFree(c, adjust), adjust);
}

void *tlsf_memalign(tlsf_t tlsf, uint64_t align, uint64_t size) {
    if (align == 0 || (align & (align - 1)) != 0) return nullptr;
    Control *c = AsControl(tlsf);
    const uint64_t adjust = AdjustRequestSize(size, kAlignSize);
    if (!adjust) return nullptr;

    // Ask for room for a leading gap: a gap that is too small to become a free
    // block of its own cannot be given back, because the previous block may be
    // in use and its size cannot be changed.
    const uint64_t gapMinimum = sizeof(Block);
    uint64_t searchSize = adjust;
    if (align > kAlignSize) {
        if (align >= kBlockSizeLimit) return nullptr;
        searchSize = AdjustRequestSize(adjust + align + gapMinimum, align);
        if (!searchSize) return nullptr;
    }

    Block *b = BlockLocateFree(c, searchSize);
    if (b) {
        const uintptr_t ptr = reinterpret_cast<uintptr_t>(BlockToPtr(b));
        uintptr_t aligned = AlignUp(ptr, align);
        uint64_t gap = aligned - ptr;
        if (gap && gap < gapMinimum) {
            const uint64_t gapRemain = gapMinimum - gap;
            const uint64_t offset = gapRemain > align ? gapRemain : align;
            aligned = AlignUp(aligned + offset, align);
            gap = aligned - ptr;
        }
        if (gap) {
            assert(gap >= gapMinimum);
            b = BlockTrimFreeLeading(c, b, gap);
        }
    }
    return BlockPrepareUsed(c, b, adjust);
}

void tlsf_free(tlsf_t tlsf, void *ptr) {
    if (!ptr) return;
    Control *c = AsControl(tlsf);
    Block *b = BlockFromPtr(ptr);
    assert(!BlockIsFree(b) && "block already marked as free");
    BlockMarkAsFree(b);
    b = BlockMergePrev(c, b);
    b = BlockMergeNext(c, b);
    BlockInsert(c, b);
}

void *tlsf_realloc(tlsf_t tlsf, void *ptr, uint64_t size) {
    if (ptr && size == 0) {
        tlsf_free(tlsf, ptr);
        return nullptr;
    }
    if (!ptr) return tlsf_malloc(tlsf, size);

    Control *c = AsControl(tlsf);
    Block *b = BlockFromPtr(ptr);
    Block *next = BlockNext(b);
    const uint64_t curSize = BlockSize(b);
    const uint64_t combined = curSize + BlockSize(next) + kHeaderOverhead;
    const uint64_t adjust = AdjustRequestSize(size, kAlignSize);
    if (!adjust) return nullptr;  // too large: the block stays as it is
    assert(!BlockIsFree(b) && "block already marked as free");

    if (adjust > curSize && (!BlockIsFree(next) || adjust > combined)) {
        void *p = tlsf_malloc(tlsf, size);
        if (p) {
            std::memcpy(p, ptr, curSize < size ? curSize : size);
            tlsf_free(tlsf, ptr);
        }
        return p;
    }
    if (adjust > curSize) {  // grow into the free next block
        BlockMergeNext(c, b);
        BlockMarkAsUsed(b);
    }
    BlockTrimUsed(c, b, adjust);
    return ptr;
}

uint64_t tlsf_block_size(void *ptr) { return ptr ? BlockSize(BlockFromPtr(ptr)) : 0; }

uint64_t tlsf_overhead(void) { return kAreaOverhead; }

void tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void *user) {
    if (!walker) walker = DefaultWalker;
    Block *b = FirstBlock(AsControl(tlsf));
    while (b && !BlockIsLast(b)) {
        walker(BlockToPtr(b), BlockSize(b), !BlockIsFree(b), user);
        b = BlockNext(b);
    }
}

int32_t tlsf_check_heap(tlsf_t tlsf) {
    Control *c = AsControl(tlsf);
    const char *end = AreaEnd(c);

    // Physical walk: sizes and previous-free bits agree with the neighbours.
    Block *b = FirstBlock(c);
    Block *prev = nullptr;
    bool prevFree = false;
    uint64_t freeBlocks = 0;
    TLSF_INSIST(!BlockIsPrevFree(b), "first block must have a used predecessor");
    for (;;) {
        TLSF_INSIST(reinterpret_cast<const char *>(b) + kPayloadOffset <= end, "block lies past the area end");
        TLSF_INSIST(BlockIsPrevFree(b) == prevFree, "prev status incorrect");
        if (prevFree) TLSF_INSIST(b->prevPhys == prev, "previous block link incorrect");
        if (BlockIsLast(b)) break;
        const uint64_t size = BlockSize(b);
        TLSF_INSIST(size % kAlignSize == 0, "block size not aligned");
        TLSF_INSIST(size >= kBlockSizeMin, "block not minimum size");
        TLSF_INSIST(size < kBlockSizeLimit, "block size too large");
        prevFree = BlockIsFree(b);
        freeBlocks += prevFree ? 1 : 0;
        prev = b;
        b = BlockNext(b);
    }
    TLSF_INSIST(!BlockIsFree(b), "end sentinel must be in use");

    // Free lists and bitmaps.
    uint64_t listed = 0;
    for (int i = 0; i < kFlIndexCount; ++i) {
        for (int j = 0; j < kSlIndexCount; ++j) {
            const bool flMap = (c->flBitmap & (1U << i)) != 0;
            const uint32_t slList = c->slBitmap[i];
            const bool slMap = (slList & (1U << j)) != 0;
            const Block *fb = c->blocks[i][j];

            if (!flMap) TLSF_INSIST(!slMap, "second-level map must be null");
            if (!slMap) {
                TLSF_INSIST(fb == &c->blockNull, "block list must be null");
                continue;
            }
            TLSF_INSIST(flMap, "first-level map must be set");
            TLSF_INSIST(fb != &c->blockNull, "block should not be null");
            while (fb != &c->blockNull) {
                Block *blk = const_cast<Block *>(fb);
                TLSF_INSIST(++listed <= freeBlocks, "more listed blocks than free blocks");
                TLSF_INSIST(BlockIsFree(blk), "block should be free");
                TLSF_INSIST(!BlockIsPrevFree(blk), "blocks should have coalesced");
                TLSF_INSIST(!BlockIsFree(BlockNext(blk)), "blocks should have coalesced");
                TLSF_INSIST(BlockIsPrevFree(BlockNext(blk)), "block should be free");
                TLSF_INSIST(BlockSize(blk) >= kBlockSizeMin, "block not minimum size");
                int fli, sli;
                MappingInsert(BlockSize(blk), &fli, &sli);
                TLSF_INSIST(fli == i && sli == j, "block size indexed in wrong list");
                fb = fb->nextFree;
            }
        }
    }
    for (int i = kFlIndexCount; i < 32; ++i) TLSF_INSIST(!(c->flBitmap & (1U << i)), "first-level map out of range");
    TLSF_INSIST(listed == freeBlocks, "free block missing from the free lists");
    return 0;
}

int32_t tlsf_block_check(tlsf_t tlsf, void *ptr) {
    if (!ptr) return 0;
    const char *p = static_cast<const char *>(ptr);
    const char *start = static_cast<const char *>(tlsf);
    return (p >= start && p < AreaEnd(AsControl(tlsf))) ? 1 : 0;
}

void *tlsf_block_next(tlsf_t tlsf, void *ptr) {
    if (!ptr) return BlockToPtr(FirstBlock(AsControl(tlsf)));
    Block *next = BlockNext(BlockFromPtr(ptr));
    return BlockIsLast(next) ? nullptr : BlockToPtr(next);
}

int32_t tlsf_block_status(void *ptr) { return (ptr && !BlockIsFree(BlockFromPtr(ptr))) ? 1 : 0; }

void tlsf_dump_used_blocks_dummy(tlsf_t) {}
void tlsf_dump_all_blocks_dummy(tlsf_t) {}
uint32_t tlsf_usage_current_dummy(tlsf_t) { return 0; }
uint32_t tlsf_usage_max_dummy(tlsf_t) { return 0; }

}  // extern "C"
