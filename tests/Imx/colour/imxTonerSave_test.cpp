// Tests of toner saving: 1-bit pages rendered by Ghostscript (text of several
// faces and sizes, a solid page) thinned band by band through
// ImxEngineTonerSaveBand, and grey pages through the halftoning of a host whose
// option "tonerSave" is 1: the ink saved, edge pixels and thin strokes unchanged,
// no dot added, bands thinned as the whole page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "imoFormat.h"
#include "imxEngine.h"
#include "resourceDesc.h"
#include "testBand.h"
#include "testPbm.h"

namespace {

// Each test builds a 1-bit Page, sends it through the engine in horizontal bands and compares the
// result with the page it started from. Render makes pages from PostScript, SaveInBands has a copy
// of a page thinned in place, and EdgePixels lists the dots that must survive. The halftone test
// builds 8-bit ink instead, halftones it with the option off and on, and compares the two
// outcomes. The option belongs to a host handle, so it is set before that host's first band. Ink
// and Beyond count whole bytes, so the padding of the rows has to stay zero.
const ImxTbl &T() { return *ImxEngineTable(); }

struct Page {
    int64_t w = 0, h = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bits;  // MSB first, 1 = black
    // A position outside the page reads as white, which makes dots on the page's border count as
    // edges in EdgePixels. For x = 10 the bit is in byte 1 of the row, shifted down by 7 - 2 = 5.
    bool Dot(int64_t x, int64_t y) const {
        if (x < 0 || y < 0 || x >= w || y >= h) return false;
        return (bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1;
    }
    size_t Ink() const {  // the padding is white
        size_t n = 0;
        for (uint8_t b : bits) n += static_cast<size_t>(__builtin_popcount(b));
        return n;
    }
    // Dots of this page that `other` (same size) does not have.
    size_t Beyond(const Page &other) const {
        // Works byte by byte, so both pages need the same stride as well as the same size. A byte
        // 1100 0000 against 1010 0000 leaves 0100 0000, one dot.
        size_t n = 0;
        for (size_t i = 0; i < bits.size(); ++i)
            n += static_cast<size_t>(__builtin_popcount(static_cast<uint8_t>(bits[i] & ~other.bits[i])));
        return n;
    }
};

// Renders PostScript at 600 dpi on a page of 8.5 x 5 inches through Ghostscript,
// rows padded to 4 bytes. False (and a reason) when Ghostscript is missing.
bool Render(const std::string &ps, Page *pPage, std::string *pWhy) {
    if (std::system("command -v gs >/dev/null 2>&1") != 0) {
        *pWhy = "Ghostscript (gs) is not installed; scripts/common.sh installs it with the main packages";
        return false;
    }
    char dir[] = "/tmp/imxtonerXXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    std::string in = std::string(dir) + "/page.ps", out = std::string(dir) + "/page.pbm";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Ghostscript reads it.
    std::ofstream(in) << ps;
    // 612 by 360 points at 600 dpi give 5100 by 3000 pixels; -dFIXEDMEDIA keeps that size whatever
    // the PostScript asks for.
    std::string cmd =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r600 -dDEVICEWIDTHPOINTS=612 "
        "-dDEVICEHEIGHTPOINTS=360 -dFIXEDMEDIA -o '" +
        out + "' '" + in + "' >/dev/null 2>&1";
    imotest::PbmImage pbm;
    bool ok = std::system(cmd.c_str()) == 0 && imotest::ReadPbm(out, &pbm);
    if (ok) {
        const int64_t w = pbm.w, h = pbm.h;
        pPage->w = w;
        pPage->h = h;
        // Rounds the row up to whole 32-bit words: 5100 pixels give 5131 / 32 = 160 words, 640
        // bytes. The 638 bytes that hold pixels are copied row by row over zeros, and the last of
        // them, with only 4 pixels in it, is masked with 0xF0.
        pPage->stride = static_cast<uint32_t>((w + 31) / 32 * 4);
        pPage->bits.assign(size_t{pPage->stride} * static_cast<size_t>(h), 0);
        const size_t rb = pbm.RowBytes();
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(&pPage->bits[static_cast<size_t>(y) * pPage->stride], &pbm.rows[static_cast<size_t>(y) * rb],
                        rb);
        // Bits past the width in the last byte are padding: white.
        if (w % 8 != 0)
            for (int64_t y = 0; y < h; ++y)
                pPage->bits[static_cast<size_t>(y) * pPage->stride + rb - 1] &=
                    static_cast<uint8_t>(0xFF << (8 - w % 8));
    }
    std::string rm = std::string("rm -rf '") + dir + "'";
    if (std::system(rm.c_str()) != 0) ok = false;
    if (!ok) *pWhy = "Ghostscript did not render the page";
    return ok;
}

// The baselines are written for a taller page: the translation moves the first from 720 to 340 and
// the last from 470 to 90, inside the 360 points rendered. The procedure line expects a string,
// then x and y.
const char kTextPage[] = R"(%!PS
0 -380 translate
/line { moveto show } def
/Times-Roman findfont 10 scalefont setfont
(The quick brown fox jumps over the lazy dog. 0123456789 Pack my box with five dozen) 54 720 line
(liquor jugs; sphinx of black quartz, judge my vow. How vexingly quick daft zebras jump!) 54 706 line
/Times-Roman findfont 12 scalefont setfont
(Toner saving keeps the outline of every glyph whole, at every size of the page.) 54 680 line
(Amazingly few discotheques provide jukeboxes; the five boxing wizards jump quickly.) 54 664 line
/Helvetica findfont 11 scalefont setfont
(Helvetica at eleven points: AVWMQ gjpqy @#%& {[(<>)]} 1234567890) 54 640 line
(Grumpy wizards make toxic brew for the evil queen and jack. Jackdaws love my big sphinx.) 54 626 line
/Courier findfont 10 scalefont setfont
(Courier: int main(void) { return printf("%d\\n", 42); }) 54 606 line
/Helvetica-Bold findfont 24 scalefont setfont
(Bold Headline 42) 54 560 line
/Times-Bold findfont 40 scalefont setfont
(Serif Title Page) 54 500 line
/Helvetica findfont 8 scalefont setfont
(Small print at eight points stays legible: terms and conditions apply to every copy.) 54 470 line
showpage
)";

// The white rectangle and letters give the black block edges inside as well as around it. The
// letters are white because the gray level set for the rectangle still holds.
const char kSolidPage[] = R"(%!PS
0 setgray 36 120 540 200 rectfill
1 setgray 100 260 200 40 rectfill
/Helvetica-Bold findfont 30 scalefont setfont 120 180 moveto (WHITE ON BLACK) show
showpage
)";

// Pixels of the page that are dots with a white pixel among their eight neighbours.
std::vector<std::pair<int64_t, int64_t>> EdgePixels(const Page &p) {
    std::vector<std::pair<int64_t, int64_t>> e;
    for (int64_t y = 0; y < p.h; ++y)
        for (int64_t x = 0; x < p.w; ++x) {
            // Passes over a blank byte at once: x moves on by 7 here and by 1 in the loop. It is
            // tried only where x is the first pixel of a byte.
            if (x % 8 == 0 && p.bits[static_cast<size_t>(y) * p.stride + static_cast<size_t>(x / 8)] == 0) {
                x += 7;  // eight white pixels
                continue;
            }
            if (!p.Dot(x, y)) continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1 && !edge; ++dx) edge = !p.Dot(x + dx, y + dy);
            if (edge) e.push_back({x, y});
        }
    return e;
}

// The page thinned through ImxEngineTonerSaveBand in bands of `rows` rows.
Page SaveInBands(const Page &in, int64_t rows, const char *option) {
    Page out = in;
    void *host = ImxEngineHostOpen(1);
    EXPECT_EQ(ImxEngineHostSetOption(host, "tonerSave", option), 0);
    for (int64_t y = 0; y < in.h; y += rows) {
        ImoImage band{};
        band.uFormat = OCM_FORMAT_GRAY1;
        band.ptOrg = {0, y};
        // The last band takes what is left: 3000 rows in bands of 128 make 23 full bands and one
        // of 56 rows.
        band.szImage = {in.w, std::min(rows, in.h - y)};
        band.uPlanes = 1;
        band.aPlane[0].uBits = 1;
        band.aPlane[0].bMarked = 1;
        band.aPlane[0].cx = in.w;
        band.aPlane[0].cy = band.szImage.cy;
        band.aPlane[0].uStride = in.stride;
        band.aPlane[0].pData = &out.bits[static_cast<size_t>(y) * in.stride];
        EXPECT_EQ(ImxEngineTonerSaveBand(host, &band), 0);
    }
    ImxEngineHostClose(host);
    return out;
}

TEST(TonerSave, RenderedPagesSaveInkAndKeepEveryEdgePixel) {
    struct Case {
        const char *what, *ps;
        // The text is held to a smaller saving than the solid page because more of its dots lie on
        // edges, and those have to stay.
        double minSaved;
    } const cases[] = {{"text", kTextPage, 0.35}, {"solid", kSolidPage, 0.60}};
    for (const auto &c : cases) {
        Page page;
        std::string why;
        if (!Render(c.ps, &page, &why)) GTEST_SKIP() << why;
        const size_t ink = page.Ink();
        // A page that came out nearly blank would prove nothing, and one with no ink would make
        // the share below a division by zero.
        ASSERT_GT(ink, 100000u) << c.what;
        Page saved = SaveInBands(page, 128, "1");
        const double savedShare = 1.0 - static_cast<double>(saved.Ink()) / static_cast<double>(ink);
        std::printf("%s page: %zu dots, %.1f %% less ink\n", c.what, ink, 100 * savedShare);
        EXPECT_GE(savedShare, c.minSaved) << c.what;
        const auto edges = EdgePixels(page);
        size_t lostEdges = 0;
        for (const auto &[x, y] : edges) lostEdges += !saved.Dot(x, y);
        EXPECT_EQ(lostEdges, 0u) << c.what << ": edge pixels changed";
        EXPECT_EQ(saved.Beyond(page), 0u) << c.what << ": dots added";
        // Bands of other sizes thin the same pixels, as long as they keep to rows of 4.
        for (int64_t rows : {100, 3000}) {
            // 100 and 3000 are multiples of 4, so 30 short bands and the page in one piece both
            // have to match the bands of 128 byte for byte.
            Page other = SaveInBands(page, rows, "1");
            size_t differ = 0;
            for (size_t i = 0; i < other.bits.size(); ++i) differ += other.bits[i] != saved.bits[i];
            if (rows % 4 == 0) {
                EXPECT_EQ(differ, 0u) << c.what << " bands of " << rows;
            } else {
                size_t lost = 0;
                for (const auto &[x, y] : edges) lost += !other.Dot(x, y);
                EXPECT_EQ(lost, 0u) << c.what << " bands of " << rows << ": edges stay whatever the bands";
            }
        }
        // Without the option nothing changes.
        EXPECT_EQ(SaveInBands(page, 128, "0").bits, page.bits) << c.what;
    }
}

// In a stroke 1 or 2 pixels wide every pixel touches white, so nothing may go. From 3 pixels on
// there is a core without white neighbours, and some of it has to be thinned; at width 3 that core
// is the middle line alone.
TEST(TonerSave, ThinStrokesStayWholeAndWideOnesKeepTheirOutline) {
    // Vertical and horizontal strokes of widths 1 to 8 on a white page.
    struct Case {
        int width;
        bool whole;  // no pixel thinned
    } const cases[] = {{1, true}, {2, true}, {3, false}, {4, false}, {8, false}};
    for (const auto &c : cases) {
        Page p;
        p.w = 96;
        p.h = 96;
        p.stride = 12;
        p.bits.assign(size_t{p.stride} * 96, 0);
        auto set = [&](int64_t x, int64_t y) {
            p.bits[static_cast<size_t>(y) * p.stride + static_cast<size_t>(x / 8)] |=
                static_cast<uint8_t>(0x80 >> (x % 8));
        };
        // The two strokes lie apart, so neither hides an edge of the other. The upright one runs
        // through all three bands of 32 rows, and the level one at width 8 covers rows 60 to 67,
        // across the band limit at row 64.
        for (int64_t y = 8; y < 88; ++y)
            for (int64_t x = 10; x < 10 + c.width; ++x) set(x, y);
        for (int64_t y = 60; y < 60 + c.width; ++y)
            for (int64_t x = 30; x < 90; ++x) set(x, y);
        Page s = SaveInBands(p, 32, "1");
        size_t removed = 0, lostEdges = 0;
        for (int64_t y = 0; y < p.h; ++y)
            for (int64_t x = 0; x < p.w; ++x) removed += p.Dot(x, y) && !s.Dot(x, y);
        for (const auto &[x, y] : EdgePixels(p)) lostEdges += !s.Dot(x, y);
        EXPECT_EQ(lostEdges, 0u) << "width " << c.width;
        if (c.whole) {
            EXPECT_EQ(removed, 0u) << "width " << c.width;
        } else {
            EXPECT_GT(removed, 0u) << "width " << c.width;
        }
    }
}

TEST(TonerSave, BandsOtherThanOne1BitPlaneAreRefused) {
    void *host = ImxEngineHostOpen(1);
    ASSERT_EQ(ImxEngineHostSetOption(host, "tonerSave", "1"), 0);
    // Four rows of 4 bytes, 32 pixels wide. The case with cx = 33 would need 5 bytes a row and is
    // refused for its stride of 4.
    uint8_t rows[4 * 4] = {};
    struct Case {
        const char *what;
        void (*mutate)(ImoImage &);
        int32_t rc;
    } const cases[] = {
        {"good", [](ImoImage &) {}, 0},
        {"8 bits", [](ImoImage &b) { b.aPlane[0].uBits = 8; }, -1},
        {"two planes", [](ImoImage &b) { b.uPlanes = 2; }, -1},
        {"no rows", [](ImoImage &b) { b.aPlane[0].pData = nullptr; }, -1},
        {"stride below width", [](ImoImage &b) { b.aPlane[0].cx = 33; }, -1},
        {"negative height", [](ImoImage &b) { b.aPlane[0].cy = -1; }, -1},
        {"blank", [](ImoImage &b) { b.aPlane[0].bMarked = 0; }, 0},
    };
    for (const auto &c : cases) {
        // Made afresh for each case, so that a refusal can come only from the one field just
        // changed. An unmarked band is no error and answers 0.
        ImoImage band = imotest::DeviceBand(rows, 0, 32, 4, 4);
        c.mutate(band);
        EXPECT_EQ(ImxEngineTonerSaveBand(host, &band), c.rc) << c.what;
    }
    ImoImage band{};
    EXPECT_EQ(ImxEngineTonerSaveBand(nullptr, &band), -1);
    EXPECT_EQ(ImxEngineTonerSaveBand(host, nullptr), -1);
    ImxEngineHostClose(host);
}

TEST(TonerSave, HalftonedGreyPagesSaveInkInDarkAreasAndKeepTheirEdges) {
    Page text;
    std::string why;
    if (!Render(kTextPage, &text, &why)) GTEST_SKIP() << why;
    // 8-bit ink: the left half of the rendered text in full ink over a grey wedge
    // of three steps.
    const int64_t w = text.w / 2, h = text.h;
    std::vector<uint8_t> ink(static_cast<size_t>(w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Only rows below the middle get the wedge. With w = 2550 its steps are 60 in columns
            // 0 to 849, 160 up to 1699 and 230 beyond; the upper rows have no grey, so the text
            // there can be measured alone.
            uint8_t grey = y > h / 2 ? static_cast<uint8_t>(x < w / 3 ? 60 : x < 2 * w / 3 ? 160 : 230) : 0;
            ink[static_cast<size_t>(y * w + x)] = text.Dot(x, y) ? 255 : grey;
        }
    ImoFormat fmt{};
    fmt.uID = OCM_FORMAT_GRAY1;
    fmt.uPlanes = 1;
    fmt.aPlane[0].uBits = 1;
    const ImxHtDesc htDesc = IMX_HT_DESC_THRESHOLD;
    for (const char *file : {"ZEVA.DEFAULT.600x600.hft", "ZEVA.DIFFUSION.600x600.hft"}) {
        void *ht = T().pfnImxHalftoneCreate();
        const CmmDataDesc d = imotest::GeneratedResource("Halftones", file);
        ASSERT_EQ(T().pfnImxHalftoneLoad(ht, &d, &fmt, 1, &htDesc), 0) << file;
        Page plain, saved;
        for (const char *option : {"0", "1"}) {
            Page &out = option[0] == '0' ? plain : saved;
            out.w = w;
            out.h = h;
            out.stride = static_cast<uint32_t>((w + 31) / 32 * 4);
            out.bits.assign(size_t{out.stride} * static_cast<size_t>(h), 0);
            void *host = ImxEngineHostOpen(1);
            ASSERT_EQ(ImxEngineHostSetOption(host, "tonerSave", option), 0);
            for (int64_t y = 0; y < h; y += 128) {
                const int64_t rows = std::min<int64_t>(128, h - y);
                ImoImage img{};
                img.uFormat = OCM_FORMAT_GRAY1;
                img.ptOrg = {0, y};
                img.szImage = {w, rows};
                img.uPlanes = 1;
                img.aPlane[0].uBits = 8;
                img.aPlane[0].cx = w;
                img.aPlane[0].cy = rows;
                img.aPlane[0].uStride = static_cast<uint32_t>(w);
                img.aPlane[0].pData = &ink[static_cast<size_t>(y * w)];
                ImoTexture tex{};
                ASSERT_EQ(T().pfnImxHalftoneTextureImage(ht, host, &img, &tex), 0);
                // Copied row by row because the texture has a stride of its own, which must be at
                // least the 320 bytes of out.stride. This has to happen before the texture is
                // freed.
                for (int64_t r = 0; r < rows; ++r)
                    std::memcpy(
                        &out.bits[static_cast<size_t>(y + r) * out.stride],
                        static_cast<uint8_t *>(tex.aPlane[0].pData) + static_cast<size_t>(r) * tex.aPlane[0].uStride,
                        out.stride);
                T().pfnImxTextureFree(&tex);
            }
            ImxEngineHostClose(host);
        }
        // The text alone (top half): at least 35 % less ink; its edges and every
        // edge of the halftone stay; nothing is added.
        size_t textInk = 0, textSaved = 0, lost = 0;
        // Rows 0 to 1500 of 3000: h / 2 + 1 takes in the middle row, which is still without grey
        // since the wedge starts at row 1501.
        for (size_t i = 0; i < size_t{plain.stride} * static_cast<size_t>(h / 2 + 1); ++i) {
            textInk += static_cast<size_t>(__builtin_popcount(plain.bits[i]));
            textSaved += static_cast<size_t>(__builtin_popcount(saved.bits[i]));
        }
        const size_t added = saved.Beyond(plain);
        // The edges are those of the halftoned page, so single dots and small clusters in the grey
        // steps have to survive as well as the outlines of the text.
        for (const auto &[x, y] : EdgePixels(plain)) lost += !saved.Dot(x, y);
        const double share = 1.0 - static_cast<double>(textSaved) / static_cast<double>(textInk);
        std::printf("%s: text %.1f %% less ink, whole page %.1f %% less\n", file, 100 * share,
                    100 * (1.0 - static_cast<double>(saved.Ink()) / static_cast<double>(plain.Ink())));
        EXPECT_GE(share, 0.35) << file;
        EXPECT_EQ(lost, 0u) << file;
        EXPECT_EQ(added, 0u) << file;
        T().pfnImxHalftoneDestroy(ht);
    }
}

}  // namespace
