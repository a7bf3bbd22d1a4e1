// Tests of the stream device: the job and page framing byte for byte, the
// paper, media, resolution, key and copies rules, the failed-write path, the
// chunk records of the FLATE and uncompressed modes and the JBIG encoders'
// life across pages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imoDevKVChunk.h"
#include "kvDevice.h"
#include "recordingEngine.h"

namespace {

// One plane of one bit per pixel, as the device format.
ImoFormat Gray1() {
    // Value-initialised, so the fields not set below are zero. The encoder reuse test depends on
    // that: there, one differing byte counts as another format.
    ImoFormat f{};
    f.uID = 0x6000;
    f.uDepth = 8;
    f.uPlanes = 1;
    f.aPlane[0].uFlags = 2;
    f.aPlane[0].uBits = 1;
    return f;
}

// A std::string and not a literal, because the expected texts below start with kEsc + "..." and
// two literals cannot be added.
const std::string kEsc = "\x1B";

// Builds a one-bit plane. The stride is in bytes and may exceed the packed row, and the data
// pointer is only borrowed, so the caller's rows must outlive the plane.
ImoImagePlane Plane(uint32_t marked, int64_t cx, int64_t cy, uint32_t stride, void *data) {
    ImoImagePlane p{};
    p.uBits = 1;
    p.bMarked = marked;
    p.cx = cx;
    p.cy = cy;
    p.uStride = stride;
    p.pData = data;
    return p;
}

// Gives each test a recording engine, an initialised device and a ready A4 page. The page holds
// pointers to rect and fmt, so a test changes the page's size by writing rect and need not touch
// page itself.
struct Device : ::testing::Test {
    imotest::RecordingEngine eng;
    kvDevice_t dev{};
    ImoFormat fmt = Gray1();
    int64_t rect[4] = {0, 0, 4961, 7016};
    // Paper sizes are in thousandths of an inch: 8268 * 600 / 1000 = 4960.8 and 11693 * 600 / 1000
    // = 7015.8 round to the 4961 by 7016 pixels of rect.
    kvPageInfo_t page{600, 600, rect, 8268, 11693, 0, "Plain", &fmt, 0};

    void SetUp() override {
        // This flag is a global that outlives the fixture, and some tests leave it at 1 on
        // purpose, so each test has to start by clearing it.
        gPageStartEndNotMatch = 0;
        ASSERT_EQ(KvdInit(&dev, eng.Host()), 0);
    }
    void TearDown() override { KvdDeinit(&dev); }
    // Pushes out what the device still buffers, then returns everything recorded so far. The flush
    // can itself cause a host write, so tests that look at write sizes or write counts read the
    // engine directly.
    std::string Out() {
        ImoBufferFlush(&dev.buffer);
        return eng.data;
    }
};

std::string PageHeader(const std::string &lines) { return "@PJL SET PAGESTATUS=START\r\n" + lines; }

// Runs one JBIG job with a single page and a two-row band, and compares the complete stream. It
// pins the order of the lines as well as the length and padding of both image records.
TEST_F(Device, A4JobByteForByte) {
    ASSERT_EQ(KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1), 0);
    ASSERT_EQ(KvdPageStart(&dev, &page), 0);
    // 4961 one-bit pixels need 621 bytes a row (620.125 rounded up).
    std::vector<uint8_t> rows(621 * 2, 0x81);
    ImoImage band{};
    band.uFormat = 0x6000;
    band.szImage = {4961, 2};
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, 4961, 2, 621, rows.data());
    ASSERT_EQ(KvdBand(&dev, &band), 0);
    ASSERT_EQ(KvdPageEnd(&dev), 0);
    ASSERT_EQ(KvdJobEnd(&dev), 0);

    // The fake encoder hands over a 20-byte header at image begin, then the rows.
    std::string header(imotest::RecordingEngine::kHeaderSize, '\0');
    header[0] = 'B', header[1] = 'I', header[2] = 'H';
    std::string data(rows.begin(), rows.end());
    // Image data is filled with zeros to a multiple of 4: 1242 bytes leave a remainder of 2, so 2
    // are added and IMAGELEN says 1244. The outer % 4 keeps data that already fits from gaining 4
    // more bytes.
    std::string padded = data + std::string((4 - data.size() % 4) % 4, '\0');
    std::string expect = kEsc +
                         "%-12345X@PJL\r\n"
                         "@PJL SET COMPRESS=JBIG\r\n"
                         "@PJL SET COVER=OFF\r\n"
                         "@PJL SET HOLD=OFF\r\n"
                         "@PJL SET SECTION=OFF\r\n"
                         "@PJL SET COPIES=1\r\n"
                         "@PJL SET PAGESTATUS=START\r\n"
                         "@PJL SET DUPLEX=OFF\r\n"
                         "@PJL SET PAPER=A4\r\n"
                         "@PJL SET PAPERWIDTH=4961\r\n"
                         "@PJL SET PAPERLENGTH=7016\r\n"
                         "@PJL SET MEDIASOURCE=AUTO\r\n"
                         "@PJL SET MEDIATYPE=PLAIN\r\n"
                         "@PJL SET RESOLUTION=600\r\n"
                         "@PJL SET IMAGELEN=20\r\n" +
                         header + "@PJL SET IMAGELEN=" + std::to_string(padded.size()) + "\r\n" + padded +
                         "@PJL SET PAGESTATUS=END\r\n"
                         "@PJL EOJ\r\n" +
                         kEsc + "%-12345X\r\n";
    // The size must match first, or the loop below could index past the end of the recorded data.
    ASSERT_EQ(eng.data.size(), expect.size());
    for (size_t i = 0; i < expect.size(); ++i)
        ASSERT_EQ(eng.data[i], expect[i])
            << "offset " << i << ": found " << int(uint8_t(eng.data[i])) << ", expected " << int(uint8_t(expect[i]));
    // Full 4096-byte pieces, then job end's two flushes (before and after the trailer).
    ASSERT_GE(eng.writeSizes.size(), 2u);
    // Written as i + 2 < size so that the unsigned arithmetic cannot wrap below zero.
    for (size_t i = 0; i + 2 < eng.writeSizes.size(); ++i) EXPECT_EQ(eng.writeSizes[i], 4096);
    EXPECT_EQ(eng.writeSizes.back(), static_cast<int32_t>(("@PJL EOJ\r\n" + kEsc + "%-12345X\r\n").size()));
    // rfind with position 0 is a "starts with" test. The encoder is created before any other
    // recorded call, with the page width and not a band's.
    EXPECT_EQ(eng.calls[0].rfind("ImxJBIGEncoderInit(4961,0)", 0), 0u);
    // The height is the whole page's 7016 rows, although only two rows are ever delivered.
    EXPECT_EQ(eng.Count("ImxJBIGImageBegin(4961,7016,128)"), 1);
    EXPECT_EQ(gPageStartEndNotMatch, 0);
}

// For hold and section, -1 means no key, while 0 is a real key.
struct JobCase {
    const char *label;
    int32_t collate, copies, hold, section;
    const char *lines;  // after COVER=OFF
};

TEST(DeviceJob, KeysAndCopies) {
    // Keys are padded with zeros to a minimum width, 4 digits for hold and 3 for section, so 42
    // gives "0042" and 7 gives "007", while 12345 stays whole. Collate 1 turns the COPIES line
    // into QTY; 0 and 2 both keep COPIES.
    const JobCase cases[] = {
        {"no keys", 0, 1, -1, -1, "@PJL SET HOLD=OFF\r\n@PJL SET SECTION=OFF\r\n@PJL SET COPIES=1\r\n"},
        {"hold key padded to four digits", 0, 2, 42, -1,
         "@PJL SET HOLD=ON\r\n@PJL SET HOLDKEY=\"0042\"\r\n@PJL SET SECTION=OFF\r\n@PJL SET COPIES=2\r\n"},
        {"hold key 0 and section key padded to three", 1, 3, 0, 7,
         "@PJL SET HOLD=ON\r\n@PJL SET HOLDKEY=\"0000\"\r\n@PJL SET SECTION=ON\r\n@PJL SET SECTIONKEY=\"007\"\r\n"
         "@PJL SET QTY=3\r\n"},
        {"wide keys are not cut", 0, 1, 12345, 1234,
         "@PJL SET HOLD=ON\r\n@PJL SET HOLDKEY=\"12345\"\r\n@PJL SET SECTION=ON\r\n@PJL SET SECTIONKEY=\"1234\"\r\n"
         "@PJL SET COPIES=1\r\n"},
        {"collate 2 writes COPIES", 2, 5, -1, -1, "@PJL SET HOLD=OFF\r\n@PJL SET SECTION=OFF\r\n@PJL SET COPIES=5\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        imotest::RecordingEngine eng;
        kvDevice_t dev{};
        ImoFormat fmt = Gray1();
        KvdInit(&dev, eng.Host());
        EXPECT_EQ(KvdJobStart(&dev, 0, c.collate, c.copies, KV_COMPRESS_NONE, &fmt, nullptr, c.hold, c.section), 0);
        // Job start leaves its lines in the device's buffer, so nothing would be recorded without
        // this flush.
        ImoBufferFlush(&dev.buffer);
        // The header names JBIG even though the job was started with KV_COMPRESS_NONE.
        EXPECT_EQ(eng.data, kEsc + "%-12345X@PJL\r\n@PJL SET COMPRESS=JBIG\r\n@PJL SET COVER=OFF\r\n" + c.lines);
        KvdDeinit(&dev);
    }
}

// The compression is checked before the first line is written, so a refused job leaves the stream
// empty and only a log entry behind.
TEST_F(Device, UnsupportedCompressionWritesNothing) {
    EXPECT_EQ(KvdJobStart(&dev, 0, 0, 1, 3, &fmt, nullptr, -1, -1), -10);
    EXPECT_TRUE(Out().empty());
    ASSERT_EQ(eng.logs.size(), 1u);
    // The log entry carries the name KvdDocStart, although the call made is KvdJobStart.
    EXPECT_EQ(eng.logs[0].function, "KvdDocStart");
    EXPECT_EQ(eng.logs[0].text, "Unsupported compression format; cmp: 3");
}

// Paper sizes are in thousandths of an inch. The width is scaled by resX and the height by resY,
// each rounded to the nearest pixel.
struct PageCase {
    const char *label;
    int64_t resX, resY, paperW, paperH;
    int32_t source;
    const char *media;
    uint32_t duplex;
    const char *lines;  // after PAGESTATUS=START
};

TEST(DevicePage, HeaderLines) {
    // A paper matches a little off its nominal size: 32 and 43 units away is still A4, 100 is
    // CUSTOM. Turned sheets match too, but width and length are not swapped. PAPERWIDTH and
    // PAPERLENGTH come from the given size, not the nominal one: 8300 at 600 dpi gives 4980, and
    // 8500 by 14000 at 2400 by 300 gives 20400 by 4200. Duplex 1 binds on the short edge, 2 on the
    // long edge, and 3 counts as off.
    const PageCase cases[] = {
        {"near A4 is A4", 600, 600, 8300, 11650, 0, "Plain", 0,
         "@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=A4\r\n@PJL SET PAPERWIDTH=4980\r\n@PJL SET PAPERLENGTH=6990\r\n"
         "@PJL SET MEDIASOURCE=AUTO\r\n@PJL SET MEDIATYPE=PLAIN\r\n@PJL SET RESOLUTION=600\r\n"},
        {"100 off is custom", 600, 600, 8368, 11693, 3, "Card1s", 2,
         "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=LONGEDGE\r\n@PJL SET PAPER=CUSTOM\r\n@PJL SET PAPERWIDTH=5021\r\n"
         "@PJL SET PAPERLENGTH=7016\r\n@PJL SET MEDIASOURCE=TRAY1\r\n@PJL SET MEDIATYPE=CARDONES\r\n"
         "@PJL SET RESOLUTION=600\r\n"},
        {"landscape A4 at 1200 keeps the sheet's order", 1200, 1200, 11693, 8268, 9, "plain", 1,
         "@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=SHORTEDGE\r\n@PJL SET PAPER=A4\r\n@PJL SET PAPERWIDTH=14032\r\n"
         "@PJL SET PAPERLENGTH=9922\r\n@PJL SET MEDIASOURCE=TRAY5\r\n@PJL SET MEDIATYPE=PLAIN\r\n"
         "@PJL SET RESOLUTION=1200\r\n"},
        {"letter, manual feed, unknown media", 600, 600, 8500, 11000, 2, "Cardboard", 0,
         "@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=LETTER\r\n@PJL SET PAPERWIDTH=5100\r\n@PJL SET PAPERLENGTH=6600\r\n"
         "@PJL SET MEDIASOURCE=MANUALFEED\r\n@PJL SET MEDIATYPE=PLAIN\r\n@PJL SET RESOLUTION=600\r\n"},
        {"300 dpi still says 600; 8500 wide at 1200", 2400, 300, 8500, 14000, 8, "RECYCLE2SIDE", 3,
         "@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=LEGAL\r\n@PJL SET PAPERWIDTH=20400\r\n@PJL SET PAPERLENGTH=4200\r\n"
         "@PJL SET MEDIASOURCE=TRAY4\r\n@PJL SET MEDIATYPE=RECYCLES\r\n@PJL SET RESOLUTION=600\r\n"},
        {"sources 6, 7, 10, -1 and empty media", 600, 600, 4134, 5827, -1, "", 0,
         "@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=A6\r\n@PJL SET PAPERWIDTH=2480\r\n@PJL SET PAPERLENGTH=3496\r\n"
         "@PJL SET MEDIASOURCE=AUTO\r\n@PJL SET MEDIATYPE=PLAIN\r\n@PJL SET RESOLUTION=600\r\n"},
        {"tray 2 and 3, envelope DL", 600, 600, 4333, 8667, 4, "Envelope", 0,
         "@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=ENVDL\r\n@PJL SET PAPERWIDTH=2600\r\n@PJL SET PAPERLENGTH=5200\r\n"
         "@PJL SET MEDIASOURCE=TRAY2\r\n@PJL SET MEDIATYPE=ENVELOPE\r\n@PJL SET RESOLUTION=600\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        imotest::RecordingEngine eng;
        kvDevice_t dev{};
        ImoFormat fmt = Gray1();
        int64_t rect[4] = {0, 0, 100, 100};
        KvdInit(&dev, eng.Host());
        KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_NONE, &fmt, nullptr, -1, -1);
        ImoBufferFlush(&dev.buffer);
        // Drops the job header, so that the comparison below sees the page's lines alone.
        eng.data.clear();
        kvPageInfo_t page{c.resX, c.resY, rect, c.paperW, c.paperH, c.source, c.media, &fmt, c.duplex};
        EXPECT_EQ(KvdPageStart(&dev, &page), 0);
        ImoBufferFlush(&dev.buffer);
        EXPECT_EQ(eng.data, PageHeader(c.lines));
        // The flag is 1 from page start until the matching page end.
        EXPECT_EQ(gPageStartEndNotMatch, 1);
        KvdDeinit(&dev);
        // No page end follows and there is no fixture here, so the global is cleared by hand for
        // later tests.
        gPageStartEndNotMatch = 0;
    }
}

TEST(DevicePage, OtherSourcesAreAuto) {
    for (int32_t source : {0, 6, 7, 10, -1, 65535}) {
        imotest::RecordingEngine eng;
        kvDevice_t dev{};
        ImoFormat fmt = Gray1();
        int64_t rect[4] = {0, 0, 10, 10};
        KvdInit(&dev, eng.Host());
        // Set directly in place of a job start. Without JBIG, page start needs no encoder.
        dev.uCompression = KV_COMPRESS_NONE;
        // A null media name must give PLAIN, like an empty or unknown one.
        kvPageInfo_t page{600, 600, rect, 8268, 11693, source, nullptr, &fmt, 0};
        KvdPageStart(&dev, &page);
        ImoBufferFlush(&dev.buffer);
        EXPECT_NE(eng.data.find("@PJL SET MEDIASOURCE=AUTO\r\n"), std::string::npos) << source;
        EXPECT_NE(eng.data.find("@PJL SET MEDIATYPE=PLAIN\r\n"), std::string::npos);
        KvdDeinit(&dev);
    }
    gPageStartEndNotMatch = 0;
}

TEST_F(Device, JobEndedInsideAPageClosesIt) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_NONE, &fmt, nullptr, -1, -1);
    KvdPageStart(&dev, &page);
    EXPECT_EQ(KvdJobEnd(&dev), 0);
    std::string out = Out();
    // No page end was called, so the END line in this tail has to come from job end.
    std::string tail = "@PJL SET RESOLUTION=600\r\n@PJL SET PAGESTATUS=END\r\n@PJL EOJ\r\n" + kEsc + "%-12345X\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(gPageStartEndNotMatch, 1) << "the flag stays set";
}

TEST_F(Device, JobAfterEndedPageHasNoExtraEnd) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_NONE, &fmt, nullptr, -1, -1);
    KvdPageStart(&dev, &page);
    KvdPageEnd(&dev);
    KvdJobEnd(&dev);
    std::string out = Out();
    // The tail starts at the last header line, so a second END line would push RESOLUTION out of
    // place and fail the comparison.
    std::string tail = "@PJL SET RESOLUTION=600\r\n@PJL SET PAGESTATUS=END\r\n@PJL EOJ\r\n" + kEsc + "%-12345X\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST_F(Device, FailedWriteShowsAtPageAndJobEnd) {
    // The first host write fails with 9. The device keeps that code in buffer.iStatus, while page
    // end and job end both answer -6.
    eng.FailCall("ImxJobDataWrite", 1, 9);
    EXPECT_EQ(KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1), 0);  // nothing handed yet
    EXPECT_EQ(KvdPageStart(&dev, &page), 0);
    // 62100 bytes are far more than the 4096-byte buffer holds, so this band forces the failing
    // write.
    std::vector<uint8_t> rows(621 * 100, 0x55);
    ImoImage band{};
    band.uFormat = 0x6000;
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, 4961, 100, 621, rows.data());
    KvdBand(&dev, &band);
    EXPECT_EQ(KvdPageEnd(&dev), -6);
    EXPECT_EQ(KvdJobEnd(&dev), -6);
    EXPECT_EQ(dev.buffer.iStatus, 9);
    EXPECT_EQ(eng.Count("ImxJobDataWrite"), 1) << "nothing more reaches the host";
}

// ---- Chunk records -------------------------------------------------------

std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A 16-byte record header, big-endian. len counts the header itself plus the items and payload
// after it. The explicit length 4 is needed because the last field starts with NUL bytes, which
// would otherwise end the string at once.
std::string Chunk(uint32_t len, uint32_t type, uint32_t count) {
    return Be32(len) + Be32(type) + Be32(count) + std::string("\0\0\x5A\x5A", 4);
}
// Each item is 12 bytes, its own length field included, so a chunk with one item and no payload
// has length 16 + 12 = 28.
std::string Item(uint16_t id, uint32_t v) {
    return Be32(12) + std::string{char(id >> 8), char(id)} + std::string("\x01\x00", 2) + Be32(v);
}

TEST_F(Device, UncompressedBandBytes) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_NONE, &fmt, nullptr, -1, -1);
    KvdPageStart(&dev, &page);
    ImoBufferFlush(&dev.buffer);
    eng.data.clear();
    // Ten pixels fill 2 of the 4 stride bytes. The 9s are row padding and must not appear in the
    // output.
    uint8_t rows[3][4] = {{0xC0, 0x40, 9, 9}, {0x12, 0x80, 9, 9}, {0xFF, 0xC0, 9, 9}};
    ImoImage band{};
    band.uFormat = 0x6000;
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, 10, 3, 4, rows);
    EXPECT_EQ(KvdBand(&dev, &band), 0);
    // The plane chunk's length is 16 + 12 + 6 = 34: header, one item and three packed rows of 2
    // bytes. In this mode the start chunk has no items, unlike the FLATE one.
    std::string expect =
        Chunk(16, 8, 0) + Chunk(34, 7, 1) + Item(17, 0) + std::string("\xC0\x40\x12\x80\xFF\xC0", 6) + Chunk(16, 9, 0);
    // Read without a flush: the band call has already handed its chunks to the host.
    EXPECT_EQ(imotest::Printable(eng.data), imotest::Printable(expect));
}

// Inflates a raw deflate stream.
std::string Inflate(const std::string &in) {
    z_stream z{};
    // Negative window bits select raw deflate, with no zlib header or checksum; 15 allows the full
    // 32 KB window.
    inflateInit2(&z, -15);
    // One fixed output buffer for a single inflate call. Data that inflates to more than 1 MiB
    // would not reach Z_STREAM_END and would fail the check below.
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int r = inflate(&z, Z_FINISH);
    EXPECT_EQ(r, Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

TEST_F(Device, FlateBandChunksAndData) {
    ASSERT_EQ(KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_FLATE, &fmt, nullptr, -1, -1), 0);
    KvdPageStart(&dev, &page);
    ImoBufferFlush(&dev.buffer);
    eng.data.clear();
    // Random rows compress badly, so the plane spreads over several nodes.
    const uint32_t w = 4000, h = 100, stride = 512;
    std::vector<uint8_t> rows(stride * h);
    // The fixed seed makes every run compress the same bytes.
    std::mt19937 rng(7);
    for (auto &b : rows) b = static_cast<uint8_t>(rng());
    ImoImage band{};
    band.uFormat = 0x6000;
    band.ptOrg = {12, 34};
    band.szImage = {w, h};
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, w, h, stride, rows.data());
    EXPECT_EQ(KvdBand(&dev, &band), 0);
    const std::string &out = eng.data;
    // The start chunk is 16 + 4 * 12 = 64 bytes; its items carry the band's origin (x, y) and then
    // its size.
    std::string start = Chunk(64, 8, 4) + Item(10, 12) + Item(11, 34) + Item(12, w) + Item(13, h);
    // Guards the indexing below: start chunk, plane header with its item, and end chunk are the
    // least there can be.
    ASSERT_GE(out.size(), 64u + 28u + 16u);
    EXPECT_EQ(imotest::Printable(out.substr(0, 64)), imotest::Printable(start));
    // Reads the big-endian length. The uint8_t casts stop bytes of 0x80 and above from being
    // sign-extended into the upper bits.
    uint32_t len = uint32_t(uint8_t(out[64])) << 24 | uint32_t(uint8_t(out[65])) << 16 |
                   uint32_t(uint8_t(out[66])) << 8 | uint8_t(out[67]);
    ASSERT_EQ(64u + len + 16u, out.size()) << "the plane chunk's length covers every node";
    EXPECT_GT(len - 28, 32768u) << "the plane spread over several nodes";
    // 24 bytes after the length field: type, count, filler and the one item. The payload then
    // starts at 64 + 28 = 92.
    EXPECT_EQ(out.substr(68, 24), Be32(7) + Be32(1) + std::string("\0\0\x5A\x5A", 4) + Item(17, 0));
    std::string plain = Inflate(out.substr(64 + 28, len - 28));
    std::string expect;
    // Takes the first 500 bytes of each row and skips the padding.
    for (uint32_t r = 0; r < h; ++r) expect.append(reinterpret_cast<char *>(&rows[r * stride]), w / 8);
    EXPECT_EQ(plain, expect);
    EXPECT_EQ(out.substr(out.size() - 16), Chunk(16, 9, 0));
}

TEST_F(Device, FlatePlaneWithoutRowsHasAnEmptyPayload) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_FLATE, &fmt, nullptr, -1, -1);
    KvdPageStart(&dev, &page);
    ImoBufferFlush(&dev.buffer);
    eng.data.clear();
    ImoImage band{};
    band.uFormat = 0x6000;
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, 100, 0, 16, nullptr);
    // Zero rows with a null data pointer are valid, and the plane chunk then ends after its item,
    // without even an empty deflate stream.
    EXPECT_EQ(KvdBand(&dev, &band), 0);
    EXPECT_EQ(eng.data.substr(64), Chunk(28, 7, 1) + Item(17, 0) + Chunk(16, 9, 0));
}

TEST(ChunkDeathTest, TooManyItemsStop) {
    imotest::RecordingEngine eng;
    kvDevice_t dev{};
    KvdInit(&dev, eng.Host());
    std::memset(dev.pChunk, 0, 16);
    // The chunk's first word is its running size. Starting at 16 makes the items follow the
    // header, each adding 12 until the size check stops the process.
    reinterpret_cast<uint32_t *>(dev.pChunk)[0] = 16;
    // The statement runs in a child process, so this process's device stays intact and can be
    // released below. The pattern is matched against the assertion's text, so rewording that
    // condition in the source breaks this test.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 100; ++i) imo::ChunkItemAdd(&dev, 1, 1);
        },
        "pHdr->ulSize \\+ sizeof\\(kvItemHdr_t\\) \\+ sizeof\\(uint32_t\\) <= CHUNK_BUFSIZE");
    KvdDeinit(&dev);
}

TEST(BandDeathTest, WrongFormatStops) {
    imotest::RecordingEngine eng;
    kvDevice_t dev{};
    ImoFormat fmt = Gray1();
    KvdInit(&dev, eng.Host());
    // Stored directly in place of a page start, to give the band's format something to differ
    // from.
    dev.fmt = &fmt;
    ImoImage band{};
    band.uFormat = 0x1000;
    EXPECT_DEATH(KvdBand(&dev, &band), "pBand->uFormat == pOut->fmt->uID");
    KvdDeinit(&dev);
}

// ---- JBIG encoders across pages ---------------------------------------------

TEST_F(Device, EncodersAreReusedUntilThePageGrowsOrTheFormatChanges) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1);
    // Runs one empty page of the given width and format. Changing rect is enough for the width,
    // since page points to it.
    auto side = [&](int64_t right, const ImoFormat *f) {
        rect[2] = right;
        page.pFormat = f;
        EXPECT_EQ(KvdPageStart(&dev, &page), 0);
        EXPECT_EQ(KvdPageEnd(&dev), 0);
    };
    side(4961, &fmt);
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 1);
    side(4961, &fmt);  // same format, same width
    side(4000, &fmt);  // narrower
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 1);
    ImoFormat other = fmt;  // equal bytes at another address: still the same
    side(4000, &other);
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 1);
    side(5000, &other);  // wider than the stored width
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 2);
    // The encoder being replaced is released, so growing the page does not leave a second one
    // behind.
    EXPECT_EQ(eng.Count("ImxJBIGEncoderDeinit"), 1);
    ImoFormat changed = fmt;
    changed.aPlane[0].uAux1 = 92;  // any differing byte
    // 100 is narrower than before, so only the changed format can be the reason for the third
    // encoder.
    side(100, &changed);
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 3);
    // Six pages give six image begins and ends, but only three encoders.
    EXPECT_EQ(eng.Count("ImxJBIGImageBegin"), 6);
    EXPECT_EQ(eng.Count("ImxJBIGImageEnd"), 6);
}

TEST_F(Device, UnmarkedPlaneHandsNullRows) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1);
    rect[2] = 60;  // the page is as wide as the band's rows
    KvdPageStart(&dev, &page);
    uint8_t row[8] = {};
    ImoImage band{};
    band.uFormat = 0x6000;
    band.uPlanes = 1;
    band.aPlane[0] = Plane(0, 60, 1, 8, row);
    EXPECT_EQ(KvdBand(&dev, &band), 0);
    // An unmarked plane passes null in place of its rows, though row exists; the row count and
    // stride are still handed over.
    EXPECT_EQ(eng.Count("ImxJBIGImageBandAdd(null,1,8)"), 1);
    band.aPlane[0].bMarked = 1;
    EXPECT_EQ(KvdBand(&dev, &band), 0);
    EXPECT_EQ(eng.Count("ImxJBIGImageBandAdd(rows,1,8)"), 1);
    // The count starts when the failure is set up: two band calls were made already, and it is the
    // next one that fails. Its code comes back from KvdBand unchanged.
    eng.FailCall("ImxJBIGImageBandAdd", 1, -55);
    EXPECT_EQ(KvdBand(&dev, &band), -55);
    KvdPageEnd(&dev);
}

TEST_F(Device, EncoderFailures) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1);
    eng.FailCall("ImxJBIGEncoderInit", 1);
    EXPECT_EQ(KvdPageStart(&dev, &page), -3);
    EXPECT_TRUE(eng.HasLog("Could not initialized JBIG encoder for plane; pln: 0"));
    EXPECT_EQ(dev.fmt, &fmt) << "width and format are stored all the same";
    EXPECT_EQ(dev.ahJbig[0], nullptr);
    // A page whose start failed is still ended before the next one is started.
    KvdPageEnd(&dev);
    rect[2] = 5000;
    eng.FailCall("ImxJBIGImageBegin", 1, 17);
    // Here the encoder is created but refuses the image. The caller gets -1, and the encoder's own
    // 17 appears only in the log.
    EXPECT_EQ(KvdPageStart(&dev, &page), -1);
    ASSERT_FALSE(eng.logs.empty());
    EXPECT_EQ(eng.logs.back().function, "KvdPageStart");
    EXPECT_EQ(eng.logs.back().text, "Could not start page on encoder; pln: 0, err: 17");
    KvdPageEnd(&dev);
}

// An encoder that cannot finish its image has lost page data: page end frames
// the page as usual and answers the encoder's code, unless the stream failed,
// which -6 reports first.
TEST_F(Device, ImageEndFailureShowsAtPageEnd) {
    struct Case {
        const char *label;
        bool failWrite;
        int32_t result;
    } cases[] = {{"encoder only", false, -77}, {"encoder and stream", true, -6}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Starts each pass with a fresh device, since a stream's write error stays with it. The
        // engine is shared, so its data is cleared too, or the search for the END line could find
        // an earlier pass's.
        KvdDeinit(&dev);
        dev = {};
        ASSERT_EQ(KvdInit(&dev, eng.Host()), 0);
        eng.data.clear();
        ASSERT_EQ(KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1), 0);
        ASSERT_EQ(KvdPageStart(&dev, &page), 0);
        eng.FailCall("ImxJBIGImageEnd", 1, -77);
        if (c.failWrite) {
            eng.FailCall("ImxJobDataWrite", 1, -5);
            // The flush answers 0 although the write fails; the error first shows at page end.
            EXPECT_EQ(ImoBufferFlush(&dev.buffer), 0);
        }
        EXPECT_EQ(KvdPageEnd(&dev), c.result);
        // A failed stream passes nothing more to the host, so the END line can be looked for only
        // in the other case.
        if (!c.failWrite) {
            EXPECT_NE(Out().find("@PJL SET PAGESTATUS=END\r\n"), std::string::npos) << "the page is closed";
        }
        EXPECT_EQ(gPageStartEndNotMatch, 0);
    }
}

TEST_F(Device, BandBeforeAnyPageIsRefused) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1);
    ImoImage band{};
    band.uFormat = 0x6000;
    // The format matches the job's, so it is the lack of a page that is refused.
    EXPECT_EQ(KvdBand(&dev, &band), -10);
}

TEST_F(Device, PlaneWithoutEncoderGetsOneOnTheNextPage) {
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &fmt, nullptr, -1, -1);
    eng.FailCall("ImxJBIGEncoderInit", 1);
    EXPECT_EQ(KvdPageStart(&dev, &page), -3);
    uint8_t row[8] = {};
    ImoImage band{};
    band.uFormat = 0x6000;
    band.uPlanes = 1;
    band.aPlane[0] = Plane(1, 60, 1, 8, row);
    EXPECT_EQ(KvdBand(&dev, &band), -1) << "no encoder is handed a band";
    EXPECT_EQ(KvdPageEnd(&dev), 0);
    EXPECT_EQ(KvdPageStart(&dev, &page), 0) << "same width and format, yet the encoder is made";
    // Counts the failed attempt as well as the successful one.
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit"), 2);
    EXPECT_NE(dev.ahJbig[0], nullptr);
    EXPECT_EQ(KvdPageEnd(&dev), 0);
}

TEST_F(Device, TwoPlaneFormatWritesPlanesInOrder) {
    ImoFormat two{};
    two.uID = 0x200;
    two.uPlanes = 2;
    two.aPlane[0].uBits = 1;
    two.aPlane[1].uBits = 1;
    two.aPlane[1].uChannel = 1;
    // The device format is the two-plane one here, and the one-plane format goes in as the next
    // argument.
    KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &two, &fmt, -1, -1);
    page.pFormat = &two;
    rect[2] = 16;
    rect[3] = 1;
    KvdPageStart(&dev, &page);
    // Different patterns for each plane, so that their positions in the stream show the order of
    // writing.
    uint8_t a[2] = {0xAA, 0xAA}, b[2] = {0xBB, 0xBB};
    ImoImage band{};
    band.uFormat = 0x200;
    band.uPlanes = 2;
    band.aPlane[0] = Plane(1, 16, 1, 2, a);
    band.aPlane[1] = Plane(1, 16, 1, 2, b);
    KvdBand(&dev, &band);
    KvdPageEnd(&dev);
    std::string out = Out();
    size_t pa = out.find("\xAA\xAA"), pb = out.find("\xBB\xBB");
    ASSERT_NE(pa, std::string::npos);
    ASSERT_NE(pb, std::string::npos);
    EXPECT_LT(pa, pb);
    // Each plane has its own encoder, both made for the page width of 16.
    EXPECT_EQ(eng.Count("ImxJBIGEncoderInit(16,0)"), 2);
}

}  // namespace
