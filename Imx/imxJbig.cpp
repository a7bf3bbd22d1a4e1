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
//
// With a store of images coded ahead open (imxJbigAhead), our own encoder claims
// the held image of its size and stripe height at image begin; while the rows
// handed over are the held ones nothing is coded here, and image end hands over
// the bytes coded ahead, in the same areas. The first row that differs (or a
// flush, or an image left open) gives the claim up: the rows matched so far, from
// the held copy, and then the new ones are coded here as without the store.
#include <cstdlib>
#include <cstring>
#include <new>

#include "imxEngineInternal.h"
#include "imxJbigAhead.h"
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
    T85Sink sink;             // free part of the area in hand (pCtx: this encoder)
    uint8_t *area = nullptr;  // start of the area in hand; null: none
    bool outFailed = false;   // no area could be had: bytes go to scratch
    uint8_t scratch[64];
    JbigEncoderKind kind = JbigEncoderKind::Own;
    T85Encoder own;

    // The coding thread, or null when the caller's thread codes. The coder
    // (own, jbg, rows, cur, the header skip) writes into *coderSink: the
    // worker's sink, or the area sink above.
    JbigWorker *worker = nullptr;
    T85Sink *coderSink = nullptr;
    bool workerFailed = false;  // the worker ran out of memory in this image

    uint32_t lineBits = 0;  // line width given at creation
    size_t lineBytes = 0;   // bytes of one row buffer
    ImoEncDataCb out = nullptr;
    void *ctx = nullptr;

    // The image being encoded.
    bool active = false;
    bool skipHeader = false;  // the T.85 encoder's own header is dropped (sent at begin)
    size_t headerSkipped = 0;
    unsigned long width = 0;   // pixels
    unsigned long height = 0;  // rows
    unsigned long rowsDone = 0;
    size_t rowBytes = 0;      // (width + 7) / 8
    uint8_t lastMask = 0xFF;  // valid bits of a row's last byte
    bool warnedExtra = false;
    jbg85_enc_state jbg{};

    // JBIG-KIT's rows: current, previous, the one before.
    uint8_t *rows[3] = {nullptr, nullptr, nullptr};
    unsigned cur = 0;

    // The bi-level header of the image (for JBIG-KIT collected from a throwaway
    // encoder run, so that it is there before the first row).
    uint8_t header[kHeaderSize]{};
    size_t headerLen = 0;

    // The image coded ahead that this one is (null: none); rowsDone rows of it
    // have been matched, and nothing has been coded here.
    AheadImage *ahead = nullptr;
    AheadCursor aheadAt;
};

// ---- output areas ----

void AreaSet(Encoder &e, uint8_t *area, uint64_t size) {
    e.area = area;
    e.sink.pos = area;
    e.sink.end = area + size;
}

void AreaClear(Encoder &e) {
    e.area = nullptr;
    e.sink.pos = e.sink.end = nullptr;
}

// No more output can be had: bytes go to the scratch area from now on.
bool AreaFail(Encoder &e) {
    e.outFailed = true;
    e.area = nullptr;
    e.sink.pos = e.scratch;
    e.sink.end = e.scratch + sizeof e.scratch;
    return false;
}

// Asks the callback for a new area (start of a sequence).
bool AreaOpen(Encoder &e) {
    uint8_t *area = nullptr;
    uint64_t size = 0;
    e.out(e.ctx, &area, &size);
    if (area == nullptr || size == 0) return AreaFail(e);
    AreaSet(e, area, size);
    return true;
}

// Hands back a full area and takes the next one of the sequence.
bool AreaNext(Encoder &e) {
    uint8_t *old = e.area;
    uint8_t *area = e.area;
    uint64_t size = static_cast<uint64_t>(e.sink.pos - e.area);
    e.out(e.ctx, &area, &size);
    if (area == old) {
        // The callback closed the sequence (an area smaller than its own full size);
        // the next byte starts a new one.
        AreaClear(e);
        return AreaOpen(e);
    }
    if (area == nullptr || size == 0) return AreaFail(e);
    AreaSet(e, area, size);
    return true;
}

// Makes room for the next byte: the next area, or the scratch area.
void SinkMore(T85Sink *sink) {
    Encoder &e = *static_cast<Encoder *>(sink->ctx);
    if (e.outFailed) {
        AreaFail(e);
    } else if (e.area == nullptr) {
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
    if (e.area == nullptr) {
        if (!e.outFailed) AreaClear(e);
        return;
    }
    uint8_t keep[kTailKeep];
    size_t kept = 0;
    uint64_t used = static_cast<uint64_t>(e.sink.pos - e.area);
    const uint64_t size = static_cast<uint64_t>(e.sink.end - e.area);
    if (used == size && used > kTailKeep) {
        kept = kTailKeep;
        std::memcpy(keep, e.area + used - kept, kept);
        used -= kept;
    }
    uint8_t *area = e.area;
    e.out(e.ctx, &area, &used);
    AreaClear(e);
    if (kept > 0) {
        if (!AreaOpen(e)) return;
        std::memcpy(e.area, keep, kept);
        area = e.area;
        uint64_t n = kept;
        e.out(e.ctx, &area, &n);
        AreaClear(e);
    }
}

void SinkPut(T85Sink &s, const uint8_t *p, size_t n) {
    while (n > 0) {
        if (s.pos == s.end) s.more(&s);
        const size_t room = static_cast<size_t>(s.end - s.pos);
        const size_t take = n < room ? n : room;
        std::memcpy(s.pos, p, take);
        s.pos += take;
        p += take;
        n -= take;
    }
}

void Put(Encoder &e, const uint8_t *p, size_t n) { SinkPut(e.sink, p, n); }

// Data sink of the T.85 encoder; it is called about once per byte.
void JbigDataOut(unsigned char *start, size_t len, void *file) {
    Encoder &e = *static_cast<Encoder *>(file);
    if (e.skipHeader && e.headerSkipped < kHeaderSize) {
        size_t skip = kHeaderSize - e.headerSkipped;
        if (skip > len) skip = len;
        e.headerSkipped += skip;
        start += skip;
        len -= skip;
        if (len == 0) return;
    }
    T85Sink &s = *e.coderSink;
    if (len == 1 && s.pos != s.end) {
        *s.pos++ = *start;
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

// Codes one row, on the thread that codes the image: bytes from src (null: a
// blank row), trailing bits cleared.
void CodeRow(Encoder &e, const uint8_t *src) {
    if (e.kind == JbigEncoderKind::Own) {
        e.own.AddRow(src);
        return;
    }
    uint8_t *line = e.rows[e.cur];
    if (src == nullptr) {
        std::memset(line, 0, e.rowBytes);
    } else {
        std::memcpy(line, src, e.rowBytes);
        line[e.rowBytes - 1] &= e.lastMask;
    }
    uint8_t *prev = e.rows[(e.cur + 2) % 3];
    uint8_t *prev2 = e.rows[(e.cur + 1) % 3];
    jbg85_enc_lineout(&e.jbg, line, prev, prev2);
    e.cur = (e.cur + 1) % 3;
}

// The worker's code function: packed rows of the image's row length.
void CodeRows(void *coder, const uint8_t *band, uint32_t rows) {
    Encoder &e = *static_cast<Encoder *>(coder);
    for (uint32_t r = 0; r < rows; ++r) CodeRow(e, band != nullptr ? band + size_t{r} * e.rowBytes : nullptr);
}

// Coded bytes from the worker into the areas, on the caller's thread.
void Deliver(void *ctx, const uint8_t *p, size_t n) {
    Encoder &e = *static_cast<Encoder *>(ctx);
    if (!e.outFailed) Put(e, p, n);
}

// Hands what the worker has coded to the callback (all of it, waiting for the
// worker, when finish is set). Once the worker ran out of memory, the bytes
// coded before still go out, the area in hand goes back with what it holds,
// and the image takes no more areas.
void Collect(Encoder &e, bool finish) {
    JbigWorker &w = *e.worker;
    const bool ok = finish ? w.Finish(Deliver, &e) : w.Take(Deliver, &e);
    if (!ok && !e.workerFailed) {
        e.workerFailed = true;
        if (!e.outFailed) {
            AreaClose(e);
            AreaFail(e);
        }
    }
}

// Queues rows for the worker (null: blank).
void RowsOut(Encoder &e, const uint8_t *band, uint32_t rows, size_t stride) {
    if (!e.outFailed && !e.workerFailed) e.worker->Add(band, rows, stride, Deliver, &e);
    Collect(e, false);
    e.rowsDone += rows;
}

void RowOut(Encoder &e, const uint8_t *src) {
    CodeRow(e, src);
    ++e.rowsDone;
}

// The held rows replayed into this encoder's own path.
void ReplayRows(void *ctx, const uint8_t *band, uint32_t rows, size_t stride) {
    Encoder &e = *static_cast<Encoder *>(ctx);
    if (e.worker != nullptr) {
        RowsOut(e, band, rows, stride);
    } else {
        for (uint32_t r = 0; r < rows; ++r) RowOut(e, band != nullptr ? band + r * stride : nullptr);
    }
}

// Gives the claim on the image coded ahead up: the rows matched so far are
// coded here (the held copy is those rows), as if they had been coded as they
// came.
void AheadGiveUp(Encoder &e, AheadOutcome outcome = AheadOutcome::CodedHere) {
    AheadImage *img = e.ahead;
    if (img == nullptr) return;
    e.ahead = nullptr;
    const unsigned long rows = e.rowsDone;
    e.rowsDone = 0;
    AheadReplay(img, static_cast<uint32_t>(rows), ReplayRows, &e);
    AheadRelease(img, outcome);
}

// Rows handed over on a claimed image: true when they are the held ones (of
// this image, or of one held after it whose rows are the page's so far);
// otherwise the claim is given up.
bool AheadRows(Encoder &e, const uint8_t *rows, uint32_t count, size_t stride) {
    const uint32_t from = static_cast<uint32_t>(e.rowsDone);
    const AheadMatchResult r = AheadMatch(e.ahead, e.aheadAt, from, rows, count, stride, e.rowBytes, e.lastMask);
    if (r == AheadMatchResult::Same) {
        e.rowsDone += count;
        return true;
    }
    if (r == AheadMatchResult::Differs) {
        AheadCursor at;
        if (AheadImage *other = AheadSwitch(e.ahead, from, rows, count, stride, &at)) {
            AheadRelease(e.ahead, AheadOutcome::NotThisPage);
            e.ahead = other;
            e.aheadAt = at;
            e.rowsDone += count;
            return true;
        }
    }
    // Rows the host has not handed over yet: most likely this page's image,
    // which the host is late with.
    AheadGiveUp(e, r == AheadMatchResult::Differs ? AheadOutcome::NotThisPage : AheadOutcome::CodedHere);
    return false;
}

// At image end: hands over the bytes coded ahead; false when they cannot be
// had (the rows past those handed over are not blank or not known, or the
// coding failed): the claim is then given up.
bool AheadFinish(Encoder &e) {
    AheadImage *img = e.ahead;
    const AheadMatchResult rest = AheadRestBlank(img, e.aheadAt, static_cast<uint32_t>(e.rowsDone));
    if (rest != AheadMatchResult::Same || !AheadWait(img)) {
        AheadGiveUp(e, rest == AheadMatchResult::Differs ? AheadOutcome::NotThisPage : AheadOutcome::CodedHere);
        return false;
    }
    AheadBytes(img, Deliver, &e);
    e.ahead = nullptr;
    e.rowsDone = e.height;
    AheadRelease(img, AheadOutcome::Used);
    return true;
}

void ClearRows(Encoder &e) {
    for (uint8_t *p : e.rows)
        if (p != nullptr) std::memset(p, 0, e.lineBytes);
    e.cur = 0;
}

}  // namespace

void *JBIGEncoderInit(uint32_t uLineWidthBits, uint32_t uFlags, ImoEncDataCb pfnOut, void *pCtx) {
    static constexpr const char *kFn = "ImxJBIGEncoderInit";
    if (uLineWidthBits == 0 || pfnOut == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "Invalid encoder arguments; bits: %u, flags: %u", uLineWidthBits, uFlags);
        return nullptr;
    }
    auto *enc = new (std::nothrow) Encoder;
    if (enc == nullptr) return nullptr;
    enc->lineBits = uLineWidthBits;
    enc->lineBytes = (static_cast<size_t>(uLineWidthBits) + 7) / 8;
    enc->out = pfnOut;
    enc->ctx = pCtx;
    enc->sink.more = SinkMore;
    enc->sink.ctx = enc;
    enc->coderSink = &enc->sink;
    enc->kind = JbigEncoderChoice();
    if (enc->kind == JbigEncoderKind::Own) {
        if (!enc->own.Reserve(uLineWidthBits)) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for encoder rows; bytes: %zu", enc->lineBytes);
            JBIGEncoderDeinit(enc);
            return nullptr;
        }
    } else {
        for (uint8_t *&p : enc->rows) {
            p = static_cast<uint8_t *>(std::calloc(enc->lineBytes, 1));
            if (p == nullptr) {
                Log(IMO_LOG_ERROR, kFn, "Out of memory for encoder rows; bytes: %zu", enc->lineBytes);
                JBIGEncoderDeinit(enc);
                return nullptr;
            }
        }
    }
    if (JbigWorkerChoice()) {
        // Without a thread (or the memory for it) the caller's thread codes,
        // with the same bytes.
        enc->worker = new (std::nothrow) JbigWorker;
        if (enc->worker != nullptr && enc->worker->Start(CodeRows, enc)) {
            enc->coderSink = enc->worker->Sink();
        } else {
            Log(IMO_LOG_WARNING, kFn, "No coding thread; coding on the caller's thread");
            delete enc->worker;
            enc->worker = nullptr;
        }
    }
    return enc;
}

JbigWorker *JbigEncoderWorker(void *encoder) {
    return encoder != nullptr ? static_cast<Encoder *>(encoder)->worker : nullptr;
}

void JBIGEncoderDeinit(void *hEncoder) {
    auto *enc = static_cast<Encoder *>(hEncoder);
    if (enc == nullptr) return;
    if (enc->active) {
        // An image left open: hand back the area in hand so the caller's chain of
        // areas stays consistent; the image itself is abandoned.
        AheadGiveUp(*enc);
        if (enc->worker != nullptr) Collect(*enc, true);
        AreaClose(*enc);
    }
    // The worker ends before the coder it codes with goes.
    delete enc->worker;
    for (uint8_t *p : enc->rows) std::free(p);
    delete enc;
}

int32_t JBIGImageBegin(void *hEncoder, const int64_t *pSize, uint32_t uStripeRows) {
    auto *enc = static_cast<Encoder *>(hEncoder);
    if (enc == nullptr || pSize == nullptr) {
        Log(IMO_LOG_ERROR, kFnBegin, "Invalid image arguments");
        return kErrBadArg;
    }
    Encoder &e = *enc;
    const int64_t w = pSize[0];
    const int64_t h = pSize[1];
    if (w <= 0 || h <= 0 || w > static_cast<int64_t>(e.lineBits) || h > 0xFFFFFFFFLL) {
        Log(IMO_LOG_ERROR, kFnBegin, "Invalid image size; w: %lld, h: %lld, line: %u", static_cast<long long>(w),
            static_cast<long long>(h), e.lineBits);
        return kErrBadArg;
    }
    if (e.active) {
        Log(IMO_LOG_WARNING, kFnBegin, "Image begun before the previous one ended; rows: %lu of %lu", e.rowsDone,
            e.height);
        AheadGiveUp(e);
        if (e.worker != nullptr) Collect(e, true);
        AreaClose(e);
        e.active = false;
    }
    e.width = static_cast<unsigned long>(w);
    e.height = static_cast<unsigned long>(h);
    e.rowsDone = 0;
    e.rowBytes = (e.width + 7) / 8;
    e.lastMask = static_cast<uint8_t>(0xFF << ((8 - e.width % 8) % 8));
    e.warnedExtra = false;
    e.outFailed = false;
    e.workerFailed = false;
    AreaClear(e);
    // The worker is idle between images: the coder is this thread's until the
    // image's first band is queued.
    if (e.worker != nullptr) e.worker->Begin(e.rowBytes);
    const unsigned long stripe = uStripeRows != 0 ? uStripeRows : kDefaultStripe;
    if (e.kind == JbigEncoderKind::Own) {
        e.own.Begin(static_cast<uint32_t>(e.width), static_cast<uint32_t>(e.height), static_cast<uint32_t>(stripe),
                    e.coderSink, e.header);
        Put(e, e.header, kHeaderSize);
        AreaClose(e);
        if (e.outFailed) {
            Log(IMO_LOG_ERROR, kFnBegin, "No output area for the image header");
            return kErrNoMemory;
        }
        e.active = true;
        e.ahead =
            AheadClaim(static_cast<uint32_t>(e.width), static_cast<uint32_t>(e.height), static_cast<uint32_t>(stripe));
        e.aheadAt = AheadCursor{};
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
        jbg85_enc_lineout(&probe, e.rows[0], e.rows[1], e.rows[2]);
        jbg85_enc_abort(&probe);
    }
    if (e.headerLen != kHeaderSize) {
        Log(IMO_LOG_ERROR, kFnBegin, "Encoder gave no image header; bytes: %zu", e.headerLen);
        return kErrUnsupported;
    }
    Put(e, e.header, kHeaderSize);
    AreaClose(e);
    if (e.outFailed) {
        Log(IMO_LOG_ERROR, kFnBegin, "No output area for the image header");
        return kErrNoMemory;
    }
    StartCoder(e.jbg, e, stripe, JbigDataOut);
    e.skipHeader = true;
    e.headerSkipped = 0;
    e.active = true;
    return 0;
}

int32_t JBIGImageBandAdd(void *hEncoder, const uint8_t *pRows, uint32_t uRows, uint32_t uStride) {
    auto *enc = static_cast<Encoder *>(hEncoder);
    if (enc == nullptr || !enc->active) {
        Log(IMO_LOG_ERROR, kFnBand, "No image begun on encoder");
        return kErrBadArg;
    }
    Encoder &e = *enc;
    if (pRows != nullptr && uRows > 1 && uStride < e.rowBytes) {
        Log(IMO_LOG_ERROR, kFnBand, "Row stride shorter than a row; stride: %u, row: %zu", uStride, e.rowBytes);
        return kErrBadArg;
    }
    uint64_t rows = uRows;
    const uint64_t room = e.height - e.rowsDone;
    if (rows > room) {
        if (!e.warnedExtra) {
            Log(IMO_LOG_WARNING, kFnBand, "Rows beyond the image height dropped; rows: %u, left: %llu", uRows,
                static_cast<unsigned long long>(room));
            e.warnedExtra = true;
        }
        rows = room;
    }
    if (e.ahead != nullptr && AheadRows(e, pRows, static_cast<uint32_t>(rows), uStride)) return 0;
    if (e.worker != nullptr) {
        RowsOut(e, pRows, static_cast<uint32_t>(rows), uStride);
    } else {
        for (uint64_t r = 0; r < rows; ++r) {
            RowOut(e, pRows != nullptr ? pRows + r * uStride : nullptr);
        }
    }
    return e.outFailed ? kErrNoMemory : 0;
}

int32_t JBIGImageEnd(void *hEncoder) {
    auto *enc = static_cast<Encoder *>(hEncoder);
    if (enc == nullptr || !enc->active) {
        Log(IMO_LOG_ERROR, kFnEnd, "No image begun on encoder");
        return kErrBadArg;
    }
    Encoder &e = *enc;
    if (e.ahead != nullptr) AheadFinish(e);
    // A page that received fewer rows than its height is completed with blank rows.
    if (e.worker != nullptr) {
        if (e.rowsDone < e.height) RowsOut(e, nullptr, static_cast<uint32_t>(e.height - e.rowsDone), 0);
        Collect(e, true);
    }
    while (e.rowsDone < e.height) RowOut(e, nullptr);
    AreaClose(e);
    e.active = false;
    if (e.workerFailed) {
        Log(IMO_LOG_ERROR, kFnEnd, "Image data lost: no memory for coded data");
        return kErrNoMemory;
    }
    if (e.outFailed) {
        Log(IMO_LOG_ERROR, kFnEnd, "Image data lost: no output area");
        return kErrNoMemory;
    }
    return 0;
}

int32_t JBIGImageFlush(void *hEncoder) {
    auto *enc = static_cast<Encoder *>(hEncoder);
    if (enc == nullptr) return kErrBadArg;
    // The bytes so far are those of the rows so far: coded here from now on.
    AheadGiveUp(*enc);
    if (enc->worker != nullptr && enc->active) Collect(*enc, true);
    AreaClose(*enc);
    return enc->outFailed ? kErrNoMemory : 0;
}

}  // namespace imx
