/* palResource.h: whole resource files loaded from a directory tree, by
 * section and number ("%s/%s/resource%03d.dat") or by section and file name. */
#ifndef PAL_RESOURCE_H
#define PAL_RESOURCE_H

#include <wchar.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Paths longer than this many characters are refused with 132. */
#define PAL_RESOURCE_PATH_MAX 260

/* The second argument (module) is not used. On success *ppData holds exactly
 * the file's bytes (release with PalResourceUnload) and *pulSize, when given,
 * their count; on failure *ppData is NULL and *pulSize 0. */
IMO_EXPORT int32_t PalResourceLoadIntA(const char *pBaseDir, const char *pModule, const char *pSection, int32_t iNumber,
                                       void **ppData, uint64_t *pulSize);
IMO_EXPORT int32_t PalResourceLoadIntW(const wchar_t *pBaseDir, const wchar_t *pModule, const wchar_t *pSection,
                                       int32_t iNumber, void **ppData, uint64_t *pulSize);
IMO_EXPORT int32_t PalResourceLoadStrA(const char *pBaseDir, const char *pModule, const char *pSection,
                                       const char *pName, void **ppData, uint64_t *pulSize);
IMO_EXPORT int32_t PalResourceLoadStrW(const wchar_t *pBaseDir, const wchar_t *pModule, const wchar_t *pSection,
                                       const wchar_t *pName, void **ppData, uint64_t *pulSize);
IMO_EXPORT void PalResourceUnload(void *pData);

IMO_EXTERN_C_END

#endif /* PAL_RESOURCE_H */
