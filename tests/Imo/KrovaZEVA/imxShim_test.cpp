// Tests of the engine table copy and the exported jump functions.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "imxShim.h"
#include "recordingEngine.h"

namespace {

// Position of every slot in the slot list, and a fake per slot that records which
// position it sits at and answers with a value of its own.
enum SlotIndex {
#define SLOT_INDEX(name, ret, params, args, jump) kSlot##name,
    IMX_SLOTS(SLOT_INDEX)
#undef SLOT_INDEX
        kSlotCount
};
static_assert(kSlotCount == 40, "the engine table has 40 slots");

int gHit = -1;

template <typename T>
T Answer(int slot) {
    if constexpr (std::is_void_v<T>) {
        return;
    } else if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + slot));
    } else {
        return static_cast<T>(1000 + slot);
    }
}

#define SLOT_FAKE(name, ret, params, args, jump) \
    ret Fake##name params {                      \
        gHit = kSlot##name;                      \
        return Answer<ret>(kSlot##name);         \
    }
IMX_SLOTS(SLOT_FAKE)
#undef SLOT_FAKE

// Every exported jump, written out by hand with the position its slot has in the
// table (the order of the engine interface), so that a slot moved in the list or a
// jump through the wrong slot shows here.
struct Jump {
    const char *name;
    int slot;
    bool (*call)();  // calls the export; true when it returned its slot's answer
};
template <typename T>
bool Is(T v, int slot) {
    return v == Answer<T>(slot);
}
void LogThrough() { ImxLogEvent(1, "Fn", "%s", "x"); }
const Jump kJumps[] = {
    {"ImxAlloc", 0, [] { return Is(ImxAlloc(1), 0); }},
    {"ImxFree", 1,
     [] {
         ImxFree(nullptr);
         return true;
     }},
    {"ImxCacheFlush", 2, [] { return Is(ImxCacheFlush(), 2); }},
    {"ImxCmmInit", 3, [] { return Is(ImxCmmInit(nullptr), 3); }},
    {"ImxCmmDeinit", 4,
     [] {
         ImxCmmDeinit(nullptr);
         return true;
     }},
    {"ImxCmmProfileDestroy", 5,
     [] {
         ImxCmmProfileDestroy(nullptr);
         return true;
     }},
    {"ImxCmmProfileLoad", 6, [] { return Is(ImxCmmProfileLoad(nullptr, nullptr, nullptr), 6); }},
    {"ImxCmmProfileQuery", 7,
     [] { return Is(ImxCmmProfileQuery(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 7); }},
    {"ImxCmmWorldApplyColor", 8, [] { return Is(ImxCmmWorldApplyColor(nullptr, nullptr, nullptr), 8); }},
    {"ImxCmmWorldApplyColorEx", 9, [] { return Is(ImxCmmWorldApplyColorEx(nullptr, nullptr, nullptr, 0), 9); }},
    {"ImxCmmWorldApplyImage", 10, [] { return Is(ImxCmmWorldApplyImage(nullptr, nullptr, nullptr), 10); }},
    {"ImxCmmWorldApplyImageEx", 11, [] { return Is(ImxCmmWorldApplyImageEx(nullptr, nullptr, nullptr, 0), 11); }},
    {"ImxCmmWorldCreate", 12, [] { return Is(ImxCmmWorldCreate(nullptr, nullptr, nullptr, 0, nullptr), 12); }},
    {"ImxCmmWorldCreateEx", 13, [] { return Is(ImxCmmWorldCreateEx(nullptr, nullptr, nullptr, 0, 0, nullptr), 13); }},
    {"ImxCmmWorldDestroy", 14,
     [] {
         ImxCmmWorldDestroy(nullptr);
         return true;
     }},
    {"ImxCmmWorldLoad", 15, [] { return Is(ImxCmmWorldLoad(nullptr, nullptr, 0, nullptr), 15); }},
    {"ImxCpuCapsGet", 16, [] { return Is(ImxCpuCapsGet(), 16); }},
    {"ImxErrDiffConfigure", 17, [] { return Is(ImxErrDiffConfigure(nullptr, nullptr), 17); }},
    {"ImxErrDiffCreate", 18, [] { return Is(ImxErrDiffCreate(), 18); }},
    {"ImxErrDiffDestroy", 19,
     [] {
         ImxErrDiffDestroy(nullptr);
         return true;
     }},
    {"ImxErrDiffImage", 20, [] { return Is(ImxErrDiffImage(nullptr, nullptr, nullptr), 20); }},
    {"ImxErrDiffLoadConfig", 21, [] { return Is(ImxErrDiffLoadConfig(nullptr, nullptr), 21); }},
    {"ImxHalftoneCreate", 22, [] { return Is(ImxHalftoneCreate(), 22); }},
    {"ImxHalftoneDestroy", 23,
     [] {
         ImxHalftoneDestroy(nullptr);
         return true;
     }},
    {"ImxHalftoneLoad", 24, [] { return Is(ImxHalftoneLoad(nullptr, nullptr, nullptr, 0, nullptr), 24); }},
    {"ImxHalftoneTextureImage", 25, [] { return Is(ImxHalftoneTextureImage(nullptr, nullptr, nullptr, nullptr), 25); }},
    {"ImxHalftoneTextureColor", 26,
     [] { return Is(ImxHalftoneTextureColor(nullptr, nullptr, nullptr, nullptr, nullptr), 26); }},
    {"ImxJBIGEncoderDeinit", 27,
     [] {
         ImxJBIGEncoderDeinit(nullptr);
         return true;
     }},
    {"ImxJBIGEncoderInit", 28, [] { return Is(ImxJBIGEncoderInit(0, 0, nullptr, nullptr), 28); }},
    {"ImxJBIGImageBandAdd", 29, [] { return Is(ImxJBIGImageBandAdd(nullptr, nullptr, 0, 0), 29); }},
    {"ImxJBIGImageBegin", 30, [] { return Is(ImxJBIGImageBegin(nullptr, nullptr, 0), 30); }},
    {"ImxJBIGImageEnd", 31, [] { return Is(ImxJBIGImageEnd(nullptr), 31); }},
    {"ImxJBIGImageFlush", 32, [] { return Is(ImxJBIGImageFlush(nullptr), 32); }},
    {"ImxJobDataWrite", 33, [] { return Is(ImxJobDataWrite(nullptr, nullptr, 0), 33); }},
    {"ImxLogEvent", 34,
     [] {
         LogThrough();
         return true;
     }},
    {"ImxTextureAlloc", 35, [] { return Is(ImxTextureAlloc(nullptr), 35); }},
    {"ImxTextureFree", 36,
     [] {
         ImxTextureFree(nullptr);
         return true;
     }},
    {"ImxRasterTrappingCreate", 37, [] { return Is(ImxRasterTrappingCreate(nullptr), 37); }},
    {"ImxRasterTrappingDestroy", 38,
     [] {
         ImxRasterTrappingDestroy(nullptr);
         return true;
     }},
    {"ImxRasterTrappingApply", 39, [] { return Is(ImxRasterTrappingApply(nullptr, nullptr), 39); }},
};
static_assert(sizeof kJumps / sizeof kJumps[0] == kSlotCount, "a jump per slot");

TEST(ImxShim, EveryJumpReachesItsOwnSlot) {
    // The table as a host lays it out: size word, then the slots by position.
    struct RawTable {
        uint64_t ulSize;
        void *apSlot[kSlotCount];
    } raw{};
    static_assert(sizeof(RawTable) == sizeof(ImxTbl), "size word and 40 pointers");
    raw.ulSize = sizeof(ImxTbl);
#define SLOT_PLACE(name, ret, params, args, jump) raw.apSlot[kSlot##name] = reinterpret_cast<void *>(&Fake##name);
    IMX_SLOTS(SLOT_PLACE)
#undef SLOT_PLACE
    ImxTbl table;
    std::memcpy(&table, &raw, sizeof table);
    imo::EngineTableSet(&table);
    for (const Jump &j : kJumps) {
        gHit = -1;
        EXPECT_TRUE(j.call()) << j.name << " did not pass its slot's result back";
        EXPECT_EQ(gHit, j.slot) << j.name << " jumped through slot " << gHit;
    }
}

TEST(ImxShim, CopiesTheWholeTableAndJumpsThroughSlots) {
    imotest::RecordingEngine eng;
    EXPECT_EQ(ImxJobDataWrite(eng.Host(), "abc", 3), 0);
    EXPECT_EQ(eng.data, "abc");
    ImxLogEvent(2, "Fn", "value %d and %s", 7, "text");
    ASSERT_EQ(eng.logs.size(), 1u);
    EXPECT_EQ(eng.logs[0].iLevel, 2);
    EXPECT_EQ(eng.logs[0].function, "Fn");
    EXPECT_EQ(eng.logs[0].text, "value 7 and text");
}

TEST(ImxShim, ShortTableKeepsLaterSlots) {
    imotest::RecordingEngine eng;
    ImxTbl shorter{};
    // Only the size word and the first two slots are handed over.
    shorter.ulSize = sizeof(uint64_t) + 2 * sizeof(void *);
    shorter.pfnImxAlloc = nullptr;
    shorter.pfnImxFree = nullptr;
    imo::EngineTableSet(&shorter);
    EXPECT_EQ(imo::EngineTable().pfnImxAlloc, nullptr);
    EXPECT_EQ(imo::EngineTable().pfnImxCacheFlush, eng.Table()->pfnImxCacheFlush);
    EXPECT_EQ(imo::EngineTable().ulSize, shorter.ulSize);
}

TEST(ImxShim, OversizedSizeWordCopiesOnlyTheTable) {
    imotest::RecordingEngine eng;
    ImxTbl big = *eng.Table();
    big.ulSize = 100000;
    imo::EngineTableSet(&big);  // must not read past the record
    EXPECT_EQ(imo::EngineTable().pfnImxRasterTrappingApply, eng.Table()->pfnImxRasterTrappingApply);
}

// Every slot is called with its own type: in a build with clang's function
// check (IMO_SANITIZE_FUNCTION) the jumps above run checked, and a log
// function of the variadic form put into the va_list slot stops the call.
// Without the check the call would run on with its arguments misread.
#if defined(IMO_FUNCTION_SANITIZER)
void VariadicLog(int32_t, const char *, const char *, ...) {}

TEST(ImxShimDeathTest, ALogFunctionOfAnotherTypeIsStopped) {
    imotest::RecordingEngine eng;
    ImxLogEvent(3, "Fn", "typed %d", 1);  // the recording engine's log has the slot's type
    ASSERT_EQ(eng.logs.size(), 1u);
    EXPECT_DEATH(
        {
            imo::EngineTable().pfnImxLogEvent = reinterpret_cast<PfnImxLogEvent>(VariadicLog);
            ImxLogEvent(3, "Fn", "untyped %d", 2);
        },
        "incorrect function type");
}
#else
TEST(ImxShimDeathTest, ALogFunctionOfAnotherTypeIsStopped) {
    GTEST_SKIP() << "built without clang's function check (IMO_SANITIZE_FUNCTION, run by scripts/test.sh)";
}
#endif

}  // namespace
