// Tests of krova-printer-app: the application runs on a free loopback port
// with a temporary spool directory and a file:// device (a directory: one
// stream file per job, named after the job); jobs go in with ipptool (and,
// for the CUPS case, through a private cupsd queue made with
// lpadmin -m everywhere); the streams are read back with krova-inspect and
// the filter's stream helpers. Every server the tests start listens on
// 127.0.0.1 only and is stopped at the end, also when a test fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/raster.h>
#include <jpeglib.h>

#include "krovaStream.h"
#include "../support/testNet.h"

namespace {

using krovatest::ReadFile;

using imotest::Env;

std::string FindProgram(const std::string &name) {
    std::string path = Env("PATH");
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string candidate = path.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

bool Contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void WriteText(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

using imotest::Accepts;
using imotest::FreePort;

// Runs argv (no shell) with its output in files under dir, at most `seconds`.
krovatest::RunResult RunFor(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                            const std::string &dir, int seconds) {
    ::mkdir(dir.c_str(), 0755);
    const pid_t pid = krovatest::Start(argv, env, "", dir);
    krovatest::RunResult r;
    if (pid <= 0) return r;
    int st = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (::waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &st, 0);
            r.status = -2;
            r.err = "timed out";
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadFile(dir + "/stdout");
    r.err = ReadFile(dir + "/stderr");
    return r;
}

// A server process of the tests: started with a parent-death signal, so that
// it goes away with the test program even when the program is killed.
struct Server {
    pid_t pid = -1;

    bool Start(const std::vector<std::string> &argv, const std::string &logDir) {
        ::mkdir(logDir.c_str(), 0755);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) ::_exit(127);
            const int out = ::open((logDir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((logDir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char *> av;
            for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
            av.push_back(nullptr);
            ::execv(av[0], av.data());
            ::_exit(127);
        }
        return pid > 0;
    }

    bool Running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

    // SIGTERM, a bounded wait, then SIGKILL.
    void Stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int st = 0;
        for (int i = 0; i < 150; ++i) {
            if (::waitpid(pid, &st, WNOHANG) != 0) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
        pid = -1;
    }
};

// ---------------------------------------------------------------- documents

struct Raster {
    bool gray8 = false;  // sgray_8, else black_1
    unsigned dpi = 600;
    unsigned pages = 2;
    const char *media = "na_letter_8.5x11in";
    bool duplex = false;
    size_t cutBytes = 0;  // bytes taken off the end (a truncated document)
    bool apple = false;   // Apple raster (sgray_8 only) instead of PWG raster
};

// Ink at (x, y) of page p: a frame, a checker in the top left, a ramp below.
unsigned Ink(unsigned w, unsigned h, unsigned x, unsigned y, unsigned p) {
    if (x < 4 || y < 4 || x + 4 >= w || y + 4 >= h) return 255;
    if (x < 600 && y < 600) return ((x / 75 + y / 75 + p) % 2) ? 255 : 0;
    if (y >= 1200 && y < 2400) return x * 255 / (w - 1);
    return 0;
}

// A PWG raster document written with libcups.
bool WritePwg(const std::string &path, const Raster &r) {
    pwg_media_t *m = pwgMediaForPWG(r.media);
    if (m == nullptr) return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    cups_raster_t *ras = cupsRasterOpen(fd, r.apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
    bool ok = ras != nullptr;
    for (unsigned p = 0; ok && p < r.pages; ++p) {
        cups_page_header2_t h;
        ok = cupsRasterInitPWGHeader(&h, m, r.gray8 ? "sgray_8" : "black_1", static_cast<int>(r.dpi),
                                     static_cast<int>(r.dpi), r.duplex ? "two-sided-long-edge" : "one-sided",
                                     "normal") != 0 &&
             cupsRasterWriteHeader2(ras, &h) != 0;
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            std::fill(line.begin(), line.end(), r.gray8 ? 0xFF : 0x00);
            for (unsigned x = 0; x < h.cupsWidth; ++x) {
                const unsigned ink = Ink(h.cupsWidth, h.cupsHeight, x, y, p);
                if (r.gray8)
                    line[x] = static_cast<unsigned char>(255 - ink);
                else if (ink >= 128)
                    line[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
            }
            ok = cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (ras != nullptr) cupsRasterClose(ras);
    if (ok && r.cutBytes > 0) {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ok = size > static_cast<off_t>(r.cutBytes) && ::ftruncate(fd, size - static_cast<off_t>(r.cutBytes)) == 0;
    }
    ::close(fd);
    return ok;
}

// A grey JPEG photo-like ramp of w x h pixels at 150 pixels per inch.
bool WriteJpeg(const std::string &path, unsigned w, unsigned h) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.density_unit = 1;
    c.X_density = c.Y_density = 150;
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(w);
    while (c.next_scanline < h) {
        for (unsigned x = 0; x < w; ++x) row[x] = static_cast<JSAMPLE>((x * 255 / w + c.next_scanline) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
    return true;
}

// What krova-inspect says about a stream: its summary lines, decoding every
// page (PBM files).
struct Inspected {
    int status = -1;
    std::string summary;
    int pages = 0;         // "page N:" lines
    int decodedPages = 0;  // PBM files written
    std::vector<std::string> pageLines;
};

// ---------------------------------------------------------------- fixture

class PrinterApp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string build = Env("IMO_BUILD_DIR");
        app_ = build + "/bin/krova-printer-app";
        inspect_ = build + "/bin/krova-inspect";
        filter_ = build + "/bin/rastertokrova";
        ipptool_ = FindProgram("ipptool");
        if (build.empty() || ::access(app_.c_str(), X_OK) != 0) {
            skip_ = "krova-printer-app is not built (libpappl-dev missing?)";
            return;
        }
        if (ipptool_.empty()) {
            skip_ = "ipptool is missing (package cups-ipp-utils)";
            return;
        }
        char tmpl[] = "/tmp/kpa-test-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            skip_ = "no temporary directory";
            return;
        }
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0755);  // CUPS's filters run as another user
        ::mkdir((dir_ + "/out").c_str(), 0755);
        ::mkdir((dir_ + "/spool").c_str(), 0700);
        // PAPPL names its local socket after the program: a name of this run
        // keeps parallel runs apart.
        self_ = dir_ + "/kpa-" + std::to_string(::getpid());
        if (::symlink(app_.c_str(), self_.c_str()) != 0) {
            skip_ = "cannot link the application";
            return;
        }
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const int port = FreePort();
            if (port == 0) continue;
            if (!server_.Start({self_, "server", "-o", "server-port=" + std::to_string(port), "-o",
                                "spool-directory=" + dir_ + "/spool", "-o", "log-file=" + dir_ + "/app.log", "-o",
                                "log-level=info"},
                               dir_ + "/server"))
                continue;
            for (int i = 0; i < 250 && server_.Running(); ++i) {
                if (Accepts(port)) {
                    port_ = port;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (port_ == 0) server_.Stop();
        }
        if (port_ == 0) {
            skip_ = "the application did not start: " + ReadFile(dir_ + "/server/stderr");
            return;
        }
        // The sub-commands are PAPPL's own client code; under the leak checker
        // its leaks at exit would fail them.
        const std::string asan = Env("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
        const krovatest::RunResult add = RunFor(
            {self_, "add", "-d", "krova", "-m", "krova_zeva", "-v", "file://" + dir_ + "/out"}, {}, dir_ + "/add", 30);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        if (add.status != 0) addFailure_ = "adding the printer failed: " + add.out + add.err;
    }

    static void TearDownTestSuite() {
        server_.Stop();
        // Under the leak checker: no leak may come from the application's or
        // the host library's own code.
        const std::string err = dir_.empty() ? "" : ReadFile(dir_ + "/server/stderr");
        if (err.find("LeakSanitizer") != std::string::npos) {
            size_t at = 0;
            while ((at = err.find("\n    #", at)) != std::string::npos) {
                const size_t eol = err.find('\n', at + 1);
                const std::string frame = err.substr(at + 1, eol - at - 1);
                if (Contains(frame, "tools/printer-app/") || Contains(frame, "filter/krovaHost"))
                    ADD_FAILURE() << "leak through " << frame;
                at = eol == std::string::npos ? err.size() : eol;
            }
        }
        // The directory stays after a failure, or when IMO_KEEP_TEST_DIR is set.
        if (!dir_.empty() && !::testing::UnitTest::GetInstance()->Failed() && Env("IMO_KEEP_TEST_DIR").empty()) {
            const krovatest::RunResult r = RunFor({"/bin/rm", "-rf", dir_}, {}, "/tmp", 30);
            (void)r;
        } else if (!dir_.empty()) {
            std::printf("kept %s for a look\n", dir_.c_str());
        }
    }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_TRUE(addFailure_.empty()) << addFailure_;
        ASSERT_TRUE(server_.Running()) << "the application has stopped";
    }

    static std::string Uri() { return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/krova"; }
    static std::string Out(const std::string &job) { return dir_ + "/out/" + job + ".prn"; }

    struct JobResult {
        int status = -1;
        std::string state;    // job-state keyword
        std::string message;  // job-state-message
        std::string output;   // ipptool's output
    };

    // Prints `file` with ipptool as job `name`: operation attributes `op` and
    // job attributes `job` as ipptool ATTR lines; waits for the job to end.
    static JobResult Print(const std::string &name, const std::string &file, const std::string &format,
                           const std::string &job = "", const std::string &op = "") {
        const std::string test = dir_ + "/" + name + ".test";
        std::string t =
            "{\n NAME \"print " + name +
            "\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n ATTR name requesting-user-name tester\n"
            " ATTR name job-name " +
            name + "\n ATTR mimeMediaType document-format " + format + "\n" + op + " GROUP job-attributes-tag\n" +
            (job.find(" copies ") == std::string::npos ? " ATTR integer copies 1\n" : "") + job + " FILE " + file +
            "\n STATUS successful-ok\n STATUS successful-ok-ignored-or-substituted-attributes\n"
            " EXPECT job-id\n}\n"
            "{\n NAME \"wait\"\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
            " ATTR charset attributes-charset utf-8\n"
            " ATTR naturalLanguage attributes-natural-language en\n"
            " ATTR uri printer-uri $uri\n ATTR integer job-id $job-id\n STATUS successful-ok\n"
            " EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 120\n"
            " DISPLAY job-state\n DISPLAY job-state-message\n}\n";
        WriteText(test, t);
        const krovatest::RunResult r = RunFor({ipptool_, "-tv", Uri(), test}, {}, dir_ + "/ipptool-" + name, 120);
        JobResult j;
        j.status = r.status;
        j.output = r.out + r.err;
        auto last = [&](const std::string &key) {
            const size_t at = r.out.rfind(key);
            if (at == std::string::npos) return std::string();
            const size_t eol = r.out.find('\n', at);
            return r.out.substr(at + key.size(), eol == std::string::npos ? std::string::npos : eol - at - key.size());
        };
        j.state = last("job-state (enum) = ");
        j.message = last("job-state-message (textWithoutLanguage) = ");
        return j;
    }

    // Sends `file` as a Print-Job request and then closes the sending side of
    // the connection, as a client that has nothing more does; returns the
    // job's id (0 when the request was refused).
    static int SendAndHalfClose(const std::string &name, const std::string &file, const std::string &format) {
        const std::string data = ReadFile(file);
        http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
        if (http == nullptr) return 0;
        ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri().c_str());
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "tester");
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
        ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format.c_str());
        int id = 0;
        if (cupsSendRequest(http, req, "/ipp/print/krova", data.size()) == HTTP_STATUS_CONTINUE &&
            cupsWriteRequestData(http, data.data(), data.size()) == HTTP_STATUS_CONTINUE) {
            ::shutdown(httpGetFd(http), SHUT_WR);
            if (ipp_t *resp = cupsGetResponse(http, "/ipp/print/krova")) {
                if (ipp_attribute_t *a = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER)) id = ippGetInteger(a, 0);
                ippDelete(resp);
            }
        }
        ippDelete(req);
        httpClose(http);
        return id;
    }

    // The job's state and message once it has ended (at most 30 s).
    static JobResult WaitForJob(int id) {
        JobResult j;
        http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
        for (int i = 0; http != nullptr && i < 300; ++i) {
            ipp_t *req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri().c_str());
            ippAddInteger(req, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
            ipp_t *resp = cupsDoRequest(http, req, "/ipp/print/krova");
            int state = 0;
            if (resp != nullptr) {
                if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
                if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state-message", IPP_TAG_TEXT))
                    j.message = ippGetString(a, 0, nullptr);
                ippDelete(resp);
            }
            if (state >= IPP_JSTATE_STOPPED + 1) {
                j.state = ippEnumString("job-state", state);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (http != nullptr) httpClose(http);
        return j;
    }

    static Inspected Inspect(const std::string &stream, const std::string &tag) {
        Inspected in;
        const std::string pbm = dir_ + "/pbm-" + tag;
        ::mkdir(pbm.c_str(), 0755);
        const krovatest::RunResult r = RunFor({inspect_, "--pbm", pbm, stream}, {}, dir_ + "/inspect-" + tag, 60);
        in.status = r.status;
        in.summary = r.out;
        size_t pos = 0;
        while (pos < r.out.size()) {
            size_t eol = r.out.find('\n', pos);
            if (eol == std::string::npos) eol = r.out.size();
            const std::string line = r.out.substr(pos, eol - pos);
            if (line.rfind("page ", 0) == 0) {
                ++in.pages;
                in.pageLines.push_back(line);
            }
            pos = eol + 1;
        }
        for (int p = 1; p <= 99; ++p) {
            char name[64];
            std::snprintf(name, sizeof name, "/page-%03d-plane-0.pbm", p);
            if (Exists(pbm + name)) ++in.decodedPages;
        }
        return in;
    }

    static inline std::string skip_, addFailure_, dir_, app_, self_, inspect_, filter_, ipptool_;
    static inline int port_ = 0;
    static inline Server server_;
};

// ---------------------------------------------------------------- tests

// PWG 5100.14 conformance as CUPS's ipptool checks it, with 600 dpi black_1
// and sgray_8 samples made here. The only failures allowed are those the
// README lists: no identify actions (the printer has no way to be identified
// over its stream) and no overrides (PAPPL 1.3 has none).
TEST_F(PrinterApp, IppEverywhereConformance) {
    const std::string stock = "/usr/share/cups/ipptool/ipp-everywhere.test";
    if (!Exists(stock)) GTEST_SKIP() << stock << " missing (package cups-ipp-utils)";
    const std::string base = dir_ + "/everywhere";
    const std::string test = base + "/ipp-everywhere.test";
    ::mkdir(base.c_str(), 0755);
    const std::string text = ReadFile(stock);
    WriteText(test, text);
    // ipptool wants every sample it names to be there. The 600 dpi black_1
    // and sgray_8 samples are real documents (their names say the paper and
    // the page count); the others are empty stand-ins for raster types and
    // resolutions the printer does not advertise, which ipptool skips.
    const std::string prefix = "pwg-raster-samples-";
    int real = 0;
    for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at + 4)) {
        size_t p = at + 4;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        if (text.compare(p, prefix.size(), prefix) != 0) continue;
        const std::string rel = text.substr(p, text.find_first_of(" \t\r\n", p) - p);
        const std::string path = base + "/" + rel;
        if (Exists(path)) continue;
        ASSERT_EQ(RunFor({"/bin/mkdir", "-p", path.substr(0, path.rfind('/'))}, {}, dir_ + "/mkdir", 10).status, 0);
        const bool black = Contains(rel, "600dpi/black-1/"), gray = Contains(rel, "600dpi/sgray-8/");
        if (!black && !gray) {
            WriteText(path, "");
            continue;
        }
        Raster r{gray, 600, Contains(rel, "/document-") ? 2u : 1u, "na_letter_8.5x11in"};
        if (Contains(rel, "-a4-")) r.media = "iso_a4_210x297mm";
        if (Contains(rel, "4x6")) r.media = "na_index-4x6_4x6in";
        ASSERT_TRUE(WritePwg(path, r)) << rel;
        ++real;
    }
    ASSERT_EQ(real, 12);
    const krovatest::RunResult r = RunFor({ipptool_, "-I", "-t", Uri(), test}, {}, base + "/run", 180);
    ASSERT_NE(r.status, -2) << "ipptool timed out";

    // Every [FAIL] test with the EXPECTED lines under it.
    std::map<std::string, std::vector<std::string>> failures;
    int printed = 0;
    std::string current;
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t eol = r.out.find('\n', pos);
        if (eol == std::string::npos) eol = r.out.size();
        const std::string line = r.out.substr(pos, eol - pos);
        pos = eol + 1;
        if (Contains(line, "[FAIL]")) {
            current = line.substr(0, line.find("[FAIL]"));
            failures[current];
        } else if (Contains(line, "[PASS]") || Contains(line, "[SKIP]")) {
            current.clear();
            if (Contains(line, "Print ") && Contains(line, "[PASS]")) ++printed;
        } else if (!current.empty() && Contains(line, "EXPECTED:")) {
            failures[current].push_back(line);
        }
    }
    for (const auto &[name, expected] : failures) {
        EXPECT_TRUE(Contains(name, "Required Operations and Attributes")) << "failed: " << name << "\n" << r.out;
        for (const std::string &e : expected)
            EXPECT_TRUE(Contains(e, "identify-actions") || Contains(e, "overrides-supported")) << name << ": " << e;
    }
    // Each sample is printed plain, deflated and gzipped when the printer
    // takes those encodings.
    EXPECT_GE(printed, 12) << r.out;
}

// The same raster gives the same printer stream through the application as
// through the filter rastertokrova (with the printer's PPD, whose back sides
// are normal like the application's): PWG raster of both types, at 600 and
// 1200 dpi, one- and two-sided, and Apple raster.
TEST_F(PrinterApp, SameStreamAsTheFilter) {
    struct Case {
        const char *name;
        Raster r;
        const char *attrs;
    };
    const Case cases[] = {
        {"same-black",
         {false, 600, 2, "na_letter_8.5x11in"},
         " ATTR keyword print-color-mode bi-level\n ATTR keyword sides one-sided\n"},
        {"same-gray",
         {true, 600, 3, "iso_a4_210x297mm", true},
         " ATTR keyword print-color-mode monochrome\n ATTR keyword sides two-sided-long-edge\n"},
        {"same-black-1200",
         {false, 1200, 1, "na_letter_8.5x11in"},
         " ATTR keyword print-color-mode bi-level\n ATTR enum print-quality 5\n"},
        {"same-apple",
         {true, 600, 2, "iso_a4_210x297mm", false, 0, true},
         " ATTR keyword print-color-mode monochrome\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pwg = dir_ + "/" + c.name + ".pwg";
        ASSERT_TRUE(WritePwg(pwg, c.r));
        const JobResult j = Print(c.name, pwg, c.r.apple ? "image/urf" : "image/pwg-raster", c.attrs);
        ASSERT_EQ(j.state, "completed") << j.message << "\n" << j.output;
        const std::string app = ReadFile(Out(c.name));
        const krovatest::RunResult f =
            RunFor({filter_, "1", "tester", c.name, "1", "", pwg}, {"PPD=" + Env("IMO_BUILD_DIR") + "/ppd/krova.ppd"},
                   dir_ + "/filter-" + c.name, 60);
        ASSERT_EQ(f.status, 0) << f.err;
        // Job name and date lines, were there any, are not the page data.
        auto pages = [](const std::string &s) {
            krovatest::Stream st = krovatest::ParseStream(s);
            std::vector<std::string> keep;
            for (const std::string &l : st.header)
                if (!Contains(l, "NAME") && !Contains(l, "DATE") && !Contains(l, "TIME")) keep.push_back(l);
            st.header = keep;
            return st;
        };
        const krovatest::Stream a = pages(app), b = pages(f.out);
        ASSERT_TRUE(a.error.empty()) << a.error;
        ASSERT_TRUE(b.error.empty()) << b.error;
        EXPECT_EQ(a.header, b.header);
        EXPECT_EQ(a.trailer, b.trailer);
        ASSERT_EQ(a.pages.size(), c.r.pages);
        ASSERT_EQ(a.pages.size(), b.pages.size());
        for (size_t p = 0; p < a.pages.size(); ++p) {
            EXPECT_EQ(a.pages[p].lines, b.pages[p].lines) << "page " << p + 1;
            EXPECT_TRUE(a.pages[p].jbig == b.pages[p].jbig) << "page " << p + 1 << " image data differ";
        }
    }
}

// PDF through the Ghostscript filter: submitted with CUPS's own
// print-job.test, and through a queue of a private cupsd made with
// lpadmin -m everywhere; every page decodes, and pages, paper and duplex are
// those asked for.
TEST_F(PrinterApp, PdfPrintsFromIpptoolAndFromCups) {
    if (FindProgram("gs").empty()) GTEST_SKIP() << "Ghostscript missing (package ghostscript)";
    const std::string pdf = Env("IMO_SOURCE_DIR") + "/resources/samples/sample.pdf";
    ASSERT_TRUE(Exists(pdf));

    // ipptool with the stock test: the job is named after nothing; PAPPL calls
    // it "Untitled"... so name it through our own test with the same request.
    {
        const JobResult j = Print("pdf-ipptool", pdf, "application/pdf",
                                  " ATTR keyword sides two-sided-long-edge\n ATTR keyword media iso_a4_210x297mm\n");
        ASSERT_EQ(j.state, "completed") << j.message << "\n" << j.output;
        const Inspected in = Inspect(Out("pdf-ipptool"), "pdf-ipptool");
        ASSERT_EQ(in.status, 0) << in.summary;
        EXPECT_EQ(in.pages, 3) << in.summary;
        EXPECT_EQ(in.decodedPages, 3) << in.summary;
        for (const std::string &l : in.pageLines) {
            EXPECT_TRUE(Contains(l, "paper A4")) << l;
            EXPECT_TRUE(Contains(l, "duplex ON")) << l;
            EXPECT_TRUE(Contains(l, "600 dpi")) << l;
        }
    }
    {
        const std::string stock = "/usr/share/cups/ipptool/print-job.test";
        if (!Exists(stock)) GTEST_SKIP() << stock << " missing";
        const std::string before = ReadFile(Out("Untitled"));
        const krovatest::RunResult r =
            RunFor({ipptool_, "-t", "-f", pdf, "-d", "filetype=application/pdf", Uri(), stock}, {},
                   dir_ + "/stock-print-job", 60);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string got;
        for (int i = 0; i < 300 && (got = ReadFile(Out("Untitled"))).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Wait for the job trailer.
        for (int i = 0; i < 300 && !Contains(ReadFile(Out("Untitled")), "@PJL EOJ"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const Inspected in = Inspect(Out("Untitled"), "pdf-stock");
        ASSERT_EQ(in.status, 0) << in.summary;
        EXPECT_EQ(in.pages, 3) << in.summary;
        EXPECT_EQ(in.decodedPages, 3);
        for (const std::string &l : in.pageLines) {
            EXPECT_TRUE(Contains(l, "paper LETTER")) << l;
            EXPECT_TRUE(Contains(l, "duplex OFF")) << l;
        }
        (void)before;
    }
    // A CUPS queue on the application, made by lpadmin -m everywhere from
    // what the application advertises; CUPS sends the PDF on through its ipp
    // backend.
    const std::string cupsd = FindProgram("cupsd"), lpadmin = FindProgram("lpadmin"), lp = FindProgram("lp");
    if (cupsd.empty() || lpadmin.empty() || lp.empty())
        GTEST_SKIP() << "cupsd, lpadmin or lp missing (packages cups, cups-client)";
    const std::string root = dir_ + "/cups";
    for (const char *sub : {"", "/spool", "/tmp", "/cache", "/state", "/ppd", "/log"})
        ::mkdir((root + sub).c_str(), 0755);
    const int cupsPort = FreePort();
    ASSERT_NE(cupsPort, 0);
    WriteText(root + "/cupsd.conf", "Listen 127.0.0.1:" + std::to_string(cupsPort) +
                                        "\nBrowsing Off\nLogLevel warn\nMaxJobs 10\nDefaultAuthType None\n"
                                        "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                        "<Location /admin>\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                                        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                        "</Policy>\n");
    WriteText(root + "/cups-files.conf", "ServerRoot " + root + "\nRequestRoot " + root + "/spool\nTempDir " + root +
                                             "/tmp\nCacheDir " + root + "/cache\nStateDir " + root +
                                             "/state\nErrorLog " + root + "/log/error_log\nAccessLog " + root +
                                             "/log/access_log\nPageLog " + root +
                                             "/log/page_log\nServerBin /usr/lib/cups\n"
                                             "DataDir /usr/share/cups\nSandboxing Relaxed\nFileDevice No\n");
    Server cups;
    ASSERT_TRUE(cups.Start({cupsd, "-f", "-c", root + "/cupsd.conf", "-s", root + "/cups-files.conf"}, root + "/run"));
    struct StopCups {
        Server *s;
        ~StopCups() { s->Stop(); }
    } stopCups{&cups};
    bool up = false;
    for (int i = 0; i < 250 && cups.Running() && !(up = Accepts(cupsPort)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(up) << ReadFile(root + "/run/stderr") << ReadFile(root + "/log/error_log");
    const std::string server = "127.0.0.1:" + std::to_string(cupsPort);
    const std::vector<std::string> env = {"CUPS_SERVER=" + server};
    const krovatest::RunResult add =
        RunFor({lpadmin, "-h", server, "-p", "kpa", "-E", "-v", Uri(), "-m", "everywhere"}, env, root + "/lpadmin", 60);
    ASSERT_EQ(add.status, 0) << add.err << ReadFile(root + "/log/error_log");
    const krovatest::RunResult sent = RunFor({lp, "-h", server, "-d", "kpa", "-t", "fromcups", "-o",
                                              "sides=two-sided-long-edge", "-o", "media=iso_a4_210x297mm", pdf},
                                             env, root + "/lp", 60);
    ASSERT_EQ(sent.status, 0) << sent.err;
    for (int i = 0; i < 600 && !Contains(ReadFile(Out("fromcups")), "@PJL EOJ"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Inspected in = Inspect(Out("fromcups"), "fromcups");
    ASSERT_EQ(in.status, 0) << in.summary << ReadFile(root + "/log/error_log");
    EXPECT_EQ(in.pages, 3) << in.summary;
    EXPECT_EQ(in.decodedPages, 3);
    for (const std::string &l : in.pageLines) {
        EXPECT_TRUE(Contains(l, "paper A4")) << l;
        EXPECT_TRUE(Contains(l, "duplex ON")) << l;
    }
}

// Bad input ends the job in an error state with a reason, prints nothing for
// a refused PIN, and the application goes on serving.
TEST_F(PrinterApp, BadJobsFailWithAReasonAndTheNextJobPrints) {
    const std::string cut = dir_ + "/cut.pwg";
    ASSERT_TRUE(WritePwg(cut, {false, 600, 2, "na_letter_8.5x11in", false, 300}));
    const std::string notPdf = dir_ + "/not.pdf";
    WriteText(notPdf, "This is plain text, not a PDF document.\n");
    const std::string good = dir_ + "/good.pwg";
    ASSERT_TRUE(WritePwg(good, {false, 600, 1, "na_letter_8.5x11in"}));

    struct Case {
        const char *name;
        std::string file;
        const char *format;
        const char *jobAttrs;
        bool nothingPrinted;
        const char *reason;        // part of job-state-message
        bool halfClose;            // sent by a client that closes its side after the data
        const char *opAttrs = "";  // operation attributes
    };
    const Case cases[] = {
        {"bad-truncated", cut, "image/pwg-raster", "", false, "", true},
        {"bad-notpdf", notPdf, "application/pdf", "", true, "Ghostscript", false},
        {"bad-pin-letters", good, "image/pwg-raster", " ATTR octetString job-password 12a4\n", true, "job-password",
         false},
        {"bad-pin-long", good, "image/pwg-raster", " ATTR octetString job-password 12345\n", true, "job-password",
         false},
        {"bad-pin-operation", good, "image/pwg-raster", "", true, "job-password", false,
         " ATTR octetString job-password 98x6\n ATTR keyword job-password-encryption none\n"},
        {"bad-pin-encrypted", good, "image/pwg-raster", "", true, "job-password", false,
         " ATTR octetString job-password 9876\n ATTR keyword job-password-encryption md5\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A raster that ends early is sent by a client that then closes its
        // side, so that the end of the data shows at once.
        const JobResult j = c.halfClose ? WaitForJob(SendAndHalfClose(c.name, c.file, c.format))
                                        : Print(c.name, c.file, c.format, c.jobAttrs, c.opAttrs);
        EXPECT_TRUE(j.state == "aborted" || j.state == "canceled") << j.state << "\n" << j.output;
        EXPECT_FALSE(j.message.empty() || j.message == "Job completed.") << j.message;
        if (*c.reason) {
            EXPECT_TRUE(Contains(j.message, c.reason)) << j.message;
        }
        if (c.nothingPrinted) {
            EXPECT_EQ(ReadFile(Out(c.name)).size(), 0u);
        } else {
            // What was sent is a whole job: the printer is not left inside it.
            const krovatest::Stream st = krovatest::ParseStream(ReadFile(Out(c.name)));
            EXPECT_TRUE(st.error.empty() && st.uelLast) << st.error;
        }
        // The application goes on: the next job prints.
        const std::string next = std::string(c.name) + "-next";
        const JobResult n = Print(next, good, "image/pwg-raster");
        ASSERT_EQ(n.state, "completed") << n.message;
        const Inspected in = Inspect(Out(next), next);
        EXPECT_EQ(in.decodedPages, 1) << in.summary;
    }
    // A good PIN holds the job at the printer under that key, whether it comes
    // as a job attribute or, the standard way, as an operation attribute.
    const JobResult j = Print("pin-good", good, "image/pwg-raster", " ATTR octetString job-password 0427\n");
    ASSERT_EQ(j.state, "completed") << j.message;
    const Inspected in = Inspect(Out("pin-good"), "pin-good");
    EXPECT_TRUE(Contains(in.summary, "hold ON (key 0427)")) << in.summary;
    const JobResult o = Print("pin-operation", good, "image/pwg-raster", "",
                              " ATTR octetString job-password 3158\n ATTR keyword job-password-encryption none\n");
    ASSERT_EQ(o.state, "completed") << o.message;
    const Inspected oin = Inspect(Out("pin-operation"), "pin-operation");
    EXPECT_TRUE(Contains(oin.summary, "hold ON (key 3158)")) << oin.summary;
    // Neither the log nor the job's attributes keep it.
    auto jobAttributes = [](const std::string &out) {
        const size_t at = out.find("Get-Job-Attributes");
        return at == std::string::npos ? std::string() : out.substr(at);
    };
    EXPECT_TRUE(Contains(jobAttributes(o.output), "job-password (octetString) = ****")) << o.output;
    EXPECT_FALSE(Contains(jobAttributes(o.output), "3158")) << "the PIN is in the job's attributes";
    EXPECT_FALSE(Contains(jobAttributes(j.output), "0427")) << "the PIN is in the job's attributes";
    const std::string log = ReadFile(dir_ + "/app.log");
    EXPECT_FALSE(Contains(log, "0427") || Contains(log, "3158")) << "the PIN reached the log";
}

// JPEG through PAPPL's own image path: on the asked paper, halftoned at
// 600 dpi for normal quality, vendor options taken. PAPPL sends one page per
// copy of an image, so the printer is asked for one copy of each; a raster
// document's copies are the printer's.
TEST_F(PrinterApp, JpegPrintsThroughPapplAndCopiesAreMadeOnce) {
    const std::string jpg = dir_ + "/photo.jpg";
    ASSERT_TRUE(WriteJpeg(jpg, 600, 450));
    const JobResult j = Print("jpeg", jpg, "image/jpeg",
                              " ATTR keyword media iso_a5_148x210mm\n ATTR boolean toner-save true\n"
                              " ATTR keyword halftone-type fine\n ATTR integer copies 2\n");
    ASSERT_EQ(j.state, "completed") << j.message << "\n" << j.output;
    const Inspected in = Inspect(Out("jpeg"), "jpeg");
    ASSERT_EQ(in.status, 0) << in.summary;
    EXPECT_TRUE(Contains(in.summary, "copies 1,")) << in.summary;
    ASSERT_EQ(in.pages, 2) << in.summary;
    EXPECT_EQ(in.decodedPages, 2);
    for (const std::string &l : in.pageLines) {
        EXPECT_TRUE(Contains(l, "paper A5")) << l;
        EXPECT_TRUE(Contains(l, "600 dpi")) << l;
    }

    const std::string pwg = dir_ + "/copies.pwg";
    ASSERT_TRUE(WritePwg(pwg, {false, 600, 2, "na_letter_8.5x11in"}));
    const JobResult r = Print("copies", pwg, "image/pwg-raster", " ATTR integer copies 3\n");
    ASSERT_EQ(r.state, "completed") << r.message;
    const Inspected rin = Inspect(Out("copies"), "copies");
    EXPECT_TRUE(Contains(rin.summary, "copies 3,")) << rin.summary;
    EXPECT_EQ(rin.pages, 2) << rin.summary;
}

}  // namespace

namespace {

// Two printers of the application print at the same time (the module runs
// their jobs one after the other): no job waits forever, every stream is
// whole and every page decodes.
TEST_F(PrinterApp, TwoJobsAtOnceBothPrintWhole) {
    if (FindProgram("gs").empty()) GTEST_SKIP() << "Ghostscript missing (package ghostscript)";
    const std::string pdf = Env("IMO_SOURCE_DIR") + "/resources/samples/sample.pdf";
    const std::string pwg = dir_ + "/both.pwg";
    ASSERT_TRUE(WritePwg(pwg, {true, 600, 2, "iso_a4_210x297mm"}));
    ::mkdir((dir_ + "/out2").c_str(), 0755);
    const std::string asan = Env("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
    const krovatest::RunResult add = RunFor(
        {self_, "add", "-d", "krova2", "-m", "krova_zeva", "-v", "file://" + dir_ + "/out2"}, {}, dir_ + "/add2", 30);
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_EQ(add.status, 0) << add.out << add.err;
    auto job = [](const std::string &name, const std::string &format, const std::string &file) {
        return "{\n NAME \"" + name +
               "\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
               " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
               " ATTR uri printer-uri $uri\n ATTR name requesting-user-name tester\n ATTR name job-name " +
               name + "\n ATTR mimeMediaType document-format " + format + "\n FILE " + file +
               "\n STATUS successful-ok\n STATUS server-error-busy REPEAT-MATCH\n EXPECT job-id\n}\n";
    };
    WriteText(dir_ + "/both1.test", job("both-pdf", "application/pdf", pdf));
    WriteText(dir_ + "/both2.test",
              job("both-raster", "image/pwg-raster", pwg) + job("both-pdf2", "application/pdf", pdf));
    const std::string uri2 = "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/krova2";
    ::mkdir((dir_ + "/both1").c_str(), 0755);
    ::mkdir((dir_ + "/both2").c_str(), 0755);
    const pid_t one = krovatest::Start({ipptool_, "-t", Uri(), dir_ + "/both1.test"}, {}, "", dir_ + "/both1");
    const pid_t two = krovatest::Start({ipptool_, "-t", uri2, dir_ + "/both2.test"}, {}, "", dir_ + "/both2");
    const krovatest::RunResult r1 = krovatest::Finish(one, dir_ + "/both1");
    const krovatest::RunResult r2 = krovatest::Finish(two, dir_ + "/both2");
    ASSERT_EQ(r1.status, 0) << r1.out << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.out << r2.err;
    const struct {
        std::string path;
        int pages;
    } want[] = {{Out("both-pdf"), 3}, {dir_ + "/out2/both-raster.prn", 2}, {dir_ + "/out2/both-pdf2.prn", 3}};
    for (const auto &w : want)
        for (int i = 0; i < 600 && !Contains(ReadFile(w.path), "@PJL EOJ"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto &w : want) {
        const std::string name = w.path.substr(w.path.rfind('/') + 1);
        const krovatest::Stream st = krovatest::ParseStream(ReadFile(w.path));
        EXPECT_TRUE(st.error.empty() && st.uelFirst && st.uelLast) << name << ": " << st.error;
        const Inspected in = Inspect(w.path, name);
        EXPECT_EQ(in.status, 0) << in.summary;
        EXPECT_EQ(in.decodedPages, w.pages) << name << "\n" << in.summary;
    }
}

}  // namespace

namespace {

// Without Ghostscript on PATH a PDF job fails with that reason and prints
// nothing. A second application of its own, so that the first keeps its PATH.
TEST_F(PrinterApp, WithoutGhostscriptPdfJobsFailClearly) {
    const std::string base = dir_ + "/nogs";
    for (const char *sub : {"", "/out", "/spool", "/bin"}) ::mkdir((base + sub).c_str(), 0755);
    const std::string self = base + "/kpa-nogs-" + std::to_string(::getpid());
    ASSERT_EQ(::symlink(app_.c_str(), self.c_str()), 0);
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const std::string path = Env("PATH");
    ::setenv("PATH", (base + "/bin").c_str(), 1);  // an empty directory
    Server app;
    const bool started =
        app.Start({self, "server", "-o", "server-port=" + std::to_string(port), "-o",
                   "spool-directory=" + base + "/spool", "-o", "log-level=info", "-o", "log-file=" + base + "/app.log"},
                  base + "/server");
    ::setenv("PATH", path.c_str(), 1);
    struct StopApp {
        Server *s;
        ~StopApp() { s->Stop(); }
    } stop{&app};
    ASSERT_TRUE(started);
    bool up = false;
    for (int i = 0; i < 250 && app.Running() && !(up = Accepts(port)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(up) << ReadFile(base + "/server/stderr");
    const std::string asan = Env("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
    const krovatest::RunResult add = RunFor(
        {self, "add", "-d", "krova", "-m", "krova_zeva", "-v", "file://" + base + "/out"}, {}, base + "/add", 30);
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ASSERT_EQ(add.status, 0) << add.out << add.err;

    const std::string test = base + "/pdf.test";
    WriteText(test,
              "{\n NAME \"pdf\"\n OPERATION Print-Job\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR name requesting-user-name tester\n ATTR name job-name nogs\n"
              " ATTR mimeMediaType document-format application/pdf\n FILE " +
                  Env("IMO_SOURCE_DIR") + "/resources/samples/sample.pdf" +
                  "\n STATUS successful-ok\n EXPECT job-id\n}\n"
                  "{\n NAME \"wait\"\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                  " ATTR charset attributes-charset utf-8\n"
                  " ATTR naturalLanguage attributes-natural-language en\n"
                  " ATTR uri printer-uri $uri\n ATTR integer job-id $job-id\n STATUS successful-ok\n"
                  " EXPECT job-state WITH-VALUE >6 REPEAT-NO-MATCH REPEAT-LIMIT 120\n"
                  " DISPLAY job-state\n DISPLAY job-state-message\n}\n");
    const krovatest::RunResult r =
        RunFor({ipptool_, "-tv", "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/krova", test}, {},
               base + "/ipptool", 60);
    EXPECT_TRUE(Contains(r.out, "job-state (enum) = aborted")) << r.out;
    EXPECT_TRUE(Contains(r.out, "Ghostscript (the program gs) is not installed")) << r.out;
    EXPECT_EQ(ReadFile(base + "/out/nogs.prn").size(), 0u);
}

}  // namespace

namespace {

// The vendor options reach the module: toner saving, contrast and brightness
// give the stream the filter gives with the same PPD choices (and not the
// plain one); each halftone choice gives a page of its own.
TEST_F(PrinterApp, VendorOptionsReachTheModule) {
    const std::string pwg = dir_ + "/vendor.pwg";
    ASSERT_TRUE(WritePwg(pwg, {true, 600, 1, "na_letter_8.5x11in"}));
    auto appPage = [&](const std::string &name, const std::string &attrs) {
        const JobResult j = Print(name, pwg, "image/pwg-raster", " ATTR keyword print-color-mode monochrome\n" + attrs);
        EXPECT_EQ(j.state, "completed") << name << ": " << j.message;
        const krovatest::Stream st = krovatest::ParseStream(ReadFile(Out(name)));
        EXPECT_TRUE(st.error.empty()) << name << ": " << st.error;
        return st.pages.size() == 1 ? st.pages[0].jbig : std::vector<uint8_t>();
    };
    auto filterPage = [&](const std::string &name, const std::string &options) {
        const krovatest::RunResult f =
            RunFor({filter_, "1", "tester", name, "1", options, pwg},
                   {"PPD=" + Env("IMO_BUILD_DIR") + "/ppd/krova.ppd"}, dir_ + "/filter-" + name, 60);
        EXPECT_EQ(f.status, 0) << f.err;
        const krovatest::Stream st = krovatest::ParseStream(f.out);
        return st.pages.size() == 1 ? st.pages[0].jbig : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> plain = appPage("vendor-plain", "");
    ASSERT_FALSE(plain.empty());
    const struct {
        const char *name, *attr, *ppdChoice;
    } same[] = {
        {"vendor-toner", " ATTR boolean toner-save true\n", "TonerSave=True"},
        {"vendor-contrast", " ATTR integer contrast 40\n", "Contrast=40"},
        {"vendor-brightness", " ATTR integer brightness -30\n", "Brightness=-30"},
    };
    for (const auto &c : same) {
        const std::vector<uint8_t> app = appPage(c.name, c.attr);
        EXPECT_TRUE(app == filterPage(c.name, c.ppdChoice)) << c.name;
        EXPECT_FALSE(app == plain) << c.name << " changed nothing";
    }
    const std::vector<uint8_t> fine = appPage("vendor-fine", " ATTR keyword halftone-type fine\n");
    const std::vector<uint8_t> diffusion = appPage("vendor-diffusion", " ATTR keyword halftone-type error-diffusion\n");
    const std::vector<uint8_t> roundDot = appPage("vendor-round", " ATTR keyword halftone-type round-dot\n");
    EXPECT_TRUE(roundDot == plain);
    EXPECT_FALSE(fine == plain);
    EXPECT_FALSE(diffusion == plain);
    EXPECT_FALSE(diffusion == fine);
}

// Trays and media types of the job are the printer's media source and type.
TEST_F(PrinterApp, TraysAndMediaTypesReachThePrinter) {
    const std::string pwg = dir_ + "/trays.pwg";
    ASSERT_TRUE(WritePwg(pwg, {false, 600, 1, "iso_a5_148x210mm"}));
    const struct {
        const char *name, *source, *type, *wantSource, *wantType;
    } cases[] = {
        {"tray-2", "tray-2", "cardstock", "media source TRAY2", "media type CARDONE"},
        {"tray-manual", "manual", "com.krova-recycled-side-2", "media source MANUALFEED", "media type RECYCLES"},
        {"tray-5", "tray-5", "envelope", "media source TRAY5", "media type ENVELOPE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string attrs = std::string(" ATTR collection media-col {\n  MEMBER keyword media-source ") +
                                  c.source + "\n  MEMBER keyword media-type " + c.type +
                                  "\n  MEMBER collection media-size {\n   MEMBER integer x-dimension 14800\n"
                                  "   MEMBER integer y-dimension 21000\n  }\n }\n";
        const JobResult j = Print(c.name, pwg, "image/pwg-raster", attrs);
        ASSERT_EQ(j.state, "completed") << j.message << "\n" << j.output;
        const Inspected in = Inspect(Out(c.name), c.name);
        ASSERT_EQ(in.pages, 1) << in.summary;
        EXPECT_TRUE(Contains(in.pageLines[0], c.wantSource)) << in.pageLines[0];
        EXPECT_TRUE(Contains(in.pageLines[0], c.wantType)) << in.pageLines[0];
        EXPECT_TRUE(Contains(in.pageLines[0], "paper A5")) << in.pageLines[0];
    }
}

}  // namespace
