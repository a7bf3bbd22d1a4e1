// pilTime: the Linux clock and time zone behind the PAL time calls.
#include <sys/time.h>

#include <ctime>

#include "palTime.h"

extern "C" {

int64_t PalTimeNow(void) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void PalTimeZone(PalTimeZoneInfo *pZone) {
    tzset();
    pZone->iOffset = static_cast<int32_t>(timezone * 1000);
    pZone->iBias = daylight ? 3600000 : 0;
}

}  // extern "C"
