// The module's colour-management context over our real engine: the base grey
// profiles registered as resource descriptors, worlds made and cached through the
// engine's Little CMS, conversions of colours and images, and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "resourceDesc.h"
#include "testFiles.h"
#include "imoCmm.h"
#include "imxEngine.h"
#include "imxShim.h"

namespace {

// Registers two generated grey profiles in a module context under two ids, then converts colours
// and an image between them. The fixture installs the engine table, initialises and activates the
// context and adds the profiles, in that order. Each test then asks for a world by source and
// destination id and hands the returned node to the conversion calls. The context is set up anew
// for each test, so a profile replaced in one does not reach the next.
CmmDataDesc Named(const char *name) { return imotest::GeneratedResource("Profiles", name); }

class CmmOverEngine : public ::testing::Test {
protected:
    void SetUp() override {
        imo::EngineTableSet(ImxEngineTable());
        ASSERT_EQ(ImoCmmInitialize(&cmm), 1);
        int32_t bUseCw = 1;
        ASSERT_EQ(ImoCmmModuleActivate(&cmm, nullptr, &bUseCw), 1);
        CmmDataDesc grey = Named("sGray.icm"), ink = Named("sGrayInv.icm");
        ASSERT_EQ(ImoCmmProfileAdd(&cmm, 1, &grey), 1);
        ASSERT_EQ(ImoCmmProfileAdd(&cmm, IMO_CMM_PROFILE_GRAY, &ink), 1);
    }
    void TearDown() override { ImoCmmDeinitialize(&cmm); }
    ImoCmm cmm;
};

TEST_F(CmmOverEngine, GreyToInkColoursThroughTheCachedWorld) {
    CmmWorldNode *pNode = ImoCmmWorldGet(&cmm, 1, IMO_CMM_PROFILE_GRAY, 0xFFFFFFFFu, 0);
    ASSERT_NE(pNode, nullptr);
    ASSERT_NE(pNode->pWorld, nullptr);
    struct Case {
        uint64_t grey, ink;
    } const cases[] = {{0, 255}, {255, 0}, {128, 127}, {64, 191}};
    for (const auto &c : cases) {
        // The output starts at 9, which is none of the expected inks, so a call that reports
        // success without writing a result fails the comparison.
        uint64_t in[3] = {c.grey, 0, 0}, out[3] = {9, 9, 9};
        ASSERT_EQ(ImoCmmConvertColor(&cmm, pNode, in, out), 1);
        EXPECT_EQ(out[0], c.ink) << "grey " << c.grey;
    }
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 1, IMO_CMM_PROFILE_GRAY, 0xFFFFFFFFu, 0), pNode) << "cached";
    // Ink back to grey is another world.
    CmmWorldNode *pBack = ImoCmmWorldGet(&cmm, IMO_CMM_PROFILE_GRAY, 1, 0xFFFFFFFFu, 0);
    ASSERT_NE(pBack, nullptr);
    uint64_t in[3] = {255, 0, 0}, out[3] = {};
    ASSERT_EQ(ImoCmmConvertColor(&cmm, pBack, in, out), 1);
    EXPECT_EQ(out[0], 0u);
}

TEST_F(CmmOverEngine, ImageConversionAndProfileReplacement) {
    CmmWorldNode *pNode = ImoCmmWorldGet(&cmm, 1, IMO_CMM_PROFILE_GRAY, 0xFFFFFFFFu, 0);
    ASSERT_NE(pNode, nullptr);
    std::vector<uint8_t> rows = {0, 64, 128, 255};
    ImoImage img{};
    img.szImage = {4, 1};
    img.uPlanes = 1;
    img.aPlane[0].uBits = 8;
    img.aPlane[0].cx = 4;
    img.aPlane[0].cy = 1;
    img.aPlane[0].uStride = 4;
    img.aPlane[0].pData = rows.data();
    struct {
        uint32_t id, reserved;
        ImoImage *p;
    } arg{1, 0, &img};
    // Source and destination are the same argument, so the rows are overwritten in place: 0, 64,
    // 128, 255 become 255, 191, 127, 0.
    ASSERT_EQ(ImoCmmConvertImage(&cmm, pNode, &arg, &arg), 1);
    EXPECT_EQ(rows, (std::vector<uint8_t>{255, 191, 127, 0}));

    // Replacing profile 6 by sGray itself drops the world; the new one is grey to grey.
    ASSERT_EQ(ImoCmmProfileRemove(&cmm, IMO_CMM_PROFILE_GRAY), 1);
    CmmDataDesc grey = Named("sGray.icm");
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, IMO_CMM_PROFILE_GRAY, &grey), 1);
    // The node has to be fetched again, because the earlier pointer belongs to the dropped world.
    pNode = ImoCmmWorldGet(&cmm, 1, IMO_CMM_PROFILE_GRAY, 0xFFFFFFFFu, 0);
    ASSERT_NE(pNode, nullptr);
    uint64_t in[3] = {64, 0, 0}, out[3] = {};
    ASSERT_EQ(ImoCmmConvertColor(&cmm, pNode, in, out), 1);
    // The old world would turn 64 into 191, so an unchanged 64 shows that the new profile is in
    // use.
    EXPECT_EQ(out[0], 64u);
}

TEST_F(CmmOverEngine, MissingProfileFileFailsTheWorldNotTheTable) {
    CmmDataDesc missing = Named("none.icm");
    ASSERT_EQ(ImoCmmProfileAdd(&cmm, 9, &missing), 1) << "files are read when a world is made";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ImoCmmWorldGet(&cmm, 9, IMO_CMM_PROFILE_GRAY, 0xFFFFFFFFu, 0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // The engine's code for a file that is not found, -201, comes through in the module's log.
    EXPECT_NE(err.find("CMM failed to create colorworld; err: -201"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to create color world; sid: 9, did: 6"), std::string::npos) << err;
}

}  // namespace
