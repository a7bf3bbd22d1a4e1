// pilMemory: the PAL heap calls. Without an active heap every call falls through
// to the C library's allocator.
#include <cstdlib>

#include "palMemory.h"

extern "C" {

void *PalAlloc(uint64_t ulSize) { return std::malloc(ulSize); }

void *PalAllocZero(uint64_t ulSize) { return std::calloc(ulSize, 1); }

void *PalRealloc(void *p, uint64_t ulSize) { return std::realloc(p, ulSize); }

void PalFree(void *p) { std::free(p); }

}  // extern "C"
