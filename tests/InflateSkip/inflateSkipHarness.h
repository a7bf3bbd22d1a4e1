// inflateSkipHarness: drives zlib's inflate, our inflate_skip_inflate and our inflate_skip over
// the same input with the same input slices and output limits, and records what every call
// returns and leaves in the stream, so runs can be compared call by call. Shared by the
// differential tests and the fuzz target (no GoogleTest here).
#ifndef INFLATE_SKIP_HARNESS_H
#define INFLATE_SKIP_HARNESS_H

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "inflateSkip.h"

namespace imotest::inflate {

enum class Engine { kZlib, kOurs, kSkip };

inline const char *EngineName(Engine e) {
    return e == Engine::kZlib ? "zlib inflate" : e == Engine::kOurs ? "inflate_skip_inflate" : "inflate_skip";
}

// What one call returned and left behind.
struct Step {
    int ret = 0;
    unsigned availIn = 0;
    unsigned availOut = 0;
    size_t inPos = 0;   // next_in as an offset into the input
    size_t outPos = 0;  // next_out as an offset from the first output position
    uLong totalIn = 0;
    uLong totalOut = 0;
    int dataType = 0;
    std::string msg;
    uLong adler = 0;
};

// How input is fed and output room given. Slices of input are handed over only when the
// previous one is used up; each call gets fresh output room.
struct Schedule {
    uint64_t seed = 1;
    unsigned inChunk = 0;   // 0: the whole input at once
    bool inRandom = false;  // slices of 1..inChunk bytes
    unsigned outChunk = 0;  // 0: all the room left
    bool outRandom = false;
    int flush = Z_NO_FLUSH;
    bool nullOut = false;  // inflate_skip only: next_out starts null
    size_t maxCalls = 0;   // 0: no limit
};

struct Result {
    int initRet = 0;
    std::vector<Step> steps;
    std::vector<unsigned char> out;  // bytes produced (not for inflate_skip)
};

inline uint64_t NextRandom(uint64_t &x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Runs `engine` over `data` with window bits `wbits`; at most `outCap` bytes are produced.
inline Result Drive(Engine engine, const unsigned char *data, size_t n, int wbits, const Schedule &sch, size_t outCap) {
    Result r;
    z_stream strm;
    std::memset(&strm, 0, sizeof strm);
    strm.adler = 1;  // zlib 1.2.13 leaves adler alone for raw data where 1.2.6 sets it to 1
    r.initRet = engine == Engine::kZlib ? inflateInit2(&strm, wbits) : inflate_skip_init2(&strm, wbits);
    if (r.initRet != Z_OK) return r;
    r.out.resize(outCap + 1);
    unsigned char *outBase = engine == Engine::kSkip && sch.nullOut ? nullptr : r.out.data();
    strm.next_out = outBase;
    uint64_t rng = sch.seed;
    size_t cursor = 0;  // input handed over so far
    strm.next_in = const_cast<unsigned char *>(data);
    strm.avail_in = 0;
    size_t produced = 0;
    const size_t maxCalls = sch.maxCalls ? sch.maxCalls : 4 * (n + outCap) + 64;
    for (size_t call = 0; call < maxCalls; ++call) {
        if (strm.avail_in == 0 && cursor < n) {
            size_t slice = n - cursor;
            if (sch.inChunk != 0) {
                size_t want = sch.inRandom ? 1 + NextRandom(rng) % sch.inChunk : sch.inChunk;
                if (want < slice) slice = want;
            }
            strm.next_in = const_cast<unsigned char *>(data + cursor);
            strm.avail_in = static_cast<uInt>(slice);
            cursor += slice;
        }
        size_t room = outCap - produced;
        if (sch.outChunk != 0) {
            size_t want = sch.outRandom ? 1 + NextRandom(rng) % sch.outChunk : sch.outChunk;
            if (want < room) room = want;
        }
        if (room == 0) break;  // output limit reached: stop every engine at the same call
        strm.avail_out = static_cast<uInt>(room);
        int ret = Z_STREAM_ERROR;
        switch (engine) {
        case Engine::kZlib: ret = ::inflate(&strm, sch.flush); break;
        case Engine::kOurs: ret = inflate_skip_inflate(&strm, sch.flush); break;
        case Engine::kSkip: ret = inflate_skip(&strm, sch.flush); break;
        }
        Step st;
        st.ret = ret;
        st.availIn = strm.avail_in;
        st.availOut = strm.avail_out;
        st.inPos = static_cast<size_t>(strm.next_in - data);
        st.outPos =
            static_cast<size_t>(reinterpret_cast<uintptr_t>(strm.next_out) - reinterpret_cast<uintptr_t>(outBase));
        st.totalIn = strm.total_in;
        st.totalOut = strm.total_out;
        st.dataType = strm.data_type;
        st.msg = strm.msg ? strm.msg : "";
        st.adler = strm.adler;
        r.steps.push_back(st);
        produced = st.outPos;
        if (ret == Z_STREAM_END || ret == Z_NEED_DICT || (ret < 0 && ret != Z_BUF_ERROR)) break;
        if (ret == Z_BUF_ERROR && strm.avail_in == 0 && cursor == n) break;
    }
    r.out.resize(engine == Engine::kSkip ? 0 : produced);
    if (engine == Engine::kZlib)
        inflateEnd(&strm);
    else
        inflate_skip_end(&strm);
    return r;
}

// First difference between two runs as text, or empty. `skip` leaves out what inflate_skip
// does not keep (adler, output bytes).
inline std::string Compare(const Result &ref, const Result &got, bool skip) {
    if (ref.initRet != got.initRet)
        return "init returned " + std::to_string(got.initRet) + ", expected " + std::to_string(ref.initRet);
    const size_t k = ref.steps.size() < got.steps.size() ? ref.steps.size() : got.steps.size();
    for (size_t i = 0; i < k; ++i) {
        const Step &a = ref.steps[i];
        const Step &b = got.steps[i];
        auto field = [&](const char *name, uint64_t exp, uint64_t found) {
            return "call " + std::to_string(i) + ": " + name + " " + std::to_string(found) + ", expected " +
                   std::to_string(exp);
        };
        if (a.ret != b.ret)
            return field("ret", static_cast<uint64_t>(a.ret), static_cast<uint64_t>(b.ret)) + " (msg '" + b.msg +
                   "', expected '" + a.msg + "')";
        if (a.msg != b.msg) return "call " + std::to_string(i) + ": msg '" + b.msg + "', expected '" + a.msg + "'";
        if (a.availIn != b.availIn) return field("avail_in", a.availIn, b.availIn);
        if (a.inPos != b.inPos) return field("next_in", a.inPos, b.inPos);
        if (a.availOut != b.availOut) return field("avail_out", a.availOut, b.availOut);
        if (a.outPos != b.outPos) return field("next_out", a.outPos, b.outPos);
        if (a.totalIn != b.totalIn) return field("total_in", a.totalIn, b.totalIn);
        if (a.totalOut != b.totalOut) return field("total_out", a.totalOut, b.totalOut);
        if (a.dataType != b.dataType)
            return field("data_type", static_cast<uint64_t>(a.dataType), static_cast<uint64_t>(b.dataType));
        if (!skip && a.adler != b.adler) return field("adler", a.adler, b.adler);
    }
    if (ref.steps.size() != got.steps.size())
        return "calls " + std::to_string(got.steps.size()) + ", expected " + std::to_string(ref.steps.size());
    if (!skip) {
        if (ref.out.size() != got.out.size())
            return "output length " + std::to_string(got.out.size()) + ", expected " + std::to_string(ref.out.size());
        for (size_t i = 0; i < ref.out.size(); ++i)
            if (ref.out[i] != got.out[i])
                return "output offset " + std::to_string(i) + ": byte " + std::to_string(got.out[i]) + ", expected " +
                       std::to_string(ref.out[i]);
    }
    return {};
}

}  // namespace imotest::inflate

#endif  // INFLATE_SKIP_HARNESS_H
