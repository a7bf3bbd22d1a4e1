// Fuzz target of the inflate engine: zlib's inflate, inflate_skip_inflate and inflate_skip run
// side by side on the same input with the same input slices and output limits; any difference
// outside the known ones stops the run.
//
// Input: byte 0 chooses the window bits and whether the rest is first deflated by zlib and then
// damaged (to reach deep into valid streams), byte 1 the flush value, bytes 2-3 the input and
// output slicing, bytes 4-7 a seed; the rest is the data.
//
// Known differences, left out: zlib 1.2.13 refuses a zlib header window above 32K under window
// bits 0 where 1.2.6 takes it; inflate_skip never reports "invalid distance too far back", and
// accepts the trailer without a check once it has passed over bytes.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/InflateSkip/inflateSkipHarness.h"

// The engine's sources are compiled into this target so that they carry the fuzzer's coverage
// and sanitizer instrumentation, which the component archive is built without; the archive's
// copies of these symbols are then never pulled in.
#include "../InflateSkip/inflateSkip.cpp"
#include "../InflateSkip/inflateSkipAdler.cpp"
#include "../InflateSkip/inflateSkipFast.cpp"

namespace {

using imotest::inflate::Compare;
using imotest::inflate::Drive;
using imotest::inflate::Engine;
using imotest::inflate::Result;
using imotest::inflate::Schedule;

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kOutCap = 1 << 20;

[[noreturn]] void Fail(const char *what, const std::string &diff) {
    std::fprintf(stderr, "inflate_skip fuzz: %s: %s\n", what, diff.c_str());
    std::abort();
}

// Drops from both runs every call from the first one where zlib reports what inflate_skip does
// not, after checking what inflate_skip did with a trailer zlib found corrupt.
void CutAtSkipDifference(Result &ref, Result &skip) {
    for (size_t i = 0; i < ref.steps.size(); ++i) {
        const std::string &m = ref.steps[i].msg;
        if (m == "invalid distance too far back" || m == "incorrect data check") {
            if (m == "incorrect data check" && i < skip.steps.size()) {
                const imotest::inflate::Step &s = skip.steps[i];
                // Bytes were passed over: the trailer is taken; nothing passed over: compared.
                if (s.totalOut > 0 ? s.ret != Z_STREAM_END : s.msg != m) Fail("inflate_skip trailer", s.msg);
            }
            ref.steps.resize(i);
            if (skip.steps.size() > i) skip.steps.resize(i);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8 || size > kMaxInput + 8) return 0;
    static const int kWindowBits[8] = {-15, 15, -9, 9, 0, -8, 12, 8};
    static const int kFlush[8] = {Z_NO_FLUSH, Z_NO_FLUSH, Z_SYNC_FLUSH,    Z_FINISH,
                                  Z_BLOCK,    Z_TREES,    Z_PARTIAL_FLUSH, Z_FULL_FLUSH};
    const int wbits = kWindowBits[data[0] & 7];
    const bool deflateFirst = (data[0] & 0x08) != 0;
    Schedule sch;
    sch.flush = kFlush[data[1] & 7];
    sch.inChunk = (data[2] & 0x80) ? 0u : 1u + (data[2] & 0x3f) * (data[2] & 0x40 ? 64u : 1u);
    sch.inRandom = (data[2] & 0x01) != 0;
    sch.outChunk = (data[3] & 0x80) ? 0u : 1u + (data[3] & 0x3f) * (data[3] & 0x40 ? 512u : 1u);
    sch.outRandom = (data[3] & 0x01) != 0;
    sch.seed = data[4] | (data[5] << 8) | (data[6] << 16) | (static_cast<uint64_t>(data[7]) << 24);
    sch.nullOut = (data[1] & 0x08) != 0;
    sch.maxCalls = 200000;

    std::vector<unsigned char> input(data + 8, data + size);
    if (deflateFirst) {
        // Deflate the data with zlib (level, strategy and window from the seed), then flip a few bits.
        z_stream d{};
        const int level = static_cast<int>(sch.seed % 10);
        const int strategy = static_cast<int>((sch.seed >> 4) % 5);
        const int dwbits = wbits == 0 ? 15 : (wbits == 8 || wbits == -8 ? (wbits < 0 ? -9 : 9) : wbits);
        if (deflateInit2(&d, level, Z_DEFLATED, dwbits, 8, strategy) != Z_OK) return 0;
        std::vector<unsigned char> z(deflateBound(&d, input.size()) + 16);
        d.next_in = input.data();
        d.avail_in = static_cast<uInt>(input.size());
        d.next_out = z.data();
        d.avail_out = static_cast<uInt>(z.size());
        const int dr = deflate(&d, Z_FINISH);
        z.resize(d.total_out);
        deflateEnd(&d);
        if (dr != Z_STREAM_END) return 0;
        uint64_t x = sch.seed;
        const unsigned flips = static_cast<unsigned>((sch.seed >> 8) % 4);
        for (unsigned i = 0; i < flips && !z.empty(); ++i) {
            const uint64_t r = imotest::inflate::NextRandom(x);
            z[r % z.size()] ^= static_cast<unsigned char>(1u << ((r >> 32) & 7));
        }
        input.swap(z);
    }

    Result ref = Drive(Engine::kZlib, input.data(), input.size(), wbits, sch, kOutCap);
    if (wbits == 0 && !ref.steps.empty() && ref.steps.back().msg == "invalid window size" && !input.empty() &&
        (input[0] >> 4) > 7)
        return 0;  // a header window above 32K: taken by zlib 1.2.6, refused by 1.2.13
    const Result ours = Drive(Engine::kOurs, input.data(), input.size(), wbits, sch, kOutCap);
    const std::string d1 = Compare(ref, ours, false);
    if (!d1.empty()) Fail("inflate_skip_inflate differs from zlib", d1);
    Result skip = Drive(Engine::kSkip, input.data(), input.size(), wbits, sch, kOutCap);
    CutAtSkipDifference(ref, skip);
    const std::string d2 = Compare(ref, skip, true);
    if (!d2.empty()) Fail("inflate_skip differs from zlib", d2);
    return 0;
}
