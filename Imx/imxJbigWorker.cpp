// imxJbigWorker.cpp: the coding thread of the JBIG slots (imxJbigWorker.h):
// the band queue, the thread's loop, and the chunks that carry coded bytes back
// to the caller's thread.
#include "imxJbigWorker.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace imx {

JbigWorker::JbigWorker() {
    sink_.more = SinkMore;
    sink_.ctx = this;
}

JbigWorker::~JbigWorker() { Stop(); }

void *JbigWorker::Allocate(size_t n) {
    if (failFrom_ == 0) return nullptr;
    if (failFrom_ > 0) --failFrom_;
    return std::malloc(n);
}

bool JbigWorker::Start(CodeFn code, void *coder) {
    if (running_) return true;
    code_ = code;
    coder_ = coder;
    stop_ = false;
    // Signals meant for the process stay with the caller's threads (a filter's
    // blocking read must see its SIGTERM): the new thread starts with them
    // blocked.
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE})
        sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    running_ = pthread_create(&thread_, nullptr, Main, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return running_;
}

void JbigWorker::Stop() {
    if (running_) {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cvWork_.notify_all();
        pthread_join(thread_, nullptr);
        running_ = false;
    }
    DropChunks();
    for (Slot &s : slots_) {
        std::free(s.data);
        s = Slot{};
    }
    head_ = count_ = 0;
}

void *JbigWorker::Main(void *self) {
    static_cast<JbigWorker *>(self)->Loop();
    return nullptr;
}

void JbigWorker::Loop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cvWork_.wait(lock, [this] { return count_ > 0 || stop_; });
        if (count_ == 0) return;
        // The slot at head_ stays queued while it is coded: the caller fills
        // only free slots, and an idle worker is one with nothing queued.
        const Slot &s = slots_[head_];
        lock.unlock();
        code_(coder_, s.blank ? nullptr : s.data, s.rows);
        lock.lock();
        head_ = (head_ + 1) % kSlots;
        --count_;
        cvDone_.notify_all();
    }
}

// Runs on the worker's thread when the chunk in hand is full (or there is none).
void JbigWorker::SinkMore(T85Sink *sink) {
    auto &w = *static_cast<JbigWorker *>(sink->ctx);
    Chunk *chunk = nullptr;
    {
        std::lock_guard<std::mutex> lock(w.m_);
        if (w.cur_ != nullptr) {
            w.ChunkDone(w.cur_, static_cast<size_t>(sink->pos - w.cur_->data));
            w.cur_ = nullptr;
        }
        if (!w.failed_) {
            if (w.free_ != nullptr) {
                chunk = w.free_;
                w.free_ = chunk->next;
            } else {
                chunk = static_cast<Chunk *>(w.Allocate(sizeof(Chunk)));
                if (chunk == nullptr) w.failed_ = true;
            }
        }
    }
    w.cvDone_.notify_all();
    if (chunk == nullptr) {
        // Out of memory: the rest of the image's bytes are lost.
        sink->pos = w.scratch_;
        sink->end = w.scratch_ + sizeof w.scratch_;
        return;
    }
    w.cur_ = chunk;
    sink->pos = chunk->data;
    sink->end = chunk->data + kChunkBytes;
}

void JbigWorker::ChunkDone(Chunk *chunk, size_t used) {
    chunk->used = used;
    chunk->next = nullptr;
    if (doneTail_ != nullptr) {
        doneTail_->next = chunk;
    } else {
        doneHead_ = chunk;
    }
    doneTail_ = chunk;
}

void JbigWorker::DropChunks() {
    for (Chunk *p : {doneHead_, free_}) {
        while (p != nullptr) {
            Chunk *next = p->next;
            std::free(p);
            p = next;
        }
    }
    std::free(cur_);
    doneHead_ = doneTail_ = free_ = cur_ = nullptr;
    sink_.pos = sink_.end = nullptr;
}

void JbigWorker::Begin(size_t rowBytes) {
    std::lock_guard<std::mutex> lock(m_);
    rowBytes_ = rowBytes;
    failed_ = false;
}

// Hands the finished chunks over with the lock released, then keeps them for
// reuse (at most two; the rest are freed).
void JbigWorker::TakeLocked(std::unique_lock<std::mutex> &lock, TakeFn take, void *ctx) {
    while (doneHead_ != nullptr) {
        Chunk *list = doneHead_;
        doneHead_ = doneTail_ = nullptr;
        lock.unlock();
        for (Chunk *p = list; p != nullptr; p = p->next) take(ctx, p->data, p->used);
        lock.lock();
        int kept = 0;
        for (Chunk *p = free_; p != nullptr; p = p->next) ++kept;
        while (list != nullptr) {
            Chunk *next = list->next;
            if (kept < 2) {
                list->next = free_;
                free_ = list;
                ++kept;
            } else {
                std::free(list);
            }
            list = next;
        }
    }
}

bool JbigWorker::Add(const uint8_t *band, uint32_t rows, size_t stride, TakeFn take, void *ctx) {
    // Rows per slot: as many as kSlotBytes holds, at least one.
    const size_t perSlot = rowBytes_ < kSlotBytes && rowBytes_ > 0 ? kSlotBytes / rowBytes_ : 1;
    std::unique_lock<std::mutex> lock(m_);
    while (rows > 0) {
        if (failed_) break;
        const uint32_t n = rows < perSlot ? rows : static_cast<uint32_t>(perSlot);
        cvDone_.wait(lock, [this] { return count_ < kSlots || doneHead_ != nullptr; });
        TakeLocked(lock, take, ctx);
        if (count_ == kSlots) continue;
        // The free slot is the caller's alone: the worker reads queued ones only.
        Slot &s = slots_[(head_ + count_) % kSlots];
        s.rows = n;
        s.blank = band == nullptr;
        if (band != nullptr) {
            const size_t bytes = size_t{n} * rowBytes_;
            if (s.capacity < bytes) {
                std::free(s.data);
                s.capacity = 0;
                s.data = static_cast<uint8_t *>(Allocate(bytes));
                if (s.data == nullptr) {
                    failed_ = true;
                    break;
                }
                s.capacity = bytes;
            }
            lock.unlock();
            for (uint32_t r = 0; r < n; ++r) std::memcpy(s.data + r * rowBytes_, band + r * stride, rowBytes_);
            lock.lock();
            band += size_t{n} * stride;
        }
        ++count_;
        rows -= n;
        cvWork_.notify_one();
    }
    TakeLocked(lock, take, ctx);
    return !failed_;
}

bool JbigWorker::Take(TakeFn take, void *ctx) {
    std::unique_lock<std::mutex> lock(m_);
    // Read first: a chunk finished before the failure is in the list by now.
    const bool ok = !failed_;
    TakeLocked(lock, take, ctx);
    return ok;
}

bool JbigWorker::Finish(TakeFn take, void *ctx) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cvDone_.wait(lock, [this] { return count_ == 0 || doneHead_ != nullptr; });
        TakeLocked(lock, take, ctx);
        if (count_ == 0) break;
    }
    // The worker is idle: the chunk it writes into is the caller's now (after
    // a failure too: it holds bytes of the rows queued before).
    if (cur_ != nullptr) {
        const size_t used = static_cast<size_t>(sink_.pos - cur_->data);
        ChunkDone(cur_, used);
        cur_ = nullptr;
        TakeLocked(lock, take, ctx);
    }
    sink_.pos = sink_.end = nullptr;
    return !failed_;
}

}  // namespace imx
