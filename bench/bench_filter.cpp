// bench_filter.cpp: the CUPS filter rastertokrova against CUPS's own raster
// filters on the same multi-page CUPS raster, in one run: rastertopwg (PWG
// raster) and rastertohp (PCL, with CUPS's sample LaserJet PPD). Ours runs as
// built (overlap, the JBIG coding thread and coding ahead on: 1-bit pages coded
// four at a time), with 1-bit pages coded ahead two and three at a time and
// not at all (INI key jbigAhead), with overlap alone (raster reading beside
// the module's thread, JBIG on the module's), with the coding thread alone, and
// on one thread (those three without coding ahead), each a copy of the filter
// with its own INI file. Each run is one whole filter process; the counters are pages per
// second (wall clock), the CPU time of the process (all its threads) per page
// and output bytes per page.
//
// The raster is the bundled sample rendered by cupsfilter with our PPD (1-bit
// black, and 8-bit grey for our halftoning path) when CUPS's tools are
// installed, else the tests' hand-made pages.
//
// The whole chain: cupsfilter (pdftopdf, gstoraster, ours) on a long PDF (the
// sample ten times, made by Ghostscript), against its Ghostscript part alone
// (cupsfilter to CUPS raster, into /dev/null and into a pipe that this process
// drains) and our filter alone on that raster. The stages
// of the chain run at the same time, so the chain should take little more than
// its slower stage. The chain and our filter alone run as built and without the
// coding thread and coding ahead (a PPD copy naming that filter copy).
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/filter/krovaStream.h"
#include "../tests/filter/rasterFiles.h"

namespace {

std::string gDir;
std::string gBuild;
std::string gSource;

bool Exec(const std::string &p) { return ::access(p.c_str(), X_OK) == 0; }

std::string Program(const std::string &name) {
    for (const char *d : {"/usr/sbin", "/usr/bin", "/usr/lib/cups/filter"}) {
        const std::string p = std::string(d) + "/" + name;
        if (Exec(p)) return p;
    }
    return "";
}

int CountPages(const std::string &raster) {
    const int fd = ::open(raster.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    int pages = 0;
    cups_page_header2_t h;
    std::vector<unsigned char> line;
    while (r != nullptr && cupsRasterReadHeader2(r, &h)) {
        line.resize(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine);
        ++pages;
    }
    if (r != nullptr) cupsRasterClose(r);
    ::close(fd);
    return pages;
}

// The raster of `kind` ("K1" or "SW8"): from the sample through cupsfilter, or made here.
std::string MakeRaster(const std::string &kind) {
    const std::string out = gDir + "/" + kind + ".ras";
    const std::string cupsfilter = Program("cupsfilter");
    if (!cupsfilter.empty() && !Program("gstoraster").empty()) {
        const std::string model = kind == "K1" ? "Black" : "Gray";
        // Three copies of the three sample pages: nine pages.
        std::vector<std::string> argv = {cupsfilter,
                                         "-e",
                                         "-p",
                                         gBuild + "/ppd/krova.ppd",
                                         "-m",
                                         "application/vnd.cups-raster",
                                         "-o",
                                         "ColorModel=" + model,
                                         gSource + "/resources/samples/sample.pdf"};
        std::string all;
        for (int i = 0; i < 3; ++i) {
            const krovatest::RunResult r = krovatest::Run(argv, {}, "", gDir);
            if (r.status != 0 || r.out.size() < 4) {
                all.clear();
                break;
            }
            all += i == 0 ? r.out : r.out.substr(4);  // one sync word
        }
        if (!all.empty()) {
            FILE *f = std::fopen(out.c_str(), "wb");
            std::fwrite(all.data(), 1, all.size(), f);
            std::fclose(f);
            return out;
        }
    }
    krovatest::RasterParams s;
    s.pages = 9;
    if (kind == "SW8") {
        s.colorSpace = CUPS_CSPACE_SW;
        s.bitsPerColor = 8;
    }
    krovatest::WriteRaster(out, s);
    return out;
}

// CUPS's sample LaserJet PPD for rastertohp, from the scheduler's driver helper.
std::string LaserJetPpd() {
    const std::string ppd = gDir + "/laserjet.ppd";
    for (const char *driverd : {"/usr/lib/cups/daemon/cups-driverd"}) {
        if (!Exec(driverd)) continue;
        const krovatest::RunResult r = krovatest::Run({driverd, "cat", "drv:///sample.drv/laserjet.ppd"}, {}, "", gDir);
        if (r.status == 0 && r.out.find("*PPD-Adobe") != std::string::npos) {
            FILE *f = std::fopen(ppd.c_str(), "wb");
            std::fwrite(r.out.data(), 1, r.out.size(), f);
            std::fclose(f);
            return ppd;
        }
    }
    return "";
}

// Sets key=value in INI text, in place of the key's line when there is one.
void SetKey(std::string &ini, const std::string &key, const std::string &value) {
    const size_t k = ini.find("\n" + key + "=");
    if (k != std::string::npos) ini.erase(k + 1, ini.find('\n', k + 1) - k);
    ini += key + "=" + value + "\n";
}

// A copy of our filter with an INI file of its own: the build's, with
// `overlap` and `jbigWorker` set, and `jbigAhead` unless it is empty.
std::string OurFilterWith(const std::string &overlap, const std::string &worker, const std::string &ahead = "") {
    const std::string d = gDir + "/overlap" + overlap + "-worker" + worker + "-ahead" + ahead;
    ::mkdir(d.c_str(), 0755);
    std::system(("cp '" + gBuild + "/bin/rastertokrova' '" + d + "/'").c_str());
    std::string ini = krovatest::ReadFile(gBuild + "/bin/rastertokrova.ini");
    SetKey(ini, "overlap", overlap);
    SetKey(ini, "jbigWorker", worker);
    if (!ahead.empty()) SetKey(ini, "jbigAhead", ahead);
    FILE *f = std::fopen((d + "/rastertokrova.ini").c_str(), "wb");
    std::fwrite(ini.data(), 1, ini.size(), f);
    std::fclose(f);
    return d + "/rastertokrova";
}

// A copy of our PPD whose filter line names `filter` instead of the build's.
std::string PpdFor(const std::string &filter) {
    std::string ppd = krovatest::ReadFile(gBuild + "/ppd/krova.ppd");
    const std::string built = gBuild + "/bin/rastertokrova";
    const size_t k = ppd.find(built);
    if (k != std::string::npos) ppd.replace(k, built.size(), filter);
    const std::string path = filter.substr(0, filter.rfind('/')) + "/krova.ppd";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(ppd.data(), 1, ppd.size(), f);
    std::fclose(f);
    return path;
}

// The sample ten times over in one PDF (Ghostscript's pdfwrite); empty without gs.
std::string LongPdf() {
    const std::string gs = Program("gs");
    if (gs.empty()) return "";
    const std::string out = gDir + "/long.pdf";
    std::vector<std::string> argv = {gs, "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-o", out};
    for (int i = 0; i < 10; ++i) argv.push_back(gSource + "/resources/samples/sample.pdf");
    const krovatest::RunResult r = krovatest::Run(argv, {}, "", gDir);
    return r.status == 0 ? out : "";
}

// One cupsfilter run per iteration: `mime` is the output type (ours, or CUPS
// raster for the Ghostscript part alone).
void BM_Chain(benchmark::State &state, std::string cupsfilter, std::string ppd, std::string pdf, std::string mime,
              int pages) {
    const std::string runDir = gDir + "/chain-" + std::to_string(::getpid());
    ::mkdir(runDir.c_str(), 0755);
    for (auto _ : state) {
        std::vector<std::string> argv = {cupsfilter, "-e", "-p", ppd};
        if (!mime.empty()) {
            argv.push_back("-m");
            argv.push_back(mime);
        }
        argv.push_back(pdf);
        // Into /dev/null: the Ghostscript part's raster of the 30 pages is near
        // 1 GB, and writing it into a file would be a stage of its own.
        const pid_t pid = krovatest::Start(argv, {}, "", runDir, -1, "/dev/null");
        int st = 0;
        waitpid(pid, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError(("cupsfilter failed; see " + runDir + "/stderr").c_str());
            break;
        }
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The Ghostscript part with its raster going into a pipe, as it does in the
// chain, drained by this process with the pipe buffer our filter asks for (1
// MiB). Into /dev/null its writes cost nothing; into the next filter every byte
// of the near 1 GB is copied through the pipe, which makes this the stage's
// time in the chain.
void BM_ChainPiped(benchmark::State &state, std::string cupsfilter, std::string ppd, std::string pdf, int pages) {
    const std::string runDir = gDir + "/piped-" + std::to_string(::getpid());
    ::mkdir(runDir.c_str(), 0755);
    const std::string fifo = runDir + "/raster.fifo";
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        state.SkipWithError("mkfifo failed");
        return;
    }
    for (auto _ : state) {
        std::thread drain([&fifo] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            std::vector<char> buf(size_t(1) << 20);
            for (;;) {
                const ssize_t n = ::read(fd, buf.data(), buf.size());
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            ::close(fd);
        });
        const pid_t pid = krovatest::Start({cupsfilter, "-e", "-p", ppd, "-m", "application/vnd.cups-raster", pdf}, {},
                                           "", runDir, -1, fifo.c_str());
        int st = 0;
        if (pid > 0) {
            waitpid(pid, &st, 0);
        } else {
            // No writer came: open the other end here so that the drain's open returns.
            const int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (w >= 0) ::close(w);
        }
        drain.join();
        if (pid <= 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError(("cupsfilter failed; see " + runDir + "/stderr").c_str());
            break;
        }
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Filter(benchmark::State &state, std::string program, std::string ppd, std::string raster, int pages) {
    const std::string runDir = gDir + "/run-" + std::to_string(::getpid());
    ::mkdir(runDir.c_str(), 0755);
    uint64_t bytes = 0;
    double cpu = 0;  // seconds of the filter processes, user and system
    for (auto _ : state) {
        const pid_t pid = krovatest::Start(
            {program, "1", "bench", "bench", "1", "", raster},
            ppd.empty() ? std::vector<std::string>{} : std::vector<std::string>{"PPD=" + ppd}, "", runDir);
        int st = 0;
        struct rusage ru {};
        wait4(pid, &st, 0, &ru);
        cpu +=
            double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
            state.SkipWithError((program + " failed; see " + runDir + "/stderr").c_str());
            break;
        }
        struct stat sb {};
        ::stat((runDir + "/stdout").c_str(), &sb);
        bytes = uint64_t(sb.st_size);
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(double(pages) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes_per_page"] = double(bytes) / double(pages > 0 ? pages : 1);
    state.counters["cpu_ms_per_page"] =
        1000.0 * cpu / (double(pages > 0 ? pages : 1) * double(state.iterations() > 0 ? state.iterations() : 1));
}

}  // namespace

// The build directory holds this program in bin/; its CMakeCache.txt names the sources.
void FindDirs() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    for (int i = 0; i < 2; ++i) p = p.substr(0, p.rfind('/'));
    gBuild = std::getenv("IMO_BUILD_DIR") != nullptr ? std::getenv("IMO_BUILD_DIR") : p;
    if (const char *s = std::getenv("IMO_SOURCE_DIR")) {
        gSource = s;
        return;
    }
    const std::string cache = krovatest::ReadFile(gBuild + "/CMakeCache.txt");
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    const size_t k = cache.find(key);
    if (k != std::string::npos) gSource = cache.substr(k + key.size(), cache.find('\n', k) - k - key.size());
}

int main(int argc, char **argv) {
    FindDirs();
    char tmpl[] = "/tmp/krovabench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    gDir = tmpl;

    const std::string ours = gBuild + "/bin/rastertokrova";
    const std::string ourPpd = gBuild + "/ppd/krova.ppd";
    const std::string pwg = Program("rastertopwg");
    const std::string hp = Program("rastertohp");
    const std::string hpPpd = hp.empty() ? "" : LaserJetPpd();

    for (const std::string kind : {"K1", "SW8"}) {
        const std::string raster = MakeRaster(kind);
        const int pages = CountPages(raster);
        std::fprintf(stderr, "raster %s: %d pages, %s\n", kind.c_str(), pages, raster.c_str());
        auto add = [&](const std::string &name, const std::string &prog, const std::string &ppd) {
            benchmark::RegisterBenchmark(("filter/" + kind + "/" + name).c_str(), BM_Filter, prog, ppd, raster, pages)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        };
        if (Exec(ours)) {
            add("rastertokrova", ours, ourPpd);
            add("rastertokrova-ahead0", OurFilterWith("1", "1", "0"), ourPpd);
            add("rastertokrova-ahead2", OurFilterWith("1", "1", "2"), ourPpd);
            add("rastertokrova-ahead3", OurFilterWith("1", "1", "3"), ourPpd);
            add("rastertokrova-overlap", OurFilterWith("1", "0", "0"), ourPpd);
            add("rastertokrova-worker", OurFilterWith("0", "1", "0"), ourPpd);
            add("rastertokrova-single", OurFilterWith("0", "0", "0"), ourPpd);
        }
        if (!pwg.empty()) add("rastertopwg", pwg, "");
        if (!hp.empty() && !hpPpd.empty() && kind == "K1") add("rastertohp", hp, hpPpd);
    }
    // The whole chain on a long PDF, and its stages alone.
    const std::string cupsfilter = Program("cupsfilter");
    const std::string pdf = cupsfilter.empty() || Program("gstoraster").empty() ? "" : LongPdf();
    if (!pdf.empty() && Exec(ours)) {
        // The Ghostscript part's raster, for our filter alone.
        const krovatest::RunResult r =
            krovatest::Run({cupsfilter, "-e", "-p", ourPpd, "-m", "application/vnd.cups-raster", pdf}, {}, "", gDir);
        const std::string raster = gDir + "/long.ras";
        FILE *f = std::fopen(raster.c_str(), "wb");
        std::fwrite(r.out.data(), 1, r.out.size(), f);
        std::fclose(f);
        const int pages = CountPages(raster);
        std::fprintf(stderr, "long PDF: %d pages, %s\n", pages, pdf.c_str());
        auto reg = [](const std::string &name, auto fn) {
            benchmark::RegisterBenchmark(("chain/" + name).c_str(), fn)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(3.0);
        };
        const std::string noWorker = OurFilterWith("1", "0", "0");
        const std::string noWorkerPpd = PpdFor(noWorker);
        reg("cupsfilter-pdf-to-krova",
            [=](benchmark::State &st) { BM_Chain(st, cupsfilter, ourPpd, pdf, "printer/x", pages); });
        reg("cupsfilter-pdf-to-krova-noworker",
            [=](benchmark::State &st) { BM_Chain(st, cupsfilter, noWorkerPpd, pdf, "printer/x", pages); });
        reg("cupsfilter-pdf-to-raster",
            [=](benchmark::State &st) { BM_Chain(st, cupsfilter, ourPpd, pdf, "application/vnd.cups-raster", pages); });
        reg("cupsfilter-pdf-to-raster-piped",
            [=](benchmark::State &st) { BM_ChainPiped(st, cupsfilter, ourPpd, pdf, pages); });
        reg("rastertokrova-alone", [=](benchmark::State &st) { BM_Filter(st, ours, ourPpd, raster, pages); });
        reg("rastertokrova-alone-noworker",
            [=](benchmark::State &st) { BM_Filter(st, noWorker, ourPpd, raster, pages); });
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + gDir + "'").c_str());
    return 0;
}
