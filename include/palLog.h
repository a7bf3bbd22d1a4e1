/* palLog.h: the PAL log. Timestamped, indented trace lines of the host driver in
 * a text file ("palLog.txt" in "/tmp" by default), optionally handed to a
 * callback. A log is the active log of the thread that opened it (a PAL thread
 * store slot); every event call writes to the calling thread's active log and
 * does nothing when it has none. Event calls never change errno. */
#ifndef PAL_LOG_H
#define PAL_LOG_H

#include <stdarg.h>
#include <wchar.h>

#include "imoDefs.h"
#include "palTime.h"

IMO_EXTERN_C_BEGIN

/* Levels: the first argument of every event call (others behave like 0). */
#define PAL_LOG_NONE        0
#define PAL_LOG_ERROR       1  /* ">>>ERROR>>>" */
#define PAL_LOG_WARNING     2  /* ">>>WARNING>>>" */
#define PAL_LOG_INFO        3  /* no tag */
#define PAL_LOG_ENTER       4  /* "->", one level deeper afterwards */
#define PAL_LOG_LEAVE       5  /* "<-", one level less before the line */
#define PAL_LOG_DRV_ERROR   6  /* "DRV: >>>ERROR>>>" */
#define PAL_LOG_CONTINUE    7  /* continuation line */
#define PAL_LOG_OCM_ERROR   16 /* "OCM: >>>ERROR>>>" */
#define PAL_LOG_OCM_WARNING 17 /* "OCM: >>>WARNING>>>" */
#define PAL_LOG_OCM_INFO    18 /* "OCM: " */
#define PAL_LOG_OCM_ENTER   19 /* "OCM: ->" */
#define PAL_LOG_OCM_LEAVE   20 /* "OCM: <-" */

/* flags bits. */
#define PAL_LOG_FLAG_LEFT    0x1u /* the last event other than a continuation was a leave */
#define PAL_LOG_FLAG_JOBNAME 0x2u /* the job-name line has been written */

/* One event's text is assembled in a line buffer of this size; longer text is cut. */
#define PAL_LOG_LINE_MAX 2048
/* Longest composed path: directory, "/", file name. */
#define PAL_LOG_PATH_MAX 271

/* Receives each passed event's text (not NUL-terminated for the callee's sake:
 * use iLength). */
typedef void (*PalLogCallback)(int32_t iLevel, int32_t iLength, const char *pText);

typedef struct PalLog {
    char *path;               /* the log file path, stored at the end of the record */
    char *jobName;            /* owned copy, or NULL */
    int32_t depth;            /* nesting depth */
    int32_t errorCount;       /* events of levels 1, 6 and 16 */
    int32_t eventCount;       /* events since opening or clearing; 0: the next one writes the header */
    uint32_t flags;           /* PAL_LOG_FLAG_... */
    int64_t openTime;         /* PalTimeNow at opening */
    PalTimeZoneInfo timeZone; /* for local times */
    uint32_t callbackMask;    /* bit (level - 1) mod 32: events of that level go to the callback */
    PalLogCallback callback;  /* may be NULL */
    void *mutex;              /* recursive mutex serialising the events */
    uint32_t categoryMask;    /* events of a non-zero category pass only when they share a bit */
    void *secToken;           /* security token, NULL at opening */
    char pathText[];          /* the NUL-terminated path */
} PalLog;

IMO_STATIC_ASSERT(sizeof(PalLog) == 88, "PalLog record layout");

/* The log store: the thread-store slot index of each thread's active log (-1
 * until created), and 1 while the store exists. */
IMO_EXPORT extern int64_t PalLogActiveStore;
IMO_EXPORT extern int32_t PalLogStoreInit;

IMO_EXPORT int32_t PalLogInit(void);
IMO_EXPORT int32_t PalLogDeinit(void);

/* directory NULL: "/tmp"; file NULL: "palLog.txt". Returns NULL when the record
 * cannot be made or the composed path is longer than PAL_LOG_PATH_MAX bytes.
 * The file is not touched at opening. */
IMO_EXPORT PalLog *PalLogOpenA(const char *pDirectory, const char *pFile, const char *pJobName);
IMO_EXPORT PalLog *PalLogOpenW(const wchar_t *pDirectory, const wchar_t *pFile, const char *pJobName);
IMO_EXPORT void PalLogClose(PalLog *pLog);
IMO_EXPORT void PalLogClear(PalLog *pLog);
IMO_EXPORT void PalLogCallbackRegister(PalLog *pLog, uint32_t uMask, PalLogCallback pfnCallback);
IMO_EXPORT void PalLogJobNameSet(PalLog *pLog, const char *pName);
IMO_EXPORT void PalLogSecTokenSet(PalLog *pLog, void *hToken);

IMO_EXPORT void PalLogEvent(int32_t iLevel, const char *pPrefix, const char *pFormat, ...);
IMO_EXPORT void PalLogEventV(int32_t iLevel, const char *pPrefix, const char *pFormat, va_list args);
IMO_EXPORT void PalLogEventEx(int32_t iLevel, uint32_t uCategory, const char *pPrefix, const char *pFormat, ...);
IMO_EXPORT void PalLogEventExV(int32_t iLevel, uint32_t uCategory, const char *pPrefix, const char *pFormat,
                               va_list args);

/* Hex dump of uCount bytes as continuation lines, 32 bytes a line with the text
 * column (bWithText non-zero), else 64. */
IMO_EXPORT void PalLogData(const char *pName, uint32_t uCount, const char *pLabel, const void *pData,
                           int32_t bWithText);

/* Pairs of a key and its text. */
typedef struct PalLogStrEntry {
    int64_t iKey;
    const char *pText;
} PalLogStrEntry;

/* The text of the first pair with the key, or "<unknown>". */
IMO_EXPORT const char *PalLogStrLookupImpl(const PalLogStrEntry *pTable, int32_t iCount, int64_t iKey);

IMO_EXTERN_C_END

#endif /* PAL_LOG_H */
