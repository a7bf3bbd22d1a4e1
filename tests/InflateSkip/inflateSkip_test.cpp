// Tests of the inflate engine's interface: set-up and tear-down, streams that are not ours,
// allocation, skipping counts, the trailer after a skip, the window after a skip, and every
// message from a crafted corrupt stream (each also run through the system zlib).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "inflateSkipHarness.h"
#include "../../InflateSkip/inflateSkipTables.h"

namespace {

using imotest::inflate::Compare;
using imotest::inflate::Drive;
using imotest::inflate::Engine;
using imotest::inflate::Result;
using imotest::inflate::Schedule;
using Bytes = std::vector<unsigned char>;

// The whole text is compressed by one Z_FINISH call, which works because deflateBound gives enough
// room for it. Level 0 produces stored blocks.
Bytes Compress(const std::string &text, int wbits = 15, int level = 6) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, wbits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&s, text.size()) + 16);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The generator starts from a constant, so equal sizes give equal text and a shorter text is the
// start of a longer one. Only 50 different words occur, which gives deflate many matches reaching
// back; several tests depend on that.
std::string LongText(size_t n) {
    std::string t;
    unsigned x = 1;
    while (t.size() < n) {
        // Unsigned arithmetic wraps as intended. The first step gives 1103527590, whose upper bits
        // are 16838, and 16838 % 50 = 38 makes the first word "word38".
        x = x * 1103515245u + 12345u;
        t += "word" + std::to_string((x >> 16) % 50) + (x % 7 == 0 ? "\n" : " ");
    }
    t.resize(n);
    return t;
}

// ---- set-up and tear-down -------------------------------------------------------------

TEST(InflateSkip, InitChecksVersionSizeAndWindowBits) {
    z_stream s{};
    // The version text, its presence and the record size are each spoiled in turn while the other
    // arguments stay valid, so each result has one cause.
    EXPECT_EQ(inflate_skip_init_(&s, "2.0", static_cast<int>(sizeof(z_stream))), Z_VERSION_ERROR);
    EXPECT_EQ(inflate_skip_init_(&s, nullptr, static_cast<int>(sizeof(z_stream))), Z_VERSION_ERROR);
    EXPECT_EQ(inflate_skip_init_(&s, ZLIB_VERSION, static_cast<int>(sizeof(z_stream)) - 8), Z_VERSION_ERROR);
    EXPECT_EQ(inflate_skip_init_(nullptr, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))), Z_STREAM_ERROR);
    struct WindowCase {
        int wbits;
        int ret;
    };
    // Accepted are 0, 8 to 15 and -15 to -8, tested at the edges and one step beyond. 16, 31 and
    // 47 lie in the range where zlib means gzip or automatic detection. INT_MIN has no positive
    // counterpart in int, so the range must be checked without relying on its negation.
    const WindowCase cases[] = {{15, Z_OK},
                                {8, Z_OK},
                                {0, Z_OK},
                                {-8, Z_OK},
                                {-15, Z_OK},
                                {7, Z_STREAM_ERROR},
                                {16, Z_STREAM_ERROR},
                                {31, Z_STREAM_ERROR},
                                {47, Z_STREAM_ERROR},
                                {-7, Z_STREAM_ERROR},
                                {-16, Z_STREAM_ERROR},
                                {INT_MIN, Z_STREAM_ERROR},
                                {INT_MAX, Z_STREAM_ERROR}};
    for (const WindowCase &c : cases) {
        z_stream t{};
        EXPECT_EQ(inflate_skip_init2(&t, c.wbits), c.ret) << "window bits " << c.wbits;
        if (c.ret == Z_OK) {
            EXPECT_NE(t.state, nullptr);
            // The check value starts at 1, the Adler-32 of no bytes, for raw streams too.
            EXPECT_EQ(t.adler, 1u);
            EXPECT_EQ(inflate_skip_end(&t), Z_OK);
            EXPECT_EQ(t.state, nullptr);
        } else {
            // A refused set-up leaves no state behind, so the caller has nothing to end.
            EXPECT_EQ(t.state, nullptr) << "window bits " << c.wbits;
        }
        // zlib itself agrees, gzip requests aside (the system zlib decodes gzip).
        if (c.wbits < 16 || c.ret == Z_OK) {
            // The condition leaves 16, 31, 47 and INT_MAX out of the comparison and keeps all
            // other rows, the refused negative ones included.
            z_stream z{};
            const int zr = inflateInit2(&z, c.wbits);
            EXPECT_EQ(zr, c.ret) << "zlib, window bits " << c.wbits;
            if (zr == Z_OK) inflateEnd(&z);
        }
    }
}

TEST(InflateSkip, CallsAfterEndAndOnNullStreamsAreRefused) {
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    ASSERT_EQ(inflate_skip_end(&s), Z_OK);
    // Ending clears the state pointer, and that is how later calls can tell. The second end must
    // be refused as well, or the state would be freed twice.
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_reset(&s), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_end(&s), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip(nullptr, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_inflate(nullptr, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_reset(nullptr), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_end(nullptr), Z_STREAM_ERROR);
}

TEST(InflateSkip, NullPointersFollowTheInterface) {
    const Bytes z = Compress("some text some text some text");
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    // Input pointer null with bytes announced.
    s.next_in = nullptr;
    // The output side is valid here, so the null input pointer is the only ground for refusal. A
    // null next_in with avail_in 0 would be a different case.
    s.avail_in = 5;
    unsigned char out[64];
    s.next_out = out;
    s.avail_out = sizeof out;
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    // Output pointer null: only the skipping call takes it.
    s.next_in = const_cast<unsigned char *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = nullptr;
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    // The refusal comes before any input is used, so the same stream can go on with inflate_skip
    // on the next line.
    EXPECT_EQ(s.avail_in, z.size());
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_STREAM_END);
    // Three times nine characters plus two spaces make 29. The refused calls used no room, so
    // avail_out falls from 64 to 35.
    EXPECT_EQ(s.total_out, 29u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.next_out), 29u);
    EXPECT_EQ(s.avail_out, sizeof out - 29);
    // The trailer is consumed as well, not just the compressed data.
    EXPECT_EQ(s.avail_in, 0u);
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
}

// ---- streams that are not ours --------------------------------------------------------

TEST(InflateSkip, ZlibStreamsAreRefusedAndLeftAlone) {
    const std::string text = LongText(5000);
    const Bytes z = Compress(text);
    for (bool deflateSide : {false, true}) {
        z_stream zs{};
        if (deflateSide)
            ASSERT_EQ(deflateInit(&zs, 6), Z_OK);
        else
            ASSERT_EQ(inflateInit(&zs), Z_OK);
        std::vector<unsigned char> out(text.size());
        // Input and output are filled in completely, so the engine cannot refuse the record for a
        // null pointer; only the foreign state is left as a reason.
        zs.next_in = const_cast<unsigned char *>(z.data());
        zs.avail_in = static_cast<uInt>(z.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        z_stream before;
        // Copied with memcpy because the memcmp below looks at every byte, and plain assignment
        // need not carry over the padding between members.
        std::memcpy(&before, &zs, sizeof zs);
        EXPECT_EQ(inflate_skip(&zs, Z_NO_FLUSH), Z_STREAM_ERROR);
        EXPECT_EQ(inflate_skip_inflate(&zs, Z_NO_FLUSH), Z_STREAM_ERROR);
        EXPECT_EQ(inflate_skip_reset(&zs), Z_STREAM_ERROR);
        EXPECT_EQ(inflate_skip_end(&zs), Z_STREAM_ERROR);
        EXPECT_EQ(std::memcmp(&before, &zs, sizeof zs), 0) << "the stream record was changed";
        if (deflateSide) {
            // zlib returns Z_OK here because nothing has been compressed yet; ending a deflate
            // stream midway would give Z_DATA_ERROR.
            EXPECT_EQ(deflateEnd(&zs), Z_OK);
        } else {
            // zlib's own stream still works.
            EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(std::string(out.begin(), out.end()), text);
            EXPECT_EQ(inflateEnd(&zs), Z_OK);
        }
    }
}

TEST(InflateSkip, OurStreamsAreRefusedByZlibAndCopiesAreRefusedByUs) {
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    unsigned char out[16];
    // A valid output pointer and no announced input, so zlib has no pointer to object to and must
    // refuse because of the state.
    s.next_out = out;
    s.avail_out = sizeof out;
    EXPECT_EQ(inflate(&s, Z_NO_FLUSH), Z_STREAM_ERROR);
    // A copy of the record points at a state that belongs to another stream.
    z_stream copy = s;
    EXPECT_EQ(inflate_skip(&copy, Z_NO_FLUSH), Z_STREAM_ERROR);
    // Ending the copy must not free the state, since the original still uses it and is ended on
    // the next line.
    EXPECT_EQ(inflate_skip_end(&copy), Z_STREAM_ERROR);
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
}

// ---- allocation -----------------------------------------------------------------------

struct Heap {
    // `allocs` counts attempts, failed ones included, while `sizes` records only those that
    // succeeded. After a failure the two therefore differ, and `frees` should match the successes.
    int allocs = 0;
    int frees = 0;
    int failAt = -1;  // fail the allocation with this number (0 first)
    std::vector<size_t> sizes;
};
voidpf HeapAlloc(voidpf opaque, uInt items, uInt size) {
    auto *h = static_cast<Heap *>(opaque);
    // The count is compared before it goes up, so the first request is number 0, and the default
    // of -1 never matches.
    if (h->allocs++ == h->failAt) return Z_NULL;
    h->sizes.push_back(static_cast<size_t>(items) * size);
    return std::calloc(items, size);
}
void HeapFree(voidpf opaque, voidpf p) {
    static_cast<Heap *>(opaque)->frees++;
    std::free(p);
}

TEST(InflateSkip, AllocationGoesThroughTheStreamsAllocator) {
    const std::string text = LongText(20000);
    // Both sides use 12 window bits, a window of 1 << 12 = 4096 bytes, which is the size checked
    // further down.
    const Bytes z = Compress(text, 12);
    for (bool skip : {false, true}) {
        Heap heap;
        z_stream s{};
        s.zalloc = HeapAlloc;
        s.zfree = HeapFree;
        s.opaque = &heap;
        ASSERT_EQ(inflate_skip_init2(&s, 12), Z_OK);
        std::vector<unsigned char> out(text.size());
        s.next_in = const_cast<unsigned char *>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = 1000;  // several calls, so the window is needed
        int ret = Z_OK;
        while (ret == Z_OK) {
            ret = skip ? inflate_skip(&s, Z_NO_FLUSH) : inflate_skip_inflate(&s, Z_NO_FLUSH);
            // Only the room is renewed. next_out is left as it is, because each call leaves it
            // just past the bytes already delivered. At 1000 bytes per call the 20000 bytes fill
            // `out` exactly.
            s.avail_out = 1000;
        }
        EXPECT_EQ(ret, Z_STREAM_END);
        EXPECT_EQ(s.total_out, text.size());
        EXPECT_EQ(inflate_skip_end(&s), Z_OK);
        // The state, and for inflate with output the 4K window; skipping never needs a window.
        ASSERT_EQ(heap.allocs, skip ? 1 : 2);
        EXPECT_EQ(heap.frees, heap.allocs);
        if (!skip) {
            // Entry 0 is the state, allocated at set-up; entry 1 is the window, requested later
            // while inflating.
            EXPECT_EQ(heap.sizes[1], 4096u);
            EXPECT_EQ(std::string(out.begin(), out.end()), text);
        }
    }
}

TEST(InflateSkip, FailedAllocationsGiveMemError) {
    const std::string text = LongText(20000);
    const Bytes z = Compress(text);
    {
        Heap heap;
        // The first request is for the state, so set-up itself fails. It must leave the state
        // pointer null, and no end call follows.
        heap.failAt = 0;
        z_stream s{};
        s.zalloc = HeapAlloc;
        s.zfree = HeapFree;
        s.opaque = &heap;
        EXPECT_EQ(inflate_skip_init(&s), Z_MEM_ERROR);
        EXPECT_EQ(s.state, nullptr);
    }
    Heap heap;
    heap.failAt = 1;  // the window
    z_stream s{};
    s.zalloc = HeapAlloc;
    s.zfree = HeapFree;
    s.opaque = &heap;
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    std::vector<unsigned char> out(text.size());
    s.next_in = const_cast<unsigned char *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    // Room for 100 of 20000 bytes leaves the stream unfinished, so the output has to be kept as
    // history and the window is requested, which fails.
    s.avail_out = 100;
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_MEM_ERROR);
    // The failure sticks: a further call reports it again instead of decoding on without history.
    // The same holds for inflate_skip, even though skipping by itself needs no window.
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_MEM_ERROR);
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_MEM_ERROR);
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
    // Only the state was ever allocated, so one release is right; the failed window must not be
    // released.
    EXPECT_EQ(heap.frees, 1);
}

// ---- skipping -------------------------------------------------------------------------

TEST(InflateSkip, SkipCountsInPiecesAndMeasuresAStream) {
    const std::string text = LongText(100000);
    const Bytes z = Compress(text);
    // The sizes range from one byte, over 258, the longest match, to UINT_MAX, which measures the
    // whole stream in one call. next_out stays null throughout.
    for (unsigned piece : {1u, 7u, 258u, 4096u, 65536u, UINT_MAX}) {
        z_stream s{};
        ASSERT_EQ(inflate_skip_init(&s), Z_OK);
        s.next_in = const_cast<unsigned char *>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        int ret = Z_OK;
        uLong calls = 0;
        while (ret == Z_OK) {
            // The room is the number of bytes to pass over in this call and is used up by it, so
            // it has to be set again each time.
            s.avail_out = piece;
            ret = inflate_skip(&s, Z_NO_FLUSH);
            ++calls;
        }
        EXPECT_EQ(ret, Z_STREAM_END) << "piece " << piece;
        EXPECT_EQ(s.total_out, text.size()) << "piece " << piece;
        EXPECT_EQ(s.total_in, z.size());
        if (piece != UINT_MAX) {
            // This rounds up: pieces of 7 need (100000 + 6) / 7 = 14286 calls. If the end of the
            // stream needed room, an exact division, such as pieces of one byte, would take a call
            // more. UINT_MAX is left out because the sum could wrap where size_t has 32 bits.
            EXPECT_EQ(calls, (text.size() + piece - 1) / piece);  // the end needs no room
        }
        EXPECT_EQ(inflate_skip_end(&s), Z_OK);
    }
}

TEST(InflateSkip, InflateAfterSkipHasNoHistoryOfTheSkippedBytes) {
    const std::string text = LongText(30000);
    const Bytes z = Compress(text);
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    s.next_in = const_cast<unsigned char *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    // 10000 bytes is not a flush point, so matches after it still refer to text before it, and
    // skipping has not kept that text. Inflating must report the distance as too far back instead
    // of copying unrelated bytes.
    s.avail_out = 10000;
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_OK);
    std::vector<unsigned char> out(text.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_DATA_ERROR);
    EXPECT_STREQ(s.msg, "invalid distance too far back");
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
}

TEST(InflateSkip, InflateThenSkipThenInflateKeepsCounting) {
    // Stored blocks carry no distances, so inflating resumes cleanly after any skip.
    const std::string text = LongText(50000);
    // Level 0 gives the stored blocks.
    const Bytes z = Compress(text, 15, 0);
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    s.next_in = const_cast<unsigned char *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    std::vector<unsigned char> out(text.size());
    s.next_out = out.data();
    s.avail_out = 1000;
    EXPECT_EQ(inflate_skip_inflate(&s, Z_NO_FLUSH), Z_OK);
    // After the first 1000 bytes the stream's check value is the running Adler-32 of exactly those
    // bytes.
    EXPECT_EQ(s.adler, adler32(1, reinterpret_cast<const Bytef *>(text.data()), 1000));
    const uLong adlerBefore = s.adler;
    s.avail_out = 30000;
    EXPECT_EQ(inflate_skip(&s, Z_NO_FLUSH), Z_OK);
    EXPECT_EQ(s.adler, adlerBefore) << "skipped bytes do not enter the check value";
    // Skipping moves the pointer past 30000 bytes of `out` without writing them: 1000 inflated and
    // 30000 skipped make 31000, and the rest belongs behind that gap.
    EXPECT_EQ(s.next_out, out.data() + 31000);
    s.avail_out = static_cast<uInt>(out.size() - 31000);
    // The trailer covers all 50000 bytes, but the running value lacks the skipped ones, so the
    // stream must end without comparing the two.
    EXPECT_EQ(inflate_skip_inflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(s.total_out, text.size());
    // Only the last 19000 bytes are compared, as the gap before them was never filled.
    EXPECT_EQ(std::string(out.begin() + 31000, out.end()), text.substr(31000));
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
}

TEST(InflateSkip, SkipAcceptsTheTrailerOnlyWhenBytesWerePassedOver) {
    struct TrailerCase {
        const char *text;
        bool corrupt;
        int expect;
        const char *msg;
    };
    const TrailerCase cases[] = {
        {"payload payload payload", false, Z_STREAM_END, nullptr},
        {"payload payload payload", true, Z_STREAM_END, nullptr},  // check unknown after a skip
        {"", false, Z_STREAM_END, nullptr},
        {"", true, Z_DATA_ERROR, "incorrect data check"},  // nothing skipped: compared
    };
    for (const TrailerCase &c : cases) {
        Bytes z = Compress(c.text);
        // The last byte belongs to the Adler-32 trailer, so the compressed data stays intact and
        // only the check can fail.
        if (c.corrupt) z.back() ^= 0x5a;
        z_stream s{};
        ASSERT_EQ(inflate_skip_init(&s), Z_OK);
        s.next_in = z.data();
        s.avail_in = static_cast<uInt>(z.size());
        // Enough room to pass over the whole stream in one call, so the trailer is reached at
        // once.
        s.avail_out = UINT_MAX;
        EXPECT_EQ(inflate_skip(&s, Z_FINISH), c.expect) << c.text << (c.corrupt ? " corrupt" : "");
        if (c.msg) {
            EXPECT_STREQ(s.msg, c.msg);
        }
        // Both totals hold in the failing case as well: the mismatch is reported only after all
        // output has been counted and the trailer read.
        EXPECT_EQ(s.total_out, std::strlen(c.text));
        EXPECT_EQ(s.total_in, z.size());
        EXPECT_EQ(inflate_skip_end(&s), Z_OK);
    }
}

TEST(InflateSkip, PresetDictionaryStopsWithNeedDictAsZlib) {
    const std::string text = LongText(3000);
    z_stream d{};
    ASSERT_EQ(deflateInit(&d, 6), Z_OK);
    const char dict[] = "word1 word2 word3";
    // One is taken off for the terminating zero, so the dictionary is the 17 visible characters.
    // The check value below must use the same length.
    ASSERT_EQ(deflateSetDictionary(&d, reinterpret_cast<const Bytef *>(dict), sizeof dict - 1), Z_OK);
    Bytes z(deflateBound(&d, text.size()));
    d.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    d.avail_in = static_cast<uInt>(text.size());
    d.next_out = z.data();
    d.avail_out = static_cast<uInt>(z.size());
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    z.resize(d.total_out);
    deflateEnd(&d);
    // 0 hands over the whole input at once and 1 feeds single bytes, which splits the dictionary's
    // check value in the header across calls.
    for (int chunk : {0, 1}) {
        Schedule sch;
        sch.inChunk = static_cast<unsigned>(chunk);
        const Result ref = Drive(Engine::kZlib, z.data(), z.size(), 15, sch, text.size());
        // Drive stops at Z_NEED_DICT, so this is the last step. It shows that the stream really
        // asks for a dictionary before the engines are compared on it.
        ASSERT_EQ(ref.steps.back().ret, Z_NEED_DICT);
        // At this point adler holds the dictionary's check value from the header, by which a
        // caller picks the dictionary.
        EXPECT_EQ(ref.steps.back().adler, adler32(1, reinterpret_cast<const Bytef *>(dict), sizeof dict - 1));
        for (Engine e : {Engine::kOurs, Engine::kSkip}) {
            // The full comparison is used for inflate_skip too: adler comes from the header here,
            // and no output exists yet, so there is nothing it could lack.
            const std::string diff = Compare(ref, Drive(e, z.data(), z.size(), 15, sch, text.size()), false);
            EXPECT_TRUE(diff.empty()) << imotest::inflate::EngineName(e) << ": " << diff;
        }
    }
}

TEST(InflateSkip, HeaderWindowAbove32KIsTakenUnderWindowBitsZero) {
    // zlib 1.2.6 takes a CINFO of 8 (a 64K window) when the window size comes from the header;
    // the system zlib 1.2.13 refuses it, so this is pinned here rather than compared.
    const std::string text = LongText(70000);
    Bytes z = Compress(text);
    // The low four bits, 8, are the deflate method and the high four are the window field: 8 + 8 =
    // 16 bits, or 65536 bytes.
    z[0] = 0x88;
    // The two header bytes, read as one number, must be divisible by 31. The upper three bits of
    // the second byte are kept and the lower five recomputed: with 0x80 kept, 0x8880 is 34944,
    // which leaves 7, so 24 is added and the byte becomes 0x98. The outer % 31 turns 31 into 0
    // when nothing needs adding.
    z[1] = static_cast<unsigned char>((31 - (0x88u * 256 + (z[1] & 0xe0u)) % 31) % 31 | (z[1] & 0xe0u));
    ASSERT_EQ((z[0] * 256u + z[1]) % 31, 0u);
    // With 0 the header decides the size; with 15 the caller has set a limit of 32K, which this
    // header exceeds.
    for (int wbits : {0, 15}) {
        Heap heap;
        z_stream s{};
        s.zalloc = HeapAlloc;
        s.zfree = HeapFree;
        s.opaque = &heap;
        ASSERT_EQ(inflate_skip_init2(&s, wbits), Z_OK);
        std::vector<unsigned char> out(text.size());
        s.next_in = z.data();
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = 30000;  // two calls, so the window is allocated
        int ret = inflate_skip_inflate(&s, Z_NO_FLUSH);
        if (wbits == 15) {
            EXPECT_EQ(ret, Z_DATA_ERROR);
            EXPECT_STREQ(s.msg, "invalid window size");
        } else {
            EXPECT_EQ(ret, Z_OK);
            s.avail_out = static_cast<uInt>(out.size() - 30000);
            EXPECT_EQ(inflate_skip_inflate(&s, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(std::string(out.begin(), out.end()), text);
            ASSERT_EQ(heap.sizes.size(), 2u);
            // The window follows the 16 bits in the header, not the 32K that the data was
            // compressed with.
            EXPECT_EQ(heap.sizes[1], 65536u);
        }
        EXPECT_EQ(inflate_skip_end(&s), Z_OK);
    }
}

TEST(InflateSkip, ResetStartsANewStream) {
    const std::string text = LongText(8000);
    const Bytes z = Compress(text);
    z_stream s{};
    ASSERT_EQ(inflate_skip_init(&s), Z_OK);
    std::vector<unsigned char> out(text.size());
    for (int round = 0; round < 3; ++round) {
        s.next_in = const_cast<unsigned char *>(z.data());
        s.avail_in = static_cast<uInt>(z.size());
        s.next_out = out.data();
        s.avail_out = static_cast<uInt>(out.size());
        // The middle round skips, so the last one shows that a reset also clears what a skip
        // leaves behind: inflating needs a full history again.
        const int ret = round == 1 ? inflate_skip(&s, Z_FINISH) : inflate_skip_inflate(&s, Z_FINISH);
        EXPECT_EQ(ret, Z_STREAM_END) << "round " << round;
        EXPECT_EQ(s.total_out, text.size());
        EXPECT_EQ(s.total_in, z.size());
        ASSERT_EQ(inflate_skip_reset(&s), Z_OK);
        // A reset stream has the same totals, message and check value as a newly set up one. Input
        // and output are set again at the top of each round.
        EXPECT_EQ(s.total_in, 0u);
        EXPECT_EQ(s.total_out, 0u);
        EXPECT_EQ(s.msg, nullptr);
        EXPECT_EQ(s.adler, 1u);
    }
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
    EXPECT_EQ(inflate_skip_end(&s), Z_OK);
}

// ---- crafted corrupt streams ------------------------------------------------------------

// Writes deflate bits, least significant first; Huffman codes go most significant bit first.
struct BitWriter {
    // `bytes` holds the complete bytes and `acc` the `n` bits still waiting, the oldest lowest.
    // Between calls n is below 8.
    Bytes bytes;
    uint64_t acc = 0;
    unsigned n = 0;
    BitWriter &Put(unsigned v, unsigned count) {
        // `v` must fit in `count` bits, since higher bits would spill into the next field. Put(1,
        // 1).Put(2, 2) gives 1 | 2 << 1 = 5, the start of a final dynamic block. Up to 32 bits
        // plus the 7 waiting fit easily in 64.
        acc |= static_cast<uint64_t>(v) << n;
        n += count;
        while (n >= 8) {
            bytes.push_back(static_cast<unsigned char>(acc));
            acc >>= 8;
            n -= 8;
        }
        return *this;
    }
    BitWriter &Code(unsigned code, unsigned len) {
        // The bits go out one at a time from the top: Code(1, 5) writes 0, 0, 0, 0, 1. A length of
        // 0 writes nothing.
        for (unsigned i = len; i-- > 0;) Put((code >> i) & 1u, 1);
        return *this;
    }
    // A symbol of the fixed literal/length code.
    BitWriter &Fixed(unsigned sym) {
        // The four ranges have codes of 8, 9, 7 and 8 bits. 'a' is 97 and becomes 0x30 + 97 =
        // 0x91, and 286 becomes 0xc6. Symbols 286 and 287 have codes although the format gives
        // them no meaning, and some cases below need just that.
        if (sym < 144) return Code(0x30 + sym, 8);
        if (sym < 256) return Code(0x190 + sym - 144, 9);
        if (sym < 280) return Code(sym - 256, 7);
        return Code(0xc0 + sym - 280, 8);
    }
    Bytes Finish() {
        // Works on a copy and pads the last byte with zero bits, so the writer itself is
        // unchanged.
        Bytes b = bytes;
        if (n) b.push_back(static_cast<unsigned char>(acc));
        return b;
    }
};

// Canonical codes of a set of code lengths (RFC 1951 3.2.2).
std::vector<unsigned> Canonical(const std::vector<unsigned> &lens) {
    unsigned count[16] = {};
    for (unsigned l : lens) count[l]++;
    // Length 0 means an unused symbol; counting those would shift the first code of every length.
    count[0] = 0;
    unsigned next[16] = {};
    // The first code of a length is the one after the last code of the length before, with a bit
    // appended. Lengths 2, 1, 3, 3 give first codes 0, 2 and 6, and so the codes 10, 0, 110 and
    // 111.
    for (unsigned len = 1, code = 0; len < 16; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    std::vector<unsigned> codes(lens.size());
    // Codes of one length are handed out in symbol order. An unused symbol keeps 0, which is also
    // a real code, so callers have to look at the length.
    for (size_t s = 0; s < lens.size(); ++s)
        if (lens[s]) codes[s] = next[lens[s]]++;
    return codes;
}

// A dynamic block header: counts, the code-length code (lengths given per symbol 0..18) and
// a list of code-length symbols with their extra bits.
struct Dyn {
    // The defaults are the smallest counts the format can express, literals with end of block plus
    // one distance, and a full set of code-length lengths.
    unsigned nlen = 257, ndist = 1, ncode = 19;
    std::vector<unsigned> clLens = std::vector<unsigned>(19, 0);
    std::vector<std::pair<unsigned, unsigned>> syms;  // symbol, extra value
};
void WriteDyn(BitWriter &w, const Dyn &d) {
    // The format stores the code-length lengths in this order, so `ncode` = 4 writes those of
    // symbols 16, 17, 18 and 0 and nothing else.
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Final bit, block type 2, then the three counts less their minimum of 257, 1 and 4.
    w.Put(1, 1).Put(2, 2).Put(d.nlen - 257, 5).Put(d.ndist - 1, 5).Put(d.ncode - 4, 4);
    for (unsigned i = 0; i < d.ncode; ++i) w.Put(d.clLens[order[i]], 3);
    const std::vector<unsigned> codes = Canonical(d.clLens);
    for (auto [sym, extra] : d.syms) {
        // Each symbol listed must have a nonzero length in `clLens`, or no code bits are written
        // for it and the stream goes out of step.
        w.Code(codes[sym], d.clLens[sym]);
        // 16 repeats the previous length 3 + extra times, 17 writes 3 + extra zeros and 18 writes
        // 11 + extra zeros. Other symbols are lengths themselves and have no extra bits.
        if (sym == 16) w.Put(extra, 2);
        if (sym == 17) w.Put(extra, 3);
        if (sym == 18) w.Put(extra, 7);
    }
}
// Code-length code with symbols 18, 0, 1 and 2, two bits each.
Dyn SmallLengthsCode() {
    Dyn d;
    // Four codes of two bits fill the code exactly, so it is valid and any fault in a case built
    // on it lies in the lengths that follow.
    d.clLens[18] = d.clLens[0] = d.clLens[1] = d.clLens[2] = 2;
    return d;
}
// 256 zero lengths through two 18 codes.
void ZeroLiterals(Dyn &d) {
    // 11 + 127 = 138 and 11 + 107 = 118 zeros, 256 together, so the next length pushed belongs to
    // symbol 256, end of block.
    d.syms.push_back({18, 127});
    d.syms.push_back({18, 107});
}

Bytes ZlibWrap(const Bytes &raw) {
    // A valid header: 0x789c is 30876 = 31 * 996. No trailer is added, so this suits only data
    // that fails before its end.
    Bytes z = {0x78, 0x9c};
    z.insert(z.end(), raw.begin(), raw.end());
    return z;
}

struct CorruptCase {
    const char *label;
    Bytes data;
    int wbits;
    const char *msg;  // what zlib and inflate_skip_inflate say
    bool skipAgrees;  // inflate_skip says the same
};

std::vector<CorruptCase> CorruptCases() {
    std::vector<CorruptCase> v;
    // 0x789d is one more than a multiple of 31, so the check on the header fails first.
    v.push_back({"header check", {0x78, 0x9d, 0x03, 0x00}, 15, "incorrect header check", true});
    {
        // 0x7900 leaves 7 when divided by 31, so the second byte is 24. The header check then
        // passes and method 9 is what gets refused.
        unsigned flg = 31 - (0x79u * 256) % 31;
        v.push_back({"compression method",
                     {0x79, static_cast<unsigned char>(flg), 0x03, 0x00},
                     15,
                     "unknown compression method",
                     true});
    }
    // The header asks for a 32K window while the stream is set up for 9 bits, 512 bytes.
    v.push_back({"window size", Compress("abc"), 9, "invalid window size", true});
    // All three low bits are set: a final block of type 3, which the format reserves.
    v.push_back({"block type", {0x07}, -15, "invalid block type", true});
    // A stored block gives its length and then the complement of it. For 5 that would be 0xfffa,
    // not 0.
    v.push_back({"stored lengths", {0x01, 0x05, 0x00, 0x00, 0x00, 'a'}, -15, "invalid stored block lengths", true});
    {
        BitWriter w;
        // 257 + 30 = 287 literal/length codes where 286 is the most allowed. The second stream
        // asks for 1 + 30 = 31 distance codes, one more than the 30 there are.
        w.Put(1, 1).Put(2, 2).Put(30, 5).Put(0, 5).Put(0, 4);
        v.push_back({"too many lengths", w.Finish(), -15, "too many length or distance symbols", true});
        BitWriter w2;
        w2.Put(1, 1).Put(2, 2).Put(0, 5).Put(30, 5).Put(0, 4);
        v.push_back({"too many distances", w2.Finish(), -15, "too many length or distance symbols", true});
    }
    {
        BitWriter w;
        w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
        // Nineteen codes of one bit, where only two can exist.
        for (int i = 0; i < 19; ++i) w.Put(1, 3);
        v.push_back({"code lengths oversubscribed", w.Finish(), -15, "invalid code lengths set", true});
        BitWriter w2;
        // Only symbols 16 and 17 get codes, of one and two bits. They cover 1/2 + 1/4 of the code
        // space, and a code-length code with a gap is refused.
        w2.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(0, 4).Put(1, 3).Put(2, 3).Put(0, 3).Put(0, 3);
        v.push_back({"code lengths incomplete", w2.Finish(), -15, "invalid code lengths set", true});
    }
    {
        Dyn d;
        d.clLens[16] = d.clLens[17] = d.clLens[18] = d.clLens[0] = 2;
        d.ncode = 4;
        // 16 repeats the previous length, and as the first symbol it has none to repeat.
        d.syms.push_back({16, 0});
        BitWriter w;
        WriteDyn(w, d);
        v.push_back({"repeat first", w.Finish(), -15, "invalid bit length repeat", true});
    }
    {
        Dyn d = SmallLengthsCode();
        // Two runs of 138 zeros make 276 lengths, but only 257 + 1 = 258 were announced.
        d.syms.push_back({18, 127});
        d.syms.push_back({18, 127});
        BitWriter w;
        WriteDyn(w, d);
        v.push_back({"repeat too long", w.Finish(), -15, "invalid bit length repeat", true});
    }
    {
        Dyn d = SmallLengthsCode();
        ZeroLiterals(d);
        d.syms.push_back({0, 0});  // 256
        d.syms.push_back({1, 0});  // distance 0
        BitWriter w;
        WriteDyn(w, d);
        v.push_back({"no end of block", w.Finish(), -15, "invalid code -- missing end-of-block", true});
    }
    {
        // All 19 code-length code lengths zero: every symbol reads as a zero length.
        BitWriter w;
        w.Put(1, 1).Put(2, 2).Put(0, 5).Put(0, 5).Put(15, 4);
        for (int i = 0; i < 19; ++i) w.Put(0, 3);
        // 258 lengths are needed; at one bit each these 320 bits are more than enough, so the
        // input does not run out before the error.
        for (int i = 0; i < 40; ++i) w.Put(0xff, 8);
        v.push_back({"empty code-length code", w.Finish(), -15, "invalid code -- missing end-of-block", true});
    }
    {
        Dyn d = SmallLengthsCode();
        ZeroLiterals(d);
        d.syms.push_back({2, 0});  // end of block alone, two bits: incomplete
        d.syms.push_back({1, 0});
        BitWriter w;
        WriteDyn(w, d);
        v.push_back({"literal set", w.Finish(), -15, "invalid literal/lengths set", true});
    }
    {
        Dyn d = SmallLengthsCode();
        ZeroLiterals(d);
        d.syms.push_back({1, 0});
        d.syms.push_back({2, 0});  // one distance code of two bits: incomplete
        BitWriter w;
        WriteDyn(w, d);
        v.push_back({"distance set", w.Finish(), -15, "invalid distances set", true});
    }
    {
        BitWriter w;
        // A literal comes first, so the block is already being decoded when 286 turns up.
        w.Put(1, 1).Put(1, 2).Fixed('x').Fixed(286).Fixed(256);
        w.Put(0, 16);
        v.push_back({"fixed symbol 286", w.Finish(), -15, "invalid literal/length code", true});
        BitWriter w2;
        // Thirty short blocks of one literal each come before the failing one, so decoding has
        // crossed many block boundaries by then.
        for (int i = 0; i < 30; ++i) w2.Put(0, 1).Put(1, 2).Fixed('a' + i % 26).Fixed(256);
        w2.Put(1, 1).Put(1, 2);
        for (int i = 0; i < 40; ++i) w2.Fixed('q');
        w2.Fixed(287);
        for (int i = 0; i < 8; ++i) w2.Put(0, 32);  // input to spare, so the fast loop runs
        v.push_back({"fixed symbol 287 in the fast loop", w2.Finish(), -15, "invalid literal/length code", true});
    }
    {
        // End of block alone, one bit: a one-code set, whose other bit pattern is no code.
        Dyn d = SmallLengthsCode();
        // Two codes of one bit follow the zero literals: one for end of block and one for distance
        // 0. A single one-bit code is the one incomplete set that is accepted, so the tables are
        // built and the error waits for the data.
        ZeroLiterals(d);
        d.syms.push_back({1, 0});
        d.syms.push_back({1, 0});
        BitWriter w;
        WriteDyn(w, d);
        // End of block has code 0, so a 1 matches nothing.
        w.Put(1, 1);
        v.push_back({"one-code literal set", w.Finish(), -15, "invalid literal/length code", true});
    }
    {
        BitWriter w;
        // 257 is a match of length 3. Distance code 30 can be written in five bits but stands for
        // no distance.
        w.Put(1, 1).Put(1, 2).Fixed('a').Fixed(257).Code(30, 5).Fixed(256);
        v.push_back({"fixed distance 30", w.Finish(), -15, "invalid distance code", true});
        BitWriter w2;
        w2.Put(1, 1).Put(1, 2);
        for (int i = 0; i < 60; ++i) w2.Fixed('a' + i % 26);
        w2.Fixed(260).Code(31, 5);
        for (int i = 0; i < 8; ++i) w2.Put(0, 32);  // input to spare, so the fast loop runs
        v.push_back({"fixed distance 31 in the fast loop", w2.Finish(), -15, "invalid distance code", true});
    }
    {
        // Literal/lengths 256 and 257, no distance code at all.
        Dyn d = SmallLengthsCode();
        // One more literal/length code than the minimum, so that symbol 257, a match length, can
        // have a code. 256 and 257 get the codes 0 and 1, a complete set.
        d.nlen = 258;
        ZeroLiterals(d);
        d.syms.push_back({1, 0});
        d.syms.push_back({1, 0});
        d.syms.push_back({0, 0});
        BitWriter w;
        WriteDyn(w, d);
        // The 1 is symbol 257, length 3; the next bit is then looked up as a distance, for which
        // no code exists.
        w.Put(1, 1).Put(0, 1);
        v.push_back({"no distance codes", w.Finish(), -15, "invalid distance code", true});
    }
    {
        BitWriter w;
        // One byte has been written, and distance code 1 asks for two bytes back. inflate_skip
        // copies nothing and so has nothing to find missing, which is why its flag is false here.
        w.Put(1, 1).Put(1, 2).Fixed('a').Fixed(257).Code(1, 5).Fixed(256);
        v.push_back({"distance too far back", w.Finish(), -15, "invalid distance too far back", false});
        BitWriter w2;
        w2.Put(1, 1).Put(1, 2);
        for (int i = 0; i < 60; ++i) w2.Fixed('a' + i % 26);
        // 265 starts at 11 and one extra bit makes the length 12. Distance code 14 starts at 129
        // and its six extra bits add 5, far beyond the 60 bytes written.
        w2.Fixed(265).Put(1, 1).Code(14, 5).Put(5, 6);  // length 12, distance 135
        w2.Fixed(256);
        for (int i = 0; i < 8; ++i) w2.Put(0, 32);  // input to spare, so the fast loop runs
        v.push_back({"too far back in the fast loop", w2.Finish(), -15, "invalid distance too far back", false});
        v.push_back({"too far back, wrapped", ZlibWrap(w.Finish()), 15, "invalid distance too far back", false});
    }
    {
        Bytes z = Compress("check me please");
        // The changed byte is inside the four-byte trailer, so the text still decodes fully.
        // inflate_skip has passed over bytes by then and accepts the trailer.
        z[z.size() - 2] ^= 1;
        v.push_back({"data check", z, 15, "incorrect data check", false});
    }
    return v;
}

TEST(InflateSkip, EveryMessageFromACraftedStreamAsZlib) {
    for (const CorruptCase &c : CorruptCases()) {
        // Whole input and single bytes, so each error is also met with its fields split across
        // calls.
        for (unsigned chunk : {0u, 1u}) {
            Schedule sch;
            sch.inChunk = chunk;
            const Result ref = Drive(Engine::kZlib, c.data.data(), c.data.size(), c.wbits, sch, 4096);
            ASSERT_FALSE(ref.steps.empty()) << c.label;
            // zlib is checked first, against the message the case claims. A badly built stream
            // could otherwise fail in all engines for some other reason and still compare as
            // equal.
            EXPECT_EQ(ref.steps.back().ret, Z_DATA_ERROR) << c.label;
            EXPECT_EQ(ref.steps.back().msg, c.msg) << c.label << ": the crafted stream is not what it claims";
            const Result ours = Drive(Engine::kOurs, c.data.data(), c.data.size(), c.wbits, sch, 4096);
            const std::string d1 = Compare(ref, ours, false);
            EXPECT_TRUE(d1.empty()) << c.label << " (chunk " << chunk << "): inflate_skip_inflate: " << d1;
            const Result skip = Drive(Engine::kSkip, c.data.data(), c.data.size(), c.wbits, sch, 4096);
            if (c.skipAgrees) {
                const std::string d2 = Compare(ref, skip, true);
                EXPECT_TRUE(d2.empty()) << c.label << " (chunk " << chunk << "): inflate_skip: " << d2;
            } else {
                ASSERT_FALSE(skip.steps.empty());
                // These faults concern history or the check value, which skipping does not look
                // at, so it must go on with no message and no data error.
                EXPECT_EQ(skip.steps.back().msg, "") << c.label;
                EXPECT_NE(skip.steps.back().ret, Z_DATA_ERROR) << c.label;
            }
        }
    }
}

// ---- tables ----------------------------------------------------------------------------

TEST(InflateSkipTables, BaseTablesFollowTheFormat) {
    using imo::inflate::kBase;
    const unsigned lenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    // Code 285 stands for 258 alone and has no extra bits, so it breaks the pattern of the codes
    // before it.
    const unsigned lenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    const unsigned distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(kBase.lenBase[i], lenBase[i]) << "length code " << 257 + i;
        EXPECT_EQ(kBase.lenExtra[i], lenExtra[i]) << "length code " << 257 + i;
    }
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(kBase.distBase[i], distBase[i]) << "distance code " << i;
        // From code 4 on, every second code adds one extra bit: codes 4 and 5 have 1, codes 28 and
        // 29 have 13.
        EXPECT_EQ(kBase.distExtra[i], i < 4 ? 0u : static_cast<unsigned>(i / 2 - 1)) << "distance code " << i;
    }
}

// Random complete codes, made by splitting leaves (deep ones preferred, so sub-tables abound),
// are built and every symbol's code is looked up through the table.
TEST(InflateSkipTables, RandomCompleteCodesDecodeEverySymbol) {
    using namespace imo::inflate;
    uint64_t rng = 12345;
    struct Alphabet {
        CodeType type;
        unsigned n;
        unsigned root;
        unsigned capacity;
    };
    const Alphabet alphabets[] = {{CodeType::kLengths, 286, kLenRoot, kLenTableSize},
                                  {CodeType::kDistances, 30, kDistRoot, kDistTableSize},
                                  {CodeType::kCodeLengths, 19, kCodeLenRoot, kCodeLenTableSize}};
    for (const Alphabet &a : alphabets) {
        // Code-length lengths are stored in three bits, so 7 is their limit; the other two
        // alphabets may use up to 15.
        const unsigned maxLen = a.type == CodeType::kCodeLengths ? 7 : 15;
        for (int round = 0; round < 300; ++round) {
            const unsigned count = 2 + static_cast<unsigned>(imotest::inflate::NextRandom(rng) % (a.n - 1));
            // Starts as a single leaf at depth 0. Splitting a leaf replaces it by two that are one
            // deeper and cover the same code space, so the code is complete after every step: {0},
            // {1, 1}, {2, 1, 2}.
            std::vector<unsigned> leaves = {0};
            bool stuck = false;
            while (leaves.size() < count && !stuck) {
                // Split the deepest splittable leaf most of the time, a random one otherwise.
                size_t pick = leaves.size();
                // `pick` equal to the number of leaves means none has been found. Three times in
                // four the deepest leaf that is not yet at `maxLen` is taken, which makes long,
                // uneven codes.
                if (imotest::inflate::NextRandom(rng) % 4 != 0) {
                    for (size_t i = 0; i < leaves.size(); ++i)
                        if (leaves[i] < maxLen && (pick == leaves.size() || leaves[i] > leaves[pick])) pick = i;
                } else {
                    // Random picks can keep hitting leaves at the limit, so they stop after 64
                    // tries. Giving up only means fewer symbols than planned; the code is still
                    // complete.
                    for (int tries = 0; tries < 64 && pick == leaves.size(); ++tries) {
                        const size_t i = imotest::inflate::NextRandom(rng) % leaves.size();
                        if (leaves[i] < maxLen) pick = i;
                    }
                }
                if (pick == leaves.size()) {
                    stuck = true;
                    break;
                }
                const unsigned l = leaves[pick] + 1;
                leaves[pick] = l;
                leaves.push_back(l);
            }
            std::vector<uint16_t> lens(a.n, 0);
            std::vector<unsigned> syms(a.n);
            for (unsigned i = 0; i < a.n; ++i) syms[i] = i;
            // A shuffle, so the lengths are spread over the alphabet instead of filling its first
            // symbols in the order the leaves were made.
            for (unsigned i = a.n; i-- > 1;) std::swap(syms[i], syms[imotest::inflate::NextRandom(rng) % (i + 1)]);
            for (size_t i = 0; i < leaves.size(); ++i) lens[syms[i]] = static_cast<uint16_t>(leaves[i]);
            std::vector<Code> table(a.capacity);
            // Passed by pointer, so the builder may settle on another root size. The lookups below
            // must use the value it leaves, not the one asked for.
            unsigned root = a.root;
            ASSERT_EQ(inflate_table(a.type, lens.data(), a.n, table.data(), a.capacity, &root), 0) << "round " << round;
            std::vector<unsigned> lensU(lens.begin(), lens.end());
            const std::vector<unsigned> codes = Canonical(lensU);
            for (unsigned sym = 0; sym < a.n; ++sym) {
                const unsigned len = lens[sym];
                if (len == 0) continue;
                unsigned rev = 0;
                // Codes are written from their top bit but the table is indexed with the first bit
                // lowest, so the code is reversed: 110 becomes 011, index 3.
                for (unsigned i = 0; i < len; ++i) rev |= ((codes[sym] >> (len - 1 - i)) & 1u) << i;
                Code e = table[rev & ((1u << root) - 1)];
                unsigned taken = 0;
                // A code longer than the root leads to a link. Its `val` is the offset of the
                // sub-table and the low bits of `op` say how many further bits index it.
                if (e.op & kOpLink) {
                    ASSERT_EQ(e.bits, root);
                    taken = root;
                    e = table[e.val + ((rev >> root) & ((1u << (e.op & kOpExtraMask)) - 1))];
                }
                // An entry in a sub-table counts only the bits after the root, so both parts must
                // add up to the length of the code.
                ASSERT_EQ(taken + e.bits, len) << "symbol " << sym << " round " << round;
                const Code want = SymbolEntry(a.type, sym);
                ASSERT_EQ(e.op, want.op) << "symbol " << sym;
                ASSERT_EQ(e.val, want.val) << "symbol " << sym;
            }
        }
    }
}

TEST(InflateSkipTables, FixedCodeFollowsTheFormat) {
    using namespace imo::inflate;
    // constexpr makes the compiler build the tables, so the builder has to remain usable in
    // constant expressions.
    constexpr FixedTables fixed = MakeFixedTables();
    // Literal 0 is 00110000, end of block 0000000, length 280 is 11000000, distance 0 is 00000.
    EXPECT_EQ(fixed.lenRoot, 9u);
    EXPECT_EQ(fixed.distRoot, 5u);
    const Code lit0 = fixed.len[0x0c];  // 00110000 reversed
    EXPECT_EQ(lit0.op, kOpLiteral);
    EXPECT_EQ(lit0.val, 0u);
    EXPECT_EQ(lit0.bits, 8u);
    // The index has nine bits but the code only seven, so `bits` must say 7 for the other two to
    // stay in the input.
    EXPECT_EQ(fixed.len[0].op, kOpEnd);
    EXPECT_EQ(fixed.len[0].bits, 7u);
    EXPECT_EQ(fixed.len[0x03].op, kOpBase | 4);  // 11000000 reversed: length 280, base 115
    EXPECT_EQ(fixed.len[0x03].val, 115u);
    // Symbol 286 has to have an entry, since its code can occur in the input, and the entry must
    // lead to an error instead of a length.
    EXPECT_EQ(fixed.len[0x63].op, kOpInvalid);   // 11000110 reversed: symbol 286
    EXPECT_EQ(fixed.dist[0x0f].op, kOpInvalid);  // 11110 reversed: distance 30
    EXPECT_EQ(fixed.dist[0x1f].op, kOpInvalid);  // 11111: distance 31
}

}  // namespace
