// pilMemory: the PAL heaps. Owns the default heap record, each thread's active
// heap (a thread-store slot), the allocation calls on both paths (heap under its
// mutex, or the C library when the thread has none), aligned blocks, heap
// status and debug calls, the library's own operator new and delete (16-byte
// aligned, on the aligned path), and the tests' failing-allocation hook. The
// carving of a region into blocks belongs to the fs__ manager (palMemOps).
#include "palMemory.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "palHeapMgr.h"
#include "palThread.h"
#include "pilMemoryInternal.h"
#include "pilThreadInternal.h"

extern "C" {
PalMemoryHeap palMemoryHeap;
int64_t PalMemoryHeapActiveStore = PAL_THREAD_STORE_NONE;
int32_t PalMemoryHeapStoreInit;
}

namespace {

pil::AllocFailHook gAllocFailHook = nullptr;  // tests only, see pilMemoryInternal.h

// True when the test hook fails this allocation (errno is then ENOMEM).
inline bool HookFails(uint64_t n) {
    pil::AllocFailHook hook = __atomic_load_n(&gAllocFailHook, __ATOMIC_RELAXED);
    if (__builtin_expect(hook == nullptr, 1)) return false;
    if (!hook(n)) return false;
    errno = ENOMEM;
    return true;
}

// operator new serves blocks of at least the alignment C++ code may rely on
// for a plain new (__STDCPP_DEFAULT_NEW_ALIGNMENT__, 16 on x86-64), through
// the aligned path: the heap's own blocks are only 8-byte aligned.
constexpr uint32_t kNewAlignShift = 4;
static_assert((std::size_t{1} << kNewAlignShift) >= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// The manager addresses at most 4 GiB; a larger request gets the largest
// region it can manage.
constexpr uint64_t kMaxRegion = 0xFFFFFFF8u;

// The calling thread's active heap as its store slot holds it (no errno on
// the way).
PalMemoryHeap *ActiveFromStore() {
    int64_t index = __atomic_load_n(&PalMemoryHeapActiveStore, __ATOMIC_ACQUIRE);
    uint32_t slot = static_cast<uint32_t>(index);
    if (slot >= PAL_THREAD_STORE_SLOTS) return nullptr;
    const PilThreadStoreSlot &s = PilThreadStore[slot];
    if (__atomic_load_n(&s.piIndex, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
    auto *h = static_cast<PalMemoryHeap *>(pthread_getspecific(s.key));
    // A thread still attached to a heap that another thread destroyed falls
    // back to the C library instead of locking a mutex that is gone.
    if (h != nullptr && __atomic_load_n(&h->manager, __ATOMIC_ACQUIRE) == nullptr) return nullptr;
    return h;
}

// Every allocation needs the active heap, so each thread keeps a copy with
// the store's change count it was read under. Any change of a store slot or
// value, on any thread, and the destruction of a heap bump that count.
struct ActiveCopy {
    uint64_t changes;  // 0: never read (the count starts at 1)
    PalMemoryHeap *heap;
};
__thread ActiveCopy tActive __attribute__((tls_model("initial-exec")));

__attribute__((noinline)) PalMemoryHeap *ActiveReread(uint64_t changes) {
    PalMemoryHeap *h = ActiveFromStore();
    tActive.heap = h;
    tActive.changes = changes;
    return h;
}

inline PalMemoryHeap *Active() {
    uint64_t changes = pil::StoreChanges();  // read before the store itself
    if (__builtin_expect(tActive.changes == changes, 1)) return tActive.heap;
    return ActiveReread(changes);
}

// A thread without an active heap may still hand back a block of the default
// heap (it was allocated on another thread); such a block goes to its heap.
inline PalMemoryHeap *Owner(void *p) {
    PalMemoryHeap *h = Active();
    if (h != nullptr) return h;
    void *mgr = __atomic_load_n(&palMemoryHeap.manager, __ATOMIC_ACQUIRE);
    if (mgr == nullptr || p == nullptr) return nullptr;
    auto *c = static_cast<unsigned char *>(p);
    auto *lo = static_cast<unsigned char *>(palMemoryHeap.region);
    return (c >= lo && c < lo + palMemoryHeap.size) ? &palMemoryHeap : nullptr;
}

// The heap's mutex for one manager call.
class HeapLock {
public:
    explicit HeapLock(PalMemoryHeap *h) : m_(static_cast<pthread_mutex_t *>(h->mutex)) { pil::RecursiveLock(m_); }
    ~HeapLock() { pil::RecursiveUnlock(m_); }
    HeapLock(const HeapLock &) = delete;
    HeapLock &operator=(const HeapLock &) = delete;

private:
    pthread_mutex_t *m_;
};

void *HeapAlloc(PalMemoryHeap *h, uint64_t n) {
    HeapLock lock(h);
    void *p = fs__malloc(h->manager, n);
    if (p == nullptr) errno = ENOMEM;
    return p;
}

void HeapDestroy(PalMemoryHeap *h) {
    PalMemoryHeapActiveSet(h->previous);
    if (h->manager != nullptr) {
        fs__destroy(h->manager);
        __atomic_store_n(&h->manager, nullptr, __ATOMIC_RELEASE);
        pil::StoreChanged();  // threads still attached read their slot again
    }
    if (h->region != nullptr) {
        std::free(h->region);  // it came from malloc
        h->region = nullptr;
    }
    if (h->mutex != nullptr) {
        PalThreadMutexDeinit(h->mutex);
        h->mutex = nullptr;
    }
    h->size = 0;
}

uint32_t AlignShift(std::align_val_t al) {
    auto a = static_cast<std::size_t>(al);
    uint32_t shift = a != 0 ? static_cast<uint32_t>(__builtin_ctzll(a)) : 0;
    return shift < kNewAlignShift ? kNewAlignShift : shift;
}

void *NewOrThrow(std::size_t n, uint32_t shift) {
    void *p = PalAlignedAlloc(n, shift);
    if (p != nullptr) return p;
    PalMemoryHeap *h = Active();
    PalMemoryDebugCallback cb = h != nullptr ? h->debugCallback : nullptr;
    if (cb != nullptr) {
        try {
            cb();
        } catch (...) {}
    }
    throw std::bad_alloc();
}

}  // namespace

extern "C" {

// The two entry points every allocation and free goes through start on a
// cache line of their own (measured: a few per cent of a pair).
__attribute__((aligned(64))) void *PalAlloc(uint64_t ulSize) {
    if (HookFails(ulSize)) return nullptr;
    PalMemoryHeap *h = Active();
    if (h == nullptr) return std::malloc(ulSize);
    return HeapAlloc(h, ulSize);
}

void *PalAllocZero(uint64_t ulSize) {
    if (HookFails(ulSize)) return nullptr;
    PalMemoryHeap *h = Active();
    if (h == nullptr) return std::calloc(ulSize, 1);
    void *p = HeapAlloc(h, ulSize);
    if (p != nullptr) std::memset(p, 0, ulSize);  // outside the lock
    return p;
}

void *PalRealloc(void *p, uint64_t ulSize) {
    if (ulSize != 0 && HookFails(ulSize)) return nullptr;
    PalMemoryHeap *h = Owner(p);
    if (h == nullptr) return std::realloc(p, ulSize);
    HeapLock lock(h);
    void *q = fs__realloc(h->manager, p, ulSize);
    if (q == nullptr) errno = ENOMEM;
    return q;
}

__attribute__((aligned(64))) void PalFree(void *p) {
    if (p == nullptr) return;
    PalMemoryHeap *h = Owner(p);
    if (h == nullptr) {
        std::free(p);
        return;
    }
    HeapLock lock(h);
    fs__free(h->manager, p);
}

void *PalAlignedAlloc(uint64_t ulSize, uint32_t uAlignShift) {
    uint32_t shift = uAlignShift & 63u;
    if (shift < 2) shift = 2;
    uint64_t a = uint64_t{1} << shift;
    if (ulSize > UINT64_MAX - 8 - a) {
        errno = ENOMEM;
        return nullptr;
    }
    auto *raw = static_cast<unsigned char *>(PalAlloc(ulSize + 8 + a));
    if (raw == nullptr) return nullptr;
    uint64_t offset = a + 8 - ((reinterpret_cast<uintptr_t>(raw) + 8) & (a - 1));
    unsigned char *p = raw + offset;
    std::memcpy(p - 8, &offset, sizeof offset);
    return p;
}

void *PalAlignedAllocZero(uint64_t ulSize, uint32_t uAlignShift) {
    void *p = PalAlignedAlloc(ulSize, uAlignShift);
    if (p != nullptr) std::memset(p, 0, ulSize);
    return p;
}

void PalAlignedFree(void *p) {
    if (p == nullptr) return;
    uint64_t offset;
    std::memcpy(&offset, static_cast<unsigned char *>(p) - 8, sizeof offset);
    PalFree(static_cast<unsigned char *>(p) - offset);
}

PalMemoryHeap *PalMemoryHeapActiveGet(void) { return Active(); }

PalMemoryHeap *PalMemoryHeapActiveSet(PalMemoryHeap *pHeap) {
    PalMemoryHeap *previous = Active();
    if (__atomic_load_n(&PalMemoryHeapActiveStore, __ATOMIC_ACQUIRE) == PAL_THREAD_STORE_NONE) {
        if (pHeap == nullptr) return previous;
        if (PalThreadStoreInit(&PalMemoryHeapActiveStore) != 0) return previous;
    }
    PalThreadStoreSet(PalMemoryHeapActiveStore, pHeap);
    return previous;
}

int32_t LnxPalMemoryHeapInit(uint64_t ulSize, PalMemoryHeap **ppHeap) {
    int32_t err;
    if (PalMemoryHeapStoreInit == 0) {
        err = PalThreadStoreInit(&PalMemoryHeapActiveStore);
        if (err != 0) return err;
    }
    if (ppHeap != nullptr && *ppHeap != nullptr) return PalThreadStoreSet(PalMemoryHeapActiveStore, *ppHeap);
    if (ulSize == 0) return 0;
    PalMemoryHeap *h = &palMemoryHeap;
    // One default heap at a time: a second creation would orphan the first while
    // other threads may still use it.
    if (__atomic_load_n(&h->manager, __ATOMIC_ACQUIRE) != nullptr) return EBUSY;
    if (ulSize > kMaxRegion) ulSize = kMaxRegion;
    err = PalThreadMutexInit(&h->mutex);
    if (err != 0) return err;
    h->region = std::malloc(ulSize);
    if (h->region == nullptr) {
        HeapDestroy(h);
        return ENOMEM;
    }
    h->size = ulSize;
    void *mgr = fs__create(h->region, ulSize);
    if (mgr == nullptr) {
        HeapDestroy(h);
        return 31;
    }
    __atomic_store_n(&h->manager, mgr, __ATOMIC_RELEASE);
    h->previous = nullptr;
    err = PalThreadStoreSet(PalMemoryHeapActiveStore, h);
    if (err != 0) {
        HeapDestroy(h);
        return err;
    }
    if (ppHeap != nullptr) *ppHeap = h;
    return 0;
}

void LnxPalMemoryHeapDeinit(void) {
    if (Active() == &palMemoryHeap) HeapDestroy(&palMemoryHeap);
}

uint64_t PalMemoryHeapSize(const PalMemoryHeap *pHeap) { return pHeap != nullptr ? pHeap->size : 0; }

uint32_t PalMemoryHeapUsage(PalMemoryHeap *pHeap) {
    if (pHeap == nullptr) return 0;
    HeapLock lock(pHeap);
    return fs__usage_current(pHeap->manager);
}

uint32_t PalMemoryHeapUsagePeak(PalMemoryHeap *pHeap) {
    if (pHeap == nullptr) return 0;
    HeapLock lock(pHeap);
    return fs__usage_max(pHeap->manager);
}

void PalMemoryHeapDebugDump(PalMemoryHeap *pHeap, int32_t bUsedOnly) {
    if (pHeap == nullptr) return;
    HeapLock lock(pHeap);
    if (bUsedOnly)
        fs__dump_used_blocks(pHeap->manager);
    else
        fs__dump_all_blocks(pHeap->manager);
}

void PalMemoryHeapDebugCheck(PalMemoryHeap *pHeap) {
    if (pHeap == nullptr) return;
    int32_t bad;
    {
        HeapLock lock(pHeap);
        bad = fs__check_heap(pHeap->manager);
    }
    if (bad != 0) {
        std::fprintf(stderr, "Assertion failed: %s\n", "!heapmgr_check_heap(heap->manager)");
        std::abort();
    }
}

PalMemoryDebugCallback PalMemoryHeapDebugCallbackSet(PalMemoryHeap *pHeap, PalMemoryDebugCallback pfnCb) {
    if (pHeap == nullptr) return nullptr;
    PalMemoryDebugCallback old = pHeap->debugCallback;
    pHeap->debugCallback = pfnCb;
    return old;
}

PalMemoryDebugCallback PalMemoryHeapDebugCallbackGet(const PalMemoryHeap *pHeap) {
    return pHeap != nullptr ? pHeap->debugCallback : nullptr;
}

int32_t PalMemoryStatus(PalMemoryStatusInfo *pStatus) {
    if (pStatus == nullptr) return EINVAL;
    std::memset(pStatus, 0, sizeof *pStatus);
    struct sysinfo si;
    if (::sysinfo(&si) != 0) return errno;
    uint64_t total = si.totalram, free = si.freeram, unit = si.mem_unit;
    pStatus->uMemoryLoad = total != 0 ? static_cast<uint32_t>((total - free) * 100 / total) : 0;
    pStatus->ulTotalPhys = total * unit;
    pStatus->ulAvailPhys = free * unit;
    return 0;
}

}  // extern "C"

namespace pil {

AllocFailHook AllocFailHookSet(AllocFailHook pfnHook) {
    return __atomic_exchange_n(&gAllocFailHook, pfnHook, __ATOMIC_ACQ_REL);
}

}  // namespace pil

// The library's own allocation operators: every C++ allocation of the module
// goes to the PAL heap calls. Every form allocates on the aligned path, at
// least 16-byte aligned, so every form of delete frees with PalAlignedFree.
IMO_EXPORT void *operator new(std::size_t n) { return NewOrThrow(n, kNewAlignShift); }
IMO_EXPORT void *operator new[](std::size_t n) { return NewOrThrow(n, kNewAlignShift); }
IMO_EXPORT void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    return PalAlignedAlloc(n, kNewAlignShift);
}
IMO_EXPORT void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return PalAlignedAlloc(n, kNewAlignShift);
}
IMO_EXPORT void *operator new(std::size_t n, std::align_val_t al) { return NewOrThrow(n, AlignShift(al)); }
IMO_EXPORT void *operator new[](std::size_t n, std::align_val_t al) { return NewOrThrow(n, AlignShift(al)); }
IMO_EXPORT void *operator new(std::size_t n, std::align_val_t al, const std::nothrow_t &) noexcept {
    return PalAlignedAlloc(n, AlignShift(al));
}
IMO_EXPORT void *operator new[](std::size_t n, std::align_val_t al, const std::nothrow_t &) noexcept {
    return PalAlignedAlloc(n, AlignShift(al));
}
IMO_EXPORT void operator delete(void *p) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete(void *p, const std::nothrow_t &) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p, const std::nothrow_t &) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete(void *p, std::size_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p, std::size_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete(void *p, std::align_val_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p, std::align_val_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete(void *p, std::size_t, std::align_val_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { PalAlignedFree(p); }
IMO_EXPORT void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { PalAlignedFree(p); }
