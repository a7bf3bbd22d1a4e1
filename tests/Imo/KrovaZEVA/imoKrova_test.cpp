// Tests of the module lifecycle driven through the exported entry points with
// the recording engine: the stream of a job, the call nesting's rules, the
// return codes and messages, queries, profiles and textures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imoFormat.h"
#include "imoState.h"
#include "imoUtil.h"
#include "recordingEngine.h"
#include "testBand.h"

namespace {

// The numbers the interface fixes, named below as imoKrova.h and imoTypes.h name them.
static_assert(IMO_CMM_PROFILE_DEVICE == 5 && IMO_CMM_PROFILE_GRAY == 6, "profile identifiers with fixed roles");
// If one of these numbers changed, the build would stop here, before a host that uses the fixed
// values could get a different answer.
static_assert(IMO_QUERY_CAPABILITIES == 1 && IMO_QUERY_DEVICE_INFO == 5 && IMO_QUERY_DEVICE_INFO_REVISION == 112,
              "query items and the oldest revision of the device information");
static_assert(IMO_DEVICE_INFO_FORMAT_WITH_PROFILE == 2 && IMO_DEVICE_INFO_FORMAT_WITHOUT_PROFILE == 4,
              "device information flag bits");
constexpr uint32_t kDevice = IMO_CMM_PROFILE_DEVICE;
constexpr uint32_t kGray = IMO_CMM_PROFILE_GRAY;

const std::string kEsc = "\x1B";
// The text that opens a job's stream, up to the settings of its first sheet. The module writes it
// once per initialised state, so a second job must come without it.
const std::string kJobHeader = kEsc + "%-12345X@PJL\r\n@PJL SET COMPRESS=JBIG\r\n@PJL SET COVER=OFF\r\n";

// Gives each test a fresh module state bound to its own recording engine. Tests change s->config
// directly after initialisation, because no configuration file is passed.
struct Lifecycle : ::testing::Test {
    imotest::RecordingEngine eng;
    ImoState *s = nullptr;
    void *funcs[40] = {};
    ImoSheetInfo sheet{};

    void SetUp() override {
        // The counter is a global of the module and would otherwise carry over from the test
        // before.
        gPageStartEndNotMatch = 0;
        ASSERT_EQ(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), funcs, &s), 0);
        ASSERT_NE(s, nullptr);
        sheet.szRes = {600, 600};
        // A4 in thousandths of an inch. At 600 dots per inch this is 4960.8 x 7015.8 dots, which
        // makes the difference between rounding and cutting off visible.
        sheet.szPaper = {8268, 11693};
        sheet.pMediaName = "Plain";
        sheet.uCopies = 1;
    }
    void TearDown() override { EXPECT_EQ(ImoDeinitialize(s), 0); }

    void Doc() {
        ImoJobInfo job{};
        ASSERT_EQ(ImoJobBeginEx(s, &job), 0);
        ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    }
    // Output waits in the device's buffer until it is flushed, so reading eng.data alone could
    // miss the end of it. The result holds everything since eng.data was last cleared.
    std::string Out() {
        ImoBufferFlush(&s->device.buffer);
        return eng.data;
    }
};

// Hosts find entry points by position alone, so a function in the wrong slot would be called with
// the wrong arguments.
TEST_F(Lifecycle, EntryTableSlots) {
    // Every slot the module fills, by the position a host knows it at (written
    // out, not through the IMO_TBL_... names, so that a wrong name shows here).
    const struct {
        int slot;
        void *entry;
        const char *name;
    } filled[] = {
        {0, reinterpret_cast<void *>(ImoAbort), "ImoAbort"},
        {1, reinterpret_cast<void *>(ImoBand), "ImoBand"},
        {8, reinterpret_cast<void *>(ImoJobEnd), "ImoJobEnd"},
        {11, reinterpret_cast<void *>(ImoSideEnd), "ImoSideEnd"},
        {12, reinterpret_cast<void *>(ImoQuery), "ImoQuery"},
        {15, reinterpret_cast<void *>(ImoSheetEnd), "ImoSheetEnd"},
        {20, reinterpret_cast<void *>(ImoColorConvertEx), "ImoColorConvertEx"},
        {21, reinterpret_cast<void *>(ImoColorConvertImageEx), "ImoColorConvertImageEx"},
        {22, reinterpret_cast<void *>(ImoColorProfileAdd), "ImoColorProfileAdd"},
        {23, reinterpret_cast<void *>(ImoColorProfileRemove), "ImoColorProfileRemove"},
        {24, reinterpret_cast<void *>(ImoDocBeginEx), "ImoDocBeginEx"},
        {25, reinterpret_cast<void *>(ImoDocEndEx), "ImoDocEndEx"},
        {26, reinterpret_cast<void *>(ImoJobBeginEx), "ImoJobBeginEx"},
        {27, reinterpret_cast<void *>(ImoSheetBeginEx), "ImoSheetBeginEx"},
        {29, reinterpret_cast<void *>(ImoSideBeginEx), "ImoSideBeginEx"},
        {31, reinterpret_cast<void *>(ImoTextureColorEx), "ImoTextureColorEx"},
        {32, reinterpret_cast<void *>(ImoTextureImageEx), "ImoTextureImageEx"},
    };
    static_assert(IMO_TBL_SLOTS == 33, "the host's table holds at least 33 slots");
    // The array is longer than the 33 slots of the table: entries 33 to 39 must still be null,
    // which shows that initialisation does not write past the end.
    bool isFilled[40] = {};
    for (const auto &f : filled) {
        EXPECT_EQ(funcs[f.slot], f.entry) << "slot " << f.slot << " should hold " << f.name;
        isFilled[f.slot] = true;
    }
    for (int slot = 0; slot < 40; ++slot) {
        if (isFilled[slot]) continue;
        EXPECT_EQ(funcs[slot], nullptr) << "slot " << slot << " stays as the host left it";
    }
}

// Document begin without OEM data must choose gray 1-bit output, load the built-in screen and
// register the gray profile. Document end must undo the last two.
TEST_F(Lifecycle, DocumentSetUpWithDefaults) {
    Doc();
    // The text must match the logged message letter for letter, so it is written here just as the
    // module writes it.
    EXPECT_TRUE(eng.HasLog("OEM data missing orzero-sized"));
    EXPECT_EQ(std::memcmp(&s->fmtDevice, &ImoFormatGray1, sizeof(ImoFormat)), 0);
    EXPECT_EQ(eng.Count("ImxHalftoneCreate"), 1);
    EXPECT_EQ(eng.Count("ImxHalftoneLoad(4,1)"), 1) << "the default screen from the resources";
    ASSERT_EQ(eng.htDescs.size(), 1u);
    EXPECT_EQ(eng.htDescs[0].uKind, 0u) << "threshold screens";
    EXPECT_EQ(eng.htDescs[0].uScreens, 1u) << "one screen for every plane";
    EXPECT_TRUE(ImoCmmProfileCheck(&s->cmm, kGray));
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kDevice));
    EXPECT_EQ(ImoDocEndEx(s), 0);
    EXPECT_EQ(eng.Count("ImxHalftoneDestroy"), 1);
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kGray));
    EXPECT_TRUE(Out().empty()) << "nothing is written before the first sheet";
}

// A second document begin without an end in between must release the first halftone set, or that
// set would leak. Two creations thus go with one destruction, and document end brings the second.
TEST_F(Lifecycle, DocumentBegunTwiceKeepsOneHalftoneSet) {
    Doc();
    ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    EXPECT_EQ(eng.Count("ImxHalftoneCreate"), 2);
    EXPECT_EQ(eng.Count("ImxHalftoneDestroy"), 1) << "the first set is released";
    ImoDocEndEx(s);
    EXPECT_EQ(eng.Count("ImxHalftoneDestroy"), 2);
}

// Both formats are 0 here, so comparing them alone would let the band through. The refusal has to
// come from a check that a document was begun.
TEST_F(Lifecycle, BandBeforeAnyDocumentIsRefused) {
    ImoImage band{};  // format 0 equals the unset device format
    EXPECT_EQ(ImoBand(s, &band), -10);
}

// A halftone file that cannot be loaded costs only a message, because the built-in screen takes
// over. If that fails as well, document begin fails.
TEST_F(Lifecycle, HalftoneFallbacks) {
    std::strcpy(s->config.cHalftone, "/nonexistent.hft");
    // Only the first load fails, which is the one from the named file; the second, from the
    // resources, goes through. The two counts below show one attempt of each kind.
    eng.FailCall("ImxHalftoneLoad", 1, -20);
    Doc();
    EXPECT_TRUE(eng.HasLog("Could not load given halftone file, defaulting; pName: /nonexistent.hft"));
    EXPECT_EQ(eng.Count("ImxHalftoneLoad(2,1)"), 1);
    EXPECT_EQ(eng.Count("ImxHalftoneLoad(4,1)"), 1);
    ImoDocEndEx(s);
    // Now both attempts fail with different codes. Document begin must return the later one, -21,
    // and leave no handle to a half-built set.
    eng.FailCall("ImxHalftoneLoad", 1, -20);
    eng.FailCall("ImxHalftoneLoad", 2, -21);
    EXPECT_EQ(ImoDocBeginEx(s, nullptr), -21);
    EXPECT_TRUE(eng.HasLog("Could not load halftone from resource; lID: 0, err: -21"));
    EXPECT_TRUE(eng.HasLog("HalftonesInit failed; err: -21"));
    EXPECT_EQ(s->hHalftone, nullptr);
}

// The two profiles exclude each other at document begin: a configured file registers the device
// profile, and gray is left out. Document end removes it again.
TEST_F(Lifecycle, UserProfileTakesThePlaceOfGray) {
    std::strcpy(s->config.cProfile, "/x/device.icm");
    EXPECT_EQ(ImoDocBeginEx(s, nullptr), 0);
    EXPECT_TRUE(ImoCmmProfileCheck(&s->cmm, kDevice));
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kGray));
    EXPECT_EQ(ImoDocEndEx(s), 0);
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kDevice));
}

// Compares the full stream of one sheet with one side byte for byte, which fixes the order of the
// keys as well as their values.
TEST_F(Lifecycle, WholeJobStream) {
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ImoSideInfo side{};
    side.rcSide = {0, 0, 16, 2};
    ASSERT_EQ(ImoSideBeginEx(s, &side), 0);
    // 16 pixels take 2 bytes per row, so two rows are 4 bytes and match IMAGELEN=4 below.
    const uint8_t rows[2][2] = {{0xF0, 0x0F}, {0xAA, 0x55}};
    const ImoImage band = imotest::DeviceBand(rows, 0, 16, 2, 2);
    ASSERT_EQ(ImoBand(s, &band), 0);
    ASSERT_EQ(ImoSideEnd(s), 0);
    ASSERT_EQ(ImoSheetEnd(s), 0);
    ASSERT_EQ(ImoDocEndEx(s), 0);
    ASSERT_EQ(ImoJobEnd(s), 0);
    // The recording engine's image header is 20 bytes long, "BIH" followed by zeros, and is
    // announced by IMAGELEN=20. The rows after it are the raw input, so they can be compared
    // directly.
    std::string header(20, '\0');
    header[0] = 'B', header[1] = 'I', header[2] = 'H';
    std::string expect = kJobHeader +
                         "@PJL SET HOLD=OFF\r\n@PJL SET SECTION=OFF\r\n@PJL SET COPIES=1\r\n"
                         "@PJL SET PAGESTATUS=START\r\n@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=A4\r\n"
                         "@PJL SET PAPERWIDTH=4961\r\n@PJL SET PAPERLENGTH=7016\r\n@PJL SET MEDIASOURCE=AUTO\r\n"
                         "@PJL SET MEDIATYPE=PLAIN\r\n@PJL SET RESOLUTION=600\r\n@PJL SET IMAGELEN=20\r\n" +
                         header + "@PJL SET IMAGELEN=4\r\n\xF0\x0F\xAA\x55" +
                         "@PJL SET PAGESTATUS=END\r\n@PJL EOJ\r\n" + kEsc + "%-12345X\r\n";
    // Both sides go through Printable, so that a difference in control bytes can be read in the
    // failure message.
    EXPECT_EQ(imotest::Printable(eng.data), imotest::Printable(expect));
    EXPECT_EQ(s->uSheet, 1u);
    EXPECT_EQ(s->uSide, 1u);
    EXPECT_EQ(s->szPage.cx, 4960);  // truncated, unlike the rounded PAPERWIDTH
}

// The job header waits for the first sheet: a job without sheets writes nothing and does not use
// the header up. The next sheet brings it, and the job after that goes straight to its page
// settings.
TEST_F(Lifecycle, JobWithoutSheetsWritesNothingAndSecondJobHasNoHeader) {
    Doc();
    EXPECT_EQ(ImoJobEnd(s), 0);
    EXPECT_TRUE(Out().empty());
    ImoSheetBeginEx(s, &sheet);
    ImoSideBlankEx(s);
    ImoSheetEnd(s);
    ImoJobEnd(s);
    std::string first = Out();
    // From here on the recorded text holds the second job alone.
    eng.data.clear();
    ImoJobInfo job{};
    ImoJobBeginEx(s, &job);
    ImoSheetBeginEx(s, &sheet);
    ImoSideBlankEx(s);
    ImoSheetEnd(s);
    EXPECT_EQ(ImoJobEnd(s), 0);
    std::string second = Out();
    EXPECT_EQ(first.rfind(kJobHeader, 0), 0u);
    EXPECT_EQ(second.find("@PJL SET COVER"), std::string::npos) << "no second job header";
    EXPECT_EQ(second.rfind("@PJL SET PAGESTATUS=START\r\n", 0), 0u);
    EXPECT_NE(second.find("@PJL EOJ\r\n"), std::string::npos);
}

// Tests sizes on the limits and just beyond them: widths 1000 and 12000 and height 17000 pass,
// while 999, 12001 and 17001 are refused with one message and no output.
TEST_F(Lifecycle, PaperLimits) {
    struct Case {
        int64_t w, h;
        int32_t r;
    } cases[] = {{1000, 17000, 0}, {12000, 1000, 0}, {999, 11000, -1}, {8500, 17001, -1}, {12001, 5000, -1}};
    for (const auto &c : cases) {
        eng.logs.clear();
        // Moves bytes left in the buffer by the previous case into eng.data, which is then
        // cleared. Without this they would appear as output of the next size.
        Out();
        eng.data.clear();
        sheet.szPaper = {c.w, c.h};
        EXPECT_EQ(ImoSheetBeginEx(s, &sheet), c.r) << c.w << "x" << c.h;
        if (c.r != 0) {
            ASSERT_EQ(eng.logs.size(), 1u);
            EXPECT_EQ(eng.logs[0].function, "ImoSheetBegin");
            EXPECT_EQ(eng.logs[0].text,
                      "Unsupported media size (" + std::to_string(c.w) + "x" + std::to_string(c.h) + ")");
            EXPECT_TRUE(Out().empty());
        }
    }
}

// An 8-bit band does not match the 1-bit device format of the document, so it must be refused
// before the engine sees it.
TEST_F(Lifecycle, BadBandFormatReachesNothing) {
    Doc();
    ImoSheetBeginEx(s, &sheet);
    ImoSideInfo side{};
    side.rcSide = {0, 0, 8, 1};
    ImoSideBeginEx(s, &side);
    ImoImage band{};
    band.uFormat = OCM_FORMAT_GRAY8_HI;
    EXPECT_EQ(ImoBand(s, &band), -10);
    EXPECT_TRUE(eng.HasLog("Bad band format: 0x1000"));
    EXPECT_EQ(eng.Count("ImxJBIGImageBandAdd"), 0);
    ImoSideEnd(s);
}

// A blank side is sent as an image of 1 x 1 dot with a null band, yet it carries the normal page
// keys and counts as a side.
TEST_F(Lifecycle, BlankSideSendsNoRows) {
    Doc();
    ImoSheetBeginEx(s, &sheet);
    EXPECT_EQ(ImoSideBlankEx(s), 0);
    EXPECT_EQ(eng.Count("ImxJBIGImageBegin(1,1,128)"), 1);
    EXPECT_EQ(eng.Count("ImxJBIGImageBandAdd(null,1,1)"), 1);
    std::string out = Out();
    EXPECT_NE(out.find("@PJL SET PAPER=A4\r\n"), std::string::npos);
    EXPECT_NE(out.find("@PJL SET PAGESTATUS=END\r\n"), std::string::npos);
    EXPECT_EQ(s->uSide, 1u);
}

// The second sheet asks for no duplex but must keep the mode of the first. With collation on, the
// copies appear as QTY and not as COPIES.
TEST_F(Lifecycle, FirstSheetGovernsDuplexAndCopies) {
    Doc();
    sheet.uDuplexMode = 2;
    sheet.uCopies = 3;
    s->config.bCollate = 1;
    ImoSheetBeginEx(s, &sheet);
    ImoSideBlankEx(s);
    ImoSideBlankEx(s);
    ImoSheetEnd(s);
    sheet.uDuplexMode = 0;
    ImoSheetBeginEx(s, &sheet);
    ImoSideBlankEx(s);
    std::string out = Out();
    EXPECT_NE(out.find("@PJL SET QTY=3\r\n"), std::string::npos);
    size_t n = 0;
    // The key is written once per side: two sides of the first sheet and one of the second make 3.
    for (size_t p = out.find("BINDING=LONGEDGE"); p != std::string::npos; p = out.find("BINDING=LONGEDGE", p + 1)) ++n;
    EXPECT_EQ(n, 3u);
    // The count within the sheet starts again with the second sheet.
    EXPECT_EQ(s->uSideOfSheet, 1u);
}

// Sheet begin builds the tone table from the configuration. Without toner save the second argument
// is the negated brightness, so 20 gives -20. The cases with toner save fit -(brightness * 8 / 10)
// - 10, so 100 gives -90 and -50 gives 30.
TEST_F(Lifecycle, ToneTableAndKeys) {
    struct Case {
        int32_t tonerSave;
        int16_t brightness;
        int32_t expectArg;
    } cases[] = {{1, 0, -10}, {1, 100, -90}, {1, -50, 30}, {0, 20, -20}};
    for (const auto &c : cases) {
        s->config.bCheckTonerSave = c.tonerSave;
        s->config.sBrightness = c.brightness;
        s->config.sContrast = 5;
        ImoSheetBeginEx(s, &sheet);
        uint16_t expect[768];
        LookupTableMatrix(expect, 5, c.expectArg);
        EXPECT_EQ(std::memcmp(expect, s->awToneLut, sizeof expect), 0) << c.brightness;
    }
}

// Each digit becomes one character, so leading zeros survive. The hold key takes the first four
// digits and leaves out the fifth, 9; the section key takes three.
TEST_F(Lifecycle, HoldAndSectionKeysFromDigits) {
    ImoConfig &c = s->config;
    c.bSecureCode = 1;
    c.iDigit1 = 0, c.iDigit2 = 1, c.iDigit3 = 2, c.iDigit4 = 3, c.iDigit5 = 9;
    c.bAccountTrack = 1;
    c.iATDigit1 = 0, c.iATDigit2 = 4, c.iATDigit3 = 2;
    ImoSheetBeginEx(s, &sheet);
    std::string out = Out();
    EXPECT_NE(out.find("@PJL SET HOLDKEY=\"0123\"\r\n"), std::string::npos);
    EXPECT_NE(out.find("@PJL SET SECTIONKEY=\"042\"\r\n"), std::string::npos);
}

// A buffer that is too small gives -5 and the size needed, so a caller can ask once for the size
// and call again. Neither an old revision nor an unknown item changes the size.
TEST_F(Lifecycle, Queries) {
    uint64_t size = 7, caps = 0;
    EXPECT_EQ(ImoQuery(s, IMO_QUERY_CAPABILITIES, 0, nullptr, &size, &caps), -5);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(ImoQuery(s, IMO_QUERY_CAPABILITIES, 0, nullptr, &size, &caps), 0);
    EXPECT_EQ(caps, 0x40006u);
    // The 0xCC filling makes it visible which bytes the query leaves alone.
    std::vector<uint8_t> answer(576, 0xCC);
    uint8_t request[8] = {0, 0, 0, 0, 0x34, 0x12, 0, 0};
    size = 575;
    constexpr uint32_t kInfo = IMO_QUERY_DEVICE_INFO, kRevision = IMO_QUERY_DEVICE_INFO_REVISION;
    EXPECT_EQ(ImoQuery(s, kInfo, kRevision, request, &size, answer.data()), -5);
    EXPECT_EQ(size, 576u);
    EXPECT_EQ(ImoQuery(s, kInfo, kRevision - 1, request, &size, answer.data()), -4);
    EXPECT_EQ(size, 576u);
    // The answer contains the device format, which document begin sets.
    Doc();
    EXPECT_EQ(ImoQuery(s, kInfo, kRevision, request, &size, answer.data()), 0);
    EXPECT_EQ(answer[0], 1);  // feed edge
    EXPECT_EQ(answer[1], 1);  // duplex mode
    // Bytes 4 and 5 of the request come back as bytes 2 and 3 of the answer.
    EXPECT_EQ(answer[2], 0x34);
    EXPECT_EQ(answer[3], 0x12);
    EXPECT_EQ(answer[4], 0xCC) << "left as the caller had them";
    uint64_t flags;
    std::memcpy(&flags, &answer[8], 8);
    // The flag is combined with the caller's bits and does not replace them. 0xCC has the bit of
    // value 4 set and the one of value 2 clear, so the result also shows that the flag for a
    // device profile was not added.
    EXPECT_EQ(flags, 0xCCCCCCCCCCCCCCCCull | IMO_DEVICE_INFO_FORMAT_WITHOUT_PROFILE) << "no device profile";
    // The format fills the last 272 bytes: 304 + 272 = 576, the size of the whole answer. The
    // other slot runs from 32 to 303 and has the same length.
    EXPECT_EQ(std::memcmp(&answer[304], &ImoFormatGray1, 272), 0);
    EXPECT_EQ(answer[32], 0xCC) << "the other slot keeps the caller's bytes";
    size = 100;
    EXPECT_EQ(ImoQuery(s, 9, kRevision, request, &size, answer.data()), -2);
    EXPECT_EQ(size, 100u);
}

// The device profile has rules of its own: adding it first tries to remove an old one, abort
// removes it, and an explicit removal returns -10 even when it works.
TEST_F(Lifecycle, ProfilesAddRemoveAbort) {
    Doc();
    uint8_t profile[16] = {1, 2, 3};
    EXPECT_EQ(ImoColorProfileAdd(s, kDevice, sizeof profile, profile), 0);
    // This message comes from the attempt to remove a device profile that was not there yet; the
    // addition itself still returns 0.
    EXPECT_TRUE(eng.HasLog("Cannot find given profile; uID: 5"));
    EXPECT_TRUE(ImoCmmProfileCheck(&s->cmm, kDevice));
    EXPECT_EQ(ImoColorProfileAdd(s, 20, sizeof profile, profile), 0);
    EXPECT_EQ(ImoColorProfileAdd(s, 20, sizeof profile, profile), 0) << "already registered: old one kept";
    EXPECT_EQ(ImoAbort(s), 1) << "the device profile removed";
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kDevice));
    EXPECT_TRUE(ImoCmmProfileCheck(&s->cmm, kGray));
    EXPECT_EQ(ImoColorProfileAdd(s, kDevice, sizeof profile, profile), 0);
    // The code is -10 although the profile is gone afterwards, as the next check shows. Callers
    // cannot tell from it whether there was anything to remove.
    EXPECT_EQ(ImoColorProfileRemove(s, kDevice), -10);
    EXPECT_FALSE(ImoCmmProfileCheck(&s->cmm, kDevice));
    EXPECT_EQ(ImoColorProfileRemove(s, kDevice), -10);
    EXPECT_TRUE(eng.HasLog("Failed to remove profile from Cmm; ID: 5"));
    EXPECT_TRUE(eng.HasLog("Attempted to remove device profile."));
    EXPECT_EQ(ImoColorProfileRemove(s, 20), 0);
    // Adding profile 20 twice kept one entry, so a single removal was enough and the next one
    // finds nothing.
    EXPECT_EQ(ImoColorProfileRemove(s, 20), -9);
}

// The second result word is set to all ones whether the conversion succeeds or fails, and the
// first is left alone. The return code is therefore the only sign of success.
TEST_F(Lifecycle, ColorConvertSetsTheResultField) {
    Doc();
    uint64_t src[3] = {10, 0, 0}, dst[3] = {};
    uint32_t result[2] = {7, 7};
    EXPECT_EQ(ImoColorConvertEx(s, kGray, src, 99, dst, result), -9);
    EXPECT_EQ(result[1], 0xFFFFFFFFu);
    EXPECT_EQ(result[0], 7u);
    EXPECT_TRUE(eng.HasLog("Failed to find color world for source and dest; sid: 6, did: 99"));
    // Cleared so that the check after the successful call cannot pass on the value left by the
    // failed one.
    result[1] = 0;
    EXPECT_EQ(ImoColorConvertEx(s, kGray, src, kGray, dst, result), 0);
    EXPECT_EQ(result[1], 0xFFFFFFFFu);
}

TEST_F(Lifecycle, Textures) {
    Doc();
    ImoTexture tex;
    // Filled with a pattern, so that a field the call does not set cannot pass by being zero
    // already.
    std::memset(&tex, 0xAB, sizeof tex);
    uint64_t colour[3] = {11, 22, 33};
    EXPECT_EQ(ImoTextureColorEx(s, OCM_FORMAT_GRAY8_HI, colour, &tex, nullptr), 0);
    EXPECT_EQ(tex.uFormat, OCM_FORMAT_GRAY8_HI);
    EXPECT_EQ(tex.uPlanes, 1u);
    EXPECT_EQ(tex.aPlane[0].uBits, 8);
    EXPECT_EQ(tex.aPlane[0].ucPlaneFlags, 1);
    EXPECT_EQ(tex.aPlane[0].cx, 11);
    EXPECT_EQ(tex.aPlane[0].cy, 22);
    uint64_t third;
    // The three 64-bit colour values go into cx, cy and the eight bytes that begin at uStride, so
    // the third is read back as raw memory.
    std::memcpy(&third, &tex.aPlane[0].uStride, 8);
    EXPECT_EQ(third, 33u);
    EXPECT_EQ(ImoTextureColorEx(s, OCM_FORMAT_COLOR_RGB24, colour, &tex, nullptr), 0);
    EXPECT_EQ(tex.aPlane[0].uBits, 24);
    EXPECT_EQ(ImoTextureColorEx(s, OCM_FORMAT_GRAY1, colour, &tex, nullptr), 0);
    // Only the colour in the device format needs a halftone from the engine; the gray and RGB ones
    // before it were described in the texture directly.
    EXPECT_EQ(eng.Count("ImxHalftoneTextureColor"), 1);

    // An 8-bit image tagged with the device format passes the tone table first.
    s->config.sBrightness = 40;
    // Builds the tone table for the new brightness; changing the configuration alone would not
    // affect the image below.
    ImoSheetBeginEx(s, &sheet);
    uint8_t px[2][3] = {{0, 128, 255}, {10, 20, 99}};
    ImoImage img{};
    img.uFormat = OCM_FORMAT_GRAY1;
    img.uPlanes = 1;
    img.aPlane[0].uBits = 8;
    img.aPlane[0].cx = 2;  // only the first two bytes of each row
    img.aPlane[0].cy = 2;
    img.aPlane[0].uStride = 3;
    img.aPlane[0].pData = px;
    EXPECT_EQ(ImoTextureImageEx(s, &img, &tex), 0);
    // The table is applied in place, in the caller's own pixels, and the low byte of each 16-bit
    // entry is the result.
    EXPECT_EQ(px[0][0], uint8_t(s->awToneLut[0]));
    EXPECT_EQ(px[0][1], uint8_t(s->awToneLut[128]));
    EXPECT_EQ(px[0][2], 255) << "beyond the width: untouched";
    EXPECT_EQ(px[1][1], uint8_t(s->awToneLut[20]));
    EXPECT_EQ(eng.Count("ImxHalftoneTextureImage"), 1);

    img.uFormat = OCM_FORMAT_GRAY8_HI;
    EXPECT_EQ(ImoTextureImageEx(s, &img, &tex), 0);
    // In a format other than the device's, the texture refers to the caller's pixels, so they have
    // to stay valid as long as the texture is in use.
    EXPECT_EQ(tex.aPlane[0].pData, static_cast<void *>(px));
    EXPECT_EQ(tex.aPlane[0].ucPlaneFlags & 2, 2);
    EXPECT_EQ(tex.aPlane[0].bMarked, 1u);

    // Kept to show that a refused call changes neither the texture nor the pixels.
    ImoTexture before = tex;
    // A packed 1-bit image tagged with the device format is refused untouched.
    img.uFormat = OCM_FORMAT_GRAY1;
    img.aPlane[0].uBits = 1;
    uint8_t copy[2][3];
    std::memcpy(copy, px, sizeof px);
    EXPECT_EQ(ImoTextureImageEx(s, &img, &tex), -10);
    EXPECT_EQ(std::memcmp(copy, px, sizeof px), 0);
    EXPECT_EQ(std::memcmp(&before, &tex, sizeof tex), 0);
    img.uFormat = OCM_FORMAT_COLOR_CMY24;
    EXPECT_EQ(ImoTextureImageEx(s, &img, &tex), -10);
    EXPECT_EQ(std::memcmp(&before, &tex, sizeof tex), 0) << "refused and unchanged";
}

}  // namespace

namespace {

// Checks the tone pass against a plain calculation for each byte of three rows, over several table
// settings and widths.
TEST_F(Lifecycle, TonePassMapsEveryByteOfWideRowsAndNothingElse) {
    Doc();
    struct Setting {
        int16_t contrast, brightness;
    } const settings[] = {{0, 0}, {0, 40}, {30, -20}, {-50, 10}};
    // The widths lie on and around multiples of 8 and 16, where code that handles several bytes at
    // once would change over to its remainder.
    const uint32_t widths[] = {1, 7, 8, 9, 16, 17, 63, 100, 1001};
    for (const auto &st : settings) {
        s->config.sContrast = st.contrast;
        s->config.sBrightness = st.brightness;
        // Sheet begin is called again for each setting because it is the step that rebuilds the
        // tone table.
        ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        for (uint32_t w : widths) {
            // Five extra bytes per row lie beyond the width and must come out unchanged.
            const uint32_t stride = w + 5, rows = 3;
            std::vector<uint8_t> px(size_t{stride} * rows);
            // 37 is odd, so the values run through all 256 bytes before they repeat; index 7 gives
            // 270, stored as 14. The widest rows thus use the whole table.
            for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
            const std::vector<uint8_t> before = px;
            ImoImage img{};
            img.uFormat = OCM_FORMAT_GRAY1;
            img.uPlanes = 1;
            img.aPlane[0].uBits = 8;
            img.aPlane[0].cx = w;
            img.aPlane[0].cy = rows;
            img.aPlane[0].uStride = stride;
            img.aPlane[0].pData = px.data();
            ImoTexture tex{};
            ASSERT_EQ(ImoTextureImageEx(s, &img, &tex), 0);
            size_t wrong = 0;
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t x = 0; x < stride; ++x) {
                    uint8_t b = before[size_t{r} * stride + x];
                    // Inside the width the low byte of the table entry is expected, beyond it the
                    // old byte.
                    uint8_t want = x < w ? static_cast<uint8_t>(s->awToneLut[b]) : b;
                    wrong += px[size_t{r} * stride + x] != want;
                }
            EXPECT_EQ(wrong, 0u) << "contrast " << st.contrast << " brightness " << st.brightness << " width " << w;
        }
    }
}

}  // namespace
