// Tests of the filter's overlap (raster reading and band assembly on one
// thread, the module on another), of the JBIG encoder's coding thread (INI key
// jbigWorker), of coding 1-bit pages ahead (jbigAhead) and of the filter's
// other INI keys: the stream is byte for byte the one of the single thread,
// with either JBIG encoder, on the filter's test rasters. Labelled tsan: under ThreadSanitizer the filter runs instrumented
// with its threads and any race fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "krovaStream.h"
#include "rasterFiles.h"

using namespace krovatest;

namespace {

using imotest::Env;

class OverlapTest : public ::testing::Test {
protected:
    void SetUp() override {
        build_ = Env("IMO_BUILD_DIR");
        ASSERT_FALSE(build_.empty()) << "IMO_BUILD_DIR is not set";
        char tmpl[] = "/tmp/krovaoverlap.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty() && !HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // A copy of the filter with an INI file of its own beside it.
    std::string FilterWith(const std::string &name, const std::string &keys) {
        const std::string d = dir_ + "/" + name;
        std::system(("mkdir -p '" + d + "' && cp '" + build_ + "/bin/rastertokrova' '" + d + "/'").c_str());
        std::ofstream ini(d + "/rastertokrova.ini");
        ini << "[KrovaZEVA]\nresourceDir=" << build_ << "/resources\ncmmModule=IMX_HUEKIT\ndpi.x=600\ndpi.y=600\n"
            << keys;
        return d + "/rastertokrova";
    }

    RunResult Run(const std::string &filter, const std::string &raster, const std::string &options = "") {
        return krovatest::Run({filter, "7", "tester", "title", "1", options, raster},
                              {"PPD=" + build_ + "/ppd/krova.ppd"}, "", dir_);
    }

    std::string build_, dir_;
};

struct RasterCase {
    const char *label;
    RasterParams params;
    const char *options;
    int status;
};

RasterParams Params(unsigned colorSpace, unsigned bits, unsigned pages, unsigned height) {
    RasterParams s;
    s.colorSpace = colorSpace;
    s.bitsPerColor = bits;
    s.pages = pages;
    s.height = height;
    s.width = 1300;  // narrow: the test writes the pixels itself
    s.mode = CUPS_RASTER_WRITE_COMPRESSED;
    return s;
}

// Page p on A4 when p % 3 is 1, on US Legal when 2 (else US Letter): every
// page of the job has a sheet (band width, band count) of its own.
void MixedSheets(unsigned p, cups_page_header2_t &h) {
    const unsigned w = p % 3 == 1 ? 595 : 612, l = p % 3 == 1 ? 842 : p % 3 == 2 ? 1008 : 792;
    h.PageSize[0] = w;
    h.PageSize[1] = l;
    h.cupsPageSize[0] = static_cast<float>(w);
    h.cupsPageSize[1] = static_cast<float>(l);
    h.ImagingBoundingBox[2] = w - 12;
    h.ImagingBoundingBox[3] = l - 12;
}

// Small rasters on whole sheets (the white rest of a sheet is encoded too);
// under ThreadSanitizer every run is many times slower.
std::vector<RasterCase> Cases() {
    std::vector<RasterCase> c;
    RasterParams duplex = Params(CUPS_CSPACE_K, 1, 3, 1100);
    duplex.duplex = true;
    duplex.copies = 2;
    c.push_back({"1-bit duplex", duplex, "", 0});
    RasterParams fine = Params(CUPS_CSPACE_K, 1, 1, 300);
    fine.dpi = 1200;
    c.push_back({"1-bit at 1200 dpi", fine, "", 0});
    // Toner saving thins 1-bit bands on the reading thread: the rows coded
    // ahead must be the thinned ones, in page order.
    c.push_back({"1-bit, toner saving", Params(CUPS_CSPACE_K, 1, 2, 1100), "TonerSave=True", 0});
    c.push_back({"8-bit grey, two pages", Params(CUPS_CSPACE_SW, 8, 2, 1100), "TonerSave=True", 0});
    c.push_back({"8-bit sRGB", Params(CUPS_CSPACE_SRGB, 8, 1, 1100), "Brightness=20", 0});
    // Each page's start and end and bands go to the module thread while the
    // reading thread is in the next page: the values they take must be their
    // own page's. A duplex back side on another sheet size starts a sheet.
    RasterParams mixed = Params(CUPS_CSPACE_K, 1, 3, 1100);
    mixed.duplex = true;
    mixed.edit = MixedSheets;
    c.push_back({"1-bit duplex, sheets of three sizes", mixed, "", 0});
    RasterParams mixedGrey = Params(CUPS_CSPACE_SW, 8, 3, 700);
    mixedGrey.edit = MixedSheets;
    c.push_back({"8-bit grey, sheets of three sizes", mixedGrey, "", 0});
    RasterParams cut = Params(CUPS_CSPACE_W, 8, 2, 600);
    cut.mode = CUPS_RASTER_WRITE;
    cut.cutBytes = 3000;
    c.push_back({"8-bit, cut inside page 2", cut, "", 1});
    return c;
}

// Overlap on and off, the coding thread on and off beside overlap, coding
// ahead three pages at a time, each JBIG encoder: one stream per
// encoder, that of the single thread. (The coding thread is the same with or
// without overlap; the engine's own tests take it alone. The filter codes
// nothing ahead for the reference encoder, which would not take the bytes.)
TEST_F(OverlapTest, StreamIsTheSameWithAndWithoutOverlap) {
    const char *encoders[] = {"own", "reference"};
    // overlap, jbigWorker, jbigAhead: the first is the single thread.
    const char *const threads[][3] = {{"0", "0", "0"}, {"1", "0", "0"}, {"1", "1", "0"}, {"1", "1", "3"}};
    constexpr size_t kThreads = std::size(threads);
    std::vector<std::string> filters;
    for (const char *enc : encoders)
        for (const auto &t : threads)
            filters.push_back(FilterWith(std::string(enc) + t[0] + t[1] + t[2],
                                         std::string("jbigEncoder=") + enc + "\noverlap=" + t[0] +
                                             "\njbigWorker=" + t[1] + "\njbigAhead=" + t[2] + "\n"));
    int n = 0;
    for (const RasterCase &c : Cases()) {
        const std::string raster = dir_ + "/r" + std::to_string(n++) + ".ras";
        ASSERT_TRUE(WriteRaster(raster, c.params)) << c.label;
        for (size_t e = 0; e < 2; ++e) {
            const RunResult off = Run(filters[kThreads * e], raster, c.options);
            EXPECT_EQ(off.status, c.status) << c.label << " " << encoders[e] << "\n" << off.err;
            for (size_t t = 1; t < kThreads; ++t) {
                if (e == 1 && std::string(threads[t][2]) != "0") continue;
                const std::string what = std::string(c.label) + " " + encoders[e] + ", overlap=" + threads[t][0] +
                                         " jbigWorker=" + threads[t][1] + " jbigAhead=" + threads[t][2];
                const RunResult on = Run(filters[kThreads * e + t], raster, c.options);
                EXPECT_EQ(on.status, c.status) << what << "\n" << on.err;
                EXPECT_GT(on.out.size(), 100u) << what;
                EXPECT_TRUE(on.out == off.out)
                    << what << ": " << on.out.size() << " bytes, " << off.out.size() << " on one thread";
                // The module passes over the filter's keys without a word.
                for (const RunResult *r : {&off, &on}) {
                    EXPECT_EQ(r->err.find("overlap"), std::string::npos) << r->err;
                    EXPECT_EQ(r->err.find("jbigEncoder"), std::string::npos) << r->err;
                    EXPECT_EQ(r->err.find("jbigWorker"), std::string::npos) << r->err;
                    EXPECT_EQ(r->err.find("jbigAhead"), std::string::npos) << r->err;
                }
                const Stream st = ParseStream(on.out);
                EXPECT_TRUE(st.error.empty()) << what << ": " << st.error;
                for (const auto &p : st.pages) {
                    Bitmap bm;
                    std::string msg;
                    EXPECT_TRUE(DecodeJbig(p.jbig, &bm, &msg)) << what << ": " << msg;
                }
            }
        }
    }
}

// Grey and 1-bit pages of one size in one job: the grey page's encoder may
// claim the 1-bit page begun ahead after it (and find other rows). Two raster
// streams of one mode join into one past the second's sync word.
TEST_F(OverlapTest, GreyAndOneBitPagesInOneJob) {
    RasterParams grey = Params(CUPS_CSPACE_SW, 8, 1, 900);
    RasterParams black = Params(CUPS_CSPACE_K, 1, 3, 1100);
    const std::string g = dir_ + "/grey.ras", k = dir_ + "/black.ras", both = dir_ + "/both.ras";
    ASSERT_TRUE(WriteRaster(g, grey));
    ASSERT_TRUE(WriteRaster(k, black));
    {
        const std::string a = krovatest::ReadFile(g), b = krovatest::ReadFile(k);
        std::ofstream out(both, std::ios::binary);
        out << a << b.substr(4) << a.substr(4);
    }
    const RunResult off = Run(FilterWith("mixed0", "overlap=0\njbigAhead=0\n"), both);
    const RunResult on = Run(FilterWith("mixed3", "overlap=1\njbigWorker=1\njbigAhead=3\n"), both);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.err.find("INFO: Ready to print (5 page(s))"), std::string::npos) << on.err;
    EXPECT_TRUE(on.out == off.out) << on.out.size() << " bytes, " << off.out.size() << " on one thread";
}

// A module that fails inside a job: the output stops growing at a file size
// limit while page 2 or page 3 (the last) is written, when the reading thread
// is already in a later page or at the end. With overlap and without, with
// pages coded ahead or not, the filter fails with the same messages, tells
// CUPS of the same pages, writes the same bytes and does not hang (the run is
// killed after two minutes).
TEST_F(OverlapTest, AFailingModuleFailsTheJobTheSameWay) {
    RasterParams noise = Params(CUPS_CSPACE_K, 1, 3, 600);
    noise.ink = NoiseInk;  // dense dots: some 100 KB of JBIG data per page
    const std::string raster = dir_ + "/noise.ras";
    ASSERT_TRUE(WriteRaster(raster, noise));
    const char *const threads[][3] = {{"0", "0", "0"}, {"1", "0", "0"}, {"1", "1", "0"}, {"1", "1", "3"}};
    std::vector<std::string> filters;
    for (const auto &t : threads)
        filters.push_back(
            FilterWith(std::string("fail") + t[0] + t[1] + t[2],
                       std::string("overlap=") + t[0] + "\njbigWorker=" + t[1] + "\njbigAhead=" + t[2] + "\n"));
    // The shell's limit counts blocks of 512 bytes.
    struct Limit {
        unsigned blocks;
        int failedPage;
    };
    for (const Limit limit : {Limit{300, 2}, Limit{500, 3}}) {
        std::vector<RunResult> runs;
        for (size_t t = 0; t < filters.size(); ++t) {
            const std::string what = "limit " + std::to_string(limit.blocks) + " blocks, overlap=" + threads[t][0] +
                                     " jbigWorker=" + threads[t][1] + " jbigAhead=" + threads[t][2];
            runs.push_back(krovatest::Run({"/bin/sh", "-c",
                                           "ulimit -f " + std::to_string(limit.blocks) +
                                               "; exec timeout -s KILL 120 $IMO_TEST_EMULATOR \"$0\" 7 tester title 1 "
                                               "'' \"$1\"",
                                           filters[t], raster},
                                          {"PPD=" + build_ + "/ppd/krova.ppd"}, "", dir_));
            const RunResult &r = runs.back();
            ASSERT_EQ(r.status, 1) << what << " (137: it hung)\n" << r.err;
            const std::string failed = "ERROR: Unable to write page " + std::to_string(limit.failedPage) + " (code";
            EXPECT_NE(r.err.find(failed), std::string::npos) << what << "\n" << r.err;
            EXPECT_NE(r.err.find("File too large"), std::string::npos) << what << "\n" << r.err;
            for (int p = 1; p <= 3; ++p) {
                const bool told = r.err.find("PAGE: " + std::to_string(p) + " 1\n") != std::string::npos;
                EXPECT_EQ(told, p < limit.failedPage) << what << ", page " << p << "\n" << r.err;
            }
            EXPECT_EQ(r.err.find("Ready to print"), std::string::npos) << what << "\n" << r.err;
            EXPECT_EQ(r.out.size(), limit.blocks * 512u) << what;
            EXPECT_TRUE(r.out == runs.front().out) << what << ": not the bytes of the single thread";
        }
    }
}

// Values the keys do not take are warned about; the defaults hold.
TEST_F(OverlapTest, BadKeyValuesAreWarnedAboutAndIgnored) {
    const std::string filter =
        FilterWith("bad", "jbigEncoder=fastest\noverlap=yes please\njbigWorker=2\njbigAhead=9\n");
    RasterParams params = Params(CUPS_CSPACE_K, 1, 1, 300);
    const std::string raster = dir_ + "/in.ras";
    ASSERT_TRUE(WriteRaster(raster, params));
    const RunResult r = Run(filter, raster);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("WARNING: Ignoring jbigEncoder=fastest"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: Ignoring overlap=yes please"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: Ignoring jbigWorker=2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("WARNING: Ignoring jbigAhead=9: it takes 0 to 8"), std::string::npos) << r.err;
    const RunResult plain = Run(FilterWith("plain", ""), raster);
    EXPECT_TRUE(r.out == plain.out);
}

}  // namespace
