// Tests of the PAL thread layer: threads and exit codes, stacks, priorities,
// recursive mutexes, events (one waiter per automatic-reset signal, counted
// over many rounds), waits for several events, the thread store and the atomic
// counters. Runs under ThreadSanitizer too.
#include "palThread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define PIL_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The call sits in an #if of its own because a preprocessor without __has_feature cannot parse it,
// even behind a defined() check on the same line.
#define PIL_TEST_TSAN 1
#endif
#endif

namespace {

// Written by MeasureStack on the new thread and read only after PalThreadWait has joined it, so
// each reading belongs to the thread just run.
std::atomic<uint64_t> gSeenStack{0};

// The argument reaches the waiter as the exit code, cut to 32 bits, because PalThreadExit ends the
// thread inside the call.
int32_t ExitWith(uint64_t code) {
    PalThreadExit(static_cast<uint32_t>(code));
    return 99;  // not reached
}

int32_t ReturnsValue(uint64_t) { return 1234; }  // the entry's result is not the exit code

// Asks glibc for the attributes of the running thread, so it sees the size really in force and not
// the size requested. If the query fails, size stays 0 and matches no expected value.
int32_t MeasureStack(uint64_t) {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    gSeenStack = size;
    return 0;
}

TEST(PilThread, ExitCodesAndJoin) {
    uint64_t t = 0;
    ASSERT_EQ(PalThreadInit(&t, 0, nullptr, ExitWith, 0xCAFEu), 0);
    uint32_t code = 1;
    ASSERT_EQ(PalThreadWait(t, &code), 0);
    EXPECT_EQ(code, 0xCAFEu);
    ASSERT_EQ(PalThreadInit(&t, 0, nullptr, ReturnsValue, 0), 0);
    // Preset to something other than 0, so the 0 expected below must have been written by the
    // wait. The entry's 1234 is dropped: a thread that returns without PalThreadExit reports 0.
    code = 1;
    ASSERT_EQ(PalThreadWait(t, &code), 0);
    EXPECT_EQ(code, 0u);
    // Joining oneself.
    EXPECT_EQ(PalThreadWait(PalThreadGetHandle(), &code), EDEADLK);
    // The handle is the pthread_t itself as a 64-bit number, which is why later tests can cast a
    // handle back for pthread_getschedparam.
    EXPECT_EQ(PalThreadGetHandle(), static_cast<uint64_t>(pthread_self()));
    // The ID is the low 32 bits of the same value, sign-extended: a low word of 0x80001000 gives
    // 0xFFFFFFFF80001000, a negative number.
    EXPECT_EQ(PalThreadGetID(), static_cast<int64_t>(static_cast<int32_t>(pthread_self())));
    // A null entry function is refused with 22 (EINVAL).
    EXPECT_EQ(PalThreadInit(&t, 0, nullptr, nullptr, 0), 22);
}

TEST(PilThread, StackSizes) {
#if defined(PIL_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer sets thread stacks of its own";
#endif
    // A request of 0 gets the default of 0x20000 bytes (128 KiB), 4096 is raised to the same size,
    // and 1 MiB is granted as asked.
    struct Case {
        uint64_t request;
        uint64_t expected;
    } cases[] = {{0, 0x20000}, {4096, 0x20000}, {1 << 20, 1 << 20}};
    for (const Case &c : cases) {
        uint64_t t = 0;
        ASSERT_EQ(PalThreadInit(&t, c.request, nullptr, MeasureStack, 0), 0);
        ASSERT_EQ(PalThreadWait(t, nullptr), 0);
        EXPECT_EQ(gSeenStack.load(), c.expected) << "request " << c.request;
    }
    // A caller-provided stack.
    std::vector<unsigned char> stack(1 << 20);
    auto addr = reinterpret_cast<uintptr_t>(stack.data());
    // Rounds up to the next 4096-byte boundary: 0x1010 + 0xFFF = 0x200F, and clearing the low 12
    // bits gives 0x2000. This skips at most 4095 bytes, so the 512 KiB stack still fits in the 1
    // MiB vector. The vector must outlive the thread, hence the join before the scope ends.
    void *aligned = reinterpret_cast<void *>((addr + 4095) & ~uintptr_t{4095});
    uint64_t t = 0;
    ASSERT_EQ(PalThreadInit(&t, 512 * 1024, aligned, MeasureStack, 0), 0);
    ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    EXPECT_EQ(gSeenStack.load(), 512u * 1024u);
}

TEST(PilThread, PrioritiesAreClamped) {
    int32_t p = 0;
    EXPECT_EQ(PalThreadGetPriorityHighest(&p), 0);
    EXPECT_EQ(p, 20);
    // Keeps the thread alive while its priority is read and changed. Each way out after the thread
    // has started has to signal, join and only then destroy the event, since the thread may still
    // be using it.
    PalThreadEvent *go = nullptr;
    ASSERT_EQ(PalThreadEventInit(&go, 0), 0);
    uint64_t t = 0;
    ASSERT_EQ(PalThreadInit(
                  &t, 0, nullptr,
                  [](uint64_t e) -> int32_t {
                      PalThreadEventWait(reinterpret_cast<PalThreadEvent *>(e));
                      return 0;
                  },
                  reinterpret_cast<uint64_t>(go)),
              0);
    // A normal thread reports priority 0, which reads as 1.
    ASSERT_EQ(PalThreadGetPriority(t, &p), 0);
    EXPECT_EQ(p, 1);
    int32_t rc = PalThreadSetPriority(t, 0);
    // 13 is EACCES, the answer to a process without the right to real-time scheduling. GTEST_SKIP
    // leaves the test at once, so the thread is released and joined first.
    if (rc == 13) {
        PalThreadEventSignal(go);
        PalThreadWait(t, nullptr);
        PalThreadEventDeinit(go);
        GTEST_SKIP() << "real-time priorities are not permitted here";
    }
    EXPECT_EQ(rc, 0);
    int policy = 0;
    sched_param sp{};
    ASSERT_EQ(pthread_getschedparam(static_cast<pthread_t>(t), &policy, &sp), 0);
    // The request for 0 was raised to 1, the lowest SCHED_FIFO priority, and moved the thread from
    // normal to real-time scheduling.
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(sp.sched_priority, 1);
    // Above the range: 99 is cut to 20, the value PalThreadGetPriorityHighest reported. The 7
    // further down lies inside the range and comes back unchanged.
    EXPECT_EQ(PalThreadSetPriority(t, 99), 0);
    ASSERT_EQ(pthread_getschedparam(static_cast<pthread_t>(t), &policy, &sp), 0);
    EXPECT_EQ(sp.sched_priority, 20);
    ASSERT_EQ(PalThreadGetPriority(t, &p), 0);
    EXPECT_EQ(p, 20);
    EXPECT_EQ(PalThreadSetPriority(t, 7), 0);
    ASSERT_EQ(PalThreadGetPriority(t, &p), 0);
    EXPECT_EQ(p, 7);
    PalThreadEventSignal(go);
    PalThreadWait(t, nullptr);
    PalThreadEventDeinit(go);
}

TEST(PilThread, MutexesAreRecursive) {
    void *m = nullptr;
    ASSERT_EQ(PalThreadMutexInit(&m), 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(PalThreadMutexLock(m), 0);
    ASSERT_EQ(PalThreadMutexLock(m), 0);  // the same thread again
    std::atomic<int> other{-1};
    uint64_t t = 0;
    // The thread entry is a plain function pointer, so the lambda cannot capture; its one argument
    // carries the mutex, and the result goes out through this static pointer.
    static std::atomic<int> *sOther;
    sOther = &other;
    ASSERT_EQ(PalThreadInit(
                  &t, 0, nullptr,
                  [](uint64_t mm) -> int32_t {
                      *sOther = pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t *>(mm));
                      return 0;
                  },
                  reinterpret_cast<uint64_t>(m)),
              0);
    ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    EXPECT_EQ(other.load(), EBUSY);
    // One unlock for each of the two locks; the mutex has to be free before it is destroyed. The
    // other thread's failed trylock took nothing and needs no unlock.
    EXPECT_EQ(PalThreadMutexUnlock(m), 0);
    EXPECT_EQ(PalThreadMutexUnlock(m), 0);
    EXPECT_EQ(PalThreadMutexDeinit(m), 0);
    // Here the caller supplies the storage, whereas PalThreadMutexInit hands back a pointer to the
    // mutex. The recursion rule is the same for both.
    pthread_mutex_t own;
    ASSERT_EQ(PilThreadMutexInit(&own), 0);
    EXPECT_EQ(PilThreadMutexLock(&own), 0);
    EXPECT_EQ(PilThreadMutexLock(&own), 0);
    EXPECT_EQ(PilThreadMutexUnlock(&own), 0);
    EXPECT_EQ(PilThreadMutexUnlock(&own), 0);
    EXPECT_EQ(PilThreadMutexDeinit(&own), 0);
}

// Waiters on one automatic-reset event: each signal lets exactly one through.
struct AutoResetRig {
    PalThreadEvent *event = nullptr;
    // Counts waits that succeeded. The test thread spins on it to learn that a signal has been
    // consumed.
    std::atomic<int> passes{0};
    std::atomic<bool> stop{false};
};

int32_t AutoWaiter(uint64_t arg) {
    auto *rig = reinterpret_cast<AutoResetRig *>(arg);
    for (;;) {
        if (PalThreadEventWait(rig->event) != 0) return 0;
        // Looked at only after a wait has returned, so setting stop does not end a sleeping waiter
        // by itself: each one needs a signal as well.
        if (rig->stop) {
            rig->passes++;
            return 0;
        }
        rig->passes++;
    }
}

// Reads the state under the event's own mutex, so it cannot race with a waiter or signaller that
// holds it. 0 means signalled, 1 not signalled.
uint32_t StateOf(PalThreadEvent *e) {
    pthread_mutex_lock(&e->mutex);
    uint32_t s = e->state;
    pthread_mutex_unlock(&e->mutex);
    return s;
}

TEST(PilThread, AutoResetReleasesExactlyOneWaiterPerSignal) {
    AutoResetRig rig;
    ASSERT_EQ(PalThreadEventInit(&rig.event, PAL_THREAD_EVENT_AUTO_RESET), 0);
    EXPECT_EQ(StateOf(rig.event), 1u);
    constexpr int kWaiters = 4, kRounds = 300;
    uint64_t threads[kWaiters];
    for (uint64_t &t : threads)
        ASSERT_EQ(PalThreadInit(&t, 0, nullptr, AutoWaiter, reinterpret_cast<uint64_t>(&rig)), 0);
    for (int r = 0; r < kRounds; ++r) {
        // The next signal is sent only after this one has been consumed and counted, so passes can
        // be compared exactly with r + 1. A second waiter slipping through would make it r + 2, or
        // upset a later round if it came late.
        ASSERT_EQ(PalThreadEventSignal(rig.event), 0);
        while (rig.passes.load() < r + 1) sched_yield();
        // The waiter that passed reset the event, so no other can follow it.
        ASSERT_EQ(StateOf(rig.event), 1u) << "round " << r;
        ASSERT_EQ(rig.passes.load(), r + 1) << "round " << r;
    }
    // The waiter of the last round tested stop before it raised passes, and the loop above waited
    // for that count, so it cannot take this stop as its own. Each of the four signals below
    // therefore ends one waiter, taking passes from 300 to 304.
    rig.stop = true;
    for (int i = 0; i < kWaiters; ++i) {
        ASSERT_EQ(PalThreadEventSignal(rig.event), 0);
        while (rig.passes.load() < kRounds + i + 1) sched_yield();
    }
    // The threads use rig and its event through a raw pointer, so they are joined before the event
    // is destroyed and rig leaves scope.
    for (uint64_t t : threads) ASSERT_EQ(PalThreadWait(t, nullptr), 0);
    EXPECT_EQ(rig.passes.load(), kRounds + kWaiters);
    PalThreadEventDeinit(rig.event);
}

TEST(PilThread, ManualResetStaysSignalledUntilReset) {
    PalThreadEvent *e = nullptr, *other = nullptr;
    ASSERT_EQ(PalThreadEventInit(&e, PAL_THREAD_EVENT_SIGNALED), 0);
    ASSERT_EQ(PalThreadEventInit(&other, PAL_THREAD_EVENT_SIGNALED), 0);
    // Without the automatic-reset flag a wait leaves the state alone, so one initial signal
    // satisfies all 50 waits.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(PalThreadEventWait(e), 0);
    EXPECT_EQ(StateOf(e), 0u);
    EXPECT_EQ(PalThreadEventReset(e), 0);
    EXPECT_EQ(StateOf(e), 1u);
    PalThreadEvent *both[2] = {e, other};
    // 9 is no valid index for two events, so the 1 below must come from the call.
    uint32_t index = 9;
    EXPECT_EQ(PalThreadEventsWait(both, 2, 0, &index), 0);
    EXPECT_EQ(index, 1u);  // the reset event does not pass
    // Signal, reset and wait each refuse a null event with 22.
    EXPECT_EQ(PalThreadEventSignal(nullptr), 22);
    EXPECT_EQ(PalThreadEventReset(nullptr), 22);
    EXPECT_EQ(PalThreadEventWait(nullptr), 22);
    PalThreadEventDeinit(e);
    PalThreadEventDeinit(other);
}

TEST(PilThread, WaitForAnyAndForAll) {
    PalThreadEvent *ev[3];
    for (auto &e : ev) ASSERT_EQ(PalThreadEventInit(&e, PAL_THREAD_EVENT_AUTO_RESET), 0);
    uint32_t index = 9;
    // A null array and a count of zero are both refused with 22 before anything could block.
    EXPECT_EQ(PalThreadEventsWait(nullptr, 3, 0, &index), 22);
    EXPECT_EQ(PalThreadEventsWait(ev, 0, 0, &index), 22);
    ASSERT_EQ(PalThreadEventSignal(ev[2]), 0);
    // The third argument chooses the mode: 0 returns once one event is signalled and stores its
    // position, while 1, used further down, waits for all of them. Only ev[2] is signalled here,
    // so the position is 2.
    EXPECT_EQ(PalThreadEventsWait(ev, 3, 0, &index), 0);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(StateOf(ev[2]), 1u);  // automatic reset applied

    // Any: blocks until another thread signals the second one.
    uint64_t t = 0;
    // The signal may come before or after the main thread starts to wait. Both orders work,
    // because an event stays signalled until a waiter takes it.
    ASSERT_EQ(PalThreadInit(
                  &t, 0, nullptr,
                  [](uint64_t e) -> int32_t {
                      PalThreadEventSignal(reinterpret_cast<PalThreadEvent *>(e));
                      return 0;
                  },
                  reinterpret_cast<uint64_t>(ev[1])),
              0);
    index = 9;
    EXPECT_EQ(PalThreadEventsWait(ev, 3, 0, &index), 0);
    EXPECT_EQ(index, 1u);
    ASSERT_EQ(PalThreadWait(t, nullptr), 0);

    // All: every event in turn; index untouched.
    for (auto &e : ev) ASSERT_EQ(PalThreadEventSignal(e), 0);
    index = 9;
    EXPECT_EQ(PalThreadEventsWait(ev, 3, 1, &index), 0);
    EXPECT_EQ(index, 9u);
    // Waiting for all consumed each of the three signals, not just the last.
    for (auto &e : ev) EXPECT_EQ(StateOf(e), 1u);
    for (auto &e : ev) PalThreadEventDeinit(e);
}

// The exit code tells the outcome: 1 when the slot kept this thread's value, 2 when it changed,
// and 0, from the plain return, when the slot was not empty at the start. The address of a local
// differs between threads alive together, so a value leaking across would be noticed.
int32_t StoreWorker(uint64_t arg) {
    auto *index = reinterpret_cast<int64_t *>(arg);
    int local = 0;
    if (PalThreadStoreGet(*index) != nullptr) return 0;  // a new thread starts empty
    PalThreadStoreSet(*index, &local);
    for (int i = 0; i < 1000; ++i)
        if (PalThreadStoreGet(*index) != &local) PalThreadExit(2);
    PalThreadExit(1);
    return 0;
}

TEST(PilThread, ThreadStoreSlots) {
    int64_t a = PAL_THREAD_STORE_NONE;
    ASSERT_EQ(PalThreadStoreInit(&a), 0);
    ASSERT_GE(a, 0);
    ASSERT_LT(a, 16);
    int64_t before = a;
    // Init creates a slot only for an index that names none. Calling it again with a valid index
    // succeeds and changes nothing.
    EXPECT_EQ(PalThreadStoreInit(&a), 0);  // names its slot already
    EXPECT_EQ(a, before);
    int main = 0;
    EXPECT_EQ(PalThreadStoreSet(a, &main), 0);
    uint64_t t[4];
    for (uint64_t &th : t) ASSERT_EQ(PalThreadInit(&th, 0, nullptr, StoreWorker, reinterpret_cast<uint64_t>(&a)), 0);
    for (uint64_t th : t) {
        uint32_t code = 0;
        ASSERT_EQ(PalThreadWait(th, &code), 0);
        EXPECT_EQ(code, 1u);
    }
    // The four workers stored their own pointers under the same index, yet the main thread's value
    // is untouched.
    EXPECT_EQ(PalThreadStoreGet(a), &main);

    // Fill every free slot; one more cannot be created.
    std::vector<int64_t> more(16, PAL_THREAD_STORE_NONE);
    // Counts the slots created here, so that only those are released. The number of free slots is
    // not assumed, only that it is below 16, as slot a is already one of the 16.
    size_t made = 0;
    for (; made < more.size(); ++made) {
        int32_t rc = PalThreadStoreInit(&more[made]);
        if (rc != 0) {
            // 12 is ENOMEM. A failed Init leaves the index at PAL_THREAD_STORE_NONE, so it cannot
            // be mistaken for a usable slot.
            EXPECT_EQ(rc, 12);
            EXPECT_EQ(more[made], PAL_THREAD_STORE_NONE);
            break;
        }
    }
    EXPECT_LT(made, more.size());
    int64_t extra = PAL_THREAD_STORE_NONE;
    EXPECT_EQ(PalThreadStoreInit(&extra), 12);
    for (size_t i = 0; i < made; ++i) {
        EXPECT_EQ(PalThreadStoreDeinit(more[i]), 0);
        EXPECT_EQ(more[i], PAL_THREAD_STORE_NONE);
    }

    // Get returns a pointer, and null is also what an empty slot gives, so errno tells an invalid
    // index apart. It is cleared before each check so that an earlier 22 cannot pass for a new
    // one.
    errno = 0;
    EXPECT_EQ(PalThreadStoreGet(-1), nullptr);
    EXPECT_EQ(errno, 22);
    errno = 0;
    // Valid indexes are 0 to 15, so 16 is the first one past the end.
    EXPECT_EQ(PalThreadStoreSet(16, &main), 22);
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(PalThreadStoreDeinit(a), 0);
    EXPECT_EQ(a, PAL_THREAD_STORE_NONE);
    errno = 0;
    // Deinit has overwritten a, so the copy in before is needed to name the freed slot.
    EXPECT_EQ(PalThreadStoreDeinit(before), 22);  // the slot is free now
    EXPECT_EQ(errno, 22);
    EXPECT_EQ(PalThreadStoreGet(before), nullptr);
}

TEST(PilThread, AtomicCounters) {
    volatile int32_t v = 1;
    // Both calls return the value after the change: 1 + 5 = 6, then 6 - 10 = -4.
    EXPECT_EQ(PalThreadSynchronizedAdd(&v, 5), 6);
    EXPECT_EQ(PalThreadSynchronizedSubtract(&v, 10), -4);
    // Adding 1 to the largest 32-bit value wraps to the smallest. The 64-bit result is
    // -2147483648, not 2147483648.
    v = 0x7FFFFFFF;
    EXPECT_EQ(PalThreadSynchronizedAdd(&v, 1), static_cast<int64_t>(INT32_MIN));  // sign-extended
    static volatile int32_t shared;
    // A static is initialised only once per process, so the start value is set here for a repeated
    // run.
    shared = 0;
    uint64_t t[8];
    for (uint64_t &th : t)
        ASSERT_EQ(PalThreadInit(
                      &th, 0, nullptr,
                      [](uint64_t) -> int32_t {
                          // Each round adds 3 and takes away 1, a net 2, so eight threads end at 8
                          // * 20000 * 2 = 320000. A lost update in either call would shift the
                          // total.
                          for (int i = 0; i < 20000; ++i) {
                              PalThreadSynchronizedAdd(&shared, 3);
                              PalThreadSynchronizedSubtract(&shared, 1);
                          }
                          return 0;
                      },
                      0),
                  0);
    for (uint64_t th : t) ASSERT_EQ(PalThreadWait(th, nullptr), 0);
    EXPECT_EQ(shared, 8 * 20000 * 2);
}

// The mutexes stay pthread mutexes: the pthread calls work on them at the same
// time as the PAL calls, for the owner and for every other thread.
TEST(PilThread, MutexesWorkWithThePthreadCalls) {
    void *h = nullptr;
    ASSERT_EQ(PalThreadMutexInit(&h), 0);
    auto *pm = static_cast<pthread_mutex_t *>(h);
    ASSERT_EQ(PalThreadMutexLock(h), 0);
    ASSERT_EQ(pthread_mutex_lock(pm), 0);  // the owner recurses through either
    ASSERT_EQ(pthread_mutex_trylock(pm), 0);
    ASSERT_EQ(PalThreadMutexLock(h), 0);
#if !defined(PIL_TEST_TSAN)                     // the sanitizer stops at the destruction of a held mutex
    EXPECT_EQ(PalThreadMutexDeinit(h), EBUSY);  // held: kept
#endif
    // -1 is no pthread result, so it shows that a call was not made. The helper threads are joined
    // on the spot, which makes these plain ints fit to read afterwards.
    int othersTry = -1, othersUnlock = -1;
    std::thread([&] {
        othersTry = pthread_mutex_trylock(pm);
#if !defined(PIL_TEST_TSAN)  // the sanitizer stops at an unlock by another thread
        othersUnlock = PalThreadMutexUnlock(h);
#endif
    }).join();
    EXPECT_EQ(othersTry, EBUSY);
#if !defined(PIL_TEST_TSAN)
    EXPECT_EQ(othersUnlock, EPERM);  // only the owner unlocks
#endif
    // The mutex is held four times, twice through each interface. Three releases, in an order
    // unlike that of the locks, leave it held once, because both interfaces share one owner and
    // one count.
    EXPECT_EQ(PalThreadMutexUnlock(h), 0);
    EXPECT_EQ(pthread_mutex_unlock(pm), 0);
    EXPECT_EQ(pthread_mutex_unlock(pm), 0);
    std::thread([&] { othersTry = pthread_mutex_trylock(pm); }).join();
    EXPECT_EQ(othersTry, EBUSY);  // still held once
    EXPECT_EQ(PalThreadMutexUnlock(h), 0);
#if !defined(PIL_TEST_TSAN)                     // the sanitizer stops at the unlock of a free mutex
    EXPECT_EQ(PalThreadMutexUnlock(h), EPERM);  // not held any more
#endif
    int othersLock = -1, othersRelease = -1;
    // The opposite mix on another thread: pthread takes the mutex first, PAL recurses on it, and
    // PAL also releases first. Two locks and two unlocks leave it free, as the Deinit below needs.
    std::thread([&] {
        othersTry = pthread_mutex_trylock(pm);
        othersLock = PalThreadMutexLock(h);  // recursing on what glibc took
        othersUnlock = PalThreadMutexUnlock(h);
        othersRelease = pthread_mutex_unlock(pm);
    }).join();
    EXPECT_EQ(othersTry, 0);
    EXPECT_EQ(othersLock, 0);
    EXPECT_EQ(othersUnlock, 0);
    EXPECT_EQ(othersRelease, 0);
    EXPECT_EQ(PalThreadMutexDeinit(h), 0);
}

// A thread asleep in pthread_mutex_timedlock is woken by PalThreadMutexUnlock
// (a lost wake-up shows as a time-out), and PalThreadMutexLock sleeping behind
// a pthread_mutex_lock owner is woken by pthread_mutex_unlock.
TEST(PilThread, MutexSleepersAreWokenEitherWay) {
    void *h = nullptr;
    ASSERT_EQ(PalThreadMutexInit(&h), 0);
    auto *pm = static_cast<pthread_mutex_t *>(h);
    ASSERT_EQ(PalThreadMutexLock(h), 0);
    // 0 while the other thread has no answer yet, 1 once it owns the mutex, 2 just before it lets
    // go, and a negated error code if the timed lock failed: a time-out (ETIMEDOUT, 110) shows as
    // -110.
    std::atomic<int> stage{0};
    std::thread t([&] {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        // pthread_mutex_timedlock takes an absolute time on the real-time clock, so the limit is
        // now plus 20 seconds. It turns a lost wake-up into a failure instead of a hang.
        until.tv_sec += 20;
        int rc = pthread_mutex_timedlock(pm, &until);
        stage = rc == 0 ? 1 : -rc;
        if (rc != 0) return;
        timespec pause{0, 100 * 1000 * 1000};
        nanosleep(&pause, nullptr);  // long enough for the main thread to go to sleep
        // Set while the mutex is still held, so whoever gets the mutex next must see 2.
        stage = 2;
        pthread_mutex_unlock(pm);
    });
    // Gives the other thread time to fall asleep on the mutex, so that the unlock has a sleeper to
    // wake.
    timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    EXPECT_EQ(PalThreadMutexUnlock(h), 0);
    while (stage == 0) sched_yield();
    ASSERT_EQ(stage, 1) << "pthread_mutex_timedlock: " << -stage;
    EXPECT_EQ(PalThreadMutexLock(h), 0);
    EXPECT_EQ(stage, 2);  // taken only after the other thread let go
    EXPECT_EQ(PalThreadMutexUnlock(h), 0);
    t.join();
    EXPECT_EQ(PalThreadMutexDeinit(h), 0);
}

// Eight threads count under one mutex, taken twice each time (recursively);
// half of them lock through the pthread calls. Nothing may be lost.
TEST(PilThread, MutexSerialisesEightThreads) {
    // The thread entry cannot capture, so mutex and counter are static; kRounds is usable inside
    // it because it is a compile-time constant.
    static void *sMutex;
    static long sCount;
    ASSERT_EQ(PalThreadMutexInit(&sMutex), 0);
    sCount = 0;
    constexpr int kRounds = 20000;
    uint64_t t[8];
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(PalThreadInit(
                      &t[i], 0, nullptr,
                      [](uint64_t viaPthread) -> int32_t {
                          auto *pm = static_cast<pthread_mutex_t *>(sMutex);
                          for (int r = 0; r < kRounds; ++r) {
                              // Odd-numbered threads take the outer lock through pthread and the
                              // inner one through PAL, so each interface both meets and recurses
                              // on locks the other took. The releases run in reverse order.
                              if (viaPthread) {
                                  pthread_mutex_lock(pm);
                                  PalThreadMutexLock(sMutex);
                              } else {
                                  PalThreadMutexLock(sMutex);
                                  PalThreadMutexLock(sMutex);
                              }
                              // The increment is split into a read and a write so that a failure
                              // of the lock shows: two threads that both read 10 would both write
                              // 11, and the total would fall short of 8 * 20000 = 160000.
                              long c = sCount;
                              if (r % 64 == 0) sched_yield();  // let the others pile up behind the lock
                              sCount = c + 1;
                              if (viaPthread) {
                                  PalThreadMutexUnlock(sMutex);
                                  pthread_mutex_unlock(pm);
                              } else {
                                  PalThreadMutexUnlock(sMutex);
                                  PalThreadMutexUnlock(sMutex);
                              }
                          }
                          return 0;
                      },
                      static_cast<uint64_t>(i & 1)),
                  0);
    for (uint64_t th : t) ASSERT_EQ(PalThreadWait(th, nullptr), 0);
    EXPECT_EQ(sCount, 8L * kRounds);
    EXPECT_EQ(PalThreadMutexDeinit(sMutex), 0);
}

#if !defined(PIL_TEST_TSAN)
// A forked child is a new thread to the mutexes: what it locks through the PAL
// calls it owns for the pthread calls too.
TEST(PilThread, MutexOwnerInAForkedChild) {
    void *h = nullptr;
    ASSERT_EQ(PalThreadMutexInit(&h), 0);
    ASSERT_EQ(PalThreadMutexLock(h), 0);  // the parent's thread id is known now
    ASSERT_EQ(PalThreadMutexUnlock(h), 0);
    // The child has only a copy of the calling thread, under a new thread id. An id remembered
    // from before the fork would record the wrong owner.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto *pm = static_cast<pthread_mutex_t *>(h);
        // Each trylock by the owner succeeds only if the mutex names the child's own thread; with
        // a stale owner it would return EBUSY. The second half swaps the roles: pthread locks, PAL
        // unlocks. The chain stops at the first failure.
        int ok = PalThreadMutexLock(h) == 0 && pthread_mutex_trylock(pm) == 0 && pthread_mutex_unlock(pm) == 0 &&
                 PalThreadMutexUnlock(h) == 0 && pthread_mutex_trylock(pm) == 0 && PalThreadMutexUnlock(h) == 0;
        // _exit leaves without running exit handlers or flushing copied output buffers, and keeps
        // the child from carrying on with the remaining tests.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Checked as well as the exit status, which means something only if the child ended by exiting
    // and not by a signal.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(PalThreadMutexDeinit(h), 0);
}
#endif

TEST(PilThread, SecTokenAndDeinitDoNothing) {
    // A null token is accepted and reported as success. PalThreadDeinit gives no result to check,
    // so the test only shows that it returns.
    EXPECT_EQ(PalThreadSecTokenSet(nullptr), 0);
    PalThreadDeinit();
}

}  // namespace
