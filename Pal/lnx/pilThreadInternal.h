// pilThreadInternal: what the thread layer shares with the heaps inside the
// library, nothing of it exported: the lock and unlock of the recursive
// mutexes, and the change counter of the thread store, against which the heaps
// keep each thread's active heap in a thread-local copy.
#ifndef PIL_THREAD_INTERNAL_H
#define PIL_THREAD_INTERNAL_H

#include <pthread.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

namespace pil {

// Bumped whenever a store slot is created or deleted, a store value is set on
// any thread, or a heap is destroyed: a per-thread copy of a store value made
// under an older count must be read again.
extern uint64_t gStoreChanges;

inline uint64_t StoreChanges() { return __atomic_load_n(&gStoreChanges, __ATOMIC_ACQUIRE); }
inline void StoreChanged() { __atomic_add_fetch(&gStoreChanges, 1, __ATOMIC_ACQ_REL); }

// The heap and the PAL calls lock through these: plain pthread calls on the
// recursive mutex, so that hosts may use the pthread calls on the same handle.
inline int32_t RecursiveLock(pthread_mutex_t *m) { return pthread_mutex_lock(m); }
inline int32_t RecursiveUnlock(pthread_mutex_t *m) { return pthread_mutex_unlock(m); }

}  // namespace pil

#endif  // PIL_THREAD_INTERNAL_H
