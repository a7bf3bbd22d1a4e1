// imoBufferQueue: writing an encode queue into the stream (used by the stream device).
#pragma once

#include "kvDevice.h"

namespace imo {

// Writes every node of the queue by the device's compression mode and frees it:
// FLATE writes the bytes as they are; JBIG announces each node with an IMAGELEN
// line, the first and the last node raised to a multiple of 4 with zero bytes.
// Afterwards the queue is empty.
void EncodeQueueWrite(kvDevice_t *pDev, ImoEncQueue *pQueue);

// Frees every node of the queue without writing it.
void EncodeQueueClear(ImoEncQueue *queue);

}  // namespace imo
