// Tests of the engine's halftoning through its table: the default screen of the
// resources, grey ramps and levels against the screen's thresholds and tone curve,
// the printed ramp of every generated screen under the engine model of dotGain.h,
// colour tiles, texture rows, resource path layout, and every kind of malformed
// halftone file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dotGain.h"
#include "resourceDesc.h"
#include "testFiles.h"
#include "imoFormat.h"
#include "imxEngine.h"
#include "imxHalftoneFile.h"

namespace {

namespace hft = imx::hft;

// Engine calls in these tests go through the function pointers of this table, so the checks cover
// the same entry points a user of the table has.
const ImxTbl &T() { return *ImxEngineTable(); }

using imotest::ReadBytes;
using imotest::ResourceDir;

// The file is truncated first, so a loop can write a shorter case over a longer one under the same
// path. The stream closes when the function returns, which puts all the bytes in the file before
// the load that follows.
void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The braces zero every field, so what is set here is the whole format: one plane of one bit. The
// load refuses a plane of 8 bits or a plane count above the format's, and some tests copy this
// format and break one field to show that.
ImoFormat Gray1Format() {
    ImoFormat f{};
    f.uID = OCM_FORMAT_GRAY1;
    f.uDepth = 1;
    f.uPlanes = 1;
    f.aPlane[0].uBits = 1;
    return f;
}

// The description the module hands to every load: one threshold screen.
constexpr ImxHtDesc kHtDesc = IMX_HT_DESC_THRESHOLD;

// The description carries its strings as addresses held in integers. Some tests overwrite w4 with
// another file name to load a different file of the same directory, and that name must stay alive
// until the load returns.
CmmDataDesc DefaultScreen() { return imotest::GeneratedResource("Halftones", "ZEVA.DEFAULT.600x600.hft"); }

// A valid halftone file of the given screen.
std::vector<uint8_t> MakeFile(uint32_t w, uint32_t h, const std::vector<uint8_t> &thr) {
    // The file is the header followed at once by the thresholds, one byte each, row by row. A 4x4
    // screen gives 32 + 16 = 48 bytes, the size the refusal messages quote. The caller must pass w
    // * h thresholds: both the buffer and the data size field come from the vector, not from w and
    // h.
    std::vector<uint8_t> f(hft::kHeaderSize + thr.size());
    std::memcpy(f.data(), hft::kMagic, 4);
    hft::Put16(&f[hft::kOffVersion], 1);
    hft::Put16(&f[hft::kOffHeaderSize], 32);
    hft::Put32(&f[hft::kOffWidth], w);
    hft::Put32(&f[hft::kOffHeight], h);
    hft::Put32(&f[hft::kOffResX], 600);
    hft::Put32(&f[hft::kOffResY], 600);
    hft::Put32(&f[hft::kOffDataSize], static_cast<uint32_t>(thr.size()));
    // The checksum covers the thresholds only. A test can therefore damage a header field and
    // still reach the check of that field, but after changing a threshold it has to compute the
    // checksum again to get past it.
    hft::Put32(&f[hft::kOffCrc], hft::Crc32(thr.data(), thr.size()));
    std::memcpy(f.data() + hft::kHeaderSize, thr.data(), thr.size());
    return f;
}

// The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 shifted by 7 - 2 = 5. The
// coordinates are relative to the plane, not the page, and must not be negative. The bound on x is
// the stride rather than cx, which is how the padding bits get read too.
bool Bit(const ImoImagePlane &p, int64_t x, int64_t y) {
    const auto *row = static_cast<const uint8_t *>(p.pData) + static_cast<size_t>(y) * p.uStride;
    return (row[x / 8] >> (7 - x % 8)) & 1;
}

// Only pixels inside cx by cy count, so stray padding bits would not show up here; the tests that
// care read the padding on their own.
size_t Dots(const ImoImagePlane &p) {
    size_t n = 0;
    for (int64_t y = 0; y < p.cy; ++y)
        for (int64_t x = 0; x < p.cx; ++x) n += Bit(p, x, y);
    return n;
}

// The image borrows the vector's storage, so the vector must neither grow nor die while the image
// is in use. The stride may exceed cx, leaving slack bytes at the end of each row. ox and oy place
// the first pixel on the page, and that position decides which thresholds it meets.
ImoImage GrayImage(std::vector<uint8_t> &rows, int64_t cx, int64_t cy, uint32_t stride, int64_t ox = 0,
                   int64_t oy = 0) {
    ImoImage img{};
    img.uFormat = OCM_FORMAT_GRAY1;
    img.ptOrg = {ox, oy};
    img.szImage = {cx, cy};
    img.uPlanes = 1;
    img.aPlane[0].uBits = 8;
    img.aPlane[0].bMarked = 1;
    img.aPlane[0].cx = cx;
    img.aPlane[0].cy = cy;
    img.aPlane[0].uStride = stride;
    img.aPlane[0].pData = rows.data();
    return img;
}

// The screen records of a halftone file, in file order, each with its tone curve
// (the identity without a tone record).
struct Record {
    // The thresholds lie row by row, w * h of them, so pixel (x, y) of the tile is thr[y * w + x].
    // The tone array is indexed by the ink asked for and gives the ink that is compared with the
    // threshold.
    uint32_t w, h, resX, resY;
    std::vector<uint8_t> thr;
    std::array<uint8_t, 256> tone;
};
// This is a reader of its own, so expected values do not come from the engine's parser. It steps
// from header to header by the size of each record and stops quietly at the first one that does
// not fit, returning what it has. It checks neither checksum nor version, and takes a record with
// neither the tone nor the diffusion magic as a screen.
std::vector<Record> Records(const std::vector<uint8_t> &file, bool *pDiffusion = nullptr) {
    std::vector<Record> out;
    size_t at = 0;
    if (pDiffusion != nullptr) *pDiffusion = false;
    // Whole headers only: the loop condition is what keeps the reads of magic and sizes below
    // inside the file.
    while (at + hft::kHeaderSize <= file.size()) {
        const uint8_t *r = &file[at];
        if (std::memcmp(r, hft::kMagicDiffusion, 4) == 0) {
            if (pDiffusion != nullptr) *pDiffusion = true;
            // A diffusion record is a bare header with no data behind it, so the step is the
            // header size alone.
            at += hft::kHeaderSize;
            continue;
        }
        if (std::memcmp(r, hft::kMagicTone, 4) == 0) {
            // A curve belongs to the screen read just before it. With no screen yet there is no
            // last element to write to, hence the test for an empty list before back() is used.
            if (out.empty() || at + hft::kHeaderSize + hft::kToneSize > file.size()) break;
            std::memcpy(out.back().tone.data(), r + hft::kHeaderSize, hft::kToneSize);
            at += hft::kHeaderSize + hft::kToneSize;
            continue;
        }
        Record rec{hft::Get32(r + hft::kOffWidth),
                   hft::Get32(r + hft::kOffHeight),
                   hft::Get32(r + hft::kOffResX),
                   hft::Get32(r + hft::kOffResY),
                   {},
                   {}};
        // Start from the identity; a tone record that follows overwrites it. A screen without a
        // curve thus keeps ink v as v, and the tests can apply tone[] without asking whether the
        // file had one.
        for (int v = 0; v < 256; ++v) rec.tone[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
        // One factor is widened first so that the product is formed in size_t and not in 32 bits,
        // where two large sides would wrap and slip past the size check below.
        size_t cells = size_t{rec.w} * rec.h;
        if (at + hft::kHeaderSize + cells > file.size()) break;
        rec.thr.assign(r + hft::kHeaderSize, r + hft::kHeaderSize + cells);
        out.push_back(std::move(rec));
        at += hft::kHeaderSize + cells;
    }
    return out;
}

// The default file is read twice: by Records for the expected values and by the engine for the
// results. The expectations use the first record, the 600 dpi one, because these tests pass a null
// host and the engine then takes that screen.
class HalftoneTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body but still run TearDown. The handle
    // may be null at that point, which the destroy call accepts.
    void SetUp() override {
        file = ReadBytes(ResourceDir() + "/Halftones/ZEVA.DEFAULT.600x600.hft");
        ASSERT_GT(file.size(), hft::kHeaderSize) << "generated screen missing in " << ResourceDir();
        std::vector<Record> recs = Records(file);
        ASSERT_FALSE(recs.empty());
        w = recs[0].w;
        h = recs[0].h;
        thr = recs[0].thr;
        tone = recs[0].tone;
        ht = T().pfnImxHalftoneCreate();
        ASSERT_NE(ht, nullptr);
        CmmDataDesc d = DefaultScreen();
        ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc), 0);
    }
    void TearDown() override { T().pfnImxHalftoneDestroy(ht); }

    uint8_t Threshold(int64_t x, int64_t y) const {
        // C++ remainders keep the sign of the dividend, so one % is not enough for origins left of
        // or above the page. With w = 64, x = -5 gives -5, then 59 after adding w; the second %
        // brings values that were already positive back into range. The 32-bit w widens to int64_t
        // here, so the arithmetic stays signed.
        int64_t xm = ((x % w) + w) % w, ym = ((y % h) + h) % h;
        return thr[static_cast<size_t>(ym * w + xm)];
    }
    // A dot of ink v at page pixel (x, y): the ink the curve renders is above the
    // threshold.
    bool Dot(int v, int64_t x, int64_t y) const { return tone[static_cast<size_t>(v)] > Threshold(x, y); }
    // The highest ink that makes no dot at (x, y).
    int Edge(int64_t x, int64_t y) const {
        // Walks up from 0 until the next ink would make a dot. With an identity curve and
        // threshold 16, ink 17 is the first dot and 16 is returned. The first dot is the only
        // change because a curve never falls, a rule the loader enforces. Since curves end at 255
        // and thresholds at 254, the result stays at 254 or below.
        int v = 0;
        while (v < 255 && !Dot(v + 1, x, y)) ++v;
        return v;
    }

    // The load takes the address of this format, so it is a member and lives as long as the
    // handle.
    ImoFormat fmt = Gray1Format();
    std::vector<uint8_t> file;
    std::vector<uint8_t> thr;
    // Curve of the first screen, applied to the ink before the comparison; the expected dots would
    // be wrong wherever the curve differs from the identity if ink were compared directly.
    std::array<uint8_t, 256> tone{};
    // Tile size of the first screen. Threshold wraps page coordinates by it, so it must be set
    // from the same record as thr.
    uint32_t w = 0, h = 0;
    // Owned by the fixture: created in SetUp, released in TearDown.
    void *ht = nullptr;
};

// Every level 0..254 appears about equally often: each level adds N/255 dots.
void ExpectBalancedLevels(const std::vector<uint8_t> &thr, const std::string &what) {
    // With 4096 cells, 4096 / 255 gives lo = 16 and hi = 17: 255 * 16 = 4080, so sixteen levels
    // hold one cell more than the others. This keeps the step from each ink level to the next even
    // before a curve is applied.
    std::vector<size_t> count(256, 0);
    for (uint8_t t : thr) ++count[t];
    // A threshold of 255 could not be passed by any 8-bit ink, since the comparison is strict, so
    // full ink would leave a hole there.
    EXPECT_EQ(count[255], 0u) << what;
    size_t lo = thr.size() / 255, hi = lo + 1;
    for (int v = 0; v < 255; ++v) {
        EXPECT_GE(count[v], lo) << what << " level " << v;
        EXPECT_LE(count[v], hi) << what << " level " << v;
    }
}

// Dots of level v on a w x h tile (torus): dot count, dots without a dot 4-neighbour,
// and 4-connected dot clusters.
struct TileStats {
    // The isolated dots are part of dots, and each one is also a cluster of its own.
    size_t dots = 0, isolated = 0, clusters = 0;
};
// Level v is compared with the thresholds directly, without a curve, so the result describes the
// bare screen. The clusters come from a flood fill with an explicit stack.
TileStats Stats(const std::vector<uint8_t> &thr, uint32_t w, uint32_t h, int v) {
    TileStats st;
    auto dot = [&](int64_t x, int64_t y) {
        // Coordinates wrap at the tile edges, as the screen repeats on the page. A dot cut by the
        // edge is thus counted once, and its pixels at the edge still find their neighbours on the
        // other side.
        x = ((x % w) + w) % w;
        y = ((y % h) + h) % h;
        return v > thr[static_cast<size_t>(y * w + x)];
    };
    std::vector<uint8_t> seen(thr.size(), 0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            if (!dot(x, y)) continue;
            ++st.dots;
            if (!dot(x - 1, y) && !dot(x + 1, y) && !dot(x, y - 1) && !dot(x, y + 1)) ++st.isolated;
            // A pixel already reached belongs to a cluster that was counted when its first pixel
            // came up. The test sits after the dot and isolation counts, which need each dot
            // whether or not it was seen.
            if (seen[static_cast<size_t>(y * w + x)]) continue;
            ++st.clusters;
            std::vector<std::pair<int64_t, int64_t>> stack{{x, y}};
            // Pixels are marked when they are pushed, not when they are popped. Otherwise a pixel
            // with several neighbours in the cluster could be stacked several times.
            seen[static_cast<size_t>(y * w + x)] = 1;
            while (!stack.empty()) {
                auto [cx, cy] = stack.back();
                stack.pop_back();
                const int64_t nb[4][2] = {{cx - 1, cy}, {cx + 1, cy}, {cx, cy - 1}, {cx, cy + 1}};
                for (const auto &n : nb) {
                    // The neighbour is wrapped here as well because the index into seen needs
                    // coordinates inside the tile; the dot lambda wraps only its own copies.
                    int64_t nx = ((n[0] % w) + w) % w, ny = ((n[1] % h) + h) % h;
                    if (!dot(nx, ny) || seen[static_cast<size_t>(ny * w + nx)]) continue;
                    seen[static_cast<size_t>(ny * w + nx)] = 1;
                    stack.push_back({nx, ny});
                }
            }
        }
    return st;
}

TEST_F(HalftoneTest, DefaultFileHoldsRoundDotScreensFor600And1200Dpi) {
    // Starts as true so that the later check also proves that Records clears the flag.
    bool diffusion = true;
    std::vector<Record> recs = Records(file, &diffusion);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_FALSE(diffusion);
    // Cell area of each screen: 106 lines per inch at 600 dpi (period 4 x 1.414
    // pixels), 141 at 1200 dpi (6 x 1.414), at 45 degrees.
    struct Case {
        // The areas follow from the periods: 4 x 1.414 squared is 32 pixels and 6 x 1.414 squared
        // is 72.
        uint32_t dpi, cellArea;
    } const cases[] = {{600, 32}, {1200, 72}};
    for (size_t i = 0; i < 2; ++i) {
        const Record &r = recs[i];
        const Case &c = cases[i];
        std::string what = std::to_string(c.dpi) + " dpi";
        EXPECT_EQ(r.resX, c.dpi);
        EXPECT_EQ(r.resY, c.dpi);
        EXPECT_GE(r.w, 64u) << "not a toy matrix";
        ExpectBalancedLevels(r.thr, what);
        // Number of halftone cells in one tile; a 64 x 64 tile at 32 pixels per cell would hold
        // 128. The cluster counts below are compared with it exactly, so the tile has to hold
        // whole cells.
        const size_t cells = size_t{r.w} * r.h / c.cellArea;
        // Clustered: from a few percent of ink on, each cell holds one dot of
        // touching pixels; past half the dots join and the holes are single.
        struct Level {
            // Lower and upper bound are both the cell count, so the number of clusters has to
            // match it exactly: fewer would mean joined dots, more would mean dots broken into
            // pieces.
            int v;
            size_t clustersMin, clustersMax;
        } const levels[] = {{16, cells, cells}, {64, cells, cells}, {100, cells, cells}};
        for (const auto &l : levels) {
            TileStats st = Stats(r.thr, r.w, r.h, l.v);
            EXPECT_GE(st.clusters, l.clustersMin) << what << " level " << l.v;
            EXPECT_LE(st.clusters, l.clustersMax) << what << " level " << l.v;
            // Written as a product to stay in integers: at most one dot in a hundred may stand
            // alone.
            EXPECT_LE(st.isolated * 100, st.dots) << what << " level " << l.v << ": isolated " << st.isolated;
        }
        // A dot is round: at a quarter of ink its cluster is about as tall as wide.
        std::vector<uint8_t> inv(r.thr.size());
        TileStats dark = Stats(r.thr, r.w, r.h, 200);
        // Holes are counted by turning the screen over. A pixel is white at level 200 when its
        // threshold is 200 or more, which is when 254 - threshold is 54 or less. Level 254 - 200 +
        // 1 = 55 on the inverted screen therefore sets exactly the white pixels.
        for (size_t k = 0; k < r.thr.size(); ++k) inv[k] = static_cast<uint8_t>(254 - r.thr[k]);
        TileStats holes = Stats(inv, r.w, r.h, 254 - 200 + 1);
        EXPECT_EQ(dark.clusters, 1u) << what << ": dark dots join into one";
        EXPECT_EQ(holes.clusters, cells) << what << ": one hole per cell";
    }
}

TEST(HalftoneFiles, FineIsBlueNoiseAndDiffusionCarriesTheRoundDotScreens) {
    const std::string dir = ResourceDir() + "/Halftones/";
    // Fine: a blue-noise screen made for each resolution. Blue noise: at a low
    // level no two dots touch, not even diagonally; the 1200 dpi screen keeps them
    // apart on paper too: no two within two pixels of each other.
    std::vector<Record> fine = Records(ReadBytes(dir + "ZEVA.FINE.600x600.hft"));
    ASSERT_EQ(fine.size(), 2u);
    struct Case {
        uint32_t dpi, minSide;
        // The distances compare as squares. A reach of 2 covers the eight touching pixels, since a
        // diagonal step is 1 + 1; a reach of 4 adds the pixels two steps along a row or column but
        // not the knight's move, which is 5. The search window of two pixels each way is enough
        // for both.
        int reach2;  // squared distance around a dot that stays white
    } const cases[] = {{600, 64, 2}, {1200, 256, 4}};
    for (size_t i = 0; i < 2; ++i) {
        const Record &r = fine[i];
        const Case &c = cases[i];
        const std::string what = "fine " + std::to_string(c.dpi);
        EXPECT_EQ(r.resX, c.dpi);
        EXPECT_EQ(r.resY, c.dpi);
        EXPECT_GE(r.w, c.minSide) << what;
        EXPECT_EQ(r.h, r.w) << what;
        ExpectBalancedLevels(r.thr, what);
        auto t = [&](int64_t x, int64_t y) {
            // The search wraps at the tile edge, so two dots that would meet where the tile
            // repeats count as touching.
            int64_t xm = ((x % r.w) + r.w) % r.w, ym = ((y % r.h) + r.h) % r.h;
            return r.thr[static_cast<size_t>(ym * r.w + xm)];
        };
        size_t touching = 0, dots = 0;
        for (int64_t y = 0; y < r.h; ++y)
            for (int64_t x = 0; x < r.w; ++x) {
                // Thresholds 0 to 7 are the dots of level 8, roughly 3 percent of the cells. The
                // screen is read without its curve here.
                if (t(x, y) >= 8) continue;
                ++dots;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx)
                        if ((dx || dy) && dx * dx + dy * dy <= c.reach2 && t(x + dx, y + dy) < 8) ++touching;
            }
        // Keeps the next check from passing on a nearly empty tile. Eight levels of about N / 255
        // dots each exceed 400 only from around 12750 cells upwards.
        EXPECT_GT(dots, 400u) << what;
        EXPECT_EQ(touching, 0u) << what;
    }

    // Starts as false, the opposite of the expected result, so a flag that was never written would
    // be noticed.
    bool diffusion = false;
    std::vector<Record> diff = Records(ReadBytes(dir + "ZEVA.DIFFUSION.600x600.hft"), &diffusion);
    std::vector<Record> dflt = Records(ReadBytes(dir + "ZEVA.DEFAULT.600x600.hft"));
    EXPECT_TRUE(diffusion);
    ASSERT_EQ(diff.size(), dflt.size());
    // Only the thresholds have to agree between the two files. The curves are not compared, since
    // an image diffused and an image screened need not share one.
    for (size_t i = 0; i < diff.size(); ++i) EXPECT_EQ(diff[i].thr, dflt[i].thr) << "screen " << i;
}

// Each pixel is compared with a threshold looked up at its page position, origin included. Two
// images that meet on a page then continue one pattern, whatever their own origins are.
TEST_F(HalftoneTest, RampMatchesScreenBitForBitAtAnyOrigin) {
    // A horizontal ramp, each level 3 pixels wide, 300 rows, odd width and a stride with slack.
    const int64_t cx = 256 * 3 + 5, cy = 300;
    // Here cx is 773 and the stride 784. The slack bytes hold ink 0xEE, not white, so reading a
    // row with the wrong stride shows up as wrong dots.
    const uint32_t stride = static_cast<uint32_t>(cx + 11);
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * cy, 0xEE);
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            rows[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(std::min<int64_t>(x / 3, 255));
    struct Origin {
        // The second origin is odd in x, the third is negative in both directions, and the last
        // lies far down the page.
        int64_t x, y;
    } const origins[] = {{0, 0}, {37, 1000}, {-5, -130}, {4800, 6500}};
    for (const auto &o : origins) {
        ImoImage img = GrayImage(rows, cx, cy, stride, o.x, o.y);
        ImoTexture tex{};
        ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), 0);
        EXPECT_EQ(tex.uFormat, OCM_FORMAT_GRAY1);
        EXPECT_EQ(tex.ptOrg.x, o.x);
        EXPECT_EQ(tex.ptOrg.y, o.y);
        ASSERT_EQ(tex.uPlanes, 1u);
        const ImoImagePlane &p = tex.aPlane[0];
        EXPECT_EQ(p.uBits, 1);
        EXPECT_EQ(p.ucPlaneFlags, 0);
        EXPECT_EQ(p.bMarked, 1u);
        EXPECT_EQ(p.cx, cx);
        EXPECT_EQ(p.cy, cy);
        // Texture rows are padded to whole 32-bit words: (773 + 31) / 32 = 25 words, or 100 bytes.
        // That leaves 800 - 773 = 27 padding bits, which the loop below requires to be zero.
        EXPECT_EQ(p.uStride, (cx + 31) / 32 * 4);
        size_t mismatches = 0;
        for (int64_t y = 0; y < cy; ++y) {
            for (int64_t x = 0; x < cx; ++x) {
                bool want = Dot(rows[static_cast<size_t>(y * stride + x)], o.x + x, o.y + y);
                // The count goes up only for a real mismatch, because && stops before the
                // increment otherwise. At most five are printed, while the total is still checked
                // after the loop.
                if (Bit(p, x, y) != want && mismatches++ < 5)
                    ADD_FAILURE() << "origin " << o.x << "," << o.y << " pixel " << x << "," << y << " found "
                                  << Bit(p, x, y) << " expected " << want;
            }
            const auto *row = static_cast<const uint8_t *>(p.pData) + static_cast<size_t>(y) * p.uStride;
            for (int64_t x = cx; x < int64_t{p.uStride} * 8; ++x)
                ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, 0) << "padding bit " << x << " of row " << y;
        }
        EXPECT_EQ(mismatches, 0u);
        // Coverage follows the ramp: each band of 16 levels within 2% of its mean
        // ink as the curve renders it.
        for (int band = 0; band < 16; ++band) {
            // A band is 16 levels of 3 columns each, 48 columns by 300 rows or 14400 pixels, so 2%
            // allows 288 dots either way. Sixteen bands cover 768 columns; the last five, all full
            // ink, are left out.
            size_t dots = 0, px = 0;
            double ink = 0;
            for (int64_t x = band * 48; x < (band + 1) * 48; ++x)
                for (int64_t y = 0; y < cy; ++y) {
                    dots += Bit(p, x, y);
                    // The sum uses the ink after the curve, since that is what the dots are meant
                    // to cover.
                    ink += tone[rows[static_cast<size_t>(y * stride + x)]];
                    ++px;
                }
            EXPECT_NEAR(static_cast<double>(dots) / px, ink / px / 255.0, 0.02) << "band " << band;
        }
        T().pfnImxTextureFree(&tex);
        // Free also clears the pointer, which lets the same texture be freed again without harm.
        EXPECT_EQ(tex.aPlane[0].pData, nullptr);
    }
}

TEST_F(HalftoneTest, EveryProcessorPathGivesTheSameBits) {
    // Random ink near the thresholds (the highest ink that makes no dot there, one
    // above, one below) and anywhere,
    // widths around every step of the wide kernels, odd origins.
    uint32_t seed = 12345;
    // A fixed seed makes a failure repeat exactly. The multiplication wraps in 32 bits on purpose,
    // and the value handed out is the upper half: in such a generator the low bits repeat after
    // very short cycles.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    // One below, at and one above 8, 16, 32 and 64 pixels, plus longer rows that leave a
    // remainder, such as 1029 = 1024 + 5. The remainder is handled apart from the full steps, so
    // both have to be reached.
    const int64_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 1029};
    // The setting is made on the engine itself, not on a host or a halftone set. The loop ends
    // with "auto", so that is the last valid choice set.
    for (const char *path : {"portable", "ssse3", "auto"}) {
        ASSERT_EQ(ImxEngineSetOption("cpuPaths", path), 0);
        for (int64_t cx : widths) {
            // The origin moves with the width, so the rows of different widths start at different
            // columns of the tile.
            const int64_t cy = 5, ox = 3 + cx, oy = 11;
            const uint32_t stride = static_cast<uint32_t>(cx + 3);
            std::vector<uint8_t> rows(static_cast<size_t>(stride) * cy);
            for (int64_t y = 0; y < cy; ++y)
                for (int64_t x = 0; x < cx; ++x) {
                    int t = Edge(ox + x, oy + y), r = static_cast<int>(next() % 4);
                    // A quarter of the pixels gets each case. Ink t and t - 1 must stay white and
                    // t + 1 must print, so a comparison off by one or made with the wrong sign
                    // fails at once. Random ink fills the last quarter; t - 1 can be -1 and is
                    // clamped to 0.
                    int v = r == 0 ? t : r == 1 ? t + 1 : r == 2 ? t - 1 : static_cast<int>(next() % 256);
                    rows[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            ImoImage img = GrayImage(rows, cx, cy, stride, ox, oy);
            ImoTexture tex{};
            ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), 0);
            size_t wrong = 0, any = 0;
            for (int64_t y = 0; y < cy; ++y) {
                for (int64_t x = 0; x < cx; ++x) {
                    bool want = Dot(rows[static_cast<size_t>(y * stride + x)], ox + x, oy + y);
                    any += want;
                    wrong += Bit(tex.aPlane[0], x, y) != want;
                }
                // Set padding bits count as wrong too, since a wide kernel writes whole groups of
                // bits and has to mask those past the width.
                for (int64_t x = cx; x < int64_t{tex.aPlane[0].uStride} * 8; ++x) wrong += Bit(tex.aPlane[0], x, y);
            }
            EXPECT_EQ(wrong, 0u) << path << " width " << cx;
            // The mark must tell the truth in both directions: set when at least one dot was made
            // and clear when there was none, which the narrow widths can produce.
            EXPECT_EQ(tex.aPlane[0].bMarked, any != 0 ? 1u : 0u) << path << " width " << cx;
            T().pfnImxTextureFree(&tex);
        }
    }
    // One dot in the last pixel of a wide step marks the texture.
    for (const char *path : {"portable", "ssse3", "auto"}) {
        ASSERT_EQ(ImxEngineSetOption("cpuPaths", path), 0);
        std::vector<uint8_t> rows(64, 0);
        // Pixel 31 is the last one of a 32-pixel step, and the rest of the row is white. A mark
        // gathered from only part of a step, or reset by the white step after it, would be lost.
        // Full ink prints at any threshold, so exactly one dot is expected.
        rows[31] = 255;
        ImoImage img = GrayImage(rows, 64, 1, 64);
        ImoTexture tex{};
        ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), 0);
        EXPECT_EQ(tex.aPlane[0].bMarked, 1u) << path;
        EXPECT_EQ(Dots(tex.aPlane[0]), 1u) << path;
        T().pfnImxTextureFree(&tex);
    }
    // An unknown path name is refused rather than ignored.
    EXPECT_EQ(ImxEngineSetOption("cpuPaths", "sse9"), -1);
}

TEST_F(HalftoneTest, LevelsZeroAndFullAndExactCoverageOfOneTile) {
    struct Case {
        uint8_t level;
    } const cases[] = {{0}, {1}, {64}, {128}, {254}, {255}};
    for (const auto &c : cases) {
        // An image of exactly one tile at origin 0, 0 meets each threshold once. The number of
        // dots is then just the number of thresholds below the rendered ink and does not depend on
        // how they are arranged.
        std::vector<uint8_t> rows(static_cast<size_t>(w) * h, c.level);
        ImoImage img = GrayImage(rows, w, h, w);
        ImoTexture tex{};
        ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), 0);
        size_t expect = 0;
        for (uint8_t t : thr) expect += tone[c.level] > t;
        EXPECT_EQ(Dots(tex.aPlane[0]), expect) << "level " << int(c.level);
        // Level 1 must be marked as well, so the curve may not round the faintest ink down to
        // white.
        EXPECT_EQ(tex.aPlane[0].bMarked, c.level != 0 ? 1u : 0u) << "level " << int(c.level);
        if (c.level == 0) {
            EXPECT_EQ(expect, 0u);
        }
        if (c.level == 255) {
            EXPECT_EQ(expect, thr.size());
        }
        T().pfnImxTextureFree(&tex);
    }
}

TEST_F(HalftoneTest, ColourTextureIsOneTileOfTheScreen) {
    for (uint64_t level : {0ull, 100ull, 255ull}) {
        // The ink of a single-plane format goes in the first element; the others are zero.
        uint64_t colour[3] = {level, 0, 0};
        ImoTexture tex{};
        // An address is passed for the last argument here, while other tests pass null. The call
        // accepts both.
        int sentinel = 0;
        ASSERT_EQ(T().pfnImxHalftoneTextureColor(ht, nullptr, colour, &tex, &sentinel), 0);
        EXPECT_EQ(tex.uFormat, OCM_FORMAT_GRAY1);
        EXPECT_EQ(tex.ptOrg.x, 0);
        EXPECT_EQ(tex.ptOrg.y, 0);
        ASSERT_EQ(tex.uPlanes, 1u);
        const ImoImagePlane &p = tex.aPlane[0];
        ASSERT_EQ(p.cx, int64_t{w});
        ASSERT_EQ(p.cy, int64_t{h});
        EXPECT_EQ(p.bMarked, level != 0 ? 1u : 0u);
        size_t wrong = 0;
        // The tile starts at page position 0, 0, so plane coordinates serve directly as page
        // coordinates for Dot.
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) wrong += Bit(p, x, y) != Dot(static_cast<int>(level), x, y);
        EXPECT_EQ(wrong, 0u) << "level " << level;
        T().pfnImxTextureFree(&tex);
    }
    // 256 is the first value that does not fit an 8-bit ink level. The call must refuse it, not
    // cut it down to 0.
    uint64_t bad[3] = {256, 0, 0};
    ImoTexture tex{};
    EXPECT_EQ(T().pfnImxHalftoneTextureColor(ht, nullptr, bad, &tex, nullptr), -10);
    EXPECT_EQ(tex.aPlane[0].pData, nullptr) << "a refused texture stays untouched";
}

TEST_F(HalftoneTest, BadImagesAreRefusedAndTextureKept) {
    std::vector<uint8_t> rows(64 * 8, 10);
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one breaks
        // a single property of an otherwise valid 64 x 8 image, so that property is the reason for
        // the refusal.
        void (*mutate)(ImoImage &);
    } const cases[] = {
        {"1-bit plane", [](ImoImage &i) { i.aPlane[0].uBits = 1; }},
        {"24-bit plane", [](ImoImage &i) { i.aPlane[0].uBits = 24; }},
        {"no planes", [](ImoImage &i) { i.uPlanes = 0; }},
        {"more planes than the set",
         [](ImoImage &i) {
             // The second plane is a copy of the valid first one, which leaves the count as the
             // only thing wrong.
             i.uPlanes = 2;
             i.aPlane[1] = i.aPlane[0];
         }},
        {"no rows", [](ImoImage &i) { i.aPlane[0].pData = nullptr; }},
        {"stride below width", [](ImoImage &i) { i.aPlane[0].uStride = 63; }},
        {"negative width", [](ImoImage &i) { i.aPlane[0].cx = -1; }},
    };
    for (const auto &c : cases) {
        ImoImage img = GrayImage(rows, 64, 8, 64);
        c.mutate(img);
        ImoTexture tex{};
        // A marker value the engine would not write for this format. Finding it again shows that a
        // refused call did not begin filling the texture.
        tex.uFormat = 0x1234;
        EXPECT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), -10) << c.what;
        EXPECT_EQ(tex.uFormat, 0x1234u) << c.what;
    }
    // Plane rows 0 mean the image's height.
    ImoImage img = GrayImage(rows, 64, 8, 64);
    // The image size still says 8 rows, and that is the height the texture must get.
    img.aPlane[0].cy = 0;
    ImoTexture tex{};
    ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), 0);
    EXPECT_EQ(tex.aPlane[0].cy, 8);
    T().pfnImxTextureFree(&tex);
}

TEST(HalftoneSet, WithoutScreenOrWithBadArgumentsNothingIsMade) {
    void *ht = T().pfnImxHalftoneCreate();
    ASSERT_NE(ht, nullptr);
    std::vector<uint8_t> rows(16, 200);
    ImoImage img = GrayImage(rows, 4, 4, 4);
    ImoTexture tex{};
    // The image itself is valid, and the refusal is due only to the set having no screen yet. The
    // colour call below has to refuse for the same reason.
    EXPECT_EQ(T().pfnImxHalftoneTextureImage(ht, nullptr, &img, &tex), -10);
    uint64_t colour[3] = {9, 0, 0};
    EXPECT_EQ(T().pfnImxHalftoneTextureColor(ht, nullptr, colour, &tex, nullptr), -10);

    ImoFormat fmt = Gray1Format();
    CmmDataDesc d = DefaultScreen();
    // Each of these calls spoils one argument and keeps the rest valid. None of them may succeed,
    // so the set is still empty when the last load of the test is made.
    EXPECT_EQ(T().pfnImxHalftoneLoad(nullptr, &d, &fmt, 1, &kHtDesc), -10);
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, nullptr, 1, &kHtDesc), -10);
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 0, &kHtDesc), -10);
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 2, &kHtDesc), -10) << "more planes than the format";
    ImoFormat gray8 = fmt;
    gray8.aPlane[0].uBits = 8;
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, &gray8, 1, &kHtDesc), -10) << "output must be 1 bit";
    // Differs from the threshold description used elsewhere, so the load must refuse it as a kind
    // of screen it does not handle.
    const uint32_t otherKind[2] = {1, 1};
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, otherKind), -10);
    CmmDataDesc object{};
    object.uKind = IMX_DATALOC_OBJECT;
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &object, &fmt, 1, &kHtDesc), -10);
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, nullptr), 0) << "no description: the default";
    T().pfnImxHalftoneDestroy(ht);
    T().pfnImxHalftoneDestroy(nullptr);
}

// The set is loaded once per file and then used at different resolutions. The screen is therefore
// chosen at each texture call from the host passed with it, not at load time.
TEST(HalftoneFiles, HostResolutionPicksTheScreenMadeForIt) {
    void *host = ImxEngineHostOpen(1);
    ASSERT_NE(host, nullptr);
    ImoFormat fmt = Gray1Format();
    for (const char *name : {"ZEVA.DEFAULT.600x600.hft", "ZEVA.FINE.600x600.hft"}) {
        std::vector<Record> recs = Records(ReadBytes(ResourceDir() + "/Halftones/" + name));
        ASSERT_EQ(recs.size(), 2u) << name;
        void *ht = T().pfnImxHalftoneCreate();
        CmmDataDesc d = DefaultScreen();
        d.w4 = reinterpret_cast<uintptr_t>(name);
        ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc), 0) << name;
        struct Case {
            // The list returns to 600 after 1200 to show that the choice follows the host and does
            // not stick to the screen used last.
            const char *resolution;  // null: no host at all
            size_t record;
            uint32_t dpi;
        } const cases[] = {{nullptr, 0, 600}, {"600", 0, 600}, {"1200", 1, 1200}, {"600", 0, 600}};
        for (const auto &c : cases) {
            void *hHost = nullptr;
            if (c.resolution != nullptr) {
                ASSERT_EQ(ImxEngineHostSetOption(host, "resolution", c.resolution), 0);
                hHost = host;
            }
            const Record &r = recs[c.record];
            std::string what = std::string(name) + " " + (c.resolution != nullptr ? c.resolution : "no host");
            EXPECT_EQ(r.resX, c.dpi) << what;
            EXPECT_EQ(r.resY, c.dpi) << what;
            // A colour tile is one tile of the chosen screen, with its curve.
            uint64_t colour[3] = {90, 0, 0};
            ImoTexture tex{};
            ASSERT_EQ(T().pfnImxHalftoneTextureColor(ht, hHost, colour, &tex, nullptr), 0) << what;
            ASSERT_EQ(tex.aPlane[0].cx, int64_t{r.w}) << what;
            ASSERT_EQ(tex.aPlane[0].cy, int64_t{r.h}) << what;
            size_t wrong = 0;
            for (uint32_t y = 0; y < r.h; ++y)
                for (uint32_t x = 0; x < r.w; ++x)
                    wrong += Bit(tex.aPlane[0], x, y) != (r.tone[90] > r.thr[y * r.w + x]);
            EXPECT_EQ(wrong, 0u) << what;
            T().pfnImxTextureFree(&tex);
            // An image at an odd origin follows the same screen.
            const int64_t cx = 301, cy = 37, ox = 1001, oy = 77;
            std::vector<uint8_t> rows(static_cast<size_t>(cx * cy));
            // 7 has no common factor with 256, so each run of 256 pixels goes through all the ink
            // levels once before repeating.
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7);
            ImoImage img = GrayImage(rows, cx, cy, static_cast<uint32_t>(cx), ox, oy);
            ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, hHost, &img, &tex), 0) << what;
            wrong = 0;
            // The origin is positive here, so a single remainder is enough to find the threshold,
            // unlike in the fixture's lookup.
            for (int64_t y = 0; y < cy; ++y)
                for (int64_t x = 0; x < cx; ++x)
                    wrong += Bit(tex.aPlane[0], x, y) != (r.tone[rows[static_cast<size_t>(y * cx + x)]] >
                                                          r.thr[((oy + y) % r.h) * r.w + (ox + x) % r.w]);
            EXPECT_EQ(wrong, 0u) << what;
            T().pfnImxTextureFree(&tex);
        }
        T().pfnImxHalftoneDestroy(ht);
    }
    ImxEngineHostClose(host);
}

// A horizontal ink ramp 0..255 halftoned through a file's screen for a host at a
// resolution: the share of dots without a dot 4-neighbour, and the tone error, the
// mean absolute difference between the ramp as the screen's curve renders it and
// its halftone, each averaged over a box of `box` pixels (in levels of 0..255).
struct RampQuality {
    // Both stay at -1 when the file could not be loaded or halftoned. Callers have to check for
    // that before comparing with an upper bound, which -1 would pass.
    double isolated, toneError;
};
RampQuality Ramp(const char *name, const char *dpi, int box) {
    void *ht = T().pfnImxHalftoneCreate();
    const CmmDataDesc d = imotest::GeneratedResource("Halftones", name);
    ImoFormat fmt = Gray1Format();
    RampQuality q{-1, -1};
    void *host = ImxEngineHostOpen(1);
    ImxEngineHostSetOption(host, "resolution", dpi);
    if (T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc) == 0) {
        // Six columns per level over 256 levels give 1536 columns, so x / 6 runs from 0 to 255
        // exactly.
        const int64_t cx = 256 * 6, cy = 240;
        std::vector<uint8_t> rows(static_cast<size_t>(cx * cy));
        for (int64_t y = 0; y < cy; ++y)
            for (int64_t x = 0; x < cx; ++x) rows[static_cast<size_t>(y * cx + x)] = static_cast<uint8_t>(x / 6);
        std::vector<Record> recs = Records(ReadBytes(ResourceDir() + "/Halftones/" + name));
        // The curve must be that of the screen the engine picks for this resolution. The first
        // record serves as the start value, and the loop replaces it when a record's resolution
        // matches the text of dpi.
        std::array<uint8_t, 256> tone = recs.empty() ? std::array<uint8_t, 256>{} : recs[0].tone;
        for (const Record &r : recs)
            if (std::to_string(r.resX) == dpi) tone = r.tone;
        // The reference for the tone error is a copy. The engine must still be given the ink
        // before the curve, because it applies the curve itself.
        std::vector<uint8_t> ink = rows;
        for (uint8_t &v : ink) v = tone[v];
        ImoImage img = GrayImage(rows, cx, cy, static_cast<uint32_t>(cx));
        ImoTexture tex{};
        if (T().pfnImxHalftoneTextureImage(ht, host, &img, &tex) == 0) {
            const ImoImagePlane &p = tex.aPlane[0];
            size_t dots = 0, isolated = 0;
            // Sums over boxes by an integral image of (dot * 255 - ink).
            std::vector<double> sum(static_cast<size_t>((cx + 1) * (cy + 1)), 0.0);
            auto at = [&](int64_t x, int64_t y) -> double & { return sum[static_cast<size_t>(y * (cx + 1) + x)]; };
            for (int64_t y = 0; y < cy; ++y)
                for (int64_t x = 0; x < cx; ++x) {
                    bool b = Bit(p, x, y);
                    if (b) {
                        ++dots;
                        // Here the image edge ends the search and nothing wraps, since a ramp does
                        // not repeat. A dot at the edge is judged by the neighbours it has.
                        bool n = (x > 0 && Bit(p, x - 1, y)) || (x + 1 < cx && Bit(p, x + 1, y)) ||
                                 (y > 0 && Bit(p, x, y - 1)) || (y + 1 < cy && Bit(p, x, y + 1));
                        isolated += !n;
                    }
                    // Each entry holds the sum of dot minus ink over everything above and to the
                    // left. The two neighbouring sums overlap in the diagonal one, which is
                    // subtracted once. Row by row, left to right is the required order, as each
                    // entry reads three earlier ones.
                    at(x + 1, y + 1) = (b ? 255.0 : 0.0) - ink[static_cast<size_t>(y * cx + x)] + at(x, y + 1) +
                                       at(x + 1, y) - at(x, y);
                }
            double err = 0;
            size_t boxes = 0;
            // The box slides by one pixel, so boxes overlap and no single alignment with the
            // screen decides the result. With a box of 16 there are 1521 * 225 = 342225 of them.
            for (int64_t y = 0; y + box <= cy; ++y)
                for (int64_t x = 0; x + box <= cx; ++x) {
                    // Four corner values give the sum over a box of any size. Dividing its
                    // absolute value by the box area gives the mean error in levels: a 16 x 16 box
                    // with one dot too many is off by 255 / 256, about one level.
                    double v = at(x + box, y + box) - at(x, y + box) - at(x + box, y) + at(x, y);
                    err += std::abs(v) / (box * box);
                    ++boxes;
                }
            q = {static_cast<double>(isolated) / static_cast<double>(dots), err / static_cast<double>(boxes)};
            T().pfnImxTextureFree(&tex);
        }
    }
    // Both handles are released here on each path, including the ones where the load or the
    // halftoning was refused.
    ImxEngineHostClose(host);
    T().pfnImxHalftoneDestroy(ht);
    return q;
}

TEST(HalftoneQuality, RoundDotKeepsDotsTogetherAndTheToneOfARamp) {
    // Boxes of two periods of the screen along the page axes: 2 x 8 pixels at 600
    // dpi, 2 x 12 at 1200 (boxes of other sizes cut dots and measure the cut).
    struct Case {
        const char *file, *dpi;
        int box;
        // The first bound is a share of the dots, so 0.005 means one dot in two hundred; the
        // second is in ink levels out of 255.
        double maxIsolated, maxToneError;
    } const cases[] = {
        {"ZEVA.DEFAULT.600x600.hft", "600", 16, 0.005, 0.75},
        {"ZEVA.DEFAULT.600x600.hft", "1200", 24, 0.002, 0.55},
    };
    for (const auto &c : cases) {
        RampQuality q = Ramp(c.file, c.dpi, c.box);
        std::printf("%s at %s dpi: isolated %.2f %%, tone error %.2f levels\n", c.file, c.dpi, 100 * q.isolated,
                    q.toneError);
        // Rules out the -1 of a ramp that was never halftoned, which would otherwise satisfy both
        // upper bounds.
        ASSERT_GE(q.isolated, 0) << c.file << " not halftoned";
        EXPECT_LE(q.isolated, c.maxIsolated) << c.file << " " << c.dpi;
        EXPECT_LE(q.toneError, c.maxToneError) << c.file << " " << c.dpi;
    }
    // The blue noise of Fine, for comparison, places single dots.
    RampQuality fine = Ramp("ZEVA.FINE.600x600.hft", "600", 16);
    std::printf("ZEVA.FINE.600x600.hft at 600 dpi: isolated %.2f %%, tone error %.2f levels\n", 100 * fine.isolated,
                fine.toneError);
    // Lower bounds this time. They show that the two measures really tell a clustered screen from
    // a dispersed one, and that the limits above are not met by just any screen.
    EXPECT_GT(fine.isolated, 0.05);
    EXPECT_GT(fine.toneError, 1.0);
}

// The printed coverage of every ink level 0..255 under the engine model of
// dotGain.h, of what the engine halftones for a host at dpi: one tile of the
// screen (its colour texture) or, with a diffusion record, a flat 256 x 256 image
// diffused (less its first 16 rows, where the error builds up, and a 2-pixel rim).
std::array<double, 256> PrintedRamp(const char *name, uint32_t dpi, bool diffusion) {
    std::array<double, 256> p{};
    // -1 marks a level that was not printed. If the load or a texture call fails, the remaining
    // entries keep it, and the caller looks for negative values first.
    p.fill(-1);
    const imx::gen::PrintModel model(imx::gen::SpotFor(dpi));
    void *ht = T().pfnImxHalftoneCreate();
    CmmDataDesc d = DefaultScreen();
    d.w4 = reinterpret_cast<uintptr_t>(name);
    ImoFormat fmt = Gray1Format();
    if (T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc) == 0) {
        const std::string res = std::to_string(dpi);
        std::vector<uint8_t> dots, ink(256 * 256);
        for (int v = 0; v < 256; ++v) {
            // A new host for each level, because a host carries the diffusion error from one image
            // to the next. Nothing left over from the previous level can then reach this one.
            void *host = ImxEngineHostOpen(1);
            ImxEngineHostSetOption(host, "resolution", res.c_str());
            ImoTexture tex{};
            int32_t rc = 0;
            if (diffusion) {
                std::fill(ink.begin(), ink.end(), static_cast<uint8_t>(v));
                ImoImage img = GrayImage(ink, 256, 256, 256);
                rc = T().pfnImxHalftoneTextureImage(ht, host, &img, &tex);
            } else {
                uint64_t colour[3] = {static_cast<uint64_t>(v), 0, 0};
                rc = T().pfnImxHalftoneTextureColor(ht, host, colour, &tex, nullptr);
            }
            // The texture is still read after this, so its rows do not depend on the host being
            // open.
            ImxEngineHostClose(host);
            // A refused call leaves no rows behind, so there is nothing to free before leaving the
            // loop.
            if (rc != 0) break;
            const ImoImagePlane &pl = tex.aPlane[0];
            const size_t w = static_cast<size_t>(pl.cx), h = static_cast<size_t>(pl.cy);
            // The model takes one byte per pixel, so the packed bits are spread out first.
            dots.assign(w * h, 0);
            for (size_t y = 0; y < h; ++y)
                for (size_t x = 0; x < w; ++x)
                    dots[y * w + x] = Bit(pl, static_cast<int64_t>(x), static_cast<int64_t>(y));
            // A screen's tile repeats without a seam and is measured whole. A diffused image does
            // not repeat, so only a window inside it is measured: spots of dots beyond its edge
            // are not there to add their share, and the first rows have not settled.
            p[static_cast<size_t>(v)] = diffusion ? model.Coverage(dots.data(), w, h, 2, 16, w - 2, h - 2, false)
                                                  : model.TileCoverage(dots.data(), w, h);
            T().pfnImxTextureFree(&tex);
        }
    }
    T().pfnImxHalftoneDestroy(ht);
    return p;
}

TEST(HalftoneQuality, PrintedRampIsLinearInInkWithTheCurves) {
    // The model's spot spans 1.4 pixel pitches at 600 dpi: a lone dot prints half
    // as much again as its cell, and the first levels of a screen print far more
    // than their share. With each screen's curve the printed ramp is linear within
    // these bounds (levels of 0..255); at 1200 dpi one level of ink adds several
    // levels of print at the light end, which bounds the largest error there.
    struct Case {
        const char *file;
        uint32_t dpi;
        bool diffusion;
        // Both bounds are in ink levels: the largest deviation at a single level and the mean over
        // the ramp.
        double maxError, meanError;
    } const cases[] = {
        {"ZEVA.DEFAULT.600x600.hft", 600, false, 1.0, 0.5},  {"ZEVA.DEFAULT.600x600.hft", 1200, false, 3.5, 0.75},
        {"ZEVA.FINE.600x600.hft", 600, false, 1.0, 0.5},     {"ZEVA.FINE.600x600.hft", 1200, false, 3.5, 1.25},
        {"ZEVA.DIFFUSION.600x600.hft", 600, true, 2.5, 0.6}, {"ZEVA.DIFFUSION.600x600.hft", 1200, true, 3.5, 1.5},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.file) + " at " + std::to_string(c.dpi) + " dpi";
        const std::array<double, 256> printed = PrintedRamp(c.file, c.dpi, c.diffusion);
        ASSERT_GE(*std::min_element(printed.begin(), printed.end()), 0.0) << what << " not halftoned";
        // The two ends have to be exact, without tolerance: no ink gives bare paper and full ink
        // gives full coverage.
        EXPECT_EQ(printed[0], 0.0) << what;
        EXPECT_EQ(printed[255], 1.0) << what;
        const imx::gen::RampError after = imx::gen::RampDeviation(printed);
        // The same screen without its curve: far from linear.
        std::vector<Record> recs = Records(ReadBytes(ResourceDir() + "/Halftones/" + c.file));
        // Points into recs, which must stay unchanged as long as r is used.
        const Record *r = nullptr;
        for (const Record &rec : recs)
            if (rec.resX == c.dpi) r = &rec;
        ASSERT_NE(r, nullptr) << what;
        const imx::gen::PrintModel model(imx::gen::SpotFor(c.dpi));
        // The thresholds alone go into the model, so this is the ramp the same screen would print
        // if ink were compared with them directly.
        const imx::gen::RampError raw = imx::gen::RampDeviation(model.ScreenCoverage(r->thr.data(), r->w, r->h));
        std::printf("%s: printed ramp off linear by max %.2f, mean %.2f levels (screen without curve %.2f, %.2f)\n",
                    what.c_str(), after.max, after.mean, raw.max, raw.mean);
        EXPECT_LE(after.max, c.maxError) << what;
        EXPECT_LE(after.mean, c.meanError) << what;
        // The comparison with the bare screen holds for screened output only. In the diffusion
        // file the thresholds are not what produces the image dots, so raw serves just as a
        // printed figure there.
        if (!c.diffusion) {
            // A relative bound: with a mean error of 0.5 after the curve, the bare screen has to
            // be off by more than 2.5 levels.
            EXPECT_GT(raw.mean, 5 * after.mean) << what << ": the curve makes the difference";
            // More ink may never print lighter. Equal neighbours are allowed, since a curve can
            // map two levels to the same value.
            for (size_t v = 1; v < 256; ++v) EXPECT_GE(printed[v], printed[v - 1]) << what << " level " << v;
        }
    }
}

// ---- Error diffusion ----

class DiffusionTest : public ::testing::Test {
protected:
    // The host is opened without setting a resolution and the tests rely on the engine then using
    // the first screen's curve, the same one kept in tone.
    void SetUp() override {
        ht = T().pfnImxHalftoneCreate();
        const CmmDataDesc d = imotest::GeneratedResource("Halftones", "ZEVA.DIFFUSION.600x600.hft");
        ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc), 0);
        host = ImxEngineHostOpen(1);
        std::vector<Record> recs = Records(ReadBytes(ResourceDir() + "/Halftones/ZEVA.DIFFUSION.600x600.hft"));
        ASSERT_FALSE(recs.empty());
        tone = recs[0].tone;  // images at 600 dpi are diffused with the first screen's curve
    }
    void TearDown() override {
        T().pfnImxHalftoneDestroy(ht);
        ImxEngineHostClose(host);
    }
    // The bits of an image halftoned in bands of `band` rows, as one page.
    std::vector<uint8_t> Halftone(std::vector<uint8_t> &ink, int64_t cx, int64_t cy, int64_t band, void *h) {
        // The result holds one byte per pixel for the whole page, so runs with different band
        // heights can be compared directly as vectors.
        std::vector<uint8_t> bits(static_cast<size_t>(cx * cy));
        for (int64_t y = 0; y < cy; y += band) {
            // The last band may be shorter: 300 rows in bands of 37 make eight full bands and one
            // of 4 rows.
            const int64_t rows = std::min(band, cy - y);
            // The origin row is the band's place on the page. Continuing where the last band
            // ended, or starting again at 0, is how a band shows that it goes on with a page or
            // begins a new one.
            ImoImage img = GrayImage(ink, cx, rows, static_cast<uint32_t>(cx), 0, y);
            // GrayImage points at the start of the ink, so the pointer is moved to the first row
            // of this band.
            img.aPlane[0].pData = &ink[static_cast<size_t>(y * cx)];
            ImoTexture tex{};
            // EXPECT and not ASSERT, because gtest's fatal assertions work only in functions that
            // return void.
            EXPECT_EQ(T().pfnImxHalftoneTextureImage(ht, h, &img, &tex), 0);
            for (int64_t r = 0; r < rows; ++r)
                for (int64_t x = 0; x < cx; ++x) bits[static_cast<size_t>((y + r) * cx + x)] = Bit(tex.aPlane[0], x, r);
            T().pfnImxTextureFree(&tex);
        }
        return bits;
    }
    ImoFormat fmt = Gray1Format();
    void *ht = nullptr;
    void *host = nullptr;
    std::array<uint8_t, 256> tone{};
};

TEST_F(DiffusionTest, FlatLevelsKeepTheirCoverageAndWhiteAndBlackStayClean) {
    struct Case {
        uint8_t level;
        // The share is of 256 x 256 = 65536 pixels, so 0.0015 allows about 98 dots. Levels 0 and
        // 255 allow none at all.
        double tolerance;  // share of pixels (the first rows gather error before a dot of a faint level)
    } const cases[] = {{0, 0},       {1, 0.0015},  {10, 0.002},   {64, 0.003},
                       {128, 0.003}, {200, 0.003}, {254, 0.0015}, {255, 0}};
    for (const auto &c : cases) {
        const int64_t n = 256;
        std::vector<uint8_t> ink(static_cast<size_t>(n * n), c.level);
        std::vector<uint8_t> bits = Halftone(ink, n, n, n, host);
        size_t dots = 0;
        for (uint8_t b : bits) dots += b;
        // The target is the level after the curve, as diffusion spreads the rendered ink and not
        // the ink asked for.
        EXPECT_NEAR(static_cast<double>(dots) / (n * n), tone[c.level] / 255.0, c.tolerance)
            << "level " << int(c.level) << " rendered as " << int(tone[c.level]);
    }
    // Paper white next to grey gets no dot; full ink next to light grey no hole.
    const int64_t cx = 200, cy = 64;
    std::vector<uint8_t> ink(static_cast<size_t>(cx * cy));
    // Four stripes: white, mid grey, full ink and light grey, each 50 columns wide. White and
    // black both border on a grey whose leftover error could spill over into them.
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            ink[static_cast<size_t>(y * cx + x)] = x < 50 ? 0 : x < 100 ? 128 : x < 150 ? 255 : 30;
    std::vector<uint8_t> bits = Halftone(ink, cx, cy, cy, host);
    size_t wrong = 0;
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x) {
            uint8_t v = ink[static_cast<size_t>(y * cx + x)];
            // Only the white and black stripes are checked: white must have no dot and black no
            // hole. The greys may place their dots as they like.
            if (v == 0 || v == 255) wrong += bits[static_cast<size_t>(y * cx + x)] != (v == 255);
        }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(DiffusionTest, BandsOfOneHostDiffuseAsTheWholeImage) {
    const int64_t cx = 333, cy = 300;
    std::vector<uint8_t> ink(static_cast<size_t>(cx * cy));
    // A ramp across the columns that shifts by one level per row, so band borders cut through many
    // ink levels at once, and carried error matters all along the seam.
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            ink[static_cast<size_t>(y * cx + x)] = static_cast<uint8_t>((x * 255 / cx + y) % 256);
    std::vector<uint8_t> whole = Halftone(ink, cx, cy, cy, host);
    // A second host, so nothing kept from diffusing the whole image can help the bands to match.
    void *other = ImxEngineHostOpen(1);
    EXPECT_EQ(Halftone(ink, cx, cy, 37, other), whole) << "bands of 37 rows";
    // The same host has just finished row 299 of the earlier run. Starting at row 0 must drop that
    // error, or the first band would already differ.
    EXPECT_EQ(Halftone(ink, cx, cy, 128, other), whole) << "a new page from row 0";
    ImxEngineHostClose(other);
    // Without a host every band starts afresh: the seams show.
    EXPECT_NE(Halftone(ink, cx, cy, 37, nullptr), whole);
    // Coverage follows the ink, as the curve renders it, within each band of 16 columns.
    for (int64_t x0 = 0; x0 + 16 <= cx; x0 += 16) {
        double dots = 0, want = 0;
        for (int64_t y = 0; y < cy; ++y)
            for (int64_t x = x0; x < x0 + 16; ++x) {
                dots += whole[static_cast<size_t>(y * cx + x)];
                want += tone[ink[static_cast<size_t>(y * cx + x)]] / 255.0;
            }
        EXPECT_NEAR(dots / (16 * cy), want / (16 * cy), 0.02) << "columns from " << x0;
    }
}

TEST_F(DiffusionTest, ColourTilesStillComeFromTheScreen) {
    std::vector<Record> recs = Records(ReadBytes(ResourceDir() + "/Halftones/ZEVA.DIFFUSION.600x600.hft"));
    ASSERT_FALSE(recs.empty());
    uint64_t colour[3] = {77, 0, 0};
    ImoTexture tex{};
    // Even when the file asks for diffusion, a flat colour is answered with a threshold tile. With
    // no host, it comes from the first screen and its curve.
    ASSERT_EQ(T().pfnImxHalftoneTextureColor(ht, nullptr, colour, &tex, nullptr), 0);
    ASSERT_EQ(tex.aPlane[0].cx, int64_t{recs[0].w});
    size_t wrong = 0;
    for (uint32_t y = 0; y < recs[0].h; ++y)
        for (uint32_t x = 0; x < recs[0].w; ++x)
            wrong += Bit(tex.aPlane[0], x, y) != (recs[0].tone[77] > recs[0].thr[y * recs[0].w + x]);
    EXPECT_EQ(wrong, 0u);
    T().pfnImxTextureFree(&tex);
}

// ---- Halftone files ----

class HalftoneFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        // Each test gets a directory of its own, and runs side by side do not overwrite each
        // other's files.
        char tmpl[] = "/tmp/imxhftXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ht = T().pfnImxHalftoneCreate();
        // Evenly spaced and all different, so the number of dots tells how far up the thresholds
        // an ink reaches, and the positions tell which screen made them.
        for (int i = 0; i < 16; ++i) good.push_back(static_cast<uint8_t>(i * 16));
    }
    void TearDown() override {
        T().pfnImxHalftoneDestroy(ht);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The description keeps only the address of the path, which stays valid because the caller's
    // string outlives the call. The code is returned unchecked so that refusals can be tested too.
    int32_t LoadPath(const std::string &path) {
        CmmDataDesc d{};
        d.uKind = IMX_DATALOC_FILE;
        d.w1 = reinterpret_cast<uintptr_t>(path.c_str());
        return T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &kHtDesc);
    }
    // Halftones one 4x4 tile of level 100 and returns its 16 bits, row 0 first.
    std::string Tile() {
        // Returns "none" when the engine refuses, which is how a test sees that the set holds no
        // screen. Level 100 lies between thresholds 96 and 112, so the thresholds from 0 to 96
        // give dots.
        uint64_t colour[3] = {100, 0, 0};
        ImoTexture tex{};
        if (T().pfnImxHalftoneTextureColor(ht, nullptr, colour, &tex, nullptr) != 0) return "none";
        std::string s;
        for (int y = 0; y < tex.aPlane[0].cy; ++y)
            for (int x = 0; x < tex.aPlane[0].cx; ++x) s += Bit(tex.aPlane[0], x, y) ? '1' : '0';
        T().pfnImxTextureFree(&tex);
        return s;
    }

    ImoFormat fmt = Gray1Format();
    std::string dir;
    void *ht = nullptr;
    std::vector<uint8_t> good;  // 4x4 thresholds 0, 16, ... 240
};

TEST_F(HalftoneFileTest, MalformedFilesAreRefusedWithTheirReason) {
    struct Case {
        // Each change damages a valid 48-byte file in one place, and the message is checked along
        // with the code. A refusal for some other reason would therefore not pass.
        const char *label;
        void (*mutate)(std::vector<uint8_t> &);
        const char *reason;
    } const cases[] = {
        {"empty", [](std::vector<uint8_t> &f) { f.clear(); }, "shorter than the 32-byte header"},
        {"short header", [](std::vector<uint8_t> &f) { f.resize(31); }, "shorter than the 32-byte header"},
        {"magic", [](std::vector<uint8_t> &f) { f[0] = 'X'; }, "no IMXH magic"},
        {"version", [](std::vector<uint8_t> &f) { f[hft::kOffVersion] = 2; }, "version 2, expected 1"},
        {"header size", [](std::vector<uint8_t> &f) { f[hft::kOffHeaderSize] = 40; }, "header size 40"},
        {"zero width", [](std::vector<uint8_t> &f) { hft::Put32(&f[hft::kOffWidth], 0); }, "screen 0x4 outside"},
        {"huge height", [](std::vector<uint8_t> &f) { hft::Put32(&f[hft::kOffHeight], 5000); }, "screen 4x5000"},
        {"zero resolution", [](std::vector<uint8_t> &f) { hft::Put32(&f[hft::kOffResY], 0); }, "resolution 600x0"},
        {"data size", [](std::vector<uint8_t> &f) { hft::Put32(&f[hft::kOffDataSize], 15); }, "data size 15 for 16"},
        {"truncated", [](std::vector<uint8_t> &f) { f.pop_back(); }, "47 bytes, expected 48"},
        {"trailing byte", [](std::vector<uint8_t> &f) { f.push_back(0); }, "49 bytes, expected 48"},
        {"checksum", [](std::vector<uint8_t> &f) { f[40] ^= 1; }, "checksum"},
        {"threshold 255",
         [](std::vector<uint8_t> &f) {
             f[32 + 5] = 255;
             // The checksum is computed again for the changed threshold; otherwise the file would
             // be refused for its checksum and the range check would not be reached.
             hft::Put32(&f[hft::kOffCrc], hft::Crc32(&f[32], 16));
         },
         "threshold 255 at 5"},
    };
    // A file that cannot be opened has a code of its own, -201, apart from the -202 of a file
    // whose content is wrong.
    ASSERT_EQ(LoadPath(dir + "/none.hft"), -201) << "missing file";
    for (const auto &c : cases) {
        std::vector<uint8_t> f = MakeFile(4, 4, good);
        c.mutate(f);
        std::string path = dir + "/bad.hft";
        WriteFile(path, f);
        // The reason goes to stderr, so it is captured around the load alone. The capture must end
        // before the next one begins.
        testing::internal::CaptureStderr();
        int32_t rc = LoadPath(path);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -202) << c.label;
        EXPECT_NE(err.find("Malformed halftone file; src: " + path), std::string::npos) << c.label << ": " << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << c.label << ": " << err;
        // The same bytes from memory give the same verdict.
        CmmDataDesc m = imotest::MemoryData(f);
        testing::internal::CaptureStderr();
        // An empty vector has no bytes to point at, so the empty case is not sent to the engine
        // from memory.
        rc = f.empty() ? -202 : T().pfnImxHalftoneLoad(ht, &m, &fmt, 1, &kHtDesc);
        // Ends the capture and drops the text; only the code is compared for the memory route.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, -202) << c.label << " (memory)";
    }
    EXPECT_EQ(Tile(), "none") << "no screen was taken";
}

// A diffusion record.
std::vector<uint8_t> DiffusionRecord() {
    // Just a header: magic, version and size, with everything else zero. The filter field has to
    // be zero as well, and tests set single bytes in the zero part to have the record refused.
    std::vector<uint8_t> r(hft::kHeaderSize, 0);
    std::memcpy(r.data(), hft::kMagicDiffusion, 4);
    hft::Put16(&r[hft::kOffVersion], 1);
    hft::Put16(&r[hft::kOffHeaderSize], 32);
    return r;
}

// Joins records with nothing in between, which is the layout of a file with several records.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> f;
    for (const auto &p : parts) f.insert(f.end(), p.begin(), p.end());
    return f;
}

// A tone record of the curve.
std::vector<uint8_t> ToneRecord(const std::vector<uint8_t> &curve) {
    // Size and checksum are taken from the curve as passed, so a curve of the wrong length still
    // makes a consistent record and is refused for its length alone. A full curve makes a record
    // of 32 + 256 = 288 bytes.
    std::vector<uint8_t> r(hft::kHeaderSize, 0);
    std::memcpy(r.data(), hft::kMagicTone, 4);
    hft::Put16(&r[hft::kOffVersion], 1);
    hft::Put16(&r[hft::kOffHeaderSize], 32);
    hft::Put32(&r[hft::kOffDataSize], static_cast<uint32_t>(curve.size()));
    hft::Put32(&r[hft::kOffCrc], hft::Crc32(curve.data(), curve.size()));
    r.insert(r.end(), curve.begin(), curve.end());
    return r;
}

TEST_F(HalftoneFileTest, ToneCurveOfAScreenChangesTheInkItRenders) {
    // The 4x4 screen 0, 16, ..., 240. A curve that doubles up to 127 (then 255):
    // ink 50 is rendered as 100, above thresholds 0 to 96.
    std::vector<uint8_t> doubling(256);
    // 127 becomes 254 and 128 would become 256, so it is capped at 255. From 128 upwards the curve
    // is flat at full ink.
    for (int v = 0; v < 256; ++v) doubling[static_cast<size_t>(v)] = static_cast<uint8_t>(std::min(255, 2 * v));
    std::vector<uint8_t> identity(256);
    for (int v = 0; v < 256; ++v) identity[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    std::vector<uint8_t> falling = identity;
    // Entry 99 is 99, so the curve drops by one at 100, and the message must name that index.
    falling[100] = 98;
    std::vector<uint8_t> shortTop = identity;
    // The end value is wrong, and the curve also drops at its last step. The expected message
    // speaks of the range, so the ends are looked at before the steps.
    shortTop[255] = 250;
    const std::vector<uint8_t> s600 = MakeFile(4, 4, good);
    std::vector<uint8_t> cut = ToneRecord(identity);
    // One byte short of a whole file: 48 + 288 = 336 expected, 335 present.
    cut.pop_back();
    struct Case {
        const char *label;
        std::vector<uint8_t> file;
        uint64_t ink;
        // The tiles follow from the strict comparison: doubled ink 120 is 240, which does not
        // exceed the last threshold 240, so 15 dots result; ink 127 becomes 254 and fills all 16.
        const char *expect;  // the tile, or the reason of the refusal
        int32_t rc;
    } const cases[] = {
        {"no curve", s600, 100, "1111111000000000", 0},
        {"identity", Cat({s600, ToneRecord(identity)}), 100, "1111111000000000", 0},
        {"doubling", Cat({s600, ToneRecord(doubling)}), 50, "1111111000000000", 0},
        {"doubling, ink 0", Cat({s600, ToneRecord(doubling)}), 0, "0000000000000000", 0},
        {"doubling, ink 255", Cat({s600, ToneRecord(doubling)}), 255, "1111111111111111", 0},
        {"doubling, ink 128 is full", Cat({s600, ToneRecord(doubling)}), 128, "1111111111111111", 0},
        {"doubling, ink 127", Cat({s600, ToneRecord(doubling)}), 127, "1111111111111111", 0},
        {"doubling, ink 120", Cat({s600, ToneRecord(doubling)}), 120, "1111111111111110", 0},
        {"falling", Cat({s600, ToneRecord(falling)}), 100, "record 2: tone curve falls at 100", -202},
        {"short top", Cat({s600, ToneRecord(shortTop)}), 100, "tone curve runs from 0 to 250", -202},
        {"first record", Cat({ToneRecord(identity), s600}), 100, "no IMXH magic", -202},
        {"two curves", Cat({s600, ToneRecord(identity), ToneRecord(identity)}), 100,
         "record 3: tone record not right after a screen", -202},
        {"cut", Cat({s600, cut}), 100, "record 2: 335 bytes, expected 336", -202},
        {"size", Cat({s600, ToneRecord(std::vector<uint8_t>(255, 0))}), 100, "record 2: tone size 255, expected 256",
         -202},
    };
    for (const auto &c : cases) {
        std::string path = dir + "/tone.hft";
        WriteFile(path, c.file);
        testing::internal::CaptureStderr();
        int32_t rc = LoadPath(path);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(rc, c.rc) << c.label << ": " << err;
        // A refused file has no tile of its own: the set still holds the screen of an earlier
        // case, so the tile is not looked at.
        if (rc != 0) {
            EXPECT_NE(err.find(c.expect), std::string::npos) << c.label << ": " << err;
            continue;
        }
        uint64_t colour[3] = {c.ink, 0, 0};
        ImoTexture tex{};
        ASSERT_EQ(T().pfnImxHalftoneTextureColor(ht, nullptr, colour, &tex, nullptr), 0);
        std::string tile;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) tile += Bit(tex.aPlane[0], x, y) ? '1' : '0';
        T().pfnImxTextureFree(&tex);
        EXPECT_EQ(tile, c.expect) << c.label;
    }
}

TEST_F(HalftoneFileTest, FilesOfSeveralRecordsAreCheckedRecordByRecord) {
    // The same thresholds in reverse order. The 1200 dpi screen would then put its dots at the end
    // of the tile, which makes a wrong choice of screen visible.
    std::vector<uint8_t> rev(good.rbegin(), good.rend());
    const std::vector<uint8_t> s600 = MakeFile(4, 4, good);
    std::vector<uint8_t> s1200 = MakeFile(4, 4, rev);
    hft::Put32(&s1200[hft::kOffResX], 1200);
    hft::Put32(&s1200[hft::kOffResY], 1200);
    std::vector<uint8_t> badCrc = s1200;
    // Changes one threshold without a new checksum, so only the second record is damaged and the
    // message must say so.
    badCrc[40] ^= 1;
    std::vector<uint8_t> badFilter = DiffusionRecord();
    hft::Put32(&badFilter[hft::kOffFilter], 1);
    std::vector<uint8_t> dirtyDiff = DiffusionRecord();
    dirtyDiff[20] = 1;
    struct Case {
        const char *label;
        std::vector<uint8_t> file;
        // The message counts records from 1 and names the one at fault, which the loader can only
        // do if it checks each record in its own place.
        const char *reason;  // null: taken
    } const cases[] = {
        {"two screens", Cat({s600, s1200}), nullptr},
        {"four screens and diffusion", Cat({s600, s1200, s600, s1200, DiffusionRecord()}), nullptr},
        {"five screens", Cat({s600, s1200, s600, s1200, s600}), "more than 4 screens"},
        {"second checksum", Cat({s600, badCrc}), "record 2: checksum"},
        {"second truncated", Cat({s600, std::vector<uint8_t>(s1200.begin(), s1200.end() - 1)}),
         "record 2: 95 bytes, expected 96"},
        {"part of a header", Cat({s600, std::vector<uint8_t>(10, 0)}), "58 bytes, expected 48"},
        {"other magic", Cat({s600, std::vector<uint8_t>(32, 'Q')}), "record 2: no IMXH, IMXT or IMXD magic"},
        {"diffusion first", Cat({DiffusionRecord(), s600}), "no IMXH magic"},
        {"after diffusion", Cat({s600, DiffusionRecord(), s1200}), "record 3 after the diffusion record"},
        {"two diffusion records", Cat({s600, DiffusionRecord(), DiffusionRecord()}), "record 3 after"},
        {"unknown filter", Cat({s600, badFilter}), "record 2: unknown error filter 1"},
        {"diffusion bytes", Cat({s600, dirtyDiff}), "record 2: diffusion byte 20 not zero"},
    };
    for (const auto &c : cases) {
        std::string path = dir + "/multi.hft";
        WriteFile(path, c.file);
        testing::internal::CaptureStderr();
        int32_t rc = LoadPath(path);
        std::string err = testing::internal::GetCapturedStderr();
        // The accepted files all begin with the 600 dpi screen, so they give the same tile; that
        // shows the extra records did not displace it.
        if (c.reason == nullptr) {
            EXPECT_EQ(rc, 0) << c.label << ": " << err;
            EXPECT_EQ(Tile(), "1111111000000000") << c.label << ": without a host the 600 dpi screen";
        } else {
            EXPECT_EQ(rc, -202) << c.label;
            EXPECT_NE(err.find(c.reason), std::string::npos) << c.label << ": " << err;
        }
    }
}

TEST_F(HalftoneFileTest, MissingFileAndDirectoryGiveNotFoundWithMessage) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadPath(dir + "/none.hft"), -201);
    // A directory exists but holds no data to read. It gets the same code as a file that cannot be
    // opened, and only the message tells the two apart.
    EXPECT_EQ(LoadPath(dir), -201);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ImxHalftoneLoad: Cannot open data file; path: " + dir + "/none.hft"), std::string::npos) << err;
    EXPECT_NE(err.find("Data file is not a regular file; path: " + dir), std::string::npos) << err;
}

// A load replaces the screen only when it succeeds. A failing one must leave the set usable, with
// the tile it gave before.
TEST_F(HalftoneFileTest, FailedLoadKeepsEarlierScreen) {
    WriteFile(dir + "/good.hft", MakeFile(4, 4, good));
    ASSERT_EQ(LoadPath(dir + "/good.hft"), 0);
    // level 100 is above thresholds 0, 16, ..., 96: the first seven pixels.
    EXPECT_EQ(Tile(), "1111111000000000");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadPath(dir + "/none.hft"), -201);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Tile(), "1111111000000000");
}

TEST_F(HalftoneFileTest, ResourceKindsFollowTheDirectoryLayout) {
    ASSERT_EQ(::mkdir((dir + "/Halftones").c_str(), 0755), 0);
    // The file name carries the number with leading zeros to three digits, so number 7 is looked
    // up as resource007.dat.
    WriteFile(dir + "/Halftones/resource007.dat", MakeFile(4, 4, good));
    std::vector<uint8_t> rev(good.rbegin(), good.rend());
    WriteFile(dir + "/Halftones/named.hft", MakeFile(4, 4, rev));

    CmmDataDesc byNumber{};
    byNumber.uKind = IMX_DATALOC_RESOURCE_ID;
    // w2 is the base directory and w3 the subdirectory below it. w4 is the number itself for a
    // lookup by number and the address of a string for a lookup by name.
    byNumber.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    byNumber.w3 = reinterpret_cast<uintptr_t>("Halftones");
    byNumber.w4 = 7;
    ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &byNumber, &fmt, 1, &kHtDesc), 0);
    EXPECT_EQ(Tile(), "1111111000000000");

    CmmDataDesc byName = byNumber;
    byName.uKind = IMX_DATALOC_RESOURCE_NAME;
    byName.w4 = reinterpret_cast<uintptr_t>("named.hft");
    ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &byName, &fmt, 1, &kHtDesc), 0);
    // Reversed thresholds run from 240 down to 0, so level 100 covers the last seven pixels. The
    // tile proves that the named file was read and not the numbered one.
    EXPECT_EQ(Tile(), "0000000001111111");

    // An empty directory is the current one.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is changed only around the two
    // loads and set back before their results are checked.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    byNumber.w2 = reinterpret_cast<uintptr_t>("");
    int32_t rcEmpty = T().pfnImxHalftoneLoad(ht, &byNumber, &fmt, 1, &kHtDesc);
    // A null directory and an empty string both have to mean the current one; one lookup tries
    // each form.
    byName.w2 = 0;
    int32_t rcNull = T().pfnImxHalftoneLoad(ht, &byName, &fmt, 1, &kHtDesc);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(rcEmpty, 0);
    EXPECT_EQ(rcNull, 0);

    // A path longer than 259 bytes is refused before any file is opened.
    std::string longName(300, 'a');
    byName.w4 = reinterpret_cast<uintptr_t>(longName.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(T().pfnImxHalftoneLoad(ht, &byName, &fmt, 1, &kHtDesc), -10);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Data path too long"), std::string::npos);
}

// ---- Texture rows ----

TEST(TextureRows, AllocGivesZeroedAlignedRowsAndFreeReleasesOnlyEngineRows) {
    ImoTexture tex{};
    tex.uPlanes = 2;
    tex.aPlane[0].uBits = 1;
    tex.aPlane[0].cx = 33;
    tex.aPlane[0].cy = 3;
    tex.aPlane[1].uBits = 8;
    tex.aPlane[1].cx = 5;
    tex.aPlane[1].cy = 2;
    ASSERT_EQ(T().pfnImxTextureAlloc(&tex), 0);
    // Both rows come out at 8 bytes by rounding up to 32-bit words: 33 bits need two words, and so
    // do 5 bytes.
    EXPECT_EQ(tex.aPlane[0].uStride, 8u);
    EXPECT_EQ(tex.aPlane[1].uStride, 8u);
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(tex.aPlane[k].pData, nullptr);
        const auto *p = static_cast<const uint8_t *>(tex.aPlane[k].pData);
        // Whole rows are checked, padding included: 8 * 3 bytes in the first plane and 8 * 2 in
        // the second.
        for (size_t i = 0; i < size_t{tex.aPlane[k].uStride} * tex.aPlane[k].cy; ++i) ASSERT_EQ(p[i], 0);
    }
    T().pfnImxTextureFree(&tex);
    EXPECT_EQ(tex.aPlane[0].pData, nullptr);
    EXPECT_EQ(tex.aPlane[1].pData, nullptr);
    T().pfnImxTextureFree(&tex);  // twice: nothing left to release

    // These rows lie on the stack, and the flag tells the engine that it does not own them.
    // Releasing such memory would corrupt the heap, so the call must leave both the rows and the
    // pointer alone.
    uint8_t host[16];
    ImoTexture hostTex{};
    hostTex.uPlanes = 1;
    hostTex.aPlane[0].ucPlaneFlags = IMO_PLANE_FLAG_HOST_DATA;
    hostTex.aPlane[0].pData = host;
    T().pfnImxTextureFree(&hostTex);
    EXPECT_EQ(hostTex.aPlane[0].pData, host) << "the host's rows stay the host's";
    T().pfnImxTextureFree(nullptr);

    ImoTexture bad{};
    bad.uPlanes = 1;
    bad.aPlane[0].uBits = 1;
    // A plane without width is refused as a bad argument, and no rows are attached to it.
    bad.aPlane[0].cx = 0;
    bad.aPlane[0].cy = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(T().pfnImxTextureAlloc(&bad), -10);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.aPlane[0].pData, nullptr);
}

}  // namespace
