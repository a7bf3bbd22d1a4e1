/* palTime.h: millisecond time stamps (since 1970-01-01 00:00 UTC), the local
 * time zone record and the "hh:mm:ss.mmm" time-of-day text of the log. */
#ifndef PAL_TIME_H
#define PAL_TIME_H

#include <wchar.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Filled by PalTimeZone. */
typedef struct PalTimeZoneInfo {
    int32_t iOffset; /* milliseconds, the system's timezone * 1000, positive west of Greenwich */
    int32_t iBias;   /* daylight bias in milliseconds: 3600000 when the zone has daylight rules, else 0 */
} PalTimeZoneInfo;

IMO_STATIC_ASSERT(sizeof(PalTimeZoneInfo) == 8, "PalTimeZoneInfo is two 32-bit values");

/* Characters of the time-of-day text "%02d:%02d:%02d.%03d". */
#define PAL_TIME_TEXT_LENGTH 12

IMO_EXPORT int64_t PalTimeNow(void);
IMO_EXPORT void PalTimeZone(PalTimeZoneInfo *pZone);

/* Time of day of iTime, shifted by bias - offset when pZone is given (UTC
 * otherwise). Writes at most ulSize bytes including the terminating NUL (a
 * buffer under 13 bytes gets a cut text) and returns 12, the length of the
 * whole text. */
IMO_EXPORT int32_t PalTimeFormatA(char *pText, uint64_t ulSize, int64_t iTime, const PalTimeZoneInfo *pZone);
/* The same with at most ulSize wide characters; returns the count written, or
 * -1 when the text does not fit. */
IMO_EXPORT int32_t PalTimeFormatW(wchar_t *pText, uint64_t ulSize, int64_t iTime, const PalTimeZoneInfo *pZone);

IMO_EXTERN_C_END

#endif /* PAL_TIME_H */
