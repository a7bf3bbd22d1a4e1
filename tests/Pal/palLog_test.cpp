// palLog_test: the exact bytes the log writes for a scripted run of events
// (header, job name, tags, indentation and its cap, continuation lines, line
// ends, categories, clearing), the hex dump, callbacks, the cut of a long event,
// errno, the active log per thread, and the refusal to follow a symbolic link.
#include "palLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "palThread.h"

namespace {

// Logs scripted events into a file in a fresh temporary directory and compares the resulting
// bytes. Opening a log makes it the calling thread's active log, which is how later events find it
// without being given a handle. Read loads the file, Masked replaces the parts that vary from run
// to run, and ExpectSame reports the first difference. Tests that check callbacks collect the text
// in one global vector, which they clear first. The last two tests need no log file and cover the
// lookup helper and the set-up of the thread slot.
class PalLogTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(PalLogInit(), 0);
        char tmpl[] = "/tmp/palLogTest.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        file_ = dir_ + "/log.txt";
        char id[8];
        // Log lines carry the low byte of the thread id as two upper-case hex digits, so an id of
        // 0x1A2B appears as "2B". SetUp runs on the same thread as the test body, so this is the
        // tag its events get.
        std::snprintf(id, sizeof id, "%02X", static_cast<unsigned>(PalThreadGetID() & 0xFF));
        tid_ = id;
    }
    // The log is closed before its file is deleted, and the files go before the directory because
    // rmdir removes only empty ones. Failed removals are ignored, since many tests never create
    // target.txt.
    void TearDown() override {
        if (log_) PalLogClose(log_);
        std::remove(file_.c_str());
        std::remove((dir_ + "/target.txt").c_str());
        rmdir(dir_.c_str());
    }

    std::string Read() const {
        // Binary mode keeps the line ends as written. A file that does not exist gives an empty
        // string, not an error.
        std::ifstream f(file_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // Time stamps become "TT:TT:TT.TTT" and this thread's id "ID", so a run can
    // be compared byte for byte.
    std::string Masked(const std::string &text) const {
        // A '0' in the shape stands for any digit; the other characters must match exactly.
        static const char kShape[] = "00:00:00.000";
        std::string out = text;
        for (size_t i = 0; i + 12 <= out.size(); ++i) {
            bool time = true;
            for (size_t k = 0; k < 12 && time; ++k)
                time = kShape[k] == '0' ? std::isdigit(static_cast<unsigned char>(out[i + k])) != 0
                                        : out[i + k] == kShape[k];
            if (!time) continue;
            out.replace(i, 12, "TT:TT:TT.TTT");
            // The id is replaced only right behind a time stamp and only if it is this thread's,
            // so other hex digits and other threads' tags stay visible. Both replacements keep the
            // length, so offsets in the text do not move.
            if (out.compare(i + 12, 4, ":" + tid_ + " ") == 0) out.replace(i + 13, 2, "ID");
            i += 11;
        }
        return out;
    }

    // Quotes up to 20 characters of each text from the first difference on. PrintToString makes CR
    // and LF visible, and "<end>" shows which text stopped early.
    static void ExpectSame(const std::string &found, const std::string &expected) {
        size_t i = 0;
        while (i < found.size() && i < expected.size() && found[i] == expected[i]) ++i;
        if (i == found.size() && i == expected.size()) return;
        ADD_FAILURE() << "first difference at offset " << i << ": found "
                      << (i < found.size() ? testing::PrintToString(found.substr(i, 20)) : "<end>") << " expected "
                      << (i < expected.size() ? testing::PrintToString(expected.substr(i, 20)) : "<end>")
                      << "\nwhole text found:\n"
                      << found;
    }

    std::string dir_, file_, tid_;
    PalLog *log_ = nullptr;
};

// Written before the first event of a new file. It takes 34 + 2 + 11 + 12 + 2 = 61 characters,
// which the offsets in TimesAreLocalTimesOfDay rely on.
const std::string kHead = "----------------------------------\r\nJOB ENTER: TT:TT:TT.TTT\r\n";
const std::string kT = "TT:TT:TT.TTT:ID ";
// Stands where other lines have time and thread id. A continuation line then has the indentation
// and one more blank before its text.
const std::string kCont = std::string(17, ' ');

TEST_F(PalLogTest, OpenComposesPathAndTouchesNoFile) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    ASSERT_NE(log_, nullptr);
    EXPECT_EQ(std::string(log_->path), file_);
    // EXPECT_EQ compares C strings by address, so this asks that path points at the log's
    // pathText, not just that the texts are equal.
    EXPECT_EQ(log_->path, log_->pathText);
    EXPECT_EQ(log_->categoryMask, 0u);
    EXPECT_EQ(log_->eventCount, 0);
    EXPECT_EQ(PalThreadStoreGet(PalLogActiveStore), log_);
    struct stat st;
    EXPECT_NE(stat(file_.c_str(), &st), 0) << "opening must not create the file";
    PalLogClose(log_);
    // Cleared so that TearDown does not close the log a second time.
    log_ = nullptr;
    EXPECT_EQ(PalThreadStoreGet(PalLogActiveStore), nullptr);

    // A null directory becomes /tmp and a null file name palLog.txt. A slash is added unless the
    // directory already ends in one, so an empty directory gives a path in the root.
    struct Case {
        const char *dir, *file, *path;
    } cases[] = {{nullptr, nullptr, "/tmp/palLog.txt"},
                 {"/var/x/", "a.log", "/var/x/a.log"},
                 {"", "a.log", "/a.log"},
                 {"rel", nullptr, "rel/palLog.txt"}};
    for (const auto &c : cases) {
        PalLog *l = PalLogOpenA(c.dir, c.file, nullptr);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->path, c.path);
        PalLogClose(l);
    }
    // the composed path may be at most 271 bytes
    const std::string dir259(259, 'd');
    // 259 characters, the slash and 11 more make exactly 271 and are accepted; a twelfth 'f' makes
    // 272 and the open returns null.
    const std::string file11(11, 'f');
    PalLog *l = PalLogOpenA(dir259.c_str(), file11.c_str(), nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(std::strlen(l->path), 271u);
    PalLogClose(l);
    EXPECT_EQ(PalLogOpenA(dir259.c_str(), "ffffffffffff", nullptr), nullptr);

    PalLog *w = PalLogOpenW(L"/tmp", L"w.txt", "job");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->path, "/tmp/w.txt");
    EXPECT_STREQ(w->jobName, "job");
    PalLogClose(w);
    // 260 characters, the slash and the ten of "palLog.txt" come to 271, which the narrow call
    // accepted above. The null here therefore shows a tighter limit on the wide directory name.
    EXPECT_EQ(PalLogOpenW(std::wstring(260, L'd').c_str(), nullptr, nullptr), nullptr);
}

TEST_F(PalLogTest, ScriptedRunExactBytes) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", "job one");
    ASSERT_NE(log_, nullptr);

    PalLogEvent(3, "Func", "hello %d", 5);
    // Entering prints "->" at the current depth and then indents by two blanks; leaving steps back
    // first, so "<-Inner" lines up with "->Inner". Events in between stand two blanks further in.
    PalLogEvent(4, "Outer", nullptr);
    PalLogEvent(4, "Inner", "x=%s", "y");
    // Level 7 continues the previous entry: it has no time stamp, and the function name passed is
    // not printed.
    PalLogEvent(7, "ignored", "cont %d", 1);
    PalLogEvent(5, "Inner", nullptr);
    PalLogEvent(7, nullptr, "after leave");
    // Text that already ends in a line feed gets no further line end, so this line closes with
    // "\n" alone and not "\r\n".
    PalLogEvent(1, "Fail", "bad\n");
    // Empty text is not the same as null text: it still prints the ": " after the name, while null
    // leaves it out.
    PalLogEvent(5, "Outer", "");
    PalLogEvent(2, nullptr, "warn");
    // A nonzero category is written only if the log's mask has one of its bits; category 0 passes
    // even though the mask is 0.
    PalLogEventEx(3, 4, "Cat", "dropped: category 4, mask 0");
    PalLogEventEx(3, 0, "Cat", "kept");
    PalLogEvent(6, "D", "e");
    PalLogEvent(16, "O", nullptr);
    PalLogEvent(17, "O", nullptr);
    PalLogEvent(18, "O", nullptr);
    PalLogEvent(19, "O", nullptr);
    PalLogEvent(20, "O", nullptr);
    PalLogEvent(99, "L", "level 99 is like 0");
    PalLogEvent(0, nullptr, nullptr);
    // Depth keeps counting to 20, but the printed indentation stops at 32 blanks, reached at depth
    // 16. The lines after the loop therefore get 32 blanks and not 40.
    for (int i = 0; i < 20; ++i) PalLogEvent(4, "Deep", nullptr);
    PalLogEvent(3, "Capped", nullptr);
    PalLogEvent(7, nullptr, "capped too");
    // Levels 1, 6 and 16 count as errors, one event each; the warnings do not.
    EXPECT_EQ(log_->errorCount, 3);
    EXPECT_EQ(log_->depth, 20);

    const std::string expected =
        kHead + "JOB NAME: job one\r\n" + kT + "Func: hello 5\r\n" + kT + "->Outer\r\n" + kT + "  ->Inner: x=y\r\n" +
        kCont + "    " + " cont 1\r\n" + kT + "  <-Inner\r\n" + kCont + "    " + " after leave\r\n" + kT +
        "  >>>ERROR>>>Fail: bad\n" + kT + "<-Outer: \r\n" + kT + ">>>WARNING>>>warn\r\n" + kT + "Cat: kept\r\n" + kT +
        "DRV: >>>ERROR>>>D: e\r\n" + kT + "OCM: >>>ERROR>>>O\r\n" + kT + "OCM: >>>WARNING>>>O\r\n" + kT + "OCM: O\r\n" +
        kT + "OCM: ->O\r\n" + kT + "OCM: <-O\r\n" + kT + "L: level 99 is like 0\r\n" + kT + "\r\n" +
        [] {
            std::string s;
            for (int i = 0; i < 20; ++i) s += kT + std::string(i * 2 > 32 ? 32 : i * 2, ' ') + "->Deep\r\n";
            return s;
        }() +
        kT + std::string(32, ' ') + "Capped\r\n" + kCont + std::string(32, ' ') + " capped too\r\n";
    ExpectSame(Masked(Read()), expected);

    // a new job name appears once before the next event; clearing deletes the
    // file and brings the header back
    PalLogJobNameSet(log_, "job two");
    PalLogEvent(3, "A", nullptr);
    PalLogEvent(3, "B", nullptr);
    EXPECT_NE(Read().find("JOB NAME: job two\r\n"), std::string::npos);
    PalLogClear(log_);
    EXPECT_EQ(log_->errorCount, 0);
    struct stat st;
    EXPECT_NE(stat(file_.c_str(), &st), 0);
    PalLogEvent(3, "C", nullptr);
    // Clearing resets neither the depth nor the job name state: the line is still indented by 32
    // blanks, and no JOB NAME line follows the new header.
    ExpectSame(Masked(Read()), kHead + kT + std::string(32, ' ') + "C\r\n");

    // the log's own name handed back is copied before the old copy goes
    PalLogJobNameSet(log_, log_->jobName);
    ASSERT_NE(log_->jobName, nullptr);
    EXPECT_STREQ(log_->jobName, "job two");
    PalLogEvent(3, "D", nullptr);
    // Setting a name makes it print again before the next event, even when the text has not
    // changed.
    EXPECT_NE(Read().find("C\r\nJOB NAME: job two\r\n"), std::string::npos);
}

TEST_F(PalLogTest, TimesAreLocalTimesOfDay) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    // Must be set before the first event, because that event also writes the header with its own
    // time stamp.
    log_->timeZone = PalTimeZoneInfo{0, 0};  // print UTC
    const int64_t before = PalTimeNow();
    PalLogEvent(3, "T", nullptr);
    const int64_t after = PalTimeNow();
    const std::string text = Read();
    char a[16], b[16];
    PalTimeFormatA(a, sizeof a, before, nullptr);
    PalTimeFormatA(b, sizeof b, after, nullptr);
    // The header time begins after 34 dashes, CR LF and the 11 characters of "JOB ENTER: ", at 47.
    // The event time follows 12 characters and another CR LF later, at 61. Times of fixed width
    // can be compared as strings.
    const std::string header = text.substr(47, 12);
    EXPECT_TRUE(header >= std::string(a) && header <= std::string(b)) << header << " not in " << a << ".." << b;
    const std::string event = text.substr(61, 12);
    EXPECT_TRUE(event >= header && event <= std::string(b)) << event;
}

TEST_F(PalLogTest, HexDumpWithAndWithoutText) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    PalLogEvent(3, "X", nullptr);
    // Everything up to here is the header and the first event; the comparison below starts behind
    // it.
    const size_t start = Read().size();

    unsigned char data[70];
    for (int i = 0; i < 70; ++i) data[i] = static_cast<unsigned char>(i < 40 ? 'A' + i % 26 : i);
    data[3] = '%';  // a dump line is never a format
    data[4] = 'n';
    data[5] = 0x07;
    PalLogData("buf", 40, "bytes", data, 1);

    auto hex = [&](int from, int to) {
        std::string s;
        char b[4];
        for (int i = from; i < to; ++i) {
            std::snprintf(b, sizeof b, " %02X", data[i]);
            s += b;
        }
        return s;
    };
    auto chars = [&](int from, int to) {
        std::string s;
        for (int i = from; i < to; ++i) s += (data[i] >= 0x20 && data[i] < 0x7F) ? char(data[i]) : ' ';
        return s;
    };
    // With text, a line holds 32 bytes, so 40 bytes give lines at 0000 and 0020. The second has 8
    // bytes and is filled with 24 * 3 blanks to keep the text column in place. Bytes outside 0x20
    // to 0x7E show as a blank.
    std::string expected = kCont + " buf: 40, bytes:\r\n" + kCont + "   0000 " + hex(0, 32) + "  " + chars(0, 32) +
                           "\r\n" + kCont + "   0020 " + hex(32, 40) + std::string(3 * 24, ' ') + "  " + chars(32, 40) +
                           "\r\n";
    std::string found = Read().substr(start);
    ExpectSame(found, expected);
    // both text columns start in the same column
    const size_t l1 = found.find("\r\n") + 2;
    const size_t l2 = found.find("\r\n", l1) + 2;
    // Byte 32 is 'A' + 32 % 26, which is 'G', so the second line's text is "GHIJKLMN". Hex digits
    // are separated by blanks, so neither search can match inside the hex part.
    EXPECT_EQ(found.find("ABC", l1) - l1, found.find("GHIJKLMN", l2) - l2);

    // without text: 64 bytes a line; a label only; a count of 0 gives the heading alone
    const size_t mid = Read().size();
    PalLogData(nullptr, 70, "raw", data, 0);
    // This call, with a null label and a count of 0, leaves no trace in the file. The one before
    // shows that without a name the heading is just the label.
    PalLogData("only name", 0, nullptr, data, 0);
    PalLogData(nullptr, 0, "empty", data, 1);
    expected = kCont + " raw:\r\n" + kCont + "   0000 " + hex(0, 64) + "\r\n" + kCont + "   0040 " + hex(64, 70) +
               "\r\n" + kCont + " empty:\r\n";
    ExpectSame(Read().substr(mid), expected);
}

TEST_F(PalLogTest, LongEventIsCut) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", "job");
    PalLogCallbackRegister(log_, 1u << 2, [](int32_t, int32_t length, const char *text) {
        EXPECT_LE(length, PAL_LOG_LINE_MAX);
        EXPECT_EQ(std::string(text + length - 2, 2), "\r\n");
    });
    const std::string big(5000, 'x');
    PalLogEvent(3, "Big", "%s", big.c_str());
    const std::string first = Read();
    EXPECT_LE(first.size(), static_cast<size_t>(PAL_LOG_LINE_MAX));
    // The limit covers all that one event writes, here the header, the job name and the event
    // itself. The text must also come close to the limit, so that cutting far too much would fail
    // as well.
    EXPECT_GT(first.size(), static_cast<size_t>(PAL_LOG_LINE_MAX) - 16);
    EXPECT_EQ(first.substr(first.size() - 2), "\r\n");
    PalLogEvent(3, std::string(3000, 'p').c_str(), "%s", big.c_str());  // a long prefix is cut too
    EXPECT_LE(Read().size() - first.size(), static_cast<size_t>(PAL_LOG_LINE_MAX));
    // A short event after two cut ones must come out whole, which shows that nothing of the long
    // ones is left over.
    PalLogEvent(3, "Small", "ok");
    const std::string all = Masked(Read());
    const std::string last = kT + "Small: ok\r\n";
    EXPECT_EQ(all.substr(all.size() - last.size()), last);
}

struct Captured {
    int32_t level;
    std::string text;
};
// The callbacks receive only level, length and text and capture nothing, so what they see has to
// go into a global. The text is copied there, because the log's line buffer is used again for
// later events.
std::vector<Captured> gCaptured;

TEST_F(PalLogTest, CallbackGetsSelectedLevels) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    gCaptured.clear();
    // bit (level - 1): levels 1 and 7; level 0 uses bit 31
    PalLogCallbackRegister(log_, (1u << 0) | (1u << 6) | (1u << 31),
                           [](int32_t level, int32_t length, const char *text) {
                               gCaptured.push_back({level, std::string(text, static_cast<size_t>(length))});
                           });
    PalLogEvent(1, "E", "first");
    PalLogEvent(3, "I", "not passed");
    PalLogEvent(7, nullptr, "cont");
    PalLogEvent(0, "Z", nullptr);
    ASSERT_EQ(gCaptured.size(), 3u);
    EXPECT_EQ(gCaptured[0].level, 1);
    // The first event's callback gets the header too, as part of the same text that goes to the
    // file.
    EXPECT_EQ(Masked(gCaptured[0].text), kHead + kT + ">>>ERROR>>>E: first\r\n");
    EXPECT_EQ(gCaptured[1].text, kCont + " cont\r\n");
    EXPECT_EQ(gCaptured[2].level, 0);
    EXPECT_EQ(Read(), gCaptured[0].text + Read().substr(gCaptured[0].text.size()));
}

// The callback runs under the log's lock and may log to the same log; the text
// it was handed stays intact while it does.
TEST_F(PalLogTest, CallbackLoggingToItsLogKeepsItsText) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    gCaptured.clear();
    PalLogCallbackRegister(log_, 1u << 0, [](int32_t level, int32_t length, const char *text) {
        static int depth = 0;
        // The counter is static so that nested calls share it. Without this check, the level 1
        // event logged here would call the callback again without end. The level 3 event is not in
        // the mask and reaches only the file.
        if (++depth == 1) {
            PalLogEvent(3, "Nested", "from the callback");
            PalLogEvent(1, "Nested", "passed on too");  // its callback runs one level deeper
        }
        gCaptured.push_back({level, std::string(text, static_cast<size_t>(length))});
        --depth;
    });
    PalLogEvent(1, "Outer", "handed to the callback");
    ASSERT_EQ(gCaptured.size(), 2u);
    // The inner callback finishes first, so its text is stored first. In the file the order is
    // reversed, because the outer line is written before its callback runs.
    EXPECT_EQ(Masked(gCaptured[0].text), kT + ">>>ERROR>>>Nested: passed on too\r\n");
    EXPECT_EQ(Masked(gCaptured[1].text), kHead + kT + ">>>ERROR>>>Outer: handed to the callback\r\n");
    ExpectSame(Masked(Read()), kHead + kT + ">>>ERROR>>>Outer: handed to the callback\r\n" + kT +
                                   "Nested: from the callback\r\n" + kT + ">>>ERROR>>>Nested: passed on too\r\n");
    // The line buffer is the log's own again afterwards.
    PalLogCallbackRegister(log_, 1u << 2, [](int32_t level, int32_t length, const char *text) {
        gCaptured.push_back({level, std::string(text, static_cast<size_t>(length))});
    });
    PalLogEvent(3, "After", nullptr);
    ASSERT_EQ(gCaptured.size(), 3u);
    EXPECT_EQ(Masked(gCaptured[2].text), kT + "After\r\n");
}

TEST_F(PalLogTest, CategoryMask) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    log_->categoryMask = 0x4;
    PalLogEventEx(3, 0x4, "A", nullptr);
    // One common bit is enough: 0x6 & 0x4 is 4 and passes, while 0x2 & 0x4 is 0 and the event is
    // dropped.
    PalLogEventEx(3, 0x6, "B", nullptr);
    PalLogEventEx(3, 0x2, "C", nullptr);
    ExpectSame(Masked(Read()), kHead + kT + "A\r\n" + kT + "B\r\n");
}

TEST_F(PalLogTest, ErrnoIsKept) {
    errno = 1234;
    PalLogEvent(1, "NoLog", "nothing active");
    EXPECT_EQ(errno, 1234);
    log_ = PalLogOpenA("/nonexistent-dir", "log.txt", nullptr);  // the file cannot be opened
    // Opening succeeded because it touches no file, so the failure comes only when the event is
    // written. That failure must not show in the caller's errno.
    errno = 4321;
    PalLogEvent(1, "Lost", "x");
    EXPECT_EQ(errno, 4321);
    PalLogData("n", 4, "l", "abcd", 1);
    EXPECT_EQ(errno, 4321);
}

// The log name is predictable; a symbolic link planted there is never followed.
TEST_F(PalLogTest, SymbolicLinkIsNotFollowed) {
    const std::string target = dir_ + "/target.txt";
    { std::ofstream(target) << "precious"; }
    // The link is in place before the first event, so the log meets it when it opens its file for
    // writing.
    ASSERT_EQ(symlink(target.c_str(), file_.c_str()), 0);
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    gCaptured.clear();
    PalLogCallbackRegister(log_, 1u << 2, [](int32_t level, int32_t length, const char *text) {
        gCaptured.push_back({level, std::string(text, static_cast<size_t>(length))});
    });
    PalLogEvent(3, "Evil", "must not reach the target");
    std::ifstream f(target);
    std::string content;
    std::getline(f, content);
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(gCaptured.size(), 1u) << "the callback still runs";
    struct stat st;
    // lstat examines the link itself and not its target, so this also shows that the log did not
    // replace the link with a file of its own.
    ASSERT_EQ(lstat(file_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(PalLogTest, OtherThreadsNeedTheLogInTheirSlot) {
    log_ = PalLogOpenA(dir_.c_str(), "log.txt", nullptr);
    PalLogEvent(3, "Main", nullptr);
    // A new thread starts with an empty slot, so its event goes nowhere. The second thread stores
    // the log in its own slot first. Each is joined at once, so the file is complete when it is
    // read.
    std::thread([] { PalLogEvent(3, "Lost", "no active log here"); }).join();
    std::thread([this] {
        PalThreadStoreSet(PalLogActiveStore, log_);
        PalLogEvent(3, "Worker", nullptr);
    }).join();
    const std::string text = Read();
    EXPECT_EQ(text.find("Lost"), std::string::npos);
    EXPECT_NE(text.find("Worker\r\n"), std::string::npos);
    // Slots belong to their thread: what the worker stored, and its end, leave this thread's
    // active log as it was.
    EXPECT_EQ(PalThreadStoreGet(PalLogActiveStore), log_);
}

TEST(PalLogLookup, Table) {
    // Key 1 occurs twice and the first entry must win. A count of zero or below searches nothing
    // and gives "<unknown>".
    const PalLogStrEntry table[] = {{1, "one"}, {-5, "minus five"}, {1, "second one"}};
    EXPECT_STREQ(PalLogStrLookupImpl(table, 3, 1), "one");
    EXPECT_STREQ(PalLogStrLookupImpl(table, 3, -5), "minus five");
    EXPECT_STREQ(PalLogStrLookupImpl(table, 3, 7), "<unknown>");
    EXPECT_STREQ(PalLogStrLookupImpl(table, 0, 1), "<unknown>");
    EXPECT_STREQ(PalLogStrLookupImpl(table, -1, 1), "<unknown>");
}

TEST(PalLogStore, InitAndDeinit) {
    ASSERT_EQ(PalLogInit(), 0);
    const int64_t slot = PalLogActiveStore;
    EXPECT_NE(slot, PAL_THREAD_STORE_NONE);
    // Repeated calls are not counted: the second init keeps the slot, and the single PalLogDeinit
    // below undoes both. A further deinit also returns 0. Fixture tests call PalLogInit in SetUp,
    // so they do not depend on the state left here.
    EXPECT_EQ(PalLogInit(), 0);  // once
    EXPECT_EQ(PalLogActiveStore, slot);
    EXPECT_EQ(PalLogStoreInit, 1);
    EXPECT_EQ(PalLogDeinit(), 0);
    EXPECT_EQ(PalLogStoreInit, 0);
    EXPECT_EQ(PalLogActiveStore, PAL_THREAD_STORE_NONE);
    EXPECT_EQ(PalLogDeinit(), 0);
    PalLogEvent(3, "X", "no store: nothing happens");
}

}  // namespace
