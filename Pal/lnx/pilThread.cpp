// pilThread: the PAL thread layer on POSIX threads. Owns thread creation (the
// new thread inherits its creator's active heap), joins, priorities, recursive
// mutexes (locked inline on glibc's own fields, see pilThreadInternal.h), event
// objects, the 16-slot thread store and the atomic counters. The heaps and the
// log only keep their per-thread values in the store.
#include "palThread.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "palMemory.h"
#include "pilThreadInternal.h"

// Puts pthreads behind 64-bit handles and PAL error codes. A creator passes a heap-allocated start
// record to the new thread, which adopts the creator's active heap, frees the record and then runs
// the caller's entry. Events combine a mutex, a condition variable and a state word that is 0 when
// signaled and 1 when not. The thread store maps small indices to pthread keys: slots are created
// and deleted under one lock, while values are read and set without it, relying on the slot's
// atomically published owner pointer.
static_assert(sizeof(pthread_t) == sizeof(uint64_t), "thread handles are 64-bit pthread_t values");

extern "C" {
// A slot is in use while its piIndex is non-null. That pointer is the address of the caller's own
// index variable, which lets PalThreadStoreInit recognise a repeated call and lets deletion reset
// the variable.
PilThreadStoreSlot PilThreadStore[PAL_THREAD_STORE_SLOTS];
// Statically initialised, so PalThreadStoreInit can take it even before PilThreadStoreInitialize
// has run. PilThreadStoreDeinitialize destroys it, and the store then needs initialising again
// before its next use.
pthread_mutex_t PilThreadStoreLock = PTHREAD_MUTEX_INITIALIZER;
}

namespace pil {

// Starts at 1, so a cached copy still stamped with zero does not pass for a current one.
uint64_t gStoreChanges = 1;

}  // namespace pil

namespace {

constexpr long kEventSliceNs = 5000;  // one slice of the wait for any event

// What a new thread needs before its entry runs.
struct StartRecord {
    PalThreadEntry entry;
    uint64_t argument;
    PalMemoryHeap *heap;
};

// The entry's own result is dropped and null is returned, so PalThreadWait reports exit code 0 for
// a thread that simply returns. Any other code has to go through PalThreadExit.
void *ThreadMain(void *arg) {
    auto *rec = static_cast<StartRecord *>(arg);
    PalThreadEntry entry = rec->entry;
    uint64_t argument = rec->argument;
    // Done before the entry runs, so the entry's first allocation already sees the creator's heap
    // as the active one.
    PalMemoryHeapActiveSet(rec->heap);
    // Released before the entry runs, so that a thread ending through
    // PalThreadExit does not leave it behind.
    PalFree(rec);
    (void)entry(argument);
    return nullptr;
}

int32_t ClampPriority(int32_t p) {
    if (p > PAL_THREAD_PRIORITY_HIGHEST) return PAL_THREAD_PRIORITY_HIGHEST;
    if (p < PAL_THREAD_PRIORITY_LOWEST) return PAL_THREAD_PRIORITY_LOWEST;
    return p;
}

// Store slots are published with release and read with acquire: their values
// are read without the store lock.
inline PilThreadStoreSlot *UsedSlot(int64_t iIndex) {
    // A negative index turns into a large unsigned number, -1 into 4294967295, so the single
    // comparison below rejects it together with indices past the end.
    uint32_t i = static_cast<uint32_t>(iIndex);
    if (i >= PAL_THREAD_STORE_SLOTS) return nullptr;
    PilThreadStoreSlot *s = &PilThreadStore[i];
    // The acquire pairs with the release store in PalThreadStoreInit: whoever sees a non-null
    // owner also sees the key that was written before it.
    return __atomic_load_n(&s->piIndex, __ATOMIC_ACQUIRE) != nullptr ? s : nullptr;
}

// After a successful wait on an automatic-reset event; the mutex is held.
inline void Consume(PalThreadEvent *e) {
    // Without the flag the state stays 0, and further waits pass at once until
    // PalThreadEventReset.
    if (e->flags & PAL_THREAD_EVENT_AUTO_RESET) e->state = 1;
}

}  // namespace

extern "C" {

// ---- threads ---------------------------------------------------------------

int32_t PalThreadInit(uint64_t *phThread, uint64_t ulStackSize, void *pStackAddress, PalThreadEntry pfnEntry,
                      uint64_t ulArgument) {
    if (phThread == nullptr || pfnEntry == nullptr) return PAL_THREAD_ERR_INVALID;
    auto *rec = static_cast<StartRecord *>(PalAlloc(sizeof(StartRecord)));
    if (rec == nullptr) return PAL_THREAD_ERR_NO_MEMORY;
    rec->entry = pfnEntry;
    rec->argument = ulArgument;
    // Must be read here, on the creating thread, because the active heap is a per-thread value.
    rec->heap = PalMemoryHeapActiveGet();
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        PalFree(rec);
        return PAL_THREAD_ERR_NO_MEMORY;
    }
    int32_t result = 0;
    int rc;
    // A caller's stack is used with exactly the given size, and pStackAddress is its lowest
    // address. Without one, the size is raised to at least PAL_THREAD_STACK_MIN, so 0 asks for
    // that minimum.
    if (pStackAddress != nullptr)
        rc = pthread_attr_setstack(&attr, pStackAddress, ulStackSize);
    else
        rc = pthread_attr_setstacksize(&attr, ulStackSize > PAL_THREAD_STACK_MIN ? ulStackSize : PAL_THREAD_STACK_MIN);
    if (rc != 0) result = PAL_THREAD_ERR_INVALID;
    if (result == 0 && pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) != 0)
        result = PAL_THREAD_ERR_INVALID;
    pthread_t thread;
    if (result == 0) {
        // Once this succeeds the record belongs to the new thread, which may already have freed
        // it; the creator must not touch it again.
        rc = pthread_create(&thread, &attr, ThreadMain, rec);
        switch (rc) {
        case 0: break;
        case EAGAIN: result = PAL_THREAD_ERR_NO_MEMORY; break;
        case EPERM: result = PAL_THREAD_ERR_NOT_PERMITTED; break;
        case EINVAL: result = PAL_THREAD_ERR_INVALID; break;
        default: result = PAL_THREAD_ERR_FAILED; break;
        }
    }
    pthread_attr_destroy(&attr);
    // No thread was started on this path, so the record is still owned here and *phThread is left
    // unwritten.
    if (result != 0) {
        PalFree(rec);
        return result;
    }
    *phThread = static_cast<uint64_t>(thread);
    return 0;
}

// Joining releases the thread, so a handle can be waited on successfully once and must not be used
// afterwards. A thread waiting for itself gets the plain errno value EDEADLK rather than a PAL
// code.
int32_t PalThreadWait(uint64_t hThread, uint32_t *puExitCode) {
    void *ret = nullptr;
    int rc = pthread_join(static_cast<pthread_t>(hThread), &ret);
    switch (rc) {
    case 0:
        if (puExitCode != nullptr) *puExitCode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ret));
        return 0;
    case EINVAL: return PAL_THREAD_ERR_NOT_JOINABLE;
    case ESRCH: return PAL_THREAD_ERR_NOT_FOUND;
    case EDEADLK: return EDEADLK;
    default: return PAL_THREAD_ERR_FAILED;
    }
}

// The code travels inside the pointer-sized thread result; PalThreadWait cuts it back to 32 bits,
// so every uint32_t value survives the trip.
void PalThreadExit(uint32_t uCode) { pthread_exit(reinterpret_cast<void *>(static_cast<uintptr_t>(uCode))); }

uint64_t PalThreadGetHandle(void) { return static_cast<uint64_t>(pthread_self()); }

// Keeps the low 32 bits of the handle and sign-extends them: low bits 0x80001000 give -2147479552.
// The result is therefore no substitute for the handle in the other calls.
int64_t PalThreadGetID(void) { return static_cast<int32_t>(static_cast<uint32_t>(pthread_self())); }

int32_t PalThreadGetPriority(uint64_t hThread, int32_t *piPriority) {
    int policy = 0;
    sched_param param{};
    int rc = pthread_getschedparam(static_cast<pthread_t>(hThread), &policy, &param);
    if (rc != 0) return rc == ESRCH ? PAL_THREAD_ERR_NOT_FOUND : PAL_THREAD_ERR_INVALID;
    // The policy is ignored and the raw priority is forced into the PAL range, so the reported
    // number can differ from the one the system holds.
    if (piPriority != nullptr) *piPriority = ClampPriority(param.sched_priority);
    return 0;
}

int32_t PalThreadSetPriority(uint64_t hThread, int32_t iPriority) {
    sched_param param{};
    param.sched_priority = ClampPriority(iPriority);
    // Also moves the thread to the real-time policy SCHED_FIFO, whatever it ran under before.
    // Systems commonly restrict that to privileged processes, which shows up as EPERM.
    int rc = pthread_setschedparam(static_cast<pthread_t>(hThread), SCHED_FIFO, &param);
    switch (rc) {
    case ESRCH: return PAL_THREAD_ERR_NOT_FOUND;
    case EINVAL: return PAL_THREAD_ERR_INVALID;
    case EPERM: return PAL_THREAD_ERR_NOT_PERMITTED;
    default: return 0;
    }
}

int32_t PalThreadGetPriorityHighest(int32_t *piPriority) {
    if (piPriority != nullptr) *piPriority = PAL_THREAD_PRIORITY_HIGHEST;
    return 0;
}

void PalThreadDeinit(void) {}

int32_t PalThreadSecTokenSet(void *hSecToken) {
    (void)hSecToken;
    return 0;
}

// ---- mutexes ---------------------------------------------------------------

int32_t PilThreadMutexInit(pthread_mutex_t *pMutex) {
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    // The owner may lock again without deadlocking, but the mutex is released to others only after
    // as many unlocks as locks.
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(pMutex, &attr);
    int rc2 = pthread_mutexattr_destroy(&attr);
    return rc != 0 ? rc : rc2;
}

int32_t PilThreadMutexDeinit(pthread_mutex_t *pMutex) { return pthread_mutex_destroy(pMutex); }
int32_t PilThreadMutexLock(pthread_mutex_t *pMutex) { return pil::RecursiveLock(pMutex); }
int32_t PilThreadMutexUnlock(pthread_mutex_t *pMutex) { return pil::RecursiveUnlock(pMutex); }

int32_t PalThreadMutexInit(void **phMutex) {
    if (phMutex == nullptr) return PAL_THREAD_ERR_INVALID;
    auto *m = static_cast<pthread_mutex_t *>(PalAllocZero(sizeof(pthread_mutex_t)));
    if (m == nullptr) {
        *phMutex = nullptr;
        return errno != 0 ? errno : PAL_THREAD_ERR_NO_MEMORY;
    }
    int32_t rc = PilThreadMutexInit(m);
    if (rc != 0) {
        PalFree(m);
        *phMutex = nullptr;
        return rc;
    }
    *phMutex = m;
    return 0;
}

int32_t PalThreadMutexDeinit(void *hMutex) {
    if (hMutex == nullptr) return PAL_THREAD_ERR_INVALID;
    int rc = pthread_mutex_destroy(static_cast<pthread_mutex_t *>(hMutex));
    // A failed destroy, such as EBUSY for a mutex still locked, leaves the memory allocated and
    // the handle in place.
    if (rc != 0) return rc;
    PalFree(hMutex);
    return 0;
}

int32_t PalThreadMutexLock(void *hMutex) { return pil::RecursiveLock(static_cast<pthread_mutex_t *>(hMutex)); }

int32_t PalThreadMutexUnlock(void *hMutex) { return pil::RecursiveUnlock(static_cast<pthread_mutex_t *>(hMutex)); }

// ---- events ----------------------------------------------------------------

int32_t PalThreadEventInit(PalThreadEvent **phEvent, uint32_t uFlags) {
    if (phEvent == nullptr) return PAL_THREAD_ERR_INVALID;
    auto *e = static_cast<PalThreadEvent *>(PalAlloc(sizeof(PalThreadEvent)));
    if (e == nullptr) {
        *phEvent = nullptr;
        return PAL_THREAD_ERR_NO_MEMORY;
    }
    e->state = (uFlags & PAL_THREAD_EVENT_SIGNALED) ? 0 : 1;
    e->flags = uFlags;
    int rc = pthread_mutex_init(&e->mutex, nullptr);
    if (rc == 0) {
        rc = pthread_cond_init(&e->cond, nullptr);
        // Undoes the half that succeeded, so the shared failure path below only has to free the
        // block.
        if (rc != 0) pthread_mutex_destroy(&e->mutex);
    }
    if (rc != 0) {
        PalFree(e);
        *phEvent = nullptr;
        return rc;
    }
    *phEvent = e;
    return 0;
}

// No thread may still be waiting on the event or about to use it, since its memory goes away here.
void PalThreadEventDeinit(PalThreadEvent *hEvent) {
    if (hEvent == nullptr) return;
    pthread_cond_destroy(&hEvent->cond);
    pthread_mutex_destroy(&hEvent->mutex);
    PalFree(hEvent);
}

int32_t PalThreadEventSignal(PalThreadEvent *hEvent) {
    if (hEvent == nullptr) return PAL_THREAD_ERR_INVALID;
    if (pthread_mutex_lock(&hEvent->mutex) != 0) return PAL_THREAD_ERR_FAILED;
    // Changed under the mutex, so a waiter that has just seen state 1 cannot miss the broadcast
    // before it falls asleep. Signals are not counted: two in a row before a wait release an
    // automatic-reset event only once.
    hEvent->state = 0;
    // Wakes every waiter. With automatic reset the first to regain the mutex sets the state back
    // to 1 and the rest go on sleeping; with manual reset all of them pass.
    int rc = pthread_cond_broadcast(&hEvent->cond);
    pthread_mutex_unlock(&hEvent->mutex);
    return rc != 0 ? PAL_THREAD_ERR_FAILED : 0;
}

int32_t PalThreadEventReset(PalThreadEvent *hEvent) {
    if (hEvent == nullptr) return PAL_THREAD_ERR_INVALID;
    int rc = pthread_mutex_lock(&hEvent->mutex);
    if (rc != 0) return rc;
    hEvent->state = 1;
    pthread_mutex_unlock(&hEvent->mutex);
    return 0;
}

int32_t PalThreadEventWait(PalThreadEvent *hEvent) {
    if (hEvent == nullptr) return PAL_THREAD_ERR_INVALID;
    if (pthread_mutex_lock(&hEvent->mutex) != 0) return PAL_THREAD_ERR_FAILED;
    int32_t result = 0;
    // The loop rechecks the state because a wakeup may be spurious or another waiter may have
    // consumed the signal first.
    while (hEvent->state == 1) {
        if (pthread_cond_wait(&hEvent->cond, &hEvent->mutex) != 0) result = PAL_THREAD_ERR_FAILED;
    }
    Consume(hEvent);
    pthread_mutex_unlock(&hEvent->mutex);
    return result;
}

int32_t PalThreadEventsWait(PalThreadEvent *const *phEvents, uint32_t uCount, int32_t bWaitAll, uint32_t *puIndex) {
    if (phEvents == nullptr || uCount == 0) return PAL_THREAD_ERR_INVALID;
    // Waits for the events one after another, so they need not be signaled at the same moment. An
    // automatic-reset event is consumed as soon as its turn passes, and stays consumed if a later
    // wait fails. *puIndex is not written in this mode.
    if (bWaitAll) {
        for (uint32_t i = 0; i < uCount; ++i) {
            if (PalThreadEventWait(phEvents[i]) != 0) return PAL_THREAD_ERR_FAILED;
        }
        return 0;
    }
    // Visits the events in a circle, sleeping at most about one slice on each unsignaled one. With
    // three events, a signal on index 2 is noticed after the slices for 0 and 1. If several are
    // signaled at the start, the lowest index wins.
    for (uint32_t i = 0;; i = (i + 1) % uCount) {
        PalThreadEvent *e = phEvents[i];
        if (e == nullptr || pthread_mutex_lock(&e->mutex) != 0) return PAL_THREAD_ERR_FAILED;
        int rc = 0;
        if (e->state == 1) {
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += kEventSliceNs;
            // The deadline is an absolute wall-clock time whose nanoseconds must stay below one
            // second: 999998000 + 5000 = 1000003000 becomes 3000 with one second carried.
            if (until.tv_nsec >= 1000000000L) {
                until.tv_nsec -= 1000000000L;
                ++until.tv_sec;
            }
            rc = pthread_cond_timedwait(&e->cond, &e->mutex, &until);
        }
        // The state decides, not the wait's result, so a signal arriving together with the timeout
        // still counts.
        if (e->state == 0) {
            Consume(e);
            if (puIndex != nullptr) *puIndex = i;
            pthread_mutex_unlock(&e->mutex);
            return 0;
        }
        pthread_mutex_unlock(&e->mutex);
        if (rc != 0 && rc != ETIMEDOUT) return PAL_THREAD_ERR_FAILED;
    }
}

// ---- thread store ----------------------------------------------------------

int32_t PalThreadStoreInit(int64_t *piIndex) {
    if (piIndex == nullptr) return PAL_THREAD_ERR_INVALID;
    pthread_mutex_lock(&PilThreadStoreLock);
    uint32_t named = static_cast<uint32_t>(*piIndex);
    // Both the index and the registered address must match. A variable holding a stray number
    // below the slot count is thus not taken for an initialised one, while repeating the call on a
    // live index succeeds and changes nothing.
    if (named < PAL_THREAD_STORE_SLOTS && PilThreadStore[named].piIndex == piIndex) {
        pthread_mutex_unlock(&PilThreadStoreLock);
        return 0;
    }
    // Stands if the loop finds no free slot.
    int32_t result = PAL_THREAD_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < PAL_THREAD_STORE_SLOTS; ++i) {
        PilThreadStoreSlot *s = &PilThreadStore[i];
        if (s->piIndex != nullptr) continue;
        // No destructor is registered, so values still stored when a thread ends are not released
        // by the store.
        int rc = pthread_key_create(&s->key, nullptr);
        if (rc != 0) {
            errno = rc;
            result = rc;
            break;
        }
        // The index is written before the slot is published, and the key before both, so a thread
        // that finds the slot in use finds the rest complete.
        __atomic_store_n(piIndex, static_cast<int64_t>(i), __ATOMIC_RELEASE);
        __atomic_store_n(&s->piIndex, piIndex, __ATOMIC_RELEASE);
        pil::StoreChanged();
        result = 0;
        break;
    }
    pthread_mutex_unlock(&PilThreadStoreLock);
    return result;
}

int32_t PalThreadStoreDeinit(int64_t iIndex) {
    pthread_mutex_lock(&PilThreadStoreLock);
    PilThreadStoreSlot *s = UsedSlot(iIndex);
    if (s == nullptr) {
        pthread_mutex_unlock(&PilThreadStoreLock);
        errno = EINVAL;
        return PAL_THREAD_ERR_INVALID;
    }
    int rc = pthread_key_delete(s->key);
    if (rc != 0) {
        errno = rc;
    } else {
        // Resets the owner's variable through the stored address, so that variable must outlive
        // the slot. Afterwards the same variable can be passed to PalThreadStoreInit again.
        __atomic_store_n(s->piIndex, PAL_THREAD_STORE_NONE, __ATOMIC_RELEASE);
        __atomic_store_n(&s->piIndex, static_cast<int64_t *>(nullptr), __ATOMIC_RELEASE);
        s->key = 0;
        pil::StoreChanged();
    }
    pthread_mutex_unlock(&PilThreadStoreLock);
    return rc;
}

void *PalThreadStoreGet(int64_t iIndex) {
    PilThreadStoreSlot *s = UsedSlot(iIndex);
    if (s == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return pthread_getspecific(s->key);
}

int32_t PalThreadStoreSet(int64_t iIndex, void *pValue) {
    PilThreadStoreSlot *s = UsedSlot(iIndex);
    if (s == nullptr) {
        errno = EINVAL;
        return PAL_THREAD_ERR_INVALID;
    }
    int rc = pthread_setspecific(s->key, pValue);
    // Comes after the value is set, so a thread that sees the new count and reads again does not
    // refresh from the old value.
    pil::StoreChanged();
    if (rc != 0) errno = rc;
    return rc;
}

void PilThreadStoreInitialize(void) {
    pthread_mutex_init(&PilThreadStoreLock, nullptr);
    for (PilThreadStoreSlot &s : PilThreadStore) {
        s.key = 0;
        __atomic_store_n(&s.piIndex, static_cast<int64_t *>(nullptr), __ATOMIC_RELEASE);
    }
    pil::StoreChanged();
}

void PilThreadStoreDeinitialize(void) {
    // Runs without the store lock and destroys it at the end, so no other thread may be using the
    // store. Index variables of slots still in use are reset as well, and must therefore still
    // exist.
    for (int i = PAL_THREAD_STORE_SLOTS - 1; i >= 0; --i) {
        PilThreadStoreSlot &s = PilThreadStore[i];
        if (s.piIndex != nullptr) {
            pthread_key_delete(s.key);
            __atomic_store_n(s.piIndex, PAL_THREAD_STORE_NONE, __ATOMIC_RELEASE);
        }
    }
    for (PilThreadStoreSlot &s : PilThreadStore) {
        s.key = 0;
        __atomic_store_n(&s.piIndex, static_cast<int64_t *>(nullptr), __ATOMIC_RELEASE);
    }
    pil::StoreChanged();
    pthread_mutex_destroy(&PilThreadStoreLock);
}

// ---- atomic counters -------------------------------------------------------

int64_t PalThreadSynchronizedAdd(volatile int32_t *piValue, int32_t iAmount) {
    // Returns the value after the addition, widened to 64 bits: 5 plus 3 returns 8. The counter
    // itself stays 32 bits wide and wraps, so 2147483647 plus 1 returns -2147483648.
    return __atomic_add_fetch(piValue, iAmount, __ATOMIC_SEQ_CST);
}

int64_t PalThreadSynchronizedSubtract(volatile int32_t *piValue, int32_t iAmount) {
    return __atomic_sub_fetch(piValue, iAmount, __ATOMIC_SEQ_CST);
}

}  // extern "C"
