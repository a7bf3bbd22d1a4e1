// palsvcThreads_test: several threads writing to one log get whole lines, one
// header and a consistent event count; the Unicode conversion runs beside
// threads that use other locales without disturbing them.
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "palLog.h"
#include "palServices.h"
#include "palThread.h"

namespace {

// Four threads write events and occasional byte dumps to one log, and the file is then read back
// and sorted line by line into header, job, event and dump lines, so a torn or mixed line matches
// nothing and fails. The threads are joined before any count is checked, and the log is closed
// only after the file has been read. A second test converts one character in two threads with
// different locales and checks that each gets its own locale's result and that the global locale
// is unchanged.
TEST(PalLogThreads, SharedLogKeepsLinesWhole) {
    ASSERT_EQ(PalLogInit(), 0);
    char tmpl[] = "/tmp/palLogThreads.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    PalLog *log = PalLogOpenA(dir.c_str(), "log.txt", "threads");
    ASSERT_NE(log, nullptr);

    std::atomic<int> called{0};
    // The callback lambda captures nothing, so it reaches the counter through a static pointer.
    static std::atomic<int> *gCalled = &called;
    // Bit 2 selects the level 3 events written below. The dumps do not reach the callback, as the
    // expected 1200 calls show.
    PalLogCallbackRegister(log, 1u << 2, [](int32_t, int32_t, const char *) { ++*gCalled; });

    constexpr int kThreads = 4, kEvents = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([log, t] {
            // PalLogEvent and PalLogData take no log argument, so each thread has to store the log
            // as its active one first.
            PalThreadStoreSet(PalLogActiveStore, log);
            for (int i = 0; i < kEvents; ++i) {
                PalLogEvent(3, "Worker", "thread %d event %d", t, i);
                unsigned char bytes[40];
                for (int k = 0; k < 40; ++k) bytes[k] = static_cast<unsigned char>('a' + (t + k) % 26);
                if (i % 50 == 0) PalLogData("dump", 40, "bytes", bytes, 1);
            }
        });
    for (auto &th : threads) th.join();

    EXPECT_EQ(called.load(), kThreads * kEvents);
    // Each thread dumps at events 0, 50 and so on to 250, six times, and a dump counts as three:
    // its title and two rows for 40 bytes. That makes 1200 + 4 * 6 * 3 = 1272.
    EXPECT_EQ(log->eventCount, kThreads * kEvents + kThreads * (kEvents / 50) * 3);

    std::ifstream f(dir + "/log.txt", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    // "hh:mm:ss.mmm:XX Worker: thread T event I"
    auto isEvent = [](const std::string &line, int *t, int *i) {
        unsigned h, m, sec, ms, id;
        char tail;
        // The separators are checked by position because sscanf would also accept shorter numbers.
        // A result of 7 and not 8 means that no character follows the event number.
        return line.size() > 16 && line[2] == ':' && line[5] == ':' && line[8] == '.' && line[12] == ':' &&
               std::sscanf(line.c_str(), "%2u:%2u:%2u.%3u:%2X Worker: thread %d event %d%c", &h, &m, &sec, &ms, &id, t,
                           i, &tail) == 7;
    };
    const std::string lead(17, ' ');
    auto isDump = [&](const std::string &line) {
        return line == lead + " dump: 40, bytes:" || line.rfind(lead + "   0000 ", 0) == 0 ||
               line.rfind(lead + "   0020 ", 0) == 0;
    };
    // The next event number due from each thread. Threads may interleave freely, but each one's
    // events must appear in order without gaps.
    std::vector<int> next(kThreads, 0);
    size_t pos = 0;
    int header = 0, jobName = 0, events = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << "a line without its end at " << pos;
        const std::string line = text.substr(pos, end - pos);
        pos = end + 2;
        int t = 0, i = 0;
        if (line == "----------------------------------") {
            ++header;
        } else if (line.rfind("JOB ENTER: ", 0) == 0) {
        } else if (line == "JOB NAME: threads") {
            ++jobName;
        } else if (isEvent(line, &t, &i)) {
            ASSERT_TRUE(t >= 0 && t < kThreads) << line;
            ASSERT_EQ(i, next[t]) << "events of one thread keep their order";
            ++next[t];
            ++events;
        } else {
            ASSERT_TRUE(isDump(line)) << "broken line: " << line;
        }
    }
    EXPECT_EQ(header, 1);
    EXPECT_EQ(jobName, 1);
    EXPECT_EQ(events, kThreads * kEvents);

    PalLogClose(log);
    std::remove((dir + "/log.txt").c_str());
    rmdir(dir.c_str());
}

TEST(PilStringThreads, ConversionLeavesOtherThreadsAlone) {
    // Tries the locale once up front, so a system without it skips the test and the workers need
    // not handle a failure.
    locale_t probe = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!probe) GTEST_SKIP() << "no C.UTF-8 locale";
    freelocale(probe);
    std::atomic<int> wrong{0};
    auto worker = [&](const char *name, uint32_t expected) {
        locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
        // uselocale changes the calling thread only, so both workers can run side by side.
        locale_t old = uselocale(l);
        for (int i = 0; i < 5000; ++i) {
            uint32_t code = 0;
            PalStringConvertUnicode(L'\u00e9', &code, 1252);
            if (code != expected) ++wrong;
        }
        // The old locale goes back first, since a locale must not be freed while a thread still
        // uses it.
        uselocale(old);
        freelocale(l);
    };
    // The UTF-8 bytes of U+00E9 are C3 A9, packed here as 0xC3A9. The C locale cannot express the
    // character and gives 0, although both workers ask for 1252.
    std::thread a(worker, "C.UTF-8", 0xC3A9u);
    std::thread b(worker, "C", 0u);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // A null argument only queries the global locale.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

}  // namespace
