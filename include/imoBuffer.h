/* imoBuffer.h: the output buffer every stream byte leaves through, and the
 * encode queues of 32 KiB nodes that encoders fill in place. */
#ifndef IMO_BUFFER_H
#define IMO_BUFFER_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

#define IMO_BUFFER_SIZE 4096
#define IMO_ENC_NODE_SIZE 32768
#define IMO_BUFFER_STRING_SIZE 512

typedef struct ImoBuffer {
    void *hHost;      /* handed to every ImxJobDataWrite */
    int32_t iStatus;  /* 0 while every hand-over succeeded, else the failed call's result */
    uint64_t ulUsed;  /* bytes held in the data area */
    uint8_t aData[IMO_BUFFER_SIZE];
} ImoBuffer;

typedef struct ImoEncNode {
    struct ImoEncNode *pNext;
    uint64_t ulSize;  /* bytes filled; 0 while the encoder writes the node */
    uint8_t aData[IMO_ENC_NODE_SIZE];
} ImoEncNode;

typedef struct ImoEncQueue {
    ImoEncNode *pHead;
    ImoEncNode *pTail;
} ImoEncQueue;

IMO_STATIC_ASSERT(sizeof(ImoBuffer) == 4120, "ImoBuffer is 4120 bytes");
IMO_STATIC_ASSERT(sizeof(ImoEncNode) == 16 + IMO_ENC_NODE_SIZE, "ImoEncNode: link, size, area");

/* Results: 1 success, 0 failure (the buffer's iStatus holds the cause). */
IMO_EXPORT int32_t ImoBufferInit(ImoBuffer *pBuf, void *hHost);
IMO_EXPORT void ImoBufferDeinit(ImoBuffer *pBuf);
IMO_EXPORT int32_t ImoBufferWrite(ImoBuffer *pBuf, const void *pData, uint64_t ulLength);
IMO_EXPORT int32_t ImoBufferWriteString(ImoBuffer *pBuf, const char *pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
IMO_EXPORT int32_t ImoBufferFlush(ImoBuffer *pBuf);
IMO_EXPORT ImoEncNode *ImoBufferEncNodeAlloc(ImoEncQueue *pQueue);
IMO_EXPORT uintptr_t ImoBufferEncDataCb(void *pQueue, uint8_t **ppArea, uint64_t *pulSize);

IMO_EXTERN_C_END

#endif /* IMO_BUFFER_H */
