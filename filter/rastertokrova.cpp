// rastertokrova.cpp: the CUPS filter for Krova ZEVA printers.
//
//   rastertokrova job user title copies options [file]
//
// Reads CUPS raster (the file, or standard input) and writes the printer stream
// on standard output through the host library krovahost (krovaHost.h), the
// imokrova output module and our imaging engine (libimxengine). Messages go to
// standard error with CUPS's prefixes.
//
//   set-up      options and PPD choices -> job settings, the engine host on
//               standard output, Session::Open
//   pages       each raster page header -> Session::StartPage, its rows ->
//               Session::WriteRow, Session::EndPage
//   shut down   Session::Finish, or Session::Abort after an error or a cancel
//   cancel      SIGTERM only sets a flag; the row loop sees it, ends the page,
//               the document is aborted and the job trailer still written (exit 0)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/raster.h>

#include "imxEngine.h"
#include "krovaHost.h"

namespace {

constexpr const char *kIniName = "rastertokrova.ini";

volatile sig_atomic_t gCanceled = 0;

extern "C" void CancelJob(int) { gCanceled = 1; }

// The INI file lies beside the filter program.
std::string IniPathBesideProgram(const char *argv0) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return path + "/" + kIniName;
}

// Every page of the raster stream through the session; false after an error.
bool RunPages(cups_raster_t *ras, krova::Session &job) {
    cups_page_header2_t h;
    std::vector<uint8_t> line;
    while (!gCanceled && cupsRasterReadHeader2(ras, &h)) {
        if (!job.StartPage(h)) return false;
        line.resize(h.cupsBytesPerLine);
        bool truncated = false, failed = false;
        for (uint32_t y = 0; y < h.cupsHeight && !gCanceled; ++y) {
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                truncated = true;
                break;
            }
            if (!job.WriteRow(line.data())) {
                failed = true;
                break;
            }
        }
        const bool whole = job.EndPage(truncated);
        if (failed || (!whole && !truncated)) return false;
        if (truncated) {
            std::fprintf(stderr, "ERROR: Raster data ends inside page %d\n", job.Pages());
            return false;
        }
        std::fprintf(stderr, "PAGE: %d 1\n", job.Pages());
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- main

int main(int argc, char *argv[]) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertokrova job-id user title copies options [file]\n", stderr);
        return 1;
    }

    // Cancel: SIGTERM sets a flag and nothing else.
    struct sigaction sa{};
    sa.sa_handler = CancelJob;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int fd = 0;
    if (argc == 7 && (fd = ::open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        std::fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
        return 1;
    }
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (ras == nullptr) {
        std::fputs("ERROR: Unable to read the raster stream\n", stderr);
        return 1;
    }

    // Set-up: options, the PPD's choices.
    cups_option_t *options = nullptr;
    const int numOptions = cupsParseOptions(argv[5], 0, &options);
    const char *ppdPath = std::getenv("PPD");
    const krova::JobSettings settings = krova::ReadJobSettings(argv[4], numOptions, options, ppdPath);
    const std::string optionText = krova::OptionTextWithoutSecrets(numOptions, options);
    cupsFreeOptions(numOptions, options);

    const std::string iniPath = IniPathBesideProgram(argv[0]);
    if (::access(iniPath.c_str(), R_OK) != 0)
        std::fprintf(stderr, "WARNING: No configuration file \"%s\"; using the module's defaults\n",
                     iniPath.c_str());

    void *host = ImxEngineHostOpen(STDOUT_FILENO);
    krova::Session job;
    job.SetCancelFlag(&gCanceled);
    if (!job.Open(settings, ppdPath, optionText, iniPath, host)) {
        ImxEngineHostClose(host);
        cupsRasterClose(ras);
        if (fd != 0) ::close(fd);
        return 1;
    }

    const bool ok = RunPages(ras, job);

    // Shut down (or cancel): after a cancellation or an error the document's
    // resources go through ImoAbort; the job trailer is written in every case.
    const bool canceled = gCanceled != 0;
    const bool written = canceled || !ok ? job.Abort() : job.Finish();
    ImxEngineHostClose(host);
    cupsRasterClose(ras);
    if (fd != 0) ::close(fd);

    if (!written) return 1;
    if (canceled) {
        std::fprintf(stderr, "INFO: Job canceled after %d page(s)\n", job.Pages());
        return 0;
    }
    if (!ok) return 1;
    if (job.Pages() == 0) {
        std::fputs("ERROR: No pages found\n", stderr);
        return 1;
    }
    std::fprintf(stderr, "INFO: Ready to print (%d page(s))\n", job.Pages());
    return 0;
}
