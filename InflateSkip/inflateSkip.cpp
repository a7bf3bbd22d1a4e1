// inflateSkip: our inflate engine with the zlib stream interface (RFC 1950 wrapper, RFC 1951
// data), behaving as zlib 1.2.6 built without gzip decoding, and the skipping variant that
// counts the bytes it would produce without storing them. Owns set-up, reset, tear-down and
// the state machine of both; the tables live in inflateSkipTables.h, the fast inner loops in
// inflateSkipFast.cpp.
#include "inflateSkip.h"

#include <cstring>

#include "inflateSkipState.h"
#include "palMemory.h"

namespace imo::inflate {

namespace {

// Built at compile time and never written to, so every stream can point at the same tables. A
// block of type 1 only has to set lencode and distcode to them.
constexpr FixedTables kFixed = MakeFixedTables();

// Widening both factors before the multiplication keeps the product exact: 65536 items of 65536
// bytes give 4294967296, where a 32-bit product would wrap to 0.
voidpf DefaultAlloc(voidpf, uInt items, uInt size) {
    return PalAlloc(static_cast<uint64_t>(items) * static_cast<uint64_t>(size));
}
void DefaultFree(voidpf, voidpf p) { PalFree(p); }

// Puts the stream back before its header without touching wrap, wbits or the window buffer, so the
// same set-up serves the next stream. The check value is not set here; kHead or kDict does that.
int Reset(z_streamp strm, InflateState *s) {
    strm->total_in = strm->total_out = s->total = 0;
    strm->msg = Z_NULL;
    strm->adler = 1;
    s->mode = Mode::kHead;
    s->last = 0;
    s->havedict = 0;
    s->skipped = 0;
    // A size of 0 marks the window as unused. The buffer stays allocated, and UpdateWindow starts
    // it afresh, so nothing from the previous stream can be reached by a match.
    s->wsize = 0;
    s->whave = 0;
    s->wnext = 0;
    s->hold = 0;
    s->bits = 0;
    s->length = s->offset = s->extra = 0;
    s->lencode = s->lenTable;
    s->distcode = s->distTable;
    s->lenbits = s->distbits = 0;
    return Z_OK;
}

// Window bits: 8..15 zlib-wrapped, 0 take the size from the zlib header, -8..-15 raw deflate
// data. Anything else, gzip requests (16 and above) included, is refused. Called at set-up only,
// before any window exists.
int Reset2(z_streamp strm, InflateState *s, int windowBits) {
    // The sign carries the wrapper choice and is taken off before the range test. For example, -12
    // becomes wrap 0 with 12 window bits, while 31 keeps wrap 1 and is refused below.
    int wrap = 1;
    if (windowBits < 0) {
        if (windowBits < -15) return Z_STREAM_ERROR;
        wrap = 0;
        windowBits = -windowBits;
    }
    if (windowBits != 0 && (windowBits < 8 || windowBits > 15)) return Z_STREAM_ERROR;
    s->wrap = wrap;
    s->wbits = static_cast<unsigned>(windowBits);
    return Reset(strm, s);
}

// Appends the `n` bytes before `end` to the window, allocating it on first use. Returns false
// when the allocation fails.
bool UpdateWindow(z_streamp strm, InflateState *s, const unsigned char *end, unsigned n) {
    if (s->window == Z_NULL) {
        s->window = static_cast<unsigned char *>(strm->zalloc(strm->opaque, 1u << s->wbits, 1));
        if (s->window == Z_NULL) return false;
    }
    if (s->wsize == 0) {
        s->wsize = 1u << s->wbits;
        s->wnext = 0;
        s->whave = 0;
    }
    // Output at least as long as the window replaces all of it, so only its last wsize bytes are
    // kept. The oldest byte is then at index 0, which is also where the next write goes.
    if (n >= s->wsize) {
        std::memcpy(s->window, end - s->wsize, s->wsize);
        s->wnext = 0;
        s->whave = s->wsize;
        return true;
    }
    // The window is a ring and wnext its write position, so the copy may fall into two parts. With
    // wsize 32768, wnext 32000 and n 1000, 768 bytes go to the end, 232 to the start, and wnext
    // becomes 232.
    const unsigned first = n < s->wsize - s->wnext ? n : s->wsize - s->wnext;
    std::memcpy(s->window + s->wnext, end - n, first);
    std::memcpy(s->window, end - n + first, n - first);
    s->wnext = (s->wnext + n) % s->wsize;
    // Grows until the ring is full and then stays at wsize. It is the limit for how far back a
    // match may reach.
    s->whave = s->whave + n < s->wsize ? s->whave + n : s->wsize;
    return true;
}

// The check values of the zlib wrapper are stored high byte first, but the bit buffer fills from
// the low end. The bytes 11 22 33 44 (hex) sit in hold as 0x44332211 and come out as 0x11223344.
inline unsigned long Swap32(uint64_t v) {
    const auto x = static_cast<uint32_t>(v);
    return ((x >> 24) & 0xff) | ((x >> 8) & 0xff00) | ((x & 0xff00) << 8) | ((x & 0xff) << 24);
}

// The state machine of inflate (kSkip false) and of inflate_skip (kSkip true). Both read the
// input bit by bit exactly alike: a mode takes bytes one at a time only until it has the bits
// it waits for, so every return leaves the same input position, bit buffer and mode. The
// skipping run writes nothing: literals, matches and stored bytes only count down avail_out.
template <bool kSkip>
int Run(z_streamp strm, InflateState *s, int flush) {
    if (s->mode == Mode::kType) s->mode = Mode::kTypeDo;  // a new call passes the boundary it stopped at

    // The position lives in locals while the loop runs. Whatever leaves the loop with progress
    // made, or hands the stream to the fast loops, has to store it with save() first.
    const unsigned char *next = strm->next_in;
    unsigned have = strm->avail_in;
    unsigned char *put = kSkip ? nullptr : strm->next_out;
    unsigned left = strm->avail_out;
    uint64_t hold = s->hold;
    unsigned bits = s->bits;
    const unsigned in = have;
    const unsigned outStart = left;  // room at the start of the call
    unsigned out = left;             // room when the bytes produced were last accounted for
    int ret = Z_OK;

    // New bytes go in above the bits already held, so the next bit of the stream is always bit 0.
    // The bits above `bits` must be zero for the OR to work, and drop() keeps them so by shifting
    // zeros in.
    auto pull = [&]() -> bool {
        if (have == 0) return false;
        --have;
        hold |= static_cast<uint64_t>(*next++) << bits;
        bits += 8;
        return true;
    };
    // Bytes pulled before the input ran out stay in hold, and no bits are dropped. The caller can
    // leave in the same mode, and the next call asks again with those bits already there.
    auto need = [&](unsigned n) -> bool {
        while (bits < n)
            if (!pull()) return false;
        return true;
    };
    auto peek = [&](unsigned n) -> unsigned { return static_cast<unsigned>(hold & ((uint64_t{1} << n) - 1)); };
    auto drop = [&](unsigned n) {
        hold >>= n;
        bits -= n;
    };
    // Takes input until the code at the bit position is known, then passes over it.
    auto decode = [&](const Code *table, unsigned root, Code &e) -> bool {
        for (;;) {
            e = table[peek(root)];
            if (e.bits <= bits) break;
            if (!pull()) return false;
        }
        // The code is longer than the root width: its first `root` bits choose a second table, and
        // the bits after them index it. Both parts are dropped together, once the second is known
        // too.
        if (e.op & kOpLink) {
            const Code link = e;
            const uint64_t subMask = (uint64_t{1} << (link.op & kOpExtraMask)) - 1;
            for (;;) {
                e = table[link.val + ((hold >> root) & subMask)];
                if (root + e.bits <= bits) break;
                if (!pull()) return false;
            }
            drop(root);
        }
        drop(e.bits);
        return true;
    };
    auto bad = [&](const char *msg) {
        strm->msg = const_cast<char *>(msg);
        s->mode = Mode::kBad;
    };
    auto save = [&]() {
        strm->next_in = const_cast<unsigned char *>(next);
        strm->avail_in = have;
        if constexpr (!kSkip) strm->next_out = put;
        strm->avail_out = left;
        s->hold = hold;
        s->bits = bits;
    };
    // Counterpart of save(), needed after the fast loops because they advance the position in strm
    // and s, which leaves the locals out of date.
    auto load = [&]() {
        next = strm->next_in;
        have = strm->avail_in;
        if constexpr (!kSkip) put = strm->next_out;
        left = strm->avail_out;
        hold = s->hold;
        bits = s->bits;
    };

    // A `break` inside a case leaves only the switch, so the loop goes round again with the new
    // mode. The loop itself ends by `goto leave` or by a return.
    for (;;) switch (s->mode) {
        case Mode::kHead: {
            if (s->wrap == 0) {
                s->mode = Mode::kTypeDo;
                break;
            }
            if (!need(16)) goto leave;
            // The two header bytes, read as one number with the first byte high, must be a
            // multiple of 31. The common pair 78 9C (hex) gives 30876, which is 31 times 996.
            if (((peek(8) << 8) + ((hold >> 8) & 0xff)) % 31) {
                bad("incorrect header check");
                break;
            }
            if (peek(4) != Z_DEFLATED) {
                bad("unknown compression method");
                break;
            }
            drop(4);
            // The upper half of the first byte is the window size less 8 in bits: 7 in the byte 78
            // (hex) means 15. A size fixed at set-up is kept even if the header asks for less;
            // only a larger one is refused.
            const unsigned len = peek(4) + 8;
            if (s->wbits == 0) {
                s->wbits = len;
            } else if (len > s->wbits) {
                bad("invalid window size");
                break;
            }
            strm->adler = s->check = 1;
            // Four bits are already dropped, so 0x200 tests bit 5 of the second header byte, the
            // flag for a preset dictionary.
            s->mode = (hold & 0x200) ? Mode::kDictId : Mode::kType;
            hold = 0;
            bits = 0;
            break;
        }
        case Mode::kDictId:
            if (!need(32)) goto leave;
            // Shows the caller which dictionary the stream wants, through strm->adler. The running
            // check goes back to 1 only once the dictionary is there.
            strm->adler = s->check = Swap32(hold);
            hold = 0;
            bits = 0;
            s->mode = Mode::kDict;
            [[fallthrough]];
        case Mode::kDict:
            // The mode stays kDict, so a further call comes straight back to this test without
            // reading the identifier again.
            if (s->havedict == 0) {
                save();
                return Z_NEED_DICT;
            }
            strm->adler = s->check = 1;
            s->mode = Mode::kType;
            [[fallthrough]];
        case Mode::kType:
            // Stops between blocks before any bit of the next header is taken. This also happens
            // right after the zlib header and after the last block. The next call turns kType into
            // kTypeDo and so gets past it.
            if (flush == Z_BLOCK || flush == Z_TREES) goto leave;
            [[fallthrough]];
        case Mode::kTypeDo:
            if (s->last) {
                // The trailer starts on a byte boundary, so the rest of the last block's final
                // byte is passed over.
                drop(bits & 7);
                s->mode = Mode::kCheck;
                break;
            }
            if (!need(3)) goto leave;
            s->last = static_cast<int>(peek(1));
            drop(1);
            switch (peek(2)) {
            case 0: s->mode = Mode::kStored; break;
            case 1:
                s->lencode = kFixed.len.data();
                s->lenbits = kFixed.lenRoot;
                s->distcode = kFixed.dist.data();
                s->distbits = kFixed.distRoot;
                s->mode = Mode::kLenStart;
                // This exit skips the common drop(2) below the inner switch, so it must drop the
                // two type bits itself; otherwise the next call would read them as the start of a
                // code.
                if (flush == Z_TREES) {
                    drop(2);
                    goto leave;
                }
                break;
            case 2: s->mode = Mode::kTable; break;
            default: bad("invalid block type"); break;
            }
            drop(2);
            break;
        case Mode::kStored:
            // Safe to repeat when the mode is entered again for lack of input: after the first
            // time only whole bytes are added, so bits & 7 is 0.
            drop(bits & 7);
            if (!need(32)) goto leave;
            // The second 16 bits must be the complement of the first. For a block of 5 bytes hold
            // is 0xFFFA0005, and 0xFFFA ^ 0xFFFF gives 5 again.
            if ((hold & 0xffff) != (((hold >> 16) & 0xffff) ^ 0xffff)) {
                bad("invalid stored block lengths");
                break;
            }
            s->length = static_cast<unsigned>(hold & 0xffff);
            hold = 0;
            bits = 0;
            s->mode = Mode::kCopyStart;
            if (flush == Z_TREES) goto leave;
            [[fallthrough]];
        case Mode::kCopyStart: s->mode = Mode::kCopy; [[fallthrough]];
        case Mode::kCopy: {
            // One pass moves as much as the block, the input and the room all allow. The loop then
            // comes back here, either to finish the block at length 0 or to leave because one side
            // is used up.
            unsigned copy = s->length;
            if (copy == 0) {
                s->mode = Mode::kType;
                break;
            }
            if (copy > have) copy = have;
            if (copy > left) copy = left;
            if (copy == 0) goto leave;
            if constexpr (!kSkip) {
                std::memcpy(put, next, copy);
                put += copy;
            }
            next += copy;
            have -= copy;
            left -= copy;
            s->length -= copy;
            break;
        }
        case Mode::kTable:
            if (!need(14)) goto leave;
            // Five bits can give up to 288 and 32 symbols, more than the 286 and 30 accepted
            // below. The test comes before any length is stored.
            s->nlen = peek(5) + 257;
            drop(5);
            s->ndist = peek(5) + 1;
            drop(5);
            s->ncode = peek(4) + 4;
            drop(4);
            if (s->nlen > 286 || s->ndist > 30) {
                bad("too many length or distance symbols");
                break;
            }
            s->have = 0;
            s->mode = Mode::kLenLens;
            [[fallthrough]];
        case Mode::kLenLens: {
            // s->have is kept in the state, so a call that runs out of input resumes at the next
            // length. The lengths come in the order of kCodeLenOrder, and those not sent count as
            // 0, meaning an unused symbol.
            while (s->have < s->ncode) {
                if (!need(3)) goto leave;
                s->lens[kCodeLenOrder[s->have++]] = static_cast<uint16_t>(peek(3));
                drop(3);
            }
            while (s->have < 19) s->lens[kCodeLenOrder[s->have++]] = 0;
            s->lenbits = kCodeLenRoot;
            // lenbits goes in as the root width wanted and is passed by address, so the lookups
            // that follow must use the value left in it.
            if (inflate_table(CodeType::kCodeLengths, s->lens, 19, s->codeLenTable, kCodeLenTableSize, &s->lenbits)) {
                bad("invalid code lengths set");
                break;
            }
            s->lencode = s->codeLenTable;
            s->have = 0;
            s->mode = Mode::kCodeLens;
            [[fallthrough]];
        }
        case Mode::kCodeLens: {
            // Literal/length and distance lengths form one sequence, so a repeat may run across
            // the border between them. They overwrite the lengths in s->lens read before, which is
            // fine because the table made from those is already built.
            const unsigned total = s->nlen + s->ndist;
            bool failed = false;
            while (s->have < total) {
                Code e{};
                for (;;) {
                    e = s->lencode[peek(s->lenbits)];
                    if (e.bits <= bits) break;
                    if (!pull()) goto leave;
                }
                if (e.val < 16) {
                    drop(e.bits);
                    s->lens[s->have++] = e.val;
                    continue;
                }
                unsigned len = 0;
                unsigned copy = 0;
                if (e.val == 16) {
                    // Asks for the code and its extra bits together before dropping either. If
                    // input runs out in between, the next call decodes the same repeat code again.
                    if (!need(e.bits + 2)) goto leave;
                    drop(e.bits);
                    if (s->have == 0) {
                        bad("invalid bit length repeat");
                        failed = true;
                        break;
                    }
                    // Repeats the previous length 3 to 6 times: extra bits of value 2 give 5
                    // copies. The two other repeat codes leave len at 0 and write runs of 3 to 10
                    // or 11 to 138 zeros.
                    len = s->lens[s->have - 1];
                    copy = 3 + peek(2);
                    drop(2);
                } else if (e.val == 17) {
                    if (!need(e.bits + 3)) goto leave;
                    drop(e.bits);
                    copy = 3 + peek(3);
                    drop(3);
                } else {
                    if (!need(e.bits + 7)) goto leave;
                    drop(e.bits);
                    copy = 11 + peek(7);
                    drop(7);
                }
                if (s->have + copy > total) {
                    bad("invalid bit length repeat");
                    failed = true;
                    break;
                }
                while (copy--) s->lens[s->have++] = static_cast<uint16_t>(len);
            }
            // The `break` on an error above leaves only the while loop; this one leaves the case,
            // before tables are built from an incomplete set.
            if (failed) break;
            // Symbol 256 ends a block. Without a code for it, the block could not be brought to an
            // end.
            if (s->lens[256] == 0) {
                bad("invalid code -- missing end-of-block");
                break;
            }
            s->lenbits = kLenRoot;
            if (inflate_table(CodeType::kLengths, s->lens, s->nlen, s->lenTable, kLenTableSize, &s->lenbits)) {
                bad("invalid literal/lengths set");
                break;
            }
            s->lencode = s->lenTable;
            s->distbits = kDistRoot;
            // The distance lengths follow directly after the nlen literal/length ones, hence the
            // offset into the same array.
            if (inflate_table(CodeType::kDistances, s->lens + s->nlen, s->ndist, s->distTable, kDistTableSize,
                              &s->distbits)) {
                bad("invalid distances set");
                break;
            }
            s->distcode = s->distTable;
            s->mode = Mode::kLenStart;
            if (flush == Z_TREES) goto leave;
            [[fallthrough]];
        }
        case Mode::kLenStart: s->mode = Mode::kLen; [[fallthrough]];
        case Mode::kLen: {
            // With plenty of input and room the fast loop takes over. It may come back with the
            // mode changed to kType or kBad, or still kLen near the end of a buffer, where single
            // steps finish the work. The writing variant gets `out` so that it can tell how many
            // bytes this call has already produced.
            if (have >= kFastMinIn && left >= (kSkip ? kFastSkipMinOut : kFastMinOut)) {
                save();
                if constexpr (kSkip)
                    inflate_fast_skip(strm, s);
                else
                    inflate_fast(strm, s, out);
                load();
                break;
            }
            Code e{};
            if (!decode(s->lencode, s->lenbits, e)) goto leave;
            // The field has two uses: the byte itself for a literal, the base length for a match.
            // It is in the state because kLit and kMatch may have to wait for room until a later
            // call.
            s->length = e.val;
            if (e.op == kOpLiteral) {
                s->mode = Mode::kLit;
                break;
            }
            if (e.op & kOpEnd) {
                s->mode = Mode::kType;
                break;
            }
            if (e.op & kOpInvalid) {
                bad("invalid literal/length code");
                break;
            }
            s->extra = e.op & kOpExtraMask;
            s->mode = Mode::kLenExt;
            [[fallthrough]];
        }
        case Mode::kLenExt:
            if (s->extra) {
                if (!need(s->extra)) goto leave;
                s->length += peek(s->extra);
                drop(s->extra);
            }
            s->mode = Mode::kDist;
            [[fallthrough]];
        case Mode::kDist: {
            Code e{};
            if (!decode(s->distcode, s->distbits, e)) goto leave;
            if (e.op & kOpInvalid) {
                bad("invalid distance code");
                break;
            }
            s->offset = e.val;
            s->extra = e.op & kOpExtraMask;
            s->mode = Mode::kDistExt;
            [[fallthrough]];
        }
        case Mode::kDistExt:
            if (s->extra) {
                if (!need(s->extra)) goto leave;
                s->offset += peek(s->extra);
                drop(s->extra);
            }
            s->mode = Mode::kMatch;
            [[fallthrough]];
        case Mode::kMatch: {
            if (left == 0) goto leave;
            unsigned copy = 0;
            if constexpr (kSkip) {
                // The distance is not compared with any history: nothing is read.
                copy = s->length < left ? s->length : left;
                left -= copy;
                s->length -= copy;
            } else {
                const unsigned char *from = nullptr;
                // A match is copied in pieces, one per pass. Take offset 100, length 120, 30 bytes
                // produced, wnext 20 and a full window: 70 bytes back reach past the window's
                // start, so 50 come from its end. The next pass has 80 produced and takes 20 from
                // index 0; the last has 100 produced and takes 50 from the output.
                copy = out - left;  // bytes produced by this call so far
                if (s->offset > copy) {
                    copy = s->offset - copy;  // bytes back into the window
                    if (copy > s->whave) {
                        bad("invalid distance too far back");
                        break;
                    }
                    if (copy > s->wnext) {
                        copy -= s->wnext;
                        from = s->window + (s->wsize - copy);
                    } else {
                        from = s->window + (s->wnext - copy);
                    }
                    if (copy > s->length) copy = s->length;
                } else {
                    from = put - s->offset;
                    copy = s->length;
                }
                if (copy > left) copy = left;
                left -= copy;
                s->length -= copy;
                // Byte by byte, because source and target may overlap: with offset 1 each byte
                // copied is the source of the next. The count is at least 1 here, which a loop
                // testing at its end relies on.
                do {
                    *put++ = *from++;
                } while (--copy);
            }
            if (s->length == 0) s->mode = Mode::kLen;
            break;
        }
        case Mode::kLit:
            if (left == 0) goto leave;
            if constexpr (!kSkip) *put++ = static_cast<unsigned char>(s->length);
            left--;
            s->mode = Mode::kLen;
            break;
        case Mode::kCheck:
            if (s->wrap) {
                if (!need(32)) goto leave;
                // Output of this call not yet counted must enter the check before it is compared.
                // Setting `out` to `left` afterwards keeps the code at `leave` from counting the
                // same bytes twice.
                const unsigned produced = out - left;
                strm->total_out += produced;
                s->total += produced;
                if constexpr (kSkip) {
                    if (produced) s->skipped = 1;
                } else {
                    if (produced) strm->adler = s->check = Adler32(s->check, put - produced, produced);
                }
                out = left;
                // Once bytes were passed over the check value is unknown: the trailer is read
                // and taken as it is, so a valid stream is never reported as corrupt.
                if (!s->skipped && Swap32(hold) != s->check) {
                    bad("incorrect data check");
                    break;
                }
                hold = 0;
                bits = 0;
            }
            s->mode = Mode::kDone;
            [[fallthrough]];
        // The mode is kept, so further calls report the end again; kBad likewise repeats its error
        // until the stream is reset.
        case Mode::kDone: ret = Z_STREAM_END; goto leave;
        case Mode::kBad: ret = Z_DATA_ERROR; goto leave;
        case Mode::kMem: return Z_MEM_ERROR;
        default: return Z_STREAM_ERROR;
        }

leave:
    save();
    if constexpr (kSkip) {
        // next_out may be null: it only moves, as an address, by the bytes passed over.
        strm->next_out = reinterpret_cast<Bytef *>(reinterpret_cast<uintptr_t>(strm->next_out) + (outStart - left));
        if (outStart != left) {
            s->skipped = 1;
            s->whave = 0;  // the bytes before the skipped ones are no history of what follows
            s->wnext = 0;
        }
    } else {
        // A window in use is updated on every exit. A first one is made only if output was
        // produced and a later call may need it: ending the stream under Z_FINISH in a single call
        // never allocates it. The comparisons rely on the order of the Mode values.
        if (s->wsize || (out != left && s->mode < Mode::kBad && (s->mode < Mode::kCheck || flush != Z_FINISH)))
            if (!UpdateWindow(strm, s, put, out - left)) {
                s->mode = Mode::kMem;
                return Z_MEM_ERROR;
            }
    }
    // Input is counted for the whole call, output only since the last accounting, as kCheck may
    // already have added its part to the totals.
    const unsigned inUsed = in - have;
    const unsigned outUsed = out - left;
    strm->total_in += inUsed;
    strm->total_out += outUsed;
    s->total += outUsed;
    if constexpr (!kSkip)
        if (s->wrap && outUsed) strm->adler = s->check = Adler32(s->check, put - outUsed, outUsed);
    // Tells the caller where it stopped: the number of unused bits, plus 64 in the last block, 128
    // at a block boundary and 256 right after a block header. Five bits left after the header of
    // the last block give 5 + 64 + 256 = 325.
    strm->data_type = static_cast<int>(bits) + (s->last ? 64 : 0) + (s->mode == Mode::kType ? 128 : 0) +
                      (s->mode == Mode::kLenStart || s->mode == Mode::kCopyStart ? 256 : 0);
    // Not a lasting error: the mode is unchanged and the position saved, so the caller can go on
    // with more input or room. Under Z_FINISH it says that the end was not reached.
    if (((inUsed == 0 && outUsed == 0) || flush == Z_FINISH) && ret == Z_OK) ret = Z_BUF_ERROR;
    return ret;
}

}  // namespace

}  // namespace imo::inflate

using imo::inflate::InflateState;
using imo::inflate::OwnState;

extern "C" {

// The version and structure size are tested before strm is touched, since a caller built with
// another z_stream layout would have its fields misread.
int inflate_skip_init2_(z_streamp strm, int windowBits, const char *version, int stream_size) {
    if (version == Z_NULL || version[0] != ZLIB_VERSION[0] || stream_size != static_cast<int>(sizeof(z_stream)))
        return Z_VERSION_ERROR;
    if (strm == Z_NULL) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    if (strm->zalloc == Z_NULL) {
        strm->zalloc = imo::inflate::DefaultAlloc;
        strm->opaque = Z_NULL;
    }
    if (strm->zfree == Z_NULL) strm->zfree = imo::inflate::DefaultFree;
    auto *s = static_cast<InflateState *>(strm->zalloc(strm->opaque, 1, sizeof(InflateState)));
    if (s == Z_NULL) return Z_MEM_ERROR;
    // The caller's allocator need not return zeroed memory, and fields such as wbits and havedict
    // are read before decoding first sets them.
    std::memset(static_cast<void *>(s), 0, sizeof(InflateState));
    s->strm = strm;
    s->magic = imo::inflate::kStateMagic;
    s->self = s;
    s->window = Z_NULL;
    s->mode = imo::inflate::Mode::kHead;
    strm->state = reinterpret_cast<struct internal_state *>(s);
    const int ret = imo::inflate::Reset2(strm, s, windowBits);
    // Refused window bits undo the allocation and clear strm->state, so a failed set-up leaves
    // nothing to tear down.
    if (ret != Z_OK) {
        s->magic = imo::inflate::kDeadMagic;
        strm->zfree(strm->opaque, s);
        strm->state = Z_NULL;
    }
    return ret;
}

int inflate_skip_init_(z_streamp strm, const char *version, int stream_size) {
    return inflate_skip_init2_(strm, MAX_WBITS, version, stream_size);
}

int inflate_skip_reset(z_streamp strm) {
    InflateState *s = OwnState(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    return imo::inflate::Reset(strm, s);
}

// Shares its state with inflate_skip, so the two may alternate on one stream. After skipped bytes,
// matches can reach only output written since, and the trailer is no longer compared. Null input
// is accepted only with avail_in 0.
int inflate_skip_inflate(z_streamp strm, int flush) {
    InflateState *s = OwnState(strm);
    if (s == nullptr || strm->next_out == Z_NULL || (strm->next_in == Z_NULL && strm->avail_in != 0))
        return Z_STREAM_ERROR;
    return imo::inflate::Run<false>(strm, s, flush);
}

int inflate_skip(z_streamp strm, int flush) {
    InflateState *s = OwnState(strm);
    if (s == nullptr || (strm->next_in == Z_NULL && strm->avail_in != 0)) return Z_STREAM_ERROR;
    return imo::inflate::Run<true>(strm, s, flush);
}

int inflate_skip_end(z_streamp strm) {
    InflateState *s = OwnState(strm);
    if (s == nullptr) return Z_STREAM_ERROR;
    // The window goes first because its pointer is held in the state. The marks are likewise
    // changed before the state is freed, while its memory may still be written.
    if (s->window != Z_NULL) strm->zfree(strm->opaque, s->window);
    s->magic = imo::inflate::kDeadMagic;
    s->self = nullptr;
    strm->zfree(strm->opaque, s);
    strm->state = Z_NULL;
    return Z_OK;
}

}  // extern "C"
