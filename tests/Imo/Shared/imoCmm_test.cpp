// Tests of the colour-management context: the sorted profile table, the world
// cache and its bucket rule, backend activation and every logged failure,
// driven through the recording engine.
#include "imoCmm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "palMemory.h"
#include "recordingEngine.h"

namespace {

using imotest::RecordingEngine;

// A resource descriptor of kind 4: owns nothing, so tests can make as many as they like.
CmmDataDesc NamedResource(const char *pName) {
    // The descriptor holds the addresses of the strings and not their text, so a name has to
    // outlive the table it is added to. String literals do.
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_RESOURCE_NAME;
    d.w2 = reinterpret_cast<uintptr_t>("");
    d.w3 = reinterpret_cast<uintptr_t>("Profiles");
    d.w4 = reinterpret_cast<uintptr_t>(pName);
    return d;
}

// Words that hold addresses are compared as addresses, so equal text stored in two places counts
// as different. The tests use this to tell which descriptor was kept or passed on.
bool SameDesc(const CmmDataDesc &a, const CmmDataDesc &b) {
    return a.uKind == b.uKind && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3 && a.w4 == b.w4;
}

// Gives the ids in table order, so one comparison checks the contents and the sorting together.
std::vector<uint32_t> TableIds(const ImoCmm &cmm) {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < cmm.uProfileCount; ++i) ids.push_back(cmm.pProfiles[i].uId);
    return ids;
}

// Walks the chain of every bucket, so a node left in the wrong bucket is counted too.
size_t NodeCount(const ImoCmm &cmm) {
    size_t n = 0;
    for (const CmmWorldNode *p : cmm.apBuckets)
        for (; p != nullptr; p = p->pNext) ++n;
    return n;
}

// Level, function and text must all match in full, and one such line among others is enough. Tests
// that need a line to be the only one check the size of the log as well.
bool HasLogLine(const RecordingEngine &eng, int32_t iLevel, const std::string &fn, const std::string &text) {
    for (const auto &l : eng.logs)
        if (l.iLevel == iLevel && l.function == fn && l.text == text) return true;
    return false;
}

// The context has no initializer of its own, so SetUp has to fill it before anything reads it.
// TearDown runs while the engine member still exists, which matters because releasing worlds,
// profiles and the backend calls into the engine. A test may release the context itself, as a
// second release finds nothing to do.
class CmmTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ImoCmmInitialize(&cmm), 1); }
    void TearDown() override { ImoCmmDeinitialize(&cmm); }

    // A null name selects the built-in backend without a warning, and the flag of 1 keeps
    // ready-made worlds. A failing ASSERT in this helper or the next leaves only the helper, and
    // the test goes on.
    void Activate() {
        int32_t bUseCw = 1;
        ASSERT_EQ(ImoCmmModuleActivate(&cmm, nullptr, &bUseCw), 1);
    }
    // Adding an id that is already in the table also returns 1, so a passing call does not prove
    // that a new entry was made.
    void AddNamed(uint32_t uId, const char *pName = "p.icm") {
        CmmDataDesc d = NamedResource(pName);
        ASSERT_EQ(ImoCmmProfileAdd(&cmm, uId, &d), 1);
    }

    RecordingEngine eng;
    ImoCmm cmm;
};

// ---- Record and bucket rule ----

TEST(CmmRecord, InitializeZeroFillsEveryField) {
    RecordingEngine eng;
    ImoCmm cmm;
    // The record is first filled with a pattern, so a field or padding byte that initialization
    // skips shows up as 0xAB.
    std::memset(&cmm, 0xAB, sizeof cmm);
    ASSERT_EQ(ImoCmmInitialize(&cmm), 1);
    const auto *p = reinterpret_cast<const unsigned char *>(&cmm);
    for (size_t i = 0; i < sizeof cmm; ++i) ASSERT_EQ(p[i], 0) << "offset " << i;
    ImoCmmDeinitialize(&cmm);
    EXPECT_TRUE(eng.calls.empty()) << "nothing to release in an empty context";
}

// The offsets follow from the layout: twelve slots of 8 bytes put the handle at 96, and two 32-bit
// counts after it lead to the table pointer at 112. In a node the link takes the first 8 bytes,
// the key takes bytes 8 to 23, and the world and its descriptor follow.
TEST(CmmRecord, FieldOrder) {
    EXPECT_EQ(offsetof(ImoCmm, backend), 0u);
    EXPECT_EQ(offsetof(ImoCmm, hBackend), 96u);
    EXPECT_EQ(offsetof(ImoCmm, uProfileCapacity), 104u);
    EXPECT_EQ(offsetof(ImoCmm, uProfileCount), 108u);
    EXPECT_EQ(offsetof(ImoCmm, pProfiles), 112u);
    EXPECT_EQ(offsetof(ImoCmm, apBuckets), 120u);
    EXPECT_EQ(offsetof(CmmWorldNode, uSid), 8u);
    EXPECT_EQ(offsetof(CmmWorldNode, uFlags), 20u);
    EXPECT_EQ(offsetof(CmmWorldNode, pWorld), 24u);
    EXPECT_EQ(offsetof(CmmWorldNode, data), 32u);
}

TEST(CmmRecord, BucketRuleGolden) {
    // ((0x10000^2)+3)^4 = 0x10001; 0x50006 + 0xFFFFFFFF wraps to 0x50005; sid << 16
    // drops the top bit (0x8000007F + 1 = 0x80000080); flags above 127 fold in;
    // 0xFFFF0000 ^ 0xFFFF = 0xFFFFFFFF.
    EXPECT_EQ(ImoCmmBucketOf(1, 2, 3, 4), 1u);
    EXPECT_EQ(ImoCmmBucketOf(5, 6, 0xFFFFFFFFu, 0), 5u);
    EXPECT_EQ(ImoCmmBucketOf(0x8000, 0x7F, 1, 0), 0u);
    EXPECT_EQ(ImoCmmBucketOf(0, 0, 0, 0x81), 1u);
    // The bucket is the low 7 bits of the mixed key, so it lies between 0 and 127. Thus 0x50005
    // gives 5, 0x80000080 gives 0, 0x81 gives 1, and all bits set give the last bucket.
    EXPECT_EQ(ImoCmmBucketOf(0xFFFF, 0xFFFF, 0, 0), 127u);
}

// ---- Profile table ----

TEST_F(CmmTest, AddKeepsTableSortedAndSecondAddTakesNothing) {
    CmmDataDesc d9 = NamedResource("nine"), d3 = NamedResource("three"), d7 = NamedResource("seven");
    EXPECT_EQ(ImoCmmProfileAdd(&cmm, 9, &d9), 1);
    EXPECT_EQ(ImoCmmProfileAdd(&cmm, 3, &d3), 1);
    EXPECT_EQ(ImoCmmProfileAdd(&cmm, 7, &d7), 1);
    EXPECT_EQ(TableIds(cmm), (std::vector<uint32_t>{3, 7, 9}));
    // The first add makes room for 32 entries at once, and the two after it use that room.
    EXPECT_EQ(cmm.uProfileCapacity, 32u);

    CmmDataDesc other = NamedResource("other");
    // An id that is taken counts as success, but the new descriptor is not stored. The return
    // value does not tell the two outcomes apart, so a caller that passes a block of memory has to
    // check the id first to know who owns it afterwards.
    EXPECT_EQ(ImoCmmProfileAdd(&cmm, 7, &other), 1);
    EXPECT_EQ(TableIds(cmm), (std::vector<uint32_t>{3, 7, 9}));
    EXPECT_TRUE(SameDesc(cmm.pProfiles[1].data, d7)) << "the registered descriptor stays";
    EXPECT_TRUE(SameDesc(cmm.pProfiles[0].data, d3));
    EXPECT_TRUE(SameDesc(cmm.pProfiles[2].data, d9));
    EXPECT_TRUE(eng.logs.empty());
}

TEST_F(CmmTest, FindGivesHitIndexOrInsertionPoint) {
    // 99 is no possible answer here, so it shows whether the index is written on a miss too.
    uint32_t idx = 99;
    EXPECT_EQ(ImoCmmProfileFind(&cmm, 4, &idx), 0);
    EXPECT_EQ(idx, 0u) << "empty table";
    for (uint32_t id : {10u, 20u, 30u, 40u}) AddNamed(id);
    struct Case {
        uint32_t id;
        int32_t found;
        uint32_t index;
    } const cases[] = {
        {5, 0, 0},  {10, 1, 0}, {15, 0, 1}, {20, 1, 1},          {25, 0, 2}, {30, 1, 2},
        {35, 0, 3}, {40, 1, 3}, {45, 0, 4}, {0xFFFFFFFFu, 0, 4}, {0, 0, 0},
    };
    // On a miss the index is the place where the id would have to go: 15 belongs between 10 and 20
    // and gives 1, and 45 gives 4, one past the last entry. The id 0xFFFFFFFF also gives 4,
    // because ids compare as unsigned; as a signed value it would be -1 and land at 0.
    for (const auto &c : cases) {
        idx = 99;
        EXPECT_EQ(ImoCmmProfileFind(&cmm, c.id, &idx), c.found) << "id " << c.id;
        EXPECT_EQ(idx, c.index) << "id " << c.id;
        EXPECT_EQ(ImoCmmProfileCheck(&cmm, c.id), c.found) << "id " << c.id;
    }
}

TEST_F(CmmTest, RandomInsertionsMatchSortedSetAndLowerBound) {
    // The fixed seed makes each run insert the same ids, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::set<uint32_t> model;
    for (int i = 0; i < 300; ++i) {
        // The sum may wrap around: a remainder of 300 on top of 0xFFFFFF00 gives 44. That does no
        // harm, since the model gets the same wrapped id as the table and drops duplicates in the
        // same way.
        uint32_t id = rng() % 500 + (i % 7 == 0 ? 0xFFFFFF00u : 0u);  // some above 2^31: unsigned order
        AddNamed(id);
        model.insert(id);
    }
    std::vector<uint32_t> sorted(model.begin(), model.end());
    ASSERT_EQ(TableIds(cmm), sorted);
    // The capacity is the count rounded up to a multiple of 32, so 200 entries would need 224.
    // Duplicates must not have made the table grow.
    EXPECT_EQ(cmm.uProfileCapacity, (static_cast<uint32_t>(sorted.size()) + 31) / 32 * 32);
    for (uint32_t probe = 0; probe < 520; ++probe) {
        uint32_t idx = 0;
        int32_t found = ImoCmmProfileFind(&cmm, probe, &idx);
        // The standard lower bound on the sorted ids defines the right answer for hits and misses
        // alike, including probes from 500 to 519, which lie above the small ids.
        auto it = std::lower_bound(sorted.begin(), sorted.end(), probe);
        EXPECT_EQ(found, it != sorted.end() && *it == probe ? 1 : 0) << probe;
        EXPECT_EQ(idx, static_cast<uint32_t>(it - sorted.begin())) << probe;
    }
}

TEST_F(CmmTest, ThirtyThirdProfileGrowsTableTo64) {
    for (uint32_t id = 1; id <= 32; ++id) AddNamed(id);
    EXPECT_EQ(cmm.uProfileCapacity, 32u);
    // The table is exactly full here, so this add has to enlarge it before it can insert. The loop
    // at the end shows that the 32 older entries survived the move.
    AddNamed(33);
    EXPECT_EQ(cmm.uProfileCapacity, 64u);
    EXPECT_EQ(cmm.uProfileCount, 33u);
    for (uint32_t i = 0; i < 33; ++i) EXPECT_EQ(cmm.pProfiles[i].uId, i + 1);
}

// On a heap of 1 MiB the table stops growing; the failed add logs the size it
// asked for and leaves every entry in place. A block held back from the start
// is given up just before that add, so that the log line finds room.
TEST_F(CmmTest, TableThatCannotGrowLogsAndStaysAsItWas) {
    // The log's own storage is taken before the small heap comes into use, so that recording the
    // expected line does not have to enlarge it.
    eng.logs.reserve(4);
    ASSERT_EQ(LnxPalMemoryHeapInit(1 << 20, nullptr), 0);
    void *pRoom = PalAlloc(16 << 10);
    CmmDataDesc d = NamedResource("p.icm");
    uint32_t id = 0;
    int32_t iAdded = 1;
    // The limit only ends the loop if the table never fails to grow. The status is then still 1,
    // and the first assertion after the cleanup reports it.
    while (id < 100000) {
        // Only a full table has to grow on the next add, so only then is the heap probed. If not
        // even a block for one more step of entries can be had, the reserved block is given up.
        if (pRoom != nullptr && cmm.uProfileCount == cmm.uProfileCapacity) {
            void *pProbe = PalAlloc(IMO_CMM_TABLE_GROWTH * sizeof(CmmProfileEntry));
            if (pProbe == nullptr) {
                PalFree(pRoom);
                pRoom = nullptr;
            }
            PalFree(pProbe);
        }
        iAdded = ImoCmmProfileAdd(&cmm, id + 1, &d);
        if (iAdded != 1) break;
        ++id;
    }
    // The results are copied out and checked only after the cleanup. The release empties the
    // table, and an ASSERT that failed earlier would leave the test with the small heap still
    // active.
    const uint32_t uCount = cmm.uProfileCount;
    const uint32_t uCapacity = cmm.uProfileCapacity;
    bool bOrdered = true;
    for (uint32_t i = 0; i < uCount; ++i) bOrdered = bOrdered && cmm.pProfiles[i].uId == i + 1;
    const int32_t iFound = ImoCmmProfileCheck(&cmm, id);
    // The table was allocated on the small heap, so it is released before that heap is
    // deactivated. TearDown later finds an empty context.
    ImoCmmDeinitialize(&cmm);
    PalFree(pRoom);
    PalMemoryHeapActiveSet(nullptr);

    ASSERT_EQ(iAdded, 0) << "the table never failed to grow; " << id << " entries";
    EXPECT_EQ(uCount, id);
    EXPECT_EQ(uCapacity, uCount) << "full when it could not grow";
    EXPECT_EQ(uCapacity % IMO_CMM_TABLE_GROWTH, 0u);
    EXPECT_TRUE(bOrdered);
    EXPECT_EQ(iFound, 1);
    ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
    EXPECT_EQ(eng.logs[0].iLevel, 1);
    EXPECT_EQ(eng.logs[0].function, "ImoCmmProfileAdd");
    // The size in the message is that of the whole enlarged table and not of the added part: a
    // full table of 64 entries would have asked for 96.
    EXPECT_EQ(eng.logs[0].text, "Failed to reallocate profile table; sz: " +
                                    std::to_string((uCapacity + IMO_CMM_TABLE_GROWTH) * sizeof(CmmProfileEntry)));
}

TEST_F(CmmTest, RemoveMissingLogsAndKeepsTable) {
    AddNamed(3);
    EXPECT_EQ(ImoCmmProfileRemove(&cmm, 4), 0);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmProfileRemove", "Cannot find given profile; uID: 4")) << eng.LogText();
    EXPECT_EQ(TableIds(cmm), (std::vector<uint32_t>{3}));
}

TEST_F(CmmTest, RemoveReleasesDataByKind) {
    Activate();
    // kind 0 and 2 blocks belong to the entry (a leak or double free shows under ASan);
    // kind 3 goes back to the engine; kinds 1 and 4 own nothing.
    CmmDataDesc mem{};
    mem.uKind = IMX_DATALOC_MEMORY;
    // The entry takes this block over and frees it on removal, so it has to come from PalAlloc,
    // and the test must not free it itself.
    mem.w1 = reinterpret_cast<uintptr_t>(PalAlloc(64));
    mem.w2 = 64;
    CmmDataDesc file{};
    file.uKind = IMX_DATALOC_FILE;
    // Eight bytes hold the six characters of the path and its terminator.
    char *pPath = static_cast<char *>(PalAlloc(8));
    std::strcpy(pPath, "/x.icm");
    file.w1 = reinterpret_cast<uintptr_t>(pPath);
    CmmDataDesc obj{};
    obj.uKind = IMX_DATALOC_OBJECT;
    // An invented handle is enough, since the test only counts the call that gives it back.
    obj.w1 = 0x1234;
    CmmDataDesc num{};
    num.uKind = IMX_DATALOC_RESOURCE_ID;
    num.w4 = 7;
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 10, &mem), 1);
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 11, &file), 1);
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 12, &obj), 1);
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 13, &num), 1);

    // The object entry is left out here, so the count of 0 below shows that the other kinds do not
    // reach the engine's destroy function.
    for (uint32_t id : {10u, 11u, 13u}) EXPECT_EQ(ImoCmmProfileRemove(&cmm, id), 1);
    EXPECT_EQ(eng.Count("ImxCmmProfileDestroy"), 0);
    EXPECT_EQ(ImoCmmProfileRemove(&cmm, 12), 1);
    EXPECT_EQ(eng.Count("ImxCmmProfileDestroy"), 1);
    EXPECT_EQ(cmm.uProfileCount, 0u);
}

// Covers a removal from the middle, then of the last entry, where nothing has to move, and then of
// the first.
TEST_F(CmmTest, RemoveShiftsFollowingEntriesDown) {
    for (uint32_t id : {1u, 2u, 3u, 4u}) AddNamed(id);
    ASSERT_EQ(ImoCmmProfileRemove(&cmm, 2), 1);
    EXPECT_EQ(TableIds(cmm), (std::vector<uint32_t>{1, 3, 4}));
    ASSERT_EQ(ImoCmmProfileRemove(&cmm, 4), 1);
    ASSERT_EQ(ImoCmmProfileRemove(&cmm, 1), 1);
    EXPECT_EQ(TableIds(cmm), (std::vector<uint32_t>{3}));
}

// ---- Backend activation ----

TEST_F(CmmTest, ActivationNamesAndTheirWarnings) {
    // All six names lead to the built-in backend and a return of 1; they differ only in the
    // warning. An empty name is not treated like null, and the comparison is case-sensitive, as
    // the lower-case spelling shows.
    struct Case {
        const char *name;
        const char *warning;  // null: silent
    } const cases[] = {
        {nullptr, nullptr},
        {"IMX_HUEKIT", nullptr},
        {"WINDOWS_ICM", "Support for Windows ICM is not present; falling back to Imx"},
        {"vendor_hk.dll", "Support for external Huekit DLLs is not present; falling back to Imx"},
        {"", "Unrecognized CMM requested; pModuleName: \"\"; falling back to Imx"},
        {"imx_huekit", "Unrecognized CMM requested; pModuleName: \"imx_huekit\"; falling back to Imx"},
    };
    int32_t bUseCw = 1;
    for (const auto &c : cases) {
        // The context stays the same through the loop, so the log is cleared to judge each name by
        // its own line.
        eng.logs.clear();
        EXPECT_EQ(ImoCmmModuleActivate(&cmm, c.name, &bUseCw), 1);
        if (c.warning == nullptr) {
            EXPECT_TRUE(eng.logs.empty()) << eng.LogText();
        } else {
            ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
            EXPECT_EQ(eng.logs[0].iLevel, 2);
            EXPECT_EQ(eng.logs[0].function, "ImoCmmModuleActivate");
            EXPECT_EQ(eng.logs[0].text, c.warning);
        }
    }
    EXPECT_EQ(eng.Count("ImxCmmInit"), 1) << "an active backend stays in place";
    // The engine is given the address of the context itself, so moving the record while the
    // backend is active would leave the engine with the old address.
    EXPECT_EQ(eng.cmmContext, &cmm);
    EXPECT_NE(cmm.hBackend, nullptr);
    // Reads the slot record as twelve pointers in a row, which agrees with the handle being at
    // offset 96. A slot added to the record needs this count and the offsets changed as well.
    const void *const *slots = reinterpret_cast<const void *const *>(&cmm.backend);
    for (int i = 0; i < 12; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

TEST_F(CmmTest, EngineInitFailureFailsActivation) {
    // Only the first call fails, which lets the second activation below succeed. The failure is
    // logged twice, by the function that calls the engine and by the activation around it.
    eng.FailCall("ImxCmmInit", 1);
    int32_t bUseCw = 1;
    EXPECT_EQ(ImoCmmModuleActivate(&cmm, "IMX_HUEKIT", &bUseCw), 0);
    // A failed start leaves neither a handle nor filled slots behind, so the context still counts
    // as inactive and the next activation calls the engine again.
    EXPECT_EQ(cmm.hBackend, nullptr);
    EXPECT_EQ(cmm.backend.pfnWorldCreateEx, nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmImxInit", "Could not initialize Imx CMM")) << eng.LogText();
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmModuleActivate", "Failed to initialize built-in Imx Huekit CMM"));
    // A later activation tries again.
    EXPECT_EQ(ImoCmmModuleActivate(&cmm, nullptr, &bUseCw), 1);
    EXPECT_EQ(eng.Count("ImxCmmInit"), 2);
}

TEST_F(CmmTest, UseCwOffWarnsEvenWithEmptyCache) {
    int32_t bUseCw = 0;
    EXPECT_EQ(ImoCmmModuleActivate(&cmm, nullptr, &bUseCw), 1);
    ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
    EXPECT_EQ(eng.logs[0].iLevel, 2);
    // A null module name appears as nothing after the colon. The warning does not fail the
    // activation.
    EXPECT_EQ(eng.logs[0].text, "Pre-built colorworlds are not supported by this CMM backend; pModuleName: ");
}

// The cache holds two sorts of world here: one made from two profiles and one added ready-made but
// not yet loaded. Turning the flag off has to drop both, although the backend is already active
// and is not started a second time.
TEST_F(CmmTest, UseCwOffDiscardsEveryWorldWithItsKey) {
    Activate();
    AddNamed(1);
    AddNamed(2);
    ASSERT_NE(ImoCmmWorldGet(&cmm, 1, 2, 0xFFFFFFFFu, 0), nullptr);
    CmmDataDesc lazy = NamedResource("w.dat");
    ASSERT_NE(ImoCmmWorldAdd(&cmm, 7, 8, &lazy, 3, 0x1F), nullptr);
    // The world's address is kept now, because its node is gone after the discard.
    void *pWorld = eng.worldsMade.at(0);
    eng.logs.clear();

    int32_t bUseCw = 0;
    EXPECT_EQ(ImoCmmModuleActivate(&cmm, "IMX_HUEKIT", &bUseCw), 1);
    EXPECT_EQ(NodeCount(cmm), 0u);
    EXPECT_TRUE(HasLogLine(eng, 2, "ImoCmmModuleActivate",
                           "Pre-built colorworlds are not supported by this CMM backend; pModuleName: IMX_HUEKIT"));
    // The intent is printed as an unsigned decimal, so 0xFFFFFFFF appears as 4294967295, while the
    // flags are printed as upper-case hex.
    EXPECT_TRUE(HasLogLine(eng, 2, "ImoCmmModuleActivate",
                           "Discarding pre-built colorworld; uSID: 1; uDID: 2; intent: 4294967295; uFlags: 0x0"))
        << eng.LogText();
    EXPECT_TRUE(HasLogLine(eng, 2, "ImoCmmModuleActivate",
                           "Discarding pre-built colorworld; uSID: 7; uDID: 8; intent: 3; uFlags: 0x1F"));
    // Only the loaded world goes back to the engine; the deferred one had none.
    EXPECT_EQ(eng.worldsDestroyed, std::vector<void *>{pWorld});
    EXPECT_EQ(eng.Count("ImxCmmInit"), 1);
}

// ---- World cache ----

TEST_F(CmmTest, WorldGetWithoutProfilesLogsSourceThenDestination) {
    Activate();
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmWorldGet", "Unable to locate source profile; uID: 1")) << eng.LogText();
    EXPECT_FALSE(eng.HasLog("destination"));
    AddNamed(1);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmWorldGet", "Unable to locate destination profile; uID: 2"));
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 0);
    EXPECT_EQ(NodeCount(cmm), 0u);
}

TEST_F(CmmTest, WorldIsMadeFromBothEntriesOnceAndCached) {
    Activate();
    CmmDataDesc src = NamedResource("src.icm"), dst = NamedResource("dst.icm");
    // The destination has the lower id and so comes first in the table. The engine must still get
    // the source descriptor first, which would go wrong if the two were taken in table order.
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 6, &dst), 1);
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 20, &src), 1);

    CmmWorldNode *pNode = ImoCmmWorldGet(&cmm, 20, 6, 0xFFFFFFFFu, 0);
    ASSERT_NE(pNode, nullptr) << eng.LogText();
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx(4294967295,0)"), 1);
    ASSERT_EQ(eng.descs.size(), 2u);
    EXPECT_TRUE(SameDesc(eng.descs[0], src));
    EXPECT_TRUE(SameDesc(eng.descs[1], dst));
    EXPECT_EQ(pNode->uSid, 20u);
    EXPECT_EQ(pNode->uDid, 6u);
    EXPECT_EQ(pNode->uIntent, 0xFFFFFFFFu);
    EXPECT_EQ(pNode->uFlags, 0u);
    EXPECT_EQ(pNode->pWorld, eng.worldsMade.at(0));
    EXPECT_EQ(cmm.apBuckets[ImoCmmBucketOf(20, 6, 0xFFFFFFFFu, 0)], pNode);

    // The same key returns the same node, and the count stays at 1 because the cache is searched
    // before a world is made.
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 20, 6, 0xFFFFFFFFu, 0), pNode);
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 1);
    EXPECT_TRUE(eng.logs.empty()) << eng.LogText();
}

// The flags are part of the key. Here they also change the bucket: 0x10002 falls into bucket 2,
// and 0x10002 ^ 1 = 0x10003 into bucket 3.
TEST_F(CmmTest, KeysDifferingInFlagsAreSeparateWorlds) {
    Activate();
    AddNamed(1);
    AddNamed(2);
    CmmWorldNode *a = ImoCmmWorldGet(&cmm, 1, 2, 0, 0);
    CmmWorldNode *b = ImoCmmWorldGet(&cmm, 1, 2, 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(ImoCmmBucketOf(1, 2, 0, 0), ImoCmmBucketOf(1, 2, 0, 1));
    EXPECT_EQ(cmm.apBuckets[ImoCmmBucketOf(1, 2, 0, 0)], a);
    EXPECT_EQ(cmm.apBuckets[ImoCmmBucketOf(1, 2, 0, 1)], b);
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 2);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 1), b);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), a);
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 2);
}

TEST_F(CmmTest, CollidingKeysShareABucketAndAreFoundByFullKey) {
    Activate();
    for (uint32_t id : {1u, 2u, 3u}) AddNamed(id);
    // (1,2,0,0) and (1,3,0,1): 0x10002 and 0x10003^1 = 0x10002: one bucket.
    ASSERT_EQ(ImoCmmBucketOf(1, 2, 0, 0), ImoCmmBucketOf(1, 3, 0, 1));
    CmmWorldNode *a = ImoCmmWorldGet(&cmm, 1, 2, 0, 0);
    CmmWorldNode *b = ImoCmmWorldGet(&cmm, 1, 3, 0, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    CmmWorldNode *head = cmm.apBuckets[ImoCmmBucketOf(1, 2, 0, 0)];
    EXPECT_EQ(head, b) << "new nodes go to the head";
    EXPECT_EQ(head->pNext, a);
    // The older node now sits behind another one with the same bucket number. Finding it means
    // comparing the full key and following the chain; a lookup that trusted the bucket would
    // return the wrong world.
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), a);
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 2);
}

// A world is built from two profiles and becomes stale when either goes. Removing profile 2
// therefore drops the worlds 1 to 2 and 2 to 1, and keeps 1 to 3 and 3 to 1.
TEST_F(CmmTest, RemovingAProfileDropsWorldsThatUseIt) {
    Activate();
    for (uint32_t id : {1u, 2u, 3u}) AddNamed(id);
    CmmWorldNode *w12 = ImoCmmWorldGet(&cmm, 1, 2, 0, 0);
    CmmWorldNode *w21 = ImoCmmWorldGet(&cmm, 2, 1, 0, 0);
    CmmWorldNode *w13 = ImoCmmWorldGet(&cmm, 1, 3, 0, 0);
    CmmWorldNode *w31 = ImoCmmWorldGet(&cmm, 3, 1, 5, 0);
    ASSERT_TRUE(w12 && w21 && w13 && w31);
    // The removal frees the two nodes, so the world addresses have to be read before it.
    void *p12 = w12->pWorld, *p21 = w21->pWorld;

    ASSERT_EQ(ImoCmmProfileRemove(&cmm, 2), 1);
    EXPECT_EQ(NodeCount(cmm), 2u);
    std::vector<void *> destroyed = eng.worldsDestroyed;
    // Both lists are sorted because the order in which worlds are destroyed is not part of the
    // rule.
    std::sort(destroyed.begin(), destroyed.end());
    std::vector<void *> expect{p12, p21};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(destroyed, expect);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 3, 0, 0), w13) << "a world of other profiles stays";

    // The name has an array of its own, so its address differs from that of the default name and
    // shows which descriptor the engine received.
    static const char kNew[] = "new.icm";
    AddNamed(2, kNew);
    EXPECT_NE(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    // Four worlds were made above and the lookup of 1 to 3 came from the cache, so this is the
    // fifth.
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 5) << "the next conversion makes a new world";
    EXPECT_EQ(eng.descs.back().w4, reinterpret_cast<uintptr_t>(kNew)) << "from the new profile's data";
}

TEST_F(CmmTest, WorldCreateFailureLogsBothLinesAndCachesNothing) {
    Activate();
    AddNamed(1);
    AddNamed(2);
    // The engine's error number is reported by the inner function, and the lookup adds the two
    // profile ids.
    eng.FailCall("ImxCmmWorldCreateEx", 1, -42);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "CmmWorldCreateEx", "CMM failed to create colorworld; err: -42")) << eng.LogText();
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmWorldGet", "Failed to create color world; sid: 1, did: 2"));
    EXPECT_EQ(NodeCount(cmm), 0u);
    // No node was kept for the failed attempt, so the next lookup starts afresh and succeeds. A
    // cached empty node would have blocked the key.
    EXPECT_NE(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
}

TEST_F(CmmTest, WithoutActiveBackendWorldGetFailsCleanly) {
    AddNamed(1);
    AddNamed(2);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    // Without a backend there is no engine error to report, and the message carries -1. The query
    // below fails in the same way, by returning 0.
    EXPECT_TRUE(HasLogLine(eng, 1, "CmmWorldCreateEx", "CMM failed to create colorworld; err: -1")) << eng.LogText();
    EXPECT_EQ(NodeCount(cmm), 0u);
    EXPECT_EQ(ImoCmmProfileQuery(&cmm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// A ready-made world given as a named resource is only noted when it is added: the node keeps the
// descriptor, and its world stays null until the first lookup.
TEST_F(CmmTest, ReadyMadeWorldOfResourceKindLoadsOnFirstUse) {
    Activate();
    CmmDataDesc lazy = NamedResource("world.dat");
    CmmWorldNode *pNode = ImoCmmWorldAdd(&cmm, 30, 31, &lazy, 0, 0);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(pNode->pWorld, nullptr);
    EXPECT_TRUE(SameDesc(pNode->data, lazy));
    EXPECT_EQ(eng.Count("ImxCmmWorldLoad"), 0);

    // No profiles 30 and 31 are needed: the node is found first.
    eng.FailCall("ImxCmmWorldLoad", 1, -5);
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 30, 31, 0, 0), nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "CmmWorldLoad", "CMM world load failed; err: -5")) << eng.LogText();
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmWorldGet", "Failed to defer-load colorworld; sid: 30, did: 31"));
    // A failed load leaves the node in the cache without a world, so the next lookup tries again.
    // This differs from a world made from profiles, where a failure leaves no node.
    EXPECT_EQ(pNode->pWorld, nullptr);

    EXPECT_EQ(ImoCmmWorldGet(&cmm, 30, 31, 0, 0), pNode);
    EXPECT_EQ(pNode->pWorld, eng.worldsMade.back());
    // Both load attempts recorded a descriptor, the failed one first. The second equals the one
    // that was added, so the failure did not spoil the node's copy.
    ASSERT_EQ(eng.descs.size(), 2u);
    EXPECT_TRUE(SameDesc(eng.descs[1], lazy));
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 30, 31, 0, 0), pNode);
    // The third lookup found the world already loaded, so the count stays at the two attempts.
    EXPECT_EQ(eng.Count("ImxCmmWorldLoad"), 2);
    EXPECT_EQ(eng.Count("ImxCmmWorldCreateEx"), 0);
}

TEST_F(CmmTest, ReadyMadeWorldOfOtherKindsLoadsAtOnce) {
    Activate();
    // The bytes are in a static array, so the cache must not free them when the node is released.
    // That differs from a profile entry of this kind, which owns its block.
    static const unsigned char kBlob[16] = {1, 2, 3};
    CmmDataDesc mem{};
    mem.uKind = IMX_DATALOC_MEMORY;
    mem.w1 = reinterpret_cast<uintptr_t>(kBlob);
    mem.w2 = sizeof kBlob;
    CmmWorldNode *pNode = ImoCmmWorldAdd(&cmm, 1, 2, &mem, 0, 0);
    ASSERT_NE(pNode, nullptr);
    EXPECT_EQ(eng.Count("ImxCmmWorldLoad"), 1);
    EXPECT_EQ(pNode->pWorld, eng.worldsMade.back());
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), pNode);

    // A key that is already cached is refused with null and an error line. A second profile with a
    // known id, in contrast, is accepted silently.
    EXPECT_EQ(ImoCmmWorldAdd(&cmm, 1, 2, &mem, 0, 0), nullptr);
    EXPECT_TRUE(
        HasLogLine(eng, 1, "ImoCmmWorldAdd", "Colorworld already in table for given transform; sid: 1, did: 2"));

    eng.FailCall("ImxCmmWorldLoad", 1, -8);
    // A load that fails during the add makes the whole add fail, and the key is not entered. Only
    // the node for 1 to 2 remains.
    EXPECT_EQ(ImoCmmWorldAdd(&cmm, 1, 3, &mem, 0, 0), nullptr);
    EXPECT_TRUE(HasLogLine(eng, 1, "CmmWorldLoad", "CMM world load failed; err: -8")) << eng.LogText();
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmWorldAdd", "Colorworld could not be loaded; sid: 1, did: 3"));
    EXPECT_EQ(NodeCount(cmm), 1u);
}

// ---- Conversions and queries ----

TEST_F(CmmTest, ConversionsGoToTheNodesWorld) {
    Activate();
    AddNamed(1);
    AddNamed(2);
    CmmWorldNode *pNode = ImoCmmWorldGet(&cmm, 1, 2, 0, 0);
    ASSERT_NE(pNode, nullptr);
    uint64_t src[3] = {10, 20, 30}, dst[3] = {};
    EXPECT_EQ(ImoCmmConvertColor(&cmm, pNode, src, dst), 1);
    EXPECT_EQ(ImoCmmConvertImage(&cmm, pNode, src, dst), 1);
    // One entry for the colour and one for the image, both with the world of the node that was
    // passed in.
    EXPECT_EQ(eng.worldsApplied, (std::vector<void *>{pNode->pWorld, pNode->pWorld}));

    eng.FailCall("ImxCmmWorldApplyColorEx", 1, -12);
    EXPECT_EQ(ImoCmmConvertColor(&cmm, pNode, src, dst), 0);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmConvertColor", "CMM color conversion failed; sid: 1, did: 2, err: -12"))
        << eng.LogText();
    eng.FailCall("ImxCmmWorldApplyImageEx", 1, -13);
    EXPECT_EQ(ImoCmmConvertImage(&cmm, pNode, src, dst), 0);
    EXPECT_TRUE(
        HasLogLine(eng, 1, "ImoCmmConvertImage", "CMM color conversion of image failed; sid: 1, did: 2, err: -13"));
}

// The arguments are not examined before the engine is called, so nulls are enough to test the
// result. The engine's value of 3 turns into 0, as a positive value is also a failure.
TEST_F(CmmTest, ProfileQueryPassesThroughAndLogsFailure) {
    Activate();
    EXPECT_EQ(ImoCmmProfileQuery(&cmm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    eng.FailCall("ImxCmmProfileQuery", 1, 3);
    EXPECT_EQ(ImoCmmProfileQuery(&cmm, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(HasLogLine(eng, 1, "ImoCmmProfileQuery", "CMM could not retrieve profile information; err: 3"));
    EXPECT_EQ(eng.Count("ImxCmmProfileQuery"), 2);
}

// ---- Release ----

TEST_F(CmmTest, DeinitializeReleasesWorldsProfilesAndBackend) {
    Activate();
    CmmDataDesc obj{};
    obj.uKind = IMX_DATALOC_OBJECT;
    obj.w1 = 0x10;
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 1, &obj), 1);
    CmmDataDesc mem{};
    mem.uKind = IMX_DATALOC_MEMORY;
    mem.w1 = reinterpret_cast<uintptr_t>(PalAlloc(32));
    mem.w2 = 32;
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 2, &mem), 1);
    ASSERT_NE(ImoCmmWorldGet(&cmm, 1, 2, 0, 0), nullptr);
    ASSERT_NE(ImoCmmWorldGet(&cmm, 2, 1, 0, 0), nullptr);
    CmmDataDesc lazy = NamedResource("w");
    // A world that was not loaded has nothing to give back, so it is missing from the count of two
    // destroyed worlds below.
    ASSERT_NE(ImoCmmWorldAdd(&cmm, 8, 9, &lazy, 0, 0), nullptr);

    ImoCmmDeinitialize(&cmm);
    EXPECT_EQ(eng.Count("ImxCmmProfileDestroy"), 1);
    EXPECT_EQ(eng.worldsDestroyed.size(), 2u);
    EXPECT_EQ(eng.Count("ImxCmmDeinit"), 1);
    // Worlds and profile objects are given back through the engine, so the backend they belong to
    // must still be running when that happens.
    EXPECT_EQ(eng.calls.back(), "ImxCmmDeinit") << "the backend goes last";
    EXPECT_EQ(cmm.uProfileCount, 0u);
    EXPECT_EQ(cmm.hBackend, nullptr);
    // TearDown releases once more: nothing is left to release.
    size_t calls = eng.calls.size();
    ImoCmmDeinitialize(&cmm);
    EXPECT_EQ(eng.calls.size(), calls);
}

}  // namespace
