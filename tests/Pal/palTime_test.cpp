// palTime_test: the time-of-day text (zones, wrap-around, short buffers, wide
// form), the clock and the zone record.
#include "palTime.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Times in milliseconds are turned into "hh:mm:ss.mmm" text and compared with fixed strings, with
// '#' filling the buffers to reveal any write past the end. The zone offset is subtracted and the
// daylight bias added: 3723004 with an offset of 3600000 leaves 123004, which is 00:02:03.004, and
// an equal bias brings back 01:02:03.004. The later tests hold the clock between two system
// readings and read zone records under different TZ values, which are process-wide and so are put
// back at the end.
TEST(PalTime, FormatExamples) {
    const PalTimeZoneInfo west{3600000, 0};  // one hour west of Greenwich, no daylight rules
    const PalTimeZoneInfo east{-7200000, 0};
    const PalTimeZoneInfo westDst{3600000, 3600000};
    struct Case {
        int64_t time;
        const PalTimeZoneInfo *zone;
        const char *text;
    } cases[] = {
        {3723004, nullptr, "01:02:03.004"},  {0, nullptr, "00:00:00.000"},
        {86399999, nullptr, "23:59:59.999"}, {86400000 + 3723004, nullptr, "01:02:03.004"},  // days drop out
        {3723004, &west, "00:02:03.004"},    {3723004, &east, "03:02:03.004"},
        {3723004, &westDst, "01:02:03.004"}, {1766400000123, nullptr, "10:40:00.123"},  // 2025-12-22
    };
    for (const auto &c : cases) {
        char text[32];
        std::memset(text, '#', sizeof text);
        EXPECT_EQ(PalTimeFormatA(text, sizeof text, c.time, c.zone), 12);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(text[13], '#');
    }
}

TEST(PalTime, FormatNeverPassesSize) {
    for (uint64_t size : {0u, 1u, 5u, 12u, 13u}) {
        char text[16];
        std::memset(text, '#', sizeof text);
        // The result is the full length even when the text is cut, so a caller can detect
        // truncation.
        EXPECT_EQ(PalTimeFormatA(text, size, 3723004, nullptr), 12) << "size " << size;
        const std::string full = "01:02:03.004";
        if (size == 0) {
            EXPECT_EQ(text[0], '#');
            continue;
        }
        // One place goes to the terminator: size 5 gives "01:0", and 13 is the first size that
        // holds all 12 characters.
        EXPECT_EQ(std::string(text), full.substr(0, size - 1)) << "size " << size;
        for (uint64_t i = size; i < sizeof text; ++i) EXPECT_EQ(text[i], '#') << "size " << size << " offset " << i;
    }
}

TEST(PalTime, FormatWide) {
    wchar_t text[20];
    EXPECT_EQ(PalTimeFormatW(text, 20, 3723004, nullptr), 12);
    EXPECT_STREQ(text, L"01:02:03.004");
    // Unlike the narrow form, the wide one reports -1 when the text does not fit, not the needed
    // length.
    EXPECT_EQ(PalTimeFormatW(text, 12, 3723004, nullptr), -1);  // no room for the terminator
}

TEST(PalTime, NowFollowsTheClock) {
    struct timeval before;
    gettimeofday(&before, nullptr);
    const int64_t now = PalTimeNow();
    struct timeval after;
    gettimeofday(&after, nullptr);
    // The readings are cut to whole milliseconds, the unit of PalTimeNow, so a call within the
    // same millisecond still passes.
    EXPECT_GE(now, int64_t(before.tv_sec) * 1000 + before.tv_usec / 1000);
    EXPECT_LE(now, int64_t(after.tv_sec) * 1000 + after.tv_usec / 1000);
}

TEST(PalTime, ZoneRecord) {
    struct Case {
        const char *tz;
        // Milliseconds, positive to the west as in TZ strings: EST5 is 5 * 3600000 = 18000000. The
        // CET bias is expected whatever the season.
        int32_t offset, bias;
    } cases[] = {{"UTC0", 0, 0}, {"EST5", 18000000, 0}, {"CET-1CEST,M3.5.0,M10.5.0/3", -3600000, 3600000}};
    const char *old = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    for (const auto &c : cases) {
        setenv("TZ", c.tz, 1);
        // Nonzero start values show that zeros in the result were really written.
        PalTimeZoneInfo z{123, 456};
        PalTimeZone(&z);
        EXPECT_EQ(z.iOffset, c.offset) << c.tz;
        EXPECT_EQ(z.iBias, c.bias) << c.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library drop the last case's zone and read the restored one.
    tzset();
}

}  // namespace
