// imxJbigT85.h: our own T.85 encoder core: one bi-level image, single layer,
// sequential, typical prediction on, stripes of a fixed height, three-line
// template with an adaptive pixel up to 8 columns to the left. It writes coded
// bytes straight into the caller's output area (T85Sink) and knows nothing of
// the engine's slots or its log, so that tests and fuzz targets can drive it
// directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace imx {

// The free part of the output area in hand. When it is full the encoder calls
// more, which must leave room for at least one byte (a scratch area when no
// more output can be taken).
struct T85Sink {
    uint8_t *pos = nullptr;
    uint8_t *end = nullptr;
    void (*more)(T85Sink *sink) = nullptr;
    void *ctx = nullptr;
};

class T85Encoder {
public:
    static constexpr size_t kHeaderSize = 20;  // bi-level image header
    static constexpr uint32_t kAtMax = 8;      // adaptive pixel: at most 8 columns to the left

    T85Encoder() = default;
    ~T85Encoder();
    T85Encoder(const T85Encoder &) = delete;
    T85Encoder &operator=(const T85Encoder &) = delete;

    // Row storage for images up to maxWidth pixels; false when memory runs out.
    bool Reserve(uint32_t maxWidth);

    // Starts an image (width <= the reserved width, height >= 1, stripeRows >= 1)
    // and gives its header; the coded data goes to sink as rows come.
    void Begin(uint32_t width, uint32_t height, uint32_t stripeRows, T85Sink *sink, uint8_t header[kHeaderSize]);

    // Codes the next row: (width + 7) / 8 bytes, bit 7 of the first byte the left
    // pixel (bits past the width are ignored); null is a blank row. Rows past the
    // height are ignored; the last row ends the image's data.
    void AddRow(const uint8_t *row);

    // Whether the row coder built for BMI2 and LZCNT may be used where the
    // processor has them and its bit gather is fast (the default); both give
    // the same bytes.
    void AllowProcessorExtensions(bool allow) { bmi_ = allow && HasBmi(); }

    uint32_t RowsDone() const { return y_; }
    uint32_t Height() const { return height_; }

private:
    // Arithmetic coder registers, kept in locals while a row is coded. A (below
    // 0x10000) is 64 bits wide: the batched coder compares it with 64-bit sums,
    // which would otherwise take a second register for it widened.
    struct Regs {
        uint64_t a;
        uint32_t c;
        int32_t ct;
    };

    void StripeStart();
    void StripeEnd();
    void Decide();
    void ByteOut(uint32_t temp);
    void Emit(uint8_t v) {
        if (sink_->pos == sink_->end) sink_->more(sink_);
        *sink_->pos++ = v;
    }
    void EmitStuffed(uint32_t v) {
        Emit(uint8_t(v));
        if (v == 0xFF) Emit(0x00);
    }
    // Code and RunMps work on registers the caller keeps in locals: they are
    // always inlined, and the rare byte output takes them one by one and gives
    // them back by value.
    // kMirror: the decision also keeps runTab_ up to date.
    template <bool kMirror = false>
    [[gnu::always_inline]] inline uint32_t Code(Regs &r, uint32_t ctx, uint32_t pix);
    [[gnu::always_inline]] inline uint32_t CodeMoving(Regs &r, uint32_t ctx, uint32_t pix);
    [[gnu::always_inline]] inline void Renorm(Regs &r, uint32_t an);
    [[gnu::noinline]] Regs RenormOut(uint32_t c, int32_t ct, uint32_t a, int n);
    template <bool kMirror>
    [[gnu::always_inline]] inline void RunMps(Regs &r, uint32_t ctx, uint64_t n);
    template <bool kAt>
    [[gnu::always_inline]] inline void CodeRowPlain(Regs &r, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2);
    // kPext: the indices by the processor's bit gather (the BMI2 build).
    template <bool kAt, bool kPext>
    [[gnu::always_inline]] inline void CodeRowBatched(Regs &r, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2);
    template <bool kAt, bool kSkewed, bool kPext>
    [[gnu::always_inline]] inline void CodeRowBody(Regs &r, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2);
    void BuildRunTab();
    [[gnu::always_inline]] inline void SetRunPair(uint32_t ctx, uint64_t white);
    template <bool kAt, bool kSkewed>
    void CodeRow(Regs &r, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2);
    template <bool kAt, bool kSkewed>
    void CodeRowBmi(Regs &r, const uint8_t *r0, const uint8_t *r1, const uint8_t *r2);
    static bool HasBmi();
    void CountRow();
    template <bool kMirror>
    [[gnu::always_inline]] inline void WhiteRun(Regs &r, uint64_t n);

    // Image.
    bool bmi_ = HasBmi();  // the row coder built for BMI2 and LZCNT may run
    bool skewed_ = false;  // the last row's decisions were mostly MPS without renormalisation (batched coder)
    uint32_t maxWidth_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t l0_ = 1;
    uint32_t rowBytes_ = 0;
    uint8_t lastMask_ = 0xFF;
    uint32_t y_ = 0;
    uint32_t inStripe_ = 0;  // rows of the current stripe coded so far
    T85Sink *sink_ = nullptr;

    // Three rows (current, previous, the one before), each with zero guard bytes
    // before and after, so that windows of the rows may be read past either end.
    uint8_t *buf_ = nullptr;
    size_t rowStride_ = 0;
    uint8_t *rows_[3] = {nullptr, nullptr, nullptr};

    // Probability state per context: the coder table's entry for its state and MPS.
    uint32_t st_[1024] = {};
    // The same per context and pixel value (index context << 1 | pixel) for the
    // batched coder: Qe in bits 0..15 and, at bit 32, whether the pixel is the
    // LPS. Valid while runTabValid_; only the batched rows keep it up to date.
    uint64_t runTab_[2048] = {};
    bool runTabValid_ = false;
    uint64_t atMasks_[8] = {};  // the bit gather's masks for the adaptive pixel at tx_ (batched coder)

    // Coder state between rows.
    Regs regs_{0x10000, 0, 11};
    int32_t buffer_ = -1;  // byte held back for a carry; -1 none
    uint32_t sc_ = 0;      // 0xFF bytes held back after it

    // Typical prediction.
    bool prevTypical_ = false;

    // Adaptive template.
    uint32_t tx_ = 0;
    int32_t newTx_ = -1;  // -1: undetermined in this stripe
    uint64_t cnt_[kAtMax + 1] = {};
    uint64_t cAll_ = 0;
};

}  // namespace imx
