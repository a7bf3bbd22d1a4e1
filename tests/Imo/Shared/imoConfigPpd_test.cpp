// Tests of the PPD layer over real PPD files parsed by libcups.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imoConfigInt.h"
#include "recordingEngine.h"

namespace {

// Without IMO_SOURCE_DIR the path is relative to the working directory, so the tests then have to
// run from the root of the source tree.
std::string DataFile(const char *pName) {
    const char *pDir = std::getenv("IMO_SOURCE_DIR");
    return std::string(pDir != nullptr ? pDir : ".") + "/tests/Imo/Shared/data/" + pName;
}

// The record is cleared before the defaults are set, since NamesThatOpenNothing compares it as raw
// bytes.
ImoConfig Defaults() {
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    return cfg;
}

// The value log line of a row, by field name.
std::string LogLineOf(const imotest::RecordingEngine &engine, const std::string &name) {
    // The first line that matches is returned. A missing row gives a readable placeholder, so the
    // failed comparison in the caller names the row.
    for (const auto &l : engine.logs) {
        // Position 1 skips the marker, "*" or a space. Including the "=" makes the name match
        // whole, so "ulCaps" does not find the line of "ulCaps (Trimming)". An empty log text
        // would make compare throw std::out_of_range.
        if (l.text.compare(1, name.size() + 1, name + "=") == 0) return l.text;
    }
    return "<no line for " + name + ">";
}

// With no job options the PPD's default choices and attributes supply the values. Fields the PPD
// can change are set beforehand, so that both an overwrite (bSaveTiffs) and a value left alone
// (cCmmModule) can be seen.
TEST(ImoConfigApplyPpd, OptionsAndAttributesWithDefaults) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    cfg.bSaveTiffs = 1;
    std::strcpy(cfg.cCmmModule, "keep");
    const std::string ppd = DataFile("krovaOptions.ppd");
    ImoConfigApplyPPD(ppd.c_str(), nullptr, &cfg);
    EXPECT_EQ(cfg.szDpi.cx, 600);
    EXPECT_EQ(cfg.szDpi.cy, 1200);
    EXPECT_EQ(cfg.bSaveTiffs, 0);  // the option's default choice turns the dump off
    EXPECT_EQ(cfg.iDigit1, 3);
    EXPECT_EQ(cfg.ulOptions, 0x200u);
    EXPECT_STREQ(cfg.cRscDir, "/usr/share/krova");
    // Relative profile and halftone names are put under the resource directory, in Profiles and
    // Halftones, and the directory itself comes from this same PPD. The OEM string reader, in
    // contrast, stores such names as given.
    EXPECT_STREQ(cfg.cProfile, "/usr/share/krova/Profiles/sGray.icm");
    EXPECT_STREQ(cfg.cHalftone, "/usr/share/krova/Halftones/ZEVA.DEFAULT.600x600.hft");
    EXPECT_EQ(cfg.ulCaps, 0x10Au);  // caps word, then trim 1 on it
    EXPECT_EQ(cfg.ucDuplexMode, 0xFF);
    EXPECT_EQ(cfg.sContrast, -10);
    EXPECT_EQ(cfg.uFormat, 0x6000u);
    // The field holds 32 bytes, so the text is cut to 31 characters and a terminator.
    EXPECT_STREQ(cfg.cMedia, "Plain paper of a name much long");
    EXPECT_STREQ(cfg.cCmmModule, "keep");  // an empty attribute is no value

    ASSERT_EQ(engine.logs.size(), imo::kConfigItemCount) << engine.LogText();
    for (const auto &l : engine.logs) {
        EXPECT_EQ(l.iLevel, 3);
        EXPECT_EQ(l.function, "ImoConfigApplyPPD");
    }
    EXPECT_EQ(engine.logs[0].text, "*cRscDir=\"/usr/share/krova\"");
    EXPECT_EQ(engine.logs[1].text, "*szDpi.cx=00000258 (600)");
    EXPECT_EQ(engine.logs[2].text, "*szDpi.cy=000004B0 (1200)");
    EXPECT_EQ(LogLineOf(engine, "ulCaps (Trimming)"), "*ulCaps (Trimming)=0000010A (266)");
    EXPECT_EQ(LogLineOf(engine, "ulOptions (Tag Plane)"), "*ulOptions (Tag Plane)=00000200 (512)");
    EXPECT_EQ(LogLineOf(engine, "ucDuplexMode"), "*ucDuplexMode=FF (-1)");
    EXPECT_EQ(LogLineOf(engine, "sContrast"), "*sContrast=FFF6 (-10)");
    EXPECT_EQ(LogLineOf(engine, "bSaveTiffs"), "*bSaveTiffs=00000000 (0)");
    // The space marker means that the row applied no value; the line then shows what the field
    // already held.
    EXPECT_EQ(LogLineOf(engine, "cCmmModule"), " cCmmModule=\"keep\"");
    EXPECT_EQ(LogLineOf(engine, "iDigit2"), " iDigit2=00000000 (0)");
}

// One Resolution choice feeds two rows, cx from the part before the x and cy from the part after
// it, so 1200x600dpi swaps the axes of the PPD's default.
TEST(ImoConfigApplyPpd, JobOptionsOverrideDefaults) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const std::string ppd = DataFile("krovaOptions.ppd");
    ImoConfigApplyPPD(ppd.c_str(), "Resolution=1200x600dpi OCM_Digit1=5 OCM_saveTiffs=1 OCM_tagPlane=0", &cfg);
    EXPECT_EQ(cfg.szDpi.cx, 1200);
    EXPECT_EQ(cfg.szDpi.cy, 600);
    EXPECT_EQ(cfg.iDigit1, 5);
    EXPECT_EQ(cfg.bSaveTiffs, 1);
    EXPECT_EQ(cfg.ulOptions, 0u);
    // Tag plane 0 counts as not applied, hence the space marker. ulOptions is 0 because the
    // default was 0 and the job option replaced the PPD's own choice, which gives 0x200.
    EXPECT_EQ(LogLineOf(engine, "ulOptions (Tag Plane)"), " ulOptions (Tag Plane)=00000000 (0)");
    EXPECT_FALSE(engine.HasLog("cupsMarkOptions"));
}

// cupsMarkOptions returns 1 when the marked choices conflict. That is only logged, at level 2 and
// ahead of the value lines; the conflicting choices stay marked and both take effect.
TEST(ImoConfigApplyPpd, ConflictsAreLoggedAndThePassGoesOn) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const std::string ppd = DataFile("krovaOptions.ppd");
    ImoConfigApplyPPD(ppd.c_str(), "OCM_Digit1=5 Resolution=600dpi", &cfg);
    ASSERT_FALSE(engine.logs.empty());
    EXPECT_EQ(engine.logs[0].iLevel, 2);
    EXPECT_EQ(engine.logs[0].function, "ImoConfigApplyPPD");
    EXPECT_EQ(engine.logs[0].text, "cupsMarkOptions returned 1");
    EXPECT_EQ(engine.logs.size(), imo::kConfigItemCount + 1);
    EXPECT_EQ(cfg.iDigit1, 5);
    EXPECT_EQ(cfg.szDpi.cx, 600);
    EXPECT_EQ(cfg.szDpi.cy, 600);
}

// Here no option supplies a resolution, so the 300 set beforehand stays and its row is logged with
// a space. The resource directory comes from the record instead of the PPD. If it is empty, the
// halftone path simply starts with a slash.
TEST(ImoConfigApplyPpd, AttributesOnly) {
    struct {
        const char *pRscDir;
        const char *pHalftone;
    } const cases[] = {
        {"", "/Halftones/ZEVA.DEFAULT.600x600.hft"},
        {"/from/ini", "/from/ini/Halftones/ZEVA.DEFAULT.600x600.hft"},
    };
    for (const auto &c : cases) {
        imotest::RecordingEngine engine;
        ImoConfig cfg = Defaults();
        cfg.szDpi = {300, 300};
        std::strcpy(cfg.cRscDir, c.pRscDir);
        const std::string ppd = DataFile("krovaAttributes.ppd");
        ImoConfigApplyPPD(ppd.c_str(), "", &cfg);
        EXPECT_EQ(cfg.bSaveTiffs, 1);
        EXPECT_STREQ(cfg.cProfile, "/opt/krova/Profiles/custom.icm");  // absolute: unchanged
        EXPECT_STREQ(cfg.cHalftone, c.pHalftone);
        EXPECT_EQ(cfg.iQuality, 3);  // the first attribute of the name
        EXPECT_EQ(cfg.szDpi.cx, 300);
        EXPECT_EQ(cfg.szDpi.cy, 300);
        EXPECT_EQ(engine.logs[1].text, " szDpi.cx=0000012C (300)");
        EXPECT_EQ(engine.logs[0].text, std::string(" cRscDir=\"") + c.pRscDir + "\"");
    }
}

TEST(ImoConfigApplyPpd, LongResourceDirectoryIsCut) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    // 259 characters and the terminator fill the 260-byte field completely, the longest directory
    // that it can hold.
    std::memset(cfg.cRscDir, 'd', sizeof cfg.cRscDir - 1);
    cfg.cRscDir[sizeof cfg.cRscDir - 1] = '\0';
    const std::string ppd = DataFile("krovaAttributes.ppd");
    ImoConfigApplyPPD(ppd.c_str(), nullptr, &cfg);
    // cHalftone is also 260 bytes, so the directory alone uses it up and nothing of "/Halftones/"
    // or the file name remains. The result must still be terminated, and cRscDir must not change.
    EXPECT_EQ(std::string(cfg.cHalftone), std::string(259, 'd'));
    EXPECT_EQ(std::string(cfg.cRscDir), std::string(259, 'd'));
}

// A null name, an empty name and a file that cannot be opened each log one level 2 line and leave
// the record untouched. The job options given with the empty name have no effect.
TEST(ImoConfigApplyPpd, NamesThatOpenNothing) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const ImoConfig before = cfg;
    ImoConfigApplyPPD(nullptr, nullptr, &cfg);
    ImoConfigApplyPPD("", "Resolution=600dpi", &cfg);
    ImoConfigApplyPPD("/nonexistent/printer.ppd", nullptr, &cfg);
    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
    EXPECT_EQ(engine.LogText(),
              "2 ImoConfigApplyPPD: NULL PPD file name, ignoring\n"
              "2 ImoConfigApplyPPD: Zero-length PPD file name, ignoring\n"
              "2 ImoConfigApplyPPD: Could not open PPD file; pPPDName: \"/nonexistent/printer.ppd\"; err: 2\n");
}

}  // namespace
