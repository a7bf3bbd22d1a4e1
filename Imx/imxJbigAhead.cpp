// imxJbigAhead.cpp: the store of images coded ahead (imxJbigAhead.h): the
// host's calls (ImxEngineJbigAhead...), the coding threads, what the slots
// call to claim, compare, wait for and release an image, and the free lists
// its memory goes back to between images.
#include "imxJbigAhead.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "imxEngine.h"
#include "imxEngineInternal.h"
#include "imxJbigT85.h"

namespace imx {

// A run of an image's rows in one row block (data null: blank rows, none
// held). A Band call makes one, or more where its rows fill a block.
struct AheadBand {
    AheadBand *next = nullptr;
    uint32_t rows = 0;
    const uint8_t *data = nullptr;
};

namespace {

constexpr uint32_t kMaxImages = 8;
constexpr uint32_t kDefaultStripe = 128;
constexpr size_t kChunkBytes = size_t{64} << 10;

struct Chunk {
    Chunk *next;
    size_t used;
    uint8_t data[kChunkBytes];
};

// Rows are copied into blocks of one size, whatever the image's, so that the
// blocks of a released image serve the next one of any size. 256 KiB: an A4
// page at 600 dpi takes 17, one at 1200 dpi 67, and an image wastes less than
// one block's rows. A row wider than a block gets a block of its band's own
// size, which is not kept.
constexpr size_t kBlockBytes = size_t{256} << 10;
struct Block {
    Block *next;
    size_t size;  // bytes of rows after the record
    uint8_t *Data() { return reinterpret_cast<uint8_t *>(this + 1); }
};
constexpr size_t kBlockRowBytes = kBlockBytes - sizeof(Block);

struct Store;

}  // namespace

// One image handed over by the host. Everything but the fixed fields is under
// gMutex, except the chunks, which only the coding thread touches until it
// sets done.
struct AheadImage {
    uint32_t width = 0, height = 0, stripe = 0;
    size_t rowBytes = 0;

    Store *store = nullptr;  // the store holding it; null once released
    AheadImage *prev = nullptr, *next = nullptr;
    int refs = 0;  // the store, the host's current image, a claim, a coding thread
    bool claimed = false;

    // Rows, appended by the host: whole bands at a time, into the blocks.
    AheadBand *head = nullptr, *tail = nullptr;
    uint32_t heldRows = 0;
    Block *blocks = nullptr, *blockTail = nullptr;  // the host's alone until the image is freed
    size_t tailUsed = 0;                            // bytes of blockTail taken
    uint32_t bandCount = 0, blockCount = 0, chunkCount = 0;
    bool ended = false;       // the host ended it: rows past heldRows are blank
    bool copyFailed = false;  // no memory for a copy: rows past heldRows unknown

    // Coding.
    bool assigned = false;  // a coding thread has it
    bool done = false;      // every coded byte is in the chunks
    bool lost = false;      // the coded bytes are not usable (memory, stopped)
    Chunk *chunks = nullptr, *chunkTail = nullptr;
};

namespace {

struct Store {
    uint32_t images = 0;  // bound on held images
    uint32_t held = 0;
    AheadImage *first = nullptr, *last = nullptr;  // held images, oldest first
    AheadImage *current = nullptr;                 // the host's image being handed over
    bool refused = false;                          // the host's last Begin answered 1
    bool stop = false;
    std::condition_variable work;  // to the coding threads: rows, an image, a release, stop
    pthread_t threads[kMaxImages]{};
    uint32_t started = 0;
    bool startFailed = false;  // no coding thread could be had: nothing is held
    AheadCounts atOpen;        // the counts when the store opened, for its log line at Close
};

std::mutex gMutex;
AheadCounts gCounts;  // under gMutex
std::atomic<int> gFailFrom{-1};

std::atomic<uint64_t> gAllocations{0};

// Every allocation of the store but the T85Encoder's rows.
void *Allocate(size_t n) {
    int left = gFailFrom.load(std::memory_order_relaxed);
    while (left > 0 && !gFailFrom.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {}
    if (left == 0) return nullptr;
    void *p = std::malloc(n);
    if (p != nullptr) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}

std::condition_variable gDone;  // to the slots: an image finished or was lost
Store *gStore = nullptr;
bool gOpening = false;  // a store is being set up (its threads started)

// ---- Free lists ----
//
// What a freed image held (its record, band records, row blocks, chunks) goes
// onto the free lists, and the next images take from them before they
// allocate: once the first pages have been held, the store allocates nothing
// more, and the process's memory stays as it is from page to page instead of
// rising and falling with the pages in flight (glibc hands large blocks and
// the top of its heaps back to the system as they are freed). Each list keeps
// at most what the images held at once can need: the store's bound on held
// images plus two (the host's next image, and one being let go while its
// coding thread is still on it), times the most one image has taken. Close
// empties them; with no store open nothing is kept. All under gMutex.
struct FreeList {
    void *first = nullptr;
    uint32_t count = 0;
    uint32_t perImage = 0;  // the most one image has taken
};
struct FreeLists {
    FreeList images, bands, blocks, chunks;
};
FreeLists gFree;

// A free node's link is kept in its first bytes (the memory is not an object
// of its kind while it is on a list).
void *NextFree(void *p) {
    void *next = nullptr;
    std::memcpy(&next, p, sizeof next);
    return next;
}

void *Take(FreeList &l) {
    void *p = l.first;
    if (p == nullptr) return nullptr;
    l.first = NextFree(p);
    --l.count;
    return p;
}

void Put(FreeList &l, void *p, uint32_t perImage) {
    if (perImage > l.perImage) l.perImage = perImage;
    const uint64_t bound = gStore != nullptr ? uint64_t{gStore->images + 2} * l.perImage : 0;
    if (l.count >= bound) {
        std::free(p);
        return;
    }
    std::memcpy(p, &l.first, sizeof l.first);
    l.first = p;
    ++l.count;
}

void Drain(FreeList &l) {
    while (void *p = Take(l)) std::free(p);
    l.perImage = 0;
}

void DrainAll() {
    Drain(gFree.images);
    Drain(gFree.bands);
    Drain(gFree.blocks);
    Drain(gFree.chunks);
}

void FreeImage(AheadImage *img) {
    for (AheadBand *b = img->head; b != nullptr;) {
        AheadBand *next = b->next;
        Put(gFree.bands, b, img->bandCount);
        b = next;
    }
    for (Block *b = img->blocks; b != nullptr;) {
        Block *next = b->next;
        if (b->size == kBlockRowBytes)
            Put(gFree.blocks, b, img->blockCount);
        else
            std::free(b);
        b = next;
    }
    for (Chunk *c = img->chunks; c != nullptr;) {
        Chunk *next = c->next;
        Put(gFree.chunks, c, img->chunkCount);
        c = next;
    }
    img->~AheadImage();
    Put(gFree.images, img, 1);
}

// Under gMutex.
void Unref(AheadImage *img) {
    if (--img->refs == 0) FreeImage(img);
}

// Takes a held image out of its store (under gMutex): not held any more; a
// coding thread on it stops at its next band.
void Unhold(AheadImage *img) {
    Store *s = img->store;
    if (s == nullptr) return;
    (img->prev != nullptr ? img->prev->next : s->first) = img->next;
    (img->next != nullptr ? img->next->prev : s->last) = img->prev;
    img->prev = img->next = nullptr;
    img->store = nullptr;
    --s->held;
    if (!img->claimed) ++gCounts.unclaimed;
    if (!img->done) img->lost = true;
    s->work.notify_all();
    gDone.notify_all();
    Unref(img);
}

// ---- Coding threads ----

struct Coder {
    Store *store = nullptr;
    T85Encoder enc;
    uint32_t reserved = 0;  // width the encoder has rows for
    T85Sink sink;
    AheadImage *img = nullptr;
    Chunk *cur = nullptr;
    bool failed = false;  // no memory for a chunk in this image
    uint8_t scratch[64];
};

void ChunkClose(Coder &c) {
    if (c.cur == nullptr) return;
    c.cur->used = static_cast<size_t>(c.sink.pos - c.cur->data);
    c.cur->next = nullptr;
    (c.img->chunkTail != nullptr ? c.img->chunkTail->next : c.img->chunks) = c.cur;
    c.img->chunkTail = c.cur;
    ++c.img->chunkCount;
    c.cur = nullptr;
}

// The encoder's sink is full: the next chunk (the chunks are the coding
// thread's alone until the image is done).
void CoderMore(T85Sink *sink) {
    Coder &c = *static_cast<Coder *>(sink->ctx);
    ChunkClose(c);
    if (!c.failed) {
        {
            std::lock_guard<std::mutex> lock(gMutex);
            c.cur = static_cast<Chunk *>(Take(gFree.chunks));
        }
        if (c.cur == nullptr) c.cur = static_cast<Chunk *>(Allocate(sizeof(Chunk)));
        if (c.cur != nullptr) {
            sink->pos = c.cur->data;
            sink->end = c.cur->data + kChunkBytes;
            return;
        }
        c.failed = true;
    }
    sink->pos = c.scratch;
    sink->end = c.scratch + sizeof c.scratch;
}

AheadImage *NextUncoded(Store &s) {
    for (AheadImage *img = s.first; img != nullptr; img = img->next)
        if (!img->assigned && !img->done && !img->lost) return img;
    return nullptr;
}

// Codes one image as its rows come; under gMutex on entry and exit.
void CodeImage(Coder &c, std::unique_lock<std::mutex> &lock) {
    AheadImage &img = *c.img;
    lock.unlock();
    bool ok = true;
    if (c.reserved < img.width) {
        ok = c.enc.Reserve(img.width);
        if (ok) c.reserved = img.width;
    }
    uint8_t header[T85Encoder::kHeaderSize];
    c.failed = false;
    c.sink.pos = c.sink.end = nullptr;
    if (ok) c.enc.Begin(img.width, img.height, img.stripe, &c.sink, header);
    lock.lock();
    AheadBand *band = nullptr;  // the last band coded
    uint32_t coded = 0;
    while (ok && coded < img.height) {
        if (c.store->stop || img.store == nullptr) {
            ok = false;
        } else if (coded < img.heldRows) {
            band = band != nullptr ? band->next : img.head;
            AheadBand &b = *band;
            lock.unlock();
            for (uint32_t r = 0; r < b.rows; ++r) c.enc.AddRow(b.data != nullptr ? b.data + r * img.rowBytes : nullptr);
            lock.lock();
            coded += b.rows;
        } else if (img.copyFailed) {
            ok = false;
        } else if (img.ended) {
            lock.unlock();
            for (; coded < img.height; ++coded) c.enc.AddRow(nullptr);
            lock.lock();
        } else {
            c.store->work.wait(lock);
        }
        if (c.failed) ok = false;
    }
    ChunkClose(c);
    img.assigned = false;
    if (ok && !img.lost) {
        img.done = true;
    } else {
        img.lost = true;
    }
    gDone.notify_all();
}

void *CoderMain(void *arg) {
    Coder &c = *static_cast<Coder *>(arg);
    Store &s = *c.store;
    std::unique_lock<std::mutex> lock(gMutex);
    for (;;) {
        AheadImage *img = nullptr;
        s.work.wait(lock, [&] { return s.stop || (img = NextUncoded(s)) != nullptr; });
        if (s.stop) break;
        img->assigned = true;
        ++img->refs;
        c.img = img;
        CodeImage(c, lock);
        c.img = nullptr;
        Unref(img);
    }
    lock.unlock();
    c.~Coder();
    std::free(&c);
    return nullptr;
}

// Starts the store's coding threads with the process's signals blocked, as the
// encoders' coding threads are (imxJbigWorker.cpp). False when one could not
// be had.
bool StartCoders(Store &s) {
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE})
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool ok = true;
    while (ok && s.started < s.images) {
        void *mem = Allocate(sizeof(Coder));
        ok = mem != nullptr;
        if (!ok) break;
        auto *c = new (mem) Coder;
        c->store = &s;
        c->sink.more = CoderMore;
        c->sink.ctx = c;
        ok = pthread_create(&s.threads[s.started], nullptr, CoderMain, c) == 0;
        if (ok) {
            ++s.started;
        } else {
            c->~Coder();
            std::free(c);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

void StopCoders(Store &s) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        s.stop = true;
        s.work.notify_all();
    }
    for (uint32_t i = 0; i < s.started; ++i) pthread_join(s.threads[i], nullptr);
    s.started = 0;
}

// ---- Rows ----

bool Blank(const uint8_t *row, size_t rowBytes, uint8_t lastMask) {
    for (size_t i = 0; i + 1 < rowBytes; ++i)
        if (row[i] != 0) return false;
    return (row[rowBytes - 1] & lastMask) == 0;
}

bool SameRow(const uint8_t *a, const uint8_t *b, size_t rowBytes, uint8_t lastMask) {
    if (a == nullptr) return b == nullptr || Blank(b, rowBytes, lastMask);
    if (b == nullptr) return Blank(a, rowBytes, lastMask);
    return std::memcmp(a, b, rowBytes - 1) == 0 && ((a[rowBytes - 1] ^ b[rowBytes - 1]) & lastMask) == 0;
}

uint8_t LastMask(const AheadImage &img) { return static_cast<uint8_t>(0xFF << ((8 - img.width % 8) % 8)); }

// Reads an image's held rows in order from a cursor. Only rows below `held`
// (the image's heldRows, read under gMutex before) are read from the bands:
// their records and links are not written again. Rows past it are blank (the
// caller knows the host ended the image).
struct RowWalk {
    AheadImage &img;
    AheadCursor at;
    uint32_t y;
    uint32_t held;

    // The row at y (null: blank), then y moves on.
    const uint8_t *Next() {
        if (y++ >= held) return nullptr;
        if (at.band == nullptr) {
            at.band = img.head;
            at.offset = 0;
        }
        while (at.offset == at.band->rows) {
            at.band = at.band->next;
            at.offset = 0;
        }
        const uint32_t r = at.offset++;
        return at.band->data != nullptr ? at.band->data + size_t{r} * img.rowBytes : nullptr;
    }
};

// Whether rows [from, from + count) are known (under gMutex).
bool Known(const AheadImage &img, uint32_t from, uint32_t count) {
    return (img.ended && !img.copyFailed) || (img.heldRows >= from && img.heldRows - from >= count);
}

AheadMatchResult Compare(RowWalk &w, const uint8_t *rows, uint32_t count, size_t stride, size_t rowBytes,
                         uint8_t lastMask) {
    for (uint32_t r = 0; r < count; ++r)
        if (!SameRow(w.Next(), rows != nullptr ? rows + r * stride : nullptr, rowBytes, lastMask))
            return AheadMatchResult::Differs;
    return AheadMatchResult::Same;
}

// Whether an encoder at image begin may claim the image.
bool Claimable(const AheadImage &img, uint32_t width, uint32_t height, uint32_t stripeRows) {
    return !img.claimed && img.width == width && img.height == height && img.stripe == stripeRows;
}

// Claims an image, dropping the unclaimed ones before it (under gMutex).
void ClaimLocked(Store &s, AheadImage *match) {
    for (AheadImage *img = s.first; img != match;) {
        AheadImage *next = img->next;
        if (!img->claimed) Unhold(img);
        img = next;
    }
    match->claimed = true;
    ++match->refs;
}

// Whether the store handle is the open store (under gMutex).
Store *OpenStore(void *h) { return h != nullptr && h == gStore ? gStore : nullptr; }

// The host's image ends (under gMutex).
void EndCurrent(Store &s) {
    if (s.current == nullptr) return;
    s.current->ended = true;
    s.work.notify_all();
    Unref(s.current);
    s.current = nullptr;
}

// ---- A band's rows into the image's blocks ----

// The records and blocks one Band call takes: planned and taken from the free
// lists under gMutex, the rest allocated and the rows copied without it.
struct BandParts {
    uint32_t bands = 0;             // records wanted
    uint32_t blocks = 0;            // new blocks wanted
    size_t blockSize = 0;           // their bytes of rows: kBlockRowBytes, or the band's own (a row wider than a block)
    uint32_t intoTail = 0;          // rows that go into the room left in the image's last block
    AheadBand *bandList = nullptr;  // those there so far, linked by next
    Block *blockList = nullptr;
    uint32_t haveBands = 0, haveBlocks = 0;
};

void PlanBand(const AheadImage &img, uint32_t rows, bool marked, BandParts &p) {
    p = BandParts{};
    p.bands = 1;
    if (!marked) return;
    const size_t rb = img.rowBytes;
    if (rb > kBlockRowBytes) {
        p.blocks = 1;
        p.blockSize = size_t{rows} * rb;
        return;
    }
    const size_t perBlock = kBlockRowBytes / rb;
    const size_t room =
        img.blockTail != nullptr && img.blockTail->size == kBlockRowBytes ? (kBlockRowBytes - img.tailUsed) / rb : 0;
    p.intoTail = static_cast<uint32_t>(room < rows ? room : rows);
    const size_t rest = rows - p.intoTail;
    p.blocks = static_cast<uint32_t>((rest + perBlock - 1) / perBlock);
    p.blockSize = kBlockRowBytes;
    p.bands = (p.intoTail > 0 ? 1u : 0u) + p.blocks;
}

void AddBand(BandParts &p, void *mem) {
    auto *b = new (mem) AheadBand;
    b->next = p.bandList;
    p.bandList = b;
    ++p.haveBands;
}

void AddBlock(BandParts &p, void *mem) {
    auto *b = static_cast<Block *>(mem);
    b->size = p.blockSize;
    b->next = p.blockList;
    p.blockList = b;
    ++p.haveBlocks;
}

// Under gMutex.
void TakeParts(BandParts &p) {
    while (p.haveBands < p.bands)
        if (void *mem = Take(gFree.bands))
            AddBand(p, mem);
        else
            break;
    while (p.blockSize == kBlockRowBytes && p.haveBlocks < p.blocks)
        if (void *mem = Take(gFree.blocks))
            AddBlock(p, mem);
        else
            break;
}

// Without gMutex: false when memory ran out.
bool AllocateParts(BandParts &p) {
    while (p.haveBands < p.bands) {
        void *mem = Allocate(sizeof(AheadBand));
        if (mem == nullptr) return false;
        AddBand(p, mem);
    }
    while (p.haveBlocks < p.blocks) {
        void *mem = p.blockSize <= SIZE_MAX - sizeof(Block) ? Allocate(sizeof(Block) + p.blockSize) : nullptr;
        if (mem == nullptr) return false;
        AddBlock(p, mem);
    }
    return true;
}

// Back to the free lists, unused (under gMutex).
void PutParts(BandParts &p) {
    while (AheadBand *b = p.bandList) {
        p.bandList = b->next;
        Put(gFree.bands, b, 0);
    }
    while (Block *b = p.blockList) {
        p.blockList = b->next;
        if (b->size == kBlockRowBytes)
            Put(gFree.blocks, b, 0);
        else
            std::free(b);
    }
}

// The rows into the room of the image's last block and into the new blocks,
// which join the image's; each run in a block gets a record (one, with no
// rows held, for blank rows). Without gMutex: the blocks are the host's.
void CopyBand(AheadImage &img, const uint8_t *pRows, uint32_t rows, uint32_t stride, BandParts &p) {
    AheadBand *band = p.bandList;
    if (pRows == nullptr) {
        band->rows = rows;
        band->data = nullptr;
        return;
    }
    const size_t rb = img.rowBytes;
    uint32_t y = 0;
    auto fill = [&](uint8_t *to, uint32_t n) {
        band->rows = n;
        band->data = to;
        for (uint32_t r = 0; r < n; ++r, ++y) std::memcpy(to + size_t{r} * rb, pRows + size_t{y} * stride, rb);
        img.tailUsed += size_t{n} * rb;
        band = band->next;
    };
    if (p.intoTail > 0) fill(img.blockTail->Data() + img.tailUsed, p.intoTail);
    while (Block *b = p.blockList) {
        p.blockList = b->next;
        b->next = nullptr;
        (img.blockTail != nullptr ? img.blockTail->next : img.blocks) = b;
        img.blockTail = b;
        img.tailUsed = 0;
        ++img.blockCount;
        const size_t fit = b->size / rb;
        fill(b->Data(), static_cast<uint32_t>(fit < rows - y ? fit : rows - y));
    }
}

// The copied band's records after the image's (under gMutex).
void LinkBands(AheadImage &img, BandParts &p, uint32_t rows) {
    AheadBand *first = p.bandList;
    AheadBand *last = first;
    uint32_t n = 1;
    while (last->next != nullptr) {
        last = last->next;
        ++n;
    }
    p.bandList = nullptr;
    (img.tail != nullptr ? img.tail->next : img.head) = first;
    img.tail = last;
    img.bandCount += n;
    img.heldRows += rows;
}

}  // namespace

// ---- For the slots ----

AheadImage *AheadClaim(uint32_t width, uint32_t height, uint32_t stripeRows) {
    std::lock_guard<std::mutex> lock(gMutex);
    Store *s = gStore;
    if (s == nullptr) return nullptr;
    AheadImage *match = s->first;
    while (match != nullptr && !Claimable(*match, width, height, stripeRows)) match = match->next;
    if (match == nullptr) return nullptr;
    ClaimLocked(*s, match);
    if (match->lost) {
        // Its bytes are gone (memory ran out): the encoder codes the page.
        match->claimed = false;
        Unhold(match);
        Unref(match);
        return nullptr;
    }
    return match;
}

AheadMatchResult AheadMatch(AheadImage *image, AheadCursor &cursor, uint32_t from, const uint8_t *rows, uint32_t count,
                            size_t stride, size_t rowBytes, uint8_t lastMask) {
    AheadImage &img = *image;
    uint32_t held = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        held = img.heldRows;
        known = Known(img, from, count);
    }
    RowWalk w{img, cursor, from, held};
    // The rows there are compared first: a difference says more than a gap.
    const uint32_t there = held > from ? (held - from < count ? held - from : count) : 0;
    if (Compare(w, rows, there, stride, rowBytes, lastMask) != AheadMatchResult::Same) return AheadMatchResult::Differs;
    if (!known) return AheadMatchResult::Missing;
    if (Compare(w, rows != nullptr ? rows + size_t{there} * stride : nullptr, count - there, stride, rowBytes,
                lastMask) != AheadMatchResult::Same)
        return AheadMatchResult::Differs;
    cursor = w.at;
    return AheadMatchResult::Same;
}

AheadImage *AheadSwitch(AheadImage *image, uint32_t from, const uint8_t *rows, uint32_t count, size_t stride,
                        AheadCursor *cursor) {
    std::lock_guard<std::mutex> lock(gMutex);
    AheadImage &x = *image;
    Store *s = x.store;
    if (s == nullptr) return nullptr;
    const uint8_t lastMask = LastMask(x);
    for (AheadImage *y = x.next; y != nullptr; y = y->next) {
        if (!Claimable(*y, x.width, x.height, x.stripe) || y->lost || !Known(*y, 0, from + count)) continue;
        // The rows matched so far are x's; then the band.
        RowWalk a{x, AheadCursor{}, 0, x.heldRows};
        RowWalk b{*y, AheadCursor{}, 0, y->heldRows};
        uint32_t r = 0;
        while (r < from && SameRow(a.Next(), b.Next(), x.rowBytes, lastMask)) ++r;
        if (r < from || Compare(b, rows, count, stride, x.rowBytes, lastMask) != AheadMatchResult::Same) continue;
        x.claimed = false;
        ClaimLocked(*s, y);
        *cursor = b.at;
        return y;
    }
    return nullptr;
}

AheadMatchResult AheadRestBlank(AheadImage *image, const AheadCursor &cursor, uint32_t from) {
    AheadImage &img = *image;
    uint32_t held = 0;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!Known(img, from, img.height - from)) return AheadMatchResult::Missing;
        held = img.heldRows;
    }
    RowWalk w{img, cursor, from, held};
    const uint8_t lastMask = LastMask(img);
    for (uint32_t y = from; y < held; ++y) {
        const uint8_t *row = w.Next();
        if (row != nullptr && !Blank(row, img.rowBytes, lastMask)) return AheadMatchResult::Differs;
    }
    return AheadMatchResult::Same;
}

void AheadReplay(AheadImage *image, uint32_t rows, AheadRowsFn fn, void *ctx) {
    AheadImage &img = *image;
    AheadBand *b = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        b = img.head;
    }
    for (; rows > 0 && b != nullptr; b = b->next) {
        const uint32_t n = b->rows < rows ? b->rows : rows;
        if (n > 0) fn(ctx, b->data, n, img.rowBytes);
        rows -= n;
        if (rows == 0) return;
    }
    // Matched past the rows handed over: blank (the host ended the image).
    if (rows > 0) fn(ctx, nullptr, rows, img.rowBytes);
}

bool AheadWait(AheadImage *image) {
    std::unique_lock<std::mutex> lock(gMutex);
    gDone.wait(lock, [image] { return image->done || image->lost; });
    return image->done;
}

void AheadBytes(AheadImage *image, AheadBytesFn fn, void *ctx) {
    for (const Chunk *c = image->chunks; c != nullptr; c = c->next)
        if (c->used > 0) fn(ctx, c->data, c->used);
}

void AheadRelease(AheadImage *image, AheadOutcome outcome) {
    std::lock_guard<std::mutex> lock(gMutex);
    switch (outcome) {
    case AheadOutcome::Used: ++gCounts.used; break;
    case AheadOutcome::CodedHere: ++gCounts.codedHere; break;
    case AheadOutcome::NotThisPage: image->claimed = false; break;
    }
    if (outcome != AheadOutcome::NotThisPage) Unhold(image);
    if (image->store != nullptr) image->store->work.notify_all();
    Unref(image);
}

AheadCounts AheadCountsGet() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gCounts;
}

void AheadFailAllocationsFrom(int n) { gFailFrom.store(n, std::memory_order_relaxed); }

uint64_t AheadAllocations() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace imx

using imx::gMutex;

extern "C" {

IMO_EXPORT void *ImxEngineJbigAheadOpen(uint32_t uImages) {
    if (uImages == 0 || uImages > imx::kMaxImages) return nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (imx::gStore != nullptr || imx::gOpening) return nullptr;
        imx::gOpening = true;
    }
    // The coding threads start with the first image: a job without 1-bit
    // pages has none.
    auto *s = new (std::nothrow) imx::Store;
    if (s != nullptr) s->images = uImages;
    std::lock_guard<std::mutex> lock(gMutex);
    imx::gOpening = false;
    imx::gStore = s;
    if (s != nullptr) s->atOpen = imx::gCounts;
    return s;
}

IMO_EXPORT int32_t ImxEngineJbigAheadBegin(void *hAhead, const int64_t *pSize, uint32_t uStripeRows) {
    if (pSize == nullptr || pSize[0] <= 0 || pSize[1] <= 0 || pSize[0] > 0xFFFFFFFFLL || pSize[1] > 0xFFFFFFFFLL)
        return -1;
    std::lock_guard<std::mutex> lock(gMutex);
    imx::Store *s = imx::OpenStore(hAhead);
    if (s == nullptr) return -1;
    imx::EndCurrent(*s);
    s->refused = true;
    if (s->held >= s->images || s->startFailed) return 1;
    if (s->started == 0 && !imx::StartCoders(*s) && s->started == 0) {
        s->startFailed = true;
        imx::Log(IMO_LOG_WARNING, "ImxEngineJbigAheadBegin", "No coding threads; images: %u", s->images);
        return 1;
    }
    void *mem = imx::Take(imx::gFree.images);
    if (mem == nullptr) mem = imx::Allocate(sizeof(imx::AheadImage));
    if (mem == nullptr) return 1;
    auto *img = new (mem) imx::AheadImage;
    img->width = static_cast<uint32_t>(pSize[0]);
    img->height = static_cast<uint32_t>(pSize[1]);
    img->stripe = uStripeRows != 0 ? uStripeRows : imx::kDefaultStripe;
    img->rowBytes = (size_t{img->width} + 7) / 8;
    img->store = s;
    img->refs = 2;  // held, and the host's current image
    img->prev = s->last;
    (s->last != nullptr ? s->last->next : s->first) = img;
    s->last = img;
    ++s->held;
    s->current = img;
    s->refused = false;
    s->work.notify_all();
    return 0;
}

IMO_EXPORT int32_t ImxEngineJbigAheadBand(void *hAhead, const uint8_t *pRows, uint32_t uRows, uint32_t uStride) {
    imx::AheadImage *img = nullptr;
    uint32_t rows = uRows;
    imx::BandParts parts;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        imx::Store *s = imx::OpenStore(hAhead);
        if (s == nullptr) return -1;
        img = s->current;
        if (img == nullptr) return s->refused ? 1 : -1;
        if (pRows != nullptr && uRows > 1 && uStride < img->rowBytes) return -1;
        if (img->store == nullptr || img->copyFailed) return 1;
        const uint32_t room = img->height - img->heldRows;
        if (rows > room) rows = room;
        if (rows == 0) return 0;
        imx::PlanBand(*img, rows, pRows != nullptr, parts);
        imx::TakeParts(parts);
    }
    // Whatever the free lists did not have, and the copy, without the lock:
    // only this thread appends to the image, and the image stays while it is
    // the current one. The copied rows' blocks are the image's from then on.
    bool ok = imx::AllocateParts(parts);
    if (ok) imx::CopyBand(*img, pRows, rows, uStride, parts);
    std::lock_guard<std::mutex> lock(gMutex);
    imx::Store *s = imx::OpenStore(hAhead);
    if (s == nullptr || !ok || img->store == nullptr) {
        // No memory, or released meanwhile: not usable ahead from now on.
        if (!ok && s != nullptr) img->copyFailed = true;
        imx::PutParts(parts);
        if (s != nullptr) s->work.notify_all();
        return s == nullptr ? -1 : 1;
    }
    imx::LinkBands(*img, parts, rows);
    s->work.notify_all();
    return 0;
}

IMO_EXPORT int32_t ImxEngineJbigAheadEnd(void *hAhead) {
    std::lock_guard<std::mutex> lock(gMutex);
    imx::Store *s = imx::OpenStore(hAhead);
    if (s == nullptr) return -1;
    if (s->current == nullptr) return s->refused ? 1 : -1;
    const bool held = s->current->store != nullptr && !s->current->copyFailed;
    imx::EndCurrent(*s);
    return held ? 0 : 1;
}

IMO_EXPORT uint32_t ImxEngineJbigAheadHeld(void *hAhead) {
    std::lock_guard<std::mutex> lock(gMutex);
    imx::Store *s = imx::OpenStore(hAhead);
    return s != nullptr ? s->held : 0;
}

IMO_EXPORT void ImxEngineJbigAheadClose(void *hAhead) {
    imx::Store *s = nullptr;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        s = imx::OpenStore(hAhead);
        if (s == nullptr) return;
        imx::gStore = nullptr;
    }
    imx::StopCoders(*s);
    imx::AheadCounts c;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        imx::EndCurrent(*s);
        while (s->first != nullptr) imx::Unhold(s->first);
        c = imx::gCounts;
        // Images still claimed give their memory back to the system once
        // they are let go: with no store open nothing is kept.
        imx::DrainAll();
    }
    // What the job gained: the images whose bytes were used, those the
    // encoders coded themselves, those no encoder used.
    imx::Log(IMO_LOG_TRACE, "ImxEngineJbigAheadClose",
             "Images coded ahead; used: %llu, coded again: %llu, unused: %llu",
             static_cast<unsigned long long>(c.used - s->atOpen.used),
             static_cast<unsigned long long>(c.codedHere - s->atOpen.codedHere),
             static_cast<unsigned long long>(c.unclaimed - s->atOpen.unclaimed));
    delete s;
}

}  // extern "C"
