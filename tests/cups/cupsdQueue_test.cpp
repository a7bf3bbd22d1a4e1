// cupsdQueue_test.cpp: the driver end to end through a private CUPS scheduler.
//
// One cupsd for the whole program, on 127.0.0.1 and a free port, with its own
// ServerRoot, spool, cache, state and log directories in a temporary directory.
// Its ServerBin is an overlay of the system's (backends, daemons, CUPS's and
// cups-filters' filters) with this build's rastertokrova, its INI file and
// resources copied in (the filter loads the module and the engine from the
// build tree through its RUNPATH). The queue has the source PPD and
// a socket device whose printer is a listener thread of this program that keeps
// what every connection sends. Jobs go in through lp, their streams are read
// with krova-inspect, copies are counted in page_log, and the queue's IPP face
// is checked with ipptool. cupsd is stopped when the tests end, and killed with
// this program should it die first.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>
#include <gtest/gtest.h>

#include "../support/testFiles.h"
#include "../support/testNet.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using imotest::Env;
using imotest::ReadText;

bool WriteFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    return bool(f);
}

// The program of that name on PATH (and in the sbin directories, where lpadmin
// and cupsd live), or "".
std::string FindProgram(const std::string &name) {
    std::string path = Env("PATH");
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream dirs(path);
    for (std::string d; std::getline(dirs, d, ':');) {
        if (d.empty()) continue;
        const std::string p = d + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

struct RunResult {
    int status = -1;  // exit status, 128 + signal, -1 not started
    std::string out, err;
};

// Runs argv with standard output and error into files of `dir`, at most
// `limit` long (then killed).
RunResult Run(const std::vector<std::string> &argv, const std::string &dir, std::chrono::seconds limit = 60s) {
    RunResult r;
    const std::string outPath = dir + "/run.out", errPath = dir + "/run.err";
    std::vector<char *> args;  // built before fork: the child only opens, dups and execs
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) return r;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    return r;
}

using imotest::Accepts;
using imotest::FreePort;

// A PDF of `pages` Letter pages, each with a black bar and a mid-grey block
// (halftoned): small enough for Ghostscript to render in a moment.
std::string MakePdf(int pages) {
    std::vector<std::string> objs;
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    for (int i = 0; i < pages; ++i) {
        const std::string content = "0 g 72 " + std::to_string(600 - 50 * i) + " 300 40 re f 0.5 g 72 200 300 200 re f";
        objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(4 + 2 * i) +
                       " 0 R >>");
        objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objs.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// ---------------------------------------------------------------- printer

// The printer behind the socket device: accepts connections on 127.0.0.1 and
// keeps what each one sent, in order, until told to stop.
class Listener {
public:
    bool Start() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    ~Listener() { Stop(); }
    int Port() const { return port_; }
    size_t Count() {
        std::lock_guard<std::mutex> l(m_);
        return jobs_.size();
    }
    // Waits until a connection after the first `count` has ended with data;
    // false after `limit`.
    bool WaitForData(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, limit, [&] {
            for (size_t i = count; i < jobs_.size(); ++i)
                if (!jobs_[i].empty()) return true;
            return false;
        });
    }
    std::vector<std::string> Since(size_t count) {
        std::lock_guard<std::mutex> l(m_);
        return std::vector<std::string>(jobs_.begin() + static_cast<long>(std::min(count, jobs_.size())), jobs_.end());
    }

private:
    void Loop() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string data;
            char buf[65536];
            // A connection ends with the sender's EOF, or after 60 s of silence.
            for (int idle = 0; !stop_ && idle < 600;) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 100) <= 0) {
                    ++idle;
                    continue;
                }
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                data.append(buf, static_cast<size_t>(n));
                idle = 0;
            }
            ::close(c);
            {
                std::lock_guard<std::mutex> l(m_);
                jobs_.push_back(std::move(data));
            }
            cv_.notify_all();
        }
    }
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> jobs_;
};

// ---------------------------------------------------------------- scheduler

struct Page {
    std::string paper, mediaType;
    long widthDots = 0, lengthDots = 0, resolution = 0, imageWidth = 0, imageHeight = 0;
};

struct Inspected {
    bool ok = false;
    std::string text;  // what krova-inspect said
    long copies = 0;
    bool qty = false;
    std::string holdKey;
    std::vector<Page> pages;
};

std::string JsonField(const std::string &obj, const std::string &key) {
    const std::regex re("\"" + key + "\":(\"([^\"]*)\"|[-0-9.]+|true|false|null)");
    std::smatch m;
    if (!std::regex_search(obj, m, re)) return "";
    return m[2].matched ? m[2].str() : m[1].str();
}

struct Job {
    int id = 0;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    std::vector<std::string> streams;  // what the printer received
    std::string log;                   // the job's lines of error_log
    long pageLogTotal = -1;            // page_log's "total" count, -1 none
};

class Scheduler {
public:
    // Sets everything up; on failure `skip` says why cupsd cannot run here.
    bool Start(std::string *skip);
    void Stop();

    // Prints `doc` with lp and `options` on the queue and waits for the end.
    Job Print(const std::string &doc, const std::vector<std::string> &options);
    Inspected Inspect(const std::string &stream);
    RunResult Ipptool(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {ipptool_};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, dir_);
    }
    std::string QueueUri() const { return "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/krova"; }
    const std::string &Dir() const { return dir_; }
    const std::string &LpadminErr() const { return lpadminErr_; }

private:
    bool Overlay(std::string *why);
    bool StartCupsd(std::string *why);
    ipp_jstate_t WaitJob(int id, std::chrono::seconds limit);

    std::string dir_, ipptool_, lp_, cupsd_, lpadmin_, inspect_;
    std::string lpadminErr_;
    int port_ = 0;
    pid_t pid_ = -1;
    Listener printer_;
};

bool Scheduler::Overlay(std::string *why) {
    std::string serverbin = "/usr/lib/cups";
    if (const std::string cfg = FindProgram("cups-config"); !cfg.empty()) {
        const RunResult r = Run({cfg, "--serverbin"}, dir_);
        if (r.status == 0 && !r.out.empty()) serverbin = r.out.substr(0, r.out.find('\n'));
    }
    std::error_code ec;
    const std::string bin = dir_ + "/bin";
    fs::create_directories(bin + "/filter", ec);
    for (const auto &e : fs::directory_iterator(serverbin, ec)) {
        const std::string name = e.path().filename();
        if (name == "filter") continue;
        fs::create_directory_symlink(e.path(), bin + "/" + name, ec);
    }
    for (const auto &e : fs::directory_iterator(serverbin + "/filter", ec))
        fs::create_symlink(e.path(), bin + "/filter/" + e.path().filename().string(), ec);
    if (!fs::exists(bin + "/filter/gstoraster") || !fs::exists(bin + "/backend/socket") ||
        !fs::exists(bin + "/daemon/cups-exec")) {
        *why = "CUPS's gstoraster, socket backend or cups-exec missing under " + serverbin +
               " (packages cups, cups-filters, ghostscript)";
        return false;
    }
    // This build's filter with its libraries, INI file and resources.
    const std::string filter = Env("IMO_FILTER"), libs = Env("IMO_LIB_DIR"), res = Env("IMO_RESOURCE_DIR");
    fs::copy_file(filter, bin + "/filter/rastertokrova", ec);
    if (ec) {
        *why = "cannot copy the filter " + filter + ": " + ec.message();
        return false;
    }
    // cupsd hands filters no LD_ variables: the copy finds the module and the
    // engine through its RUNPATH, in the build tree, which the user running the
    // filters must be able to reach.
    if (::geteuid() == 0) {
        for (fs::path p = fs::absolute(libs); !p.empty(); p = p.parent_path()) {
            struct stat st {};
            if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
                *why = "the build tree's " + p.string() +
                       " is closed to other users; cupsd runs the filter as lp, which could not load the module";
                return false;
            }
            if (p == p.root_path()) break;
        }
    }
    fs::copy(res, dir_ + "/resources", fs::copy_options::recursive, ec);
    std::string ini = ReadText(fs::path(filter).parent_path().string() + "/rastertokrova.ini");
    ini = std::regex_replace(ini, std::regex("(^|\n)resourceDir=[^\n]*"), "$1resourceDir=" + dir_ + "/resources");
    if (ini.find("[KrovaZEVA]") == std::string::npos || !WriteFile(bin + "/filter/rastertokrova.ini", ini)) {
        *why = "no INI file beside the filter " + filter;
        return false;
    }
    // Readable and traversable for the user that runs the filters.
    for (const auto &e : fs::recursive_directory_iterator(dir_, ec)) {
        if (e.is_symlink()) continue;
        ::chmod(e.path().c_str(), e.is_directory() || e.path().parent_path() == bin + "/filter" ? 0755 : 0644);
    }
    ::chmod(dir_.c_str(), 0755);
    return true;
}

bool Scheduler::StartCupsd(std::string *why) {
    const std::string files = dir_ + "/cups-files.conf", conf = dir_ + "/cupsd.conf";
    std::ostringstream f;
    f << "ServerRoot " << dir_ << "/root\nRequestRoot " << dir_ << "/spool\nTempDir " << dir_ << "/spool/tmp\nCacheDir "
      << dir_ << "/cache\nStateDir " << dir_ << "/state\nServerBin " << dir_ << "/bin\nAccessLog " << dir_
      << "/log/access_log\nErrorLog " << dir_ << "/log/error_log\nPageLog " << dir_
      << "/log/page_log\nSystemGroup root\n"
      // A sanitizer build's filter: libcups's PPD cache, which cupsMarkOptions
      // builds for IPP options and ppdClose does not free whole, is not ours
      // (its presets are cupsAddOption's; libcups's frames are often all the
      // unwinder finds). The filter tests without cupsd still see every leak.
      << "SetEnv LSAN_OPTIONS suppressions=" << dir_ << "/lsan.supp\n";
    WriteFile(files, f.str());
    WriteFile(dir_ + "/lsan.supp", "leak:_ppdCacheCreateWithPPD\nleak:cupsAddOption\n");
    for (int attempt = 0; attempt < 3; ++attempt) {
        port_ = FreePort();
        std::ostringstream c;
        c << "Listen 127.0.0.1:" << port_ << "\nLogLevel debug2\nPageLogFormat \"%p %j %P %C\"\n"
          << "Browsing No\nWebInterface No\nDefaultAuthType None\nMaxJobs 100\nPreserveJobHistory Yes\n"
          << "MaxLogSize 0\n"
          << "<Location />\nOrder allow,deny\nAllow 127.0.0.1\n</Location>\n"
          << "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n";
        WriteFile(conf, c.str());
        const std::string outPath = dir_ + "/log/cupsd.out";
        pid_ = ::fork();
        if (pid_ < 0) break;
        if (pid_ == 0) {
            // Dies with the test program, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int in = ::open("/dev/null", O_RDONLY);
            if (out >= 0 && in >= 0) {
                ::dup2(in, 0);
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execl(cupsd_.c_str(), cupsd_.c_str(), "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 200; ++i) {  // 10 s
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (Accepts(port_)) return true;
            std::this_thread::sleep_for(50ms);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    *why = "cupsd did not come up: " + ReadText(dir_ + "/log/cupsd.out") + ReadText(dir_ + "/log/error_log");
    if (why->size() > 2000) *why = why->substr(why->size() - 2000);
    return false;
}

bool Scheduler::Start(std::string *skip) {
    cupsd_ = FindProgram("cupsd");
    lp_ = FindProgram("lp");
    lpadmin_ = FindProgram("lpadmin");
    ipptool_ = FindProgram("ipptool");
    inspect_ = Env("IMO_INSPECT");
    if (cupsd_.empty() || lp_.empty() || lpadmin_.empty() || ipptool_.empty()) {
        *skip = "cupsd, lp, lpadmin or ipptool not installed (packages cups, cups-client, cups-ipp-utils)";
        return false;
    }
    if (FindProgram("gs").empty()) {
        *skip = "Ghostscript not installed (package ghostscript)";
        return false;
    }
    if (Env("IMO_FILTER").empty() || ::access(inspect_.c_str(), X_OK) != 0) {
        *skip = "IMO_FILTER or IMO_INSPECT not set or not built (run through ctest)";
        return false;
    }
    char tmpl[] = "/tmp/krova-cupsd.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        *skip = "no temporary directory";
        return false;
    }
    dir_ = tmpl;
    std::error_code ec;
    for (const char *d : {"root", "spool/tmp", "cache", "state", "log"}) fs::create_directories(dir_ + "/" + d, ec);
    if (!Overlay(skip)) return false;
    if (!printer_.Start()) {
        *skip = "no listening socket on 127.0.0.1";
        return false;
    }
    if (!StartCupsd(skip)) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    const RunResult r = Run({lpadmin_, "-h", host, "-p", "krova", "-E", "-v",
                             "socket://127.0.0.1:" + std::to_string(printer_.Port()) + "/?snmp=false", "-P",
                             Env("IMO_PPD"), "-o", "printer-error-policy=abort-job"},
                            dir_);
    lpadminErr_ = r.err;
    if (r.status != 0) {
        *skip = "lpadmin failed: " + r.err;
        return false;
    }
    return true;
}

void Scheduler::Stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool gone = false;
        for (int i = 0; i < 100 && !gone; ++i) {  // 5 s
            gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!gone) std::this_thread::sleep_for(50ms);
        }
        if (!gone) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    printer_.Stop();
    if (!dir_.empty() && Env("IMO_KEEP_CUPSD_DIR").empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

ipp_jstate_t Scheduler::WaitJob(int id, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    int stoppedPolls = 0;
    http_t *http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr) return state;
    while (std::chrono::steady_clock::now() < deadline) {
        cups_job_t *jobs = nullptr;
        const int n = cupsGetJobs2(http, &jobs, "krova", 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < n; ++i)
            if (jobs[i].id == id) state = jobs[i].state;
        cupsFreeJobs(n, jobs);
        if (state >= IPP_JSTATE_CANCELED) break;
        // A job whose filter failed is stopped and stays so; a running job
        // can show as stopped for a moment.
        if (state != IPP_JSTATE_STOPPED)
            stoppedPolls = 0;
        else if (++stoppedPolls >= 20)
            break;
        std::this_thread::sleep_for(50ms);
    }
    httpClose(http);
    return state;
}

Job Scheduler::Print(const std::string &doc, const std::vector<std::string> &options) {
    Job job;
    const size_t before = printer_.Count();
    std::vector<std::string> argv = {lp_, "-h", "127.0.0.1:" + std::to_string(port_), "-d", "krova"};
    for (const auto &o : options) {
        argv.push_back("-o");
        argv.push_back(o);
    }
    argv.push_back(doc);
    const RunResult r = Run(argv, dir_);
    std::smatch m;
    if (r.status != 0 || !std::regex_search(r.out, m, std::regex("krova-([0-9]+)"))) {
        ADD_FAILURE() << "lp failed: " << r.out << r.err;
        return job;
    }
    job.id = std::stoi(m[1]);
    job.state = WaitJob(job.id, 60s);
    // The printer has the stream once the backend has closed its connection;
    // a job that was stopped may have opened one without sending anything.
    if (job.state == IPP_JSTATE_COMPLETED)
        printer_.WaitForData(before, 5000ms);
    else
        std::this_thread::sleep_for(300ms);
    job.streams = printer_.Since(before);
    const std::string tag = "[Job " + std::to_string(job.id) + "]";
    const std::regex total("^krova " + std::to_string(job.id) + " total ([0-9]+)$");
    for (int i = 0; i < 40 && job.pageLogTotal < 0; ++i) {
        std::istringstream pl(ReadText(dir_ + "/log/page_log"));
        for (std::string l; std::getline(pl, l);) {
            l.erase(std::remove(l.begin(), l.end(), '"'), l.end());
            if (std::regex_match(l, m, total)) job.pageLogTotal = std::stol(m[1]);
        }
        if (job.pageLogTotal < 0) std::this_thread::sleep_for(50ms);
    }
    std::istringstream el(ReadText(dir_ + "/log/error_log"));
    for (std::string l; std::getline(el, l);)
        if (l.find(tag) != std::string::npos) job.log += l + "\n";
    return job;
}

Inspected Scheduler::Inspect(const std::string &stream) {
    Inspected in;
    const std::string prn = dir_ + "/job.prn";
    WriteFile(prn, stream);
    const RunResult r = Run({inspect_, "--json", prn}, dir_);
    in.text = r.out + r.err;
    if (r.status != 0) return in;
    const size_t pagesAt = r.out.find("\"pages\":[");
    if (pagesAt == std::string::npos) return in;
    const std::string head = r.out.substr(0, pagesAt);
    in.copies = std::atol(JsonField(head, "copies").c_str());
    in.qty = JsonField(head, "qty") == "true";
    in.holdKey = JsonField(head, "holdKey");
    for (size_t at = r.out.find("{\"page\":", pagesAt); at != std::string::npos;) {
        const size_t next = r.out.find("{\"page\":", at + 1);
        const std::string obj = r.out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        Page p;
        p.paper = JsonField(obj, "paper");
        p.mediaType = JsonField(obj, "mediaType");
        p.widthDots = std::atol(JsonField(obj, "widthDots").c_str());
        p.lengthDots = std::atol(JsonField(obj, "lengthDots").c_str());
        p.resolution = std::atol(JsonField(obj, "resolution").c_str());
        p.imageWidth = std::atol(JsonField(obj, "imageWidth").c_str());
        p.imageHeight = std::atol(JsonField(obj, "imageHeight").c_str());
        in.pages.push_back(p);
        at = next;
    }
    in.ok = true;
    return in;
}

// ---------------------------------------------------------------- fixture

Scheduler *gCups = nullptr;
std::string gSkip;
std::string gOnePage, gTwoPages;

// One scheduler for every suite of the program.
class CupsdEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        gCups = new Scheduler;
        if (!gCups->Start(&gSkip)) {
            if (gSkip.empty()) gSkip = "the scheduler could not be set up";
            std::fprintf(stderr, "cupsd tests skipped: %s\n", gSkip.c_str());
            return;
        }
        gOnePage = gCups->Dir() + "/one.pdf";
        gTwoPages = gCups->Dir() + "/two.pdf";
        WriteFile(gOnePage, MakePdf(1));
        WriteFile(gTwoPages, MakePdf(2));
    }
    void TearDown() override {
        if (gCups != nullptr) gCups->Stop();
        delete gCups;
        gCups = nullptr;
    }
};

::testing::Environment *const gEnvironment = ::testing::AddGlobalTestEnvironment(new CupsdEnvironment);

class CupsdQueue : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gSkip.empty()) GTEST_SKIP() << gSkip;
    }
};

// A printed job: completed, one stream, parsed by krova-inspect. Empty
// connections do not count: the backend of a stopped job may connect late.
Inspected PrintedStream(const Job &job) {
    Inspected in;
    EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED) << job.log;
    std::vector<std::string> streams;
    for (const auto &s : job.streams)
        if (!s.empty()) streams.push_back(s);
    EXPECT_EQ(streams.size(), 1u) << job.log;
    if (streams.size() != 1) return in;
    in = gCups->Inspect(streams[0]);
    EXPECT_TRUE(in.ok) << in.text;
    return in;
}

// ---------------------------------------------------------------- IPP face

// What shared-queue and driverless clients see: valid media names, one media
// type keyword per choice, three print qualities, both resolutions, custom
// sizes; ipptool's IPP/2.0 checks of media and resolution pass.
TEST_F(CupsdQueue, IppAttributesOfTheQueue) {
    const RunResult r = gCups->Ipptool({"-tv", gCups->QueueUri(), "get-printer-attributes.test"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto values = [&](const std::string &name) {
        std::vector<std::string> v;
        const size_t at = r.out.find("        " + name + " (");
        if (at == std::string::npos) return v;
        const size_t eq = r.out.find(" = ", at), end = r.out.find('\n', at);
        std::stringstream s(r.out.substr(eq + 3, end - eq - 3));
        for (std::string x; std::getline(s, x, ',');) v.push_back(x);
        return v;
    };
    const std::regex pwgName(
        "(custom|na|asme|roc|oe|roll)_[a-z0-9][-a-z0-9]*_([1-9][0-9]*(\\.[0-9]*[1-9])?|0\\.[0-9]*[1-9])x([1-9][0-9]*("
        "\\.[0-"
        "9]*[1-9])?|0\\.[0-9]*[1-9])in|(custom|iso|jis|jpn|prc|om|roll)_[a-z0-9][-a-z0-9]*_([1-9][0-9]*(\\.[0-9]*[1-9])"
        "?|"
        "0\\.[0-9]*[1-9])x([1-9][0-9]*(\\.[0-9]*[1-9])?|0\\.[0-9]*[1-9])mm");
    const auto media = values("media-supported");
    EXPECT_EQ(media.size(), 26u) << r.out;  // 24 papers, custom minimum and maximum
    for (const auto &m : media) EXPECT_TRUE(std::regex_match(m, pwgName)) << m;
    EXPECT_EQ(std::set<std::string>(media.begin(), media.end()).size(), media.size());
    for (const char *m : {"custom_195x270mm_195x270mm", "custom_267x388mm_267x388mm", "custom_220x330mm_220x330mm",
                          "custom_206x337mm_206x337mm", "custom_216x343mm_216x343mm", "custom_min_1x1in",
                          "custom_max_12x17in", "na_letter_8.5x11in", "iso_a4_210x297mm"})
        EXPECT_NE(std::find(media.begin(), media.end(), m), media.end()) << m;
    const auto types = values("media-type-supported");
    EXPECT_EQ(types.size(), 12u) << r.out;
    EXPECT_EQ(std::set<std::string>(types.begin(), types.end()).size(), types.size()) << r.out;
    EXPECT_EQ(values("print-quality-supported"), (std::vector<std::string>{"draft", "normal", "high"}));
    EXPECT_EQ(values("printer-resolution-supported"), (std::vector<std::string>{"600dpi", "1200dpi"}));
    EXPECT_EQ(values("job-password-supported"), (std::vector<std::string>{"4"}));

    // ipptool's IPP/2.0 suite: Print-Job fails without a document and this
    // CUPS leaves media-size-supported out of the default answer; no other
    // expectation may fail, and none about media, quality or resolution.
    const RunResult t = gCups->Ipptool({"-t", gCups->QueueUri(), "ipp-2.0.test"});
    std::istringstream lines(t.out);
    int expectations = 0;
    for (std::string l; std::getline(lines, l);) {
        const size_t at = l.find("EXPECTED: ");
        if (at == std::string::npos) continue;
        ++expectations;
        const std::string what = l.substr(at + 10);
        const bool known = what == "media-size-supported" || what.rfind("STATUS ", 0) == 0 || what == "job-uri" ||
                           what == "job-id" || what == "job-state" || what == "job-state-reasons";
        EXPECT_TRUE(known) << l;
        EXPECT_EQ(what.find("resolution"), std::string::npos) << l;
        EXPECT_EQ(what.find("quality"), std::string::npos) << l;
    }
    EXPECT_NE(t.out.find("PWG 5100.12 section 6.2"), std::string::npos) << t.out << t.err;
    EXPECT_NE(t.out.find("[PASS]"), std::string::npos) << t.out;
    EXPECT_LE(expectations, 8) << t.out;
}

// lpadmin on a PPD prints CUPS's notice that printer drivers are deprecated
// (the README explains it); the queue works all the same.
TEST_F(CupsdQueue, LpadminWarnsThatDriversAreDeprecated) {
    EXPECT_NE(gCups->LpadminErr().find("deprecated"), std::string::npos) << gCups->LpadminErr();
}

// ---------------------------------------------------------------- jobs

struct JobCase {
    const char *name;
    std::vector<std::string> options;
    const char *paper;   // PAPER of every page
    long width, length;  // PAPERWIDTH, PAPERLENGTH (dots), within `slack`
    long slack;
    long resolution;
    const char *mediaType;  // MEDIATYPE of every page
};

void PrintTo(const JobCase &c, std::ostream *os) { *os << c.name; }

class CupsdJob : public CupsdQueue, public ::testing::WithParamInterface<JobCase> {};

TEST_P(CupsdJob, PrintsWhatTheOptionsAskFor) {
    const JobCase &c = GetParam();
    const Job job = gCups->Print(gOnePage, c.options);
    const Inspected in = PrintedStream(job);
    ASSERT_EQ(in.pages.size(), 1u) << in.text;
    const Page &p = in.pages[0];
    EXPECT_EQ(p.paper, c.paper) << in.text;
    EXPECT_NEAR(p.widthDots, c.width, c.slack) << in.text;
    EXPECT_NEAR(p.lengthDots, c.length, c.slack) << in.text;
    EXPECT_EQ(p.resolution, c.resolution) << in.text;
    EXPECT_EQ(p.mediaType, c.mediaType) << in.text;
    // The raster covers the sheet: the filter got the page size and the
    // resolution from the raster header, not only the module.
    EXPECT_NEAR(p.imageWidth, p.widthDots, 2) << in.text;
    EXPECT_NEAR(p.imageHeight, p.lengthDots, 2) << in.text;
    EXPECT_EQ(job.pageLogTotal, 1) << job.log;
}

INSTANTIATE_TEST_SUITE_P(
    Cupsd, CupsdJob,
    ::testing::Values(
        JobCase{"Defaults", {}, "LETTER", 5100, 6600, 0, 600, "PLAIN"},
        JobCase{"PrintQualityHigh", {"print-quality=5"}, "LETTER", 10200, 13200, 0, 1200, "PLAIN"},
        JobCase{"PrintQualityDraft", {"print-quality=3"}, "LETTER", 5100, 6600, 0, 600, "PLAIN"},
        JobCase{"PrinterResolution1200", {"printer-resolution=1200dpi"}, "LETTER", 10200, 13200, 0, 1200, "PLAIN"},
        JobCase{"PrinterResolution600", {"printer-resolution=600dpi"}, "LETTER", 5100, 6600, 0, 600, "PLAIN"},
        // cupsd rounds a custom size to whole points: 100 x 150 mm is 283 x 425.
        JobCase{"CustomMillimetres", {"media=Custom.100x150mm"}, "CUSTOM", 2362, 3543, 6, 600, "PLAIN"},
        JobCase{
            "CustomInchesAt1200", {"media=Custom.4x6in", "print-quality=5"}, "CUSTOM", 4800, 7200, 0, 1200, "PLAIN"},
        JobCase{"CustomLargest", {"media=Custom.12x17in"}, "CUSTOM", 7200, 10200, 0, 600, "PLAIN"},
        JobCase{"Size16K", {"media=custom_195x270mm_195x270mm"}, "MLTM16K", 4606, 6378, 0, 600, "PLAIN"},
        JobCase{"Size8K", {"media=custom_267x388mm_267x388mm"}, "MLTM8K", 6307, 9166, 0, 600, "PLAIN"},
        JobCase{"SizeFoolscap4", {"media=custom_220x330mm_220x330mm"}, "FLS4", 5197, 7795, 0, 600, "PLAIN"},
        JobCase{"SizeFoolscap5", {"media=custom_206x337mm_206x337mm"}, "FLS5", 4866, 7961, 0, 600, "PLAIN"},
        JobCase{"SizeFoolscap6", {"media=custom_216x343mm_216x343mm"}, "FLS6", 5102, 8102, 0, 600, "PLAIN"},
        JobCase{"MediaTypeHeavyCard", {"media-col={media-type=heavy-card}"}, "LETTER", 5100, 6600, 0, 600, "CARDTWO"},
        JobCase{"MediaTypeBackHeavyCard",
                {"media-col={media-type=back-heavy-card}"},
                "LETTER",
                5100,
                6600,
                0,
                600,
                "CARDTWOS"},
        JobCase{"MediaTypeBackCard", {"media-col={media-type=back-card}"}, "LETTER", 5100, 6600, 0, 600, "CARDONES"},
        JobCase{"MediaTypeBackPlain", {"media-col={media-type=back-plain}"}, "LETTER", 5100, 6600, 0, 600, "PLAINS"},
        JobCase{"MediaTypeCardstock", {"media-col={media-type=cardstock}"}, "LETTER", 5100, 6600, 0, 600, "CARDONE"}),
    [](const ::testing::TestParamInfo<JobCase> &i) { return std::string(i.param.name); });

// Copies are made by the printer (one stream of the document's pages with
// the count in the job header), and page_log counts every printed page.
struct CopiesCase {
    const char *name;
    std::vector<std::string> options;
    long copies;
    bool qty;  // collated: QTY, else COPIES
};

void PrintTo(const CopiesCase &c, std::ostream *os) { *os << c.name; }

class CupsdCopies : public CupsdQueue, public ::testing::WithParamInterface<CopiesCase> {};

TEST_P(CupsdCopies, PrinterMakesThemAndPageLogCountsThem) {
    const CopiesCase &c = GetParam();
    const Job job = gCups->Print(gTwoPages, c.options);
    const Inspected in = PrintedStream(job);
    EXPECT_EQ(in.pages.size(), 2u) << in.text;
    EXPECT_EQ(in.copies, c.copies) << in.text;
    EXPECT_EQ(in.qty, c.qty) << in.text;
    EXPECT_EQ(job.pageLogTotal, 2 * c.copies) << job.log;
}

INSTANTIATE_TEST_SUITE_P(Cupsd, CupsdCopies,
                         ::testing::Values(CopiesCase{"One", {}, 1, false},
                                           CopiesCase{"ThreeUncollated", {"copies=3"}, 3, false},
                                           CopiesCase{"ThreeCollated", {"copies=3", "collate=true"}, 3, true}),
                         [](const ::testing::TestParamInfo<CopiesCase> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- secure print

TEST_F(CupsdQueue, JobPasswordBecomesTheHoldKeyAndOnlyCupsLogsIt) {
    const Job job = gCups->Print(gOnePage, {"job-password=4711"});
    const Inspected in = PrintedStream(job);
    EXPECT_EQ(in.holdKey, "4711") << in.text;
    // cupsd at LogLevel debug writes the filters' argv itself; no other line
    // (the filter's, the module's) carries the PIN.
    std::istringstream lines(job.log);
    for (std::string l; std::getline(lines, l);) {
        if (l.find("argv[") != std::string::npos) continue;
        EXPECT_EQ(l.find("4711"), std::string::npos) << l;
    }
}

TEST_F(CupsdQueue, MalformedJobPasswordStopsTheJobWithNothingPrinted) {
    const Job job = gCups->Print(gOnePage, {"job-password=12a4"});
    EXPECT_EQ(job.state, IPP_JSTATE_STOPPED) << job.log;
    for (const auto &s : job.streams) EXPECT_TRUE(s.empty()) << s.size() << " bytes printed";
    // The filter's ERROR: line, which cupsd logs at level E.
    EXPECT_TRUE(std::regex_search(job.log, std::regex("\nE \\[[^\n]*\\[Job [0-9]+\\] [^\n]*job-password"))) << job.log;
    EXPECT_LE(job.pageLogTotal, 0) << job.log;  // no page counted
}

// ---------------------------------------------------------------- module settings

// The module's own log of its settings after the PPD pass.
std::string PpdSetting(const std::string &log, const std::string &field) {
    const std::regex re("ImoConfigApplyPPD: .?" + field + "=([^\n]*)");
    std::smatch m;
    return std::regex_search(log, m, re) ? m[1].str() : "";
}

TEST_F(CupsdQueue, DebugDumpIsOffAndNoJobCanTurnItOn) {
    for (const std::vector<std::string> &options :
         {std::vector<std::string>{}, std::vector<std::string>{"OCM_saveTiffs=1"}}) {
        const Job job = gCups->Print(gOnePage, options);
        PrintedStream(job);
        EXPECT_EQ(PpdSetting(job.log, "bSaveTiffs"), "00000000 (0)") << job.log;
    }
}

// The halftone choice reaches the module as the screen file's path, the
// engine loads that screen, and the grey block comes out differently.
TEST_F(CupsdQueue, HalftoneChoiceSelectsTheScreen) {
    struct Case {
        std::vector<std::string> options;
        const char *file;
    };
    const Case cases[] = {{{}, "ZEVA.DEFAULT.600x600.hft"},
                          {{"OCM_halftone=ZEVA.FINE.600x600.hft"}, "ZEVA.FINE.600x600.hft"},
                          {{"OCM_halftone=ZEVA.DIFFUSION.600x600.hft"}, "ZEVA.DIFFUSION.600x600.hft"},
                          // Not a choice: the default stays.
                          {{"OCM_halftone=/etc/passwd"}, "ZEVA.DEFAULT.600x600.hft"}};
    std::vector<std::string> streams;
    for (const Case &c : cases) {
        const Job job = gCups->Print(gOnePage, c.options);
        PrintedStream(job);
        EXPECT_EQ(PpdSetting(job.log, "cHalftone"), "\\\"" + gCups->Dir() + "/resources/Halftones/" + c.file + "\\\"")
            << job.log;
        EXPECT_EQ(job.log.find("Could not load given halftone file"), std::string::npos) << c.file << job.log;
        streams.push_back(job.streams.empty() ? "" : job.streams.back());
    }
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_NE(streams[0], streams[1]);
    EXPECT_NE(streams[0], streams[2]);
    EXPECT_NE(streams[1], streams[2]);
    EXPECT_EQ(streams[0], streams[3]);
}

}  // namespace
