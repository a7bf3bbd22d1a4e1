// Tests of the OEM data readers: the string form and the packed record.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imoConfigInt.h"
#include "recordingEngine.h"

namespace {

using namespace std::string_literals;

// Every byte is zeroed before the defaults go in, because ImoConfigDefaultsSet stores only some
// fields and several tests compare whole records with memcmp, padding included. Without the memset
// those comparisons would read indeterminate bytes.
ImoConfig Defaults() {
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    return cfg;
}

// A block counts as the string form when its last byte is NUL and one of its NUL-separated entries
// starts with exactly "modelName=". The s suffix keeps embedded NULs in size(), so
// "modelName=KV-1\0"s ends in a counted NUL. An empty entry does not end the scan:
// "a=1\0\0modelName=\0" still gives 1. A longer key, a missing "=" or letters in front of the key
// give 0.
TEST(ImoConfigOemString, StyleTest) {
    struct {
        const char *pLabel;
        std::string block;
        int32_t iExpected;
    } const cases[] = {
        {"model only", "modelName=KV-1\0"s, 1},
        {"model last", "a=1\0\0modelName=\0"s, 1},
        {"model empty value", "modelName=\0"s, 1},
        {"no model", "a=1\0b=2\0"s, 0},
        {"no final NUL", "modelName=KV-1\0x"s, 0},
        {"key prefix only", "modelNameX=1\0"s, 0},
        {"key without =", "modelName\0"s, 0},
        {"later letters", "xmodelName=1\0"s, 0},
        {"empty", ""s, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ImoOemDataStyleString(c.block.data(), c.block.size()), c.iExpected) << c.pLabel;
    }
    // A null pointer gives 0 even with a non-zero length, so the length alone never leads to a
    // read.
    EXPECT_EQ(ImoOemDataStyleString(nullptr, 10), 0);
}

// Keys match whole and with case, and the first entry of a repeated key wins. "caps" evaluates
// IMO_CAPS_OPT_GRAY|1 as 8|1 = 9 and never reaches the later 99, "cap" finds its own 7 instead of
// a prefix of "caps", and "dpi.x" reads 0x258 as 600. "modelName" is found, but its text KV is no
// known symbol, so the value is 0.
TEST(ImoConfigOemString, IntLookups) {
    const std::string block = "modelName=KV\0\0caps=IMO_CAPS_OPT_GRAY|1\0cap=7\0caps=99\0dpi.x=0x258\0"s;
    struct {
        const char *pKey;
        int32_t iFound;
        int32_t iValue;
    } const cases[] = {
        {"caps", 1, 9}, {"cap", 1, 7}, {"dpi.x", 1, 600}, {"dpi", 0, -5}, {"Caps", 0, -5}, {"modelName", 1, 0},
    };
    for (const auto &c : cases) {
        // The value starts at -5, which no entry holds, so a miss can be told from a found zero: a
        // failed lookup must leave the caller's variable alone.
        int32_t iValue = -5;
        EXPECT_EQ(ImoStringOemDataInt(c.pKey, block.data(), block.size(), &iValue), c.iFound) << c.pKey;
        EXPECT_EQ(iValue, c.iValue) << c.pKey;
    }
    int32_t iValue = -5;
    EXPECT_EQ(ImoStringOemDataInt("caps", nullptr, block.size(), &iValue), 0);
    EXPECT_EQ(ImoStringOemDataInt("caps", block.data(), 0, &iValue), 0);
    // Dropping one byte removes the final NUL. The lookup then refuses the whole block, although
    // the caps entries in it are complete.
    EXPECT_EQ(ImoStringOemDataInt("caps", block.data(), block.size() - 1, &iValue), 0);
    EXPECT_EQ(iValue, -5);
}

// The copy works like strncpy: at most the given size is written, a shorter value is padded with
// NULs up to that size, and a value that fills it gets no terminator. Callers that need a C string
// must add the NUL themselves.
TEST(ImoConfigOemString, StringLookupsAreFixedWidth) {
    const std::string block = "modelName=KV\0media=abcdef\0short=ab\0"s;
    char dest[8];
    std::memset(dest, 'X', sizeof dest);
    EXPECT_EQ(ImoStringOemDataString("media", block.data(), block.size(), dest, 4), 1);
    EXPECT_EQ(std::string(dest, 8), "abcdXXXX");  // no terminator, nothing beyond the size
    std::memset(dest, 'X', sizeof dest);
    // The value "ab" takes two of the six bytes and four NULs fill the rest. The two X bytes show
    // that writing ends at the size passed and not at the end of the array.
    EXPECT_EQ(ImoStringOemDataString("short", block.data(), block.size(), dest, 6), 1);
    EXPECT_EQ(std::string(dest, 8), "ab\0\0\0\0XX"s);
    // With a null destination the call only reports whether the key is present, so the size of 6
    // is not used for any write.
    EXPECT_EQ(ImoStringOemDataString("short", block.data(), block.size(), nullptr, 6), 1);
    EXPECT_EQ(ImoStringOemDataString("none", block.data(), block.size(), nullptr, 0), 0);
    std::memset(dest, 'X', sizeof dest);
    // A size of 0 still reports the key as found but writes nothing, not even a terminator.
    EXPECT_EQ(ImoStringOemDataString("media", block.data(), block.size(), dest, 0), 1);
    EXPECT_EQ(dest[0], 'X');
}

// A string that holds only the model still writes the fields one or two bytes wide: with no entry
// for them they become 0, whatever they held before. Four-byte and text fields keep their values.
// The log marks these rows with a space, as not applied, so a zeroed field cannot be recognised
// from the marker alone.
TEST(ImoConfigApplyStringOem, ModelOnlyZeroesTheNarrowFields) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    // These fields get non-zero values first, since their defaults are already 0 and the zeroing
    // would not show. ucDuplexMode needs no such step because its default is 1.
    cfg.sManDuplexBin = 3;
    cfg.sContrast = 4;
    cfg.sBrightness = 5;
    std::strcpy(cfg.cMedia, "Plain");
    ImoConfig want = cfg;
    want.ucDuplexMode = 0;
    want.sManDuplexBin = 0;
    want.sContrast = 0;
    want.sBrightness = 0;
    const std::string block = "modelName=KV-1\0"s;
    ImoConfigApplyOEM(block.data(), block.size(), &cfg);
    EXPECT_EQ(std::memcmp(&cfg, &want, sizeof cfg), 0);
    // The string reader logs one line for each row of the item table, applied or not, so a log
    // index equals a row index: 8 is duplexMode and 38 is media.
    ASSERT_EQ(engine.logs.size(), imo::kConfigItemCount);
    for (const auto &line : engine.logs) {
        EXPECT_EQ(line.function, "ImoConfigApplyStringOEM");
        EXPECT_EQ(line.text[0], ' ') << line.text;
    }
    EXPECT_EQ(engine.logs[8].text, " ucDuplexMode=00 (0)");
    EXPECT_EQ(engine.logs[38].text, " cMedia=\"Plain\"");
}

// One string drives plain integers, both special handlers, a one-byte field and text fields. Rows
// without an entry keep their value if they are four bytes wide, which is why szDpi.cy stays at
// the default 600 while dpi.x changes cx.
TEST(ImoConfigApplyStringOem, RowsOfEveryKind) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const std::string block =
        "modelName=KV-1\0dpi.x=1200\0trim=2\0tagPlane=24\0contrast=-3\0duplexMode=0x1FF\0"
        "media=0123456789012345678901234567890123456789\0profile=/p/x.icm\0Digit2=9\0"s;
    ImoConfigApplyOEM(block.data(), block.size(), &cfg);
    EXPECT_EQ(cfg.szDpi.cx, 1200);
    EXPECT_EQ(cfg.szDpi.cy, 600);
    // trim=2 adds 0x80 to the default caps word: 0x40006 | 0x80 = 0x40086. The value 2 is a choice
    // for the handler and is not stored as it stands.
    EXPECT_EQ(cfg.ulCaps, 0x40086u);
    EXPECT_EQ(cfg.ulOptions, 0x800u);
    EXPECT_EQ(cfg.sContrast, -3);
    // 0x1FF does not fit the one-byte field, so only its low byte 0xFF is kept.
    EXPECT_EQ(cfg.ucDuplexMode, 0xFF);
    // The value has 40 characters and the field 32 bytes, so 31 characters and a terminator
    // remain.
    EXPECT_STREQ(cfg.cMedia, "0123456789012345678901234567890");
    EXPECT_STREQ(cfg.cProfile, "/p/x.icm");  // OEM names are not put under cRscDir
    EXPECT_EQ(cfg.iDigit2, 9);
    ASSERT_EQ(engine.logs.size(), imo::kConfigItemCount);
    EXPECT_EQ(engine.logs[1].text, "*szDpi.cx=000004B0 (1200)");
    EXPECT_EQ(engine.logs[6].text, "*ulCaps (Trimming)=00040086 (262278)");
    EXPECT_EQ(engine.logs[11].text, "*ulOptions (Tag Plane)=00000800 (2048)");
    EXPECT_EQ(engine.logs[14].text, "*sContrast=FFFD (-3)");
    EXPECT_EQ(engine.logs[38].text, "*cMedia=\"0123456789012345678901234567890\"");
}

// ignoreOem is looked at before any row is applied. The string reader stores the flag, logs one
// level 2 line and returns, so contrast=7 has no effect even though it is in the same string.
TEST(ImoConfigApplyStringOem, IgnoreOemStopsAndStays) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const std::string block = "modelName=KV-1\0ignoreOem=TRUE\0contrast=7\0"s;
    ImoConfigApplyOEM(block.data(), block.size(), &cfg);
    EXPECT_EQ(cfg.bIgnoreOEM, 1);
    EXPECT_EQ(cfg.sContrast, 0);
    EXPECT_EQ(engine.LogText(), "2 ImoConfigApplyStringOEM: bIgnoreOEM is TRUE, ignoring this OEM data\n");
    // A later string without the key still stops.
    const std::string later = "modelName=KV-1\0contrast=7\0"s;
    // The flag lives in the configuration record, not in the string, so it still holds for this
    // second string. The call adds the second log line, which is why the record reader's warning
    // is expected at index 2.
    ImoConfigApplyStringOEM(later.data(), later.size(), &cfg);
    EXPECT_EQ(cfg.sContrast, 0);
    // The record reader warns and goes on.
    std::vector<uint8_t> record(240, 0);
    // Offset 232 is the low byte of the little-endian dwColorFormat, so the field reads as 0x34.
    // At 240 bytes the block also covers sScreening but ends before the text group is complete.
    record[232] = 0x34;
    ImoConfigApplyStructOEM(record.data(), record.size(), &cfg);
    EXPECT_EQ(cfg.uFormat, 0x34u);
    ASSERT_GE(engine.logs.size(), 3u);
    EXPECT_EQ(engine.logs[2].function, "ImoConfigApplyStructOEM");
    EXPECT_EQ(engine.logs[2].iLevel, 2);
    EXPECT_EQ(engine.logs[2].text, "Applying OEM datato config even though bIgnoreOEM is TRUE!");
}

// A full record with distinct values in every field.
std::vector<uint8_t> FullRecord() {
    // The bytes not set below stay 0xEE, so an offset that is wrong in the reader yields a
    // conspicuous value. IMO_OEM_RECORD_SIZE is 906 here: the last field, sBrightness, takes bytes
    // 904 and 905.
    std::vector<uint8_t> r(IMO_OEM_RECORD_SIZE, 0xEE);  // head and unread bytes
    // Values are stored byte by byte, lowest first, which fixes the layout whatever the host's
    // byte order. It also avoids unaligned writes, since offsets such as 238 and 242 are not
    // multiples of four.
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](size_t off, uint16_t v) {
        r[off] = static_cast<uint8_t>(v);
        r[off + 1] = static_cast<uint8_t>(v >> 8);
    };
    put32(232, 0x00106000);  // dwColorFormat
    put16(236, 2);           // sScreening
    // The text, image, graphics and general groups start 64 bytes apart, at 238, 302, 366 and 430.
    // Only the option and the black flag in the first eight bytes are set here; the other 56 bytes
    // of each group keep the filler.
    put32(238, 7);           // dwTextOption
    put32(242, 0);           // text black flag
    put32(302, 4);           // dwImageOption
    put32(306, 1);           // image black flag
    // This is -3 as a signed value, and the log shows it so. The intents expected from the four
    // options equal their low two bits: 7 gives 3, 4 gives 0, -3 gives 1 and 1 gives 1.
    put32(366, 0xFFFFFFFD);  // dwGraphicsOption
    put32(370, 2);           // graphics black flag
    put32(430, 1);           // dwGeneralOption
    put32(434, 0);           // general black flag
    put16(494, 2);           // sProfile
    // The name field is 200 bytes, up to 695. It is cleared first because the 16 characters copied
    // next bring no terminator, and the filler would otherwise run on as part of the name.
    std::memset(&r[496], 0, 200);
    std::memcpy(&r[496], "/opt/p/sGray.icm", 16);
    put16(696, 1);  // sScreen
    std::memset(&r[698], 0, 200);
    std::memcpy(&r[698], "screen.hft", 10);
    put16(898, 300);                         // sXResolution
    put16(900, 600);                         // sYResolution
    put16(902, static_cast<uint16_t>(-20));  // sContrast
    // 15 leaves the high byte at 905 as 0, so the whole record ends in NUL. It is still taken as a
    // record and not as a string because no entry in it starts with "modelName=".
    put16(904, 15);                          // sBrightness
    return r;
}

// The lines stand in the order in which the reader applies the items. LengthThresholds depends on
// this, since it expects a shorter block to log an exact prefix of the list.
const char *const kFullRecordLog[] = {
    "dwColorFormat=00106000 -> uFormat=00106000",
    "sScreening=2 -> bUseErrDiff=1",
    "dwTextOption=7,0 -> uIntent=3, bK=0",
    "dwImageOption=4,1 -> uIntent=0, bK=1",
    "dwGraphicsOption=-3,2 -> uIntent=1, bK=2",
    "dwGeneralOption=1,0 -> uIntent=1, bK=0",
    "sProfile=2, profile_name=/opt/p/sGray.icm -> bCmm=1, cProfile=/opt/p/sGray.icm",
    "sScreen=1, screen_name=screen.hft -> cHalftone=screen.hft",
    "sXResolution=300  -> szDpi.cx=300, szDpi.cy=300",
    "sYResolution=600  -> szDpi.cx=300, szDpi.cy=600",
    "sContrast=-20",
    "sBrightness=15",
};

TEST(ImoConfigApplyStructOem, FullRecord) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    // The default is 1, the same value that sProfile 2 stores, so it is cleared to make the change
    // visible.
    cfg.bCmm = 0;
    const std::vector<uint8_t> r = FullRecord();
    ImoConfigApplyOEM(r.data(), r.size(), &cfg);
    EXPECT_EQ(cfg.uFormat, 0x00106000u);
    EXPECT_EQ(cfg.bErrDiff, 1);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_TEXT], 3u);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_TEXT], 0);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_IMAGE], 0u);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_IMAGE], 1);
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_GRAPHICS], 1u);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_GRAPHICS], 2);
    // The record's general option goes into the gray image slot; the other three groups go to the
    // slots named after them.
    EXPECT_EQ(cfg.uIntents[OCM_OBJECT_IMAGE_GRAY], 1u);
    EXPECT_EQ(cfg.bK[OCM_OBJECT_IMAGE_GRAY], 0);
    EXPECT_EQ(cfg.bCmm, 1);
    EXPECT_STREQ(cfg.cProfile, "/opt/p/sGray.icm");
    EXPECT_STREQ(cfg.cHalftone, "screen.hft");
    EXPECT_EQ(cfg.szDpi.cx, 300);
    // sXResolution sets both axes to 300, then sYResolution replaces cy alone with 600. Applied
    // the other way round, cy would end at 300.
    EXPECT_EQ(cfg.szDpi.cy, 600);
    EXPECT_EQ(cfg.sContrast, -20);
    EXPECT_EQ(cfg.sBrightness, 15);
    ASSERT_EQ(engine.logs.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(engine.logs[i].iLevel, 3);
        EXPECT_EQ(engine.logs[i].function, "ImoConfigApplyStructOEM");
        EXPECT_EQ(engine.logs[i].text, kFullRecordLog[i]);
    }
}

// An item is applied only if the block holds it completely, so each threshold is the item's end
// offset: 232 + 4 = 236 for dwColorFormat and 496 + 200 = 696 for the profile name. An option
// group needs all its 64 bytes: the text group counts from 302 on, although its two values end at
// 246.
TEST(ImoConfigApplyStructOem, LengthThresholds) {
    // Block length -> number of items applied (each logs one line; sScreen 1 logs).
    struct {
        uint64_t ulLength;
        size_t items;
    } const cases[] = {
        {0, 0},   {100, 0}, {235, 0}, {236, 1},  {237, 1},  {238, 2},  {301, 2},  {302, 3},  {365, 3},
        {366, 4}, {429, 4}, {430, 5}, {493, 5},  {494, 6},  {695, 6},  {696, 7},  {897, 7},  {898, 8},
        {899, 8}, {900, 9}, {901, 9}, {902, 10}, {903, 10}, {904, 11}, {905, 11}, {906, 12}, {2000, 12},
    };
    std::vector<uint8_t> full = FullRecord();
    // The zero bytes added up to 2000 lie past the last field, and a block of that length still
    // gives the same 12 items.
    full.resize(2000, 0);
    for (const auto &c : cases) {
        imotest::RecordingEngine engine;
        ImoConfig cfg = Defaults();
        // Copy exactly the block so that reading past it would be caught by the
        // address sanitizer.
        std::vector<uint8_t> block(full.begin(), full.begin() + static_cast<long>(c.ulLength));
        ImoConfigApplyStructOEM(c.ulLength ? block.data() : nullptr, c.ulLength, &cfg);
        ASSERT_EQ(engine.logs.size(), c.items) << c.ulLength;
        for (size_t i = 0; i < c.items; ++i) EXPECT_EQ(engine.logs[i].text, kFullRecordLog[i]) << c.ulLength;
        // A 900-byte block stops before sYResolution.
        if (c.ulLength == 900) {
            EXPECT_EQ(cfg.szDpi.cx, 300);
            EXPECT_EQ(cfg.szDpi.cy, 300);
        }
        // Below 236 bytes not even the first item fits, and the record must stay identical to the
        // defaults byte for byte.
        if (c.ulLength < 236) {
            const ImoConfig d = Defaults();
            EXPECT_EQ(std::memcmp(&cfg, &d, sizeof cfg), 0) << c.ulLength;
        }
    }
}

// Of these values only 1 switches bCmm off; 0, 3 and -1 switch it on. None of them takes the
// profile name, so cProfile keeps its text and the log shows nothing after the comma, although the
// record does hold a name. Only sProfile 2, in FullRecord, copies it.
TEST(ImoConfigApplyStructOem, ProfileScreenAndScreeningValues) {
    struct {
        int16_t sProfile;
        int32_t bCmmBefore;
        int32_t bCmm;
        const char *pProfile;
        const char *pLog;
    } const cases[] = {
        {0, 0, 1, "keep", "sProfile=0,  -> bCmm=1"},
        {1, 1, 0, "keep", "sProfile=1,  -> bCmm=0"},
        {3, 0, 1, "keep", "sProfile=3,  -> bCmm=1"},
        {-1, 0, 1, "keep", "sProfile=-1,  -> bCmm=1"},
    };
    for (const auto &c : cases) {
        imotest::RecordingEngine engine;
        ImoConfig cfg = Defaults();
        // Each case starts from the opposite of the expected value, so a reader that left bCmm
        // alone would fail.
        cfg.bCmm = c.bCmmBefore;
        std::strcpy(cfg.cProfile, "keep");
        std::vector<uint8_t> r = FullRecord();
        // Both bytes are rewritten because -1 needs 0xFF in each. The cast to uint16_t keeps the
        // shift from working on a negative number.
        r[494] = static_cast<uint8_t>(c.sProfile);
        r[495] = static_cast<uint8_t>(static_cast<uint16_t>(c.sProfile) >> 8);
        r[236] = 1;  // sScreening 1: no change
        r[696] = 0;  // sScreen 0: no change, no message
        cfg.bErrDiff = 0;
        ImoConfigApplyStructOEM(r.data(), 906, &cfg);
        EXPECT_EQ(cfg.bCmm, c.bCmm) << c.sProfile;
        EXPECT_STREQ(cfg.cProfile, c.pProfile);
        EXPECT_EQ(cfg.bErrDiff, 0);
        EXPECT_STREQ(cfg.cHalftone, "");
        // sScreen 0 logs no line, so there are 11 instead of 12 and the sXResolution line moves up
        // from index 8 to 7.
        ASSERT_EQ(engine.logs.size(), 11u);
        EXPECT_EQ(engine.logs[1].text, "sScreening=1 -> bUseErrDiff=0");
        EXPECT_EQ(engine.logs[6].text, c.pLog);
        EXPECT_EQ(engine.logs[7].text, "sXResolution=300  -> szDpi.cx=300, szDpi.cy=300");
    }
}

// A name may fill all 200 bytes with no NUL, so the reader has to stop at the field's width and
// add the terminator. The 260-byte destinations have room for both. Reading past the profile name
// would pick up the sScreen byte 1 at offset 696.
TEST(ImoConfigApplyStructOem, NamesOfTheFullTwoHundredBytes) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    std::vector<uint8_t> r = FullRecord();
    std::memset(&r[496], 'p', 200);  // no NUL within the name
    std::memset(&r[698], 's', 200);
    ImoConfigApplyStructOEM(r.data(), r.size(), &cfg);
    EXPECT_EQ(std::string(cfg.cProfile), std::string(200, 'p'));
    EXPECT_EQ(std::string(cfg.cHalftone), std::string(200, 's'));
    const std::string p200(200, 'p');
    EXPECT_EQ(engine.logs[6].text, "sProfile=2, profile_name=" + p200 + " -> bCmm=1, cProfile=" + p200);
}

TEST(ImoConfigApplyOem, UnterminatedStringIsARecord) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    std::vector<uint8_t> r = FullRecord();
    const char text[] = "modelName=KV-1";
    // sizeof includes the NUL, so the head holds a complete "modelName=KV-1" entry. The 15 bytes
    // lie well before offset 232 and disturb no field that is read.
    std::memcpy(r.data(), text, sizeof text);
    // This is the high byte of sBrightness, which is 0 in FullRecord. Left at 0, the block would
    // pass the string test and its binary fields would not be read at all.
    r[905] = 1;  // last byte not NUL
    ImoConfigApplyOEM(r.data(), r.size(), &cfg);
    EXPECT_EQ(cfg.uFormat, 0x00106000u);
    ASSERT_FALSE(engine.logs.empty());
    EXPECT_EQ(engine.logs[0].function, "ImoConfigApplyStructOEM");
}

}  // namespace
