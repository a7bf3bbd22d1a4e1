// inflateSkipFast: the inner loops of the inflate engine for the bulk of a compressed block.
// `inflate_fast` decodes and writes, `inflate_fast_skip` decodes and only counts; both are
// one loop, `FastLoop`, told at compile time which of the two it is. They run
// in mode kLen while at least 8 input bytes and room for a longest match remain, read the
// input 64 bits at a time and stop at a whole symbol. On the way out they give back the
// whole bytes they took but did not use, so the stream is left exactly as the byte-at-a-time
// state machine would leave it at the same symbol.
#include <cstring>

#include "inflateSkipState.h"

namespace imo::inflate {

namespace {

inline uint64_t Load64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t Mask(unsigned n) { return (uint64_t{1} << n) - 1; }

// Tops the bit buffer up to at least 56 bits with one 8-byte load; the bytes whose bits fit
// are taken. Needs 8 readable bytes at `in`.
inline void Refill(const unsigned char *&in, uint64_t &hold, unsigned &bits) {
    hold |= Load64(in) << bits;
    in += (63 - bits) >> 3;
    bits |= 56;
}

// Looks the next code up in `table` (root width `root`, at most 15 bits long) and passes over it.
inline Code Decode(const Code *table, uint64_t rootMask, uint64_t &hold, unsigned &bits) {
    Code e = table[hold & rootMask];
    if (e.op & kOpLink) {
        hold >>= e.bits;
        bits -= e.bits;
        e = table[e.val + (hold & Mask(e.op & kOpExtraMask))];
    }
    hold >>= e.bits;
    bits -= e.bits;
    return e;
}

// Gives back the whole bytes held in the bit buffer and stores the stream position.
inline void Finish(z_streamp strm, InflateState *s, const unsigned char *in, uint64_t hold, unsigned bits) {
    in -= bits >> 3;
    bits &= 7;
    hold &= Mask(bits);
    strm->avail_in -= static_cast<unsigned>(in - strm->next_in);
    strm->next_in = const_cast<unsigned char *>(in);
    s->hold = hold;
    s->bits = bits;
}

// Copies a match of `len` bytes from `dist` bytes back within the output. With a distance of
// at least 8 it moves 8 bytes at a time and may write up to 7 bytes past the match, inside the
// room the fast loop keeps.
inline unsigned char *CopyMatch(unsigned char *out, unsigned dist, unsigned len) {
    const unsigned char *from = out - dist;
    unsigned char *const end = out + len;
    if (dist >= 8) {
        do {
            std::memcpy(out, from, 8);
            out += 8;
            from += 8;
        } while (out < end);
    } else if (dist == 1) {
        std::memset(out, *from, len);
    } else {
        do {
            *out++ = *from++;
        } while (out < end);
    }
    return end;
}

// Copies the part of a match that lies in the window, `back` bytes before the first byte
// this call produced, and the rest from this call's own output. Returns the new end.
// Inlined by force: as a call it costs the writing loop about 2 % more instructions.
[[gnu::always_inline]] inline unsigned char *CopyFromWindow(const InflateState *s, unsigned char *out,
                                                            const unsigned char *beg, unsigned back, unsigned len) {
    unsigned n = back < len ? back : len;
    len -= n;
    unsigned pos = s->wnext >= back ? s->wnext - back : s->wnext + s->wsize - back;
    while (n > 0) {
        const unsigned run = n < s->wsize - pos ? n : s->wsize - pos;
        std::memcpy(out, s->window + pos, run);
        out += run;
        n -= run;
        pos = 0;
    }
    if (len > 0) {
        // The rest follows on from the first byte of this call's output, behind `out`.
        const unsigned char *from = beg;
        do {
            *out++ = *from++;
        } while (--len);
    }
    return out;
}

// The loop of both variants. Decoding is the same; what differs is what a literal or a
// match does with the output: kSkip counts it down in avail_out and leaves next_out alone
// (it may be null), and neither reads nor checks the window, since nothing is copied.
template <bool kSkip>
void FastLoop(z_streamp strm, InflateState *s, unsigned start) {
    const unsigned char *in = strm->next_in;
    const unsigned char *const inEnd = in + strm->avail_in;
    // Skipping: the bytes that may still be passed over. Writing: the next byte, the end of
    // the room and the first byte this call produced.
    unsigned left = kSkip ? strm->avail_out : 0;
    unsigned char *out = nullptr;
    unsigned char *outEnd = nullptr;
    unsigned char *beg = nullptr;
    if constexpr (!kSkip) {
        out = strm->next_out;
        outEnd = out + strm->avail_out;
        beg = out - (start - strm->avail_out);
    }
    uint64_t hold = s->hold;
    unsigned bits = s->bits;
    const Code *const lcode = s->lencode;
    const Code *const dcode = s->distcode;
    const uint64_t lmask = Mask(s->lenbits);
    const uint64_t dmask = Mask(s->distbits);

    auto roomLeft = [&]() {
        if constexpr (kSkip)
            return left >= kFastSkipMinOut;
        else
            return outEnd - out >= static_cast<ptrdiff_t>(kFastMinOut);
    };
    auto literal = [&](unsigned value) {
        if constexpr (kSkip)
            --left;
        else
            *out++ = static_cast<unsigned char>(value);
    };

    while (inEnd - in >= 8 && roomLeft()) {
        Refill(in, hold, bits);
        Code e = Decode(lcode, lmask, hold, bits);
        if (e.op == kOpLiteral) {
            literal(e.val);
            // A second literal fits in the bits left (at least 41).
            e = lcode[hold & lmask];
            if (e.op == kOpLiteral) {
                hold >>= e.bits;
                bits -= e.bits;
                literal(e.val);
            }
            continue;
        }
        if (!(e.op & kOpBase)) {
            if (e.op & kOpEnd) {
                s->mode = Mode::kType;
            } else {
                strm->msg = const_cast<char *>("invalid literal/length code");
                s->mode = Mode::kBad;
            }
            break;
        }
        const unsigned len = e.val + static_cast<unsigned>(hold & Mask(e.op & kOpExtraMask));
        hold >>= e.op & kOpExtraMask;
        bits -= e.op & kOpExtraMask;
        e = Decode(dcode, dmask, hold, bits);
        if (!(e.op & kOpBase)) {
            strm->msg = const_cast<char *>("invalid distance code");
            s->mode = Mode::kBad;
            break;
        }
        const unsigned dist = e.val + static_cast<unsigned>(hold & Mask(e.op & kOpExtraMask));
        hold >>= e.op & kOpExtraMask;
        bits -= e.op & kOpExtraMask;

        if constexpr (kSkip) {
            static_cast<void>(dist);  // no history is read
            left -= len;
        } else {
            const auto produced = static_cast<unsigned>(out - beg);
            if (dist <= produced) {
                out = CopyMatch(out, dist, len);
                continue;
            }
            // The match starts in the window: `back` bytes before this call's output.
            const unsigned back = dist - produced;
            if (back > s->whave) {
                strm->msg = const_cast<char *>("invalid distance too far back");
                s->mode = Mode::kBad;
                break;
            }
            out = CopyFromWindow(s, out, beg, back, len);
        }
    }
    if constexpr (kSkip) {
        strm->avail_out = left;
    } else {
        strm->next_out = out;
        strm->avail_out = static_cast<unsigned>(outEnd - out);
    }
    Finish(strm, s, in, hold, bits);
}

}  // namespace

void inflate_fast(z_streamp strm, InflateState *s, unsigned start) { FastLoop<false>(strm, s, start); }

void inflate_fast_skip(z_streamp strm, InflateState *s) { FastLoop<true>(strm, s, 0); }

}  // namespace imo::inflate
