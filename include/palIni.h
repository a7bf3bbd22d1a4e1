/* palIni.h: reading single values from INI files. Each call reads the whole
 * file through the PAL file layer, scans it and releases it again. */
#ifndef PAL_INI_H
#define PAL_INI_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Result codes besides 0 (found) and the file layer's errors. */
#define PAL_INI_NOT_FOUND 0x10000 /* section or key not found, or an empty name */
#define PAL_INI_NO_VALUE  0x10002 /* the key's line has no value */

/* Symbol table of PalIniFileGetInt: pairs ended by a NULL name. */
typedef struct PalIniSymbol {
    const char *pName;
    uint64_t ulValue; /* a 32-bit value in a 64-bit slot */
} PalIniSymbol;

IMO_EXPORT int32_t PalIniFileGetInt(const char *pPath, const char *pSection, const char *pKey, int32_t *piValue,
                                    const PalIniSymbol *pSymbols, const int32_t *piDefault);
IMO_EXPORT int32_t PalIniFileGetString(const char *pPath, const char *pSection, const char *pKey, char *pText,
                                       uint64_t ulSize, const char *pDefault);
IMO_EXPORT int32_t PalIniFileGetStringAlloc(const char *pPath, const char *pSection, const char *pKey, char **ppText);
IMO_EXPORT int32_t PalIniFileSectionExists(const char *pPath, const char *pSection);

IMO_EXTERN_C_END

#endif /* PAL_INI_H */
