// inflateSkipState: the private state of one inflate stream of our engine, its modes and the
// way a stream is recognised as ours. Shared by the state machine (inflateSkip.cpp) and the
// fast loops (inflateSkipFast.cpp); nothing outside InflateSkip/ sees it.
#ifndef INFLATE_SKIP_STATE_H
#define INFLATE_SKIP_STATE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "inflateSkipTables.h"

namespace imo::inflate {

// What each mode waits for. The order matters: every mode before kCheck is inside the deflate
// data, and kBad and kMem come after every mode that still makes progress.
//
//   kHead -> kTypeDo (raw data) | kType | kDictId -> kDict -> kType
//   kType -> kTypeDo                        (a Z_BLOCK or Z_TREES call stops at kType first)
//   kTypeDo -> kStored -> kCopyStart -> kCopy -> kType
//           -> kLenStart (fixed code) | kTable -> kLenLens -> kCodeLens -> kLenStart
//           -> kCheck (after the last block)
//   kLenStart -> kLen                       (a Z_TREES call stops at kLenStart or kCopyStart)
//   kLen -> kLit -> kLen
//        -> kLenExt -> kDist -> kDistExt -> kMatch -> kLen
//        -> kType (end of block)
//   kCheck -> kDone
//   any mode -> kBad (data error, with a message) ; window allocation -> kMem
enum class Mode : uint32_t {
    kHead,       // the two zlib header bytes (raw data goes straight on)
    kDictId,     // the four bytes of the preset dictionary's Adler-32
    kDict,       // a preset dictionary; none can be given, so it answers Z_NEED_DICT
    kType,       // a block boundary, where Z_BLOCK and Z_TREES stop
    kTypeDo,     // the three bits of a block header
    kStored,     // alignment to a byte and the four length bytes of a stored block
    kCopyStart,  // a stored block's length was read; Z_TREES stops here
    kCopy,       // the bytes of a stored block, and room for them
    kTable,      // the 14 bits of counts of a dynamic block
    kLenLens,    // the code lengths of the code-length code, 3 bits each
    kCodeLens,   // the literal/length and distance code lengths
    kLenStart,   // the codes of a block are ready; Z_TREES stops here
    kLen,        // a literal/length code
    kLenExt,     // the extra bits of a length
    kDist,       // a distance code
    kDistExt,    // the extra bits of a distance
    kMatch,      // room for the bytes of a match
    kLit,        // room for one literal
    kCheck,      // the four bytes of the Adler-32 trailer
    kDone,       // the stream ended
    kBad,        // a data error; stays until reset
    kMem,        // the window could not be allocated; stays
};

// Our state begins with the stream it belongs to and a magic word, so a stream can be checked
// without knowing more of the memory behind `strm->state`. Every state zlib itself hangs on a
// stream (inflate or deflate) is several kilobytes long and, from zlib 1.2.12 on, also begins
// with the stream's address followed by a 32-bit mode or status word whose values lie far
// below `kStateMagic`; older zlib states begin with that word. Reading the first 12 bytes of
// any of them is therefore a read inside their allocation, and the magic word tells them apart.
// Our magic word also lies outside zlib's inflate mode range, so zlib refuses our streams.
inline constexpr uint32_t kStateMagic = 0x69534b49u;  // "IKSi"
inline constexpr uint32_t kDeadMagic = 0x64656164u;   // written just before the state is freed

struct InflateState {
    z_streamp strm;  // offset 0: the stream this state belongs to
    uint32_t magic;  // offset 8: kStateMagic while the state lives
    Mode mode;       // offset 12
    InflateState *self;

    // Stream wrapper and position.
    int wrap;             // 0 raw deflate data, 1 zlib wrapper
    int last;             // the current block is the last one
    int havedict;         // a preset dictionary was given (never, without a set-dictionary call)
    int skipped;          // inflate_skip passed over bytes: the check value is unknown
    unsigned long check;  // running Adler-32 of the bytes produced
    unsigned long total;  // bytes produced or passed over since the last reset
    unsigned wbits;       // log2 of the window size asked for (0: take it from the header)

    // Sliding window of inflate_skip_inflate: the last `whave` bytes produced, circular.
    unsigned wsize;  // size of the window once allocated, else 0
    unsigned whave;  // valid bytes in the window
    unsigned wnext;  // where the next byte goes
    unsigned char *window;

    // Bit buffer: `bits` bits of input held in `hold`, least significant first.
    uint64_t hold;
    unsigned bits;

    // Current stored block, length or match.
    unsigned length;  // stored bytes left, literal value, or match length left
    unsigned offset;  // match distance
    unsigned extra;   // extra bits still to read

    // Codes of the current block.
    const Code *lencode;
    const Code *distcode;
    unsigned lenbits;            // root width of lencode
    unsigned distbits;           // root width of distcode
    unsigned ncode;              // code-length code lengths in the header
    unsigned nlen;               // literal/length code lengths
    unsigned ndist;              // distance code lengths
    unsigned have;               // code lengths read so far
    uint16_t lens[kMaxSymbols];  // literal/length then distance code lengths (at most 286 + 30)
    Code codeLenTable[kCodeLenTableSize];
    Code lenTable[kLenTableSize];
    Code distTable[kDistTableSize];
};
static_assert(offsetof(InflateState, strm) == 0 && offsetof(InflateState, magic) == sizeof(void *),
              "the stream's address and the magic word open the state");

// The state of `strm` when it is one of ours, else null. Reads only the first bytes of a
// foreign state (see kStateMagic).
inline InflateState *OwnState(z_streamp strm) {
    if (strm == Z_NULL || strm->state == Z_NULL || strm->zalloc == Z_NULL || strm->zfree == Z_NULL) return nullptr;
    auto *s = reinterpret_cast<InflateState *>(strm->state);
    if (s->strm != strm || s->magic != kStateMagic || s->self != s) return nullptr;
    if (s->mode > Mode::kMem) return nullptr;
    return s;
}

// The fast loops: decode whole symbols while input and room last, with mode kLen on entry.
// They leave the bit buffer holding fewer than 8 bits and give back the unused whole bytes.
// `start` is avail_out at the start of the call (to tell window from output distances).
void inflate_fast(z_streamp strm, InflateState *s, unsigned start);
void inflate_fast_skip(z_streamp strm, InflateState *s);

// Fast-loop entry conditions (input bytes, output room).
inline constexpr unsigned kFastMinIn = 8;     // one 64-bit load at a time
inline constexpr unsigned kFastMinOut = 266;  // a longest match plus an 8-byte overcopy
inline constexpr unsigned kFastSkipMinOut = 258;

// Adler-32 (RFC 1950 8.2).
unsigned long Adler32(unsigned long adler, const unsigned char *buf, size_t len);

}  // namespace imo::inflate

#endif  // INFLATE_SKIP_STATE_H
