/* imoBuffer.h: the output buffer every stream byte leaves through, and the
 * encode queues of 32 KiB nodes that encoders fill in place.
 *
 * The buffer gathers small writes into 4096-byte pieces for ImxJobDataWrite;
 * runs larger than the area that arrive while it is empty go to the host in one
 * call, without a copy. The first failed hand-over is kept in iStatus and
 * silences every later write and flush, so callers write freely and look at one
 * status at page and job end. Bytes always leave in the order written; nothing is
 * retried. The buffer lives inside the stream device; the host value is the
 * host's and is never released here. */
#ifndef IMO_BUFFER_H
#define IMO_BUFFER_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

#define IMO_BUFFER_SIZE        4096
#define IMO_ENC_NODE_SIZE      32768
#define IMO_BUFFER_STRING_SIZE 512

typedef struct ImoBuffer {
    void *hHost;     /* handed to every ImxJobDataWrite */
    int32_t iStatus; /* 0 while every hand-over succeeded, else the failed call's result */
    uint64_t ulUsed; /* bytes held in the data area */
    uint8_t aData[IMO_BUFFER_SIZE];
} ImoBuffer;

typedef struct ImoEncNode {
    struct ImoEncNode *pNext;
    uint64_t ulSize; /* bytes filled; 0 while the encoder writes the node */
    uint8_t aData[IMO_ENC_NODE_SIZE];
} ImoEncNode;

typedef struct ImoEncQueue {
    ImoEncNode *pHead;
    ImoEncNode *pTail;
} ImoEncQueue;

IMO_STATIC_ASSERT(sizeof(ImoBuffer) == 4120, "ImoBuffer is 4120 bytes");
IMO_STATIC_ASSERT(sizeof(ImoEncNode) == 16 + IMO_ENC_NODE_SIZE, "ImoEncNode: link, size, area");

/* Results: 1 success, 0 failure (the buffer's iStatus holds the cause). */

/* Sets the host value and clears the status and the area. Returns 1. */
IMO_EXPORT int32_t ImoBufferInit(ImoBuffer *pBuf, void *hHost);
/* Clears host value, status and area; bytes still held are dropped, not sent. */
IMO_EXPORT void ImoBufferDeinit(ImoBuffer *pBuf);
/* Queues ulLength bytes (copied, or handed over directly when large). 1 while
 * every hand-over has succeeded; after a failure the bytes are dropped and 0 is
 * returned. */
IMO_EXPORT int32_t ImoBufferWrite(ImoBuffer *pBuf, const void *pData, uint64_t ulLength);
/* Formats printf-style into IMO_BUFFER_STRING_SIZE bytes (longer text is cut to
 * 511 characters) and writes the text without its terminator. As ImoBufferWrite. */
IMO_EXPORT int32_t ImoBufferWriteString(ImoBuffer *pBuf, const char *pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Hands the bytes held to the host. 1 when the status is (still) 0. */
IMO_EXPORT int32_t ImoBufferFlush(ImoBuffer *pBuf);
/* Appends a new empty node (module heap) at the queue's tail; null without memory,
 * the queue unchanged. The queue owns its nodes until they are written out. */
IMO_EXPORT ImoEncNode *ImoBufferEncNodeAlloc(ImoEncQueue *pQueue);
/* The encoders' output callback (ImoEncDataCb, imx.h), the queue as context. With
 * *ppArea null it hands out a fresh node's area (*pulSize 32768), or zeroes both
 * without memory. Otherwise *ppArea is the area last handed out, filled with
 * *pulSize bytes: a full area is answered with the next one, a shorter one closes
 * the sequence (returns 1; the next request starts with a null area). */
IMO_EXPORT uintptr_t ImoBufferEncDataCb(void *pQueue, uint8_t **ppArea, uint64_t *pulSize);

IMO_EXTERN_C_END

#endif /* IMO_BUFFER_H */
