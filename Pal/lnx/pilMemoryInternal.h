// pilMemoryInternal: the heaps' test hook. Nothing of it leaves the library: the
// tests reach it through the static archives. While a hook is set, every PAL
// allocation (PalAlloc, PalAllocZero, PalRealloc to a non-zero size, and the
// aligned forms and operator new on top of them) asks it first, on the heap
// path and on the C-library path alike; when it answers true the allocation
// fails as a full heap does (null, errno ENOMEM, a grown block left valid).
#ifndef PIL_MEMORY_INTERNAL_H
#define PIL_MEMORY_INTERNAL_H

#include <cstdint>

namespace pil {

using AllocFailHook = bool (*)(uint64_t ulSize);

// Sets the hook (null: none) and returns the previous one.
AllocFailHook AllocFailHookSet(AllocFailHook pfnHook);

}  // namespace pil

#endif  // PIL_MEMORY_INTERNAL_H
