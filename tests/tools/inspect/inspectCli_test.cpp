// Tests of the krova-inspect program: exit codes, the one-line fault message,
// the JSON form, and the PNG and PBM files of every page and plane.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include "streamBuilder.h"

using namespace inspecttest;
using imxtest::Kind;
using imxtest::MakeBitmap;

namespace {

// Runs the built inspection program as a separate process on small print streams and checks what a
// user would see: exit status, both output streams and the image files. The fixture finds the
// program through the environment and gives each test its own temporary directory. A test
// assembles a stream from the builder's parts, stores it there, runs the program through the shell
// and compares the results with the bitmaps the stream was made from. This struct carries one
// run's exit status and captured text.
struct Out {
    int rc;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, so a missing image shows up as a failed
// comparison.
std::string Slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        const char *b = std::getenv("IMO_BUILD_DIR");
        ASSERT_NE(b, nullptr);
        exe_ = std::string(b) + "/bin/krova-inspect";
        // Checked before the emulator is put in front, because exe_ is then a command line and no
        // longer a path.
        ASSERT_EQ(access(exe_.c_str(), X_OK), 0) << exe_;
        // A cross build's program runs through its emulator.
        if (const char *emu = std::getenv("IMO_TEST_EMULATOR"); emu != nullptr && *emu != '\0')
            exe_ = std::string(emu) + " " + exe_;
        // Must be a writable array: mkdtemp replaces the X characters in place.
        char d[] = "/tmp/kinspectXXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dir_ = d;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string File(const std::string &name, const std::string &bytes) {
        const std::string p = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before a program reads them.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    // The shell splits args, so callers quote their paths themselves. Each run overwrites the
    // captured output of the one before; rc is -1 when the shell did not exit normally.
    Out RunCli(const std::string &args) {
        const std::string o = dir_ + "/stdout", e = dir_ + "/stderr";
        const int st = std::system((exe_ + " " + args + " >'" + o + "' 2>'" + e + "'").c_str());
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, Slurp(o), Slurp(e)};
    }
    std::string exe_, dir_;
};

// A width of 203 is no multiple of 8, so each packed row ends in a partly used byte; the 64 of kB
// fills its 8 bytes exactly.
const Bitmap kA = MakeBitmap(Kind::Text, 203, 90, 1);
const Bitmap kB = MakeBitmap(Kind::Halftone, 64, 40, 2);

TEST_F(Cli, GoodStreamGivesSummaryJsonAndImages) {
    const std::string f = File("job.prn", JobHeader() + PageHeader() + Pieces(Bie(kA)) + kPageEnd + PageHeader() +
                                              Pieces(Bie(kB)) + kPageEnd + kJobEnd);
    Out r = RunCli("'" + f + "'");
    EXPECT_EQ(r.rc, 0) << r.err;
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the page details open.
    EXPECT_EQ(
        r.out.rfind("job: compress JBIG, cover OFF, hold OFF, section OFF, copies 1, data JBIG, pages 2\npage 1:", 0),
        0u)
        << r.out;
    r = RunCli("--json '" + f + "'");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out.rfind("{\"job\":{", 0), 0u);
    EXPECT_EQ(r.out.back(), '\n');

    ASSERT_EQ(mkdir((dir_ + "/png").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir_ + "/pbm").c_str(), 0755), 0);
    r = RunCli("--png '" + dir_ + "/png' --pbm '" + dir_ + "/pbm' '" + f + "'");
    EXPECT_EQ(r.rc, 0) << r.err;
    // PBM: exactly the bitmap's packed rows after the header.
    const Bitmap *bm[2] = {&kA, &kB};
    for (int p = 0; p < 2; ++p) {
        // Pages count from 1 in three digits and planes from 0, so p = 0 reads
        // page-001-plane-0.pbm.
        const std::string pbm = Slurp(dir_ + "/pbm/page-00" + std::to_string(p + 1) + "-plane-0.pbm");
        const std::string head = "P4\n" + std::to_string(bm[p]->width) + " " + std::to_string(bm[p]->height) + "\n";
        // Has to stop the test on a mismatch, since substr below throws when the file is shorter
        // than the header.
        ASSERT_EQ(pbm.substr(0, head.size()), head);
        const std::vector<uint8_t> want = bm[p]->Packed();
        EXPECT_EQ(pbm.substr(head.size()), std::string(want.begin(), want.end()));
    }
    // PNG: read back with libpng; marks are black (0).
    FILE *pf = std::fopen((dir_ + "/png/page-001-plane-0.png").c_str(), "rb");
    ASSERT_NE(pf, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, pf);
    png_read_info(png, info);
    ASSERT_EQ(png_get_image_width(png, info), kA.width);
    ASSERT_EQ(png_get_image_height(png, info), kA.height);
    ASSERT_EQ(png_get_bit_depth(png, info), 1);
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (uint32_t y = 0; y < kA.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (uint32_t x = 0; x < kA.width; ++x) {
            // A set bit is white in a 1-bit grey PNG, hence the negation. Pixel x = 10 is in byte
            // 1, shifted down by 5.
            const bool black = !((row[x / 8] >> (7 - x % 8)) & 1);
            ASSERT_EQ(black, kA.Get(x, y)) << x << "," << y;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(pf);
}

TEST_F(Cli, MalformedStreamExitsOneWithOneMessage) {
    const std::string f = File("bad.prn", JobHeader() + PageHeader() + "@PJL SET IMAGELEN=0\r\n");
    const Out r = RunCli("'" + f + "'");
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.out, "");
    // The offset depends on the length of the built headers, so a change to JobHeader or
    // PageHeader can move the 335. The line end is expected in escaped form, which keeps the
    // message on one line.
    EXPECT_EQ(r.err, "krova-inspect: " + f + ": offset 335: expected a positive decimal number; found \"0\\r\\n\"\n");
}

// Status 2 covers bad arguments, unreadable files and missing options, apart from the 1 of a
// malformed stream.
TEST_F(Cli, UsageAndFileErrorsExitTwo) {
    EXPECT_EQ(RunCli("").rc, 2);
    EXPECT_EQ(RunCli("--bogus x").rc, 2);
    EXPECT_EQ(RunCli("--width 0 x").rc, 2);
    EXPECT_EQ(RunCli("'" + dir_ + "/missing'").rc, 2);
    // Uncompressed bands cannot be decoded without a width.
    const std::string f = File("raw.prn", JobHeader() + PageHeader() + RawBand(kB, 0, 40) + kPageEnd + kJobEnd);
    ASSERT_EQ(mkdir((dir_ + "/pbm").c_str(), 0755), 0);
    Out r = RunCli("--pbm '" + dir_ + "/pbm' '" + f + "'");
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE(r.err.find("give --width N"), std::string::npos) << r.err;
    // The same stream now succeeds, which shows that only the missing width stopped the run
    // before.
    r = RunCli("--width 64 --pbm '" + dir_ + "/pbm' '" + f + "'");
    EXPECT_EQ(r.rc, 0) << r.err;
    const std::vector<uint8_t> want = kB.Packed();
    EXPECT_EQ(Slurp(dir_ + "/pbm/page-001-plane-0.pbm"), "P4\n64 40\n" + std::string(want.begin(), want.end()));
}

TEST_F(Cli, ImageFileIsNotWrittenThroughASymlink) {
    const std::string f = File("job.prn", JobHeader() + PageHeader() + Pieces(Bie(kB)) + kPageEnd + kJobEnd);
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0755), 0);
    const std::string victim = File("victim", "keep");
    // The link has the very name the program gives the first page, so following it would replace
    // the word in the target. The test wants both the refusal and the untouched target.
    ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/out/page-001-plane-0.pbm").c_str()), 0);
    const Out r = RunCli("--pbm '" + dir_ + "/out' '" + f + "'");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(Slurp(victim), "keep");
}

}  // namespace
