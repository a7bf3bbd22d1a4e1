// Tests of the engine's JBIG encoder, reached through the engine table: what it
// hands to the callback decodes (JBIG-KIT's decoder, and jbgtopbm) to exactly the
// pixels given; the header comes alone at image begin; full areas after it; blank
// rows for null bands and for rows never given. They run for both choices of the
// engine option "jbigEncoder", each with and without the coding thread
// ("jbigWorker").
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "imxEngine.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

// Draws synthetic bitmaps, drives them through the slots of the table returned here and compares
// the output with known pixels or bytes. A handle goes through init, image begin, bands from the
// top down, image end and deinit, and may begin another image after an end. Encode wraps that
// order for one image, while tests of a single call use the slots directly. The AreaQueue passed
// at init serves as callback context and collects the output areas. From there the bytes go to a
// decoder, and ExpectPixels compares the result with the rows that Expected builds.
const ImxTbl &T() { return *ImxEngineTable(); }

// The encoder behind the slots: ours, or the one IMX_JBIG_TEST_ENCODER names
// (ctest runs this program a second time as imxJbig_test_reference); coding on
// its own thread unless IMX_JBIG_TEST_WORKER is 0 (the _single runs).
class EncoderChoice : public ::testing::Environment {
    // GoogleTest calls this once before the first test, so the options are set before any encoder
    // is created. A fatal failure here keeps the tests from running with the wrong encoder. A
    // variable that is not set leaves the engine's own choice in place.
    void SetUp() override {
        if (const char *which = std::getenv("IMX_JBIG_TEST_ENCODER")) {
            ASSERT_EQ(ImxEngineSetOption("jbigEncoder", which), 0) << which;
        }
        if (const char *worker = std::getenv("IMX_JBIG_TEST_WORKER")) {
            ASSERT_EQ(ImxEngineSetOption("jbigWorker", worker), 0) << worker;
        }
    }
};
// Registration happens during static initialisation, ahead of the run. GoogleTest takes ownership
// of the object, so it must not be deleted here, and the pointer itself is never read.
[[maybe_unused]] ::testing::Environment *const kEncoderChoice = ::testing::AddGlobalTestEnvironment(new EncoderChoice);

struct EncodeOpts {
    uint32_t lineBits = 0;  // 0: the image width
    // Must not be 0, because Encode advances by this amount and would never reach the last row.
    uint32_t bandRows = 64;
    // Rows per stripe, passed to image begin; unrelated to bandRows, so bands may end in the
    // middle of a stripe.
    uint32_t stripe = 128;
    uint32_t rowsGiven = ~0u;  // rows handed over before image end
    bool nullBands = false;    // hand every band as null (blank) rows
};

// Runs one image through a fresh encoder into the queue q.
void Encode(const Bitmap &b, AreaQueue &q, const EncodeOpts &o = {}) {
    void *h = T().pfnImxJBIGEncoderInit(o.lineBits ? o.lineBits : b.width, 0, AreaQueue::Cb, &q);
    ASSERT_NE(h, nullptr);
    const int64_t size[2] = {b.width, b.height};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, o.stripe), 0);
    // Clamping lets the default of ~0u mean the whole image.
    const uint32_t rows = o.rowsGiven < b.height ? o.rowsGiven : b.height;
    for (uint32_t y = 0; y < rows; y += o.bandRows) {
        // The last band may be shorter: 300 rows in bands of 64 go over as four bands of 64 and
        // one of 44.
        const uint32_t n = rows - y < o.bandRows ? rows - y : o.bandRows;
        // The bitmap's stride is passed rather than the packed row size, so the encoder has to
        // step over the padding bytes that MakeBitmap fills with garbage.
        ASSERT_EQ(T().pfnImxJBIGImageBandAdd(h, o.nullBands ? nullptr : b.Row(y), n, b.stride), 0);
    }
    ASSERT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
}

// Expected pixels: the bitmap's, rows from rowsGiven on blank.
std::vector<uint8_t> Expected(const Bitmap &b, uint32_t rowsGiven = ~0u, bool blank = false) {
    // Packed clears the bits past the width, which MakeBitmap sets on purpose, so the expected
    // bytes can be compared whole with decoder output.
    std::vector<uint8_t> e = b.Packed();
    const size_t rb = (b.width + 7) / 8;
    for (uint32_t y = 0; y < b.height; ++y)
        if (blank || y >= rowsGiven) std::fill_n(e.begin() + y * rb, rb, 0);
    return e;
}

void ExpectPixels(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, uint32_t width) {
    // The sizes must agree before the loop, which indexes both vectors with the same i.
    ASSERT_EQ(got.size(), want.size());
    const size_t rb = (width + 7) / 8;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) {
            // FAIL returns at once, so a shifted image gives one message instead of thousands. Row
            // and byte print in decimal because std::hex comes after them, and the int casts keep
            // the bytes from printing as characters.
            FAIL() << "first pixel difference at row " << i / rb << ", byte " << i % rb << ": got 0x" << std::hex
                   << int(got[i]) << ", expected 0x" << int(want[i]);
        }
}

// One image and the way it is handed over. Here stride is the stripe height, which the test copies
// to EncodeOpts::stripe; the padding bytes per row are extraStride.
struct Case {
    Kind kind;
    uint32_t w, h, bandRows, stride, extraStride;
};

class JbigRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(JbigRoundTrip, DecodesToTheSamePixels) {
    const Case c = GetParam();
    // The seed follows from the size, so a failing case draws the same image on every run.
    const Bitmap b = MakeBitmap(c.kind, c.w, c.h, c.w * 31 + c.h, c.extraStride);
    AreaQueue q;
    EncodeOpts o;
    o.bandRows = c.bandRows;
    o.stripe = c.stride;
    Encode(b, q, o);
    // Set by the queue when the encoder returns an area that is not the one currently out, or
    // claims more bytes than it holds.
    ASSERT_FALSE(q.protocolError);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> bits;
    std::string msg;
    ASSERT_TRUE(DecodeFull(q.Bytes(), &w, &h, &bits, &msg)) << msg;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    ExpectPixels(bits, Expected(b), c.w);
}

// The sizes sit on edges: 129 rows leave one row for a second stripe of 128, 1001 pixels put the
// corner dot alone in the last byte, and a band of 256 rows takes the 129-row image in one call.
// Stripe height 1 makes every row its own stripe.
INSTANTIATE_TEST_SUITE_P(
    Kinds, JbigRoundTrip,
    ::testing::Values(Case{Kind::Text, 1000, 300, 64, 128, 0}, Case{Kind::Halftone, 517, 257, 1, 128, 3},
                      Case{Kind::Random, 333, 129, 256, 128, 0}, Case{Kind::Blank, 64, 500, 100, 128, 0},
                      Case{Kind::CornerDot, 1001, 130, 7, 128, 1}, Case{Kind::Full, 9, 3, 2, 128, 0},
                      Case{Kind::Random, 1, 200, 3, 128, 0}, Case{Kind::Text, 777, 1, 1, 128, 0},
                      Case{Kind::Halftone, 640, 300, 50, 1, 0}, Case{Kind::Text, 800, 400, 256, 64, 2}),
    [](const ::testing::TestParamInfo<Case> &i) {
        // Gives names such as text_1000x300_band64_l0_128. GoogleTest needs them unique, and
        // extraStride is not part of them, so two cases must differ in something else too.
        return std::string(KindName(i.param.kind)) + "_" + std::to_string(i.param.w) + "x" + std::to_string(i.param.h) +
               "_band" + std::to_string(i.param.bandRows) + "_l0_" + std::to_string(i.param.stride);
    });

TEST(JbigEncoder, HeaderComesAloneAtImageBegin) {
    AreaQueue q;
    void *h = T().pfnImxJBIGEncoderInit(2000, 0, AreaQueue::Cb, &q);
    ASSERT_NE(h, nullptr);
    // Both values need two bytes, 1234 being 0x04D2 and 5678 being 0x162E, so the comparison below
    // also shows the byte order. The width must be the image's and not the 2000 given at init.
    const int64_t size[2] = {1234, 5678};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
    // Before any row: one closed area holding the 20-byte header alone.
    ASSERT_EQ(q.sizes.size(), 1u);
    ASSERT_EQ(q.sizes[0], 20);
    const uint8_t want[20] = {0, 0, 1, 0, 0, 0, 0x04, 0xD2, 0, 0, 0x16, 0x2E, 0, 0, 0, 128, 8, 0, 0, JBG_TPBON};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(q.areas[0][i], want[i]) << "header byte " << i;
    // Ending without a single band must succeed as well; the encoder supplies the rows itself.
    ASSERT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
    // The stripe height comes from the begin call.
    AreaQueue q2;
    h = T().pfnImxJBIGEncoderInit(64, 0, AreaQueue::Cb, &q2);
    const int64_t size2[2] = {64, 10};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size2, 5), 0);
    // Byte 15 is the low byte of the stripe height, which was 128 in the header above.
    EXPECT_EQ(q2.areas[0][15], 5);
    ASSERT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
}

TEST(JbigEncoder, DataGoesOutInFullAreas) {
    const Bitmap b = MakeBitmap(Kind::Random, 2400, 1000, 7);  // ~300 KB raw, barely compressible
    AreaQueue q;
    Encode(b, q);
    ASSERT_FALSE(q.protocolError);
    // The 300,000 raw bytes would fill about nine areas of 32768, so a header and three data areas
    // is a loose lower bound that still gives the loop below full areas to check.
    ASSERT_GE(q.sizes.size(), 4u);
    EXPECT_EQ(q.sizes.front(), 20);
    // Skips the header area in front and the closing area at the end, the two that may be short.
    for (size_t i = 1; i + 1 < q.sizes.size(); ++i) EXPECT_EQ(q.sizes[i], 32768) << "area " << i;
    EXPECT_GT(q.sizes.back(), 0);
    EXPECT_LT(q.sizes.back(), 32768);
}

TEST(JbigEncoder, NoAreaIsLeftEmptyWhenDataEndsOnAnAreaBoundary) {
    // With small areas, look for images whose coded data fills its last area
    // exactly: the encoder must still close on a short, non-empty area.
    int boundaryCases = 0;
    for (uint32_t seed = 1; seed < 200 && boundaryCases < 3; ++seed) {
        const Bitmap b = MakeBitmap(Kind::Random, 40 + seed % 9, 20, seed);
        // A 20-byte header cannot fit one area of 16, so here it has to be spread over several.
        // Bytes joins the areas again, which is why the count below can still subtract 20.
        AreaQueue q(16);
        Encode(b, q);
        ASSERT_FALSE(q.protocolError);
        const std::vector<uint8_t> bytes = q.Bytes();
        if ((bytes.size() - 20) % 16 == 0) ++boundaryCases;
        // An area that never came back keeps the size -1, so this catches it as well as an empty
        // one.
        for (size_t i = 0; i < q.sizes.size(); ++i) EXPECT_GT(q.sizes[i], 0) << "seed " << seed << " area " << i;
        // Returning a full area makes the queue hand out another, so only a shorter one closes the
        // sequence.
        EXPECT_LT(q.sizes.back(), 16);
        uint32_t w, h;
        std::vector<uint8_t> bits;
        std::string msg;
        ASSERT_TRUE(DecodeFull(bytes, &w, &h, &bits, &msg)) << msg;
        ExpectPixels(bits, Expected(b), b.width);
    }
    // Without a boundary case the loop would pass without having tested what it is for.
    EXPECT_GT(boundaryCases, 0) << "no image ended on an area boundary; widen the search";
}

TEST(JbigEncoder, NullBandsAreBlankRows) {
    const Bitmap b = MakeBitmap(Kind::Text, 300, 90, 3);
    AreaQueue q;
    EncodeOpts o;
    o.nullBands = true;
    Encode(b, q, o);
    uint32_t w, h;
    std::vector<uint8_t> bits;
    std::string msg;
    ASSERT_TRUE(DecodeFull(q.Bytes(), &w, &h, &bits, &msg)) << msg;
    // The bitmap does contain black pixels, but Encode never passes their address; the blank flag
    // clears every expected row.
    ExpectPixels(bits, Expected(b, ~0u, true), b.width);
}

TEST(JbigEncoder, MissingRowsAreCompletedBlank) {
    // With 0 the band loop does not run and image end alone must produce all 200 rows. With 77
    // there are five bands of 13 and one of 12, so the image stops inside a stripe.
    for (uint32_t given : {0u, 1u, 77u, 199u}) {
        const Bitmap b = MakeBitmap(Kind::Halftone, 123, 200, given);
        AreaQueue q;
        EncodeOpts o;
        o.rowsGiven = given;
        o.bandRows = 13;
        Encode(b, q, o);
        uint32_t w, h;
        std::vector<uint8_t> bits;
        std::string msg;
        ASSERT_TRUE(DecodeFull(q.Bytes(), &w, &h, &bits, &msg)) << msg;
        EXPECT_EQ(h, 200u);
        ExpectPixels(bits, Expected(b, given), b.width);
    }
}

TEST(JbigEncoder, ImageNarrowerThanTheLineWidthAndReuseAcrossPages) {
    // The callback context is fixed at creation, so both pages go to one queue;
    // they are split by the header area that opens each image.
    AreaQueue q1;
    void *h = T().pfnImxJBIGEncoderInit(4000, 0, AreaQueue::Cb, &q1);
    ASSERT_NE(h, nullptr);
    // The second page is 1377 pixels wide on a 4000-pixel line and has its own stride of 173 + 5 =
    // 178 bytes, so nothing of the first page's geometry may carry over.
    const Bitmap pages[2] = {MakeBitmap(Kind::Text, 4000, 150, 1), MakeBitmap(Kind::Halftone, 1377, 170, 2, 5)};
    std::vector<size_t> starts;
    for (const Bitmap &b : pages) {
        starts.push_back(q1.areas.size());
        const int64_t size[2] = {b.width, b.height};
        ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
        ASSERT_EQ(T().pfnImxJBIGImageBandAdd(h, b.Row(0), b.height, b.stride), 0);
        ASSERT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    }
    T().pfnImxJBIGEncoderDeinit(h);
    // Closing entry, so that page p covers the areas from starts[p] up to starts[p + 1].
    starts.push_back(q1.areas.size());
    for (int p = 0; p < 2; ++p) {
        std::vector<uint8_t> bie;
        for (size_t i = starts[p]; i < starts[p + 1]; ++i)
            bie.insert(bie.end(), q1.areas[i].begin(), q1.areas[i].begin() + q1.sizes[i]);
        uint32_t w, hh;
        std::vector<uint8_t> bits;
        std::string msg;
        ASSERT_TRUE(DecodeFull(bie, &w, &hh, &bits, &msg)) << "page " << p << ": " << msg;
        EXPECT_EQ(w, pages[p].width);
        ExpectPixels(bits, Expected(pages[p]), pages[p].width);
    }
}

TEST(JbigEncoder, CodedDataEqualsTheFullEncoders) {
    // JBIG-KIT's full encoder with the same parameters (one layer, sequential,
    // TPBON, stripes of 128, ATMOVE window 8) gives the same coded data.
    const Bitmap b = MakeBitmap(Kind::Text, 700, 400, 5);
    AreaQueue q;
    Encode(b, q);
    std::vector<uint8_t> packed = b.Packed();
    unsigned char *planes[1] = {packed.data()};
    std::vector<uint8_t> full;
    jbg_enc_state s;
    jbg_enc_init(
        &s, b.width, b.height, 1, planes,
        [](unsigned char *p, size_t n, void *f) {
            // A lambda without captures converts to the C callback type, so the target vector
            // travels through the user pointer.
            auto *v = static_cast<std::vector<uint8_t> *>(f);
            v->insert(v->end(), p, p + n);
        },
        &full);
    jbg_enc_layers(&s, 0);
    // The 128 has to match the default of EncodeOpts::stripe and the 8 the value expected in
    // header byte 16; changing one side alone breaks the byte comparison.
    jbg_enc_options(&s, 0, JBG_TPBON, 128, 8, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    const std::vector<uint8_t> ours = q.Bytes();
    ASSERT_EQ(ours.size(), full.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (i == 18) continue;  // the order byte may differ
        ASSERT_EQ(ours[i], full[i]) << "byte " << i;
    }
}

TEST(JbigEncoder, DecodesWithJbgtopbm) {
    if (access("/usr/bin/jbgtopbm", X_OK) != 0) GTEST_SKIP() << "jbgtopbm not installed (package jbigkit-bin)";
    const Bitmap b = MakeBitmap(Kind::Halftone, 611, 333, 9, 2);
    AreaQueue q;
    EncodeOpts o;
    o.bandRows = 100;
    // Three bands of 100 rows leave the last 33 rows to be completed blank.
    o.rowsGiven = 300;
    Encode(b, q, o);
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/imxjbigXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/page.jbg", out = std::string(dir) + "/page.pbm";
    {
        // The inner scope closes the stream, so the data is on file before the program below reads
        // it.
        std::ofstream f(in, std::ios::binary);
        const std::vector<uint8_t> bytes = q.Bytes();
        f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string cmd = "/usr/bin/jbgtopbm '" + in + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream f(out, std::ios::binary);
    std::string magic;
    uint32_t w = 0, h = 0;
    f >> magic >> w >> h;
    // Takes the single whitespace byte after the height; left in place, it would shift the raster
    // by one byte.
    f.get();
    // PBM rows are packed like Bitmap's, leftmost pixel in bit 7: 611 pixels make 77 bytes, times
    // 333 rows.
    std::vector<uint8_t> bits((size_t(w) + 7) / 8 * h);
    f.read(reinterpret_cast<char *>(bits.data()), std::streamsize(bits.size()));
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(w, b.width);
    EXPECT_EQ(h, b.height);
    ExpectPixels(bits, Expected(b, 300), b.width);
    std::remove(in.c_str());
    std::remove(out.c_str());
    // rmdir removes only an empty directory, so both files have to go first.
    rmdir(dir);
}

TEST(JbigEncoder, RefusesBadCallsWithoutStopping) {
    AreaQueue q;
    EXPECT_EQ(T().pfnImxJBIGEncoderInit(0, 0, AreaQueue::Cb, &q), nullptr);
    EXPECT_EQ(T().pfnImxJBIGEncoderInit(100, 0, nullptr, &q), nullptr);
    void *h = T().pfnImxJBIGEncoderInit(100, 0, AreaQueue::Cb, &q);
    ASSERT_NE(h, nullptr);
    const uint8_t row[13] = {};
    EXPECT_NE(T().pfnImxJBIGImageBandAdd(h, row, 1, 13), 0);  // no image begun
    EXPECT_NE(T().pfnImxJBIGImageEnd(h), 0);
    // The first is one pixel wider than the line width of 100 given at init; the other two have no
    // columns or no rows.
    const int64_t wide[2] = {101, 10}, empty[2] = {0, 10}, flat[2] = {10, 0};
    EXPECT_NE(T().pfnImxJBIGImageBegin(h, wide, 128), 0);
    EXPECT_NE(T().pfnImxJBIGImageBegin(h, empty, 128), 0);
    EXPECT_NE(T().pfnImxJBIGImageBegin(h, flat, 128), 0);
    EXPECT_NE(T().pfnImxJBIGImageBegin(h, nullptr, 128), 0);
    // A refused begin must not have asked for an area, or a stray header would precede the real
    // image.
    EXPECT_TRUE(q.areas.empty());
    // Rows past the height are dropped; the image still decodes.
    const int64_t size[2] = {100, 2};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
    // Five rows of 13 bytes for an image of two rows.
    std::vector<uint8_t> rows(13 * 5, 0xFF);
    EXPECT_EQ(T().pfnImxJBIGImageBandAdd(h, rows.data(), 5, 13), 0);
    EXPECT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
    T().pfnImxJBIGEncoderDeinit(nullptr);
    uint32_t w, hh;
    std::vector<uint8_t> bits;
    std::string msg;
    ASSERT_TRUE(DecodeFull(q.Bytes(), &w, &hh, &bits, &msg)) << msg;
    EXPECT_EQ(hh, 2u);
}

TEST(JbigEncoder, ReportsWhenNoOutputAreaIsGiven) {
    {
        AreaQueue q;
        q.failAfter = 0;  // not even the header's area
        void *h = T().pfnImxJBIGEncoderInit(100, 0, AreaQueue::Cb, &q);
        const int64_t size[2] = {100, 10};
        EXPECT_NE(T().pfnImxJBIGImageBegin(h, size, 128), 0);
        T().pfnImxJBIGEncoderDeinit(h);
    }
    {
        AreaQueue q;
        // The queue counts requests from 0, so requests 0 and 1 are served and the third is
        // refused.
        q.failAfter = 2;  // header and one data area, then none
        const Bitmap b = MakeBitmap(Kind::Random, 1000, 600, 4);
        void *h = T().pfnImxJBIGEncoderInit(1000, 0, AreaQueue::Cb, &q);
        const int64_t size[2] = {1000, 600};
        ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
        int32_t r = T().pfnImxJBIGImageBandAdd(h, b.Row(0), 600, b.stride);
        // The refusal may show up in the band call or only at image end, so either one may report
        // it.
        if (r == 0) r = T().pfnImxJBIGImageEnd(h);
        EXPECT_NE(r, 0);
        EXPECT_FALSE(q.protocolError);
        T().pfnImxJBIGEncoderDeinit(h);
    }
}

TEST(JbigEncoder, FlushHandsOverWhatIsThere) {
    const Bitmap b = MakeBitmap(Kind::Random, 800, 300, 11);
    AreaQueue q;
    void *h = T().pfnImxJBIGEncoderInit(800, 0, AreaQueue::Cb, &q);
    const int64_t size[2] = {800, 300};
    ASSERT_EQ(T().pfnImxJBIGImageBegin(h, size, 128), 0);
    // 150 rows end 22 rows into the second stripe of 128, so the flush comes in the middle of a
    // stripe.
    ASSERT_EQ(T().pfnImxJBIGImageBandAdd(h, b.Row(0), 150, b.stride), 0);
    ASSERT_EQ(T().pfnImxJBIGImageFlush(h), 0);
    for (int64_t s : q.sizes) EXPECT_NE(s, -1) << "an area is still out after the flush";
    ASSERT_EQ(T().pfnImxJBIGImageBandAdd(h, b.Row(150), 150, b.stride), 0);
    ASSERT_EQ(T().pfnImxJBIGImageEnd(h), 0);
    T().pfnImxJBIGEncoderDeinit(h);
    uint32_t w, hh;
    std::vector<uint8_t> bits;
    std::string msg;
    ASSERT_TRUE(DecodeFull(q.Bytes(), &w, &hh, &bits, &msg)) << msg;
    // The flush may change how the bytes are split into areas, but not the decoded image.
    ExpectPixels(bits, Expected(b), b.width);
}

}  // namespace
