// imxJbig.cpp: the engine's JBIG encoder slots. One bi-level image entity per
// plane and page (single layer, sequential, typical prediction on), coded by our
// own T.85 encoder (imxJbigT85) or, when the engine-wide option "jbigEncoder" is
// "reference", by JBIG-KIT's streaming T.85 encoder; both give the same bytes.
// The choice is made when an encoder is created. Rows are taken one at a time
// with three lines of state, so the memory per plane does not grow with the page.
//
// Output protocol towards the encoder callback: the 20-byte header is handed over
// alone as the first area at image begin; after it the coded data goes out in full
// areas wherever possible, the last area of the image holding the rest. Our
// encoder writes straight into the areas; JBIG-KIT's bytes are copied in.
//
// With the engine-wide option "jbigWorker" on (the default), an encoder codes on
// a thread of its own (imxJbigWorker): a band is copied into the worker's queue
// and the slot returns; the bytes coded meanwhile reach the callback at the next
// slot call, on the caller's thread and in the same areas as without the worker,
// and image end (or flush) waits for the worker and hands over the rest.
#include <cstdlib>
#include <cstring>
#include <new>

#include "imxEngineInternal.h"
#include "imxJbigT85.h"
#include "imxJbigWorker.h"

extern "C" {
#include <jbig85.h>
}

namespace imx {
namespace {

constexpr const char *kFnBegin = "ImxJBIGImageBegin";
constexpr const char *kFnBand = "ImxJBIGImageBandAdd";
constexpr const char *kFnEnd = "ImxJBIGImageEnd";

constexpr size_t kHeaderSize = 20;             // JBIG bi-level image header
constexpr unsigned long kDefaultStripe = 128;  // stripe height when none is asked for
constexpr int kAtMax = 8;                      // adaptive template: at most 8 pixels to the left
constexpr int kOptions = JBG_TPBON;            // typical prediction, nothing else
// Bytes kept back when an image ends exactly on a full area: handing back a full
// area asks the callback for the next one, so the image ends on a short area.
constexpr size_t kTailKeep = 4;

// One encoder: ours or JBIG-KIT's T.85 state, and the output area in hand.
struct Encoder {
    T85Sink sink;              // free part of the area in hand (pCtx: this encoder)
    uint8_t *pArea = nullptr;  // start of the area in hand; null: none
    bool bOutFailed = false;   // no area could be had: bytes go to scratch
    uint8_t scratch[64];
    JbigEncoderKind kind = JbigEncoderKind::Own;
    T85Encoder own;

    // The coding thread, or null when the caller's thread codes. The coder
    // (own, jbg, pRows, cur, the header skip) writes into *pCoderSink: the
    // worker's sink, or the area sink above.
    JbigWorker *pWorker = nullptr;
    T85Sink *pCoderSink = nullptr;
    bool bWorkerFailed = false;  // the worker ran out of memory in this image

    uint32_t uLineBits = 0;  // line width given at creation
    size_t lineBytes = 0;    // bytes of one row buffer
    ImoEncDataCb pfnOut = nullptr;
    void *pCtx = nullptr;

    // The image being encoded.
    bool bActive = false;
    bool bSkipHeader = false;  // the T.85 encoder's own header is dropped (sent at begin)
    size_t headerSkipped = 0;
    unsigned long width = 0;   // pixels
    unsigned long height = 0;  // rows
    unsigned long rowsDone = 0;
    size_t rowBytes = 0;      // (width + 7) / 8
    uint8_t lastMask = 0xFF;  // valid bits of a row's last byte
    bool bWarnedExtra = false;
    jbg85_enc_state jbg{};

    // JBIG-KIT's rows: current, previous, the one before.
    uint8_t *pRows[3] = {nullptr, nullptr, nullptr};
    unsigned cur = 0;

    // The bi-level header of the image (for JBIG-KIT collected from a throwaway
    // encoder run, so that it is there before the first row).
    uint8_t header[kHeaderSize]{};
    size_t headerLen = 0;
};

// ---- output areas ----

void AreaSet(Encoder &e, uint8_t *pArea, uint64_t size) {
    e.pArea = pArea;
    e.sink.pPos = pArea;
    e.sink.pEnd = pArea + size;
}

void AreaClear(Encoder &e) {
    e.pArea = nullptr;
    e.sink.pPos = e.sink.pEnd = nullptr;
}

// No more output can be had: bytes go to the scratch area from now on.
bool AreaFail(Encoder &e) {
    e.bOutFailed = true;
    e.pArea = nullptr;
    e.sink.pPos = e.scratch;
    e.sink.pEnd = e.scratch + sizeof e.scratch;
    return false;
}

// Asks the callback for a new area (start of a sequence).
bool AreaOpen(Encoder &e) {
    uint8_t *pArea = nullptr;
    uint64_t size = 0;
    e.pfnOut(e.pCtx, &pArea, &size);
    if (pArea == nullptr || size == 0) return AreaFail(e);
    AreaSet(e, pArea, size);
    return true;
}

// Hands back a full area and takes the next one of the sequence.
bool AreaNext(Encoder &e) {
    uint8_t *pOld = e.pArea;
    uint8_t *pArea = e.pArea;
    uint64_t size = static_cast<uint64_t>(e.sink.pPos - e.pArea);
    e.pfnOut(e.pCtx, &pArea, &size);
    if (pArea == pOld) {
        // The callback closed the sequence (an area smaller than its own full size);
        // the next byte starts a new one.
        AreaClear(e);
        return AreaOpen(e);
    }
    if (pArea == nullptr || size == 0) return AreaFail(e);
    AreaSet(e, pArea, size);
    return true;
}

// Makes room for the next byte: the next area, or the scratch area.
void SinkMore(T85Sink *pSink) {
    Encoder &e = *static_cast<Encoder *>(pSink->pCtx);
    if (e.bOutFailed) {
        AreaFail(e);
    } else if (e.pArea == nullptr) {
        AreaOpen(e);
    } else {
        AreaNext(e);
    }
}

// Hands back the area in hand with what it holds, closing the sequence. An area
// that is exactly full is handed back short by kTailKeep bytes, which then go out
// in an area of their own, so that the callback is never asked for an area that
// would stay empty.
void AreaClose(Encoder &e) {
    if (e.pArea == nullptr) {
        if (!e.bOutFailed) AreaClear(e);
        return;
    }
    uint8_t keep[kTailKeep];
    size_t kept = 0;
    uint64_t used = static_cast<uint64_t>(e.sink.pPos - e.pArea);
    const uint64_t size = static_cast<uint64_t>(e.sink.pEnd - e.pArea);
    if (used == size && used > kTailKeep) {
        kept = kTailKeep;
        std::memcpy(keep, e.pArea + used - kept, kept);
        used -= kept;
    }
    uint8_t *pArea = e.pArea;
    e.pfnOut(e.pCtx, &pArea, &used);
    AreaClear(e);
    if (kept > 0) {
        if (!AreaOpen(e)) return;
        std::memcpy(e.pArea, keep, kept);
        pArea = e.pArea;
        uint64_t n = kept;
        e.pfnOut(e.pCtx, &pArea, &n);
        AreaClear(e);
    }
}

void SinkPut(T85Sink &s, const uint8_t *p, size_t n) {
    while (n > 0) {
        if (s.pPos == s.pEnd) s.pfnMore(&s);
        const size_t room = static_cast<size_t>(s.pEnd - s.pPos);
        const size_t take = n < room ? n : room;
        std::memcpy(s.pPos, p, take);
        s.pPos += take;
        p += take;
        n -= take;
    }
}

void Put(Encoder &e, const uint8_t *p, size_t n) { SinkPut(e.sink, p, n); }

// Data sink of the T.85 encoder; it is called about once per byte.
void JbigDataOut(unsigned char *start, size_t len, void *file) {
    Encoder &e = *static_cast<Encoder *>(file);
    if (e.bSkipHeader && e.headerSkipped < kHeaderSize) {
        size_t skip = kHeaderSize - e.headerSkipped;
        if (skip > len) skip = len;
        e.headerSkipped += skip;
        start += skip;
        len -= skip;
        if (len == 0) return;
    }
    T85Sink &s = *e.pCoderSink;
    if (len == 1 && s.pPos != s.pEnd) {
        *s.pPos++ = *start;
        return;
    }
    SinkPut(s, start, len);
}

// Sink of the throwaway run that yields the header.
void HeaderOut(unsigned char *start, size_t len, void *file) {
    Encoder &e = *static_cast<Encoder *>(file);
    while (len > 0 && e.headerLen < kHeaderSize) {
        e.header[e.headerLen++] = *start++;
        --len;
    }
}

void StartCoder(jbg85_enc_state &s, Encoder &e, unsigned long stripe, void (*out)(unsigned char *, size_t, void *)) {
    jbg85_enc_init(&s, e.width, e.height, out, &e);
    jbg85_enc_options(&s, kOptions, stripe, kAtMax);
}

// Codes one row, on the thread that codes the image: bytes from pSrc (null: a
// blank row), trailing bits cleared.
void CodeRow(Encoder &e, const uint8_t *pSrc) {
    if (e.kind == JbigEncoderKind::Own) {
        e.own.AddRow(pSrc);
        return;
    }
    uint8_t *pLine = e.pRows[e.cur];
    if (pSrc == nullptr) {
        std::memset(pLine, 0, e.rowBytes);
    } else {
        std::memcpy(pLine, pSrc, e.rowBytes);
        pLine[e.rowBytes - 1] &= e.lastMask;
    }
    uint8_t *pPrev = e.pRows[(e.cur + 2) % 3];
    uint8_t *pPrev2 = e.pRows[(e.cur + 1) % 3];
    jbg85_enc_lineout(&e.jbg, pLine, pPrev, pPrev2);
    e.cur = (e.cur + 1) % 3;
}

// The worker's code function: packed rows of the image's row length.
void CodeRows(void *pCoder, const uint8_t *pRows, uint32_t rows) {
    Encoder &e = *static_cast<Encoder *>(pCoder);
    for (uint32_t r = 0; r < rows; ++r) CodeRow(e, pRows != nullptr ? pRows + size_t{r} * e.rowBytes : nullptr);
}

// Coded bytes from the worker into the areas, on the caller's thread.
void Deliver(void *pCtx, const uint8_t *p, size_t n) {
    Encoder &e = *static_cast<Encoder *>(pCtx);
    if (!e.bOutFailed) Put(e, p, n);
}

// Hands what the worker has coded to the callback (all of it, waiting for the
// worker, when finish is set). Once the worker ran out of memory, the bytes
// coded before still go out, the area in hand goes back with what it holds,
// and the image takes no more areas.
void Collect(Encoder &e, bool finish) {
    JbigWorker &w = *e.pWorker;
    const bool ok = finish ? w.Finish(Deliver, &e) : w.Take(Deliver, &e);
    if (!ok && !e.bWorkerFailed) {
        e.bWorkerFailed = true;
        if (!e.bOutFailed) {
            AreaClose(e);
            AreaFail(e);
        }
    }
}

// Queues rows for the worker (null: blank).
void RowsOut(Encoder &e, const uint8_t *pRows, uint32_t rows, size_t stride) {
    if (!e.bOutFailed && !e.bWorkerFailed) e.pWorker->Add(pRows, rows, stride, Deliver, &e);
    Collect(e, false);
    e.rowsDone += rows;
}

void RowOut(Encoder &e, const uint8_t *pSrc) {
    CodeRow(e, pSrc);
    ++e.rowsDone;
}

void ClearRows(Encoder &e) {
    for (uint8_t *p : e.pRows)
        if (p != nullptr) std::memset(p, 0, e.lineBytes);
    e.cur = 0;
}

}  // namespace

void *JbigEncoderInit(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx) {
    static constexpr const char *kFn = "ImxJBIGEncoderInit";
    if (uLineWidthBits == 0 || pfnOut == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "Invalid encoder arguments; bits: %u, flags: %u", uLineWidthBits, uFlags);
        return nullptr;
    }
    auto *pEnc = new (std::nothrow) Encoder;
    if (pEnc == nullptr) return nullptr;
    pEnc->uLineBits = uLineWidthBits;
    pEnc->lineBytes = (static_cast<size_t>(uLineWidthBits) + 7) / 8;
    pEnc->pfnOut = pfnOut;
    pEnc->pCtx = pCtx;
    pEnc->sink.pfnMore = SinkMore;
    pEnc->sink.pCtx = pEnc;
    pEnc->pCoderSink = &pEnc->sink;
    pEnc->kind = JbigEncoderChoice();
    if (pEnc->kind == JbigEncoderKind::Own) {
        if (!pEnc->own.Reserve(uLineWidthBits)) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for encoder rows; bytes: %zu", pEnc->lineBytes);
            JbigEncoderDeinit(pEnc);
            return nullptr;
        }
    } else {
        for (uint8_t *&p : pEnc->pRows) {
            p = static_cast<uint8_t *>(std::calloc(pEnc->lineBytes, 1));
            if (p == nullptr) {
                Log(IMO_LOG_ERROR, kFn, "Out of memory for encoder rows; bytes: %zu", pEnc->lineBytes);
                JbigEncoderDeinit(pEnc);
                return nullptr;
            }
        }
    }
    if (JbigWorkerChoice()) {
        // Without a thread (or the memory for it) the caller's thread codes,
        // with the same bytes.
        pEnc->pWorker = new (std::nothrow) JbigWorker;
        if (pEnc->pWorker != nullptr && pEnc->pWorker->Start(CodeRows, pEnc)) {
            pEnc->pCoderSink = pEnc->pWorker->Sink();
        } else {
            Log(IMO_LOG_WARNING, kFn, "No coding thread; coding on the caller's thread");
            delete pEnc->pWorker;
            pEnc->pWorker = nullptr;
        }
    }
    return pEnc;
}

JbigWorker *JbigEncoderWorker(void *hEncoder) {
    return hEncoder != nullptr ? static_cast<Encoder *>(hEncoder)->pWorker : nullptr;
}

void JbigEncoderDeinit(void *hEncoder) {
    auto *pEnc = static_cast<Encoder *>(hEncoder);
    if (pEnc == nullptr) return;
    if (pEnc->bActive) {
        // An image left open: hand back the area in hand so the caller's chain of
        // areas stays consistent; the image itself is abandoned.
        if (pEnc->pWorker != nullptr) Collect(*pEnc, true);
        AreaClose(*pEnc);
    }
    // The worker ends before the coder it codes with goes.
    delete pEnc->pWorker;
    for (uint8_t *p : pEnc->pRows) std::free(p);
    delete pEnc;
}

int32_t JbigImageBegin(void *hEncoder, const int64_t *pSize, uint32_t uStripeRows) {
    auto *pEnc = static_cast<Encoder *>(hEncoder);
    if (pEnc == nullptr || pSize == nullptr) {
        Log(IMO_LOG_ERROR, kFnBegin, "Invalid image arguments");
        return kErrBadArg;
    }
    Encoder &e = *pEnc;
    const int64_t w = pSize[0];
    const int64_t h = pSize[1];
    if (w <= 0 || h <= 0 || w > static_cast<int64_t>(e.uLineBits) || h > 0xFFFFFFFFLL) {
        Log(IMO_LOG_ERROR, kFnBegin, "Invalid image size; w: %lld, h: %lld, line: %u", static_cast<long long>(w),
            static_cast<long long>(h), e.uLineBits);
        return kErrBadArg;
    }
    if (e.bActive) {
        Log(IMO_LOG_WARNING, kFnBegin, "Image begun before the previous one ended; rows: %lu of %lu", e.rowsDone,
            e.height);
        if (e.pWorker != nullptr) Collect(e, true);
        AreaClose(e);
        e.bActive = false;
    }
    e.width = static_cast<unsigned long>(w);
    e.height = static_cast<unsigned long>(h);
    e.rowsDone = 0;
    e.rowBytes = (e.width + 7) / 8;
    e.lastMask = static_cast<uint8_t>(0xFF << ((8 - e.width % 8) % 8));
    e.bWarnedExtra = false;
    e.bOutFailed = false;
    e.bWorkerFailed = false;
    AreaClear(e);
    // The worker is idle between images: the coder is this thread's until the
    // image's first band is queued.
    if (e.pWorker != nullptr) e.pWorker->Begin(e.rowBytes);
    const unsigned long stripe = uStripeRows != 0 ? uStripeRows : kDefaultStripe;
    if (e.kind == JbigEncoderKind::Own) {
        e.own.Begin(static_cast<uint32_t>(e.width), static_cast<uint32_t>(e.height), static_cast<uint32_t>(stripe),
                    e.pCoderSink, e.header);
        Put(e, e.header, kHeaderSize);
        AreaClose(e);
        if (e.bOutFailed) {
            Log(IMO_LOG_ERROR, kFnBegin, "No output area for the image header");
            return kErrNoMemory;
        }
        e.bActive = true;
        return 0;
    }

    // The T.85 encoder writes its header together with the first row. The header
    // depends on the parameters only, so a throwaway run over one blank row gives
    // it now; the real encoder's copy is dropped when it comes.
    ClearRows(e);
    {
        jbg85_enc_state probe{};
        e.headerLen = 0;
        StartCoder(probe, e, stripe, HeaderOut);
        jbg85_enc_lineout(&probe, e.pRows[0], e.pRows[1], e.pRows[2]);
        jbg85_enc_abort(&probe);
    }
    if (e.headerLen != kHeaderSize) {
        Log(IMO_LOG_ERROR, kFnBegin, "Encoder gave no image header; bytes: %zu", e.headerLen);
        return kErrUnsupported;
    }
    Put(e, e.header, kHeaderSize);
    AreaClose(e);
    if (e.bOutFailed) {
        Log(IMO_LOG_ERROR, kFnBegin, "No output area for the image header");
        return kErrNoMemory;
    }
    StartCoder(e.jbg, e, stripe, JbigDataOut);
    e.bSkipHeader = true;
    e.headerSkipped = 0;
    e.bActive = true;
    return 0;
}

int32_t JbigImageBandAdd(void *hEncoder, const uint8_t *pRows, uint32_t uRows, uint32_t uStride) {
    auto *pEnc = static_cast<Encoder *>(hEncoder);
    if (pEnc == nullptr || !pEnc->bActive) {
        Log(IMO_LOG_ERROR, kFnBand, "No image begun on encoder");
        return kErrBadArg;
    }
    Encoder &e = *pEnc;
    if (pRows != nullptr && uRows > 1 && uStride < e.rowBytes) {
        Log(IMO_LOG_ERROR, kFnBand, "Row stride shorter than a row; stride: %u, row: %zu", uStride, e.rowBytes);
        return kErrBadArg;
    }
    uint64_t rows = uRows;
    const uint64_t room = e.height - e.rowsDone;
    if (rows > room) {
        if (!e.bWarnedExtra) {
            Log(IMO_LOG_WARNING, kFnBand, "Rows beyond the image height dropped; rows: %u, left: %llu", uRows,
                static_cast<unsigned long long>(room));
            e.bWarnedExtra = true;
        }
        rows = room;
    }
    if (e.pWorker != nullptr) {
        RowsOut(e, pRows, static_cast<uint32_t>(rows), uStride);
    } else {
        for (uint64_t r = 0; r < rows; ++r) {
            RowOut(e, pRows != nullptr ? pRows + r * uStride : nullptr);
        }
    }
    return e.bOutFailed ? kErrNoMemory : 0;
}

int32_t JbigImageEnd(void *hEncoder) {
    auto *pEnc = static_cast<Encoder *>(hEncoder);
    if (pEnc == nullptr || !pEnc->bActive) {
        Log(IMO_LOG_ERROR, kFnEnd, "No image begun on encoder");
        return kErrBadArg;
    }
    Encoder &e = *pEnc;
    // A page that received fewer rows than its height is completed with blank rows.
    if (e.pWorker != nullptr) {
        if (e.rowsDone < e.height) RowsOut(e, nullptr, static_cast<uint32_t>(e.height - e.rowsDone), 0);
        Collect(e, true);
    }
    while (e.rowsDone < e.height) RowOut(e, nullptr);
    AreaClose(e);
    e.bActive = false;
    if (e.bWorkerFailed) {
        Log(IMO_LOG_ERROR, kFnEnd, "Image data lost: no memory for coded data");
        return kErrNoMemory;
    }
    if (e.bOutFailed) {
        Log(IMO_LOG_ERROR, kFnEnd, "Image data lost: no output area");
        return kErrNoMemory;
    }
    return 0;
}

int32_t JbigImageFlush(void *hEncoder) {
    auto *pEnc = static_cast<Encoder *>(hEncoder);
    if (pEnc == nullptr) return kErrBadArg;
    if (pEnc->pWorker != nullptr && pEnc->bActive) Collect(*pEnc, true);
    AreaClose(*pEnc);
    return pEnc->bOutFailed ? kErrNoMemory : 0;
}

}  // namespace imx
