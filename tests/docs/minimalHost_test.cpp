// The documented minimal host: it must build from the public headers as C, run,
// and print the page it draws (a frame one inch in and a square in the middle)
// as one A5 page that the inspector decodes dot for dot.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "inspectCore.h"
#include "testFiles.h"

namespace {

using imotest::Env;

TEST(MinimalHost, PrintsItsPage) {
    const std::string build = Env("IMO_BUILD_DIR"), resources = Env("IMO_RESOURCE_DIR");
    ASSERT_FALSE(build.empty());
    char out[] = "/tmp/minimalHostOutXXXXXX";
    const int fd = mkstemp(out);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd =
        Env("IMO_TEST_EMULATOR") + " '" + build + "/bin/minimalHost' '" + resources + "' '" + out + "' 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;

    const std::string stream = imotest::ReadText(out);
    std::remove(out);

    krova::inspect::Options opts;
    opts.decode = true;
    krova::inspect::Job job;
    krova::inspect::Error err;
    ASSERT_TRUE(
        krova::inspect::Inspect(reinterpret_cast<const uint8_t *>(stream.data()), stream.size(), opts, &job, &err))
        << krova::inspect::FormatError(err);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].paper, "A5");
    ASSERT_EQ(job.pages[0].images.size(), 1u);
    const krova::inspect::PlaneImage &img = job.pages[0].images[0];
    ASSERT_EQ(img.width, 3507u);
    ASSERT_EQ(img.height, 4960u);
    const uint32_t stride = (img.width + 7) / 8;
    auto dot = [&](uint32_t x, uint32_t y) { return (img.bits[y * stride + x / 8] >> (7 - x % 8) & 1) != 0; };

    // Every dot where the program draws it, and nowhere else.
    const uint32_t m = 600, t = 10, w = img.width, h = img.height;
    uint64_t wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool inside = y >= m && y < h - m && x >= m && x < w - m;
            const bool frame = inside && (y < m + t || y >= h - m - t || x < m + t || x >= w - m - t);
            const bool square = y >= h / 2 - 300 && y < h / 2 + 300 && x >= w / 2 - 300 && x < w / 2 + 300;
            if (dot(x, y) != (frame || (inside && square))) ++wrong;
        }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
