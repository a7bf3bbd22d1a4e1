/* palMemory.h: the PAL heap calls. Every dynamic allocation of the module goes
 * through these; they use the calling thread's active heap, or the C library's
 * allocator when the thread has none. */
#ifndef PAL_MEMORY_H
#define PAL_MEMORY_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

IMO_EXPORT void *PalAlloc(uint64_t ulSize);
IMO_EXPORT void *PalAllocZero(uint64_t ulSize);
IMO_EXPORT void *PalRealloc(void *p, uint64_t ulSize);
IMO_EXPORT void PalFree(void *p);

IMO_EXTERN_C_END

#endif /* PAL_MEMORY_H */
