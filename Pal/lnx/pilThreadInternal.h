// pilThreadInternal: what the thread layer shares with the heaps inside the
// library, nothing of it exported. The inline lock and unlock of the recursive
// mutexes (the heap takes its mutex twice per allocation and free), and the
// change counter of the thread store, against which the heaps keep each
// thread's active heap in a thread-local copy.
//
// The recursive mutexes stay glibc pthread_mutex_t objects, initialised by
// pthread_mutex_init; the fast paths below lock and unlock them on glibc's own
// fields with glibc's own protocol, so that the pthread calls work on them at
// the same time (a trylock from another thread sees EBUSY, a pthread_mutex_lock
// that sleeps is woken, the owner may recurse through either, destroying a held
// mutex gives EBUSY). The protocol of the lock word: 0 free, 1 held, 2 held and
// perhaps somebody sleeping on the futex. The owner field holds the kernel
// thread id; the count the recursion depth; the user count the holders, as
// glibc keeps them. Mutexes of any other kind, and other C libraries, go to the
// pthread calls.
#ifndef PIL_THREAD_INTERNAL_H
#define PIL_THREAD_INTERNAL_H

#include <pthread.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>

#if defined(__GLIBC__)
#define PIL_MUTEX_FAST 1
#else
#define PIL_MUTEX_FAST 0
#endif

namespace pil {

// Bumped whenever a store slot is created or deleted, a store value is set on
// any thread, or a heap is destroyed: a per-thread copy of a store value made
// under an older count must be read again.
extern uint64_t gStoreChanges;

inline uint64_t StoreChanges() { return __atomic_load_n(&gStoreChanges, __ATOMIC_ACQUIRE); }
inline void StoreChanged() { __atomic_add_fetch(&gStoreChanges, 1, __ATOMIC_ACQ_REL); }

#if PIL_MUTEX_FAST

// The calling thread's kernel id, read once per thread (0: not read yet; a
// forked child reads its own again).
extern __thread pid_t tSelfTid __attribute__((tls_model("initial-exec")));
pid_t SelfTidRead();

inline pid_t SelfTid() {
  pid_t t = tSelfTid;
  return __builtin_expect(t != 0, 1) ? t : SelfTidRead();
}

// The lock word is taken by another thread: spin a little, then sleep on it.
void LockWait(int *piLock);
// The lock word was 2 at the release: wake one sleeper.
void LockWake(int *piLock);

inline bool FastKind(const pthread_mutex_t *m) { return m->__data.__kind == PTHREAD_MUTEX_RECURSIVE_NP; }

inline int32_t RecursiveLock(pthread_mutex_t *m) {
  if (__builtin_expect(!FastKind(m), 0)) return pthread_mutex_lock(m);
  pid_t self = SelfTid();
  auto &d = m->__data;
  if (__atomic_load_n(&d.__owner, __ATOMIC_RELAXED) == self) {
    if (d.__count + 1 == 0) return EAGAIN;  // the depth would overflow
    ++d.__count;
    return 0;
  }
  int expected = 0;
  if (__builtin_expect(!__atomic_compare_exchange_n(&d.__lock, &expected, 1, false, __ATOMIC_ACQUIRE,
                                                    __ATOMIC_RELAXED),
                       0))
    LockWait(&d.__lock);
  __atomic_store_n(&d.__owner, self, __ATOMIC_RELAXED);
  d.__count = 1;
  ++d.__nusers;
  return 0;
}

inline int32_t RecursiveUnlock(pthread_mutex_t *m) {
  if (__builtin_expect(!FastKind(m), 0)) return pthread_mutex_unlock(m);
  auto &d = m->__data;
  if (__atomic_load_n(&d.__owner, __ATOMIC_RELAXED) != SelfTid()) return EPERM;
  if (--d.__count != 0) return 0;
  __atomic_store_n(&d.__owner, 0, __ATOMIC_RELAXED);
  --d.__nusers;
  if (__builtin_expect(__atomic_exchange_n(&d.__lock, 0, __ATOMIC_RELEASE) > 1, 0)) LockWake(&d.__lock);
  return 0;
}

#else

inline int32_t RecursiveLock(pthread_mutex_t *m) { return pthread_mutex_lock(m); }
inline int32_t RecursiveUnlock(pthread_mutex_t *m) { return pthread_mutex_unlock(m); }

#endif

}  // namespace pil

#endif  // PIL_THREAD_INTERNAL_H
