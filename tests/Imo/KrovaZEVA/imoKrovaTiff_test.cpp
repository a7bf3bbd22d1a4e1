// Tests of the TIFF dump joined to the module lifecycle: document begin sets
// the context up from the configuration, side begin opens one image per side
// under "/tmp/kvm%d.sht%03d.%d.tif", bands reach it even when the device fails,
// side end and release close it. A whole job with our engine writes one TIFF per
// side whose pixels equal the pages the inspector decodes from the printer
// stream. Every file these tests make in /tmp is removed again.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "imoFormat.h"
#include "imoState.h"
#include "imoTiff.h"
#include "../Shared/imoUtilTiffTest.h"
#include "imxEngine.h"
#include "recordingEngine.h"

namespace {

std::string DumpName(unsigned sheet, unsigned side) {
    char name[64];
    std::snprintf(name, sizeof name, "/tmp/kvm0.sht%03u.%u.tif", sheet, side);
    return name;
}

// Removes the dump files of the first sheets before and after each test.
struct DumpFiles {
    DumpFiles() { Clean(); }
    ~DumpFiles() { Clean(); }
    static void Clean() {
        for (unsigned sh = 0; sh < 4; ++sh)
            for (unsigned sd = 0; sd < 3; ++sd) unlink(DumpName(sh, sd).c_str());
    }
};

bool Exists(const std::string &p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

struct Read {
    uint32_t w = 0, h = 0;
    uint16_t compression = 0, bps = 0;
    std::vector<std::vector<uint8_t>> rows;
};

Read ReadTiff(const std::string &path) {
    tifftest::ExpectTiffinfoClean(path);
    Read r;
    TIFF *t = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(t, nullptr) << path;
    if (t == nullptr) return r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.h);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &r.bps);
    for (uint32_t y = 0; y < r.h; ++y) {
        std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
        TIFFReadScanline(t, row.data(), y, 0);
        r.rows.push_back(row);
    }
    TIFFClose(t);
    return r;
}

// The first w pixels of two 1-bit rows agree (padding bits are ignored).
bool BitsEqual(const uint8_t *a, const uint8_t *b, int64_t w) {
    for (int64_t x = 0; x < w; ++x)
        if (((a[x / 8] ^ b[x / 8]) >> (7 - x % 8)) & 1) return false;
    return true;
}

// A 1-bit page with a pattern that differs per page; rows of (w + 7) / 8 bytes.
struct Bitmap {
    int64_t w, h, stride;
    std::vector<uint8_t> bits;
    Bitmap(int64_t width, int64_t height, uint32_t seed)
        : w(width), h(height), stride((width + 7) / 8), bits(size_t(stride * height)) {
        std::mt19937 rng(seed);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                if ((y / 30 % 2 == 0 && (x + seed) % 41 < 20) || rng() % 23 == 0)
                    bits[size_t(y * stride + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    ImoImage Band(int64_t y, int64_t rows) const {
        ImoImage b{};
        b.uFormat = OCM_FORMAT_GRAY1;
        b.ptOrg = {0, y};
        b.szImage = {w, rows};
        b.uPlanes = 1;
        ImoImagePlane &p = b.aPlane[0];
        p.uBits = 1;
        p.bMarked = 1;
        p.cx = w;
        p.cy = rows;
        p.uStride = uint32_t(stride);
        p.pData = const_cast<uint8_t *>(&bits[size_t(y * stride)]);
        return b;
    }
    // Pixel bits of row y equal those of a TIFF row (padding bits ignored).
    bool RowEquals(int64_t y, const std::vector<uint8_t> &row) const {
        return BitsEqual(&bits[size_t(y * stride)], row.data(), w);
    }
};

// ---- The lifecycle with the recording engine. ----

struct JoinedDump : ::testing::Test {
    DumpFiles files;
    imotest::RecordingEngine eng;
    ImoState *s = nullptr;
    void *funcs[40] = {};
    ImoSheetInfo sheet{};
    int token = 0;

    void SetUp() override {
        gPageStartEndNotMatch = 0;
        ASSERT_EQ(ImoInitializeEx(nullptr, eng.Table(), eng.Host(), funcs, &s), 0);
        s->config.bSaveTiffs = 1;
        s->config.uCompression = 1;  // PackBits
        s->config.uEncoding = 0;
        sheet.szRes = {600, 600};
        sheet.szPaper = {1010, 1500};  // 606 x 900 dots
        sheet.pMediaName = "Plain";
        sheet.uCopies = 1;
    }
    void TearDown() override {
        if (s != nullptr) {
            EXPECT_EQ(ImoDeinitialize(s), 0);
        }
    }
    void Doc() {
        ImoJobInfo job{};
        job.hSecToken = &token;
        ASSERT_EQ(ImoJobBeginEx(s, &job), 0);
        ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    }
    int32_t Side() {
        ImoSideInfo side{};
        side.rcSide = {0, 0, s->szPage.cx, s->szPage.cy};
        return ImoSideBeginEx(s, &side);
    }
};

TEST_F(JoinedDump, DocumentBeginSetsUpTheContext) {
    Doc();
    EXPECT_STREQ(s->tiffDump.pPattern, "/tmp/kvm%d.sht%03d.%d.tif");
    EXPECT_EQ(s->tiffDump.options.uCompression, 1u);
    EXPECT_EQ(s->tiffDump.options.uEncoding, 0u);
    EXPECT_EQ(s->tiffDump.options.ucBlank, 0) << "default blank patterns";
    EXPECT_EQ(s->tiffDump.pProfile, nullptr);
    EXPECT_EQ(s->tiffDump.hSecToken, &token);
    EXPECT_FALSE(eng.HasLog("TIFF"));
    // A second document replaces the context (the first one's memory is released).
    ASSERT_EQ(ImoDocEndEx(s), 0);
    s->config.uCompression = 4;
    ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);
    EXPECT_EQ(s->tiffDump.options.uCompression, 4u);
}

TEST_F(JoinedDump, OneImagePerSideNamedBySheetAndSide) {
    Doc();
    const Bitmap page(606, 900, 5);
    struct Step {
        bool newSheet;
        unsigned sheet, side;
    } steps[] = {{true, 0, 0}, {false, 0, 1}, {true, 1, 0}};
    for (const Step &st : steps) {
        if (st.newSheet) {
            if (st.sheet > 0) {
                ASSERT_EQ(ImoSheetEnd(s), 0);
            }
            ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        }
        ASSERT_EQ(Side(), 0);
        ASSERT_NE(s->hTiff, nullptr);
        EXPECT_EQ(std::string(s->hTiff->cName), DumpName(st.sheet, st.side));
        ImoImage band = page.Band(0, 100);
        EXPECT_EQ(ImoBand(s, &band), 0);
        EXPECT_EQ(ImoSideEnd(s), 0);
        EXPECT_EQ(s->hTiff, nullptr);
        Read r = ReadTiff(DumpName(st.sheet, st.side));
        EXPECT_EQ(r.w, 606u);
        EXPECT_EQ(r.h, 900u);
        EXPECT_EQ(r.bps, 1);
        EXPECT_EQ(r.compression, COMPRESSION_PACKBITS);
        ASSERT_EQ(r.rows.size(), 900u);
        for (int64_t y = 0; y < 100; ++y) EXPECT_TRUE(page.RowEquals(y, r.rows[size_t(y)])) << "row " << y;
        EXPECT_EQ(r.rows[100][0], 0x55) << "rows no band covered are padded with the checker pattern";
        EXPECT_EQ(r.rows[101][0], 0xAA);
    }
    ImoSheetEnd(s);
    ImoJobEnd(s);
}

TEST_F(JoinedDump, BandReachesTheDumpWhenTheDeviceFails) {
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    const Bitmap page(606, 900, 9);
    eng.FailCall("ImxJBIGImageBandAdd", 1, -77);
    ImoImage band = page.Band(0, 10);
    EXPECT_EQ(ImoBand(s, &band), -77) << "the device's code comes first";
    ImoImage above = page.Band(5, 10);
    EXPECT_EQ(ImoBand(s, &above), -10) << "the dump refuses a band above its next row";
    EXPECT_EQ(s->hTiff->iScan, 10);
    EXPECT_EQ(ImoSideEnd(s), 0);
    Read r = ReadTiff(DumpName(0, 0));
    ASSERT_EQ(r.rows.size(), 900u);
    for (int64_t y = 0; y < 10; ++y) EXPECT_TRUE(page.RowEquals(y, r.rows[size_t(y)])) << "row " << y;
}

TEST_F(JoinedDump, SymlinkAtTheNameFailsTheSide) {
    char target[] = "/tmp/imoKrovaTiffTarget.XXXXXX";
    int fd = mkstemp(target);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
    ASSERT_EQ(symlink(target, DumpName(0, 0).c_str()), 0);
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Side(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Cannot open"), std::string::npos) << err;
    EXPECT_EQ(s->hTiff, nullptr);
    EXPECT_TRUE(eng.HasLog("Failed to create TIFF lib object; nm: /tmp/kvm0.sht000.0.tif"));
    EXPECT_TRUE(eng.HasLog("Failed to open TIFF image; sht: 0, side: 0"));
    struct stat st {};
    ASSERT_EQ(stat(target, &st), 0);
    EXPECT_EQ(st.st_size, 4) << "the link's target is untouched";
    unlink(target);
}

TEST_F(JoinedDump, WithoutSaveTiffsNothingIsWritten) {
    s->config.bSaveTiffs = 0;
    Doc();
    EXPECT_EQ(s->tiffDump.pPattern, nullptr);
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    EXPECT_EQ(s->hTiff, nullptr);
    EXPECT_EQ(ImoSideEnd(s), 0);
    EXPECT_FALSE(Exists(DumpName(0, 0)));
}

TEST_F(JoinedDump, SideWithoutDocumentSetUpFails) {
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    EXPECT_EQ(Side(), -1) << "no context, no image";
    EXPECT_TRUE(eng.HasLog("Failed to open TIFF image; sht: 0, side: 0"));
    EXPECT_FALSE(Exists(DumpName(0, 0)));
}

TEST_F(JoinedDump, ReleaseClosesAnOpenSide) {
    Doc();
    ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
    ASSERT_EQ(Side(), 0);
    const Bitmap page(606, 900, 2);
    ImoImage band = page.Band(0, 50);
    EXPECT_EQ(ImoBand(s, &band), 0);
    ImoAbort(s);  // its result is the profile removal's, not examined here
    EXPECT_EQ(ImoDeinitialize(s), 0);
    s = nullptr;
    Read r = ReadTiff(DumpName(0, 0));
    EXPECT_EQ(r.rows.size(), 900u);
    EXPECT_TRUE(page.RowEquals(49, r.rows[49]));
}

// ---- A whole job with our engine, decoded by the inspector. ----

std::string Env(const char *name) {
    const char *p = std::getenv(name);
    return p != nullptr ? p : "";
}

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A P4 PBM file: its width, height and rows.
bool ReadPbm(const std::string &path, int64_t *pw, int64_t *ph, std::vector<uint8_t> *bits) {
    std::string d = ReadFile(path);
    int w = 0, h = 0, n = 0;
    if (std::sscanf(d.c_str(), "P4 %d %d%n", &w, &h, &n) != 2) return false;
    size_t off = size_t(n) + 1;  // one whitespace byte after the height
    size_t size = size_t((w + 7) / 8) * size_t(h);
    if (d.size() < off + size) return false;
    bits->assign(d.begin() + long(off), d.begin() + long(off + size));
    *pw = w;
    *ph = h;
    return true;
}

TEST(WholeJob, EverySideDumpedEqualsTheDecodedPage) {
    const std::string build = Env("IMO_BUILD_DIR"), resources = Env("IMO_RESOURCE_DIR");
    const std::string engPath = build + "/lib/libimxengine.so", inspector = build + "/bin/krova-inspect";
    if (build.empty() || access(engPath.c_str(), R_OK) != 0 || access(inspector.c_str(), X_OK) != 0 ||
        access((resources + "/Halftones").c_str(), R_OK) != 0)
        GTEST_SKIP() << "needs our engine, krova-inspect and the resources built in " << build
                     << " (ninja imxengine krova-inspect imx_resources)";
    void *lib = dlopen(engPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto table = reinterpret_cast<const ImxTbl *(*)()>(dlsym(lib, "ImxEngineTable"));
    auto hostOpen = reinterpret_cast<void *(*)(int)>(dlsym(lib, "ImxEngineHostOpen"));
    auto hostClose = reinterpret_cast<void (*)(void *)>(dlsym(lib, "ImxEngineHostClose"));
    ASSERT_TRUE(table && hostOpen && hostClose);

    DumpFiles files;
    char work[] = "/tmp/imoKrovaTiffJob.XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    const std::string dir = work, ini = dir + "/k.ini", stream = dir + "/job.prn";
    {
        std::ofstream f(ini);
        f << "[job]\nresourceDir=" << resources << "\nsaveTiffs=1\ncompression=4\n";
    }
    FILE *out = std::fopen(stream.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    void *host = hostOpen(fileno(out));
    void *funcs[40] = {};
    ImoState *s = nullptr;
    const std::string args = "krova," + ini + ",job";
    ASSERT_EQ(ImoInitializeEx(args.c_str(), table(), host, funcs, &s), 0);
    ASSERT_EQ(s->config.bSaveTiffs, 1);
    ImoJobInfo job{};
    ASSERT_EQ(ImoJobBeginEx(s, &job), 0);
    ASSERT_EQ(ImoDocBeginEx(s, nullptr), 0);

    ImoSheetInfo sheet{};
    sheet.szRes = {600, 600};
    sheet.szPaper = {1010, 1500};  // 606 x 900 dots: a width that is not a multiple of 8
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    sheet.uDuplexMode = 1;
    std::vector<Bitmap> pages;
    std::vector<std::string> names;
    const unsigned sidesPerSheet[] = {2, 1};
    for (unsigned sh = 0; sh < 2; ++sh) {
        ASSERT_EQ(ImoSheetBeginEx(s, &sheet), 0);
        for (unsigned sd = 0; sd < sidesPerSheet[sh]; ++sd) {
            pages.emplace_back(s->szPage.cx, s->szPage.cy, 11 + uint32_t(pages.size()));
            names.push_back(DumpName(sh, sd));
            const Bitmap &page = pages.back();
            ImoSideInfo side{};
            side.rcSide = {0, 0, page.w, page.h};
            ASSERT_EQ(ImoSideBeginEx(s, &side), 0);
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
    hostClose(host);
    std::fclose(out);

    const std::string cmd = Env("IMO_TEST_EMULATOR") + " '" + inspector + "' --pbm '" + dir + "' '" + stream + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(names[p]);
        char pbm[64];
        std::snprintf(pbm, sizeof pbm, "/page-%03zu-plane-0.pbm", p + 1);
        int64_t w = 0, h = 0;
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(ReadPbm(dir + pbm, &w, &h, &decoded)) << dir + pbm;
        ASSERT_EQ(w, pages[p].w);
        ASSERT_EQ(h, pages[p].h);
        EXPECT_EQ(decoded, pages[p].bits) << "the stream carries the page";
        Read r = ReadTiff(names[p]);
        EXPECT_EQ(r.compression, COMPRESSION_LZW);
        ASSERT_EQ(int64_t(r.w), w);
        ASSERT_EQ(int64_t(r.h), h);
        const Bitmap &page = pages[p];
        int bad = 0;
        for (int64_t y = 0; y < h && bad < 3; ++y) {
            if (!BitsEqual(&decoded[size_t(y * page.stride)], r.rows[size_t(y)].data(), w)) {
                ++bad;
                ADD_FAILURE() << "TIFF row " << y << " differs from the decoded page";
            }
        }
    }
    EXPECT_FALSE(Exists(DumpName(1, 1))) << "one image per side";
    std::string rm = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
    dlclose(lib);
}

}  // namespace
