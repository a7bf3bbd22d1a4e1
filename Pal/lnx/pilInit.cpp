// pilInit: the PAL's start and end. Start prepares the log store and the
// default heap; end destroys the default heap only (the log store has its own
// end, PalLogDeinit).
#include <cerrno>

#include "palLog.h"
#include "palMemory.h"
#include "palServices.h"

extern "C" {

int32_t PalInitialize(const PalInitParams *pParams, PalMemoryHeap **ppHeap) {
    PalLogInit();  // a store that cannot be made leaves the log unavailable, nothing more
    const int32_t r = LnxPalMemoryHeapInit(pParams ? pParams->ulHeapSize : 0, ppHeap);
    errno = r;
    return r;
}

void PalDeinitialize(void) { LnxPalMemoryHeapDeinit(); }

}  // extern "C"
