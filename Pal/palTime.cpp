// palTime: the time-of-day text "hh:mm:ss.mmm" of millisecond time stamps, as the
// log prints it. Reading the clock and the zone is the Linux layer's (pilTime).
#include <cstdio>
#include <cwchar>

#include "palTime.h"

namespace {

struct TimeOfDay {
    int hours, minutes, seconds, millis;
};

// local = time + bias - offset; the daylight bias counts whenever the zone has
// daylight rules, whatever the date.
TimeOfDay Split(int64_t time, const PalTimeZoneInfo *zone) {
    int64_t local = time;
    if (zone) local += static_cast<int64_t>(zone->iBias) - zone->iOffset;
    const int32_t minutes = static_cast<int32_t>(local / 60000);
    TimeOfDay t;
    t.hours = (minutes / 60) % 24;
    t.minutes = minutes - 60 * (minutes / 60);
    t.seconds = static_cast<int>((local / 1000) % 60);
    t.millis = static_cast<int>(local % 1000);
    return t;
}

}  // namespace

extern "C" {

int32_t PalTimeFormatA(char *pText, uint64_t ulSize, int64_t iTime, const PalTimeZoneInfo *pZone) {
    const TimeOfDay t = Split(iTime, pZone);
    // Never more than ulSize bytes: a short buffer gets a cut, terminated text.
    const int n =
        std::snprintf(ulSize ? pText : nullptr, ulSize, "%02d:%02d:%02d.%03d", t.hours, t.minutes, t.seconds, t.millis);
    return n;
}

int32_t PalTimeFormatW(wchar_t *pText, uint64_t ulSize, int64_t iTime, const PalTimeZoneInfo *pZone) {
    if (!ulSize) return -1;
    const TimeOfDay t = Split(iTime, pZone);
    return std::swprintf(pText, ulSize, L"%02d:%02d:%02d.%03d", t.hours, t.minutes, t.seconds, t.millis);
}

}  // extern "C"
