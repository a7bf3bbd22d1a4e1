// Tests of the CUPS filter rastertokrova: hand-made raster files through the
// built filter (exact PJL lines, decoded JBIG pages checked dot by dot), errors,
// cancellation by SIGTERM, the PPD, and end to end through CUPS's cupsfilter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "krovaStream.h"
#include "rasterFiles.h"

using namespace krovatest;

namespace {

// A parameterised case's name for gtest: its label, every character that is no
// letter or digit made '_'.
const auto ParamName = [](const auto &pi) {
    // Labels within one suite must stay different after this step, because gtest rejects duplicate
    // test names. "7 dots, odd offset" becomes 7_dots__odd_offset.
    std::string n = pi.param.label;
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
};

using imotest::Env;
// The environment is read at each call. FilterTest::SetUp stops on an empty value, because
// Filter() and Ppd() would otherwise give paths below the root directory.
std::string BuildDir() { return Env("IMO_BUILD_DIR"); }
std::string SourceDir() { return Env("IMO_SOURCE_DIR"); }
std::string Filter() { return BuildDir() + "/bin/rastertokrova"; }
std::string Ppd() { return BuildDir() + "/ppd/krova.ppd"; }

// access() asks for the real user's execute permission, so a file that exists but lacks the
// execute bit counts as not executable here.
bool Executable(const std::string &p) { return ::access(p.c_str(), X_OK) == 0; }

// Searches a fixed list of directories instead of PATH. The CUPS filter directory is in the list
// because gstoraster is a filter, not a user command. The first executable match wins, and an
// empty result tells the caller to skip what needs the program.
std::string FindProgram(const std::string &name) {
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/lib/cups/filter"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (Executable(p)) return p;
    }
    return "";
}

// Gives each test a scratch directory of its own for raster files, copies of the filter and the
// captured output. A test writes its input with Raster(), runs the filter through Filt(), or
// through Run or Start when it needs other arguments, and then checks exit status, log and output
// stream.
class FilterTest : public ::testing::Test {
protected:
    // A failed ASSERT here ends SetUp, and gtest then skips the test body but still calls
    // TearDown.
    void SetUp() override {
        ASSERT_FALSE(BuildDir().empty()) << "IMO_BUILD_DIR is not set";
        ASSERT_TRUE(Executable(Filter())) << Filter();
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/krovafilter.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Set only after mkdtemp has succeeded, so that a non-empty dir_ means a directory this
        // test created and may delete.
        dir_ = tmpl;
    }
    void TearDown() override {
        // After a failure the directory stays, so that the raster, stdout and stderr of the run
        // can be looked at. The empty check covers a SetUp that ended before the directory
        // existed.
        if (!dir_.empty() && !HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Returns the path even when writing failed: ASSERT macros need a void function, so the
    // failure is recorded with EXPECT. A second call with the default name writes to the same
    // path, so a test that needs two files at once must name them.
    std::string Raster(const RasterParams &s, const std::string &name = "in.ras") {
        const std::string p = dir_ + "/" + name;
        EXPECT_TRUE(WriteRaster(p, s)) << p;
        return p;
    }

    // Calls the filter the way CUPS does: job id, user, title, copies, options and file name as
    // arguments, the PPD path in the environment. Copies is passed as text because that is what
    // the filter receives. With the file argument present the filter reads that file and not its
    // standard input.
    RunResult Filt(const std::string &file, const std::string &options = "", const std::string &copies = "1") {
        return krovatest::Run({Filter(), "42", "tester", "title", copies, options, file}, {"PPD=" + Ppd()}, "", dir_);
    }

    // Also the directory where a filter started with Start leaves its stdout and stderr files.
    std::string dir_;
};

// Sheet position of raster pixel (0, 0) for a margin in points.
int64_t Offset(unsigned marginPt, unsigned dpi) { return int64_t(marginPt) * dpi / 72; }

// Text form of a parsed stream for failure messages, without the JBIG data. gtest evaluates what
// is streamed into an assertion only when the assertion fails, so passing tests do not pay for it.
std::string Dump(const Stream &st) {
    std::string s = "error: " + st.error + "\nheader:";
    for (const auto &l : st.header) s += "\n  " + l;
    for (const auto &p : st.pages) {
        s += "\npage:";
        for (const auto &l : p.lines) s += "\n  " + l;
    }
    s += "\ntrailer:";
    for (const auto &l : st.trailer) s += "\n  " + l;
    return s;
}

// ---------------------------------------------------------------- 1-bit input

TEST_F(FilterTest, OneBitLetterGivesTheExactJobAndPageLinesAndPlacesTheRasterAtTheMargins) {
    RasterParams params;  // 1-bit K, 600 dpi, Letter, 12 pt margins
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    // The newline is part of the search: without it "PAGE: 1 1" would also match a count of 10 or
    // 100 copies.
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos) << r.err;

    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    EXPECT_TRUE(st.uelFirst);
    EXPECT_TRUE(st.uelLast);
    const std::vector<std::string> header = {"@PJL",
                                             "@PJL SET COMPRESS=JBIG",
                                             "@PJL SET COVER=OFF",
                                             "@PJL SET HOLD=OFF",
                                             "@PJL SET SECTION=OFF",
                                             "@PJL SET COPIES=1"};
    // Comparing whole vectors fixes the order as well and catches extra lines, which HasLine would
    // let through.
    EXPECT_EQ(st.header, header) << Dump(st);
    ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
    // The sheet is given in dots, not the raster: 8.5 in x 600 = 5100 and 11 in x 600 = 6600.
    const std::vector<std::string> page = {
        "@PJL SET PAGESTATUS=START", "@PJL SET DUPLEX=OFF",       "@PJL SET PAPER=LETTER",
        "@PJL SET PAPERWIDTH=5100",  "@PJL SET PAPERLENGTH=6600", "@PJL SET MEDIASOURCE=AUTO",
        "@PJL SET MEDIATYPE=PLAIN",  "@PJL SET RESOLUTION=600",   "@PJL SET PAGESTATUS=END"};
    EXPECT_EQ(st.pages[0].lines, page) << Dump(st);
    EXPECT_EQ(st.trailer, std::vector<std::string>{"@PJL EOJ"});

    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    // The image covers the whole sheet including its margins, so it has the same size as the
    // PAPERWIDTH and PAPERLENGTH lines.
    ASSERT_EQ(bm.width, 5100u);
    ASSERT_EQ(bm.height, 6600u);
    // The frame of the raster sits at the margins: 100 dots in at 600 dpi.
    const uint32_t x0 = uint32_t(Offset(12, 600)), y0 = x0;
    const uint32_t w = RasterWidth(params), h = RasterHeight(params);
    // The test pattern has a black frame. Two opposite corners and the middles of the top and left
    // edges must be black, and the dots just outside must be white, so a shift by a single dot in
    // any direction fails at least one of these probes.
    EXPECT_TRUE(bm.At(x0, y0));
    EXPECT_TRUE(bm.At(x0 + w - 1, y0 + h - 1));
    EXPECT_TRUE(bm.At(x0 + w / 2, y0));
    EXPECT_TRUE(bm.At(x0, y0 + h / 2));
    EXPECT_FALSE(bm.At(x0 - 1, y0));
    EXPECT_FALSE(bm.At(x0, y0 - 1));
    EXPECT_FALSE(bm.At(x0 + w, y0 + h / 2));
    EXPECT_FALSE(bm.At(x0 + w / 2, y0 + h));
    // Outside the raster nothing is printed; inside, the pattern dot for dot.
    EXPECT_EQ(bm.Black(0, 0, bm.width, y0), 0u);
    // The right and lower limits of Black() are exclusive: the strip above ends at y0, the row of
    // the black frame, and still has to count zero.
    EXPECT_EQ(bm.Black(0, y0 + h, bm.width, bm.height), 0u);
    // Counting the differences gives one message at the end instead of up to 360,000 for the 600 x
    // 600 dots compared.
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 600; ++x) wrong += bm.At(x0 + x, y0 + y) != (PatternInk(params, x, y, 0) >= 128);
    EXPECT_EQ(wrong, 0u);
}

// Odd widths and positions exercise the bit shifts of the placement.
struct OddCase {
    const char *label;
    // Width and height are in raster dots and the margin is in points. The sheet itself keeps the
    // default size of RasterParams.
    unsigned width, height, marginPt, dpi;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one in FilterTest.
class OddWidthTest : public FilterTest, public ::testing::WithParamInterface<OddCase> {};

TEST_P(OddWidthTest, EveryRasterDotLandsAtItsPlace) {
    const OddCase c = GetParam();
    RasterParams params;
    // Width and height are set apart from the page size, so the raster can be much smaller than
    // the sheet it is placed on.
    params.width = c.width;
    params.height = c.height;
    params.marginPt = c.marginPt;
    params.dpi = c.dpi;
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    ASSERT_EQ(st.pages.size(), 1u);
    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    // Page size in thousandths of an inch times dpi: 8500 x 600 / 1000 = 5100 dots, or 10200 at
    // 1200 dpi. The raster's own width plays no part in it.
    EXPECT_EQ(bm.width, 8500u * c.dpi / 1000);
    EXPECT_EQ(bm.height, 11000u * c.dpi / 1000);
    // The division truncates. 13 pt at 600 dpi is 7800 / 72 = 108, four bits into a byte; 11 pt at
    // 1200 dpi is 13200 / 72 = 183, seven bits into a byte; 12 pt at 1200 dpi is 200, a byte
    // boundary where no shift is needed.
    const uint32_t x0 = uint32_t(Offset(c.marginPt, c.dpi));
    // The top of the imaging box (page height - margin) puts the raster's first row here.
    const uint32_t y0 = uint32_t(Offset(c.marginPt, c.dpi));
    // first packs a position as row in the upper 32 bits and column in the lower 32. UINT64_MAX
    // stands for "none yet", which no position in these small rasters can equal.
    uint64_t wrong = 0, first = UINT64_MAX;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x)
            if (bm.At(x0 + x, y0 + y) != (PatternInk(params, x, y, 0) >= 128)) {
                // Rows are scanned from the top and each from the left, so the first hit is the
                // topmost wrong dot, and its column often tells whether a shift or a row end is to
                // blame.
                if (first == UINT64_MAX) first = uint64_t(y) << 32 | x;
                ++wrong;
            }
    EXPECT_EQ(wrong, 0u) << c.label << ": first wrong dot at x " << (first & 0xFFFFFFFF) << " y " << (first >> 32);
    // Nothing outside the raster.
    EXPECT_EQ(bm.Black(0, 0, bm.width, y0) + bm.Black(0, y0 + c.height, bm.width, bm.height) +
                  bm.Black(0, y0, x0, y0 + c.height) + bm.Black(x0 + c.width, y0, bm.width, y0 + c.height),
              0u)
        << c.label;
}

// The widths leave the last byte of a row filled to different degrees: 1001 dots take 126 bytes
// with 7 unused bits, 999 dots take 125 bytes with 1 unused bit, and 9800 dots fill 1225 bytes
// exactly. Unused bits must not show up as dots to the right of the raster.
INSTANTIATE_TEST_SUITE_P(Filter, OddWidthTest,
                         ::testing::Values(OddCase{"1 dot wide", 1, 40, 12, 600},
                                           OddCase{"7 dots, odd offset", 7, 33, 13, 600},
                                           OddCase{"1001 dots", 1001, 300, 12, 600},
                                           OddCase{"999 dots at 1200 dpi", 999, 257, 11, 1200},
                                           OddCase{"band boundary rows", 129, 257, 12, 600},
                                           // Rows that end on a byte boundary (Letter at 1200 dpi).
                                           OddCase{"whole bytes at 1200 dpi", 9800, 40, 12, 1200}),
                         ParamName);

// Checks the second resolution together with a page size that is not a whole number of thousandths
// of an inch, where rounding matters.
TEST_F(FilterTest, TwelveHundredDpiA4) {
    RasterParams params;
    params.dpi = 1200;
    params.pageWidthPt = 595;
    params.pageHeightPt = 842;
    params.height = 600;  // a short raster keeps the test quick; the sheet is whole
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
    const auto &l = st.pages[0].lines;
    // 595 x 842 points come to 8264 x 11694 thousandths of an inch, while A4 is 8268 x 11693 in
    // the paper table further down. The name is therefore found by nearness and not by equality.
    EXPECT_TRUE(HasLine(l, "@PJL SET PAPER=A4")) << Dump(st);
    EXPECT_TRUE(HasLine(l, "@PJL SET RESOLUTION=1200")) << Dump(st);
    // 595 pt = 8264 thousandths: (8264 * 1200 + 500) / 1000.
    EXPECT_TRUE(HasLine(l, "@PJL SET PAPERWIDTH=9917")) << Dump(st);
    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    // The image width truncates where the PJL line rounds: 8264 x 1200 / 1000 = 9916.8 gives 9916
    // dots here but 9917 in PAPERWIDTH. Both values are intended by this test, so neither can be
    // used to check the other.
    EXPECT_EQ(bm.width, 8264u * 1200 / 1000);
    EXPECT_TRUE(bm.At(200, 200));  // 12 pt at 1200 dpi
    EXPECT_FALSE(bm.At(199, 200));
}

// ---------------------------------------------------------------- job options

TEST_F(FilterTest, HeaderAndOptionsReachThePjlHeader) {
    RasterParams params;
    // Two pages make both sides of one sheet, and each side has to carry the full set of page
    // lines.
    params.pages = 2;
    params.height = 200;
    // With collate=true the count goes out as QTY. Without it the same count would be sent as
    // COPIES, as the PageCopiesTest cases show.
    params.copies = 3;
    params.duplex = true;
    params.tumble = true;
    params.mediaType = "Card1";
    params.mediaPosition = 4;
    // Both numbers have a leading zero. They must reach the header as text, since a round trip
    // through an integer would turn 0427 into 427.
    const RunResult r = Filt(Raster(params), "job-password=0427 job-account-id=056 collate=true");
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    const std::vector<std::string> header = {"@PJL",
                                             "@PJL SET COMPRESS=JBIG",
                                             "@PJL SET COVER=OFF",
                                             "@PJL SET HOLD=ON",
                                             "@PJL SET HOLDKEY=\"0427\"",
                                             "@PJL SET SECTION=ON",
                                             "@PJL SET SECTIONKEY=\"056\"",
                                             "@PJL SET QTY=3"};
    // HOLD and SECTION switch to ON only when their key is given; the plain job above has both OFF
    // and no key lines. Each key line directly follows its switch.
    EXPECT_EQ(st.header, header) << Dump(st);
    ASSERT_EQ(st.pages.size(), 2u);
    for (const auto &p : st.pages) {
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET DUPLEX=ON"));
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET BINDING=SHORTEDGE"));
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET MEDIATYPE=CARDONE"));
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET MEDIASOURCE=TRAY2"));
    }
    // The printer makes three copies of each page.
    EXPECT_NE(r.err.find("PAGE: 1 3\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PAGE: 2 3\n"), std::string::npos) << r.err;
    // The digits never reach the log in the clear.
    EXPECT_EQ(r.err.find("0427"), std::string::npos) << r.err;
    // The digits must not appear one by one either. The second digit of 0427 is 4 and the second
    // of 056 is 5. Keep these strings in step with the log's format, since a search for text the
    // log does not use would pass whatever is logged.
    EXPECT_EQ(r.err.find("iDigit2=00000004 (4)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("iATDigit2=00000005 (5)"), std::string::npos) << r.err;
}

// Secure print and account tracking fail closed: a PIN or account code the
// printer cannot take stops the job before a byte of it is written; the log
// says why, never the value.
struct BadKeyCase {
    // The options argument exactly as the filter gets it, quotes included.
    const char *options;
    // Text that must follow the fixed start of the error line. Two cases spell out the whole
    // reason; the others check only which option is blamed.
    const char *reason;
    // Text that must not occur anywhere in the log. Short values carry the "=" in front, because
    // digits such as 12 alone could turn up in unrelated numbers.
    const char *value;
};

class BadKeyTest : public FilterTest, public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKeyTest, JobIsNotPrinted) {
    RasterParams params;
    // The raster itself is valid, so the options are the only cause for refusal.
    params.height = 50;
    const RunResult r = Filt(Raster(params), GetParam().options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(std::string("ERROR: Not printing the job: ") + GetParam().reason), std::string::npos) << r.err;
    // Not even the job header may go out, so both options have to be checked before the first
    // write.
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes written";
    EXPECT_EQ(r.err.find("PAGE:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(GetParam().value), std::string::npos) << r.err;
}

// Several values have the right length and would pass a mere count of characters: "-123" is four
// long and "0x1" three, and number parsing functions such as strtol can accept both. The space
// case needs inner quotes because options are separated by spaces. In the last case a good PIN
// does not rescue a bad account code, and the good PIN must stay out of the log too.
INSTANTIATE_TEST_SUITE_P(
    Filter, BadKeyTest,
    ::testing::Values(BadKeyCase{"job-password=123", "job-password: secure print needs exactly 4 digits", "=123"},
                      BadKeyCase{"job-password=12345", "job-password", "12345"},
                      BadKeyCase{"job-password=12a4", "job-password", "12a4"},
                      BadKeyCase{"job-password=-123", "job-password", "-123"},
                      BadKeyCase{"job-password=\"12 4\"", "job-password", "12 4"},
                      BadKeyCase{"job-account-id=12", "job-account-id: account tracking needs exactly 3 digits", "=12"},
                      BadKeyCase{"job-account-id=1234", "job-account-id", "1234"},
                      BadKeyCase{"job-account-id=0x1", "job-account-id", "0x1"},
                      BadKeyCase{"job-password=0427 job-account-id=5", "job-account-id", "0427"}));

// PAGE: lines count the copies the printer makes of each page, so that CUPS's
// page log and impression counts are right.
struct PageCopiesCase {
    const char *label;
    // 0 means that the page header gives no count, and the filter then takes the copies argument.
    unsigned headerCopies;
    const char *copiesArg, *options;
    const char *pjl;    // the copy line of the job header
    // Ends in a newline so that "PAGE: 2 1" cannot match a larger count.
    const char *page2;  // the second page's PAGE: line
};

class PageCopiesTest : public FilterTest, public ::testing::WithParamInterface<PageCopiesCase> {};

TEST_P(PageCopiesTest, CountTheCopiesOfTheJobHeader) {
    const PageCopiesCase &c = GetParam();
    RasterParams params;
    // The copy count is checked on the second page, which shows that it applies beyond the first.
    params.pages = 2;
    params.height = 20;
    params.copies = c.headerCopies;
    const RunResult r = Filt(Raster(params), c.options, c.copiesArg);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(HasLine(ParseStream(r.out).header, c.pjl)) << c.label << "\n" << Dump(ParseStream(r.out));
    EXPECT_NE(r.err.find(c.page2), std::string::npos) << c.label << "\n" << r.err;
}

// In the "header copies" and "collated" cases the header's count is used although the argument
// says 1. The "capped" count fits an unsigned 32-bit integer but not a signed one, and must come
// out as 999 in both the PJL line and the PAGE: line.
INSTANTIATE_TEST_SUITE_P(
    Filter, PageCopiesTest,
    ::testing::Values(PageCopiesCase{"one", 1, "1", "", "@PJL SET COPIES=1", "PAGE: 2 1\n"},
                      PageCopiesCase{"header copies", 5, "1", "", "@PJL SET COPIES=5", "PAGE: 2 5\n"},
                      PageCopiesCase{"collated", 4, "1", "collate=true", "@PJL SET QTY=4", "PAGE: 2 4\n"},
                      PageCopiesCase{"argument copies", 0, "7", "", "@PJL SET COPIES=7", "PAGE: 2 7\n"},
                      PageCopiesCase{"capped", 4000000000u, "1", "", "@PJL SET COPIES=999", "PAGE: 2 999\n"}),
    ParamName);

// Toner saving on a 1-bit page (which never passes the engine's halftoning):
// the insides of solid areas are thinned, no dot is added and no dot with a
// white neighbour (the outline of every shape) is taken away.
TEST_F(FilterTest, TonerSavingThinsOneBitPagesInsideTheirOutlines) {
    RasterParams params;
    // Both runs read the same file, so the option is the only difference between the two images.
    const std::string file = Raster(params);
    // Returns nothing and fills bm through a pointer, because ASSERT macros need a void function.
    // A fatal failure inside leaves only this lambda; the test goes on to the size checks below
    // it.
    auto page = [&](const char *option, Bitmap *bm) {
        const RunResult r = Filt(file, option);
        ASSERT_EQ(r.status, 0) << r.err;
        const Stream st = ParseStream(r.out);
        ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
        std::string msg;
        ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, bm, &msg)) << msg;
    };
    Bitmap normal, saved;
    page("TonerSave=False", &normal);
    page("TonerSave=True", &saved);
    // The sizes must agree before the same x and y can be used to address both images.
    ASSERT_EQ(saved.width, normal.width);
    ASSERT_EQ(saved.height, normal.height);
    uint64_t added = 0, outlineLost = 0;
    for (uint32_t y = 0; y < normal.height; ++y)
        for (uint32_t x = 0; x < normal.width; ++x) {
            const bool was = normal.At(x, y), is = saved.At(x, y);
            // Only dots that were black and are now white go on to the neighbour check.
            if (is && !was) ++added;
            if (!was || is) continue;
            // A dot on the edge of the sheet counts as outline. The test also keeps the neighbour
            // coordinates below within the image, where x - 1 at column 0 would wrap to a huge
            // unsigned value.
            bool inside = x > 0 && y > 0 && x + 1 < normal.width && y + 1 < normal.height;
            // Looks at the 3 x 3 block around the dot and stops at the first white neighbour.
            // Adding dx = -1 to an unsigned x wraps to x - 1, which is right because x is above 0
            // here. The dot itself is part of the block and known to be black.
            for (int dy = -1; inside && dy <= 1; ++dy)
                for (int dx = -1; inside && dx <= 1; ++dx) inside = normal.At(x + dx, y + dy);
            if (!inside) ++outlineLost;
        }
    EXPECT_EQ(added, 0u);
    EXPECT_EQ(outlineLost, 0u);
    const double before = double(normal.Black(0, 0, normal.width, normal.height));
    // Makes sure there is enough solid black for the ratio below to mean something: a million of
    // the sheet's 33,660,000 dots.
    ASSERT_GT(before, 1e6);
    EXPECT_LT(double(saved.Black(0, 0, saved.width, saved.height)), 0.65 * before);
}

TEST_F(FilterTest, CopiesAreLimitedToWhatThePrinterTakes) {
    RasterParams params;
    params.height = 20;
    params.copies = 4000000000u;
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    // The log repeats the count as it was asked for. Passed through a signed 32-bit integer it
    // would read -294967296.
    EXPECT_NE(r.err.find("WARNING: 4000000000 copies asked for"), std::string::npos) << r.err;
    EXPECT_TRUE(HasLine(ParseStream(r.out).header, "@PJL SET COPIES=999"));
}

TEST_F(FilterTest, CopiesFromTheCommandLineWhenTheHeaderHasNone) {
    RasterParams params;
    params.height = 20;
    // With no count in the header, the 4 of the command line is the only one left.
    params.copies = 0;
    const RunResult r = Filt(Raster(params), "", "4");
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    EXPECT_TRUE(HasLine(st.header, "@PJL SET COPIES=4")) << Dump(st);
}

// ---------------------------------------------------------------- 8-bit input

struct EightBitCase {
    const char *label;
    unsigned colorSpace;
};

// In the colour spaces used here a high sample value is light, the opposite of K. A conversion
// with the wrong sense would swap the two ends of the ramp and fail the comparisons.
class EightBitTest : public FilterTest, public ::testing::WithParamInterface<EightBitCase> {};

// Grey and sRGB rows are converted to device grey and halftoned: the white left
// end of the ramp stays white, the black right end is (nearly) solid, and the
// middle lies in between.
TEST_P(EightBitTest, RampIsHalftonedFromWhiteToBlack) {
    RasterParams params;
    params.colorSpace = GetParam().colorSpace;
    params.bitsPerColor = 8;
    params.height = 1300;  // rows 1024 and below carry the ramp
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    const uint32_t x0 = 100, y0 = 100, w = RasterWidth(params);
    // The measured rows start 16 rows below the beginning of the ramp at row 1024 and end 20 rows
    // above the last row, clear of the pattern change and of the frame at the bottom. Each strip
    // is a tenth of the raster's width.
    const uint32_t top = y0 + 1040, bottom = y0 + 1280, strip = w / 10;
    const double area = double(strip) * (bottom - top);
    // Leaves out the two outermost columns, where the black frame would add to the count. The area
    // still includes them, an error far smaller than the limits tested. The strip at the right end
    // is treated the same way.
    const double white = double(bm.Black(x0 + 2, top, x0 + strip, bottom)) / area;
    const double mid = double(bm.Black(x0 + w / 2 - strip / 2, top, x0 + w / 2 + strip / 2, bottom)) / area;
    const double black = double(bm.Black(x0 + w - strip, top, x0 + w - 2, bottom)) / area;
    // The limits are loose because a strip at the end of a ramp already holds neighbouring greys,
    // and because the dots depend on the halftone screen in use.
    EXPECT_LT(white, 0.15) << GetParam().label;
    EXPECT_GT(black, 0.85) << GetParam().label;
    // The middle has to keep a clear distance from both ends, so a page that comes out all white
    // or all black fails.
    EXPECT_GT(mid, white + 0.2) << GetParam().label;
    EXPECT_LT(mid, black - 0.2) << GetParam().label;
    // The full-ink frame prints; the margins stay white.
    EXPECT_EQ(bm.Black(0, 0, bm.width, y0), 0u);
    EXPECT_EQ(bm.Black(0, y0, x0, y0 + 1300), 0u);
}

// These labels are plain letters already, so the name needs no replacement of characters.
INSTANTIATE_TEST_SUITE_P(Filter, EightBitTest,
                         ::testing::Values(EightBitCase{"W", CUPS_CSPACE_W}, EightBitCase{"SW", CUPS_CSPACE_SW},
                                           EightBitCase{"RGB", CUPS_CSPACE_RGB},
                                           EightBitCase{"SRGB", CUPS_CSPACE_SRGB}),
                         [](const auto &pi) { return std::string(pi.param.label); });

// ---------------------------------------------------------------- errors

TEST_F(FilterTest, ZeroPageJobIsACleanErrorWithoutOutput) {
    RasterParams params;
    params.pages = 0;
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: No pages found"), std::string::npos) << r.err;
    // The job header has to wait for the first page: once anything had been written, a job without
    // pages could no longer end with empty output.
    EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes written";
}

TEST_F(FilterTest, TruncatedFileEndsThePageAndTheJobCleanly) {
    RasterParams params;
    params.pages = 2;
    params.height = 1000;
    // Cuts the file itself, so the page headers still promise rows that never come.
    params.cutBytes = 2000;  // the second page loses its end
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Raster data ends inside page 2"), std::string::npos) << r.err;
    // The whole first page is counted although the job fails later, since it has been printed.
    EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos) << r.err;
    // No newline here, so that any copy count beginning with 1 is caught for the cut page.
    EXPECT_EQ(r.err.find("PAGE: 2 1"), std::string::npos) << r.err;
    const Stream st = ParseStream(r.out);
    EXPECT_TRUE(st.error.empty()) << Dump(st);
    // The cut page stays in the stream as a complete page. It was begun before the data ran out,
    // and the framing must be closed for the printer to find the end of the job.
    EXPECT_EQ(st.pages.size(), 2u) << Dump(st);
    EXPECT_EQ(st.trailer, std::vector<std::string>{"@PJL EOJ"}) << Dump(st);
    for (const auto &p : st.pages) {
        Bitmap bm;
        std::string msg;
        // Decoding the second page as well shows that its JBIG data was brought to a proper end
        // and not just broken off.
        EXPECT_TRUE(DecodeJbig(p.jbig, &bm, &msg)) << msg;
    }
}

TEST_F(FilterTest, NotARasterFileIsRefused) {
    const std::string p = dir_ + "/junk";
    {
        // The inner block closes the stream, so the text is on disk before the filter opens the
        // file.
        std::ofstream f(p);
        f << "%!PS-Adobe-3.0\nshowpage\n";
    }
    const RunResult r = Filt(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR:"), std::string::npos) << r.err;
}

struct RefusedCase {
    const char *label;
    unsigned colorSpace, bits, order;
    // Must give the number and the name of the colour space and the bits, so that a user's log
    // shows which setting produced the data.
    const char *named;
};

class RefusedInputTest : public FilterTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedInputTest, ErrorNamesWhatWasSent) {
    const RefusedCase c = GetParam();
    RasterParams params;
    params.colorSpace = c.colorSpace;
    params.bitsPerColor = c.bits;
    params.colorOrder = c.order;
    // The header alone decides the refusal, so a few rows are enough.
    params.height = 10;
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_NE(r.err.find(std::string("ERROR: Unsupported raster data: ") + c.named), std::string::npos)
        << c.label << "\n"
        << r.err;
}

// K is accepted with 1 bit, as the default raster shows, but refused with 8, and 8-bit RGB is
// refused only in its banded order. The filter therefore has to judge colour space, depth and
// order together.
INSTANTIATE_TEST_SUITE_P(
    Filter, RefusedInputTest,
    ::testing::Values(RefusedCase{"CMYK8", CUPS_CSPACE_CMYK, 8, CUPS_ORDER_CHUNKED, "color space 6 (CMYK), 8 bits"},
                      RefusedCase{"K8", CUPS_CSPACE_K, 8, CUPS_ORDER_CHUNKED, "color space 3 (K), 8 bits"},
                      RefusedCase{"W16", CUPS_CSPACE_W, 16, CUPS_ORDER_CHUNKED, "color space 0 (W), 16 bits"},
                      RefusedCase{"RGB banded", CUPS_CSPACE_RGB, 8, CUPS_ORDER_BANDED, "color space 1 (RGB), 8 bits"}),
    ParamName);

TEST_F(FilterTest, RowsShorterThanTheirPixelsAreRefused) {
    RasterParams params;
    params.width = 1001;
    params.height = 10;
    // 1001 one-bit pixels need 126 bytes. One byte less leaves room for only 1000 pixels, and
    // reading the last pixel would go past the end of the row.
    params.bytesPerLineDelta = -1;
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Bad raster page geometry: 1001 pixels, 125 bytes per line"), std::string::npos)
        << r.err;
}

TEST_F(FilterTest, UnsupportedResolutionIsRefused) {
    RasterParams params;
    params.dpi = 300;
    params.height = 10;
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Unsupported resolution 300x300 dpi"), std::string::npos) << r.err;
}

TEST_F(FilterTest, WrongArgumentCountPrintsUsage) {
    // Two arguments are fewer than CUPS passes to a filter. No PPD is set, so the usage text must
    // come before anything that needs one.
    const RunResult r = krovatest::Run({Filter(), "1", "2"}, {}, "", dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Usage: rastertokrova"), std::string::npos);
}

// ---------------------------------------------------------------- hostile input

// Page headers that hold sizes no sheet has, values that do not fit the
// integers they become, and enum fields outside their enums. Every side (a
// duplex back side too) is held to the sheet limits before anything is
// allocated for it; the filter ends in moments.
struct HostileCase {
    const char *label;
    // More than one page also tells the test that a good first page may already be in the output
    // when a later one is refused.
    unsigned pages;
    bool duplex;
    // Called for each page header before it is written, with the page index counted from 0. A case
    // that tests for p == 1 changes the second page, which is the back side in a duplex job.
    std::function<void(unsigned, cups_page_header2_t &)> edit;
    int status;
    // A part of the expected log text: the error for a refused job, the PAGE: line or warning for
    // a printed one.
    const char *message;  // in the log
};

// Sets the float and the integer page size together, so that the filter sees the same size
// whichever it reads. Converting a float outside the range of unsigned is undefined, so such
// values become 0 in the integer fields. A NaN fails both comparisons and becomes 0 too.
void PageSizePt(cups_page_header2_t &h, float w, float l) {
    h.cupsPageSize[0] = w;
    h.cupsPageSize[1] = l;
    h.PageSize[0] = w > 0 && w < 4e9f ? unsigned(w) : 0;
    h.PageSize[1] = l > 0 && l < 4e9f ? unsigned(l) : 0;
}

class HostileHeaderTest : public FilterTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileHeaderTest, IsRefusedOrPrintedSoundly) {
    const HostileCase &c = GetParam();
    RasterParams params;
    params.pages = c.pages;
    params.duplex = c.duplex;
    params.height = 64;
    params.edit = c.edit;
    const RunResult r = Filt(Raster(params));
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << "\n" << r.err;
    if (c.status != 0) {
        // A refused job must not also log the message of a finished one.
        EXPECT_EQ(r.err.find("Ready to print"), std::string::npos) << c.label;
    }
    // A stream that has begun keeps its framing.
    if (c.status == 0 || c.pages > 1) {
        const Stream st = ParseStream(r.out);
        EXPECT_TRUE(st.error.empty()) << c.label << "\n" << Dump(st);
    }
}

const float kNan = std::nanf(""), kInf = HUGE_VALF;

INSTANTIATE_TEST_SUITE_P(
    Filter, HostileHeaderTest,
    ::testing::Values(
        // A back side of 1e6 x 1e6 points: 22.9 GB of band rows at 600 dpi.
        HostileCase{"back side a million points square", 2, true,
                    [](unsigned p, cups_page_header2_t &h) {
                        // At 600 dpi a million points are about 8,333,333 dots on each side.
                        if (p == 1) PageSizePt(h, 1e6f, 1e6f);
                    },
                    1, "ERROR: The printer cannot take this sheet"},
        // 600 x 2,500,000,000 dots: a sheet of white bands without end.
        HostileCase{"back side 600 dots by 2.5e9 dots", 2, true,
                    [](unsigned p, cups_page_header2_t &h) {
                        // 72 pt are 600 dots and 3e8 pt are 2,500,000,000 dots at 600 dpi, a
                        // length that fits an unsigned 32-bit integer but not a signed one.
                        if (p == 1) PageSizePt(h, 72, 3e8f);
                    },
                    1, "ERROR: The printer cannot take this sheet"},
        HostileCase{"back side 833333 x 16666 dots on a Letter sheet", 2, true,
                    [](unsigned p, cups_page_header2_t &h) {
                        // Each side by itself fits easily into 32 bits, but the product of about
                        // 13.9 billion dots does not, so a limit on the area alone must not be
                        // computed in 32 bits.
                        if (p == 1) PageSizePt(h, 1e5f, 2000);
                    },
                    1, "ERROR: The printer cannot take this sheet"},
        HostileCase{"back side with 2.5e9 raster rows", 2, true,
                    [](unsigned p, cups_page_header2_t &h) {
                        // Read as a signed 32-bit number this is -1794967296, which would slip
                        // below an upper limit. The page size is left alone, so it is the raster
                        // check that has to catch it.
                        if (p == 1) h.cupsHeight = 2500000000u;
                    },
                    1, "is larger than any sheet"},
        HostileCase{"front side with 2.5e9 raster rows", 1, false,
                    [](unsigned, cups_page_header2_t &h) { h.cupsHeight = 2500000000u; }, 1,
                    "is larger than any sheet"},
        HostileCase{"infinite page width", 1, false, [](unsigned, cups_page_header2_t &h) { h.cupsPageSize[0] = kInf; },
                    1, "ERROR: The printer cannot take this sheet"},
        HostileCase{"page length 1e30 points", 1, false,
                    [](unsigned, cups_page_header2_t &h) { h.cupsPageSize[1] = 1e30f; }, 1,
                    "ERROR: The printer cannot take this sheet"},
        HostileCase{"page size 4e9 points in the integer fields", 1, false,
                    [](unsigned, cups_page_header2_t &h) {
                        // With the float size at zero the filter has to fall back on the integer
                        // fields, which the next line fills.
                        PageSizePt(h, 0, 0);
                        h.PageSize[0] = h.PageSize[1] = 4000000000u;
                    },
                    1, "ERROR: The printer cannot take this sheet"},
        // Not a number is no size: the integer page size is taken.
        HostileCase{"NaN page size", 1, false,
                    [](unsigned, cups_page_header2_t &h) { h.cupsPageSize[0] = h.cupsPageSize[1] = kNan; }, 0,
                    "PAGE: 1 1"},
        HostileCase{"duplex and tumble outside their enum", 2, false,
                    [](unsigned, cups_page_header2_t &h) {
                        // C++ does not assign a plain integer to an enum, so SetRaw puts the value
                        // into the field directly. The filter must cope with values other than 0
                        // and 1 and still print both pages.
                        SetRaw(h.Duplex, 7);
                        SetRaw(h.Tumble, 0x80000000u);
                    },
                    0, "PAGE: 2 1"},
        HostileCase{"color space outside its enum", 1, false,
                    [](unsigned, cups_page_header2_t &h) { SetRaw(h.cupsColorSpace, 0x7FFFFFFFu); }, 1, "ERROR:"},
        HostileCase{"color order outside its enum", 1, false,
                    [](unsigned, cups_page_header2_t &h) { SetRaw(h.cupsColorOrder, 12345); }, 1, "ERROR:"},
        HostileCase{"media type without its terminating NUL", 1, false,
                    [](unsigned, cups_page_header2_t &h) {
                        // Fills the fields to their last byte, so a string function without a
                        // length limit would read on into whatever follows them in the header.
                        std::memset(h.MediaType, 'X', sizeof h.MediaType);
                        std::memset(h.OutputType, 'Y', sizeof h.OutputType);
                    },
                    0, "PAGE: 1 1"},
        // A back side of another size cannot share the sheet: it starts one.
        HostileCase{"A4 back side of a Letter front", 2, true,
                    [](unsigned p, cups_page_header2_t &h) {
                        if (p == 1) PageSizePt(h, 595, 842);
                    },
                    0, "WARNING: Page 2 differs from the front of its sheet"}),
    ParamName);

TEST_F(FilterTest, BackSideOfAnotherSizeIsPrintedOnASheetOfItsOwn) {
    RasterParams params;
    params.pages = 3;
    params.duplex = true;
    params.height = 64;
    params.edit = [](unsigned p, cups_page_header2_t &h) {
        // Only the second page becomes A4. The third is Letter again and shows that the change of
        // size does not stick.
        if (p == 1) PageSizePt(h, 595, 842);
    };
    const RunResult r = Filt(Raster(params));
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    // Exactly three pages: no blank side is written to fill up a sheet that lost its back.
    ASSERT_EQ(st.pages.size(), 3u) << Dump(st);
    EXPECT_TRUE(HasLine(st.pages[0].lines, "@PJL SET PAPER=LETTER")) << Dump(st);
    EXPECT_TRUE(HasLine(st.pages[1].lines, "@PJL SET PAPER=A4")) << Dump(st);
    EXPECT_TRUE(HasLine(st.pages[2].lines, "@PJL SET PAPER=LETTER")) << Dump(st);
    for (const auto &p : st.pages) {
        Bitmap bm;
        std::string msg;
        ASSERT_TRUE(DecodeJbig(p.jbig, &bm, &msg)) << msg;
    }
    EXPECT_NE(r.err.find("PAGE: 3 1\n"), std::string::npos) << r.err;
}

// The stream must end right after a whole page. The data of one whole page,
// then: nothing (the end), a cut page header, a header libcups refuses, bytes
// that are no header; in each of libcups's three stream forms.
struct StreamEndCase {
    const char *label;
    cups_mode_t mode;
    int tail;  // 0 nothing, 1 the first 1000 bytes of a second page, 2 a zero header, 3 junk
    int status;
};

class StreamEndTest : public FilterTest, public ::testing::WithParamInterface<StreamEndCase> {};

TEST_P(StreamEndTest, EndsOnlyAtAPageBoundary) {
    const StreamEndCase &c = GetParam();
    RasterParams one;
    one.mode = c.mode;
    one.height = 300;
    // Copied from the first set, so the two files differ only in their number of pages and the
    // longer one can supply the bytes that follow page 1.
    RasterParams two = one;
    two.pages = 2;
    std::string data = ReadFile(Raster(one, "one.ras"));
    const std::string both = ReadFile(Raster(two, "two.ras"));
    // Guarantees that a full 1000 bytes can be taken after the first page.
    ASSERT_GT(both.size(), data.size() + 1000);
    ASSERT_EQ(both.compare(0, data.size(), data), 0) << "page 1 is written the same either way";
    // A page header is 1796 bytes long, so 1000 bytes end inside it.
    if (c.tail == 1) data += both.substr(data.size(), 1000);
    // Long enough to be read as a complete header, so here the content and not the length must
    // cause the refusal.
    if (c.tail == 2) data += std::string(sizeof(cups_page_header2_t), '\0');
    // These 25 bytes are shorter than a header, so they too end in the middle of one.
    if (c.tail == 3) data += "junk after the last page\n";
    const std::string file = dir_ + "/in.ras";
    {
        std::ofstream f(file, std::ios::binary);
        f << data;
    }
    // Every case runs twice: once with the file name as the last argument, and once without it,
    // where the filter reads the same bytes from its standard input. Both ways must give the same
    // result.
    for (const bool fromPipe : {false, true}) {
        const RunResult r =
            fromPipe ? krovatest::Run({Filter(), "42", "tester", "title", "1", ""}, {"PPD=" + Ppd()}, file, dir_)
                     : Filt(file);
        EXPECT_EQ(r.status, c.status) << c.label << (fromPipe ? " (stdin)" : "") << "\n" << r.err;
        // The first page is whole whatever follows it, so it is counted even when the job then
        // fails.
        EXPECT_NE(r.err.find("PAGE: 1 1\n"), std::string::npos) << c.label << "\n" << r.err;
        if (c.status == 0) {
            EXPECT_NE(r.err.find("INFO: Ready to print (1 page(s))"), std::string::npos) << c.label << r.err;
        } else {
            EXPECT_NE(r.err.find("ERROR: Bad or truncated raster page header after page 1"), std::string::npos)
                << c.label << "\n"
                << r.err;
            EXPECT_EQ(r.err.find("Ready to print"), std::string::npos) << c.label << "\n" << r.err;
        }
        const Stream st = ParseStream(r.out);
        EXPECT_TRUE(st.error.empty()) << c.label << "\n" << Dump(st);
        // The bytes after page 1 must not start a second page in the output.
        EXPECT_EQ(st.pages.size(), 1u) << c.label;
    }
}

INSTANTIATE_TEST_SUITE_P(Filter, StreamEndTest,
                         ::testing::Values(StreamEndCase{"v3 end", CUPS_RASTER_WRITE, 0, 0},
                                           StreamEndCase{"v3 cut header", CUPS_RASTER_WRITE, 1, 1},
                                           StreamEndCase{"v3 zero header", CUPS_RASTER_WRITE, 2, 1},
                                           StreamEndCase{"v3 junk", CUPS_RASTER_WRITE, 3, 1},
                                           StreamEndCase{"v2 end", CUPS_RASTER_WRITE_COMPRESSED, 0, 0},
                                           StreamEndCase{"v2 cut header", CUPS_RASTER_WRITE_COMPRESSED, 1, 1},
                                           StreamEndCase{"v2 zero header", CUPS_RASTER_WRITE_COMPRESSED, 2, 1},
                                           StreamEndCase{"v2 junk", CUPS_RASTER_WRITE_COMPRESSED, 3, 1},
                                           StreamEndCase{"PWG end", CUPS_RASTER_WRITE_PWG, 0, 0},
                                           StreamEndCase{"PWG cut header", CUPS_RASTER_WRITE_PWG, 1, 1},
                                           StreamEndCase{"PWG junk", CUPS_RASTER_WRITE_PWG, 3, 1}),
                         ParamName);

// Compressed multi-page streams (every page framing path: repeated rows,
// runs, literals, 8-bit rows) end cleanly after their last page.
TEST_F(FilterTest, CompressedStreamsOfManyPagesEndCleanly) {
    for (const cups_mode_t mode : {CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG}) {
        for (const unsigned bits : {1u, 8u}) {
            RasterParams params;
            params.mode = mode;
            params.pages = 3;
            // Reaches past row 1024, where the pattern changes to the ramp, so the data holds
            // repeated rows as well as rows of changing values.
            params.height = 1100;
            params.bitsPerColor = bits;
            // The colour space has to follow the depth, because 8-bit K is refused.
            params.colorSpace = bits == 1 ? CUPS_CSPACE_K : CUPS_CSPACE_SW;
            const RunResult r = Filt(Raster(params));
            // EXPECT lets the remaining combinations run after one has failed.
            EXPECT_EQ(r.status, 0) << mode << " " << bits << "\n" << r.err;
            EXPECT_NE(r.err.find("INFO: Ready to print (3 page(s))"), std::string::npos) << r.err;
        }
    }
}

// A file-size limit on the output: the write fails (EFBIG) and is reported;
// the filter is not killed by SIGXFSZ.
TEST_F(FilterTest, FileSizeLimitIsAnErrorNotASignal) {
    // A halftoned page of some megabytes; the limit (at most 100 KiB) leaves room for
    // the log, which goes to a file here as well.
    RasterParams params;
    params.colorSpace = CUPS_CSPACE_SW;
    params.bitsPerColor = 8;
    params.mode = CUPS_RASTER_WRITE_COMPRESSED;
    const std::string file = Raster(params);
    // The shell sets the limit and then replaces itself with the filter through exec, so the limit
    // holds for the filter and the exit status is its own. The filter's path arrives as $0 and the
    // raster as $1, which spares quoting them inside the script. $IMO_TEST_EMULATOR is left
    // unquoted so that it vanishes when empty and splits into words otherwise.
    const RunResult r = krovatest::Run(
        {"/bin/sh", "-c", "ulimit -f 100; exec $IMO_TEST_EMULATOR \"$0\" 42 tester title 1 '' \"$1\"", Filter(), file},
        {"PPD=" + Ppd()}, "", dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: ImxJobDataWrite: Failed to write job data"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_GT(r.out.size(), 0u);
    // ulimit -f counts in blocks of 512 or 1024 bytes depending on the shell, so 100 blocks are
    // 51,200 or 102,400 bytes. The larger value is the bound.
    EXPECT_LE(r.out.size(), 102400u);
}

// Without its INI file the filter uses the installed resources, never a
// directory relative to where it was started.
TEST_F(FilterTest, WithoutIniFileTheInstalledResourcesAreUsed) {
    // The copy has no INI file beside it, which is where the filter looks: its own path with
    // ".ini" appended.
    const std::string copy = dir_ + "/rastertokrova";
    ASSERT_EQ(std::system(("cp '" + Filter() + "' '" + copy + "'").c_str()), 0);
    // What a relative lookup would find from here.
    ASSERT_EQ(std::system(("cp -r '" + BuildDir() + "/resources/Halftones' '" + dir_ + "/'").c_str()), 0);
    RasterParams params;
    params.height = 20;
    const RunResult r =
        krovatest::Run({copy, "42", "tester", "title", "1", "", Raster(params)}, {"PPD=" + Ppd()}, "", dir_);
    const std::string installed = Env("IMO_INSTALL_RESOURCE_DIR");
    ASSERT_FALSE(installed.empty());
    EXPECT_NE(r.err.find("WARNING: No configuration file \"" + copy + ".ini\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the resources in \"" + installed + "\""), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("path: ./"), std::string::npos) << r.err;
    struct stat st {};
    // The build may be tested before it is installed. Then the resources are absent, the job must
    // fail, and the log must name the installed path it tried. With the resources in place the
    // exit status is left open.
    if (::stat((installed + "/Halftones").c_str(), &st) != 0) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("path: " + installed + "/Halftones/"), std::string::npos) << r.err;
    }
}

// The band image dump writes the document's pages to files: a job option
// cannot turn it on, whatever case it is spelt in; the filter's INI file can.
TEST_F(FilterTest, BandImageDumpIsTheIniFilesChoiceNotTheJobs) {
    RasterParams params;
    params.height = 20;
    const std::string raster = Raster(params);
    // Varies the case of the name and the spelling of the value, so a filter on the exact option
    // text would not be enough.
    for (const char *option : {"OCM_saveTiffs=1", "ocm_savetiffs=1", "OCM_saveTiffs=True"}) {
        // TMPDIR points into the test's directory, so that any file written there goes away with
        // it.
        const RunResult r = krovatest::Run({Filter(), "42", "tester", "title", "1", option, raster},
                                           {"PPD=" + Ppd(), "TMPDIR=" + dir_}, "", dir_);
        EXPECT_EQ(r.status, 0) << option << "\n" << r.err;
        // The log must show the flag as off at least once, and the next check demands that no log
        // line shows it as on.
        EXPECT_NE(r.err.find("bSaveTiffs=00000000"), std::string::npos) << option << "\n" << r.err;
        EXPECT_EQ(r.err.find("bSaveTiffs=00000001"), std::string::npos) << option << "\n" << r.err;
    }
    // The INI file beside the filter asks for it (without a PPD, whose
    // defaults would come on top of it).
    const std::string copy = dir_ + "/rastertokrova";
    ASSERT_EQ(std::system(("cp '" + Filter() + "' '" + copy + "'").c_str()), 0);
    {
        std::ofstream ini(copy + ".ini");
        // resourceDir is needed because the copied filter no longer sits in the build tree, and
        // the resources would otherwise be looked for in the installed place.
        ini << "[KrovaZEVA]\nresourceDir=" << BuildDir() << "/resources\nsaveTiffs=1\n";
    }
    const RunResult r = krovatest::Run({copy, "42", "tester", "title", "1", "", raster}, {"TMPDIR=" + dir_}, "", dir_);
    // The flag has to be on at both of these log lines, so the INI file's choice is not lost
    // between them.
    EXPECT_NE(r.err.find("ImoConfigApplyINI: *bSaveTiffs=00000001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ImoConfigApplyStringOEM:  bSaveTiffs=00000001"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- cancel

// SIGTERM while the filter waits for raster rows: the page is ended, the job
// trailer written, and the filter exits 0.
TEST_F(FilterTest, SigtermEndsThePageAndWritesTheTrailer) {
    RasterParams params;
    params.pages = 3;
    const std::string file = Raster(params);
    const std::string data = ReadFile(file);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The filter gets the read end of the pipe as its standard input. The parent must close its
    // own copy of that end straight away: while a reader remains open, writing to a filter that
    // has exited would block on a full pipe instead of failing.
    const pid_t pid = Start({Filter(), "42", "tester", "title", "1", ""}, {"PPD=" + Ppd()}, "", dir_, fds[0]);
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    // A write to a filter that has already exited then returns an error instead of killing the
    // test program. The setting stays in force for the rest of the process.
    signal(SIGPIPE, SIG_IGN);
    // A third of the first page, then the signal, then the rest.
    const size_t part = data.size() / 9;
    // A blocking write returns once everything is in the pipe, so for data larger than the pipe's
    // buffer the filter must already be reading by then.
    ASSERT_EQ(::write(fds[1], data.data(), part), ssize_t(part));
    // Gives the filter time to use up the data and wait for more, so that the signal meets it
    // inside the page.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (size_t off = part; off < data.size();) {
        const ssize_t n = ::write(fds[1], data.data() + off, std::min<size_t>(65536, data.size() - off));
        // The filter may exit before it has read everything, so a failed write is a normal end of
        // this loop.
        if (n <= 0) break;
        off += size_t(n);
    }
    ::close(fds[1]);
    // Waits for the filter and collects its output from dir_. This must come after the write end
    // is closed, or a filter still reading would not see the end of its data.
    const RunResult r = Finish(pid, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: Job canceled"), std::string::npos) << r.err;
    // The page was cut by the cancel: it was not printed whole.
    EXPECT_EQ(r.err.find("PAGE: 1"), std::string::npos) << r.err;
    const Stream st = ParseStream(r.out);
    EXPECT_TRUE(st.error.empty()) << Dump(st);
    ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
    // The cut page still gets its closing line, without which the trailer would be read as part of
    // the page.
    EXPECT_EQ(st.pages[0].lines.back(), "@PJL SET PAGESTATUS=END");
    EXPECT_EQ(st.trailer, std::vector<std::string>{"@PJL EOJ"}) << Dump(st);
    Bitmap bm;
    std::string msg;
    EXPECT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
}

// SIGTERM while the data stalls (the filter before ours neither writes nor
// ends): the filter stops waiting, ends the job and exits by itself.
TEST_F(FilterTest, SigtermEndsAJobWhoseDataStalls) {
    RasterParams params;
    params.pages = 2;
    const std::string data = ReadFile(Raster(params));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = Start({Filter(), "42", "tester", "title", "1", ""}, {"PPD=" + Ppd()}, "", dir_, fds[0]);
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    signal(SIGPIPE, SIG_IGN);
    // A fifth of a two-page file is about two fifths of the first page, so the filter is left
    // waiting for rows.
    const size_t part = data.size() / 5;
    ASSERT_EQ(::write(fds[1], data.data(), part), ssize_t(part));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // The write end stays open: only the signal can end the wait.
    int st = 0;
    pid_t done = 0;
    // Polls without blocking, 200 times at 50 ms, so a filter that ignores the signal fails the
    // test after about 10 s instead of hanging it.
    for (int i = 0; i < 200 && done == 0; ++i) {
        done = waitpid(pid, &st, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A filter that is still running is killed and then reaped, so that it does not outlive the
    // test. done stays 0 on this path, which is how the assertion below recognises the timeout.
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    ::close(fds[1]);
    ASSERT_EQ(done, pid) << "the filter ran on for 10 s after SIGTERM";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    // Finish() is not used here, because the process has been reaped already. The log and the
    // output are read from the files in dir_.
    const std::string err = ReadFile(dir_ + "/stderr");
    // This count includes the page that was begun and cut, unlike the PAGE: lines.
    EXPECT_NE(err.find("INFO: Job canceled after 1 page(s)"), std::string::npos) << err;
    const Stream stream = ParseStream(ReadFile(dir_ + "/stdout"));
    EXPECT_TRUE(stream.error.empty()) << Dump(stream);
    EXPECT_EQ(stream.trailer, std::vector<std::string>{"@PJL EOJ"}) << Dump(stream);
}

// A user's cancel: CUPS stops the filter before ours too, so the raster may
// end just before or just after our SIGTERM. Either way it is a cancel (INFO,
// exit 0), not broken data, and the cut page is not counted.
class CancelOrderTest : public FilterTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CancelOrderTest, IsReportedAsACancel) {
    const bool dataEndsFirst = GetParam();
    RasterParams params;
    params.pages = 2;
    const std::string data = ReadFile(Raster(params));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = Start({Filter(), "42", "tester", "title", "1", ""}, {"PPD=" + Ppd()}, "", dir_, fds[0]);
    ::close(fds[0]);
    ASSERT_GT(pid, 0);
    signal(SIGPIPE, SIG_IGN);
    const size_t part = data.size() / 4;  // half of the first page
    ASSERT_EQ(::write(fds[1], data.data(), part), ssize_t(part));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // When the data ends first, the filter can meet the end of its input inside a page up to 30 ms
    // before the signal. It must still end as a cancel, so it cannot report broken data the moment
    // the input stops.
    if (dataEndsFirst) {
        ::close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
    } else {
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::close(fds[1]);
    }
    const RunResult r = Finish(pid, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("INFO: Job canceled after 1 page(s)"), std::string::npos) << r.err;
    // A truncated raster without a signal is an error with status 1, as
    // TruncatedFileEndsThePageAndTheJobCleanly checks. The signal is what makes the difference.
    EXPECT_EQ(r.err.find("ERROR:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("PAGE:"), std::string::npos) << r.err;
    const Stream st = ParseStream(r.out);
    EXPECT_TRUE(st.error.empty()) << Dump(st);
    EXPECT_EQ(st.trailer, std::vector<std::string>{"@PJL EOJ"}) << Dump(st);
}

INSTANTIATE_TEST_SUITE_P(Filter, CancelOrderTest, ::testing::Values(false, true),
                         [](const auto &pi) { return pi.param ? "DataEndsFirst" : "SignalFirst"; });

// ---------------------------------------------------------------- PPD

TEST(KrovaPpd, PassesCupstestppd) {
    // The checker belongs to CUPS and not to this build, so a machine without it skips the test
    // instead of failing.
    const std::string tool = FindProgram("cupstestppd");
    if (tool.empty()) GTEST_SKIP() << "cupstestppd not installed (package cups-client)";
    char tmpl[] = "/tmp/krovappd.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The source PPD names the installed filter; -I filters leaves its presence out.
    RunResult r = krovatest::Run({tool, "-I", "filters", SourceDir() + "/filter/krova.ppd"}, {}, "", dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(": PASS"), std::string::npos) << r.out;
    // The build tree's PPD names this build's filter, which exists.
    r = krovatest::Run({tool, Ppd()}, {}, "", dir);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Every page size of the PPD is one of the printer's papers: within 99
// thousandths of an inch of a row of the paper table, so that the PAPER line
// names it (and the paper table rows each have a size in the PPD).
TEST(KrovaPpd, PageSizesAreThePrintersPapers) {
    // Width and height in thousandths of an inch.
    struct Paper {
        int w, h;
        const char *name;
    };
    constexpr Paper kPapers[] = {
        {7248, 10500, "EXECUTIVE"}, {8500, 11000, "LETTER"},  {8500, 14000, "LEGAL"},  {4134, 5827, "A6"},
        {5846, 8268, "A5"},         {8268, 11693, "A4"},      {11693, 16535, "A3"},    {7165, 10118, "JISB5"},
        {10120, 14330, "JISB4"},    {5042, 7167, "JISB6"},    {5500, 8500, "INVOICE"}, {11000, 17000, "LEDGER"},
        {7681, 10625, "MLTM16K"},   {10511, 15275, "MLTM8K"}, {4125, 9500, "COM10"},   {3625, 6500, "C6ENV"},
        {4486, 6375, "C63OF4"},     {4333, 8667, "ENVDL"},    {8500, 13000, "FLS3"},   {8667, 12986, "FLS4"},
        {8111, 13263, "FLS5"},      {7986, 12986, "FLS1"},    {8264, 12986, "FLS2"},   {8500, 13500, "FLS6"},
    };
    const std::string ppd = ReadFile(SourceDir() + "/filter/krova.ppd");
    ASSERT_FALSE(ppd.empty());
    std::vector<bool> covered(std::size(kPapers), false);
    size_t sizes = 0;
    // The leading asterisk keeps *DefaultPaperDimension from matching. Searching on from pos + 1
    // moves past the entry just handled.
    for (size_t pos = ppd.find("*PaperDimension "); pos != std::string::npos;
         pos = ppd.find("*PaperDimension ", pos + 1)) {
        const size_t q = ppd.find('"', pos);
        double wpt = 0, hpt = 0;
        ASSERT_EQ(std::sscanf(ppd.c_str() + q + 1, "%lf %lf", &wpt, &hpt), 2);
        // Points to thousandths of an inch, rounded: 612 pt become 8500 and 595 pt become 8264.
        const int w = int(std::lround(wpt * 1000 / 72)), h = int(std::lround(hpt * 1000 / 72));
        int found = -1;
        for (size_t i = 0; i < std::size(kPapers) && found < 0; ++i)
            if (std::abs(kPapers[i].w - w) <= 99 && std::abs(kPapers[i].h - h) <= 99) found = int(i);
        EXPECT_GE(found, 0) << ppd.substr(pos, ppd.find('\n', pos) - pos);
        if (found >= 0) covered[size_t(found)] = true;
        ++sizes;
    }
    // As many sizes as rows, every size matching a row and every row covered: together these
    // checks pair sizes and rows one to one.
    EXPECT_EQ(sizes, std::size(kPapers));
    for (size_t i = 0; i < std::size(kPapers); ++i) EXPECT_TRUE(covered[i]) << kPapers[i].name;
    // No PIN in a PPD choice: the secure-print digits come from job-password only.
    EXPECT_EQ(ppd.find("OCM_Digit"), std::string::npos);
    EXPECT_EQ(ppd.find("OCM_ATDigit"), std::string::npos);
    EXPECT_NE(ppd.find("*cupsJobPassword:"), std::string::npos);
    // The printer makes the copies itself, so the PPD must not ask CUPS's filters to repeat the
    // pages.
    EXPECT_NE(ppd.find("*cupsManualCopies: False"), std::string::npos);
}

TEST(KrovaFilter, BuiltFilterIsNotGroupOrWorldWritable) {
    struct stat st {};
    ASSERT_EQ(::stat(Filter().c_str(), &st), 0);
    // 022 are the write bits for group and others. CUPS refuses to run a filter that has either of
    // them set.
    EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
    // CUPS runs filters as an unprivileged user, so others need read and execute permission as
    // well as the owner.
    EXPECT_EQ(st.st_mode & 0755, 0755u) << std::oct << st.st_mode;
    // The directory matters too: whoever can write to it can replace the filter in it.
    ASSERT_EQ(::stat((BuildDir() + "/bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u) << "bin/ mode " << std::oct << st.st_mode;
}

// cmake --install (into a staging directory) puts the module, the engine, the
// filter with its INI file, the PPD and the resources where CUPS finds them.
TEST(KrovaInstall, PutsEverythingWhereCupsFindsIt) {
    const std::string cmake = Env("IMO_CMAKE");
    if (cmake.empty()) GTEST_SKIP() << "IMO_CMAKE not set";
    char tmpl[] = "/tmp/krovainstall.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dest = tmpl;
    // DESTDIR is put in front of each absolute installation path, so nothing outside the temporary
    // directory is touched.
    const RunResult r = krovatest::Run({cmake, "--install", BuildDir()}, {"DESTDIR=" + dest}, "", dest);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct Expect {
        std::string path;
        unsigned mode;
    };
    const std::string filterDir = dest + Env("IMO_CUPS_FILTER_DIR");
    // Kept without dest, because the installed INI file must name the final path and not the
    // staging copy.
    const std::string rsc = Env("IMO_INSTALL_RESOURCE_DIR");
    const Expect files[] = {
        {filterDir + "/rastertokrova", 0755},
        {filterDir + "/rastertokrova.ini", 0644},
        {dest + Env("IMO_CUPS_MODEL_DIR") + "/krova/krova.ppd", 0644},
        {dest + Env("IMO_INSTALL_LIBDIR") + "/libimokrova.so", 0644},
        {dest + Env("IMO_INSTALL_LIBDIR") + "/libimxengine.so", 0644},
        {dest + rsc + "/Halftones/ZEVA.DEFAULT.600x600.hft", 0644},
        {dest + rsc + "/Profiles/sGrayInv.icm", 0644},
    };
    for (const auto &f : files) {
        struct stat st {};
        EXPECT_EQ(::stat(f.path.c_str(), &st), 0) << f.path;
        // 07777 drops the file type but keeps the setuid, setgid and sticky bits, so one of those
        // set by mistake is noticed too. If stat failed, st is still zeroed and this check fails
        // as well.
        EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path << " mode " << std::oct << (st.st_mode & 07777);
    }
    // The installed INI names the installed resources; the PPD names the filter
    // by the name CUPS looks up in its filter directory.
    EXPECT_NE(ReadFile(filterDir + "/rastertokrova.ini").find("resourceDir=" + rsc + "\n"), std::string::npos);
    EXPECT_NE(ReadFile(dest + Env("IMO_CUPS_MODEL_DIR") + "/krova/krova.ppd")
                  .find("*cupsFilter2: \"application/vnd.cups-raster application/vnd.krova-pjl 100 rastertokrova\""),
              std::string::npos);
    std::system(("rm -rf '" + dest + "'").c_str());
}

// One prefix moves the whole installation: cmake --install --prefix P puts
// everything under P, the INI file and imokrova.pc name P, and the installed
// filter, run from there with the installed PPD, finds the installed libraries
// (RUNPATH relative to itself) and the installed halftone screens.
TEST(KrovaInstall, OnePrefixMovesEverything) {
    const std::string cmake = Env("IMO_CMAKE");
    if (cmake.empty()) GTEST_SKIP() << "IMO_CMAKE not set";
    const std::string lib = Env("IMO_REL_LIBDIR"), filterRel = Env("IMO_REL_FILTER_DIR"),
                      model = Env("IMO_REL_MODEL_DIR"), rsc = Env("IMO_REL_RESOURCE_DIR"), bin = Env("IMO_REL_BINDIR"),
                      inc = Env("IMO_REL_INCLUDEDIR");
    // CMake leaves an absolute installation directory where it is whatever the prefix, so such a
    // configuration cannot be moved this way.
    for (const std::string &d : {lib, filterRel, model, rsc, bin, inc})
        if (d.empty() || d[0] == '/') GTEST_SKIP() << "installation directory configured as an absolute path: " << d;
    // Under the build directory: a cross build's emulator runs the installed filter too.
    std::string tmpl = BuildDir() + "/krovaprefix.XXXXXX";
    // mkdtemp changes the characters in place and keeps the length, so writing through data()
    // leaves the string valid.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string dir = tmpl, prefix = dir + "/opt/krova";
    // DESTDIR is emptied, because a value inherited from the caller's environment would be put in
    // front of the prefix.
    RunResult r = krovatest::Run({cmake, "--install", BuildDir(), "--prefix", prefix}, {"DESTDIR="}, "", dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string filterDir = prefix + "/" + filterRel, filter = filterDir + "/rastertokrova";
    const std::string ppd = prefix + "/" + model + "/krova/krova.ppd",
                      pc = prefix + "/" + lib + "/pkgconfig/imokrova.pc";
    const struct {
        std::string path;
        unsigned mode;
    } files[] = {
        {filter, 0755},
        {filterDir + "/rastertokrova.ini", 0644},
        {ppd, 0644},
        {prefix + "/" + lib + "/libimokrova.so", 0644},
        {prefix + "/" + lib + "/libimxengine.so", 0644},
        {prefix + "/" + rsc + "/Halftones/ZEVA.DEFAULT.600x600.hft", 0644},
        {prefix + "/" + rsc + "/Profiles/sGray.icm", 0644},
        {prefix + "/" + bin + "/krova-inspect", 0755},
        {prefix + "/" + inc + "/imokrova/imoKrova.h", 0644},
        {prefix + "/" + inc + "/imokrova/imxEngine.h", 0644},
        {pc, 0644},
    };
    for (const auto &f : files) {
        struct stat st {};
        EXPECT_EQ(::stat(f.path.c_str(), &st), 0) << f.path;
        EXPECT_EQ(st.st_mode & 07777, f.mode) << f.path << " mode " << std::oct << (st.st_mode & 07777);
    }
    EXPECT_NE(ReadFile(filterDir + "/rastertokrova.ini").find("\nresourceDir=" + prefix + "/" + rsc + "\n"),
              std::string::npos);
    const std::string pcText = ReadFile(pc);
    // rfind with a start position of 0 can match only at the beginning, so the result 0 means that
    // the file starts with these three lines. The directories must be written in terms of
    // ${prefix} to follow a changed prefix.
    EXPECT_EQ(
        pcText.rfind("prefix=" + prefix + "\nlibdir=${prefix}/" + lib + "\nincludedir=${prefix}/" + inc + "/imokrova\n",
                     0),
        0u)
        << pcText;
    EXPECT_NE(pcText.find("\nLibs: -L${libdir} -limokrova -limxengine\n"), std::string::npos) << pcText;
    EXPECT_NE(pcText.find("\nCflags: -I${includedir}\n"), std::string::npos) << pcText;

    // The RUNPATH is relative to the filter and names nothing of the build.
    if (const std::string readelf = FindProgram("readelf"); !readelf.empty()) {
        r = krovatest::Run({readelf, "-d", filter}, {}, "", dir);
        // $ORIGIN is replaced at load time by the directory of the program, which lets the
        // libraries be found wherever the tree is placed.
        EXPECT_NE(r.out.find("Library runpath: [$ORIGIN/"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(BuildDir()), std::string::npos) << r.out;
    }

    // The installed filter prints a halftoned page from there.
    RasterParams params;
    params.colorSpace = CUPS_CSPACE_W;
    // An 8-bit page goes through halftoning and so needs the installed screens; a 1-bit page would
    // not show that they are found.
    params.bitsPerColor = 8;
    params.height = 1300;
    const std::string raster = dir + "/in.ras";
    ASSERT_TRUE(WriteRaster(raster, params));
    // LD_LIBRARY_PATH is emptied so that an inherited search path cannot supply the libraries when
    // the RUNPATH is wrong.
    r = krovatest::Run({filter, "42", "tester", "title", "1", "", raster}, {"PPD=" + ppd, "LD_LIBRARY_PATH="}, "", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    ASSERT_EQ(st.pages.size(), 1u) << Dump(st);
    Bitmap bm;
    std::string msg;
    ASSERT_TRUE(DecodeJbig(st.pages[0].jbig, &bm, &msg)) << msg;
    // A low bar that only tells a printed page from a blank one.
    EXPECT_GT(bm.Black(0, 0, bm.width, bm.height), 10000u);
    if (!::testing::Test::HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------- end to end

class CupsfilterTest : public FilterTest {
protected:
    void SetUp() override {
        // The base class must run first, since it creates the directory that Print() uses.
        FilterTest::SetUp();
        cupsfilter_ = FindProgram("cupsfilter");
        if (cupsfilter_.empty() || FindProgram("gs").empty() || FindProgram("gstoraster").empty())
            GTEST_SKIP() << "cupsfilter, gs or gstoraster missing (packages cups, ghostscript, cups-filters)";
    }
    // Runs the sample document through CUPS's own chain of filters. -p selects the PPD, -e
    // includes every filter the PPD names, and a destination type under printer/ asks for the
    // printer's final format. Each option needs a -o of its own, and the document comes last.
    RunResult Print(const std::vector<std::string> &options) {
        std::vector<std::string> argv = {cupsfilter_, "-e", "-p", Ppd(), "-m", "printer/x"};
        for (const auto &o : options) {
            argv.push_back("-o");
            argv.push_back(o);
        }
        argv.push_back(SourceDir() + "/resources/samples/sample.pdf");
        return krovatest::Run(argv, {}, "", dir_);
    }
    // Empty until SetUp has found the program; the tests are skipped when it stays empty.
    std::string cupsfilter_;
};

TEST_F(CupsfilterTest, SamplePdfBecomesAStreamOfThreeLetterPages) {
    const RunResult r = Print({});
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    ASSERT_EQ(st.pages.size(), 3u) << Dump(st);
    for (const auto &p : st.pages) {
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET PAPER=LETTER")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET RESOLUTION=600")) << Dump(st);
        Bitmap bm;
        std::string msg;
        ASSERT_TRUE(DecodeJbig(p.jbig, &bm, &msg)) << msg;
        EXPECT_EQ(bm.width, 5100u);
        EXPECT_EQ(bm.height, 6600u);
        EXPECT_GT(bm.Black(0, 0, bm.width, bm.height), 10000u);
    }
    const std::string inspect = BuildDir() + "/bin/krova-inspect";
    // The inspector is a separate program of the build. Where it is present it must accept the
    // same stream, as a second reader besides ParseStream.
    if (Executable(inspect)) {
        const std::string prn = dir_ + "/sample.prn";
        {
            std::ofstream f(prn, std::ios::binary);
            f << r.out;
        }
        const RunResult i = krovatest::Run({inspect, prn}, {}, "", dir_ + "");
        EXPECT_EQ(i.status, 0) << i.out << i.err;
    }
}

// Follows each choice from its PPD name through the raster header to the PJL line, for example
// HeavyCard to CARDTWO and DuplexNoTumble to LONGEDGE binding.
TEST_F(CupsfilterTest, OptionsReachThePjlHeader) {
    const RunResult r =
        Print({"PageSize=A4", "Resolution=1200x1200dpi", "MediaType=HeavyCard", "InputSlot=Tray3",
               "Duplex=DuplexNoTumble", "copies=2", "job-password=9876", "job-account-id=321", "ColorModel=Black"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Stream st = ParseStream(r.out);
    ASSERT_TRUE(st.error.empty()) << Dump(st);
    EXPECT_TRUE(HasLine(st.header, "@PJL SET HOLDKEY=\"9876\"")) << Dump(st);
    EXPECT_TRUE(HasLine(st.header, "@PJL SET SECTIONKEY=\"321\"")) << Dump(st);
    // No collate option is given, so the count appears as COPIES and not as QTY.
    EXPECT_TRUE(HasLine(st.header, "@PJL SET COPIES=2")) << Dump(st);
    ASSERT_EQ(st.pages.size(), 3u) << Dump(st);  // the printer makes the copies
    for (const auto &p : st.pages) {
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET PAPER=A4")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET RESOLUTION=1200")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET MEDIATYPE=CARDTWO")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET MEDIASOURCE=TRAY3")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET DUPLEX=ON")) << Dump(st);
        EXPECT_TRUE(HasLine(p.lines, "@PJL SET BINDING=LONGEDGE")) << Dump(st);
    }
    // cupsfilter prints its own command line; no other line carries the PIN.
    std::istringstream lines(r.err);
    for (std::string l; std::getline(lines, l);) {
        // rfind from position 0 is a test for the start of the line, so a PIN elsewhere in the log
        // is still caught.
        if (l.rfind("DEBUG: argv[", 0) == 0) continue;
        EXPECT_EQ(l.find("9876"), std::string::npos) << l;
    }
}

// Toner saving, brightness and contrast reach the module through the OEM data
// and change the halftoned photo-like page against the defaults.
TEST_F(CupsfilterTest, TonerSavingAndBrightnessChangeHalftonedPages) {
    // Returns a value, so it cannot use ASSERT. It records a failure with EXPECT and returns 0,
    // and the size check guards the access to the third page.
    auto blackOfPhotoPage = [this](const std::string &option) -> uint64_t {
        const RunResult r = Print({option});
        EXPECT_EQ(r.status, 0) << r.err;
        const Stream st = ParseStream(r.out);
        EXPECT_EQ(st.pages.size(), 3u) << Dump(st);
        Bitmap bm;
        std::string msg;
        if (st.pages.size() != 3 || !DecodeJbig(st.pages[2].jbig, &bm, &msg)) return 0;
        return bm.Black(0, 0, bm.width, bm.height);
    };
    // The baseline is printed with toner saving switched off explicitly, so it does not depend on
    // the PPD's default.
    const double normal = double(blackOfPhotoPage("TonerSave=False"));
    // Also stops the test when the baseline run failed and returned 0, before ratios are taken
    // from it.
    ASSERT_GT(normal, 1e6);
    EXPECT_LT(double(blackOfPhotoPage("TonerSave=True")), 0.95 * normal);
    // Positive brightness must remove at least a tenth of the black dots and negative must add at
    // least a tenth, so both the sign and a visible effect are checked.
    EXPECT_LT(double(blackOfPhotoPage("Brightness=30")), 0.9 * normal);
    EXPECT_GT(double(blackOfPhotoPage("Brightness=-30")), 1.1 * normal);
}

}  // namespace
