// Tests of the engine's set-up interface, its table, the job-data output to a
// descriptor and the CUPS-style log on standard error.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include "imxEngine.h"

namespace {

// Checks the engine from outside, through the functions its library exports and the slots of its
// one function table, which T() returns. Job data goes either to a pipe that a second thread
// drains or to a callback that keeps what it is given, and is then compared with what was sent.
// Messages are read back by CaptureStderr, which points standard error at a temporary file while a
// piece of code runs. Settings come last, first those of the process and then those of a single
// host.
const ImxTbl &T() { return *ImxEngineTable(); }

TEST(ImxEngine, TableIsCompleteWithSizeWord328) {
    const ImxTbl &t = T();
    EXPECT_EQ(t.ulSize, 328u);
    // The slots start 8 bytes in, after the size word; 40 pointers of 8 bytes then end at byte
    // 328.
    const auto *slots = reinterpret_cast<void *const *>(reinterpret_cast<const uint8_t *>(&t) + 8);
    for (int i = 0; i < 40; ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(ImxEngineTable(), &t);  // one table for the process
}

TEST(ImxEngine, ExportsExactlyTheSetUpInterface) {
    const char *dir = std::getenv("IMO_BUILD_DIR");
    ASSERT_NE(dir, nullptr);
    const std::string cmd = std::string("nm -D --defined-only '") + dir + "/lib/libimxengine.so' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        // Each width is one less than its buffer, leaving room for the closing zero. Lines without
        // an address, a type and a name are passed over.
        char addr[64], type[8], name[400];
        if (sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    const int rc = pclose(p);
    // An empty list alone is no reason to skip: nm must have failed too, else a library without
    // exports would be skipped rather than fail.
    if (rc != 0 && names.empty()) GTEST_SKIP() << "nm not available";
    EXPECT_EQ(names, (std::set<std::string>{
                         "ImxEngineHostClose", "ImxEngineHostOpen", "ImxEngineHostOpenWriter", "ImxEngineHostSetOption",
                         "ImxEngineSetOption", "ImxEngineTable", "ImxEngineTonerSaveBand", "ImxEngineJbigAheadOpen",
                         "ImxEngineJbigAheadBegin", "ImxEngineJbigAheadBand", "ImxEngineJbigAheadEnd",
                         "ImxEngineJbigAheadHeld", "ImxEngineJbigAheadClose"}));
}

TEST(ImxEngine, SlotsItDoesNotProvideFailClearly) {
    EXPECT_EQ(T().pfnImxErrDiffCreate(), nullptr);
    EXPECT_NE(T().pfnImxErrDiffImage(nullptr, nullptr, nullptr), 0);
    EXPECT_NE(T().pfnImxErrDiffConfigure(nullptr, nullptr), 0);
    EXPECT_NE(T().pfnImxErrDiffLoadConfig(nullptr, nullptr), 0);
    EXPECT_EQ(T().pfnImxRasterTrappingCreate(nullptr), nullptr);
    EXPECT_NE(T().pfnImxRasterTrappingApply(nullptr, nullptr), 0);
    T().pfnImxErrDiffDestroy(nullptr);
    T().pfnImxRasterTrappingDestroy(nullptr);
    void *p = T().pfnImxAlloc(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 100);
    T().pfnImxFree(p);
    T().pfnImxFree(nullptr);
}

// Reads everything from fd until end of file, slowly, into out.
void Drain(int fd, std::string *out) {
    // The timer signal is meant for the writing thread.
    sigset_t set;
    // The timer's signal goes to the process, and the kernel may give it to any thread that does
    // not block it.
    sigemptyset(&set);
    sigaddset(&set, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Small reads with a pause after each keep the pipe full, so the writer blocks and can be
    // interrupted.
    char buf[3000];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, size_t(n));
        usleep(200);
    }
}

std::atomic<int> gSignals{0};
void OnAlarm(int) { gSignals.fetch_add(1); }

TEST(ImxEngine, JobDataWriteDeliversEveryByteThroughInterruptsAndShortWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    void *hHost = ImxEngineHostOpen(fds[1]);
    ASSERT_NE(hHost, nullptr);
    std::string got;
    std::thread reader(Drain, fds[0], &got);

    // A timer signal without SA_RESTART interrupts the blocking writes: some fail
    // with EINTR, some return short counts.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = OnAlarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    itimerval tv = {{0, 500}, {0, 500}}, off = {};
    setitimer(ITIMER_REAL, &tv, nullptr);

    std::string sent;
    for (int i = 0; i < 6; ++i) {
        // Each chunk, from 400000 to 405555 bytes, is far larger than a pipe normally holds, so
        // the write has to wait for the reader.
        std::string chunk(400000 + i * 1111, '\0');
        // Neighbouring bytes differ by 7 and chunk i starts at i, so the first begins 0, 7, 14 and
        // the second 1, 8, 15; lost or swapped pieces then show in the comparison.
        for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = char((k * 7 + i) & 0xFF);
        ASSERT_EQ(T().pfnImxJobDataWrite(hHost, chunk.data(), int32_t(chunk.size())), 0);
        sent += chunk;
    }
    EXPECT_EQ(T().pfnImxJobDataWrite(hHost, "x", 0), 0);
    // The order matters here: the timer stops before the old handler returns, since SIGALRM ends
    // the process by default, and the write end closes before the join, since the reader stops
    // only at end of file.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    close(fds[1]);
    reader.join();
    close(fds[0]);
    ImxEngineHostClose(hHost);
    EXPECT_GT(gSignals.load(), 0);
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// Captures what the engine writes to standard error while fn runs.
template <class Fn>
std::string CaptureStderr(Fn fn) {
    // Empties the buffer first, so that earlier text is not written to the temporary file. It is
    // done again after fn, before descriptor 2 goes back.
    fflush(stderr);
    char path[] = "/tmp/imxlogXXXXXX";
    const int tmp = mkstemp(path);
    const int saved = dup(2);
    dup2(tmp, 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // tmp shares its file offset with descriptor 2 after dup2, so it stands at the end of what was
    // written.
    lseek(tmp, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(tmp, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(tmp);
    unlink(path);
    return out;
}

void LogVia(int32_t level, const char *fn, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    T().pfnImxLogEvent(level, fn, fmt, args);
    va_end(args);
}

TEST(ImxEngine, JobDataWriteFailureIsReported) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left a write fails with EPIPE; unless SIGPIPE is ignored, the signal would
    // end the test first.
    close(fds[0]);
    signal(SIGPIPE, SIG_IGN);
    void *hHost = ImxEngineHostOpen(fds[1]);
    std::string log = CaptureStderr([&] { EXPECT_NE(T().pfnImxJobDataWrite(hHost, "abc", 3), 0); });
    EXPECT_NE(log.find("ERROR: ImxJobDataWrite: Failed to write job data; fd: "), std::string::npos) << log;
    ImxEngineHostClose(hHost);
    close(fds[1]);
    EXPECT_EQ(ImxEngineHostOpen(-1), nullptr);
    ImxEngineHostClose(nullptr);
    void *hBad = ImxEngineHostOpen(1);
    // The captured text is thrown away: only the return codes matter for a negative length and a
    // missing host.
    CaptureStderr([&] {
        EXPECT_NE(T().pfnImxJobDataWrite(hBad, "abc", -1), 0);
        EXPECT_NE(T().pfnImxJobDataWrite(nullptr, "abc", 3), 0);
    });
    ImxEngineHostClose(hBad);
}

// A writer host: every piece reaches the callback in order with its context;
// a refusing callback makes the write fail with the write error and a log line.
struct Collector {
    std::string bytes;
    int calls = 0;
    int32_t answer = 0;
};

// Counts the call before it looks at answer, so a refused piece raises calls but adds nothing to
// bytes.
int32_t Collect(void *pCtx, const void *pData, size_t uLength) {
    auto *c = static_cast<Collector *>(pCtx);
    ++c->calls;
    if (c->answer != 0) return c->answer;
    c->bytes.append(static_cast<const char *>(pData), uLength);
    return 0;
}

TEST(ImxEngine, WriterHostHandsEveryPieceToItsCallback) {
    EXPECT_EQ(ImxEngineHostOpenWriter(nullptr, nullptr), nullptr);
    Collector c;
    void *hHost = ImxEngineHostOpenWriter(Collect, &c);
    ASSERT_NE(hHost, nullptr);
    std::string sent;
    for (int i = 0; i < 5; ++i) {
        // The pieces have 1000, 5093, 9186, 13279 and 17372 bytes, each of its own letter; five
        // calls for them mean that none was split or joined.
        std::string piece(1000 + 4093 * i, char('a' + i));
        ASSERT_EQ(T().pfnImxJobDataWrite(hHost, piece.data(), int32_t(piece.size())), 0);
        sent += piece;
    }
    EXPECT_EQ(T().pfnImxJobDataWrite(hHost, nullptr, 0), 0);
    EXPECT_EQ(c.calls, 5);  // an empty write does not reach the callback
    EXPECT_TRUE(c.bytes == sent);

    c.answer = -5;
    std::string log = CaptureStderr([&] { EXPECT_EQ(T().pfnImxJobDataWrite(hHost, "abc", 3), -6); });
    EXPECT_NE(log.find("ERROR: ImxJobDataWrite: Failed to hand job data to the host; len: 3, err: -5"),
              std::string::npos)
        << log;
    CaptureStderr([&] { EXPECT_NE(T().pfnImxJobDataWrite(hHost, "abc", -1), 0); });
    // Five pieces and the refused one make 6; the write with a negative length did not get as far
    // as the callback.
    EXPECT_EQ(c.calls, 6);
    ImxEngineHostClose(hHost);
}

TEST(ImxEngine, LogLinesAreCupsStyle) {
    struct Row {
        int32_t level;
        const char *fn;
        const char *fmt;
        const char *arg;
        const char *want;
    };
    // Levels 1, 2 and 3 become ERROR, WARNING and DEBUG2, and 4 becomes DEBUG. A line break inside
    // a message turns into a space and one at its end is dropped, leaving a single line end.
    const Row rows[] = {
        {1, "KvdBand", "Compression of image scan line failed; err: %s", "-2",
         "ERROR: KvdBand: Compression of image scan line failed; err: -2\n"},
        {2, "HalftonesInit", "Could not load given halftone file, defaulting; pName: %s", "a.hft",
         "WARNING: HalftonesInit: Could not load given halftone file, defaulting; pName: a.hft\n"},
        {3, "ConfigLogValue", "%s", "bCollate = 1", "DEBUG2: ConfigLogValue: bCollate = 1\n"},
        {4, "Fn", "%s", "other level", "DEBUG: Fn: other level\n"},
        // A message cannot start a line of its own (CUPS takes "PPD:", "ATTR:" ... lines as commands).
        {2, "Fn", "bad %s", "name\nPPD: *Duplex: True\r", "WARNING: Fn: bad name PPD: *Duplex: True\n"},
        {3, "Fn", "%s", "trailing line end\n", "DEBUG2: Fn: trailing line end\n"},
    };
    for (const Row &r : rows) {
        const std::string got = CaptureStderr([&] { LogVia(r.level, r.fn, r.fmt, r.arg); });
        EXPECT_EQ(got, r.want);
    }
    // Very long messages are cut, still as one line.
    const std::string big(10000, 'x');
    const std::string got = CaptureStderr([&] { LogVia(1, "Fn", "%s", big.c_str()); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    // The first line end found is also the last character, so there is just one.
    EXPECT_EQ(got.find('\n'), got.size() - 1);
    EXPECT_EQ(got.rfind("ERROR: Fn: xxx", 0), 0u);
}

}  // namespace

TEST(ImxEngine, OptionsTakeOnlyTheirNamesAndValues) {
    struct Case {
        const char *name, *value;
        int32_t rc;
    };
    constexpr Case kCases[] = {
        {"jbigEncoder", "reference", 0}, {"jbigEncoder", "own", 0},  {"jbigEncoder", "fast", -1},
        {"jbigEncoder", "", -1},         {"jbigencoder", "own", -1}, {"", "own", -1},
        {"noSuchOption", "1", -1},
    };
    for (const Case &c : kCases) EXPECT_EQ(ImxEngineSetOption(c.name, c.value), c.rc) << c.name << "=" << c.value;
    EXPECT_EQ(ImxEngineSetOption(nullptr, "own"), -1);
    // The processor paths of the halftoning: capped by the option, reported by ImxCpuCapsGet.
    ASSERT_EQ(ImxEngineSetOption("cpuPaths", "auto"), 0);
    const uint32_t has = T().pfnImxCpuCapsGet();
    // Bit 1 comes only together with bit 0, so 2 is no valid answer.
    EXPECT_TRUE(has == 0 || has == 1 || has == 3) << has;
    struct PathCase {
        const char *value;
        int32_t rc;
        uint32_t caps;
    } const paths[] = {{"portable", 0, 0},  {"ssse3", 0, has & 1u}, {"auto", 0, has},
                       {"avx512", -1, has}, {"", -1, has},          {"Auto", -1, has}};
    // The order of the rows matters: the refused values follow "auto" and must leave its result in
    // place. On a processor that reports 3 the expected values are 0, 1, 3, 3, 3 and 3.
    for (const PathCase &c : paths) {
        EXPECT_EQ(ImxEngineSetOption("cpuPaths", c.value), c.rc) << c.value;
        EXPECT_EQ(T().pfnImxCpuCapsGet(), c.caps) << c.value;
    }
    EXPECT_EQ(ImxEngineSetOption("jbigEncoder", nullptr), -1);

    void *hHost = ImxEngineHostOpen(1);
    ASSERT_NE(hHost, nullptr);
    EXPECT_EQ(ImxEngineHostSetOption(hHost, "noSuchOption", "1"), -1);
    EXPECT_EQ(ImxEngineHostSetOption(hHost, "", ""), -1);
    // "1200 " with its trailing blank is refused, so a value has to match in full.
    constexpr Case kHostCases[] = {
        {"resolution", "600", 0}, {"resolution", "1200", 0}, {"resolution", "300", -1}, {"resolution", "1200 ", -1},
        {"resolution", "", -1},   {"Resolution", "600", -1}, {"tonerSave", "1", 0},     {"tonerSave", "0", 0},
        {"tonerSave", "yes", -1}, {"tonerSave", "", -1},     {"tonersave", "1", -1},
    };
    for (const Case &c : kHostCases)
        EXPECT_EQ(ImxEngineHostSetOption(hHost, c.name, c.value), c.rc) << c.name << "=" << c.value;
    EXPECT_EQ(ImxEngineHostSetOption(hHost, "resolution", nullptr), -1);
    EXPECT_EQ(ImxEngineHostSetOption(nullptr, "resolution", "600"), -1);
    EXPECT_EQ(ImxEngineHostSetOption(nullptr, "noSuchOption", "1"), -1);
    ImxEngineHostClose(hHost);
}
