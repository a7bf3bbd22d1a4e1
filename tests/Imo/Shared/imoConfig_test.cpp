// Tests of the configuration record's defaults, the item and symbol tables,
// expression evaluation, the special handlers and the value log.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "imoConfigInt.h"
#include "imoFormat.h"
#include "imxShim.h"
#include "recordingEngine.h"

namespace {

using imo::ConfigItems;
using imo::ImoConfigItem;

// The memset is part of the contract under test: ImoConfigDefaultsSet writes only the non-zero
// defaults and relies on the caller having cleared the rest.
ImoConfig Defaults() {
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    return cfg;
}

// Rows are looked up by key, so the handler tests do not depend on table positions. A miss uses
// ADD_FAILURE, since a fatal assertion cannot be used in a function that returns a value, and
// returns row 0 to keep the reference valid.
const ImoConfigItem &Row(std::string_view key) {
    for (const ImoConfigItem &item : ConfigItems) {
        if (key == item.key) return item;
    }
    ADD_FAILURE() << "no row " << key;
    return ConfigItems[0];
}

TEST(ImoConfigDefaults, StoredOnZeroFilledRecord) {
    const ImoConfig cfg = Defaults();
    EXPECT_EQ(cfg.szDpi.cx, 600);
    EXPECT_EQ(cfg.szDpi.cy, 600);
    EXPECT_EQ(cfg.bCmm, 1);
    EXPECT_EQ(cfg.ulCaps, 0x40006u);
    EXPECT_EQ(cfg.uFeedEdge, 1u);
    EXPECT_EQ(cfg.ucDuplexMode, 1u);
    EXPECT_EQ(cfg.uCompression, 4u);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_IMAGE], 2u);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_TEXT], 1u);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_GRAPHICS], 1u);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_IMAGE_GRAY], 2u);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_IMAGE], 0);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_TEXT], 1);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_GRAPHICS], 0);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_IMAGE_GRAY], 1);
    EXPECT_EQ(cfg.bUseCw, 1);
    // Everything else stays zero: clear the defaulted fields and compare.
    ImoConfig rest = cfg;
    // A new non-zero default has to be cleared here too, and checked above, or the comparison with
    // the zero record fails.
    rest.szDpi = {0, 0};
    rest.bCmm = 0;
    rest.ulCaps = 0;
    rest.uFeedEdge = 0;
    rest.ucDuplexMode = 0;
    rest.uCompression = 0;
    std::memset(rest.uIntents, 0, sizeof rest.uIntents);
    std::memset(rest.bK, 0, sizeof rest.bK);
    rest.bUseCw = 0;
    ImoConfig zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
}

// The item table as the readers must see it: key, name, type, width, field.
struct ExpectedRow {
    const char *pKey;
    const char *pName;
    // In the table below 1 and 2 mark integer rows and 3 marks text rows. For text the width is
    // the size of the whole buffer, terminator included.
    uint32_t uType;
    uint32_t uWidth;
    size_t offset;
};

// offsetof accepts nested members such as szDpi.cx. For array elements the rows add the byte
// distance by hand, 0, 4, 8 and 12 for the four object slots of uIntents and bK.
#define F(field) offsetof(ImoConfig, field)
// Two pairs of rows share a field: caps with trim, and options with tagPlane. The row for the
// whole word comes first in each pair, so the special handler then adjusts bits of the word just
// stored. With the order reversed, the word would overwrite the handler's bits.
constexpr ExpectedRow kExpectedRows[58] = {
    {"resourceDir", "cRscDir", 3, 260, F(cRscDir)},
    {"dpi.x", "szDpi.cx", 2, 4, F(szDpi.cx)},
    {"dpi.y", "szDpi.cy", 2, 4, F(szDpi.cy)},
    {"cmm", "bCmm", 1, 4, F(bCmm)},
    {"format", "uFormat", 1, 4, F(uFormat)},
    {"caps", "ulCaps", 1, 4, F(ulCaps)},
    {"trim", "ulCaps (Trimming)", 1, 4, F(ulCaps)},
    {"feededge", "uFeedEdge", 1, 4, F(uFeedEdge)},
    {"duplexMode", "ucDuplexMode", 1, 1, F(ucDuplexMode)},
    {"mediaFlags", "ulMediaFlags", 1, 4, F(ulMediaFlags)},
    {"options", "ulOptions", 1, 4, F(ulOptions)},
    {"tagPlane", "ulOptions (Tag Plane)", 1, 4, F(ulOptions)},
    {"manDuplexFlags", "ulManDuplexFlags", 1, 4, F(ulManDuplexFlags)},
    {"manDuplexBin", "sManDuplexBin", 2, 2, F(sManDuplexBin)},
    {"contrast", "sContrast", 2, 2, F(sContrast)},
    {"brightness", "sBrightness", 2, 2, F(sBrightness)},
    {"errDiff", "bErrDiff", 1, 4, F(bErrDiff)},
    {"transMode", "uTransMode", 1, 4, F(uTransMode)},
    {"transModeROP", "uTransROP", 1, 4, F(uTransROP)},
    {"brushScaleDpi", "uBrushScaleDpi", 1, 4, F(uBrushScaleDpi)},
    {"penScaleDpi", "uPenScaleDpi", 1, 4, F(uPenScaleDpi)},
    {"compression", "uCompression", 1, 4, F(uCompression)},
    {"encoding", "uEncoding", 1, 4, F(uEncoding)},
    {"intentImage", "uIntents[OCM_OBJECT_IMAGE]", 1, 4, F(uIntents) + 0},
    {"intentText", "uIntents[OCM_OBJECT_TEXT]", 1, 4, F(uIntents) + 4},
    {"intentGraphics", "uIntents[OCM_OBJECT_GRAPHICS]", 1, 4, F(uIntents) + 8},
    {"intentImageGray", "uIntents[OCM_OBJECT_IMAGE_GRAY]", 1, 4, F(uIntents) + 12},
    {"preserveKImage", "bK[OCM_OBJECT_IMAGE]", 1, 4, F(bK) + 0},
    {"preserveKText", "bK[OCM_OBJECT_TEXT]", 1, 4, F(bK) + 4},
    {"preserveKGraphics", "bK[OCM_OBJECT_GRAPHICS]", 1, 4, F(bK) + 8},
    {"preserveKImageGray", "bK[OCM_OBJECT_IMAGE_GRAY]", 1, 4, F(bK) + 12},
    {"halftone", "cHalftone", 3, 260, F(cHalftone)},
    {"profile", "cProfile", 3, 260, F(cProfile)},
    {"ignoreWCS", "bIgnWcs", 1, 4, F(bIgnWcs)},
    {"ignoreOem", "bIgnoreOEM", 1, 4, F(bIgnoreOEM)},
    {"saveTiffs", "bSaveTiffs", 1, 4, F(bSaveTiffs)},
    {"embedProfile", "bEmbedProfile", 1, 4, F(bEmbedProfile)},
    {"quality", "iQuality", 2, 4, F(iQuality)},
    {"media", "cMedia", 3, 32, F(cMedia)},
    {"cmmModule", "cCmmModule", 3, 260, F(cCmmModule)},
    {"useColorworlds", "bUseCw", 1, 4, F(bUseCw)},
    {"data1", "iData1", 2, 4, F(iData1)},
    {"data2", "iData2", 2, 4, F(iData2)},
    {"data3", "iData3", 2, 4, F(iData3)},
    {"data4", "iData4", 2, 4, F(iData4)},
    {"rasterTrapping", "bRasterTrapping", 1, 4, F(bRasterTrapping)},
    {"Digit1", "iDigit1", 2, 4, F(iDigit1)},
    {"Digit2", "iDigit2", 2, 4, F(iDigit2)},
    {"Digit3", "iDigit3", 2, 4, F(iDigit3)},
    {"Digit4", "iDigit4", 2, 4, F(iDigit4)},
    {"Digit5", "iDigit5", 2, 4, F(iDigit5)},
    {"ATDigit1", "iATDigit1", 2, 4, F(iATDigit1)},
    {"ATDigit2", "iATDigit2", 2, 4, F(iATDigit2)},
    {"ATDigit3", "iATDigit3", 2, 4, F(iATDigit3)},
    {"SecureCode", "bSecureCode", 1, 4, F(bSecureCode)},
    {"AccountTrack", "bAccountTrack", 1, 4, F(bAccountTrack)},
    {"TonerSave", "bCheckTonerSave", 1, 4, F(bCheckTonerSave)},
    {"Collate", "bCollate", 1, 4, F(bCollate)},
};
#undef F

// Row order matters beyond appearance: the readers log in this order, and other tests address
// lines by row index. Moving or inserting a row shifts those indexes as well.
TEST(ImoConfigItems, RowsInOrderWithTheirFields) {
    for (size_t i = 0; i < 58; ++i) {
        const ImoConfigItem &item = ConfigItems[i];
        const ExpectedRow &want = kExpectedRows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_STREQ(item.key, want.pKey);
        EXPECT_STREQ(item.name, want.pName);
        EXPECT_EQ(static_cast<uint32_t>(item.type), want.uType);
        EXPECT_EQ(item.width, want.uWidth);
        EXPECT_EQ(item.offset, want.offset);
        const bool bDpi = i == 1 || i == 2;
        // Only trim (6) and tagPlane (11) have a handler for every source. The two dpi rows have
        // one for PPD values alone, together with the shared keyword "Resolution", so an OEM
        // string's dpi.x is read as an ordinary integer.
        EXPECT_EQ(item.handler, i == 6 ? imo::ConfigHandleTrim : i == 11 ? imo::ConfigHandleTagPlane : nullptr);
        EXPECT_EQ(item.ppdHandler, bDpi ? imo::ConfigHandleResolution : nullptr);
        if (bDpi) {
            EXPECT_STREQ(item.ppdKeyword, "Resolution");
        } else {
            EXPECT_EQ(item.ppdKeyword, nullptr);
        }
    }
}

TEST(ImoConfigSymbols, CountValuesAndUniqueness) {
    // The table has no stored length here; it ends at the row whose name is null, and that row is
    // not part of the 116.
    size_t n = 0;
    while (imo::ImoUtilSymtab[n].name != nullptr) ++n;
    EXPECT_EQ(n, 116u);
    // A few rows from each group, including names sharing a value.
    struct {
        const char *pName;
        uint32_t uValue;
    } const cases[] = {
        {"IMO_FEEDEDGE_LONG", 2},
        {"IMO_CAPS_TRIM_BAND_TO_CONTENT", 1},
        {"IMO_CAPS_TRIM_SIDE_TO_PRINTABLE", 0x100},
        {"IMO_CAPS_SMART_COLLATE", 0x40000},
        {"IMO_MEDIA_ROTATE180", 8},
        {"IMO_TRANSPARENCY_MODE_ROP", 2},
        {"IMO_OVERSTRIKE_PCT_MAX", 2000},
        {"IMO_MANUAL_DUPLEX_REV_FRONTS", 4},
        {"IMO_OPTION_INTERFACE_LOGGING", 0x1000},
        {"OCM_FORMAT_GRAY1", OCM_FORMAT_GRAY1},
        {"OCM_FORMAT_COLOR_KCMYCM48P_HI", OCM_FORMAT_COLOR_KCMYCM48P_HI},
        {"OCM_FORMAT_FLAG_DIFF", OCM_FORMAT_FLAG_DIFF},
        {"OCM_FORMAT_TAG2", OCM_FORMAT_TAG2},
        {"OCM_INTENT_COLORIMETRIC", 3},
        {"TRUE", 1},
        {"FALSE", 0},
    };
    for (const auto &c : cases) {
        bool bFound = false;
        // The loop goes on after a match, so a second row with the same name but another value
        // would also fail.
        for (size_t i = 0; i < n; ++i) {
            if (std::strcmp(imo::ImoUtilSymtab[i].name, c.pName) == 0) {
                EXPECT_EQ(imo::ImoUtilSymtab[i].value, c.uValue) << c.pName;
                bFound = true;
            }
        }
        EXPECT_TRUE(bFound) << c.pName;
    }
    // The 58 format rows stand between the option rows and the intent rows.
    EXPECT_STREQ(imo::ImoUtilSymtab[51].name, "IMO_OPTION_INTERFACE_LOGGING");
    EXPECT_STREQ(imo::ImoUtilSymtab[52].name, "OCM_FORMAT_COLOR_NONE");
    EXPECT_STREQ(imo::ImoUtilSymtab[109].name, "OCM_FORMAT_FLAG_DIFF");
    EXPECT_STREQ(imo::ImoUtilSymtab[110].name, "OCM_INTENT_PERCEPTUAL");
}

// The expected value is 32 bits wide like the evaluator's result, so negative numbers appear in
// their two's complement form.
struct ExprCase {
    const char *pText;
    uint32_t uExpected;
};

class ImoConfigExpr : public ::testing::TestWithParam<ExprCase> {};

// Each table entry runs as a test of its own. The text is quoted in the failure message because
// some cases differ only in spaces or a tab.
TEST_P(ImoConfigExpr, Evaluates) {
    const ExprCase &c = GetParam();
    EXPECT_EQ(imo::ConfigExprEval(c.pText), c.uExpected) << '"' << c.pText << '"';
}

// Tokens are split at spaces and "|" and their values are ORed: "TRUE||  IMO_CAPS_OPT_BW" gives 1
// | 0x40 = 0x41. A tab is no separator, so "TRUE\t" is an unknown name and counts 0. Numbers
// follow C prefixes and stop at the first bad character: "010" is 8, "089" is 0, "12abc" is 12.
// Results keep their low 32 bits, so 0x100000003 gives 3, while a number too large to parse gives
// all ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImoConfigExpr,
    ::testing::Values(ExprCase{"IMO_CAPS_REPEAT_SHEET|IMO_CAPS_REPEAT_DOC IMO_CAPS_SMART_COLLATE", 0x40006},
                      ExprCase{"0x10|4", 0x14}, ExprCase{"010", 8}, ExprCase{"0X1f", 0x1F},
                      ExprCase{"imo_caps_opt_gray", 0}, ExprCase{"IMO_CAPS_OPT_GRAY", 8}, ExprCase{"12abc", 12},
                      ExprCase{"abc12", 0}, ExprCase{"TRUE\t", 0}, ExprCase{"TRUE", 1}, ExprCase{"", 0},
                      ExprCase{" | ||  ", 0}, ExprCase{"  TRUE||  IMO_CAPS_OPT_BW ", 0x41},
                      ExprCase{"-10", 0xFFFFFFF6u}, ExprCase{"600dpi", 600}, ExprCase{"0x", 0},
                      ExprCase{"0x100000003", 3}, ExprCase{"99999999999999999999999", 0xFFFFFFFFu},
                      ExprCase{"0 IMO_OPTION_TAG4", 0x200}, ExprCase{"089", 0}, ExprCase{"unknown 5", 5},
                      ExprCase{"OCM_FORMAT_COLOR_NONE|OCM_FORMAT_GRAY1", 0x6000},
                      ExprCase{"OCM_FORMAT_COLOR_RGB24 OCM_FORMAT_GRAY_NONE OCM_FORMAT_TAG24",
                               OCM_FORMAT_COLOR_RGB24 | OCM_FORMAT_TAG24}));

// A string_view need not end in a NUL, so the evaluator has to stop at its length. This matters
// most for numbers: a plain strtoul on the pointer would run past the end.
TEST(ImoConfigExpr, ReadsOnlyItsSpan) {
    const char text[] = "12|IMO_CAPS_OPT_GRAY";
    // The span holds only "1". The 2 that follows in the buffer must not be read, or the result
    // would be 12.
    EXPECT_EQ(imo::ConfigExprEval(std::string_view(text, 1)), 1u);
    EXPECT_EQ(imo::ConfigExprEval(std::string_view(text, 3)), 12u);
    // A symbol cut short by the span is a different token.
    EXPECT_EQ(imo::ConfigExprEval(std::string_view(text, sizeof text - 2)), 12u);
    EXPECT_EQ(imo::ConfigExprEval(std::string_view(text, sizeof text - 1)), 12u | 8u);
    // The source text must come back unchanged, which rules out splitting it in place with NULs.
    EXPECT_STREQ(text, "12|IMO_CAPS_OPT_GRAY");
}

// The same value goes to both dpi rows, and each call stores only its own axis. With no second
// number, or with 0 as the second, cy takes the first: "600x0dpi" gives 600 and 600. The x may be
// upper case. "0x258" is read as one hexadecimal number, 600 for both axes, and not as 0 by 258.
TEST(ImoConfigHandlers, ResolutionFromPpdValues) {
    struct {
        const char *pValue;
        int64_t cx, cy;  // after the cx row and then the cy row
        int32_t bCx, bCy;
    } const cases[] = {
        {"600x1200dpi", 600, 1200, 1, 1}, {"1200x600dpi", 1200, 600, 1, 1}, {"600dpi", 600, 600, 1, 1},
        {"300X300", 300, 300, 1, 1},      {"dpi", 111, 222, 0, 0},          {"600x0dpi", 600, 600, 1, 1},
        {"0x258", 600, 600, 1, 1},
    };
    for (const auto &c : cases) {
        ImoConfig cfg = Defaults();
        // Two different values unlike any in the table show which axis was written. "dpi" has no
        // number, so both must survive and both calls return 0.
        cfg.szDpi = {111, 222};
        EXPECT_EQ(imo::ConfigHandleResolution(&cfg, &ConfigItems[1], c.pValue), c.bCx) << c.pValue;
        EXPECT_EQ(imo::ConfigHandleResolution(&cfg, &ConfigItems[2], c.pValue), c.bCy) << c.pValue;
        EXPECT_EQ(cfg.szDpi.cx, c.cx) << c.pValue;
        EXPECT_EQ(cfg.szDpi.cy, c.cy) << c.pValue;
    }
}

// The steps share one record, so their order matters. Value 2 from the defaults gives 0x40086, but
// after 3 it turns 0x40107 into 0x40186: bit 0x1 goes, 0x80 comes and 0x100 stays. The result is 1
// only if the word changed, so repeating a value returns 0.
TEST(ImoConfigHandlers, TrimSequence) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const ImoConfigItem &trim = Row("trim");
    struct {
        const char *pValue;
        int32_t result;
        uint64_t caps;
    } const steps[] = {
        {"2", 1, 0x40086}, {"2", 0, 0x40086}, {"1", 1, 0x40106}, {"1", 0, 0x40106}, {"3", 1, 0x40107},
        {"3", 0, 0x40107}, {"2", 1, 0x40186}, {"0", 1, 0x40006}, {"0", 0, 0x40006}, {"IMO_CAPS_TRIM_AREA", 0, 0x40006},
        {"4", 0, 0x40006},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(imo::ConfigHandleTrim(&cfg, &trim, s.pValue), s.result) << s.pValue;
        EXPECT_EQ(cfg.ulCaps, s.caps) << std::hex << s.pValue;
    }
    // Just the two rejected values log a line. A repeated value also returns 0 but stays silent,
    // so the log is what separates "already set" from "not valid". Symbol names are rejected
    // although the evaluator knows them.
    ASSERT_EQ(engine.logs.size(), 2u);
    EXPECT_EQ(engine.logs[0].iLevel, 1);
    EXPECT_EQ(engine.logs[0].function, "ConfigHandleTrim");
    EXPECT_EQ(engine.logs[0].text, "IMO_CAPS_TRIM_AREA is not a valid value for ulCaps (Trimming)");
    EXPECT_EQ(engine.logs[1].text, "4 is not a valid value for ulCaps (Trimming)");
}

TEST(ImoConfigHandlers, TrimKeepsUpperBitsOfTheWord) {
    ImoConfig cfg = Defaults();
    // ulCaps holds more than 32 bits, while its rows are four bytes wide. 0x181 sets all three
    // trim bits; value 0 must clear these and keep bit 32.
    cfg.ulCaps = 0x100000000ull | 0x181;
    EXPECT_EQ(imo::ConfigHandleTrim(&cfg, &Row("trim"), "0"), 1);
    EXPECT_EQ(cfg.ulCaps, 0x100000000ull);
}

// Selecting a plane replaces the earlier one instead of adding to it: 4 sets 0x200, then 2 leaves
// 0x100 alone, then 24 leaves 0x800 alone. Value 0 changes nothing and returns 0, so it does not
// remove a plane that is already set.
TEST(ImoConfigHandlers, TagPlane) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const ImoConfigItem &tag = Row("tagPlane");
    // Bit 0x1 is not a tag bit and has to come through every step unchanged.
    cfg.ulOptions = 0x1;
    struct {
        const char *pValue;
        int32_t result;
        uint64_t options;
    } const steps[] = {
        {"4", 1, 0x201},
        {"4", 0, 0x201},
        {"0", 0, 0x201},
        {"2", 1, 0x101},
        {"24", 1, 0x801},
        {"5", 0, 0x801},
        {"IMO_OPTION_TAG2", 0, 0x801},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(imo::ConfigHandleTagPlane(&cfg, &tag, s.pValue), s.result) << s.pValue;
        EXPECT_EQ(cfg.ulOptions, s.options) << std::hex << s.pValue;
    }
    // An already selected plane still clears the other tag bits, but counts as
    // not applied.
    cfg.ulOptions = 0x300;
    EXPECT_EQ(imo::ConfigHandleTagPlane(&cfg, &tag, "4"), 0);
    EXPECT_EQ(cfg.ulOptions, 0x200u);
    // Only 5 and the symbol name are reported. Value 0 and the repeated 4 also return 0 but log
    // nothing.
    ASSERT_EQ(engine.logs.size(), 2u);
    EXPECT_EQ(engine.logs[0].function, "ConfigHandleTagPlane");
    EXPECT_EQ(engine.logs[0].text, "5 is not a valid value for ulOptions (Tag Plane)");
    EXPECT_EQ(engine.logs[1].text, "IMO_OPTION_TAG2 is not a valid value for ulOptions (Tag Plane)");
}

TEST(ImoConfigValueLog, LinesPerWidth) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    // The store keeps the low byte of 0x1FF and still reports success, so truncation is not
    // treated as an error.
    EXPECT_TRUE(imo::ConfigStoreInt(&cfg, &Row("duplexMode"), 0x1FF));
    EXPECT_EQ(cfg.ucDuplexMode, 0xFF);
    EXPECT_EQ(cfg.uFeedEdge, 1u);  // the neighbour is untouched
    // The evaluator returns 0xFFFFFFF6 for "-10". The two-byte store keeps 0xFFF6, which reads
    // back as -10 in the signed field.
    EXPECT_TRUE(imo::ConfigStoreInt(&cfg, &Row("contrast"), imo::ConfigExprEval("-10")));
    EXPECT_EQ(cfg.sContrast, -10);
    EXPECT_EQ(cfg.sBrightness, 0);
    // The log reads only the row's four bytes, so the leading 1 of this value does not appear and
    // 0x23456789 is shown.
    cfg.ulCaps = 0x123456789ull;
    imo::ConfigStoreText(&cfg, &Row("media"), "A4 Plain Paper that is far too long for it");
    EXPECT_STREQ(cfg.cMedia, "A4 Plain Paper that is far too ");

    // The last argument only chooses the marker, "*" for true and a space for false. The number is
    // printed twice, in hexadecimal at the row's width and as a signed decimal, so 0xFF appears as
    // -1 even for this unsigned field.
    imo::ConfigLogValue("Op", &cfg, &Row("duplexMode"), true);
    imo::ConfigLogValue("Op", &cfg, &Row("contrast"), false);
    imo::ConfigLogValue("Op", &cfg, &Row("caps"), true);
    imo::ConfigLogValue("Op", &cfg, &Row("quality"), false);
    imo::ConfigLogValue("Op", &cfg, &Row("media"), true);
    // No row of the table is eight bytes wide, so one is made up to reach the branch for
    // unsupported widths. The store must refuse it, and the log writes a level 1 message instead
    // of a value.
    const ImoConfigItem wide{imo::kConfigSigned, "wide", 0, 8, "wide", nullptr, nullptr, nullptr};
    EXPECT_FALSE(imo::ConfigStoreInt(&cfg, &wide, 5));
    imo::ConfigLogValue("Op", &cfg, &wide, false);

    EXPECT_EQ(engine.LogText(),
              "3 Op: *ucDuplexMode=FF (-1)\n"
              "3 Op:  sContrast=FFF6 (-10)\n"
              "3 Op: *ulCaps=23456789 (591751049)\n"
              "3 Op:  iQuality=00000000 (0)\n"
              "3 Op: *cMedia=\"A4 Plain Paper that is far too \"\n"
              "1 Op:  wide: Cannot handle 8-byte integral type\n");
}

// The engine's log operation receives the value log's own formats, not merely
// lines that read the same.
std::vector<std::string> gFormats;
// The engine's log operation is a plain function pointer and cannot capture state, so the formats
// are collected in a variable at namespace scope. The argument list is left unread.
void FormatCapture(int32_t, const char *, const char *pFormat, va_list) { gFormats.emplace_back(pFormat); }

TEST(ImoConfigValueLog, FormatsHandedToTheEngine) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    std::strcpy(cfg.cMedia, "Plain");
    const ImoConfigItem wide{imo::kConfigSigned, "wide", 0, 8, "wide", nullptr, nullptr, nullptr};
    // slot is a reference into the engine table, so assigning to it redirects the logging. saved
    // is a copy of the pointer, since auto drops the reference; otherwise it would follow the
    // change and nothing could be restored.
    auto &slot = imo::EngineTable().pfnImxLogEvent;
    const auto saved = slot;
    // The vector outlives the test, so formats from an earlier run in the same process would
    // otherwise be counted too.
    gFormats.clear();
    slot = FormatCapture;
    imo::ConfigLogValue("Op", &cfg, &Row("media"), true);
    imo::ConfigLogValue("Op", &cfg, &Row("duplexMode"), false);
    imo::ConfigLogValue("Op", &cfg, &Row("contrast"), false);
    imo::ConfigLogValue("Op", &cfg, &Row("caps"), false);
    imo::ConfigLogValue("Op", &cfg, &wide, false);
    // The recording function goes back before the comparison, so nothing logged later ends up in
    // gFormats.
    slot = saved;
    // The hexadecimal digits follow the width: 2 for one byte, 4 for two, 8 for four. The last
    // format has no marker argument, only a fixed leading space, so that message looks the same
    // for applied and unapplied rows.
    const std::vector<std::string> want = {"%c%s=\"%s\"", "%c%s=%02X (%d)", "%c%s=%04X (%d)", "%c%s=%08X (%d)",
                                           " %s: Cannot handle %d-byte integral type"};
    EXPECT_EQ(gFormats, want);
}

// The log must limit text to the row's width of 32. Printing the field as an ordinary C string
// would run on into cCmmModule and add "next" to the 32 letters.
TEST(ImoConfigValueLog, UnterminatedTextFieldShownUpToItsWidth) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    std::memset(cfg.cMedia, 'm', sizeof cfg.cMedia);  // no terminator; cCmmModule follows
    std::strcpy(cfg.cCmmModule, "next");
    imo::ConfigLogValue("Op", &cfg, &Row("media"), false);
    EXPECT_EQ(engine.LogText(), "3 Op:  cMedia=\"" + std::string(32, 'm') + "\"\n");
}

}  // namespace
