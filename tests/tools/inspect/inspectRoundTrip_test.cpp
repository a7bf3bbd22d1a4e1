// Round trips: bitmaps of several kinds go through the module's band encoding
// (KvdBand) in all three modes with our imaging engine writing to a file, and
// the inspector decodes exactly the same pixels from the stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "imoFormat.h"
#include "imxEngine.h"
#include "imxShim.h"
#include "inspectCore.h"
#include "jbigTestUtil.h"
#include "kvDevice.h"

using imxtest::Bitmap;
using imxtest::Kind;
using imxtest::MakeBitmap;

namespace {

constexpr uint32_t kModes[] = {KV_COMPRESS_NONE, KV_COMPRESS_FLATE, KV_COMPRESS_JBIG};

const char *ModeName(uint32_t m) { return m == KV_COMPRESS_NONE ? "none" : m == KV_COMPRESS_FLATE ? "flate" : "jbig"; }

// One page to print: its bitmap, how it is cut into bands, and the page height
// the JBIG image is begun with (0: the bitmap's).
struct PageInput {
    Bitmap bmp;
    std::vector<uint32_t> bandRows;  // repeated until the bitmap's rows are used up
    uint32_t pageHeight = 0;
    bool unmarkedBlank = false;  // blank bands are handed over unmarked
};

// Runs a job through the stream device with our engine and returns the bytes.
std::string Print(uint32_t mode, const std::vector<PageInput> &pages) {
    imo::EngineTableSet(ImxEngineTable());
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    void *host = ImxEngineHostOpen(fileno(f));
    kvDevice_t dev{};
    gPageStartEndNotMatch = 0;
    EXPECT_EQ(KvdInit(&dev, host), 0);
    EXPECT_EQ(KvdJobStart(&dev, 0, 0, 1, int32_t(mode), &ImoFormatGray1, nullptr, -1, -1), 0);
    for (const PageInput &p : pages) {
        const int64_t h = p.pageHeight ? p.pageHeight : p.bmp.height;
        int64_t rect[4] = {0, 0, p.bmp.width, h};
        kvPageInfo_t info{600, 600, rect, 8268, 11693, 0, "Plain", &ImoFormatGray1, 0};
        EXPECT_EQ(KvdPageStart(&dev, &info), 0);
        uint32_t y = 0;
        for (size_t i = 0; y < p.bmp.height; ++i) {
            const uint32_t want = p.bandRows[i % p.bandRows.size()];
            const uint32_t n = std::min(want, p.bmp.height - y);
            bool blank = true;
            for (uint32_t r = y; r < y + n && blank; ++r)
                for (uint32_t x = 0; x < p.bmp.width && blank; ++x) blank = !p.bmp.Get(x, r);
            ImoImage band{};
            band.uFormat = ImoFormatGray1.uID;
            band.ptOrg = {0, y};
            band.szImage = {p.bmp.width, n};
            band.uPlanes = 1;
            ImoImagePlane &pl = band.aPlane[0];
            pl.uBits = 1;
            pl.bMarked = (blank && p.unmarkedBlank) ? 0 : 1;
            pl.cx = p.bmp.width;
            pl.cy = n;
            pl.uStride = p.bmp.stride;
            pl.pData = const_cast<uint8_t *>(p.bmp.Row(y));
            EXPECT_EQ(KvdBand(&dev, &band), 0);
            y += n;
        }
        EXPECT_EQ(KvdPageEnd(&dev), 0);
    }
    EXPECT_EQ(KvdJobEnd(&dev), 0);
    KvdDeinit(&dev);
    ImxEngineHostClose(host);
    std::string out;
    std::rewind(f);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

krova::inspect::Job Decode(const std::string &s, uint32_t rawWidth) {
    krova::inspect::Options o;
    o.decode = true;
    o.rawWidth = rawWidth;
    krova::inspect::Job job;
    krova::inspect::Error e;
    const bool ok = krova::inspect::Inspect(reinterpret_cast<const uint8_t *>(s.data()), s.size(), o, &job, &e);
    EXPECT_TRUE(ok) << krova::inspect::FormatError(e);
    return job;
}

// The pixels the page should show: the bitmap, blank rows below it down to the
// page height in JBIG mode.
void ExpectPage(const krova::inspect::Page &pg, const PageInput &p, uint32_t mode) {
    ASSERT_EQ(pg.images.size(), 1u);
    const krova::inspect::PlaneImage &img = pg.images[0];
    const uint32_t h = (mode == KV_COMPRESS_JBIG && p.pageHeight) ? p.pageHeight : p.bmp.height;
    ASSERT_EQ(img.width, p.bmp.width);
    ASSERT_EQ(img.height, h);
    std::vector<uint8_t> want = p.bmp.Packed();
    want.resize((size_t(p.bmp.width) + 7) / 8 * h, 0);
    const size_t rb = (p.bmp.width + 7) / 8;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(img.bits[i], want[i]) << "row " << i / rb << " byte " << i % rb << " of " << rb;
}

struct Case {
    const char *name;
    Kind kind;
    uint32_t w, h;
    std::vector<uint32_t> bands;
};

const Case kCases[] = {
    {"text", Kind::Text, 1200, 700, {128}},     {"halftone", Kind::Halftone, 1001, 300, {1, 256, 7}},
    {"random", Kind::Random, 1500, 400, {256}},  // several 32 KiB pieces in JBIG mode
    {"blank", Kind::Blank, 4961, 300, {100}},   {"cornerdot", Kind::CornerDot, 333, 257, {1}},
    {"narrow", Kind::Text, 13, 40, {3, 256}},
};

TEST(RoundTrip, EveryKindInEveryModeDecodesToTheSamePixels) {
    for (const Case &c : kCases) {
        for (uint32_t mode : kModes) {
            SCOPED_TRACE(std::string(c.name) + " in mode " + ModeName(mode));
            PageInput p{MakeBitmap(c.kind, c.w, c.h, c.w + c.h, 3), c.bands, 0, c.kind == Kind::Blank};
            const std::string s = Print(mode, {p});
            const krova::inspect::Job job = Decode(s, c.w);
            ASSERT_EQ(job.pages.size(), 1u);
            const krova::inspect::DataMode want = mode == KV_COMPRESS_JBIG    ? krova::inspect::DataMode::Jbig
                                                  : mode == KV_COMPRESS_FLATE ? krova::inspect::DataMode::Flate
                                                                              : krova::inspect::DataMode::Raw;
            EXPECT_EQ(job.mode, want);
            ExpectPage(job.pages[0], p, mode);
        }
    }
}

TEST(RoundTrip, JbigPagesShorterThanTheirHeightAndEncoderReuse) {
    // Page 1 receives rows for only part of its height (completed blank); page 2
    // is narrower and keeps the encoders; page 3 is wider and makes new ones.
    std::vector<PageInput> pages;
    pages.push_back({MakeBitmap(Kind::Halftone, 800, 200, 1), {64}, 500, false});
    pages.push_back({MakeBitmap(Kind::Text, 517, 300, 2, 1), {256}, 0, false});
    pages.push_back({MakeBitmap(Kind::Random, 900, 130, 3), {1}, 0, false});
    const std::string s = Print(KV_COMPRESS_JBIG, pages);
    const krova::inspect::Job job = Decode(s, 0);
    ASSERT_EQ(job.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        ExpectPage(job.pages[i], pages[i], KV_COMPRESS_JBIG);
    }
}

TEST(RoundTrip, JbigDataArrivesInLargePieces) {
    // After the 20-byte header every piece but a plane's last is 32768 bytes.
    PageInput p{MakeBitmap(Kind::Random, 2000, 700, 9), {256}, 0, false};
    const std::string s = Print(KV_COMPRESS_JBIG, {p});
    std::vector<long> lens;
    for (size_t at = s.find("IMAGELEN="); at != std::string::npos; at = s.find("IMAGELEN=", at + 1))
        lens.push_back(std::stol(s.substr(at + 9)));
    ASSERT_GE(lens.size(), 4u);
    EXPECT_EQ(lens.front(), 20);
    for (size_t i = 1; i + 1 < lens.size(); ++i) EXPECT_EQ(lens[i], 32768) << "piece " << i;
    EXPECT_EQ(lens.back() % 4, 0);
    ExpectPage(Decode(s, 0).pages[0], p, KV_COMPRESS_JBIG);
}

TEST(RoundTrip, UncompressedBandBytesAsTheChunkExample) {
    // One plane of 1 bit, width 10, 3 rows: band-start (16 bytes), a plane chunk
    // of length 28 + 6 with item 17 = 0, the rows, the band end.
    Bitmap b(10, 3, 2);
    b.Set(0, 0), b.Set(9, 1), b.Set(4, 2);
    const std::string s = Print(KV_COMPRESS_NONE, {PageInput{b, {3}, 0, false}});
    const std::string want = std::string("\0\0\0\x10\0\0\0\x08\0\0\0\0\0\0\x5A\x5A", 16) +
                             std::string("\0\0\0\x22\0\0\0\x07\0\0\0\x01\0\0\x5A\x5A", 16) +
                             std::string("\0\0\0\x0C\0\x11\x01\0\0\0\0\0", 12) + std::string("\x80\0\0\x40\x08\0", 6) +
                             std::string("\0\0\0\x10\0\0\0\x09\0\0\0\0\0\0\x5A\x5A", 16);
    const size_t at = s.find("@PJL SET RESOLUTION=600\r\n");
    ASSERT_NE(at, std::string::npos);
    const std::string got = s.substr(at + 25, want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(uint8_t(got[i]), uint8_t(want[i])) << "band byte " << i;
    EXPECT_EQ(s.substr(at + 25 + want.size(), 25), "@PJL SET PAGESTATUS=END\r\n");
}

}  // namespace
