// Tests of the inspector's core on hand-built streams: good streams of the three
// data modes are summarised and decoded to exactly their pixels; malformed ones
// give one message with the byte offset and what was expected there.
#include <gtest/gtest.h>

#include "inspectCore.h"
#include "streamBuilder.h"

using namespace inspecttest;
using imxtest::Kind;
using imxtest::MakeBitmap;

namespace {

// Outcome of one inspector run. `msg` is filled only when `ok` is false and stays empty otherwise,
// so tests can stream it after a failed `ASSERT_TRUE(r.ok)`.
struct Result {
    bool ok;
    krova::inspect::Job job;
    std::string msg;
};

// Runs the inspector over the whole string and turns a failure into its formatted one-line
// message. The length is passed explicitly because the streams hold zero bytes. With the default
// options the stream is checked but no pixels are kept.
Result Check(const std::string &s, krova::inspect::Options o = {}) {
    Result r;
    krova::inspect::Error e;
    r.ok = krova::inspect::Inspect(reinterpret_cast<const uint8_t *>(s.data()), s.size(), o, &r.job, &e);
    if (!r.ok) r.msg = krova::inspect::FormatError(e);
    return r;
}

// Options that keep the pixels. JBIG and FLATE data state their own width, so `rawWidth` matters
// only for uncompressed bands; at 0 those are still checked but give no image.
krova::inspect::Options Decoding(uint32_t rawWidth = 0) {
    krova::inspect::Options o;
    o.decode = true;
    o.rawWidth = rawWidth;
    return o;
}

// Compares a decoded plane with the packed rows of its source bitmap, unused bits at the row ends
// included. The size check is an ASSERT because the loop indexes `img.bits` up to `want.size()`.
// An ASSERT here leaves only this helper, so the calling test carries on after a mismatch.
void ExpectImage(const krova::inspect::PlaneImage &img, const Bitmap &b) {
    EXPECT_EQ(img.width, b.width);
    EXPECT_EQ(img.height, b.height);
    const std::vector<uint8_t> want = b.Packed();
    ASSERT_EQ(img.bits.size(), want.size());
    // Bytes in a packed row, used to turn a flat index into a position: at width 203 a row takes
    // 26 bytes, so index 53 is reported as row 2 byte 1.
    const size_t rb = (b.width + 7) / 8;
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(img.bits[i], want[i]) << "row " << i / rb << " byte " << i % rb;
}

// A two-page JBIG job: page 1 one plane, page 2 two planes (the second spread
// over several pieces).
const Bitmap kText = MakeBitmap(Kind::Text, 203, 90, 1);
const Bitmap kDots = MakeBitmap(Kind::Halftone, 64, 40, 2);
// Random pixels hardly compress: 60 rows of 63 bytes stay well above 1000 bytes, which is what
// makes the split into 1000-byte pieces in GoodJbig() take effect.
const Bitmap kNoise = MakeBitmap(Kind::Random, 500, 60, 3);

// The second page differs from the first in paper name, resolution and number of planes. Its
// planes differ in size (64 x 40 and 500 x 60), so a test can tell which one the page's image size
// comes from. PageHeader() keeps the dots at 4961 x 7016 whatever the paper name.
std::string GoodJbig() {
    return JobHeader() + PageHeader() + Pieces(Bie(kText)) + kPageEnd + PageHeader("LETTER", 1200) +
           Pieces(Bie(kDots)) + Pieces(Bie(kNoise), 1000) + kPageEnd + kJobEnd;
}

TEST(Inspect, JbigJobIsSummarisedAndDecoded) {
    const std::string s = GoodJbig();
    Result r = Check(s, Decoding());
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_EQ(r.job.pages.size(), 2u);
    ASSERT_EQ(r.job.pages[0].images.size(), 1u);
    ExpectImage(r.job.pages[0].images[0], kText);
    ASSERT_EQ(r.job.pages[1].images.size(), 2u);
    ExpectImage(r.job.pages[1].images[0], kDots);
    ExpectImage(r.job.pages[1].images[1], kNoise);
    const std::string sum = krova::inspect::Summary(r.job);
    // The byte count is taken from the job itself, so the summary check covers how the number is
    // printed and not its value. The ratio after it is left open, as the searched text stops just
    // before it.
    const std::string bytes0 = std::to_string(r.job.pages[0].compressedBytes);
    // Takes the first line with its newline. Without a newline `npos + 1` wraps to 0 and the
    // comparison fails against an empty string.
    EXPECT_EQ(sum.substr(0, sum.find('\n') + 1),
              "job: compress JBIG, cover OFF, hold OFF, section OFF, copies 1, data JBIG, pages 2\n");
    EXPECT_NE(sum.find("page 1: paper A4, 4961 x 7016 dots, 600 dpi, media source AUTO, media type PLAIN, "
                       "duplex OFF, planes 1, image 203 x 90, " +
                       bytes0 + " bytes, ratio "),
              std::string::npos)
        << sum;
    EXPECT_NE(sum.find("page 2: paper LETTER, 4961 x 7016 dots, 1200 dpi"), std::string::npos) << sum;
    // For a page of several planes the summary gives the size of plane 0, here 64 x 40 and not the
    // 500 x 60 of plane 1.
    EXPECT_NE(sum.find("planes 2, image 64 x 40"), std::string::npos) << sum;
    const std::string json = krova::inspect::Json(r.job);
    // `rfind` with position 0 can match only at the start, so this is a prefix test. It stops
    // before the first page's offset value. Absent keys are expected as `null`, not as empty
    // strings.
    EXPECT_EQ(json.rfind("{\"job\":{\"compress\":\"JBIG\",\"cover\":\"OFF\",\"hold\":\"OFF\",\"holdKey\":null,"
                         "\"section\":\"OFF\",\"sectionKey\":null,\"copies\":1,\"qty\":false,\"data\":\"JBIG\"},"
                         "\"pages\":[{\"page\":1,\"offset\":",
                         0),
              0u)
        << json;
    // JBIG pages have no band records, hence `bands` 0 although there are two planes.
    EXPECT_NE(json.find("\"planes\":2,\"bands\":0,\"imageWidth\":64,\"imageHeight\":40"), std::string::npos) << json;
    // Without decoding the check is the same and nothing is kept.
    r = Check(s);
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_TRUE(r.job.pages[1].images.empty());
    EXPECT_EQ(r.job.pages[1].planes, 2u);
}

TEST(Inspect, JobAndPageSettingsAreRead) {
    // Takes the optional branches of the header: keys after HOLD=ON and SECTION=ON, QTY in place
    // of COPIES, BINDING after DUPLEX=ON, and CUSTOM paper with a negative and a zero size. The
    // page ends straight after its settings, without image data.
    const std::string s = std::string("\x1b%-12345X@PJL\r\n@PJL SET COMPRESS=JBIG\r\n@PJL SET COVER=OFF\r\n") +
                          "@PJL SET HOLD=ON\r\n@PJL SET HOLDKEY=\"0042\"\r\n@PJL SET SECTION=ON\r\n"
                          "@PJL SET SECTIONKEY=\"007\"\r\n@PJL SET QTY=3\r\n"
                          "@PJL SET PAGESTATUS=START\r\n@PJL SET DUPLEX=ON\r\n@PJL SET BINDING=SHORTEDGE\r\n"
                          "@PJL SET PAPER=CUSTOM\r\n@PJL SET PAPERWIDTH=-5\r\n@PJL SET PAPERLENGTH=0\r\n"
                          "@PJL SET MEDIASOURCE=TRAY4\r\n@PJL SET MEDIATYPE=CARDONES\r\n@PJL SET RESOLUTION=600\r\n" +
                          kPageEnd + kPageEnd.substr(0, 0) + kJobEnd;
    const Result r = Check(s);
    ASSERT_TRUE(r.ok) << r.msg;
    // The keys must come back with their leading zeros, so they are text and not numbers. With no
    // image data the job's data mode is `none`, and the page line ends at the byte count, without
    // image size or ratio.
    EXPECT_EQ(krova::inspect::Summary(r.job),
              "job: compress JBIG, cover OFF, hold ON (key 0042), section ON (key 007), qty 3, data none, pages 1\n"
              "page 1: paper CUSTOM, -5 x 0 dots, 600 dpi, media source TRAY4, media type CARDONES, duplex ON "
              "SHORTEDGE, planes 0, 0 bytes\n");
    // A job without pages.
    EXPECT_TRUE(Check(JobHeader() + kJobEnd).ok);
}

TEST(Inspect, FlateBandsDecodeWithTheSizeOfTheirBandStart) {
    const Bitmap b = MakeBitmap(Kind::Halftone, 301, 300, 4);
    // Three bands of 1, 256 and 43 rows, starting at rows 0, 1 and 257, make up the 300 rows. The
    // sizes differ so that each band has to be inflated with the size in its own band start.
    std::string s = JobHeader() + PageHeader() + FlateBand(b, 0, 1) + FlateBand(b, 1, 256) + FlateBand(b, 257, 43) +
                    kPageEnd + kJobEnd;
    Result r = Check(s, Decoding());
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.job.mode, krova::inspect::DataMode::Flate);
    ASSERT_EQ(r.job.pages[0].images.size(), 1u);
    EXPECT_EQ(r.job.pages[0].bands, 3u);
    ExpectImage(r.job.pages[0].images[0], b);
    // A plane with zero rows carries an empty payload; its rows stay blank.
    Bitmap blankMiddle = b;
    // The plane chunk's length of 28 is just its 16-byte header and the 12-byte plane item, so
    // nothing is left for FLATE data, while the band start still announces 256 rows.
    const std::string empty = ChunkHdr(64, 8, 4) + Item(10, 0) + Item(11, 1) + Item(12, b.width) + Item(13, 256) +
                              ChunkHdr(28, 7, 1) + Item(17, 0) + ChunkHdr(16, 9, 0);
    // Clears rows 1 to 256 in the expected picture. The band after them must still land at row
    // 257, which shows that the empty band takes up its full height.
    for (uint32_t y = 1; y < 257; ++y) std::fill_n(blankMiddle.Row(y), blankMiddle.stride, 0);
    s = JobHeader() + PageHeader() + FlateBand(b, 0, 1) + empty + FlateBand(b, 257, 43) + kPageEnd + kJobEnd;
    r = Check(s, Decoding());
    ASSERT_TRUE(r.ok) << r.msg;
    ExpectImage(r.job.pages[0].images[0], blankMiddle);
}

TEST(Inspect, UncompressedBandsNeedAWidth) {
    const Bitmap b = MakeBitmap(Kind::Text, 77, 50, 5);
    const std::string s = JobHeader() + PageHeader() + RawBand(b, 0, 20) + RawBand(b, 20, 30) + kPageEnd + kJobEnd;
    // An uncompressed band start has no items and so no size. Without a width the stream is still
    // valid and counted, but no image can be formed.
    Result r = Check(s, Decoding());
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.job.mode, krova::inspect::DataMode::Raw);
    EXPECT_TRUE(r.job.pages[0].images.empty());
    // Counts only the plane data: 77 pixels take 10 bytes a row, over 20 + 30 rows. The chunk
    // headers and the plane item are not included.
    EXPECT_EQ(r.job.pages[0].compressedBytes, 10u * 50);
    r = Check(s, Decoding(77));
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_EQ(r.job.pages[0].images.size(), 1u);
    ExpectImage(r.job.pages[0].images[0], b);
    r = Check(s, Decoding(90));  // 12 bytes a row: 200 bytes are no whole rows
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg,
              "offset 361: expected uncompressed plane data of whole rows of 12 bytes (width 90); found 200 bytes");
}

// One malformed stream and the exact message it must give. `name` only labels a failed
// expectation.
struct Bad {
    const char *name;
    std::string stream;
    const char *msg;
};

// Changes only the first occurrence. If `from` is absent the string comes back unchanged; a case
// built on it then passes the inspector and fails at `EXPECT_FALSE(r.ok)`, so a stale search text
// does not go unnoticed.
std::string Replace(std::string s, const std::string &from, const std::string &to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

TEST(Inspect, MalformedStreamsNameOffsetAndExpectation) {
    // The job header takes 119 bytes and the page header 198. The number in a first IMAGELEN line
    // therefore starts at 317 + 18 = 335, and after a two-digit length its data starts at 339.
    const std::string head = JobHeader() + PageHeader();  // 317 bytes
    // The expected offsets rely on this encoding being 234 bytes long. After the 20-byte header
    // piece, the second piece's data starts at 382 and its 214 bytes end at 596. Another size,
    // seed or kind of bitmap would move the later offsets.
    const std::string bie = Bie(kText);
    const std::string good = head + Pieces(bie) + kPageEnd + kJobEnd;
    const Bitmap fb = MakeBitmap(Kind::Random, 40, 10, 6);
    // 163 bytes: a band start of 64, a plane chunk of 28 + 55, and a band end of 16. In a stream
    // that begins with `head`, the FLATE data therefore starts at 409 and the band end at 464.
    const std::string flate = FlateBand(fb, 0, 10);
    // The 214 bytes after the header need (4 - 2) % 4 = 2 zeros, giving 216; the outer `% 4` adds
    // none when the length already fits. The padding cases extend this: 4 more zeros make 6 pad
    // bytes, and 1 more makes an IMAGELEN of 217.
    const std::string tail = bie.substr(20) + std::string((4 - (bie.size() - 20) % 4) % 4, '\0');  // padded
    // The cases roughly follow the order of the stream. An offset may point at the start of a
    // line, when the whole line is unexpected (59 for HOLD), or at the value inside it (116 for
    // COPIES). For corrupt image data it is 404, just behind the two inserted bytes at 402. A
    // change to the headers in streamBuilder.h shifts nearly all of these numbers.
    const Bad cases[] = {
        {"empty", "", R"(offset 0: expected "\x1B%-12345X@PJL\r\n"; found end of data)"},
        {"no UEL", good.substr(1),
         R"(offset 0: expected "\x1B%-12345X@PJL\r\n"; found "%-12345X@PJL\r\n@PJL SET C"...)"},
        {"compress", Replace(good, "COMPRESS=JBIG", "COMPRESS=NONE"),
         R"(offset 15: expected "@PJL SET COMPRESS=JBIG\r\n"; found "@PJL SET COMPRESS=NONE\r\n"...)"},
        {"hold", Replace(good, "HOLD=OFF", "HOLD=MAYBE"),
         R"(offset 59: expected "@PJL SET HOLD=ON\r\n" or "@PJL SET HOLD=OFF\r\n"; found "@PJL SET HOLD=MAYBE\r\n@PJ"...)"},
        {"hold key", Replace(good, "@PJL SET HOLD=OFF\r\n", "@PJL SET HOLD=ON\r\n@PJL SET HOLDKEY=\"12\"\r\n"),
         R"(offset 95: expected a key of at least 4 digits in quotes; found "12\"\r\n@PJL SET SECTION=OF"...)"},
        {"copies", Replace(good, "COPIES=1", "COPIES=01"),
         R"(offset 116: expected a decimal number; found "01\r\n@PJL SET PAGESTATUS="...)"},
        {"paper", Replace(good, "PAPER=A4", "PAPER=A9"),
         R"(offset 182: expected a paper name of the paper table or CUSTOM; found "A9\r\n@PJL SET PAPERWIDTH="...)"},
        {"resolution", Replace(good, "RESOLUTION=600", "RESOLUTION=300"),
         R"(offset 292: expected "@PJL SET RESOLUTION=600\r\n" or "@PJL SET RESOLUTION=1200\r\n"; found "@PJL SET RESOLUTION=300\r"...)"},
        {"unterminated", Replace(good, "@PJL SET MEDIATYPE=PLAIN\r\n", "@PJL SET MEDIATYPE=PLAIN\n"),
         R"(offset 290: expected a value ended by "\r\n" on the line begun at offset 266; found "\n@PJL SET RESOLUTION=600"...)"},
        {"zero imagelen", head + "@PJL SET IMAGELEN=0\r\n" + kPageEnd + kJobEnd,
         R"(offset 335: expected a positive decimal number; found "0\r\n@PJL SET PAGESTATUS=E"...)"},
        {"imagelen too long", head + "@PJL SET IMAGELEN=32772\r\n",
         R"(offset 335: expected an IMAGELEN of at most 32768; found "32772\r\n")"},
        {"imagelen past end", head + "@PJL SET IMAGELEN=20\r\n" + bie.substr(0, 10),
         "offset 339: expected IMAGELEN 20 bytes of image data; found 10 bytes to the end of data"},
        {"bad header", head + "@PJL SET IMAGELEN=20\r\n" + "\x01" + bie.substr(1, 19) + kPageEnd + kJobEnd,
         "offset 339: expected a JBIG header of one layer and one plane (00 00 01 00) for plane 0"},
        {"plane cut short", head + "@PJL SET IMAGELEN=20\r\n" + bie.substr(0, 20) + kPageEnd + kJobEnd,
         R"(offset 359: expected more image data for plane 0 before "@PJL SET PAGESTATUS=END\r\n" (rows decoded: 0 of 90))"},
        {"corrupt image data", head + Pieces(bie.substr(0, 40) + "\xff\x7f" + bie.substr(40)) + kPageEnd + kJobEnd,
         "offset 404: expected valid JBIG image data in plane 0 (decoder: Unknown marker segment encountered)"},
        {"final marker missing", head + Pieces(bie.substr(0, bie.size() - 2)) + kPageEnd + kJobEnd,
         R"(offset 594: expected more image data for plane 0 before "@PJL SET PAGESTATUS=END\r\n" (rows decoded: 89 of 90))"},
        {"too much pad",
         head + Pieces(bie.substr(0, 20)) + "@PJL SET IMAGELEN=" + std::to_string(tail.size() + 4) + "\r\n" + tail +
             std::string(4, '\0') + kPageEnd + kJobEnd,
         "offset 596: expected at most 3 pad bytes after the image data of plane 0; found 6"},
        {"unpadded last piece",
         head + Pieces(bie.substr(0, 20)) + "@PJL SET IMAGELEN=" + std::to_string(tail.size() + 1) + "\r\n" + tail +
             std::string(1, '\0') + kPageEnd + kJobEnd,
         "offset 359: expected the last piece of plane 0 padded to a multiple of 4 bytes; found IMAGELEN 217"},
        {"unpadded first piece",
         head + "@PJL SET IMAGELEN=21\r\n" + bie.substr(0, 21) + "@PJL SET IMAGELEN=" +
             std::to_string(bie.size() - 21 + 3) + "\r\n" + bie.substr(21) + std::string(3, '\0') + kPageEnd + kJobEnd,
         "offset 317: expected the first piece of plane 0 padded to a multiple of 4 bytes; found IMAGELEN 21"},
        {"no page end", head + Pieces(bie) + kJobEnd,
         R"(offset 598: expected "@PJL SET IMAGELEN=" or "@PJL SET PAGESTATUS=END\r\n"; found "@PJL EOJ\r\n\x1B%-12345X\r\n")"},
        {"chunk in JBIG job", head + Pieces(bie) + kPageEnd + PageHeader() + flate + kPageEnd + kJobEnd,
         R"(offset 821: expected "@PJL SET IMAGELEN=" or "@PJL SET PAGESTATUS=END\r\n"; found "\x00\x00\x00@\x00\x00\x00\x08\x00\x00\x00\x04\x00\x00ZZ\x00\x00\x00\x0C\x00\n\x01\x00"...)"},
        {"bad mark",
         head + Replace(flate, std::string("\0\0\x5A\x5A", 4), std::string("\0\0\x5A\x5B", 4)) + kPageEnd + kJobEnd,
         "offset 331: expected the chunk mark 5A 5A of a band-start chunk"},
        {"band without start", head + ChunkHdr(16, 9, 0) + kPageEnd + kJobEnd,
         "offset 321: expected a band-start chunk (type 8); found type 9"},
        {"item count", head + ChunkHdr(28, 8, 1) + Item(10, 0) + kPageEnd + kJobEnd,
         "offset 325: expected item count 0 (uncompressed) or 4 (FLATE) in a band-start chunk; found 1"},
        {"item id", head + Replace(flate, Item(12, fb.width), Item(14, fb.width)) + kPageEnd + kJobEnd,
         "offset 361: expected item identifier 12; found 14"},
        {"plane index", head + Replace(flate, Item(17, 0), Item(17, 1)) + kPageEnd + kJobEnd,
         "offset 405: expected plane index 0; found 1"},
        {"chunk length", head + ChunkHdr(16, 8, 0) + ChunkHdr(28 + 1000, 7, 1) + Item(17, 0) + "abc",
         "offset 333: expected plane chunk length 1028 within the data; found 31 bytes to the end of data"},
        {"flate short",
         head + ChunkHdr(64, 8, 4) + Item(10, 0) + Item(11, 0) + Item(12, 40) + Item(13, 11) + flate.substr(64),
         "offset 409: expected FLATE data of 11 rows of 5 bytes; found 50 bytes"},
        {"flate long",
         head + ChunkHdr(64, 8, 4) + Item(10, 0) + Item(11, 0) + Item(12, 40) + Item(13, 9) + flate.substr(64),
         "offset 409: expected FLATE data of 9 rows of 5 bytes (band size 40 x 9); found more"},
        {"flate garbage",
         head + ChunkHdr(64, 8, 4) + Item(10, 0) + Item(11, 0) + Item(12, 8) + Item(13, 1) + ChunkHdr(31, 7, 1) +
             Item(17, 0) + "\xff\xff\xff" + ChunkHdr(16, 9, 0) + kPageEnd + kJobEnd,
         "offset 410: expected valid FLATE data (zlib: invalid block type)"},
        {"mixed modes", head + flate + RawBand(fb, 0, 10) + kPageEnd + kJobEnd,
         R"(offset 480: expected FLATE data as in the rest of the job; found "\x00\x00\x00\x10\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00ZZ\x00\x00\x00N\x00\x00\x00\x07"...)"},
        {"band without end", head + flate.substr(0, flate.size() - 16) + kPageEnd + kJobEnd,
         R"(offset 464: expected a plane chunk or a band-end chunk (type 7 or 9); found "@PJL SET PAGESTATUS=END\r"...)"},
        {"trailing bytes", good + "x", R"(offset 644: expected end of data after the job trailer; found "x")"},
        {"no EOJ", head + Pieces(bie) + kPageEnd,
         R"(offset 623: expected "@PJL SET PAGESTATUS=START\r\n" or "@PJL EOJ\r\n"; found end of data)"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a failure. Decoding is on
    // throughout, with no raw width.
    for (const Bad &c : cases) {
        const Result r = Check(c.stream, Decoding());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.msg, c.msg) << c.name;
    }
}

TEST(Inspect, NeverReadsPastTheEndOfACutStream) {
    // Every prefix of good streams of each mode is refused without a crash (the
    // sanitizer builds watch the reads); only the whole stream is accepted.
    const Bitmap b = MakeBitmap(Kind::Text, 50, 20, 7);
    // One stream for each data mode. The raw and FLATE ones share a bitmap 50 wide, which is why
    // `Decoding(50)` is used below: with that width the raw rows are decoded as well.
    const std::string streams[] = {
        GoodJbig(),
        JobHeader() + PageHeader() + FlateBand(b, 0, 20) + kPageEnd + kJobEnd,
        JobHeader() + PageHeader() + RawBand(b, 0, 20) + kPageEnd + kJobEnd,
    };
    for (const std::string &s : streams) {
        // Every length below 400 is tried, which covers the 317 bytes of job and page header and
        // the start of the image data. From there on the length grows by 7 to keep the run short.
        // The full length is left out and checked after the loop.
        for (size_t n = 0; n < s.size(); n += (n < 400 ? 1 : 7)) {
            const std::string cut = s.substr(0, n);
            // The prefix is passed as a string of its own, not as a shorter length over `s`. A
            // read past its end then falls outside that string instead of on the real bytes that
            // follow in `s`, where it would go unseen.
            const Result r = Check(std::string(cut.begin(), cut.end()), Decoding(50));
            EXPECT_FALSE(r.ok) << n;
        }
        EXPECT_TRUE(Check(s, Decoding(50)).ok);
    }
}

}  // namespace
