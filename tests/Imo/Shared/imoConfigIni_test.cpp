// Tests of the INI scanner, the file reader, the getters and the INI pass.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "imoConfigInt.h"
#include "palMemory.h"
#include "readFault.h"
#include "recordingEngine.h"
#include "testFiles.h"

namespace {

// Feeds INI text to the code under test and compares return values, output buffers, struct
// contents and log lines. Most tests write their text to disk through TempFile and pass on its
// path; the two scanner tests walk an IniCursor over an image in memory instead. A RecordingEngine
// gathers the log lines of its scope, so it is created before the calls whose log is checked.
// TempFile removes its file when it goes out of scope, so it has to outlive the calls and expected
// strings that use its path.
class TempFile {
public:
    // mkstemp replaces the six X's in place, so name has to be a writable array and is copied to
    // path_ only afterwards. The write takes its length from the string, so no terminating NUL
    // reaches the file and a case can end without a line feed.
    explicit TempFile(const std::string &content) {
        char name[] = "/tmp/imoConfigIni_testXXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char *Path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Clears the whole struct before the defaults go in, so a byte that ImoConfigDefaultsSet leaves
// alone is zero rather than indeterminate. NameAndSectionFailures compares the struct byte by byte
// and would otherwise read indeterminate bytes.
ImoConfig Defaults() {
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    return cfg;
}

// Syntax cases: file content, section, key, whether found and the value.
struct SyntaxCase {
    const char *pLabel;
    std::string content;
    const char *pSection;
    const char *pKey;
    bool bFound;
    // Compared only when bFound is true; for an absent key the test expects the caller's default,
    // so the rows leave this empty.
    const char *pValue;
};

// The first matching section and the first matching key decide, even when they give nothing: "k=
// \t \nk=v" reports k as absent instead of going on to the second line. A line starting with [
// ends the section even if it has no closing bracket, which is why k below "[broken" is not found.
// Names match whole and with case, and a semicolon starts a comment only at the start of a line,
// after optional blanks.
const SyntaxCase kSyntax[] = {
    {"plain", "[s]\nk=v\n", "s", "k", true, "v"},
    {"no final line feed", "[s]\nk=v", "s", "k", true, "v"},
    {"CR LF", "[s]\r\nj=1\r\nk=v\r\n", "s", "k", true, "v"},
    {"CR only", "[s]\rj=1\rk=v\r", "s", "k", true, "v"},
    {"indented", "   [s]\n\t  k  =  v \t\n", "s", "k", true, "v"},
    {"blanks in brackets", "[ \t s x \t]\nk=v\n", "s x", "k", true, "v"},
    {"empty header passed over", "[  ]\nk=x\n[s]\nk=v\n", "s", "k", true, "v"},
    {"rest of header ignored", "[s] k=x ; junk\nk=v\n", "s", "k", true, "v"},
    {"empty value absent", "[s]\nk=\n", "s", "k", false, ""},
    {"blank value absent", "[s]\nk= \t \nk=v\n", "s", "k", false, ""},
    {"remark kept", "[s]\nk=text ; remark\n", "s", "k", true, "text ; remark"},
    {"equals in value", "[s]\nk = a=b\n", "s", "k", true, "a=b"},
    {"inner blanks in key", "[s]\nkey with blanks = 1 2\n", "s", "key with blanks", true, "1 2"},
    {"first section counts", "[s]\nj=1\n[s]\nk=v\n", "s", "k", false, ""},
    {"first key counts", "[s]\nk=v1\nk=v2\n", "s", "k", true, "v1"},
    {"section case", "[s]\nk=v\n", "S", "k", false, ""},
    {"key case", "[s]\nk=v\n", "s", "K", false, ""},
    {"below broken header", "[s]\n[broken\nk=v\n", "s", "k", false, ""},
    {"before any header", "k=v\n[s]\nj=1\n", "s", "k", false, ""},
    {"comment lines", "; c\n  ;[s]\n[s]\n;k=x\n  ; k=y\nk=v\n", "s", "k", true, "v"},
    {"commented section", ";[s]\nk=x\n", "s", "k", false, ""},
    {"line starting with =", "[s]\n=k\nk=v\n", "s", "k", true, "v"},
    {"line without =", "[s]\nk\nk=v\n", "s", "k", true, "v"},
    {"longer key", "[s]\nkk=x\nk=v\n", "s", "k", true, "v"},
    {"shorter key", "[s]\nk=x\nkk=v\n", "s", "kk", true, "v"},
    {"other section first", "[t]\nk=x\n[s]\nk=v\n[u]\nk=y\n", "s", "k", true, "v"},
    {"key in next section", "[s]\nj=1\n[t]\nk=v\n", "s", "k", false, ""},
    {"empty lines", "[s]\n\n\n \t \n\r\n k=v", "s", "k", true, "v"},
    {"empty section name", "[s]\nk=v\n", "", "k", false, ""},
    {"empty key name", "[s]\n=v\n", "s", "", false, ""},
    {"empty file", "", "s", "k", false, ""},
    {"header at end", "[s]", "s", "k", false, ""},
    {"no ] on header line", "[s\n]\nk=v\n", "s", "k", false, ""},
};

TEST(ImoConfigIni, SyntaxCasesThroughStringGet) {
    imotest::RecordingEngine engine;
    for (const SyntaxCase &c : kSyntax) {
        const TempFile file(c.content);
        // Not initialised on purpose of the check: an absent key must still write "dflt" here. The
        // size is well above the longest expected value, so no row is cut.
        char out[64];
        const int32_t found = ConfigStringGet(file.Path(), c.pSection, c.pKey, out, sizeof out, "dflt");
        EXPECT_EQ(found, c.bFound ? 1 : 0) << c.pLabel;
        EXPECT_STREQ(out, c.bFound ? c.pValue : "dflt") << c.pLabel;
    }
    // Covers the whole table: an absent section, key or value is an ordinary result and must not
    // log anything.
    EXPECT_TRUE(engine.logs.empty()) << engine.LogText();
}

TEST(ImoConfigIni, IntGet) {
    imotest::RecordingEngine engine;
    // The scanner keeps "; remark" as part of the value, so the number conversion has to stop
    // after 0x10 and still give 16. The two flag names joined by | give 6. The empty c counts as
    // absent, just as for strings.
    const TempFile file("[s]\na=0x10 ; remark\nb=IMO_CAPS_REPEAT_SHEET|IMO_CAPS_REPEAT_DOC\nc=\nd=-1\n");
    struct {
        const char *pKey;
        int32_t iFound;
        int32_t iValue;
    } const cases[] = {
        {"a", 1, 16}, {"b", 1, 6}, {"c", 0, 0x7FFFFFFF}, {"d", 1, -1}, {"missing", 0, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        // Preset to a number no case expects, so a call that left the output alone would fail. An
        // absent key must overwrite it with 0x7FFFFFFF, and the return value is what tells this
        // from a number read from the file.
        int32_t iValue = 12345;
        EXPECT_EQ(ConfigIntGet(file.Path(), "s", c.pKey, &iValue), c.iFound) << c.pKey;
        EXPECT_EQ(iValue, c.iValue) << c.pKey;
    }
    int32_t iValue = 0;
    // A missing section gives the same result as a missing key, although "a" exists in [s].
    EXPECT_EQ(ConfigIntGet(file.Path(), "nosuch", "a", &iValue), 0);
    EXPECT_EQ(iValue, 0x7FFFFFFF);
}

TEST(ImoConfigIni, StringGetDefaultsAndCuts) {
    imotest::RecordingEngine engine;
    const TempFile file("[s]\nk=0123456789\n");
    char out[16];
    // With a null default the function supplies its own fixed text, which is cut to the buffer
    // like any other value: size 5 leaves four characters and the NUL.
    EXPECT_EQ(ConfigStringGet(file.Path(), "s", "missing", out, sizeof out, nullptr), 0);
    EXPECT_STREQ(out, "!@*&()^&%%22");
    EXPECT_EQ(ConfigStringGet(file.Path(), "s", "missing", out, 5, nullptr), 0);
    EXPECT_STREQ(out, "!@*&");
    // Filling the buffer makes a write past the given size visible. With size 5 the call may touch
    // indexes 0 to 4, "0123" and the NUL, so out[5] must still be X.
    std::memset(out, 'X', sizeof out);
    EXPECT_EQ(ConfigStringGet(file.Path(), "s", "k", out, 5, nullptr), 1);
    EXPECT_STREQ(out, "0123");
    EXPECT_EQ(out[5], 'X');
    // Size 1 has room for the NUL alone. The result is still 1, because it says that the key was
    // found, not that the value fitted.
    EXPECT_EQ(ConfigStringGet(file.Path(), "s", "k", out, 1, nullptr), 1);
    EXPECT_STREQ(out, "");
}

TEST(ImoConfigIni, FileReadAppendsLineFeedAndNul) {
    imotest::RecordingEngine engine;
    const TempFile file("[s]\nk=v");
    char *pImage = nullptr;
    uint64_t ulLength = 0;
    ASSERT_EQ(IniFileRead(file.Path(), &pImage, &ulLength), 1);
    // Seven bytes from the file plus the added line feed. The NUL behind them is not counted, so
    // the comparison below takes nine bytes to include it.
    EXPECT_EQ(ulLength, 8u);
    EXPECT_EQ(std::string(pImage, 9), std::string("[s]\nk=v\n\0", 9));
    // A successful read hands the image to the caller, who releases it with PalFree before the
    // pointer is used for the next read.
    PalFree(pImage);

    // An empty file is a success, not a failure: the image is the added line feed alone, with
    // length 1.
    const TempFile empty("");
    ASSERT_EQ(IniFileRead(empty.Path(), &pImage, &ulLength), 1);
    EXPECT_EQ(ulLength, 1u);
    EXPECT_EQ(std::string(pImage, 2), std::string("\n\0", 2));
    PalFree(pImage);
}

// A file that delivers fewer bytes than its size said (as one that shrank
// between the size query and the read) gives an image of the bytes read.
TEST(ImoConfigIni, FileReadUsesTheBytesActuallyRead) {
    const char *pPath = "/sys/devices/system/cpu/online";  // size 4096, a few bytes of text
    if (access(pPath, R_OK) != 0) GTEST_SKIP() << pPath << " is not readable here";
    // Read separately through the test helper, so the expected length comes from the real text and
    // not from the size the file reports.
    const std::string content = imotest::ReadText(pPath);
    imotest::RecordingEngine engine;
    char *pImage = nullptr;
    uint64_t ulLength = 0;
    ASSERT_EQ(IniFileRead(pPath, &pImage, &ulLength), 1);
    EXPECT_EQ(ulLength, content.size() + 1);
    // Takes one byte more than ulLength to check the NUL too. The line feed is added whether or
    // not the text already ends in one.
    EXPECT_EQ(std::string(pImage, ulLength + 1), content + std::string("\n\0", 2));
    PalFree(pImage);
    EXPECT_TRUE(engine.logs.empty()) << engine.LogText();
}

// Reads that come up short end the file, partial reads are continued, and an
// interrupted read fails the image with its error in the log.
TEST(ImoConfigIni, FileReadShortAndInterruptedReads) {
    // The content is 17 bytes: 4 for the header line and 13 for the key line. That is the byte
    // count the expected log text names.
    const TempFile file("[s]\nk=0123456789\n");
    struct Case {
        const char *name;
        imotest::ReadFault fault;
        int32_t result;
        std::string image;
        std::string log;
    } const cases[] = {
        {"short", imotest::ReadFault::kShortThenEnd, 1, "[s]\nk=\n", ""},
        {"partial", imotest::ReadFault::kPartial, 1, "[s]\nk=0123456789\n\n", ""},
        {"interrupted", imotest::ReadFault::kInterrupt, 0, "",
         std::string("Could not read 17 bytes from file; pIniFile: ") + file.Path() + "; iErr: 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        imotest::RecordingEngine engine;
        char *pImage = nullptr;
        uint64_t ulLength = 0;
        // Lives for one turn of the loop, so one case's fault does not reach the next.
        imotest::ReadFaultScope fault(file.Path(), c.fault, 6);
        EXPECT_EQ(IniFileRead(file.Path(), &pImage, &ulLength), c.result);
        // Proves that the fault was really applied; otherwise the partial case would pass on an
        // ordinary read as well.
        EXPECT_GT(fault.Hits(), 0);
        if (c.result == 1) {
            // Has to stop the test here, since the next line would build a string from a null
            // pointer.
            ASSERT_NE(pImage, nullptr);
            EXPECT_EQ(std::string(pImage, ulLength), c.image);
            EXPECT_EQ(pImage[ulLength], '\0');
            EXPECT_TRUE(engine.logs.empty()) << engine.LogText();
        } else {
            EXPECT_EQ(pImage, nullptr);
            ASSERT_EQ(engine.logs.size(), 1u) << engine.LogText();
            EXPECT_EQ(engine.logs[0].text, c.log);
        }
        PalFree(pImage);
    }
}

TEST(ImoConfigIni, FileReadFailures) {
    imotest::RecordingEngine engine;
    char *pImage = nullptr;
    uint64_t ulLength = 0;
    // The open fails with error 2, ENOENT. The result is 0 and the output pointer stays null, so
    // there is nothing to free.
    EXPECT_EQ(IniFileRead("/nonexistent/dir/file.ini", &pImage, &ulLength), 0);
    EXPECT_EQ(pImage, nullptr);
    // A directory opens but cannot be read.
    EXPECT_EQ(IniFileRead("/tmp", &pImage, &ulLength), 0);
    EXPECT_EQ(pImage, nullptr);
    // Guards the indexing below. It asks for at least two lines, one from each failed call.
    ASSERT_GE(engine.logs.size(), 2u);
    EXPECT_EQ(engine.logs[0].iLevel, 2);
    EXPECT_EQ(engine.logs[0].function, "IniFileRead");
    EXPECT_EQ(engine.logs[0].text, "Could not open file; pIniFile: /nonexistent/dir/file.ini; err: 2");
    EXPECT_EQ(engine.logs[1].function, "IniFileRead");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // It leaves open which step failed on the directory and with what error.
    EXPECT_EQ(engine.logs[1].text.rfind("Could not ", 0), 0u) << engine.logs[1].text;
}

// Follows one cursor through a small image to fix where each step leaves it. The section and value
// seeks stop on the first character of the name or value and return its length without surrounding
// blanks; IniTrimLine goes on to the first non-blank character of a following line.
TEST(ImoConfigIniScanner, CursorSteps) {
    const char image[] = "; c\n[ a ]\n  x = 1 \n[b]\n";
    // The length leaves out the literal's NUL, so the scanner has to work from ulLeft and not from
    // a terminator.
    IniCursor cur{image, sizeof image - 1};
    EXPECT_EQ(IniTrimComment(&cur), 1);
    // "; c" and its line feed take four bytes, which puts the cursor on the opening bracket of the
    // first header.
    EXPECT_EQ(cur.p, image + 4);
    EXPECT_EQ(IniSeekSection(&cur), 1u);
    EXPECT_EQ(*cur.p, 'a');
    EXPECT_EQ(IniTrimLine(&cur), 1);
    EXPECT_EQ(*cur.p, 'x');
    // A copy, so that cur keeps the old position and can show that IniSeekKey returns the key's
    // length without moving when the cursor is already on a key.
    IniCursor keyCur = cur;
    EXPECT_EQ(IniSeekKey(&keyCur), 1u);
    EXPECT_EQ(keyCur.p, cur.p);
    EXPECT_EQ(IniSeekValue(&keyCur), 1u);
    EXPECT_EQ(*keyCur.p, '1');
    EXPECT_EQ(IniTrimLine(&keyCur), 1);
    EXPECT_EQ(IniSeekKey(&keyCur), 0u);  // stops on the next header
    EXPECT_EQ(*keyCur.p, '[');
    EXPECT_EQ(IniSeekSection(&keyCur), 1u);
    EXPECT_EQ(*keyCur.p, 'b');
    IniTrimLine(&keyCur);
    EXPECT_EQ(keyCur.ulLeft, 0u);
    EXPECT_EQ(IniTrimLine(&keyCur), 0);  // at the end it stays there
    EXPECT_EQ(IniSeekSection(&keyCur), 0u);
    EXPECT_EQ(keyCur.ulLeft, 0u);

    // Empty names fail at once and leave the cursor.
    IniCursor same{image, sizeof image - 1};
    // The same cursor serves three calls, so the order matters: the two empty names must leave it
    // at the start for the pointer check, before the failing search for "c" uses it up.
    EXPECT_EQ(IniSeekSectionName(&same, ""), 0);
    EXPECT_EQ(IniSeekKeyName(&same, ""), 0);
    EXPECT_EQ(same.p, image);
    // A section search that fails ends with nothing left.
    EXPECT_EQ(IniSeekSectionName(&same, "c"), 0);
    EXPECT_EQ(same.ulLeft, 0u);
    // A key line without a value.
    const char noValue[] = "k\n";
    IniCursor nv{noValue, 2};
    // The line has no equals sign, so the value length is 0, which is also how a missing value is
    // reported.
    EXPECT_EQ(IniSeekValue(&nv), 0u);
}

TEST(ImoConfigIniScanner, LongNamesComparedOnTheirFirst32767Characters) {
    const std::string longName(32767, 'n');
    const std::string image = "[" + longName + "]\n" + longName + "=v\n";
    // 32771 characters, of which the first 32767 are compared. They equal the name in the image,
    // so both the section and the key match in spite of the extra "tail".
    const std::string asked = longName + "tail";
    IniCursor cur{image.data(), image.size()};
    EXPECT_EQ(IniSeekSectionName(&cur, asked.c_str()), 1);
    // Leaves the header line first, so that the key search starts on the line below it.
    IniTrimLine(&cur);
    EXPECT_EQ(IniSeekKeyName(&cur, asked.c_str()), 1);
    // A name found in the file longer than the cut does not match.
    const std::string longer = "[" + longName + "x]\n";
    IniCursor cur2{longer.data(), longer.size()};
    EXPECT_EQ(IniSeekSectionName(&cur2, asked.c_str()), 0);
}

TEST(ImoConfigApplyIni, NameAndSectionFailures) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const ImoConfig before = cfg;
    EXPECT_EQ(ImoConfigApplyINI(nullptr, "s", &cfg), 0);
    EXPECT_EQ(ImoConfigApplyINI("", "s", &cfg), 0);
    const TempFile file("[Sect]\ndpi.x=1200\n");
    // Section names are matched with case, so "sect" does not find [Sect] and dpi.x=1200 must not
    // reach cfg.
    EXPECT_EQ(ImoConfigApplyINI(file.Path(), "sect", &cfg), 0);
    EXPECT_EQ(ImoConfigApplyINI("/nonexistent.ini", "Sect", &cfg), 0);
    // Checks the whole struct at once: none of the four failed calls may change a single byte.
    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
    // An unreadable file logs twice, first the reader's own error and then the missing section,
    // because the pass treats a file without an image like one without the section. A null or
    // empty name is refused before any read and logs once.
    const std::string want = std::string("2 ImoConfigApplyINI: NULL or zero-length .INI file name\n") +
                             "2 ImoConfigApplyINI: NULL or zero-length .INI file name\n" +
                             "2 ImoConfigApplyINI: .INI file does not contain given section; filename: " + file.Path() +
                             ", section: sect\n" +
                             "2 IniFileRead: Could not open file; pIniFile: /nonexistent.ini; err: 2\n" +
                             "2 ImoConfigApplyINI: .INI file does not contain given section; filename: " +
                             "/nonexistent.ini, section: Sect\n";
    EXPECT_EQ(engine.LogText(), want);
}

TEST(ImoConfigApplyIni, ValueLogOfOnePass) {
    imotest::RecordingEngine engine;
    // Mixes lines that must count with lines that must not: dpi.y stands in another section,
    // quality has no value, the second saveTiffs comes after the first, and bErrDiff stands in a
    // repeated section.
    const TempFile file(
        "; module settings\r\n"
        "[Other]\r\n"
        "dpi.y=300\r\n"
        "[KrovaZEVA]\r\n"
        "  resourceDir = /usr/share/krova \r\n"
        "dpi.x=1200\r\n"
        "caps=IMO_CAPS_REPEAT_SHEET|IMO_CAPS_REPEAT_DOC\r\n"
        "trim=2\r\n"
        "duplexMode=0x1FF\r\n"
        "tagPlane=4\r\n"
        "contrast=-10\r\n"
        "format=OCM_FORMAT_COLOR_NONE|OCM_FORMAT_GRAY1\r\n"
        "media=0123456789012345678901234567890123456789\r\n"
        "profile=sGray.icm ; remark\r\n"
        "quality=\r\n"
        "Digit1=7\r\n"
        "saveTiffs=TRUE\r\n"
        "saveTiffs=FALSE\r\n"
        "Collate=yes\r\n"
        "[KrovaZEVA]\r\n"
        "bErrDiff=1\r\n");
    ImoConfig cfg = Defaults();
    ASSERT_EQ(ImoConfigApplyINI(file.Path(), "KrovaZEVA", &cfg), 1);
    EXPECT_EQ(cfg.szDpi.cx, 1200);
    EXPECT_EQ(cfg.szDpi.cy, 600);
    // caps gives 6 and trim=2 adds 0x80, so 0x06 | 0x80 = 0x86. The log shows both stages, 6 and
    // then 134.
    EXPECT_EQ(cfg.ulCaps, 0x86u);
    EXPECT_EQ(cfg.ulOptions, 0x200u);
    // The value has 40 digits, and the field keeps the first 31 of them.
    EXPECT_STREQ(cfg.cMedia, "0123456789012345678901234567890");
    EXPECT_STREQ(cfg.cProfile, "sGray.icm ; remark");
    // Lines come in a fixed order, not in that of the file. A star marks the keys that had a value
    // in the section, even if the result is zero, as for Collate=yes. The number of hex digits
    // follows the width of the field, so 0x1FF in the one-byte duplex mode is cut to FF and shown
    // as -1.
    const char *const want =
        "*cRscDir=\"/usr/share/krova\"\n"
        "*szDpi.cx=000004B0 (1200)\n"
        " szDpi.cy=00000258 (600)\n"
        " bCmm=00000001 (1)\n"
        "*uFormat=00006000 (24576)\n"
        "*ulCaps=00000006 (6)\n"
        "*ulCaps (Trimming)=00000086 (134)\n"
        " uFeedEdge=00000001 (1)\n"
        "*ucDuplexMode=FF (-1)\n"
        " ulMediaFlags=00000000 (0)\n"
        " ulOptions=00000000 (0)\n"
        "*ulOptions (Tag Plane)=00000200 (512)\n"
        " ulManDuplexFlags=00000000 (0)\n"
        " sManDuplexBin=0000 (0)\n"
        "*sContrast=FFF6 (-10)\n"
        " sBrightness=0000 (0)\n"
        " bErrDiff=00000000 (0)\n"
        " uTransMode=00000000 (0)\n"
        " uTransROP=00000000 (0)\n"
        " uBrushScaleDpi=00000000 (0)\n"
        " uPenScaleDpi=00000000 (0)\n"
        " uCompression=00000004 (4)\n"
        " uEncoding=00000000 (0)\n"
        " uIntents[OCM_OBJECT_IMAGE]=00000002 (2)\n"
        " uIntents[OCM_OBJECT_TEXT]=00000001 (1)\n"
        " uIntents[OCM_OBJECT_GRAPHICS]=00000001 (1)\n"
        " uIntents[OCM_OBJECT_IMAGE_GRAY]=00000002 (2)\n"
        " bK[OCM_OBJECT_IMAGE]=00000000 (0)\n"
        " bK[OCM_OBJECT_TEXT]=00000001 (1)\n"
        " bK[OCM_OBJECT_GRAPHICS]=00000000 (0)\n"
        " bK[OCM_OBJECT_IMAGE_GRAY]=00000001 (1)\n"
        " cHalftone=\"\"\n"
        "*cProfile=\"sGray.icm ; remark\"\n"
        " bIgnWcs=00000000 (0)\n"
        " bIgnoreOEM=00000000 (0)\n"
        "*bSaveTiffs=00000001 (1)\n"
        " bEmbedProfile=00000000 (0)\n"
        " iQuality=00000000 (0)\n"
        "*cMedia=\"0123456789012345678901234567890\"\n"
        " cCmmModule=\"\"\n"
        " bUseCw=00000001 (1)\n"
        " iData1=00000000 (0)\n"
        " iData2=00000000 (0)\n"
        " iData3=00000000 (0)\n"
        " iData4=00000000 (0)\n"
        " bRasterTrapping=00000000 (0)\n"
        "*iDigit1=00000007 (7)\n"
        " iDigit2=00000000 (0)\n"
        " iDigit3=00000000 (0)\n"
        " iDigit4=00000000 (0)\n"
        " iDigit5=00000000 (0)\n"
        " iATDigit1=00000000 (0)\n"
        " iATDigit2=00000000 (0)\n"
        " iATDigit3=00000000 (0)\n"
        " bSecureCode=00000000 (0)\n"
        " bAccountTrack=00000000 (0)\n"
        " bCheckTonerSave=00000000 (0)\n"
        "*bCollate=00000000 (0)\n";
    // Level and function are checked line by line, so only the texts are joined. Comparing them as
    // one string also catches missing, extra or reordered lines.
    std::string got;
    for (const auto &line : engine.logs) {
        EXPECT_EQ(line.iLevel, 3);
        EXPECT_EQ(line.function, "ImoConfigApplyINI");
        got += line.text + "\n";
    }
    EXPECT_EQ(got, want);
}

// Both passes work on the same cfg without new defaults in between. The second file names only
// brightness, so contrast 5 and media "Plain" from the first must survive, which lets settings be
// layered from several files.
TEST(ImoConfigApplyIni, LaterPassKeepsWhatItDoesNotName) {
    imotest::RecordingEngine engine;
    ImoConfig cfg = Defaults();
    const TempFile first("[s]\ncontrast=5\nmedia=Plain\n");
    const TempFile second("[s]\nbrightness=3\n");
    ASSERT_EQ(ImoConfigApplyINI(first.Path(), "s", &cfg), 1);
    ASSERT_EQ(ImoConfigApplyINI(second.Path(), "s", &cfg), 1);
    EXPECT_EQ(cfg.sContrast, 5);
    EXPECT_EQ(cfg.sBrightness, 3);
    EXPECT_STREQ(cfg.cMedia, "Plain");
}

}  // namespace
