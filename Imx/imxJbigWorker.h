// imxJbigWorker.h: the coding thread of the JBIG slots. Rows handed to Add are
// copied into a bounded queue of band slots and coded on the worker's thread by
// the coder function given at Start; the coder writes into the worker's sink,
// whose bytes are collected in chunks. The caller takes the finished chunks in
// their order on its own thread (Take, Finish), so that everything beyond the
// coder itself (the encoder callback, the log) stays on the caller's thread.
// Memory is bounded by the queue: kSlots slots of at most kSlotBytes (one row
// when a row is longer; a band of more rows takes several slots), 2 MiB for
// rows up to 8 KiB, and the coded bytes of the queued rows. Sixteen slots
// hold sixteen bands of a 600 dpi page (eight at 1200 dpi): enough for the
// halftoning of a grey page to run ahead through a light stretch while the
// coder is in a dark one.
//
// What the worker's thread touches: the coder (through the code function and
// the sink) and this object's queue and chunk lists, the latter under its
// mutex. The coder is the caller's to touch only while the worker is idle:
// after Start, after Finish, before Stop.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "imxJbigT85.h"

namespace imx {

class JbigWorker {
public:
    // Codes `rows` packed rows of the image's row length (band null: blank rows).
    using CodeFn = void (*)(void *coder, const uint8_t *band, uint32_t rows);
    // Takes coded bytes, on the caller's thread.
    using TakeFn = void (*)(void *ctx, const uint8_t *p, size_t n);

    static constexpr unsigned kSlots = 16;
    static constexpr size_t kSlotBytes = size_t{128} << 10;
    static constexpr size_t kChunkBytes = size_t{64} << 10;

    JbigWorker();
    ~JbigWorker();
    JbigWorker(const JbigWorker &) = delete;
    JbigWorker &operator=(const JbigWorker &) = delete;

    // Starts the thread; false when it cannot be had (nothing runs then).
    bool Start(CodeFn code, void *coder);
    // Lets the thread code what is queued and ends it; the coded bytes not yet
    // taken are dropped. Also when Start failed or was never called.
    void Stop();
    bool Running() const { return running_; }

    // Where the coder writes its bytes; the same for the worker's lifetime.
    T85Sink *Sink() { return &sink_; }

    // Starts an image of rows of rowBytes bytes; the worker must be idle.
    // Clears the failure of the image before.
    void Begin(size_t rowBytes);

    // Memory for a band's copy or for coded bytes may run out: the calls below
    // answer false from then on until the next Begin. The bytes coded before
    // are still handed over; the rest of the image is lost.

    // Queues rows rows of band (null: blank), rows stride bytes apart, copied.
    // Waits while the queue is full; the chunks finished meanwhile go to take.
    // After a failure nothing is queued.
    bool Add(const uint8_t *band, uint32_t rows, size_t stride, TakeFn take, void *ctx);

    // Hands the finished chunks to take, without waiting for the worker. When
    // it answers false, every byte coded before the failure has been handed over.
    bool Take(TakeFn take, void *ctx);

    // Waits until every queued band is coded, then hands every coded byte to
    // take, the chunk in progress included.
    bool Finish(TakeFn take, void *ctx);

    // Tests: the n-th allocation of the worker from now on (0: the next) and
    // every one after it fail; -1 (the default) none.
    void FailAllocationsFrom(int n) { failFrom_ = n; }

private:
    struct Slot {
        uint8_t *data = nullptr;  // capacity bytes; null: not yet allocated
        size_t capacity = 0;
        uint32_t rows = 0;
        bool blank = false;
    };
    struct Chunk {
        Chunk *next;
        size_t used;
        uint8_t data[kChunkBytes];
    };

    static void *Main(void *self);
    static void SinkMore(T85Sink *sink);
    void Loop();
    void *Allocate(size_t n);                   // under the lock
    void ChunkDone(Chunk *chunk, size_t used);  // under the lock
    void TakeLocked(std::unique_lock<std::mutex> &lock, TakeFn take, void *ctx);
    void DropChunks();

    CodeFn code_ = nullptr;
    void *coder_ = nullptr;
    size_t rowBytes_ = 0;

    std::mutex m_;
    std::condition_variable cvWork_;  // to the worker: a band queued, or stop
    std::condition_variable cvDone_;  // to the caller: a band coded, a chunk done
    Slot slots_[kSlots];
    unsigned head_ = 0, count_ = 0;  // queued bands; the one at head_ is coded
    bool stop_ = false;
    bool failed_ = false;
    Chunk *doneHead_ = nullptr, *doneTail_ = nullptr;  // finished, in order
    Chunk *free_ = nullptr;                            // taken, kept for reuse
    int failFrom_ = -1;

    // The worker's own: the chunk being written and the sink into it.
    T85Sink sink_;
    Chunk *cur_ = nullptr;
    uint8_t scratch_[64];

    pthread_t thread_{};
    bool running_ = false;
};

}  // namespace imx
