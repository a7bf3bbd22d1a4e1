// Tests of the engine table copy and the exported jump functions.
#include <gtest/gtest.h>

#include <cstring>

#include "imxShim.h"
#include "recordingEngine.h"

namespace {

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

}  // namespace
