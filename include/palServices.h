/* palServices.h: the PAL's start and end, and its small stand-alone services:
 * the one-character Unicode conversion, processor queries, dynamic libraries
 * and GUIDs. Base64 is in palBase64.h, time in palTime.h, the log in palLog.h. */
#ifndef PAL_SERVICES_H
#define PAL_SERVICES_H

#include <wchar.h>

#include "imoDefs.h"
#include "palMemory.h"

IMO_EXTERN_C_BEGIN

/* Start and end. PalInitialize prepares the log store and creates the default
 * heap of ulHeapSize bytes (0: none); ppHeap is NULL or the in/out heap pointer
 * of LnxPalMemoryHeapInit. The result is also stored in errno. PalDeinitialize
 * ends the default heap only; the log store stays (PalLogDeinit). */
typedef struct PalInitParams {
    uint64_t ulReserved0; /* not used by the PAL */
    uint64_t ulReserved1; /* not used by the PAL */
    uint64_t ulHeapSize;  /* size in bytes of the default heap, 0: no heap */
} PalInitParams;

IMO_STATIC_ASSERT(sizeof(PalInitParams) == 24, "PalInitParams is three 64-bit fields");

IMO_EXPORT int32_t PalInitialize(const PalInitParams *pParams, PalMemoryHeap **ppHeap);
IMO_EXPORT void PalDeinitialize(void);

/* Converts one wide character to a one- or two-byte code of code page
 * iCodePage (locale ".<code page>"; the calling thread's locale when no such
 * locale exists). Two bytes give lead << 8 | trail. A character that cannot be
 * converted gives 0. The process-wide locale is never changed. Returns 1. */
IMO_EXPORT int32_t PalStringConvertUnicode(wchar_t wcCharacter, uint32_t *puCode, int32_t iCodePage);

/* Processor queries: no capability bits on this platform; online processors. */
IMO_EXPORT uint32_t PalCpuCapsGet(void);
IMO_EXPORT int32_t PalCpuCountGet(void);

/* Dynamic libraries (dlopen with RTLD_NOW | RTLD_GLOBAL). The error text
 * pointers may be NULL; on failure they receive dlerror()'s text, on success
 * NULL. Load and Entry return 0 or -1; LoadW returns 31 for a wide path that
 * does not convert into 260 bytes; Unload returns dlclose's result. */
IMO_EXPORT int32_t PalDynLibLoadA(const char *pPath, void **phLibrary, const char **ppErrorText);
IMO_EXPORT int32_t PalDynLibLoadW(const wchar_t *pPath, void **phLibrary, const char **ppErrorText);
IMO_EXPORT int32_t PalDynLibEntry(void *hLibrary, const char *pName, void **ppAddress, const char **ppErrorText);
IMO_EXPORT void *PalDynLibEntryAddress(void *pEntry);
IMO_EXPORT int32_t PalDynLibUnload(void *hLibrary, const char **ppErrorText);

/* 16 bytes from the system's random device (no version or variant bits), or
 * two millisecond time stamps when there is none. Returns 0. */
#define PAL_GUID_SIZE 16
IMO_EXPORT int32_t PalCreateGUID(uint8_t *pGuid);

IMO_EXTERN_C_END

#endif /* PAL_SERVICES_H */
