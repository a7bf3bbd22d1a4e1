// Differential tests of the inflate engine against the system zlib: streams made by zlib's
// own deflate, fed to zlib's inflate, to inflate_skip_inflate and to inflate_skip in exactly
// the same input slices and output limits, compared call by call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inflateSkipHarness.h"

namespace {

using imotest::inflate::Compare;
using imotest::inflate::Drive;
using imotest::inflate::Engine;
using imotest::inflate::NextRandom;
using imotest::inflate::Result;
using imotest::inflate::Schedule;
using Bytes = std::vector<unsigned char>;

// Kinds of uncompressed data.
enum class Kind { kEmpty, kText, kBitmap, kRandom, kRuns };

// Apart from kEmpty, which ignores `n`, every kind returns exactly `n` bytes, because the inner
// loops test the size too and cut the last word, row or run short. The bytes depend on the
// arguments alone, so a failing case can be rebuilt from its kind, size and seed.
Bytes MakeData(Kind kind, size_t n, uint64_t seed) {
    Bytes d;
    d.reserve(n);
    uint64_t x = seed;
    // The text branch picks with % 20, which must stay equal to the number of entries here: a
    // larger modulus would read past the array, a smaller one would leave words unused.
    static const char *const kWords[] = {"the ", "printer ", "band ",  "page ",    "of ",   "and ",  "raster ",
                                         "job ", "sheet ",   "a ",     "toner ",   "side ", "with ", "in ",
                                         "\n",   "PJL ",     "image ", "density ", "to ",   "is "};
    switch (kind) {
    case Kind::kEmpty: break;
    case Kind::kText:
        while (d.size() < n) {
            const char *w = kWords[NextRandom(x) % 20];
            while (*w && d.size() < n) d.push_back(static_cast<unsigned char>(*w++));
        }
        break;
    case Kind::kBitmap: {
        // 1-bit rows of a 600 dpi page: mostly white, with glyph-like marks repeated
        // along the row and from row to row.
        const size_t row = 620;
        // The glyph starts as zeros, so until the first redraw even the rows that are not blank
        // hold only zeros and stray 0xff bytes.
        Bytes glyph(8);
        while (d.size() < n) {
            // About one row in 40 changes the glyph. The rows between share it, which gives
            // deflate matches at a distance of one or more whole rows.
            if (NextRandom(x) % 40 == 0)
                for (auto &g : glyph) g = static_cast<unsigned char>(NextRandom(x));
            const bool blank = NextRandom(x) % 3 == 0;
            for (size_t i = 0; i < row && d.size() < n; ++i) {
                unsigned char b = 0;
                // Of every 40 bytes the first 16 are two copies of the glyph and the other 24 are
                // white: i = 0..15 is marked, 16..39 is zero, 40 starts again.
                if (!blank && (i / 8) % 5 < 2) b = glyph[i % 8];
                // About one byte in 97 becomes solid black, breaking up matches at irregular
                // places. Blank rows draw no random number here, so they stay pure zeros.
                if (!blank && NextRandom(x) % 97 == 0) b = 0xff;
                d.push_back(b);
            }
        }
        break;
    }
    case Kind::kRandom:
        while (d.size() < n) d.push_back(static_cast<unsigned char>(NextRandom(x)));
        break;
    case Kind::kRuns:
        while (d.size() < n) {
            // Roughly three runs in four are zeros and the rest repeat one random byte.
            const unsigned char b = static_cast<unsigned char>(NextRandom(x) % 4 == 0 ? NextRandom(x) : 0);
            // Runs are 1 to 2000 bytes long. Deflate's longest match is 258, so long runs need
            // several matches in a row, usually overlapping their own output.
            size_t len = 1 + NextRandom(x) % 2000;
            while (len-- && d.size() < n) d.push_back(b);
        }
        break;
    }
    return d;
}

// zlib's deflate of `data`; `flushEvery` > 0 puts a `flushKind` flush after every so many bytes.
Bytes Deflate(const Bytes &data, int level, int wbits, int strategy, size_t flushEvery = 0,
              int flushKind = Z_SYNC_FLUSH, int memLevel = 8) {
    z_stream s{};
    // EXPECT rather than ASSERT, since GoogleTest's fatal checks can only be used in functions
    // that return void.
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, wbits, memLevel, strategy), Z_OK);
    // deflateBound does not count flushes, so 16 bytes are added for each one: 3000 bytes flushed
    // after every byte get 16 * 3001 = 48016 more. The loop below makes a single call per slice
    // and never offers new room, so the buffer must hold the whole stream from the start.
    Bytes out(deflateBound(&s, data.size()) + 64 + (flushEvery ? 16 * (data.size() / flushEvery + 1) : 0));
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    size_t pos = 0;
    for (;;) {
        // Without flushing, everything is taken at once and a single Z_FINISH call writes the
        // stream.
        size_t take = data.size() - pos;
        if (flushEvery && take > flushEvery) take = flushEvery;
        s.next_in = const_cast<unsigned char *>(data.data() + pos);
        s.avail_in = static_cast<uInt>(take);
        pos += take;
        // The last slice is finished, not flushed: 40000 bytes with a flush every 10000 get flush
        // points at 10000, 20000 and 30000. Empty data ends here on the first pass and still
        // yields a complete stream.
        const bool end = pos == data.size();
        EXPECT_NE(deflate(&s, end ? Z_FINISH : (flushEvery ? flushKind : Z_NO_FLUSH)), Z_STREAM_ERROR);
        if (end) break;
    }
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Runs all three engines with one schedule and compares them with zlib.
void ExpectSame(const Bytes &z, int wbits, const Schedule &sch, size_t outCap, const std::string &label,
                const Bytes *original = nullptr) {
    // Drive seeds its generator from the schedule on each run, so all engines get the same slices
    // as long as they behave alike. The first difference is therefore the one to look at; later
    // ones may only follow from it.
    const Result ref = Drive(Engine::kZlib, z.data(), z.size(), wbits, sch, outCap);
    const Result ours = Drive(Engine::kOurs, z.data(), z.size(), wbits, sch, outCap);
    const std::string d1 = Compare(ref, ours, false);
    EXPECT_TRUE(d1.empty()) << label << ": inflate_skip_inflate: " << d1;
    // inflate_skip writes no output and keeps no running check value, so the comparison below
    // leaves out both. Return codes, messages, positions and totals must still match.
    const Result skip = Drive(Engine::kSkip, z.data(), z.size(), wbits, sch, outCap);
    const std::string d2 = Compare(ref, skip, true);
    EXPECT_TRUE(d2.empty()) << label << ": inflate_skip: " << d2;
    // Pass `original` only with a schedule that reaches the end of the stream. Matching zlib alone
    // would also be satisfied if both stopped early in the same way.
    if (original) {
        // There are no steps when set-up failed or `outCap` is 0, and back() needs at least one.
        ASSERT_FALSE(ref.steps.empty()) << label;
        EXPECT_EQ(ref.steps.back().ret, Z_STREAM_END) << label;
        EXPECT_EQ(ours.out == *original, true) << label << ": output differs from the original";
    }
}

// One stream to build and decode. The sign of `wbits` picks the wrapping: 15 means a zlib header
// and trailer, -15 raw deflate data with the same window.
struct Case {
    const char *label;
    Kind kind;
    size_t size;
    int level;
    int strategy;
    int wbits;  // deflate side; inflate uses the same
};

// The rows are chosen for the block types and matches they give: level 0 for stored blocks,
// Z_FIXED for the fixed code, Z_RLE for matches at distance 1, Z_HUFFMAN_ONLY for none. 70000
// stored bytes cannot fit one block, whose limit is 65535, and the small windows are far shorter
// than their data.
const Case kCases[] = {
    {"empty raw", Kind::kEmpty, 0, 6, Z_DEFAULT_STRATEGY, -15},
    {"empty zlib", Kind::kEmpty, 0, 6, Z_DEFAULT_STRATEGY, 15},
    {"stored text", Kind::kText, 70000, 0, Z_DEFAULT_STRATEGY, 15},
    {"stored random raw", Kind::kRandom, 5000, 0, Z_DEFAULT_STRATEGY, -15},
    {"random level 6", Kind::kRandom, 20000, 6, Z_DEFAULT_STRATEGY, 15},
    {"fixed text", Kind::kText, 30000, 6, Z_FIXED, 15},
    {"fixed bitmap raw", Kind::kBitmap, 30000, 9, Z_FIXED, -15},
    {"text level 1", Kind::kText, 40000, 1, Z_DEFAULT_STRATEGY, 15},
    {"text level 2", Kind::kText, 40000, 2, Z_DEFAULT_STRATEGY, -15},
    {"text level 3", Kind::kText, 40000, 3, Z_DEFAULT_STRATEGY, 15},
    {"text level 4", Kind::kText, 40000, 4, Z_DEFAULT_STRATEGY, 15},
    {"text level 5", Kind::kText, 40000, 5, Z_DEFAULT_STRATEGY, -15},
    {"text level 6", Kind::kText, 40000, 6, Z_DEFAULT_STRATEGY, 15},
    {"text level 7", Kind::kText, 40000, 7, Z_DEFAULT_STRATEGY, 15},
    {"text level 8", Kind::kText, 40000, 8, Z_DEFAULT_STRATEGY, -15},
    {"text level 9", Kind::kText, 40000, 9, Z_DEFAULT_STRATEGY, 15},
    {"bitmap level 1", Kind::kBitmap, 60000, 1, Z_DEFAULT_STRATEGY, 15},
    {"bitmap level 9", Kind::kBitmap, 60000, 9, Z_DEFAULT_STRATEGY, -15},
    {"runs long matches", Kind::kRuns, 60000, 9, Z_DEFAULT_STRATEGY, 15},
    {"runs rle", Kind::kRuns, 60000, 6, Z_RLE, -15},
    {"huffman only", Kind::kText, 30000, 6, Z_HUFFMAN_ONLY, 15},
    {"window 9 bits", Kind::kText, 30000, 6, Z_DEFAULT_STRATEGY, 9},
    {"window 9 bits raw", Kind::kBitmap, 30000, 6, Z_DEFAULT_STRATEGY, -9},
    {"window 12 bits", Kind::kRuns, 30000, 9, Z_DEFAULT_STRATEGY, 12},
};

TEST(InflateSkipDiff, WholeInputAndSlicesAgreeWithZlib) {
    uint64_t seed = 7;
    for (const Case &c : kCases) {
        const Bytes data = MakeData(c.kind, c.size, seed++);
        const Bytes z = Deflate(data, c.level, c.wbits, c.strategy);
        // Drive stops before a call once no room is left, so spare room is needed for the calls
        // that only read the end of the stream and its trailer.
        const size_t cap = data.size() + 1024;
        ExpectSame(z, c.wbits, Schedule{}, cap, std::string(c.label) + " whole", &data);
        // With one byte per call, every header field, code and trailer byte is split across calls,
        // so the decoder has to resume in the middle of each of them.
        Schedule s1;
        s1.inChunk = 1;
        s1.maxCalls = 0;
        ExpectSame(z, c.wbits, s1, cap, std::string(c.label) + " 1-byte input");
        // Input and output limits are drawn independently, 1 to 700 and 1 to 3000 bytes, so either
        // side may run out first.
        Schedule s2;
        s2.seed = seed;
        s2.inChunk = 700;
        s2.inRandom = true;
        s2.outChunk = 3000;
        s2.outRandom = true;
        ExpectSame(z, c.wbits, s2, cap, std::string(c.label) + " random slices");
        Schedule s3;
        s3.seed = seed + 99;
        s3.inChunk = 40;
        s3.inRandom = true;
        s3.outChunk = 300;
        s3.outRandom = true;
        s3.flush = Z_SYNC_FLUSH;
        ExpectSame(z, c.wbits, s3, cap, std::string(c.label) + " small random slices, Z_SYNC_FLUSH");
    }
}

TEST(InflateSkipDiff, OneByteOutputAgrees) {
    const Kind kinds[] = {Kind::kText, Kind::kBitmap, Kind::kRuns, Kind::kRandom};
    uint64_t seed = 100;
    for (Kind k : kinds) {
        for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
            const Bytes data = MakeData(k, 6000, seed++);
            const Bytes z = Deflate(data, 6, 15, strategy);
            Schedule s;
            // With room for one byte a match is spread over as many calls as it is long, so the
            // length still to copy and the history must survive between calls.
            s.outChunk = 1;
            ExpectSame(z, 15, s, data.size() + 16, "1-byte output");
            // The output limit stays set from the run above, so now both sides are down to one
            // byte.
            s.inChunk = 1;
            ExpectSame(z, 15, s, data.size() + 16, "1-byte input and output");
        }
    }
}

TEST(InflateSkipDiff, FlushValuesAgree) {
    const Bytes data = MakeData(Kind::kText, 20000, 5);
    struct Stream {
        const char *label;
        Bytes z;
    };
    // Flushing every 3000 of the 20000 bytes puts six flush points in each stream, and with them
    // extra block boundaries. Z_BLOCK and Z_TREES stop at such places, so these streams give them
    // many chances to.
    const Stream streams[] = {
        {"dynamic", Deflate(data, 6, -15, Z_DEFAULT_STRATEGY, 3000, Z_SYNC_FLUSH)},
        {"stored", Deflate(data, 0, -15, Z_DEFAULT_STRATEGY, 3000, Z_SYNC_FLUSH)},
        {"fixed", Deflate(data, 6, -15, Z_FIXED, 3000, Z_FULL_FLUSH)},
    };
    for (const Stream &st : streams) {
        for (int flush : {Z_NO_FLUSH, Z_PARTIAL_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_FINISH, Z_BLOCK, Z_TREES}) {
            const std::string label = std::string(st.label) + " flush " + std::to_string(flush);
            Schedule s;
            s.flush = flush;
            ExpectSame(st.z, -15, s, data.size() + 16, label + " whole");
            s.inChunk = 97;
            s.inRandom = true;
            s.outChunk = 2000;
            s.outRandom = true;
            // Each flush value gets its own sequence of slices, the same on every run.
            s.seed = static_cast<uint64_t>(flush) + 3;
            // Drive records next_out as an offset from its starting value, so a run that starts at
            // null can still be compared with one that starts at a buffer.
            s.nullOut = true;  // inflate_skip only
            ExpectSame(st.z, -15, s, data.size() + 16, label + " slices");
        }
    }
}

TEST(InflateSkipDiff, SyncAndFullFlushPointsAgree) {
    uint64_t seed = 40;
    for (int flushKind : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        for (Kind k : {Kind::kText, Kind::kBitmap}) {
            const Bytes data = MakeData(k, 50000, seed++);
            for (size_t every : {size_t{1}, size_t{100}, size_t{4099}}) {
                // Flushing after each byte makes the stream far larger than its data, so that case
                // is cut to 3000 bytes.
                const size_t n = every == 1 ? 3000 : data.size();
                const Bytes part(data.begin(), data.begin() + static_cast<ptrdiff_t>(n));
                const Bytes z = Deflate(part, 6, 15, Z_DEFAULT_STRATEGY, every, flushKind);
                Schedule s;
                s.inChunk = 13;
                s.inRandom = true;
                s.outChunk = 600;
                s.outRandom = true;
                s.seed = seed * 31 + every;
                ExpectSame(z, 15, s, n + 16, "flush points every " + std::to_string(every), nullptr);
                // The sliced run above is compared with zlib only; this one also checks the output
                // against the bytes that went in.
                ExpectSame(z, 15, Schedule{}, n + 16, "flush points whole", &part);
            }
        }
    }
}

TEST(InflateSkipDiff, WindowBitsZeroTakesTheHeaderSize) {
    const Bytes data = MakeData(Kind::kText, 20000, 77);
    // Window bits 0 leave the size to the zlib header, so each header size has to work with the
    // same set-up.
    for (int wb : {9, 12, 15}) {
        const Bytes z = Deflate(data, 6, wb, Z_DEFAULT_STRATEGY);
        ExpectSame(z, 0, Schedule{}, data.size() + 16, "window bits 0, header " + std::to_string(wb), &data);
        // A header asking for more than the stream was set up with is refused alike.
        if (wb > 9) ExpectSame(z, 9, Schedule{}, data.size() + 16, "window bits 9, header " + std::to_string(wb));
    }
}

TEST(InflateSkipDiff, FourMebibyteInputs) {
    // 4194304 bytes, 128 times the 32K window, so the window is overwritten many times in one
    // stream.
    const size_t n = size_t{4} << 20;
    for (Kind k : {Kind::kBitmap, Kind::kText}) {
        const Bytes data = MakeData(k, n, 3);
        const Bytes z = Deflate(data, 6, 15, Z_DEFAULT_STRATEGY);
        ExpectSame(z, 15, Schedule{}, n + 16, "4 MiB whole", &data);
        Schedule s;
        s.inChunk = 65536;
        s.inRandom = true;
        // Up to 131072 bytes of output per call, so single calls fall on both sides of the 32K
        // window size.
        s.outChunk = 1 << 17;
        s.outRandom = true;
        s.seed = 11;
        ExpectSame(z, 15, s, n + 16, "4 MiB slices");
    }
}

TEST(InflateSkipDiff, SkipToAFullFlushPointThenInflateTheRest) {
    const Bytes data = MakeData(Kind::kText, 40000, 9);
    const size_t every = 10000;
    // A full flush makes deflate forget its history, so no match after the flush point reaches
    // back before it. Only at such points can inflating start without the skipped bytes; a sync
    // flush would not do.
    const Bytes z = Deflate(data, 6, 15, Z_DEFAULT_STRATEGY, every, Z_FULL_FLUSH);
    for (size_t skipTo : {size_t{0}, every, 3 * every}) {
        z_stream s{};
        ASSERT_EQ(inflate_skip_init(&s), Z_OK);
        s.next_in = const_cast<unsigned char *>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        // inflate_skip does not write through next_out but still advances it. Starting at null,
        // its numeric value afterwards is the number of bytes skipped.
        s.next_out = Z_NULL;
        s.avail_out = static_cast<uInt>(skipTo);
        int ret = inflate_skip(&s, Z_NO_FLUSH);
        EXPECT_EQ(ret, Z_OK);  // even with no room the header is read
        EXPECT_EQ(s.total_out, skipTo);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(s.next_out), skipTo);
        Bytes out(data.size());
        s.next_out = out.data();
        // More room than needed when something was skipped: after 30000 bytes only 10000 are left
        // to write.
        s.avail_out = static_cast<uInt>(out.size());
        ret = inflate_skip_inflate(&s, Z_FINISH);
        EXPECT_EQ(ret, Z_STREAM_END) << "skip to " << skipTo << ": " << (s.msg ? s.msg : "");
        // total_out counts skipped and written bytes together, so it reaches the full size for
        // each `skipTo`.
        EXPECT_EQ(s.total_out, data.size());
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<ptrdiff_t>(data.size() - skipTo),
                               data.begin() + static_cast<ptrdiff_t>(skipTo)))
            << "skip to " << skipTo;
        EXPECT_EQ(inflate_skip_end(&s), Z_OK);
    }
}

}  // namespace
