// bench_printerApp.cpp: pages per second through the printer application
// (krova-printer-app on a loopback port, a file:// device, jobs sent with
// libcups) against the filter rastertokrova on the same PWG raster, for the
// 1-bit and the 8-bit raster type. The raster is the bundled sample rendered
// by Ghostscript at 600 dpi (three copies of its three pages).
//
// Counters: pages_per_s (wall clock, from the request to the job's end) and
// peak_rss_kB: for the filter the process's peak resident set, for the
// application the growth of its peak resident set over the whole run (what
// jobs added on top of the server as it was), and server_peak_rss_kB the
// server's own peak.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cups/cups.h>

#include "../tests/filter/krovaStream.h"
#include "../tests/support/testNet.h"

namespace {

// Filled in by main before any benchmark runs: the scratch directory, the build tree and the
// source tree, the last staying empty when the CMake cache does not name it.
std::string gDir, gBuild, gSource;
int gPort = 0;
// Process id of the running server; -1 while there is none, which StopServer relies on.
pid_t gServer = -1;

// Number after key in the process's /proc status, or -1 when the key is absent. atol skips the
// padding and stops at the unit, so "VmHWM:   51200 kB" gives 51200.
long StatusKb(pid_t pid, const char *key) {
    const std::string s = krovatest::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = s.find(key);
    return at == std::string::npos ? -1 : std::atol(s.c_str() + at + std::strlen(key));
}

using imotest::FreePort;

// Valid only once StartServer has chosen gPort.
std::string Uri() { return "ipp://127.0.0.1:" + std::to_string(gPort) + "/ipp/print/krova"; }

// Starts the application in the scratch directory, waits until it accepts connections, then adds
// the printer "krova" whose output goes to gDir/out. True only when the add command exits with 0.
// On a later failure gServer may already be set, so the caller still has to call StopServer.
bool StartServer() {
    // The process id keeps the program's name distinct between runs; the server and the add
    // command below are both started through this one link.
    const std::string self = gDir + "/kpa-bench-" + std::to_string(::getpid());
    if (::symlink((gBuild + "/bin/krova-printer-app").c_str(), self.c_str()) != 0) return false;
    ::mkdir((gDir + "/out").c_str(), 0755);
    ::mkdir((gDir + "/spool").c_str(), 0700);
    ::mkdir((gDir + "/server").c_str(), 0755);
    gPort = FreePort();
    gServer = krovatest::Start(
        {self, "server", "-o", "server-port=" + std::to_string(gPort), "-o", "spool-directory=" + gDir + "/spool", "-o",
         "log-level=warn", "-o", "log-file=" + gDir + "/app.log"},
        {}, "", gDir + "/server");
    // The port opens some time after the process starts, so connecting is retried: 250 tries with
    // 20 ms pauses make 5 s of sleeping, plus up to 200 ms for each connection attempt.
    for (int i = 0; i < 250; ++i) {
        http_t *h = httpConnect2("127.0.0.1", gPort, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 0, 200, nullptr);
        if (h != nullptr) {
            httpClose(h);
            ::mkdir((gDir + "/add").c_str(), 0755);
            const krovatest::RunResult r =
                krovatest::Run({self, "add", "-d", "krova", "-m", "krova_zeva", "-v", "file://" + gDir + "/out"}, {},
                               "", gDir + "/add");
            return r.status == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Ends the server and reaps it. The guard matters because kill with -1 or 0 would signal a whole
// set of processes instead of one; resetting gServer makes a second call do nothing.
void StopServer() {
    if (gServer <= 0) return;
    ::kill(gServer, SIGTERM);
    ::waitpid(gServer, nullptr, 0);
    gServer = -1;
}

// One job: the raster with the attributes of its type; true when it completed.
bool PrintJob(const std::string &data, bool gray) {
    http_t *http = httpConnect2("127.0.0.1", gPort, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (http == nullptr) return false;
    ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri().c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    ippAddString(req, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr, gray ? "monochrome" : "bi-level");
    // Stays 0 when sending fails or the reply has no job-id; the polling loop is then skipped and
    // the function returns false.
    int id = 0;
    // Chunked, as ipptool sends documents.
    if (cupsSendRequest(http, req, "/ipp/print/krova", CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE &&
        cupsWriteRequestData(http, data.data(), data.size()) == HTTP_STATUS_CONTINUE) {
        if (ipp_t *resp = cupsGetResponse(http, "/ipp/print/krova")) {
            if (ipp_attribute_t *a = ippFindAttribute(resp, "job-id", IPP_TAG_INTEGER)) id = ippGetInteger(a, 0);
            ippDelete(resp);
        }
    }
    // cupsSendRequest leaves the request with the caller, whereas cupsDoRequest below frees the
    // one it is given, so q is not deleted.
    ippDelete(req);
    int state = 0;
    // Job states from cancelled upwards (cancelled, aborted, completed) are final; lower ones are
    // still pending, held, processing or stopped. The 2 ms pause between polls bounds how finely a
    // job's end is timed.
    while (id > 0 && state < IPP_JSTATE_CANCELED) {
        ipp_t *q = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(q, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, Uri().c_str());
        ippAddInteger(q, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        ipp_t *resp = cupsDoRequest(http, q, "/ipp/print/krova");
        if (resp == nullptr) break;
        if (ipp_attribute_t *a = ippFindAttribute(resp, "job-state", IPP_TAG_ENUM)) state = ippGetInteger(a, 0);
        ippDelete(resp);
        if (state < IPP_JSTATE_CANCELED) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    httpClose(http);
    return state == IPP_JSTATE_COMPLETED;
}

// The raster is read before the timed loop, so the time covers sending the job and waiting for its
// end, not loading the file.
void BM_App(benchmark::State &state, std::string raster, bool gray, int pages) {
    const std::string data = krovatest::ReadFile(raster);
    // The kernel's peak only rises, so the difference taken after the loop is 0 when no job pushed
    // the server beyond the peak it already had.
    const long before = StatusKb(gServer, "VmHWM:");
    for (auto _ : state) {
        if (!PrintJob(data, gray)) {
            state.SkipWithError("the job did not complete");
            break;
        }
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_kB"] = double(StatusKb(gServer, "VmHWM:") - before);
    state.counters["server_peak_rss_kB"] = double(StatusKb(gServer, "VmHWM:"));
}

// Each iteration is a fresh filter process, so its start-up counts in the time. The raster type
// needs no argument, since it is carried by the file itself.
void BM_Filter(benchmark::State &state, std::string raster, int pages) {
    const std::string runDir = gDir + "/filter";
    ::mkdir(runDir.c_str(), 0755);
    long rss = 0;
    for (auto _ : state) {
        // Arguments in the CUPS filter order: job, user, title, copies, options, file. The PPD is
        // passed through the environment.
        const pid_t pid = krovatest::Start({gBuild + "/bin/rastertokrova", "1", "bench", "bench", "1", "", raster},
                                           {"PPD=" + gBuild + "/ppd/krova.ppd"}, "", runDir);
        int st = 0;
        rusage ru{};
        ::wait4(pid, &st, 0, &ru);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError("rastertokrova failed");
            break;
        }
        // wait4 reports the usage of this one child, in kB on Linux; the counter shows the last
        // iteration's value.
        rss = ru.ru_maxrss;
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_kB"] = double(rss);
}

// The sample at 600 dpi through Ghostscript's PWG raster device, three times.
std::string MakeRaster(bool gray) {
    const std::string one = gDir + (gray ? "/one-sgray8.pwg" : "/one-black1.pwg");
    const std::string out = gDir + (gray ? "/sgray8.pwg" : "/black1.pwg");
    ::mkdir((gDir + "/gs").c_str(), 0755);
    // 5100 x 6600 dots at 600 dpi is a page of 8.5 x 11 inches.
    const krovatest::RunResult r =
        krovatest::Run({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pwgraster", "-r600",
                        "-g5100x6600", "-dFIXEDMEDIA", gray ? "-dcupsColorSpace=18" : "-dcupsColorSpace=3",
                        gray ? "-dcupsBitsPerColor=8" : "-dcupsBitsPerColor=1", "-sOutputFile=" + one,
                        gSource + "/resources/samples/sample.pdf"},
                       {}, "", gDir + "/gs");
    if (r.status != 0) return "";
    const std::string data = krovatest::ReadFile(one);
    // Without this check substr(4) would throw on a shorter file.
    if (data.size() < 4) return "";
    std::string all = data;
    // A raster stream begins with a single 4-byte sync word, so the repeats leave theirs out: a
    // file of n bytes becomes 3n - 8.
    for (int i = 0; i < 2; ++i) all += data.substr(4);  // one sync word
    FILE *f = std::fopen(out.c_str(), "wb");
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    // Drops the program's name and its directory: /b/bench/prog becomes /b. The "." fallback has
    // no slash and stays as it is.
    for (int i = 0; i < 2; ++i) p = p.substr(0, p.rfind('/'));
    gBuild = std::getenv("IMO_BUILD_DIR") != nullptr ? std::getenv("IMO_BUILD_DIR") : p;
    const std::string cache = krovatest::ReadFile(gBuild + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    const size_t k = cache.find(key);
    // Takes the text between the key and the end of its line; MakeRaster finds the sample PDF
    // below this path.
    if (k != std::string::npos) gSource = cache.substr(k + key.size(), cache.find('\n', k) - k - key.size());
    char tmpl[] = "/tmp/kpabench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    gDir = tmpl;
    if (::access((gBuild + "/bin/krova-printer-app").c_str(), X_OK) != 0 || ::access("/usr/bin/gs", X_OK) != 0) {
        std::fprintf(stderr, "krova-printer-app or Ghostscript missing: nothing to measure\n");
        return 0;
    }
    if (!StartServer()) {
        std::fprintf(stderr, "the printer application did not start\n");
        StopServer();
        return 1;
    }
    for (const bool gray : {false, true}) {
        const std::string raster = MakeRaster(gray);
        // A type whose raster could not be made is left out, and the other is still measured.
        if (raster.empty()) continue;
        const std::string kind = gray ? "sgray_8" : "black_1";
        // The 9 is the pages per job, three copies of three pages, and must match what MakeRaster
        // writes or pages_per_s is wrong.
        benchmark::RegisterBenchmark(("printerApp/" + kind + "/app").c_str(), BM_App, raster, gray, 9)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark(("printerApp/" + kind + "/rastertokrova").c_str(), BM_Filter, raster, 9)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Only after the last benchmark, as BM_App needs the server, and before its spool and log
    // directory is removed.
    StopServer();
    std::error_code ec;
    // Setting KPA_BENCH_KEEP to any value, even an empty one, keeps the rasters, log and output
    // for inspection.
    if (std::getenv("KPA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(gDir, ec);
    return 0;
}
