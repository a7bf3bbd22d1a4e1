// imoDevKVChunk: building chunk records in the device's chunk buffer (FLATE and
// uncompressed band paths).
#pragma once

#include "kvDevice.h"

namespace imo {

// Appends one 12-byte item (length 12, identifier, 0x01 0x00, low 32 bits of the
// value, all big-endian) to the chunk being built; returns the item's address.
uint8_t *ChunkItemAdd(kvDevice_t *pDev, uint16_t uId, uint64_t ulValue);

// Writes the chunk as built; the result of the buffer write.
int32_t ChunkWrite(kvDevice_t *pDev);

// Writes the chunk with ulPayload added to its length field; the caller writes
// the payload next.
int32_t ChunkExtendWrite(kvDevice_t *pDev, uint32_t ulPayload);

}  // namespace imo
