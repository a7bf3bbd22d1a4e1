// imoBuffer: owns the bytes leaving the module. Small writes gather in a
// 4096-byte area handed to the host with ImxJobDataWrite; long runs go straight
// through. The first failed hand-over is kept and silences every later write.
// Also owns the encode queues (32 KiB nodes filled in place by an encoder) and
// their writing into the stream; nothing else writes to the host.
#include "imoBuffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imoBufferQueue.h"
#include "imxShim.h"
#include "palMemory.h"

namespace {

// Hands bytes to the host. One host call takes a signed 32-bit length, so a run
// longer than that goes over in several calls instead of a cut length.
int32_t HandOver(ImoBuffer *buf, const uint8_t *p, uint64_t n) {
    constexpr uint64_t kMaxCall = 0x7FFFF000u;
    do {
        uint64_t take = n < kMaxCall ? n : kMaxCall;
        buf->iStatus = ImxJobDataWrite(buf->hHost, p, static_cast<int32_t>(take));
        p += take;
        n -= take;
    } while (buf->iStatus == 0 && n > 0);
    return buf->iStatus;
}

}  // namespace

extern "C" {

int32_t ImoBufferInit(ImoBuffer *pBuf, void *hHost) {
    pBuf->hHost = hHost;
    pBuf->iStatus = 0;
    pBuf->ulUsed = 0;
    return 1;
}

void ImoBufferDeinit(ImoBuffer *pBuf) {
    pBuf->hHost = nullptr;
    pBuf->iStatus = 0;
    pBuf->ulUsed = 0;
}

int32_t ImoBufferFlush(ImoBuffer *pBuf) {
    if (pBuf->iStatus != 0) return 0;
    if (pBuf->ulUsed == 0) return 1;
    pBuf->iStatus = ImxJobDataWrite(pBuf->hHost, pBuf->aData, static_cast<int32_t>(pBuf->ulUsed));
    if (pBuf->iStatus == 0) pBuf->ulUsed = 0;
    return pBuf->iStatus == 0;
}

int32_t ImoBufferWrite(ImoBuffer *pBuf, const void *pData, uint64_t ulLength) {
    const uint8_t *p = static_cast<const uint8_t *>(pData);
    uint64_t n = ulLength;

    if (pBuf->iStatus != 0) return 0;  // silenced: the bytes are dropped
    if (pBuf->ulUsed == IMO_BUFFER_SIZE) {
        if (n == 0) return 1;
        if (!ImoBufferFlush(pBuf)) return 0;
    } else if (!(pBuf->ulUsed == 0 && n > IMO_BUFFER_SIZE)) {
        uint64_t take = IMO_BUFFER_SIZE - pBuf->ulUsed;
        if (take > n) take = n;
        if (take) std::memcpy(pBuf->aData + pBuf->ulUsed, p, take);
        pBuf->ulUsed += take;
        p += take;
        n -= take;
        if (n == 0) return 1;
        if (!ImoBufferFlush(pBuf)) return 0;
    }
    // The area is empty here: keep a short rest, hand a long one over at once.
    if (n <= IMO_BUFFER_SIZE) {
        std::memcpy(pBuf->aData, p, n);
        pBuf->ulUsed = n;
    } else {
        HandOver(pBuf, p, n);
    }
    return pBuf->iStatus == 0;
}

int32_t ImoBufferWriteString(ImoBuffer *pBuf, const char *pFormat, ...) {
    char text[IMO_BUFFER_STRING_SIZE];
    va_list args;
    va_start(args, pFormat);
    int len = std::vsnprintf(text, sizeof text, pFormat, args);
    va_end(args);
    if (len < 0) len = 0;
    if (len > IMO_BUFFER_STRING_SIZE - 1) len = IMO_BUFFER_STRING_SIZE - 1;  // cut, never past the area
    return ImoBufferWrite(pBuf, text, static_cast<uint64_t>(len));
}

ImoEncNode *ImoBufferEncNodeAlloc(ImoEncQueue *pQueue) {
    auto *node = static_cast<ImoEncNode *>(PalAlloc(sizeof(ImoEncNode)));
    if (node == nullptr) return nullptr;
    node->ulSize = 0;
    node->pNext = nullptr;
    if (pQueue->pTail)
        pQueue->pTail->pNext = node;
    else
        pQueue->pHead = node;
    pQueue->pTail = node;
    return node;
}

uintptr_t ImoBufferEncDataCb(void *pCtx, uint8_t **ppArea, uint64_t *pulSize) {
    auto *pQueue = static_cast<ImoEncQueue *>(pCtx);
    if (*ppArea != nullptr) {
        // The encoder hands back the area it was given, filled with *pulSize bytes.
        IMO_ASSERT(pQueue->pTail && !pQueue->pTail->ulSize);
        IMO_ASSERT(*pulSize <= IMO_ENC_NODE_SIZE);
        pQueue->pTail->ulSize = *pulSize;
        if (*pulSize < IMO_ENC_NODE_SIZE) return 1;  // sequence closed
    }
    ImoEncNode *node = ImoBufferEncNodeAlloc(pQueue);
    if (node == nullptr) {
        *ppArea = nullptr;
        *pulSize = 0;
        return 0;
    }
    *ppArea = node->aData;
    *pulSize = IMO_ENC_NODE_SIZE;
    return reinterpret_cast<uintptr_t>(node->aData);
}

}  // extern "C"

namespace imo {

void EncodeQueueWrite(kvDevice_t *pDev, ImoEncQueue *pQueue) {
    ImoBuffer *buf = &pDev->buffer;
    ImoEncNode *node = pQueue->pHead;
    bool first = true;
    while (node != nullptr) {
        ImoEncNode *next = node->pNext;
        uint64_t len = node->ulSize;
        if (pDev->uCompression == KV_COMPRESS_JBIG) {
            if (first || next == nullptr) {
                // Raise the first and the last piece to a multiple of 4 with zero
                // bytes, so no stale heap memory reaches the printer.
                uint64_t padded = (len + 3) & ~uint64_t{3};
                std::memset(node->aData + len, 0, padded - len);
                len = padded;
            }
            ImoBufferWriteString(buf, "@PJL SET IMAGELEN=%d\r\n", static_cast<int32_t>(len));
            ImoBufferWrite(buf, node->aData, len);
        } else if (pDev->uCompression == KV_COMPRESS_FLATE) {
            ImoBufferWrite(buf, node->aData, len);
        }
        PalFree(node);
        first = false;
        node = next;
    }
    pQueue->pHead = nullptr;
    pQueue->pTail = nullptr;
}

void EncodeQueueClear(ImoEncQueue *queue) {
    ImoEncNode *node = queue->pHead;
    while (node != nullptr) {
        ImoEncNode *next = node->pNext;
        PalFree(node);
        node = next;
    }
    queue->pHead = nullptr;
    queue->pTail = nullptr;
}

}  // namespace imo
