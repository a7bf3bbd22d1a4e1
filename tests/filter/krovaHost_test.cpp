// Tests of the host library krovahost: the bit placement of 1-bit rows, and a
// session driven the way a printer application drives it (a header, then rows
// pushed one at a time) against the filter's stream for the same raster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imxEngine.h"
#include "krovaHost.h"
#include "krovaStream.h"
#include "rasterFiles.h"

namespace {

// Bit x of a most-significant-first row.
bool Bit(const uint8_t *row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

struct OrBitsCase {
    int64_t x0, count;
};

class OrBitsTest : public ::testing::TestWithParam<OrBitsCase> {};

// The source row is an exactly sized heap block of (count + 7) / 8 bytes, so
// that AddressSanitizer sees any read past its last byte; the destination
// gets exactly the source bits at x0, its other bits stay as they were. On a
// destination with dots already set, the source bits are ORed in.
TEST_P(OrBitsTest, PlacesExactlyTheRowsBits) {
    const auto [x0, count] = GetParam();
    const size_t srcBytes = static_cast<size_t>((count + 7) / 8);
    const size_t dstBytes = static_cast<size_t>((x0 + count + 7) / 8 + 1);
    for (const uint8_t fill : {uint8_t{0xFF}, uint8_t{0xA5}, uint8_t{0x81}}) {
        for (const bool dotted : {false, true}) {
            std::unique_ptr<uint8_t[]> src(new uint8_t[srcBytes]);
            for (size_t i = 0; i < srcBytes; ++i) src[i] = static_cast<uint8_t>(fill ^ (i * 37));
            std::vector<uint8_t> dst(dstBytes, 0);
            if (dotted)
                for (size_t i = 0; i < dstBytes; ++i) dst[i] = static_cast<uint8_t>(0x24 + i * 11);
            const std::vector<uint8_t> before = dst;
            krova::OrBits(dst.data(), src.get(), x0, count);
            uint64_t wrong = 0;
            for (int64_t x = 0; x < int64_t(dstBytes) * 8; ++x) {
                const bool in = x >= x0 && x < x0 + count;
                const bool want = Bit(before.data(), x) || (in && Bit(src.get(), x - x0));
                wrong += Bit(dst.data(), x) != want;
            }
            EXPECT_EQ(wrong, 0u) << "x0 " << x0 << " count " << count << " fill " << int(fill) << " dotted " << dotted;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KrovaHost, OrBitsTest,
                         ::testing::Values(OrBitsCase{0, 8}, OrBitsCase{0, 16}, OrBitsCase{3, 8}, OrBitsCase{7, 64},
                                           OrBitsCase{0, 1}, OrBitsCase{5, 3}, OrBitsCase{1, 7}, OrBitsCase{100, 9800},
                                           OrBitsCase{101, 9800}, OrBitsCase{0, 9801}, OrBitsCase{13, 1001},
                                           OrBitsCase{4, 72}, OrBitsCase{8, 65}, OrBitsCase{6, 71},
                                           OrBitsCase{3, 129}));

// The job's secrets never reach the option text handed to the module, however
// their names are written: libcups (and the job settings that read them) take
// option names without regard to case.
TEST(KrovaHost, OptionTextLeavesTheSecretsOutInAnyCase) {
    const char *const jobs[] = {
        "job-password=9876 job-account-id=321 job-password-encryption=none collate=true",
        "JOB-PASSWORD=9876 Job-Account-ID=321 Job-Password-Encryption=none collate=true",
        "Job-Password=9876 JOB-account-id=321 job-PASSWORD-encryption=none collate=true",
    };
    for (const char *job : jobs) {
        cups_option_t *options = nullptr;
        const int n = cupsParseOptions(job, 0, &options);
        const krova::JobSettings settings = krova::ReadJobSettings("1", n, options, nullptr);
        const std::string text = krova::OptionTextWithoutSecrets(n, options);
        cupsFreeOptions(n, options);
        EXPECT_EQ(settings.pin, "9876") << job;
        EXPECT_EQ(text, "collate='true'") << job;
    }
}

// A session fed row by row makes the same stream as the filter for the same
// raster and options (the filter is a host of the same session), with the
// module on a thread of its own or not.
class KrovaHostSession : public ::testing::TestWithParam<bool> {};

TEST_P(KrovaHostSession, PushedRowsMakeTheFiltersStream) {
    const char *build = std::getenv("IMO_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    char tmpl[] = "/tmp/krovahost.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const unsigned bits : {1u, 8u}) {
        krovatest::RasterParams params;
        params.pages = 2;
        params.height = 1100;
        params.duplex = true;
        params.bitsPerColor = bits;
        params.colorSpace = bits == 1 ? CUPS_CSPACE_K : CUPS_CSPACE_SW;
        const std::string raster = dir + "/in.ras";
        ASSERT_TRUE(krovatest::WriteRaster(raster, params));
        const std::string ppd = std::string(build) + "/ppd/krova.ppd";
        const krovatest::RunResult filtered =
            krovatest::Run({std::string(build) + "/bin/rastertokrova", "1", "u", "t", "1", "job-password=1234", raster},
                           {"PPD=" + ppd}, "", dir);
        ASSERT_EQ(filtered.status, 0) << filtered.err;

        // The printer application's way: settings, a header per page, rows pushed.
        cups_option_t *options = nullptr;
        const int n = cupsParseOptions("job-password=1234", 0, &options);
        const krova::JobSettings settings = krova::ReadJobSettings("1", n, options, ppd.c_str());
        const std::string text = krova::OptionTextWithoutSecrets(n, options);
        cupsFreeOptions(n, options);
        EXPECT_EQ(settings.pin, "1234");
        EXPECT_EQ(text.find("1234"), std::string::npos) << text;

        const std::string out = dir + "/pushed.prn";
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(outFd, 0);
        void *host = ImxEngineHostOpen(outFd);
        {
            krova::Session job;
            job.SetOverlap(GetParam());
            ASSERT_TRUE(job.Open(settings, ppd.c_str(), text, std::string(build) + "/bin/rastertokrova.ini", host));
            const int fd = ::open(raster.c_str(), O_RDONLY);
            cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
            cups_page_header2_t h;
            while (cupsRasterReadHeader2(ras, &h)) {
                ASSERT_TRUE(job.StartPage(h));
                std::vector<uint8_t> row(h.cupsBytesPerLine);
                for (unsigned y = 0; y < h.cupsHeight; ++y) {
                    ASSERT_EQ(cupsRasterReadPixels(ras, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
                    ASSERT_TRUE(job.WriteRow(row.data()));
                }
                EXPECT_TRUE(job.EndPage(false));
            }
            cupsRasterClose(ras);
            ::close(fd);
            EXPECT_EQ(job.Pages(), 2);
            EXPECT_TRUE(job.Finish());
        }
        ImxEngineHostClose(host);
        ::close(outFd);
        EXPECT_TRUE(krovatest::ReadFile(out) == filtered.out) << bits << "-bit: the streams differ";
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The job's output through a writer that refuses one piece of job data: the
// one holding byte `failAt` (never, when negative). Every other piece is taken.
struct Output {
    std::string bytes;
    int64_t failAt = -1;
    int refused = 0;
};

int32_t WriteOutput(void *ctx, const void *data, size_t length) {
    auto *o = static_cast<Output *>(ctx);
    const auto at = static_cast<int64_t>(o->bytes.size());
    if (o->failAt >= at && o->failAt < at + static_cast<int64_t>(length)) {
        o->failAt = -1;
        ++o->refused;
        return -1;
    }
    o->bytes.append(static_cast<const char *>(data), length);
    return 0;
}

// What a job told its host: the messages and the pages written.
struct Told {
    std::mutex lock;
    std::string log;
    std::vector<int> pages;
};

void LogTold(void *ctx, krova::Level level, const char *text) {
    auto *t = static_cast<Told *>(ctx);
    std::lock_guard<std::mutex> hold(t->lock);
    if (level == krova::Level::Error) t->log.append(text).append("\n");
}

void PageTold(void *ctx, int page, uint32_t) {
    auto *t = static_cast<Told *>(ctx);
    std::lock_guard<std::mutex> hold(t->lock);
    t->pages.push_back(page);
}

struct Job {
    Output out;
    Told told;
    bool failed = false;  // a call returned false
    bool finished = false;
};

// Pushes every page of `raster` the way the printer application does, up to
// the first call that fails; then Finish (or Abort after a failure). `ahead`:
// pages coded ahead (with overlap). `abortAt` >= 0: the job is aborted after
// that many rows of page 2, the page left open.
void PushJob(const std::string &raster, bool overlap, Job *job, uint32_t ahead = 0, int abortAt = -1) {
    const char *build = std::getenv("IMO_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const std::string ppd = std::string(build) + "/ppd/krova.ppd";
    void *host = ImxEngineHostOpenWriter(WriteOutput, &job->out);
    ASSERT_NE(host, nullptr);
    {
        krova::Session s;
        s.SetOverlap(overlap);
        s.SetJbigAhead(ahead);
        s.SetLog(LogTold, &job->told);
        s.SetPageSink(PageTold, &job->told);
        krova::JobSettings settings;
        ASSERT_TRUE(s.Open(settings, ppd.c_str(), "", std::string(build) + "/bin/rastertokrova.ini", host));
        const int fd = ::open(raster.c_str(), O_RDONLY);
        cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
        cups_page_header2_t h;
        bool aborted = false;
        for (int page = 1; !job->failed && !aborted && cupsRasterReadHeader2(ras, &h); ++page) {
            job->failed = !s.StartPage(h);
            if (job->failed) break;
            std::vector<uint8_t> row(h.cupsBytesPerLine);
            unsigned y = 0;
            for (; y < h.cupsHeight && !job->failed; ++y) {
                if (page == 2 && static_cast<int>(y) == abortAt) {
                    aborted = true;
                    break;
                }
                ASSERT_EQ(cupsRasterReadPixels(ras, row.data(), h.cupsBytesPerLine), h.cupsBytesPerLine);
                job->failed = !s.WriteRow(row.data());
            }
            if (!aborted) job->failed = !s.EndPage(y < h.cupsHeight) || job->failed;
        }
        cupsRasterClose(ras);
        ::close(fd);
        job->finished = job->failed || aborted ? s.Abort() : s.Finish();
    }
    ImxEngineHostClose(host);
}

// A write that fails inside page 2 of 3, or inside the last page, while the
// reading thread is past it: the job fails (a call, or Finish, says so) with
// the message of the page that failed, and only the pages before it are told
// of. The bytes and messages are those of the single thread.
TEST_P(KrovaHostSession, AFailedWriteFailsTheJob) {
    const char *build = std::getenv("IMO_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    char tmpl[] = "/tmp/krovahost.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const unsigned pages : {3u, 2u}) {
        krovatest::RasterParams params;
        params.pages = pages;
        params.height = 1100;
        params.width = 1300;
        params.ink = krovatest::NoiseInk;  // dense dots: the pages' data comes in many pieces
        const std::string raster = dir + "/in.ras";
        ASSERT_TRUE(krovatest::WriteRaster(raster, params));
        Job good;
        PushJob(raster, false, &good);
        ASSERT_FALSE(good.failed);
        ASSERT_TRUE(good.finished);
        // Into page 2's data: the last page's when there are two.
        size_t start = 0;
        for (int n = 0; n < 2; ++n) start = good.out.bytes.find("@PJL SET PAGESTATUS=START", start + 1);
        ASSERT_NE(start, std::string::npos);
        const std::string what = std::to_string(pages) + " pages";

        Job one, two, three;
        one.out.failAt = two.out.failAt = three.out.failAt = static_cast<int64_t>(start) + 200;
        PushJob(raster, false, &one);
        PushJob(raster, GetParam(), &two);
        PushJob(raster, GetParam(), &three, 3);  // pages coded ahead, with overlap
        for (const Job *j : {&one, &two, &three}) {
            EXPECT_EQ(j->out.refused, 1) << what;
            EXPECT_TRUE(j->failed || !j->finished) << what << ": the job did not fail";
            EXPECT_NE(j->told.log.find("Unable to write page 2 (code"), std::string::npos) << what << j->told.log;
            EXPECT_EQ(j->told.pages, std::vector<int>{1}) << what;
        }
        for (const Job *j : {&two, &three}) {
            EXPECT_TRUE(j->out.bytes == one.out.bytes) << what << ": not the single thread's bytes";
            EXPECT_EQ(j->told.log, one.told.log) << what;
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A job aborted inside page 2 of 3, the page left open (its image coded ahead
// begun and not ended): the session ends the page and the job, writes the
// trailer, and makes the single thread's bytes; it does not hang in the
// page's end.
TEST_P(KrovaHostSession, AbortInsideAPageEndsTheJob) {
    char tmpl[] = "/tmp/krovahost.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    krovatest::RasterParams params;
    params.pages = 3;
    params.height = 1100;
    const std::string raster = dir + "/in.ras";
    ASSERT_TRUE(krovatest::WriteRaster(raster, params));
    Job one, two, three;
    PushJob(raster, false, &one, 0, 500);
    PushJob(raster, GetParam(), &two, 0, 500);
    PushJob(raster, GetParam(), &three, 3, 500);
    for (const Job *j : {&one, &two, &three}) {
        EXPECT_TRUE(j->finished) << "the trailer was not written\n" << j->told.log;
        EXPECT_EQ(j->told.pages, std::vector<int>{1});
        const krovatest::Stream st = krovatest::ParseStream(j->out.bytes);
        EXPECT_TRUE(st.error.empty()) << st.error;
    }
    EXPECT_TRUE(two.out.bytes == one.out.bytes);
    EXPECT_TRUE(three.out.bytes == one.out.bytes);
    std::system(("rm -rf '" + dir + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(KrovaHost, KrovaHostSession, ::testing::Values(false, true),
                         [](const auto &pi) { return pi.param ? "Overlap" : "OneThread"; });

}  // namespace
