// palMemOps: the segregated-fit heap manager (fs__). Owns the block format, the
// small and large bins with their bitmaps, the reserve block, coalescing and
// in-place resizing inside one region. It takes no locks (the PAL heap does) and
// knows nothing of threads or of the active heap.
//
// Block format, sizes in 4-byte words (always even, at least 8 except the two
// 2-word sentinels):
//   word 0      header: size in words | 1 when in use
//   word 1      unused, keeps the payload 8-byte aligned
//   byte 8..    payload (a free block keeps its bin links here: byte 8 the
//               previous block of its list, byte 16 the next; the head's
//               previous link is the tail of the list)
//   last word   footer: a copy of the header
#include "palHeapMgr.h"

#include <cstdlib>
#include <cstring>

namespace {

using Word = uint32_t;
using Block = Word *;

constexpr Word kInUse = 1u;
constexpr Word kMinBlock = 8;       // words, 32 bytes
constexpr Word kSplitMin = 8;       // an excess below this is handed out with the block
constexpr Word kSentinel = 2;       // words of each end sentinel
constexpr Word kSmallLimit = 2048;  // W - 6 below this: a small bin
constexpr uint32_t kSmallWords = FS_SMALL_BINS / 32;

// Bit of bin i within its bitmap word, counted from the most significant end.
constexpr auto kEqMask = [] {
    struct T {
        uint32_t v[32];
    } t{};
    for (int i = 0; i < 32; ++i) t.v[i] = 0x80000000u >> i;
    return t;
}();
// This bin and every later one in the word; entry 32 is empty.
constexpr auto kGteMask = [] {
    struct T {
        uint32_t v[33];
    } t{};
    for (int i = 0; i < 32; ++i) t.v[i] = 0xFFFFFFFFu >> i;
    t.v[32] = 0;
    return t;
}();
// Leading zero bits of a byte; 8 for 0.
constexpr auto kMsb8 = [] {
    struct T {
        uint8_t v[256];
    } t{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        while (n < 8 && !(b & (0x80 >> n))) ++n;
        t.v[b] = static_cast<uint8_t>(n);
    }
    return t;
}();
static_assert(kEqMask.v[0] == 0x80000000u && kEqMask.v[31] == 1u);
static_assert(kGteMask.v[1] == 0x7FFFFFFFu && kGteMask.v[32] == 0u);
static_assert(kMsb8.v[0] == 8 && kMsb8.v[1] == 7 && kMsb8.v[127] == 1 && kMsb8.v[128] == 0 && kMsb8.v[255] == 0);

// Index (from the most significant end) of the first set bit of a non-zero word.
inline uint32_t FirstBit(uint32_t w) {
    if (w >> 24) return kMsb8.v[w >> 24];
    if (w >> 16) return 8 + kMsb8.v[w >> 16];
    if (w >> 8) return 16 + kMsb8.v[w >> 8];
    return 24 + kMsb8.v[w];
}

struct Manager {
    Word *area;
    uint32_t areaSize;
    uint32_t smallMap[kSmallWords];
    uint32_t smallSummary;
    uint32_t largeMap;
    Block smallHeads[FS_SMALL_BINS];
    Block largeHeads[FS_LARGE_BINS];
    Block reserve;
    const unsigned char *lower;
    const unsigned char *upper;
    uint32_t owned;
};

struct Context {
    uint32_t error;
    Manager *manager;
};

// Control data at the start of the region: the context, then the record.
constexpr size_t kRecordOffset = (sizeof(Context) + 7) & ~size_t{7};
constexpr size_t kControlSize = (kRecordOffset + sizeof(Manager) + 7) & ~size_t{7};

inline Context *Ctx(void *h) { return static_cast<Context *>(h); }
// The record always follows the context (__init_heap puts it there and the
// context's pointer says so); the allocation calls compute its address rather
// than wait for the pointer to load.
inline Manager *RecordOf(void *h) {
    return reinterpret_cast<Manager *>(static_cast<unsigned char *>(h) + kRecordOffset);
}

// ---- block words and links ----
inline Word Size(const Word *b) { return b[0] & ~kInUse; }
inline bool Used(const Word *b) { return (b[0] & kInUse) != 0; }
inline void SetBlock(Block b, Word words, Word used) { b[0] = b[words - 1] = words | used; }
inline unsigned char *Payload(Block b) { return reinterpret_cast<unsigned char *>(b) + 8; }
inline Block FromPayload(void *p) { return reinterpret_cast<Block>(static_cast<unsigned char *>(p) - 8); }
inline Block LinkPrev(Block b) {
    Block v;
    std::memcpy(&v, Payload(b), sizeof v);
    return v;
}
inline Block LinkNext(Block b) {
    Block v;
    std::memcpy(&v, Payload(b) + 8, sizeof v);
    return v;
}
inline void SetPrev(Block b, Block v) { std::memcpy(Payload(b), &v, sizeof v); }
inline void SetNext(Block b, Block v) { std::memcpy(Payload(b) + 8, &v, sizeof v); }

// Block words for a request of n bytes: max((n + 23) & ~7, 32) / 4, or 0 when
// that does not fit in 32 bits.
inline Word WordsFor(uint64_t n) {
    if (n > 0xFFFFFFFFull - 23) return 0;
    uint32_t bytes = (static_cast<uint32_t>(n) + 23u) & ~7u;
    if (bytes < 4 * kMinBlock) bytes = 4 * kMinBlock;
    return bytes / 4;
}

inline uint32_t Log2(uint32_t v) { return 31u - static_cast<uint32_t>(__builtin_clz(v)); }
inline uint32_t LargeBin(Word w) { return Log2(w - 6) - 11; }

// ---- bins ----
// Every call of the manager goes through these, most of them twice or more, so
// they are inlined and take the block size from the caller, which has read it.
#define FS_INLINE inline __attribute__((always_inline))

// Where a free block of w words is filed: small bin (w - 6) / 2 while that is
// below 1024, else large bin floor(log2(w - 6)) - 11.
struct Bin {
    Block *head;
    uint32_t index;
    bool small;
};

FS_INLINE Bin BinOf(Manager *m, Word w) {
    uint32_t i = (w - 6) / 2;
    if (__builtin_expect(i < FS_SMALL_BINS, 1)) return {&m->smallHeads[i], i, true};
    uint32_t k = LargeBin(w);
    return {&m->largeHeads[k], k, false};
}

FS_INLINE void MarkBin(Manager *m, const Bin &bin) {
    if (bin.small) {
        m->smallMap[bin.index / 32] |= kEqMask.v[bin.index & 31];
        m->smallSummary |= kEqMask.v[bin.index / 32];
    } else {
        m->largeMap |= kEqMask.v[bin.index];
    }
}

// Whether a list runs empty, whether a block is a list's head or tail, is up
// to the data: a mispredicted branch costs more than the few stores these
// helpers make regardless, so they choose with masks. All(c) is all ones when
// c holds, else 0.
FS_INLINE uint32_t All(bool c) { return 0u - static_cast<uint32_t>(c); }
FS_INLINE Block Pick(bool c, Block a, Block b) {
    uintptr_t mask = 0 - static_cast<uintptr_t>(c);
    return reinterpret_cast<Block>((reinterpret_cast<uintptr_t>(a) & mask) | (reinterpret_cast<uintptr_t>(b) & ~mask));
}

// Clears the bit of a bin when `empty` holds (and the summary bit of a small
// bin's word when that word then has none left).
FS_INLINE void ClearBinIf(Manager *m, const Bin &bin, bool empty) {
    if (bin.small) {
        uint32_t &word = m->smallMap[bin.index / 32];
        word &= ~(kEqMask.v[bin.index & 31] & All(empty));
        m->smallSummary &= ~(kEqMask.v[bin.index / 32] & All(word == 0));
    } else {
        m->largeMap &= ~(kEqMask.v[bin.index] & All(empty));
    }
}

// Appends a free block of w words (header and footer already written) to the
// tail of its bin. With the list empty, b becomes head and tail (its previous
// link itself) and the bin's bit is set; else b follows the old tail and the
// head's previous link names b.
FS_INLINE void Append(Manager *m, Block b, Word w) {
    Bin bin = BinOf(m, w);
    Block head = *bin.head;
    bool empty = head == nullptr;
    Block first = Pick(empty, b, head);
    Block tail = Pick(empty, b, LinkPrev(first));  // an empty list: b's old link, not used
    SetNext(tail, b);
    SetPrev(b, tail);
    SetPrev(first, b);
    SetNext(b, nullptr);  // after the tail's link: with an empty list the tail is b
    *bin.head = first;
    MarkBin(m, bin);  // already set for a list that was not empty
}

// Takes the head b of small bin k. The new head inherits the tail link; the
// bin's bit goes when b was the only block.
FS_INLINE void TakeSmallHead(Manager *m, uint32_t k, Block b) {
    Block next = LinkNext(b);
    bool last = next == nullptr;
    m->smallHeads[k] = next;
    SetPrev(Pick(last, b, next), LinkPrev(b));  // the last block: b's own link, harmless
    ClearBinIf(m, {&m->smallHeads[k], k, true}, last);
}

// Takes a free block of w words out of its bin; false when the bin is empty
// (corruption). The link that pointed at b (the bin's head pointer or the
// previous block's next link) gets b's next; the previous link that pointed at
// b (the next block's, or the head's when b was the tail) gets b's previous.
FS_INLINE bool Unlink(Manager *m, Block b, Word w) {
    Bin bin = BinOf(m, w);
    Block head = *bin.head;
    if (__builtin_expect(head == nullptr, 0)) return false;
    Block prev = LinkPrev(b);
    Block next = LinkNext(b);
    bool isHead = b == head;
    bool isTail = next == nullptr;
    unsigned char *pointing = isHead ? reinterpret_cast<unsigned char *>(bin.head) : Payload(prev) + 8;
    std::memcpy(pointing, &next, sizeof next);
    SetPrev(Pick(isTail, head, next), prev);  // b the head: prev is the tail, kept by the new head
    ClearBinIf(m, bin, isHead && isTail);
    return true;
}

// Hands out the first W words of block b (size bw, not in any bin). The rest,
// when it is at least 8 words, becomes a free block in its bin (toBin) or is
// returned for the caller to keep as the reserve block.
FS_INLINE Block Split(Manager *m, Block b, Word bw, Word w, bool toBin) {
    if (bw - w < kSplitMin) {
        SetBlock(b, bw, kInUse);
        return nullptr;
    }
    SetBlock(b, w, kInUse);
    Block rest = b + w;
    if (toBin) {
        SetBlock(rest, bw - w, 0);
        Append(m, rest, bw - w);
        return nullptr;
    }
    SetBlock(rest, bw - w, kInUse);  // the reserve block carries the in-use bit
    return rest;
}

FS_INLINE void *CarveReserve(Manager *m, Word w, Word rw) {
    Block r = m->reserve;
    m->reserve = Split(m, r, rw, w, false);
    return Payload(r);
}

FS_INLINE bool InArea(const Manager *m, const void *p) {
    auto *c = static_cast<const unsigned char *>(p);
    return c >= m->lower && c < m->upper;
}

// Best fit in the large bins at or after the bin of w: the first bin holding a
// block of at least w words gives the block with the smallest excess (the
// earlier one on a tie).
Block LargeFit(Manager *m, Word w) {
    uint32_t candidates = m->largeMap;
    if (w - 6 >= kSmallLimit) candidates &= kGteMask.v[LargeBin(w)];
    while (candidates != 0) {
        uint32_t bin = FirstBit(candidates);
        candidates &= ~kEqMask.v[bin];
        Block best = nullptr;
        Word bestExcess = 0;
        for (Block b = m->largeHeads[bin]; b != nullptr; b = LinkNext(b)) {
            Word bw = Size(b);
            if (bw >= w && (best == nullptr || bw - w < bestExcess)) {
                best = b;
                bestExcess = bw - w;
                if (bestExcess == 0) break;
            }
        }
        if (best != nullptr) return best;
    }
    return nullptr;
}

// Frees a block of the area (p inside it). Merges it with free neighbours and
// files the result at the tail of its bin. Nothing changes the error code
// unless a neighbour's bin turns out empty.
FS_INLINE int32_t FreeInArea(Context *c, Manager *m, void *p) {
    Block b = FromPayload(p);
    Word header = b[0];
    if (__builtin_expect(!(header & kInUse), 0)) return 0;
    Word w = header & ~kInUse;
    Word prevFooter = b[-1];
    if (!(prevFooter & kInUse)) {
        Block prev = b - prevFooter;
        if (__builtin_expect(!Unlink(m, prev, prevFooter), 0)) {
            c->error = FS_ERR_CORRUPT;
            return FS_ERR_CORRUPT;
        }
        w += prevFooter;
        b = prev;
    }
    Block next = b + w;
    Word nextHeader = next[0];
    if (!(nextHeader & kInUse)) {
        if (__builtin_expect(!Unlink(m, next, nextHeader), 0)) {
            c->error = FS_ERR_CORRUPT;
            return FS_ERR_CORRUPT;
        }
        w += nextHeader;
    }
    SetBlock(b, w, 0);
    Append(m, b, w);
    return 0;
}

FS_INLINE int32_t FreeBlock(Context *c, Manager *m, void *p) {
    if (p == nullptr) return 0;
    if (__builtin_expect(!InArea(m, p), 0)) {
        std::free(p);
        return 0;
    }
    return FreeInArea(c, m, p);
}

// The rarer half of a small request: no block of the exact size or the next
// three, and the reserve block too small. The reserve goes back to the bins,
// then the lowest non-empty small bin at or after i is split, its rest
// becoming the new reserve; failing that, the large search.
__attribute__((noinline)) void *AllocateSmallSplit(Context *c, Manager *m, Word w, uint32_t i);
__attribute__((noinline)) void *AllocateLarge(Context *c, Manager *m, Word w, Word rw);

FS_INLINE void *Allocate(Context *c, Manager *m, uint64_t n) {
    c->error = FS_ERR_NONE;
    Word w = WordsFor(n);
    if (__builtin_expect(w == 0, 0)) {
        c->error = FS_ERR_NO_MEMORY;
        return nullptr;
    }
    uint32_t i = (w - 6) / 2;
    if (__builtin_expect(i < FS_SMALL_BINS, 1)) {
        // The exact bin and the next three sizes: reused whole. Their four list
        // heads are read at once (a bin is non-empty exactly when its head is
        // set); the last three bins have fewer than three after them.
        Block b = nullptr;
        uint32_t k = i;
        if (__builtin_expect(i <= FS_SMALL_BINS - 4, 1)) {
            Block *heads = &m->smallHeads[i];
            uint32_t set =
                static_cast<uint32_t>(heads[0] != nullptr) | static_cast<uint32_t>(heads[1] != nullptr) << 1 |
                static_cast<uint32_t>(heads[2] != nullptr) << 2 | static_cast<uint32_t>(heads[3] != nullptr) << 3;
            if (set != 0) {
                k = i + static_cast<uint32_t>(__builtin_ctz(set));
                b = m->smallHeads[k];
            }
        } else {
            for (uint32_t j = i; j < FS_SMALL_BINS && b == nullptr; ++j) {
                b = m->smallHeads[j];
                k = j;
            }
        }
        if (b != nullptr) {
            TakeSmallHead(m, k, b);
            SetBlock(b, Size(b), kInUse);
            return Payload(b);
        }
        Block r = m->reserve;
        Word rw = r != nullptr ? Size(r) : 0;
        if (w <= rw) return CarveReserve(m, w, rw);
        return AllocateSmallSplit(c, m, w, i);
    }
    return AllocateLarge(c, m, w, m->reserve != nullptr ? Size(m->reserve) : 0);
}

void *AllocateSmallSplit(Context *c, Manager *m, Word w, uint32_t i) {
    if (m->reserve != nullptr) {
        Block r = m->reserve;
        m->reserve = nullptr;
        if (FreeInArea(c, m, Payload(r)) != 0) return nullptr;  // merged into its neighbours
    }
    // The lowest non-empty small bin at or after i.
    uint32_t g = i / 32;
    uint32_t word = m->smallMap[g] & kGteMask.v[i & 31];
    if (word == 0) {
        uint32_t later = m->smallSummary & kGteMask.v[g + 1];
        if (later != 0) {
            g = FirstBit(later);
            word = m->smallMap[g];
        }
    }
    if (word != 0) {
        uint32_t bin = g * 32 + FirstBit(word);
        Block b = m->smallHeads[bin];
        Word bw = Size(b);
        if (bw < w) {
            c->error = FS_ERR_CORRUPT;
            return nullptr;
        }
        TakeSmallHead(m, bin, b);
        m->reserve = Split(m, b, bw, w, false);
        return Payload(b);
    }
    return AllocateLarge(c, m, w, 0);
}

// The large search, for large requests and small ones that found nothing in
// the small bins; rw is the reserve block's size (0: none).
void *AllocateLarge(Context *c, Manager *m, Word w, Word rw) {
    Block best = LargeFit(m, w);
    if (best != nullptr && (w > rw || Size(best) - w < rw - w)) {
        Word bw = Size(best);
        Unlink(m, best, bw);
        Split(m, best, bw, w, true);
        return Payload(best);
    }
    if (w <= rw) return CarveReserve(m, w, rw);
    c->error = FS_ERR_NO_MEMORY;
    return nullptr;
}

void *Resize(Context *c, Manager *m, void *p, uint64_t n) {
    c->error = FS_ERR_NONE;
    if (p == nullptr) return Allocate(c, m, n);
    if (n == 0) {
        FreeBlock(c, m, p);
        return nullptr;
    }
    if (!InArea(m, p)) return std::realloc(p, n);
    Block b = FromPayload(p);
    if (!Used(b)) {
        c->error = FS_ERR_CORRUPT;
        return nullptr;
    }
    Word w = WordsFor(n);
    if (w == 0) {
        c->error = FS_ERR_NO_MEMORY;
        return nullptr;
    }
    Word w0 = Size(b);
    if (w == w0) return p;
    if (w < w0) {
        if (w0 - w < kSplitMin) return p;
        SetBlock(b, w, kInUse);
        Block rest = b + w;
        SetBlock(rest, w0 - w, 0);
        Append(m, rest, w0 - w);
        return p;
    }
    Block next = b + w0;
    Word wn = Used(next) ? 0 : Size(next);
    Word prevFooter = b[-1];
    Word wp = (prevFooter & kInUse) ? 0 : prevFooter;
    Block start = b;
    Word total;
    if (w <= w0 + wn) {
        if (!Unlink(m, next, wn)) goto corrupt;
        total = w0 + wn;
    } else if (w <= w0 + wp) {
        start = b - wp;
        if (!Unlink(m, start, wp)) goto corrupt;
        total = w0 + wp;
    } else if (w <= w0 + wp + wn) {
        if (!Unlink(m, next, wn)) goto corrupt;
        start = b - wp;
        if (!Unlink(m, start, wp)) goto corrupt;
        total = w0 + wp + wn;
    } else {
        void *q = Allocate(c, m, n);
        if (q == nullptr) return nullptr;
        std::memcpy(q, p, 4u * w0 - 16u);
        FreeBlock(c, m, p);
        return q;
    }
    if (start != b) std::memmove(Payload(start), p, 4u * w0 - 16u);
    Split(m, start, total, w, true);
    return Payload(start);
corrupt:
    c->error = FS_ERR_CORRUPT;
    return nullptr;
}

}  // namespace

extern "C" {

void *fs__create(void *pRegion, uint64_t ulSize) {
    if (pRegion == nullptr) return nullptr;
    uint32_t size = static_cast<uint32_t>(ulSize);
    if (size < kControlSize) return nullptr;
    auto *base = static_cast<unsigned char *>(pRegion);
    if (__init_heap(pRegion, size - static_cast<uint32_t>(kControlSize), base + kControlSize) != 0) return nullptr;
    return pRegion;
}

int32_t __init_heap(void *pHandle, uint32_t uSize, void *pArea) {
    if (pHandle == nullptr) return FS_ERR_NO_MEMORY;
    Context *c = Ctx(pHandle);
    if (uSize < FS_MIN_AREA) {
        c->error = FS_ERR_NO_MEMORY;
        return FS_ERR_NO_MEMORY;
    }
    Manager *m = RecordOf(pHandle);
    c->manager = m;
    c->error = FS_ERR_NONE;
    std::memset(m, 0, sizeof *m);
    if (pArea == nullptr) {
        pArea = std::malloc(uSize);
        if (pArea == nullptr) {
            c->error = FS_ERR_NO_MEMORY;
            return FS_ERR_NO_MEMORY;
        }
        m->owned = 1;
    }
    // Word 0 of the area must be 8-byte aligned so that payloads are.
    auto addr = reinterpret_cast<uintptr_t>(pArea);
    uint32_t skip = static_cast<uint32_t>((8 - (addr & 7)) & 7);
    uint32_t bytes = (uSize - skip) & ~7u;
    if (bytes < FS_MIN_AREA) {
        if (m->owned) std::free(pArea);
        m->owned = 0;
        c->error = FS_ERR_NO_MEMORY;
        return FS_ERR_NO_MEMORY;
    }
    Word *area = reinterpret_cast<Word *>(static_cast<unsigned char *>(pArea) + skip);
    m->area = area;
    m->areaSize = bytes;
    Word s = bytes / 4;
    SetBlock(area, kSentinel, kInUse);
    SetBlock(area + s - kSentinel, kSentinel, kInUse);
    SetBlock(area + kSentinel, s - 2 * kSentinel, 0);
    Append(m, area + kSentinel, s - 2 * kSentinel);
    m->lower = reinterpret_cast<const unsigned char *>(area);
    m->upper = reinterpret_cast<const unsigned char *>(area + s - kSentinel);
    if (m->owned) m->area = static_cast<Word *>(pArea);  // skip is 0 for malloc'd areas
    return 0;
}

void __term_heap(void *pHandle) {
    if (pHandle == nullptr) return;
    Manager *m = Ctx(pHandle)->manager;
    if (m == nullptr) return;
    if (m->owned) std::free(m->area);
    std::memset(m, 0, sizeof *m);
}

void fs__destroy(void *pHandle) { (void)pHandle; }

// The two entry points every allocation and free goes through start on a
// cache line of their own (measured: a few per cent of a pair).
__attribute__((aligned(64))) void *fs__malloc(void *pHandle, uint64_t ulSize) {
    Context *c = Ctx(pHandle);
    return Allocate(c, RecordOf(pHandle), ulSize);
}

__attribute__((aligned(64))) int32_t fs__free(void *pHandle, void *p) {
    Context *c = Ctx(pHandle);
    return FreeBlock(c, RecordOf(pHandle), p);
}

void *fs__realloc(void *pHandle, void *p, uint64_t ulSize) {
    Context *c = Ctx(pHandle);
    return Resize(c, RecordOf(pHandle), p, ulSize);
}

uint32_t fs__usage_current(void *pHandle) {
    (void)pHandle;
    return 0;
}
uint32_t fs__usage_max(void *pHandle) {
    (void)pHandle;
    return 0;
}
int32_t fs__check_heap(void *pHandle) {
    (void)pHandle;
    return 0;
}
void fs__dump_all_blocks(void *pHandle) { (void)pHandle; }
void fs__dump_used_blocks(void *pHandle) { (void)pHandle; }

uint32_t fs__last_error(void *pHandle) { return pHandle != nullptr ? Ctx(pHandle)->error : FS_ERR_NONE; }

int32_t fs__view(void *pHandle, FsHeapView *pView) {
    if (pHandle == nullptr || pView == nullptr) return 22;
    Manager *m = Ctx(pHandle)->manager;
    if (m == nullptr || m->lower == nullptr) return 22;
    pView->puArea = reinterpret_cast<const uint32_t *>(m->lower);
    pView->uAreaSize = static_cast<uint32_t>(m->upper - m->lower) + 4u * kSentinel;
    pView->puReserve = m->reserve;
    pView->ppSmallHeads = m->smallHeads;
    pView->ppLargeHeads = m->largeHeads;
    pView->puSmallMap = m->smallMap;
    pView->uSmallSummary = m->smallSummary;
    pView->uLargeMap = m->largeMap;
    return 0;
}

}  // extern "C"
