/* palBase64.h: base64 coding with a caller-chosen alphabet: the standard one
 * (RFC 4648) or the file-name one with '_' for value 63. Byte and wide-character
 * forms; no line breaks, no terminating NUL, no validation when decoding. */
#ifndef PAL_BASE64_H
#define PAL_BASE64_H

#include <wchar.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Encoding alphabets (64 characters each, not NUL-terminated). */
IMO_EXPORT extern const char PalBase64EncTable[64];
IMO_EXPORT extern const char PalBase64EncFnTable[64];
/* Inverses for 7-bit characters; characters outside the alphabet (also '=') map to 0. */
IMO_EXPORT extern const uint8_t PalBase64DecTable[128];
IMO_EXPORT extern const uint8_t PalBase64DecFnTable[128];

/* Encodes ulLength bytes (taken as unsigned 32-bit) into pText; returns the
 * number of characters written, 4 * ceil(length / 3). */
IMO_EXPORT uint64_t PalBase64EncImpl(const char *pEncTable, const void *pData, uint64_t ulLength, char *pText);
IMO_EXPORT uint64_t PalBase64EncImplW(const char *pEncTable, const void *pData, uint64_t ulLength, wchar_t *pText);

/* Decodes ulLength characters into pData; returns the number of bytes written. */
IMO_EXPORT uint64_t PalBase64DecImpl(const uint8_t *pDecTable, const char *pText, uint64_t ulLength, void *pData);
IMO_EXPORT uint64_t PalBase64DecImplW(const uint8_t *pDecTable, const wchar_t *pText, uint64_t ulLength, void *pData);

IMO_EXTERN_C_END

#endif /* PAL_BASE64_H */
