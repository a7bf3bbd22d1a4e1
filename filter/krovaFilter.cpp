// krovaFilter.cpp: the CUPS filter's main path (krovaFilter.h): arguments,
// options and PPD choices into job settings, the raster stream page by page
// through the host session, CUPS messages (PAGE:, INFO:, ERROR:) on standard
// error, and the exit status.
#include "krovaFilter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/raster.h>

#include "imxEngine.h"
#include "krovaHost.h"
#include "krovaRaster.h"

#ifndef KROVA_INSTALL_RESOURCE_DIR
#error "KROVA_INSTALL_RESOURCE_DIR: the installed resource directory"
#endif

namespace krova {
namespace {

constexpr const char *kIniName = "rastertokrova.ini";
// 1-bit pages coded ahead at a time (INI key jbigAhead), when the INI file does
// not say: 4, the fewest that code a job's pages as fast as the engine's
// threads can (fewer wait behind a long page, more gain nothing measurable).
constexpr uint32_t kDefaultJbigAhead = 4;

bool Canceled(const FilterRun &run) { return run.cancel != nullptr && *run.cancel != 0; }

// The INI file lies beside the filter program.
std::string IniPathBesideProgram(const char *argv0) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return path + "/" + kIniName;
}

// The filter's own keys in the [KrovaZEVA] section of its INI file (the
// module reads the same section and passes over keys it does not know).
struct FilterKeys {
    std::string jbigEncoder;  // empty: the engine's default
    std::string overlap;      // empty: on
    std::string jbigWorker;   // empty: the engine's default
    std::string jbigAhead;    // empty: kDefaultJbigAhead
};

std::string Trim(const std::string &t) {
    const size_t b = t.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return t.substr(b, t.find_last_not_of(" \t\r") - b + 1);
}

FilterKeys ReadFilterKeys(const std::string &path) {
    FilterKeys keys;
    FILE *f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return keys;
    char buf[1024];
    bool inSection = false;
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        const std::string line = Trim(std::string(buf, strcspn(buf, "\n")));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            inSection = close != std::string::npos && strcasecmp(line.substr(1, close - 1).c_str(), "KrovaZEVA") == 0;
            continue;
        }
        const size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (key == "jbigEncoder") keys.jbigEncoder = value;
        if (key == "overlap") keys.overlap = value;
        if (key == "jbigWorker") keys.jbigWorker = value;
        if (key == "jbigAhead") keys.jbigAhead = value;
    }
    std::fclose(f);
    return keys;
}

// Sleeps up to run.cancelGraceMs, less when a signal (SIGTERM) ends the sleep.
void WaitForCancel(const FilterRun &run) {
    struct timespec left {
        run.cancelGraceMs / 1000, (run.cancelGraceMs % 1000) * 1000000L
    };
    while (!Canceled(run) && nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// CUPS's page accounting: a PAGE: line for each page written.
void PrintPage(void *, int page, uint32_t copies) { std::fprintf(stderr, "PAGE: %d %u\n", page, copies); }

// Every page of the raster stream through the session; false after an error.
// The stream must end right after a whole page: a page header that libcups
// refuses or that the data cuts off is an error, not the end of the job.
bool RunPages(const FilterRun &run, RasterReader &reader, Session &job) {
    cups_page_header2_t h;
    std::vector<uint8_t> line;
    while (!Canceled(run)) {
        const RasterReader::Next next = reader.ReadHeader(&h);
        if (next == RasterReader::Next::End) break;
        if (next == RasterReader::Next::Bad) {
            if (Canceled(run)) break;
            std::fprintf(stderr, "ERROR: Bad or truncated raster page header after page %d\n", job.Pages());
            return false;
        }
        if (!job.StartPage(h)) return false;
        line.resize(h.cupsBytesPerLine);
        bool truncated = false, failed = false;
        uint32_t y = 0;
        for (; y < h.cupsHeight && !Canceled(run); ++y) {
            if (!reader.ReadRow(line.data(), h.cupsBytesPerLine)) {
                truncated = true;
                break;
            }
            if (!job.WriteRow(line.data())) {
                failed = true;
                break;
            }
        }
        // CUPS stops the filters before ours first: its end of data may come
        // just before our SIGTERM. A cut page waits a moment for the signal,
        // so that a user's cancel is not reported as broken data.
        if (truncated && !Canceled(run) && run.cancelGraceMs > 0) WaitForCancel(run);
        const bool cut = truncated || y < h.cupsHeight;
        const bool whole = job.EndPage(cut);
        if (failed || (!whole && !cut)) return false;
        if (Canceled(run) && cut) break;  // a page cut by a cancel was not printed whole
        if (truncated) {
            std::fprintf(stderr, "ERROR: Raster data ends inside page %d\n", job.Pages());
            return false;
        }
        // The PAGE: line (with the copies the printer makes of the page, the
        // job header's count) comes from the session once the page is
        // written: with overlap, after this.
    }
    return true;
}

}  // namespace

int RunFilter(const FilterRun &run) {
    if (run.argc < 6 || run.argc > 7) {
        std::fputs("Usage: rastertokrova job-id user title copies options [file]\n", stderr);
        return 1;
    }
    char **argv = run.argv;
    int fd = run.inFd;
    bool ownFd = false;
    if (run.argc == 7) {
        fd = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
            return 1;
        }
        ownFd = true;
    }
    int status = 1;
    {
        RasterReader reader;
        if (!reader.Open(fd, run.cancel)) {
            std::fputs("ERROR: Unable to read the raster stream\n", stderr);
        } else {
            // Set-up: options, the PPD's choices.
            cups_option_t *options = nullptr;
            const int numOptions = cupsParseOptions(argv[5], 0, &options);
            JobSettings settings = ReadJobSettings(argv[4], numOptions, options, run.ppdPath);
            const std::string optionText = OptionTextWithoutSecrets(numOptions, options);
            cupsFreeOptions(numOptions, options);
            if (!settings.refusal.empty()) {
                // Before any byte of the document is written.
                std::fprintf(stderr, "ERROR: Not printing the job: %s\n", settings.refusal.c_str());
                if (ownFd) ::close(fd);
                return 1;
            }

            const std::string iniPath = run.iniPath.empty() ? IniPathBesideProgram(argv[0]) : run.iniPath;
            if (::access(iniPath.c_str(), R_OK) != 0) {
                // Without it the resources are the installed ones, never a
                // directory relative to wherever the filter was started.
                settings.resourceDir = run.resourceDir != nullptr ? run.resourceDir : KROVA_INSTALL_RESOURCE_DIR;
                std::fprintf(stderr,
                             "WARNING: No configuration file \"%s\"; using the module's defaults and the "
                             "resources in \"%s\"\n",
                             iniPath.c_str(), settings.resourceDir.c_str());
            }

            // The filter's own keys: the JBIG encoder and its coding thread
            // (engine-wide, set before the module starts), overlap and coding
            // ahead.
            const FilterKeys keys = ReadFilterKeys(iniPath);
            if (!keys.jbigEncoder.empty() && ImxEngineSetOption("jbigEncoder", keys.jbigEncoder.c_str()) != 0)
                std::fprintf(stderr, "WARNING: Ignoring jbigEncoder=%s: the engine takes own or reference\n",
                             keys.jbigEncoder.c_str());
            if (!keys.jbigWorker.empty() && ImxEngineSetOption("jbigWorker", keys.jbigWorker.c_str()) != 0)
                std::fprintf(stderr, "WARNING: Ignoring jbigWorker=%s: it takes 1 or 0\n", keys.jbigWorker.c_str());
            bool overlap = true;
            if (keys.overlap == "0") {
                overlap = false;
            } else if (!keys.overlap.empty() && keys.overlap != "1") {
                std::fprintf(stderr, "WARNING: Ignoring overlap=%s: it takes 1 or 0\n", keys.overlap.c_str());
            }

            // Coding ahead needs overlap (the pages coded ahead are those the
            // reading thread is in while the module is on earlier ones), and
            // only the engine's own encoder takes the images.
            uint32_t ahead = kDefaultJbigAhead;
            if (!keys.jbigAhead.empty()) {
                const std::string &v = keys.jbigAhead;
                if (v.size() == 1 && v[0] >= '0' && v[0] <= '8')
                    ahead = static_cast<uint32_t>(v[0] - '0');
                else
                    std::fprintf(stderr, "WARNING: Ignoring jbigAhead=%s: it takes 0 to 8\n", v.c_str());
            }
            if (!overlap || keys.jbigEncoder == "reference") ahead = 0;

            void *host = ImxEngineHostOpen(run.outFd);
            Session job;
            job.SetCancelFlag(run.cancel);
            job.SetOverlap(overlap);
            job.SetJbigAhead(ahead);
            job.SetPageSink(PrintPage, nullptr);
            if (job.Open(settings, run.ppdPath, optionText, iniPath, host)) {
                const bool ok = RunPages(run, reader, job);
                // Shut down (or cancel): after a cancellation or an error the
                // document's resources go through ImoAbort; the job trailer is
                // written in every case.
                const bool canceled = Canceled(run);
                const bool written = canceled || !ok ? job.Abort() : job.Finish();
                if (!written) {
                    status = 1;
                } else if (canceled) {
                    std::fprintf(stderr, "INFO: Job canceled after %d page(s)\n", job.Pages());
                    status = 0;
                } else if (!ok) {
                    status = 1;
                } else if (job.Pages() == 0) {
                    std::fputs("ERROR: No pages found\n", stderr);
                    status = 1;
                } else {
                    std::fprintf(stderr, "INFO: Ready to print (%d page(s))\n", job.Pages());
                    status = 0;
                }
            }
            ImxEngineHostClose(host);
        }
    }
    if (ownFd) ::close(fd);
    return status;
}

}  // namespace krova
