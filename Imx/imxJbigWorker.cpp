// imxJbigWorker.cpp: the coding thread of the JBIG slots (imxJbigWorker.h):
// the band queue, the thread's loop, and the chunks that carry coded bytes back
// to the caller's thread.
#include "imxJbigWorker.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace imx {

JbigWorker::JbigWorker() {
    sink_.pfnMore = SinkMore;
    sink_.pCtx = this;
}

JbigWorker::~JbigWorker() { Stop(); }

void *JbigWorker::Allocate(size_t n) {
    if (failFrom_ == 0) return nullptr;
    if (failFrom_ > 0) --failFrom_;
    return std::malloc(n);
}

bool JbigWorker::Start(CodeFn code, void *pCoder) {
    if (running_) return true;
    code_ = code;
    pCoder_ = pCoder;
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
        std::free(s.pData);
        s = Slot{};
    }
    head_ = count_ = 0;
}

void *JbigWorker::Main(void *pSelf) {
    static_cast<JbigWorker *>(pSelf)->Loop();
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
        code_(pCoder_, s.blank ? nullptr : s.pData, s.rows);
        lock.lock();
        head_ = (head_ + 1) % kSlots;
        --count_;
        cvDone_.notify_all();
    }
}

// Runs on the worker's thread when the chunk in hand is full (or there is none).
void JbigWorker::SinkMore(T85Sink *pSink) {
    auto &w = *static_cast<JbigWorker *>(pSink->pCtx);
    Chunk *pNew = nullptr;
    {
        std::lock_guard<std::mutex> lock(w.m_);
        if (w.pCur_ != nullptr) {
            w.ChunkDone(w.pCur_, static_cast<size_t>(pSink->pPos - w.pCur_->data));
            w.pCur_ = nullptr;
        }
        if (!w.failed_) {
            if (w.pFree_ != nullptr) {
                pNew = w.pFree_;
                w.pFree_ = pNew->pNext;
            } else {
                pNew = static_cast<Chunk *>(w.Allocate(sizeof(Chunk)));
                if (pNew == nullptr) w.failed_ = true;
            }
        }
    }
    w.cvDone_.notify_all();
    if (pNew == nullptr) {
        // Out of memory: the rest of the image's bytes are lost.
        pSink->pPos = w.scratch_;
        pSink->pEnd = w.scratch_ + sizeof w.scratch_;
        return;
    }
    w.pCur_ = pNew;
    pSink->pPos = pNew->data;
    pSink->pEnd = pNew->data + kChunkBytes;
}

void JbigWorker::ChunkDone(Chunk *pChunk, size_t used) {
    pChunk->used = used;
    pChunk->pNext = nullptr;
    if (pDoneTail_ != nullptr) {
        pDoneTail_->pNext = pChunk;
    } else {
        pDoneHead_ = pChunk;
    }
    pDoneTail_ = pChunk;
}

void JbigWorker::DropChunks() {
    for (Chunk *p : {pDoneHead_, pFree_}) {
        while (p != nullptr) {
            Chunk *pNext = p->pNext;
            std::free(p);
            p = pNext;
        }
    }
    std::free(pCur_);
    pDoneHead_ = pDoneTail_ = pFree_ = pCur_ = nullptr;
    sink_.pPos = sink_.pEnd = nullptr;
}

void JbigWorker::Begin(size_t rowBytes) {
    std::lock_guard<std::mutex> lock(m_);
    rowBytes_ = rowBytes;
    failed_ = false;
}

// Hands the finished chunks over with the lock released, then keeps them for
// reuse (at most two; the rest are freed).
void JbigWorker::TakeLocked(std::unique_lock<std::mutex> &lock, TakeFn take, void *pCtx) {
    while (pDoneHead_ != nullptr) {
        Chunk *pList = pDoneHead_;
        pDoneHead_ = pDoneTail_ = nullptr;
        lock.unlock();
        for (Chunk *p = pList; p != nullptr; p = p->pNext) take(pCtx, p->data, p->used);
        lock.lock();
        int kept = 0;
        for (Chunk *p = pFree_; p != nullptr; p = p->pNext) ++kept;
        while (pList != nullptr) {
            Chunk *pNext = pList->pNext;
            if (kept < 2) {
                pList->pNext = pFree_;
                pFree_ = pList;
                ++kept;
            } else {
                std::free(pList);
            }
            pList = pNext;
        }
    }
}

bool JbigWorker::Add(const uint8_t *pRows, uint32_t rows, size_t stride, TakeFn take, void *pCtx) {
    // Rows per slot: as many as kSlotBytes holds, at least one.
    const size_t perSlot = rowBytes_ < kSlotBytes && rowBytes_ > 0 ? kSlotBytes / rowBytes_ : 1;
    std::unique_lock<std::mutex> lock(m_);
    while (rows > 0) {
        if (failed_) break;
        const uint32_t n = rows < perSlot ? rows : static_cast<uint32_t>(perSlot);
        cvDone_.wait(lock, [this] { return count_ < kSlots || pDoneHead_ != nullptr; });
        TakeLocked(lock, take, pCtx);
        if (count_ == kSlots) continue;
        // The free slot is the caller's alone: the worker reads queued ones only.
        Slot &s = slots_[(head_ + count_) % kSlots];
        s.rows = n;
        s.blank = pRows == nullptr;
        if (pRows != nullptr) {
            const size_t bytes = size_t{n} * rowBytes_;
            if (s.capacity < bytes) {
                std::free(s.pData);
                s.capacity = 0;
                s.pData = static_cast<uint8_t *>(Allocate(bytes));
                if (s.pData == nullptr) {
                    failed_ = true;
                    break;
                }
                s.capacity = bytes;
            }
            lock.unlock();
            for (uint32_t r = 0; r < n; ++r) std::memcpy(s.pData + r * rowBytes_, pRows + r * stride, rowBytes_);
            lock.lock();
            pRows += size_t{n} * stride;
        }
        ++count_;
        rows -= n;
        cvWork_.notify_one();
    }
    TakeLocked(lock, take, pCtx);
    return !failed_;
}

bool JbigWorker::Take(TakeFn take, void *pCtx) {
    std::unique_lock<std::mutex> lock(m_);
    // Read first: a chunk finished before the failure is in the list by now.
    const bool ok = !failed_;
    TakeLocked(lock, take, pCtx);
    return ok;
}

bool JbigWorker::Finish(TakeFn take, void *pCtx) {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        cvDone_.wait(lock, [this] { return count_ == 0 || pDoneHead_ != nullptr; });
        TakeLocked(lock, take, pCtx);
        if (count_ == 0) break;
    }
    // The worker is idle: the chunk it writes into is the caller's now (after
    // a failure too: it holds bytes of the rows queued before).
    if (pCur_ != nullptr) {
        const size_t used = static_cast<size_t>(sink_.pPos - pCur_->data);
        ChunkDone(pCur_, used);
        pCur_ = nullptr;
        TakeLocked(lock, take, pCtx);
    }
    sink_.pPos = sink_.pEnd = nullptr;
    return !failed_;
}

}  // namespace imx
