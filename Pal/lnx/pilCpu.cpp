// pilCpu: processor queries. No capability bits are reported here, so callers
// take their portable code paths.
#include <unistd.h>

#include "palServices.h"

extern "C" {

uint32_t PalCpuCapsGet(void) { return 0; }

int32_t PalCpuCountGet(void) { return static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)); }

}  // extern "C"
