// Tests of the TIFF dump joined to the module lifecycle: document begin makes
// the dump's own directory (mode 0700, below $TMPDIR when it is absolute, else
// "/tmp/") and sets the context up from the configuration, side begin opens one
// new private file per side under "kvm%d.sht%03d.%d.tif" there, bands reach it
// even when the device fails, side end and release close it. A dump that
// fails (a planted name, a directory that cannot be made, a full disk) is a
// warning: the printer stream is the one of a job without the dump. A whole job
// with our engine writes one TIFF per side whose pixels equal the pages the
// inspector decodes from the printer stream. Every file and directory these
// tests make is removed again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imoFormat.h"
#include "imoState.h"
#include "imoTiff.h"
#include "../Shared/imoUtilTiffTest.h"
#include "imxEngine.h"
#include "recordingEngine.h"
#include "testBand.h"
#include "testFiles.h"
#include "testPbm.h"

namespace {

// The pattern's first number is always 0 here, so sheet 1, side 0 gives "/kvm0.sht001.0.tif". The
// name brings its own slash, so dir must come without a trailing one.
std::string DumpName(const std::string &dir, unsigned sheet, unsigned side) {
    char name[64];
    std::snprintf(name, sizeof name, "/kvm0.sht%03u.%u.tif", sheet, side);
    return dir + name;
}

// lstat does not follow links, so a dangling symbolic link still counts as present.
bool Exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

using imotest::tiff::TmpDirEnv;

// The error_code overload keeps a failed removal from throwing out of a test. An empty path, as a
// job without a dump directory leaves it, is skipped.
void RemoveTree(const std::string &path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

// Holds one decoded file: rows has one entry per scanline, padding bits included. The zero
// defaults stay when the file could not be opened, so a test that checks the row count or height
// first notices the failure.
struct Read {
    uint32_t w = 0, h = 0;
    uint16_t compression = 0, bps = 0;
    std::vector<std::vector<uint8_t>> rows;
};

// Checks the file with the shared tiffinfo helper first, then decodes it line by line through
// libtiff. EXPECT is used instead of ASSERT because gtest's fatal assertions only work in
// functions that return void; the early return takes their place.
Read ReadTiff(const std::string &path) {
    imotest::tiff::ExpectTiffinfoClean(path);
    Read r;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr) << path;
    if (t == nullptr) return r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.h);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bps);
    for (uint32_t y = 0; y < r.h; ++y) {
        // The buffer is sized by libtiff from the file's own tags. A 1-bit row of 606 pixels takes
        // 76 bytes, whose last two bits are padding.
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        TIFFReadScanline(t, row.data(), y, 0);
        r.rows.push_back(row);
    }
    TIFFClose(t);
    return r;
}

// The first w pixels of two 1-bit rows agree (padding bits are ignored).
bool BitsEqual(const uint8_t *a, const uint8_t *b, int64_t w) {
    // The leftmost pixel is the highest bit of its byte. Pixel 605 is found in byte 75, and its
    // bit is shifted down by 7 - 5 = 2 places before the comparison.
    for (int64_t x = 0; x < w; ++x)
        if (((a[x / 8] ^ b[x / 8]) >> (7 - x % 8)) & 1) return false;
    return true;
}

// A 1-bit page with a pattern that differs per page; rows of (w + 7) / 8 bytes.
struct Bitmap {
    // The order of declaration matters: bits is sized from the member stride, which therefore has
    // to be initialised before it.
    int64_t w, h, stride;
    std::vector<uint8_t> bits;
    // Builds the page from the seed alone, so a test can construct the same Bitmap again later,
    // even in another process, and compare. Pixels at or beyond w are never set, so the padding
    // bits stay 0 and whole rows can be compared byte by byte.
    Bitmap(int64_t width, int64_t height, uint32_t seed)
        : w(width), h(height), stride((width + 7) / 8), bits(size_t(stride * height)) {
        // The engine's sequence is fixed by the C++ standard. In rows 0 to 29, 60 to 89 and so on,
        // 20 of 41 pixels are black, shifted by the seed; elsewhere about one pixel in 23 is
        // black. With seed 5, pixels 0 to 14 of row 0 are black by the stripe rule, and noise
        // decides from pixel 15 on.
        std::mt19937 rng(seed);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                if ((y / 30 % 2 == 0 && (x + seed) % 41 < 20) || rng() % 23 == 0)
                    bits[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    // Passes the address of row y inside bits together with the row number, so y must be below h
    // and y + rows must not exceed h.
    ImoImage Band(int64_t y, int64_t rows) const {
        return imotest::DeviceBand(&bits[size_t(y * stride)], y, w, rows, uint32_t(stride));
    }
    // Pixel bits of row y equal those of a TIFF row (padding bits ignored).
    bool RowEquals(int64_t y, const std::vector<uint8_t> &row) const {
        return BitsEqual(&bits[size_t(y * stride)], row.data(), w);
    }
};

// ---- The lifecycle with the recording engine. ----

struct JoinedDump : ::testing::Test {
    // tmp has to stand before env, because env is initialised from its path and members are built
    // in the order of their declaration. They are destroyed in reverse, so the environment
    // variable is dealt with before the directory.
    imotest::tiff::TempDir tmp;
    TmpDirEnv env{tmp.path.c_str()};
    imotest::RecordingEngine eng;
    ImoState *s = nullptr;
    void *funcs[40] = {};
    ImoSheetInfo sheet{};
    // Only the address is of use: Doc passes it as the job's token, and a test checks that the
    // same pointer arrives in the dump's context.
    int token = 0;

    void SetUp() override {
        ASSERT_FALSE(tmp.path.empty());
        // This is a global of the module, so a value left by an earlier test in the same process
        // would carry over into this one.
        gPageStartEndNotMatch = 0;
        ASSERT_EQ(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), funcs, &s), 0);
        // The settings are changed after initialisation, so it cannot overwrite them, and before
        // document begin, which takes them into the dump's context.
        s->config.bSaveTiffs = 1;
        s->config.uCompression = 1;  // PackBits
        s->config.uEncoding = 0;
        // Paper sizes are in thousandths of an inch: 1010 * 600 / 1000 = 606 dots across and 1500
        // * 600 / 1000 = 900 down.
        sheet.szRes = {600, 600};
        sheet.szPaper = {1010, 1500};  // 606 x 900 dots
        sheet.pMediaName = "Plain";
        sheet.uCopies = 1;
    }
    void TearDown() override {
        // The pointer is null when initialisation failed or when the test has released the state
        // itself, as ReleaseClosesAnOpenSide does.
        if (s != nullptr) {
            EXPECT_EQ(ImoDeinitialize(s), 0);
        }
    }
    // Begins the job before the document, so that the token is known when document begin sets the
    // dump's context up.
    void Doc() {
        ImoJobInfo job{};
        job.hSecToken = &token;
        ASSERT_EQ(ImoJobBeginEx(s, &job), 0);
        ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    }
    // Begins a side that covers the whole page. The tests call it after sheet begin, and it
    // returns the code instead of asserting so that each caller can judge the result itself.
    int32_t Side() {
        ImoSideInfo side{};
        side.rcSide = {0, 0, s->szPage.cx, s->szPage.cy};
        return ImoSideBeginEx(s, &side);
    }
    // Reads the directory from the live state, so it gives a useful name only after document begin
    // and must not be called once the state is released.
    std::string Name(unsigned sheetNo, unsigned sideNo) const { return DumpName(s->cTiffDir, sheetNo, sideNo); }
};

// Document begin must make the directory, fill the context from the configuration and announce the
// place once. A second document in the same job must take new settings but reuse the directory.
TEST_F(JoinedDump, DocumentBeginSetsUpTheContext) {
    Doc();
    const std::string dir = s->cTiffDir;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    ASSERT_EQ(dir.rfind(tmp.path + "/kvm.", 0), 0u) << dir;
    // The 11 characters are the five of "/kvm." plus six random ones.
    EXPECT_EQ(dir.size(), tmp.path.size() + 11) << "the prefix and six random characters";
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask 07777 also covers the set-user, set-group and sticky bits, so none of them may be
    // set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "only the job's user enters the directory";
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(std::string(s->tiffDump.pPattern), dir + "/kvm%d.sht%03d.%d.tif");
    EXPECT_EQ(s->tiffDump.options.uCompression, 1u);
    EXPECT_EQ(s->tiffDump.options.uEncoding, 0u);
    EXPECT_EQ(s->tiffDump.options.ucBlank, 0) << "default blank patterns";
    EXPECT_EQ(s->tiffDump.pProfile, nullptr);
    EXPECT_EQ(s->tiffDump.hSecToken, &token);
    // Document begin logs other messages as well, such as the one about missing OEM data, so only
    // lines that mention TIFF are kept. The list is built anew on each call and can be compared
    // before and after the second document.
    auto dumpLines = [&] {
        std::vector<imotest::LogLine> v;
        for (const auto &l : eng.logs)
            if (l.text.find("TIFF") != std::string::npos) v.push_back(l);
        return v;
    };
    std::vector<imotest::LogLine> lines = dumpLines();
    ASSERT_EQ(lines.size(), 1u) << eng.LogText();
    EXPECT_EQ(lines[0].iLevel, 2);
    EXPECT_EQ(lines[0].function, "ImoDocBeginEx");
    EXPECT_EQ(lines[0].text, "TIFF images are written to " + dir) << "the administrator finds the files";
    // A second document replaces the context (the first one's memory is
    // released) and keeps the job's directory.
    ASSERT_EQ(ImoDocEndEx(s), 0);
    // A changed setting shows whether the second document really builds a new context: the options
    // must now say 4 and no longer 1.
    s->config.uCompression = 4;
    ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    EXPECT_EQ(s->tiffDump.options.uCompression, 4u);
    EXPECT_EQ(std::string(s->cTiffDir), dir);
    // The count is still one, so the directory was neither made nor announced a second time.
    EXPECT_EQ(dumpLines().size(), 1u) << eng.LogText();
}

// Where the directory is made: below $TMPDIR when it is an absolute path, else
// below the output directory "/tmp/".
TEST(DumpDirectory, BelowTmpdirOrTheOutputDirectory) {
    imotest::tiff::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    // set tells an unset variable from one set to the empty string, which value alone could not
    // do. base is the expected path up to the random characters, and the case with trailing
    // slashes expects them reduced to one.
    struct Case {
        const char *label;
        bool set;
        std::string value, base;
    } cases[] = {
        {"unset", false, "", "/tmp/kvm."},
        {"empty", true, "", "/tmp/kvm."},
        {"relative", true, "relative/dir", "/tmp/kvm."},
        {"absolute", true, tmp.path, tmp.path + "/kvm."},
        {"trailing slashes", true, tmp.path + "//", tmp.path + "/kvm."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The object lives for one turn of the loop, so each case starts with its own setting. A
        // null pointer stands for the unset variable.
        TmpDirEnv env(c.set ? c.value.c_str() : nullptr);
        imotest::RecordingEngine eng;
        ImoState *s = nullptr;
        ASSERT_EQ(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), nullptr, &s), 0);
        s->config.bSaveTiffs = 1;
        ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
        // Copied because the path is still needed after the state that holds it is released.
        const std::string dir = s->cTiffDir;
        EXPECT_EQ(dir.rfind(c.base, 0), 0u) << dir;
        // base already ends in "/kvm.", so only the six random characters are added.
        EXPECT_EQ(dir.size(), c.base.size() + 6) << dir;
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
        EXPECT_EQ(ImoDeinitialize(s), 0);
        // Directories made straight below "/tmp/" lie outside the test's temporary directory and
        // have to be removed one by one.
        if (dir.rfind("/tmp/kvm.", 0) == 0) RemoveTree(dir);
    }
}

// Walks through sheet 0 with two sides and sheet 1 with one. The side number starts again at 0 on
// a new sheet, and each file must be complete as soon as its side has ended.
TEST_F(JoinedDump, OneImagePerSideNamedBySheetAndSide) {
    Doc();
    const Bitmap page(606, 900, 5);
    struct Step {
        bool newSheet;
        unsigned sheet, side;
    } steps[] = {{true, 0, 0}, {false, 0, 1}, {true, 1, 0}};
    // With a mask of 0 the permission bits found below are those the module asked for; a usual
    // mask such as 022 could hide a mode that is too wide. The old mask is put back after the
    // loop.
    const mode_t mask = umask(0);  // the files' mode comes from the open
    for (const Step &st : steps) {
        if (st.newSheet) {
            // Sheet 0 has no predecessor, so only a later sheet first ends the one before it.
            if (st.sheet > 0) {
                ASSERT_EQ(ImoSheetEnd(s), 0);
            }
            ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        }
        ASSERT_EQ(Side(), 0);
        ASSERT_NE(s->hTiff, nullptr);
        EXPECT_EQ(std::string(s->hTiff->cName), Name(st.sheet, st.side));
        // Just 100 of the 900 rows are delivered, which leaves the rest for side end to pad.
        ImoImage band = page.Band(0, 100);
        EXPECT_EQ(ImoBand(s, &band), 0);
        EXPECT_EQ(ImoSideEnd(s), 0);
        // Side end must close the file and clear the handle; the file is read back only after
        // that.
        EXPECT_EQ(s->hTiff, nullptr);
        struct stat fst {};
        ASSERT_EQ(lstat(Name(st.sheet, st.side).c_str(), &fst), 0);
        EXPECT_EQ(fst.st_mode & 07777, 0600u) << "the page images are the job's user's alone";
        Read r = ReadTiff(Name(st.sheet, st.side));
        EXPECT_EQ(r.w, 606u);
        EXPECT_EQ(r.h, 900u);
        EXPECT_EQ(r.bps, 1);
        EXPECT_EQ(r.compression, COMPRESSION_PACKBITS);
        ASSERT_EQ(r.rows.size(), 900u);
        for (int64_t y = 0; y < 100; ++y) EXPECT_TRUE(page.RowEquals(y, r.rows[size_t(y)])) << "row " << y;
        // The pattern alternates by row: the even row 100 starts with 0x55 and the odd row 101
        // with 0xAA.
        EXPECT_EQ(r.rows[100][0], 0x55) << "rows no band covered are padded with the checker pattern";
        EXPECT_EQ(r.rows[101][0], 0xAA);
    }
    umask(mask);
    ImoSheetEnd(s);
    ImoJobEnd(s);
}

// The engine's first band call is made to fail. The rows must still be in the TIFF, while the
// caller receives the device's code and not the dump's.
TEST_F(JoinedDump, BandReachesTheDumpWhenTheDeviceFails) {
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    const Bitmap page(606, 900, 9);
    eng.FailCall("ImxJBIGImageBandAdd", 1, -77);
    ImoImage band = page.Band(0, 10);
    EXPECT_EQ(ImoBand(s, &band), -77) << "the device's code comes first";
    // The first band moved the dump on to row 10, so a band that starts at row 5 goes back. The
    // device accepts this second call, which lets the dump's own code -10 come through.
    ImoImage above = page.Band(5, 10);
    EXPECT_EQ(ImoBand(s, &above), -10) << "the dump refuses a band above its next row";
    // The refused band wrote nothing: the next row is still the one after the first band.
    EXPECT_EQ(s->hTiff->iScan, 10);
    EXPECT_EQ(ImoSideEnd(s), 0);
    Read r = ReadTiff(Name(0, 0));
    ASSERT_EQ(r.rows.size(), 900u);
    for (int64_t y = 0; y < 10; ++y) EXPECT_TRUE(page.RowEquals(y, r.rows[size_t(y)])) << "row " << y;
}

TEST_F(JoinedDump, WithoutSaveTiffsNothingIsWritten) {
    // Cleared before Doc, because document begin decides from this setting whether a directory and
    // a context are made.
    s->config.bSaveTiffs = 0;
    Doc();
    EXPECT_EQ(s->tiffDump.pPattern, nullptr);
    EXPECT_EQ(s->cTiffDir[0], '\0') << "no directory either";
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    EXPECT_EQ(s->hTiff, nullptr);
    EXPECT_EQ(ImoSideEnd(s), 0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

// Leaves out job and document begin, so the dump is switched on but has no context. The side must
// still return 0, and the one log line must be a warning of level 2.
TEST_F(JoinedDump, SideWithoutDocumentSetUpPrintsWithoutItsImage) {
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    EXPECT_EQ(Side(), 0) << "no context, no image, the page goes on";
    EXPECT_EQ(s->hTiff, nullptr);
    ASSERT_EQ(eng.logs.size(), 1u) << eng.LogText();
    EXPECT_EQ(eng.logs[0].iLevel, 2);
    EXPECT_EQ(eng.logs[0].text, "Failed to open TIFF image; sht: 0, side: 0");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

// Ends the job in the middle of a side with 50 rows delivered. Release has to pad the file to its
// full height and close it, so that it can still be read.
TEST_F(JoinedDump, ReleaseClosesAnOpenSide) {
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    const Bitmap page(606, 900, 2);
    ImoImage band = page.Band(0, 50);
    EXPECT_EQ(ImoBand(s, &band), 0);
    // Taken now because the directory's path is part of the state that is released below.
    const std::string name = Name(0, 0);
    ImoAbort(s);  // its result is the profile removal's, not examined here
    EXPECT_EQ(ImoDeinitialize(s), 0);
    // Keeps TearDown from releasing the same state a second time.
    s = nullptr;
    Read r = ReadTiff(name);
    EXPECT_EQ(r.rows.size(), 900u);
    EXPECT_TRUE(page.RowEquals(49, r.rows[49]));
}

// ---- A dump never costs the job. ----

struct JobRun {
    std::vector<int32_t> codes;  // every entry point's result, in call order
    std::string data;            // the printer stream
    std::vector<imotest::LogLine> logs;
    std::string dir;  // the dump's directory
    std::vector<std::string> names;
};

// A job of `sheets` simplex sheets of 606 x 900 dots in bands of 100 rows,
// with or without the dump; sheet n carries the page of seed `seed` + n.
// `afterDoc` runs after document begin.
JobRun RunJob(bool bDump, unsigned sheets, const std::function<void(ImoState *)> &afterDoc = {}, uint32_t seed = 40) {
    JobRun run;
    imotest::RecordingEngine eng;
    ImoState *s = nullptr;
    gPageStartEndNotMatch = 0;
    run.codes.push_back(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), nullptr, &s));
    // Without a state no further entry point can be called; codes then holds just the
    // initialisation's result.
    if (s == nullptr) return run;
    s->config.bSaveTiffs = bDump ? 1 : 0;
    s->config.uCompression = 1;  // PackBits
    ImoJobInfo job{};
    run.codes.push_back(ImoJobBeginEx(s, &job));
    run.codes.push_back(ImoDocBeginEx(s, nullptr));
    // Copied before the hook runs and long before the state is released; it stays empty when no
    // directory was made.
    run.dir = s->cTiffDir;
    // At this point the dump's directory exists but no side has opened a file yet, which is the
    // only moment a test can put something at the names to come.
    if (afterDoc) afterDoc(s);
    ImoSheetInfo sheet{};
    sheet.szRes = {600, 600};
    sheet.szPaper = {1010, 1500};
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    for (unsigned sh = 0; sh < sheets; ++sh) {
        run.codes.push_back(ImoSheetBeginEx(s, &sheet));
        // Built after sheet begin, which sets the page size in dots from the paper and the
        // resolution.
        const Bitmap page(s->szPage.cx, s->szPage.cy, seed + sh);
        ImoSideInfo side{};
        side.rcSide = {0, 0, page.w, page.h};
        run.codes.push_back(ImoSideBeginEx(s, &side));
        for (int64_t y = 0; y < page.h; y += 100) {
            // The last band is cut to the rows that are left; 900 rows give nine full bands of
            // 100.
            ImoImage band = page.Band(y, std::min<int64_t>(100, page.h - y));
            run.codes.push_back(ImoBand(s, &band));
        }
        run.codes.push_back(ImoSideEnd(s));
        run.codes.push_back(ImoSheetEnd(s));
        run.names.push_back(DumpName(run.dir, sh, 0));
    }
    run.codes.push_back(ImoDocEndEx(s));
    run.codes.push_back(ImoJobEnd(s));
    run.codes.push_back(ImoDeinitialize(s));
    // Copied after release, so output and messages of the release itself are part of the
    // comparison.
    run.data = eng.data;
    run.logs = eng.logs;
    return run;
}

// Log lines that name a text.
size_t LinesNaming(const std::vector<imotest::LogLine> &logs, const std::string &text) {
    size_t n = 0;
    // Each comparison adds 0 or 1, so a line that holds the text twice still counts once.
    for (const auto &l : logs) n += l.text.find(text) != std::string::npos;
    return n;
}

// Joins the log into one text for failure messages, one line per entry in the form "2
// ImoDocBeginEx: ...".
std::string Text(const std::vector<imotest::LogLine> &logs) {
    std::string t;
    for (const auto &l : logs) t += std::to_string(l.iLevel) + " " + l.function + ": " + l.text + "\n";
    return t;
}

// A file or link planted at the names the dump used to write in "/tmp/" and at
// its names in its own directory is never opened: the link's target and the
// file keep their contents, the job prints as without the dump.
TEST(DumpNeverCostsTheJob, PlantedNamesAreNeverWritten) {
    imotest::tiff::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string victim = tmp.File("victim");
    // The reference run uses the same default seed and the same number of sheets as the runs
    // below, so codes and stream must match exactly.
    const JobRun plain = RunJob(false, 2);
    ASSERT_FALSE(plain.data.empty());
    enum Where { kOldName, kNewName };
    enum What { kFile, kLink };
    struct Case {
        const char *label;
        Where where;
        What what;
    } cases[] = {{"file at the old name", kOldName, kFile},
                 {"link at the old name", kOldName, kLink},
                 {"file at the new name", kNewName, kFile},
                 {"link at the new name", kNewName, kLink}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        { std::ofstream(victim) << "victim"; }
        std::vector<std::string> planted;
        // Puts a file or a link at the names of both sheets. The old entry goes first, because
        // symlink fails on a name that exists.
        auto plant = [&](const std::string &dir) {
            for (unsigned sh = 0; sh < 2; ++sh) {
                const std::string name = DumpName(dir, sh, 0);
                unlink(name.c_str());
                if (c.what == kFile)
                    std::ofstream(name) << "planted";
                else
                    EXPECT_EQ(symlink(victim.c_str(), name.c_str()), 0);
                planted.push_back(name);
            }
        };
        JobRun run;
        {
            TmpDirEnv env(tmp.path.c_str());
            // The old names are known in advance and are taken before the job starts. The new ones
            // contain random characters, so they can only be taken from the hook after document
            // begin.
            if (c.where == kOldName) plant("/tmp");
            run = RunJob(true, 2, [&](ImoState *s) {
                if (c.where == kNewName) plant(s->cTiffDir);
            });
        }
        EXPECT_EQ(run.codes, plain.codes) << "every entry point answers as without the dump";
        EXPECT_TRUE(run.data == plain.data) << "the printer stream is the one without the dump";
        EXPECT_EQ(imotest::ReadText(victim), "victim");
        for (const std::string &name : planted) {
            // For links the target's text checked above is the proof; for files it is the planted
            // text itself.
            if (c.what == kFile) {
                EXPECT_EQ(imotest::ReadText(name), "planted") << name;
            }
            // lstat looks at the entry and not at its target, so a link that was replaced by a
            // regular file would be noticed.
            struct stat st {};
            EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
            EXPECT_EQ(S_ISLNK(st.st_mode), c.what == kLink) << name;
        }
        // At the new names each side's file cannot be opened, and two log lines name it. At the
        // old names nothing is in the way of the job's own directory, so its TIFFs must be
        // complete.
        if (c.where == kNewName) {
            for (const std::string &name : run.names)
                EXPECT_EQ(LinesNaming(run.logs, name), 2u) << name << "\n" << Text(run.logs);
        } else {
            for (const std::string &name : run.names) EXPECT_EQ(ReadTiff(name).h, 900u) << name;
            // These entries lie in "/tmp" itself, so the test's temporary directory does not cover
            // them.
            for (const std::string &name : planted) unlink(name.c_str());
        }
        RemoveTree(run.dir);
    }
}

// Two jobs dumping at the same time write into directories of their own and
// never into each other's files.
TEST(DumpNeverCostsTheJob, TwoDumpsAtOnceShareNoFiles) {
    imotest::tiff::TempDir tmp;
    TmpDirEnv env(tmp.path.c_str());
    // Both states write through this one engine, which mixes their printer streams; only the TIFF
    // files are examined here.
    imotest::RecordingEngine eng;
    ImoState *st[2] = {};
    ImoSheetInfo sheet{};
    sheet.szRes = {600, 600};
    sheet.szPaper = {1010, 1500};
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    // Both documents are begun before either job prints, so both directories exist side by side
    // for the whole test.
    for (ImoState *&s : st) {
        ASSERT_EQ(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), nullptr, &s), 0);
        s->config.bSaveTiffs = 1;
        ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    }
    ASSERT_STRNE(st[0]->cTiffDir, st[1]->cTiffDir);
    const Bitmap pages[2] = {Bitmap(606, 900, 71), Bitmap(606, 900, 72)};
    for (unsigned sh = 0; sh < 2; ++sh) {
        for (ImoState *s : st) ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        ImoSideInfo side{};
        side.rcSide = {0, 0, 606, 900};
        for (ImoState *s : st) ASSERT_EQ(ImoSideBeginEx(s, &side), 0);
        for (int64_t y = 0; y < 900; y += 100)
            for (int k = 0; k < 2; ++k) {
                // The jobs swap pages between sheets: job 0 prints page 0 then page 1, job 1 the
                // other way round. Files of the same name therefore always hold different pages,
                // and any mix-up shows.
                ImoImage band = pages[(k + sh) % 2].Band(y, 100);
                ASSERT_EQ(ImoBand(st[k], &band), 0);
            }
        for (ImoState *s : st) ASSERT_EQ(ImoSideEnd(s), 0);
        for (ImoState *s : st) ASSERT_EQ(ImoSheetEnd(s), 0);
    }
    for (int k = 0; k < 2; ++k) {
        for (unsigned sh = 0; sh < 2; ++sh) {
            Read r = ReadTiff(DumpName(st[k]->cTiffDir, sh, 0));
            ASSERT_EQ(r.rows.size(), 900u);
            // Counting the wrong rows gives one failure per file instead of up to 900.
            int bad = 0;
            for (int64_t y = 0; y < 900; ++y) bad += !pages[(k + sh) % 2].RowEquals(y, r.rows[size_t(y)]);
            EXPECT_EQ(bad, 0) << "job " << k << " sheet " << sh << " holds its own page";
        }
        EXPECT_EQ(ImoDeinitialize(st[k]), 0);
    }
}

// Eight jobs in eight processes at the same time, one $TMPDIR: eight
// directories, and each job's files hold its own pages.
TEST(DumpNeverCostsTheJob, EightJobsAtOnceEachInItsOwnDirectory) {
    imotest::tiff::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    TmpDirEnv env(tmp.path.c_str());
    constexpr int kJobs = 8;
    constexpr unsigned kSheets = 2;
    int pipes[kJobs][2];
    pid_t pids[kJobs];
    // Emptied before the forks, so that the children do not inherit text still waiting in the
    // buffer.
    std::fflush(stdout);
    for (int j = 0; j < kJobs; ++j) {
        ASSERT_EQ(pipe(pipes[j]), 0);
        pids[j] = fork();
        ASSERT_GE(pids[j], 0);
        // The child makes no gtest assertions, since their results would stay in its own memory.
        // It sends its directory, or "failed", through the pipe and reports a short write by its
        // exit code.
        if (pids[j] == 0) {
            // Steps of 10 keep the seeds of different jobs apart: job 3 prints the pages of seeds
            // 130 and 131.
            const JobRun run = RunJob(true, kSheets, {}, 100 + 10 * uint32_t(j));
            bool ok = !run.dir.empty();
            for (int32_t c : run.codes) ok = ok && c == 0;
            const std::string line = (ok ? run.dir : std::string("failed")) + "\n";
            ssize_t n = write(pipes[j][1], line.data(), line.size());
            // _exit runs no destructors and no exit handlers, so a child cannot remove the
            // temporary directory that the parent and the other children still use.
            _exit(n == ssize_t(line.size()) ? 0 : 1);
        }
        // With the parent's write end closed, reading from a child that sent nothing returns at
        // once instead of blocking.
        close(pipes[j][1]);
    }
    std::set<std::string> dirs;
    for (int j = 0; j < kJobs; ++j) {
        int status = 0;
        // Waiting before reading works because one short line fits into the pipe's buffer and
        // stays there after the child has gone.
        ASSERT_EQ(waitpid(pids[j], &status, 0), pids[j]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "job " << j;
        char buf[300] = {};
        ssize_t n = read(pipes[j][0], buf, sizeof buf - 1);
        close(pipes[j][0]);
        std::string dir(buf, n > 0 ? size_t(n) : 0);
        if (!dir.empty() && dir.back() == '\n') dir.pop_back();
        // The text "failed" has no such prefix, so a job with a bad return code is caught here
        // too.
        ASSERT_EQ(dir.rfind(tmp.path + "/kvm.", 0), 0u) << "job " << j << ": " << dir;
        dirs.insert(dir);
        for (unsigned sh = 0; sh < kSheets; ++sh) {
            // The parent builds the page again from the seed that the child used for this sheet.
            const Bitmap page(606, 900, 100 + 10 * uint32_t(j) + sh);
            Read r = ReadTiff(DumpName(dir, sh, 0));
            ASSERT_EQ(r.rows.size(), 900u) << "job " << j;
            int bad = 0;
            for (int64_t y = 0; y < 900; ++y) bad += !page.RowEquals(y, r.rows[size_t(y)]);
            EXPECT_EQ(bad, 0) << "job " << j << " sheet " << sh << " holds its own page";
        }
    }
    EXPECT_EQ(dirs.size(), size_t(kJobs)) << "a directory per job";
}

// A dump whose directory cannot be made is a warning; the job prints as
// without the dump.
TEST(DumpNeverCostsTheJob, DirectoryThatCannotBeMade) {
    imotest::tiff::TempDir tmp;
    const JobRun plain = RunJob(false, 2);
    JobRun run;
    {
        // The variable names a directory below tmp that was never created, so making a
        // subdirectory in it fails with error 2, ENOENT.
        TmpDirEnv env(tmp.File("missing").c_str());
        run = RunJob(true, 2);
    }
    EXPECT_EQ(run.codes, plain.codes);
    EXPECT_TRUE(run.data == plain.data);
    EXPECT_EQ(run.dir, "");
    // The failure is reported once for the directory and once for the context, then once for each
    // of the two sides. No message may go above a warning.
    EXPECT_EQ(LinesNaming(run.logs, "Failed to create TIFF directory; dir: " + tmp.File("missing") + ", err: 2"), 1u);
    EXPECT_EQ(LinesNaming(run.logs, "Failed to initialize TIFF image file writing"), 1u);
    EXPECT_EQ(LinesNaming(run.logs, "Failed to open TIFF image"), 2u) << "one warning per side";
    for (const auto &l : run.logs) EXPECT_EQ(l.iLevel, 2) << l.text;
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path));
}

// A full disk: a small tmpfs in a mount namespace of its own where the system
// allows one, else a file size limit. The stream equals the one of a job
// without the dump; each file gives a warning or two, not one per row. Runs
// in a child process, which owns the namespace or the limit.
TEST(DumpNeverCostsTheJob, FullDiskLeavesTheStreamAlone) {
    imotest::tiff::TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string mnt = tmp.File("small");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Made in the parent, before the child gets its limits, so the reference run has all the space
    // it needs.
    const JobRun plain = RunJob(false, 3);
    imotest::tiff::InChild([&] {
        // The order counts: first a mount namespace of its own, then all mounts in it made private
        // so that nothing spreads back to the system, and only then the small tmpfs. If one step
        // is refused, the file size limit is used instead.
        bool tmpfs = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     mount("tmpfs", mnt.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=40k,mode=0700") == 0;
        if (!tmpfs) {
            // The default action of SIGXFSZ ends the process. When it is ignored, a write beyond
            // the limit fails with an error that the dump can handle.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {16384, 16384};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
        }
        std::printf("[ full disk ] %s\n", tmpfs ? "a tmpfs of 40 KiB" : "a file size limit of 16 KiB");
        JobRun run;
        {
            TmpDirEnv env(mnt.c_str());
            // libtiff prints errors to stderr unless a handler is set, so captured text would mean
            // that a message went past the module's log.
            testing::internal::CaptureStderr();
            run = RunJob(true, 3);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err, "") << "the library's messages go to the log";
        }
        EXPECT_NE(run.dir, "");
        EXPECT_EQ(run.codes, plain.codes) << "every entry point answers as without the dump";
        EXPECT_TRUE(run.data == plain.data) << "the printer stream is the one without the dump";
        // A raw page is 76 * 900 = 68400 bytes, more than either limit, but PackBits may shrink
        // it. So the test asks for warnings on at least two of the three files, not on all of
        // them.
        size_t warned = 0;
        for (const std::string &name : run.names) {
            size_t n = LinesNaming(run.logs, name);
            EXPECT_LE(n, 3u) << name << "\n" << Text(run.logs);
            warned += n != 0;
        }
        EXPECT_GE(warned, 2u) << "the files that did not fit are reported";
        // Three lines for each of three files plus two general ones allow 11 in total; a warning
        // per row would go far beyond that.
        EXPECT_LE(run.logs.size(), 3 * run.names.size() + 2);
        for (const auto &l : run.logs) EXPECT_EQ(l.iLevel == 1 || l.iLevel == 2, true) << l.text;
    });
}

// ---- A whole job with our engine, decoded by the inspector. ----

using imotest::Env;

TEST(WholeJob, EverySideDumpedEqualsTheDecodedPage) {
    const std::string build = Env("IMO_BUILD_DIR"), resources = Env("IMO_RESOURCE_DIR");
    const std::string engPath = build + "/lib/libimxengine.so", inspector = build + "/bin/krova-inspect";
    if (build.empty() || access(engPath.c_str(), R_OK) != 0 || access(inspector.c_str(), X_OK) != 0 ||
        access((resources + "/Halftones").c_str(), R_OK) != 0)
        GTEST_SKIP() << "needs our engine, krova-inspect and the resources built in " << build
                     << " (ninja imxengine krova-inspect imx_resources)";
    // RTLD_LOCAL keeps the engine's symbols out of the test program's global scope; the three
    // functions needed are looked up by name.
    void *lib = dlopen(engPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto table = reinterpret_cast<const ImxTbl *(*)()>(dlsym(lib, "ImxEngineTable"));
    auto hostOpen = reinterpret_cast<void *(*)(int)>(dlsym(lib, "ImxEngineHostOpen"));
    auto hostClose = reinterpret_cast<void (*)(void *)>(dlsym(lib, "ImxEngineHostClose"));
    ASSERT_TRUE(table && hostOpen && hostClose);

    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char work[] = "/tmp/imoKrovaTiffJob.XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    const std::string dir = work, ini = dir + "/k.ini", stream = dir + "/job.prn";
    TmpDirEnv env(work);
    {
        // The braces close the stream, so the configuration is on disk before initialisation reads
        // it.
        std::ofstream f(ini);
        f << "[job]\nresourceDir=" << resources << "\nsaveTiffs=1\ncompression=4\n";
    }
    FILE *out = std::fopen(stream.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    void *host = hostOpen(fileno(out));
    void *funcs[40] = {};
    ImoState *s = nullptr;
    // The argument names the ini file and its section "job". The assertion on bSaveTiffs after
    // initialisation proves that the file was read, since nothing here sets the field directly.
    const std::string args = "krova," + ini + ",job";
    ASSERT_EQ(ImoInitializeEx(args.c_str(), table(), host, funcs, &s), 0);
    ASSERT_EQ(s->config.bSaveTiffs, 1);
    ImoJobInfo job{};
    ASSERT_EQ(ImoJobBeginEx(s, &job), 0);
    ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    const std::string dumpDir = s->cTiffDir;
    ASSERT_EQ(dumpDir.rfind(dir + "/kvm.", 0), 0u) << dumpDir;

    ImoSheetInfo sheet{};
    sheet.szRes = {600, 600};
    sheet.szPaper = {1010, 1500};  // 606 x 900 dots: a width that is not a multiple of 8
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    sheet.uDuplexMode = 1;
    std::vector<Bitmap> pages;
    std::vector<std::string> names;
    // The second sheet prints only one side, so the name for its side 1 must not exist afterwards.
    const unsigned sidesPerSheet[] = {2, 1};
    for (unsigned sh = 0; sh < 2; ++sh) {
        ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        for (unsigned sd = 0; sd < sidesPerSheet[sh]; ++sd) {
            // The seeds follow the number of pages so far, giving 11, 12 and 13.
            pages.emplace_back(s->szPage.cx, s->szPage.cy, 11 + uint32_t(pages.size()));
            names.push_back(DumpName(dumpDir, sh, sd));
            // The reference is taken anew for each side because adding a page may move the
            // vector's elements.
            const Bitmap &page = pages.back();
            ImoSideInfo side{};
            side.rcSide = {0, 0, page.w, page.h};
            ASSERT_EQ(ImoSideBeginEx(s, &side), 0);
            // 900 is not a multiple of 128: seven full bands cover 896 rows and the last one holds
            // 4.
            for (int64_t y = 0; y < page.h; y += 128) {  // bands from top to bottom
                ImoImage band = page.Band(y, std::min<int64_t>(128, page.h - y));
                ASSERT_EQ(ImoBand(s, &band), 0);
            }
            ASSERT_EQ(ImoSideEnd(s), 0);
        }
        ASSERT_EQ(ImoSheetEnd(s), 0);
    }
    ASSERT_EQ(ImoDocEndEx(s), 0);
    ASSERT_EQ(ImoJobEnd(s), 0);
    ASSERT_EQ(ImoDeinitialize(s), 0);
    // The host uses the file's descriptor and is closed before the file; the library is unloaded
    // last, when none of its functions is needed any more.
    hostClose(host);
    std::fclose(out);

    // When an emulator is set it runs the inspector; otherwise the command just begins with a
    // space. The quotes keep paths with spaces in one piece.
    const std::string cmd =
        Env("IMO_TEST_EMULATOR") + " '" + inspector + "' --pbm '" + dir + "' '" + stream + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(names[p]);
        char pbm[64];
        // The inspector counts pages from 1, so the first side is in "/page-001-plane-0.pbm".
        std::snprintf(pbm, sizeof pbm, "/page-%03zu-plane-0.pbm", p + 1);
        imotest::PbmImage image;
        ASSERT_TRUE(imotest::ReadPbm(dir + pbm, &image)) << dir + pbm;
        const int64_t w = image.w, h = image.h;
        const std::vector<uint8_t> &decoded = image.rows;
        ASSERT_EQ(w, pages[p].w);
        ASSERT_EQ(h, pages[p].h);
        // Whole bytes can be compared here because Bitmap leaves the padding bits at 0.
        EXPECT_EQ(decoded, pages[p].bits) << "the stream carries the page";
        Read r = ReadTiff(names[p]);
        // The ini file's compression=4 selects LZW, while the other tests use 1 for PackBits.
        EXPECT_EQ(r.compression, COMPRESSION_LZW);
        ASSERT_EQ(int64_t(r.w), w);
        ASSERT_EQ(int64_t(r.h), h);
        const Bitmap &page = pages[p];
        int bad = 0;
        // Stops after three wrong rows, so that a page that differs everywhere does not flood the
        // output.
        for (int64_t y = 0; y < h && bad < 3; ++y) {
            if (!BitsEqual(&decoded[size_t(y * page.stride)], r.rows[size_t(y)].data(), w)) {
                ++bad;
                ADD_FAILURE() << "TIFF row " << y << " differs from the decoded page";
            }
        }
    }
    EXPECT_FALSE(Exists(DumpName(dumpDir, 1, 1))) << "one image per side";
    // The ini file, the stream, the decoded pages and the dump's directory all lie below this one
    // directory.
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
    dlclose(lib);
}

}  // namespace
