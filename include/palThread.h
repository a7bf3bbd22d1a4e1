/* palThread.h: the PAL thread layer over POSIX threads. Joinable threads that
 * inherit their creator's active heap, SCHED_FIFO priorities 1 to 20, event
 * objects with manual or automatic reset, recursive mutexes, the 16-slot thread
 * store and atomic counters. Results are 0 or an error number: 2 no such
 * thread, 12 no memory or no free store slot, 13 not permitted, 22 invalid
 * argument or store index, 31 any other failure of a wait, signal or thread
 * creation, 89 a thread that is not joinable. */
#ifndef PAL_THREAD_H
#define PAL_THREAD_H

#include <pthread.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

#define PAL_THREAD_ERR_NOT_FOUND     2
#define PAL_THREAD_ERR_NO_MEMORY     12
#define PAL_THREAD_ERR_NOT_PERMITTED 13
#define PAL_THREAD_ERR_INVALID       22
#define PAL_THREAD_ERR_FAILED        31
#define PAL_THREAD_ERR_NOT_JOINABLE  89

/* Priorities run from 1 (lowest) to 20 (highest), the SCHED_FIFO values. */
#define PAL_THREAD_PRIORITY_LOWEST  1
#define PAL_THREAD_PRIORITY_HIGHEST 20

/* Threads get at least this much stack when no stack address is given. */
#define PAL_THREAD_STACK_MIN 0x20000u

/* The entry of a PAL thread; its result is not used (a thread passes an exit
 * code only through PalThreadExit). */
typedef int32_t (*PalThreadEntry)(uint64_t ulArgument);

/* Thread handles are the pthread_t values. */
IMO_EXPORT int32_t PalThreadInit(uint64_t *phThread, uint64_t ulStackSize, void *pStackAddress, PalThreadEntry pfnEntry,
                                 uint64_t ulArgument);
IMO_EXPORT int32_t PalThreadWait(uint64_t hThread, uint32_t *puExitCode);
IMO_EXPORT void PalThreadExit(uint32_t uCode);
IMO_EXPORT uint64_t PalThreadGetHandle(void);
IMO_EXPORT int64_t PalThreadGetID(void);
IMO_EXPORT int32_t PalThreadGetPriority(uint64_t hThread, int32_t *piPriority);
IMO_EXPORT int32_t PalThreadSetPriority(uint64_t hThread, int32_t iPriority);
IMO_EXPORT int32_t PalThreadGetPriorityHighest(int32_t *piPriority);
IMO_EXPORT void PalThreadDeinit(void);
/* Work done on behalf of a client is bracketed by this; it does nothing here. */
IMO_EXPORT int32_t PalThreadSecTokenSet(void *hSecToken);

/* Mutexes: recursive, allocated from the PAL heap. */
IMO_EXPORT int32_t PalThreadMutexInit(void **phMutex);
IMO_EXPORT int32_t PalThreadMutexDeinit(void *hMutex);
IMO_EXPORT int32_t PalThreadMutexLock(void *hMutex);
IMO_EXPORT int32_t PalThreadMutexUnlock(void *hMutex);
/* The same in storage provided by the caller. */
IMO_EXPORT int32_t PilThreadMutexInit(pthread_mutex_t *pMutex);
IMO_EXPORT int32_t PilThreadMutexDeinit(pthread_mutex_t *pMutex);
IMO_EXPORT int32_t PilThreadMutexLock(pthread_mutex_t *pMutex);
IMO_EXPORT int32_t PilThreadMutexUnlock(pthread_mutex_t *pMutex);

/* Events. */
#define PAL_THREAD_EVENT_AUTO_RESET 0x1u /* a successful wait resets the event */
#define PAL_THREAD_EVENT_SIGNALED   0x2u /* created signalled */

typedef struct PalThreadEvent {
    uint32_t state; /* 1 not signalled, 0 signalled */
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint32_t flags;
} PalThreadEvent;

IMO_EXPORT int32_t PalThreadEventInit(PalThreadEvent **phEvent, uint32_t uFlags);
IMO_EXPORT void PalThreadEventDeinit(PalThreadEvent *hEvent);
IMO_EXPORT int32_t PalThreadEventSignal(PalThreadEvent *hEvent);
IMO_EXPORT int32_t PalThreadEventReset(PalThreadEvent *hEvent);
IMO_EXPORT int32_t PalThreadEventWait(PalThreadEvent *hEvent);
/* Waits for all events in order (puIndex not written), or for any one of them
 * (its position goes to *puIndex). There is no time-out. */
IMO_EXPORT int32_t PalThreadEventsWait(PalThreadEvent *const *phEvents, uint32_t uCount, int32_t bWaitAll,
                                       uint32_t *puIndex);

/* Thread store: 16 slots of per-thread values. Each slot is owned by a 64-bit
 * index variable of its user (-1: none). */
#define PAL_THREAD_STORE_SLOTS 16
#define PAL_THREAD_STORE_NONE  ((int64_t)-1)

typedef struct PilThreadStoreSlot {
    pthread_key_t key;
    int64_t *piIndex; /* the owner's index variable, NULL when the slot is free */
} PilThreadStoreSlot;

IMO_EXPORT extern PilThreadStoreSlot PilThreadStore[PAL_THREAD_STORE_SLOTS];
IMO_EXPORT extern pthread_mutex_t PilThreadStoreLock;

IMO_EXPORT int32_t PalThreadStoreInit(int64_t *piIndex);
IMO_EXPORT int32_t PalThreadStoreDeinit(int64_t iIndex);
IMO_EXPORT void *PalThreadStoreGet(int64_t iIndex);
IMO_EXPORT int32_t PalThreadStoreSet(int64_t iIndex, void *pValue);
/* For the host only; the store works without them. */
IMO_EXPORT void PilThreadStoreInitialize(void);
IMO_EXPORT void PilThreadStoreDeinitialize(void);

/* Atomic counters with full barriers; they return the new value. */
IMO_EXPORT int64_t PalThreadSynchronizedAdd(volatile int32_t *piValue, int32_t iAmount);
IMO_EXPORT int64_t PalThreadSynchronizedSubtract(volatile int32_t *piValue, int32_t iAmount);

IMO_EXTERN_C_END

#endif /* PAL_THREAD_H */
