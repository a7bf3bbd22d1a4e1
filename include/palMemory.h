/* palMemory.h: the PAL heap calls. Every dynamic allocation of the module goes
 * through these; they use the calling thread's active heap, or the C library's
 * allocator when the thread has none. A heap is one region carved by the fs__
 * manager (palHeapMgr.h) under the heap's recursive mutex. */
#ifndef PAL_MEMORY_H
#define PAL_MEMORY_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

IMO_EXPORT void *PalAlloc(uint64_t ulSize);
IMO_EXPORT void *PalAllocZero(uint64_t ulSize);
IMO_EXPORT void *PalRealloc(void *p, uint64_t ulSize);
IMO_EXPORT void PalFree(void *p);

/* Aligned blocks: the alignment is 2 to the power uAlignShift (its low 6 bits;
 * below 2 counts as 2). Release them with PalAlignedFree only. */
IMO_EXPORT void *PalAlignedAlloc(uint64_t ulSize, uint32_t uAlignShift);
IMO_EXPORT void *PalAlignedAllocZero(uint64_t ulSize, uint32_t uAlignShift);
IMO_EXPORT void PalAlignedFree(void *p);

/* Called by operator new before it throws std::bad_alloc. */
typedef void (*PalMemoryDebugCallback)(void);

/* The heap record. */
typedef struct PalMemoryHeap {
    void *mutex;                          /* recursive mutex (PalThreadMutexInit), held per manager call */
    uint64_t size;                        /* region size in bytes */
    void *region;                         /* the region, from malloc */
    void *manager;                        /* fs__create handle (the region address) */
    PalMemoryDebugCallback debugCallback; /* see PalMemoryHeapDebugCallbackSet */
    struct PalMemoryHeap *previous;       /* active heap given back when the heap is destroyed */
} PalMemoryHeap;

IMO_STATIC_ASSERT(sizeof(PalMemoryHeap) == 48, "PalMemoryHeap is six 64-bit fields");

/* The default heap, created by LnxPalMemoryHeapInit (through PalInitialize). */
IMO_EXPORT extern PalMemoryHeap palMemoryHeap;
/* Thread-store index of each thread's active heap (-1: no slot yet). */
IMO_EXPORT extern int64_t PalMemoryHeapActiveStore;
/* While 0, heap initialisation makes sure the store slot exists. */
IMO_EXPORT extern int32_t PalMemoryHeapStoreInit;

IMO_EXPORT PalMemoryHeap *PalMemoryHeapActiveGet(void);
/* Makes pHeap (NULL allowed) the calling thread's active heap; returns the
 * previous one. */
IMO_EXPORT PalMemoryHeap *PalMemoryHeapActiveSet(PalMemoryHeap *pHeap);

/* Creates the default heap of ulSize bytes and makes it the calling thread's
 * active heap (size 0: no heap). ppHeap may be NULL; when *ppHeap is a heap the
 * calling thread is attached to it instead, else it receives the new heap.
 * Returns 0, the mutex or thread-store error, 12 (no region), 31 (manager set-up
 * failed) or 16 (the default heap exists already). */
IMO_EXPORT int32_t LnxPalMemoryHeapInit(uint64_t ulSize, PalMemoryHeap **ppHeap);
/* Destroys the default heap when it is the calling thread's active heap. */
IMO_EXPORT void LnxPalMemoryHeapDeinit(void);

IMO_EXPORT uint64_t PalMemoryHeapSize(const PalMemoryHeap *pHeap);
IMO_EXPORT uint32_t PalMemoryHeapUsage(PalMemoryHeap *pHeap);
IMO_EXPORT uint32_t PalMemoryHeapUsagePeak(PalMemoryHeap *pHeap);
IMO_EXPORT void PalMemoryHeapDebugDump(PalMemoryHeap *pHeap, int32_t bUsedOnly);
IMO_EXPORT void PalMemoryHeapDebugCheck(PalMemoryHeap *pHeap);
IMO_EXPORT PalMemoryDebugCallback PalMemoryHeapDebugCallbackSet(PalMemoryHeap *pHeap, PalMemoryDebugCallback pfnCb);
IMO_EXPORT PalMemoryDebugCallback PalMemoryHeapDebugCallbackGet(const PalMemoryHeap *pHeap);

/* Memory status, from sysinfo. */
typedef struct PalMemoryStatusInfo {
    uint32_t uMemoryLoad;    /* percent in use */
    uint64_t ulTotalPhys;    /* bytes */
    uint64_t ulAvailPhys;    /* bytes */
    uint64_t aulReserved[5]; /* always 0 */
} PalMemoryStatusInfo;

IMO_STATIC_ASSERT(sizeof(PalMemoryStatusInfo) == 64, "PalMemoryStatusInfo layout");

IMO_EXPORT int32_t PalMemoryStatus(PalMemoryStatusInfo *pStatus);

IMO_EXTERN_C_END

#endif /* PAL_MEMORY_H */
