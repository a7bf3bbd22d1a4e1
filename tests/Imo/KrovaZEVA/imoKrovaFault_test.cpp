// Fault injection over a whole job: a two-page job (two sheets, three bands a
// page, a blank back on the second, a colour profile added and removed, the
// TIFF dump on) runs once cleanly, then once for every host
// write failing at the n-th call and once for every allocation failing at the
// n-th call (that call alone, and every call from it on). Whatever fails, no
// entry point crashes or answers with a code outside the module's own, nothing
// reaches the host after a failed write, page and job end then return -6, and
// release gives back every block: the PAL heap holds the same blocks and bytes
// as before the job. The allocations the recording engine makes for itself
// are left alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "heapUsage.h"
#include "imoFormat.h"
#include "imoState.h"
#include "../Shared/imoUtilTiffTest.h"
#include "palMemory.h"
#include "pilMemoryInternal.h"
#include "recordingEngine.h"
#include "testBand.h"

namespace {

constexpr int kMaxCalls = 32;
constexpr int kMaxWrites = 512;
constexpr int64_t kWidth = 606, kHeight = 900, kBandRows = 300;

enum Op {
    kInit,
    kJobBegin,
    kDocBegin,
    kProfileAdd,
    kSheetBegin,
    kSideBegin,
    kBand,
    kSideEnd,
    kSideBlank,
    kSheetEnd,
    kProfileRemove,
    kDocEnd,
    kJobEnd,
    kDeinit
};
const char *const kOpNames[] = {
    "ImoInitializeEx",       "ImoJobBeginEx", "ImoDocBeginEx", "ImoColorProfileAdd", "ImoSheetBeginEx",
    "ImoSideBeginEx",        "ImoBand",       "ImoSideEnd",    "ImoSideBlankEx",     "ImoSheetEnd",
    "ImoColorProfileRemove", "ImoDocEndEx",   "ImoJobEnd",     "ImoDeinitialize"};

// The allocation hook: counts the module's allocations while armed and fails
// the n-th (or every one from the n-th on).
struct Injection {
    bool armed = false;
    bool persistent = false;
    uint64_t count = 0;
    uint64_t failAt = 0;  // 0: none
} gInj;

bool Hook(uint64_t) {
    if (!gInj.armed || imotest::RecordingEngine::InsideEngine()) return false;
    gInj.count += 1;
    if (gInj.failAt == 0) return false;
    return gInj.persistent ? gInj.count >= gInj.failAt : gInj.count == gInj.failAt;
}

// What one run leaves; plain data, so that nothing of it lives on the heap.
struct Outcome {
    Op ops[kMaxCalls];
    int32_t codes[kMaxCalls];
    int writesBefore[kMaxCalls];  // host writes attempted before each call
    int nCalls = 0;
    int writes = 0;             // host writes attempted in all
    int32_t sizes[kMaxWrites];  // length of each successful write
    int nSizes = 0;
    uint64_t dataBytes = 0;
    uint64_t allocations = 0;
    size_t logs = 0;
    imotest::HeapUsage before, after;
};

int WritesSoFar(const imotest::RecordingEngine &eng) {
    int n = 0;
    for (const std::string &c : eng.calls) n += c.rfind("ImxJobDataWrite(", 0) == 0;
    return n;
}

struct FaultJob : ::testing::Test {
    static PalMemoryHeap *heap;
    static std::vector<uint8_t> *pages[2];
    static imotest::tiff::TempDir *tmp;
    static imotest::tiff::TmpDirEnv *tmpdir;

    static void SetUpTestSuite() {
        // Pages and the dump's directory come from the C library.
        tmp = new imotest::tiff::TempDir;
        tmpdir = new imotest::tiff::TmpDirEnv(tmp->path.c_str());
        for (int p = 0; p < 2; ++p) {
            pages[p] = new std::vector<uint8_t>(size_t((kWidth + 7) / 8 * kHeight));
            for (size_t i = 0; i < pages[p]->size(); ++i) (*pages[p])[i] = uint8_t((i * 131 + p * 17) >> 3);
        }
        ASSERT_EQ(LnxPalMemoryHeapInit(32u << 20, &heap), 0);
        PalMemoryHeapActiveSet(nullptr);
        pil::AllocFailHookSet(Hook);
    }
    static void TearDownTestSuite() {
        pil::AllocFailHookSet(nullptr);
        PalMemoryHeapActiveSet(heap);
        LnxPalMemoryHeapDeinit();
        for (auto &p : pages) delete p;
        delete tmpdir;
        delete tmp;
    }

    static ImoImage Band(int page, int64_t y) {
        const uint32_t stride = uint32_t((kWidth + 7) / 8);
        return imotest::DeviceBand(pages[page]->data() + size_t(y) * stride, y, kWidth, kBandRows, stride);
    }

    // One whole job on the heap; failWrite / failAlloc 0 for none.
    static Outcome Run(int failWrite, uint64_t failAlloc, bool persistent) {
        Outcome o;
        PalMemoryHeapActiveSet(heap);
        o.before = imotest::HeapUsageOf(heap);
        {
            imotest::RecordingEngine eng;
            if (failWrite > 0) eng.FailCall("ImxJobDataWrite", failWrite, -77);
            auto call = [&](Op op, int32_t code) {
                if (o.nCalls < kMaxCalls) {
                    o.ops[o.nCalls] = op;
                    o.codes[o.nCalls] = code;
                    o.nCalls += 1;
                }
                return code;
            };
            auto mark = [&] {
                if (o.nCalls < kMaxCalls) o.writesBefore[o.nCalls] = WritesSoFar(eng);
            };
            gPageStartEndNotMatch = 0;
            gInj = Injection{true, persistent, 0, failAlloc};
            ImoState *s = nullptr;
            mark();
            call(kInit, ImoInitializeEx(nullptr, eng.Table(), eng.Host(), nullptr, &s));
            if (s != nullptr) {
                s->config.bSaveTiffs = 1;
                ImoJobInfo job{};
                mark();
                call(kJobBegin, ImoJobBeginEx(s, &job));
                mark();
                call(kDocBegin, ImoDocBeginEx(s, nullptr));
                static const uint8_t kProfile[64] = {1, 2, 3};
                mark();
                call(kProfileAdd, ImoColorProfileAdd(s, 7, sizeof kProfile, kProfile));
                ImoSheetInfo sheet{};
                sheet.szRes = {600, 600};
                sheet.szPaper = {1010, 1500};  // 606 x 900 dots
                sheet.pMediaName = "Plain";
                sheet.uCopies = 1;
                ImoSideInfo side{};
                side.rcSide = {0, 0, kWidth, kHeight};
                for (int p = 0; p < 2; ++p) {
                    mark();
                    call(kSheetBegin, ImoSheetBeginEx(s, &sheet));
                    mark();
                    call(kSideBegin, ImoSideBeginEx(s, &side));
                    for (int64_t y = 0; y < kHeight; y += kBandRows) {
                        ImoImage band = Band(p, y);
                        mark();
                        call(kBand, ImoBand(s, &band));
                    }
                    mark();
                    call(kSideEnd, ImoSideEnd(s));
                    if (p == 1) {  // the back of the second sheet is blank
                        mark();
                        call(kSideBlank, ImoSideBlankEx(s));
                    }
                    mark();
                    call(kSheetEnd, ImoSheetEnd(s));
                }
                mark();
                call(kProfileRemove, ImoColorProfileRemove(s, 7));
                mark();
                call(kDocEnd, ImoDocEndEx(s));
                mark();
                call(kJobEnd, ImoJobEnd(s));
                mark();
                call(kDeinit, ImoDeinitialize(s));
            }
            gInj.armed = false;
            o.allocations = gInj.count;
            o.writes = WritesSoFar(eng);
            for (int32_t n : eng.writeSizes)
                if (o.nSizes < kMaxWrites) o.sizes[o.nSizes++] = n;
            o.dataBytes = eng.data.size();
            o.logs = eng.logs.size();
        }
        o.after = imotest::HeapUsageOf(heap);
        PalMemoryHeapActiveSet(nullptr);
        return o;
    }
};
PalMemoryHeap *FaultJob::heap = nullptr;
std::vector<uint8_t> *FaultJob::pages[2] = {};
imotest::tiff::TempDir *FaultJob::tmp = nullptr;
imotest::tiff::TmpDirEnv *FaultJob::tmpdir = nullptr;

std::string Calls(const Outcome &o) {
    std::string t;
    for (int k = 0; k < o.nCalls; ++k) t += std::string(kOpNames[o.ops[k]]) + "=" + std::to_string(o.codes[k]) + " ";
    return t;
}

TEST_F(FaultJob, CleanRunsAreAlikeAndGiveBackEveryBlock) {
    Run(0, 0, false);  // anything the first job of a process keeps for good
    const Outcome a = Run(0, 0, false), b = Run(0, 0, false);
    ASSERT_TRUE(a.before.bValid && a.after.bValid);
    EXPECT_EQ(a.after, a.before) << a.after.uBlocks << " blocks, " << a.after.ulBytes << " bytes after the job; "
                                 << a.before.uBlocks << ", " << a.before.ulBytes << " before";
    ASSERT_EQ(a.nCalls, 23);
    for (int k = 0; k < a.nCalls; ++k) EXPECT_EQ(a.codes[k], 0) << kOpNames[a.ops[k]];
    EXPECT_EQ(a.allocations, b.allocations) << "the same job makes the same allocations";
    EXPECT_EQ(a.writes, b.writes);
    EXPECT_GT(a.allocations, 10u);
    EXPECT_GE(a.writes, 5);
    std::printf("[ faults ] a clean job: %llu module allocations, %d host writes\n",
                static_cast<unsigned long long>(a.allocations), a.writes);
}

TEST_F(FaultJob, HostWriteFailingAtEveryCall) {
    Run(0, 0, false);
    const Outcome clean = Run(0, 0, false);
    ASSERT_GT(clean.writes, 0);
    ASSERT_LE(clean.writes, kMaxWrites);
    for (int n = 1; n <= clean.writes; ++n) {
        const Outcome o = Run(n, 0, false);
        EXPECT_EQ(o.writes, n) << "write " << n << ": nothing is handed to the host after the failed write";
        EXPECT_EQ(o.nSizes, n - 1) << "write " << n;
        uint64_t expect = 0;
        for (int k = 0; k < n - 1; ++k) expect += uint64_t(clean.sizes[k]);
        EXPECT_EQ(o.dataBytes, expect) << "write " << n << ": the bytes before the failure";
        ASSERT_EQ(o.nCalls, clean.nCalls) << "write " << n << ": " << Calls(o);
        for (int k = 0; k < o.nCalls; ++k) {
            const bool failedBefore = o.writesBefore[k] >= n;  // the failed write lies in an earlier call
            const bool failedWithin = !failedBefore && (k + 1 < o.nCalls ? o.writesBefore[k + 1] >= n : o.writes >= n);
            const Op op = o.ops[k];
            if (!failedBefore && !failedWithin) {
                EXPECT_EQ(o.codes[k], 0) << "write " << n << ": " << Calls(o);
            } else if (op == kSideEnd || op == kSideBlank || op == kJobEnd) {
                EXPECT_EQ(o.codes[k], -6) << "write " << n << ", " << kOpNames[op] << ": " << Calls(o);
            } else if (op != kDeinit) {
                EXPECT_TRUE(o.codes[k] == 0 || o.codes[k] == -77) << "write " << n << ": " << Calls(o);
            } else {
                EXPECT_EQ(o.codes[k], 0);
            }
        }
        EXPECT_EQ(o.after, o.before) << "write " << n << ": every block given back";
        if (HasFailure()) break;
    }
    std::printf("[ faults ] host write failing at each of %d calls\n", clean.writes);
}

// The module's own failure codes (and success).
bool ModuleCode(int32_t c) { return c == 0 || c == -1 || c == -3 || c == -6 || c == -9 || c == -10; }

TEST_F(FaultJob, AllocationFailingAtEveryCall) {
    Run(0, 0, false);
    const Outcome clean = Run(0, 0, false);
    ASSERT_GT(clean.allocations, 0u);
    std::set<int32_t> seen;
    for (bool persistent : {false, true}) {
        for (uint64_t n = 1; n <= clean.allocations; ++n) {
            const Outcome o = Run(0, n, persistent);
            const std::string what = std::string(persistent ? "every allocation from " : "allocation ") +
                                     std::to_string(n) + ": " + Calls(o);
            EXPECT_GE(o.allocations, n) << what;
            bool reported = o.logs > clean.logs;
            for (int k = 0; k < o.nCalls; ++k) {
                EXPECT_TRUE(ModuleCode(o.codes[k])) << what;
                seen.insert(o.codes[k]);
                reported |= o.codes[k] != 0;
            }
            EXPECT_TRUE(reported) << what << ": the failure is answered or logged";
            if (o.ops[0] == kInit && o.codes[0] != 0) {
                EXPECT_EQ(o.nCalls, 1) << what;
            }
            EXPECT_TRUE(o.after.bValid) << what;
            EXPECT_EQ(o.after, o.before) << what << ": every block given back (" << o.after.uBlocks << " blocks, "
                                         << o.after.ulBytes << " bytes; " << o.before.uBlocks << ", "
                                         << o.before.ulBytes << " before)";
            if (HasFailure()) return;
        }
    }
    std::string codes;
    for (int32_t c : seen) codes += " " + std::to_string(c);
    std::printf("[ faults ] allocation failing at each of %llu calls, alone and from there on; codes seen:%s\n",
                static_cast<unsigned long long>(clean.allocations), codes.c_str());
}

}  // namespace
