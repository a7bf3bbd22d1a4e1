// rastertokrova.cpp: the CUPS filter for Krova ZEVA printers.
//
//   rastertokrova job user title copies options [file]
//
// Reads CUPS raster (the file, or standard input) and writes the printer stream
// on standard output through the host library krovahost (krovaHost.h), the
// imokrova output module and our imaging engine (libimxengine). The job itself
// runs in krova::RunFilter (krovaFilter.cpp); this file owns the process: its
// signals and its environment.
//
//   cancel      SIGTERM only sets a flag; the row loop sees it, ends the page,
//               the document is aborted and the job trailer still written (exit 0)
//   file size   SIGXFSZ is ignored, so that a write past a file-size limit fails
//               with EFBIG and is reported as an error instead of killing the filter
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#include "krovaFilter.h"

namespace {

volatile sig_atomic_t gCanceled = 0;

extern "C" void CancelJob(int) { gCanceled = 1; }

}  // namespace

int main(int argc, char *argv[]) {
    struct sigaction sa {};
    sa.sa_handler = CancelJob;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    krova::FilterRun run;
    run.argc = argc;
    run.argv = argv;
    run.inFd = STDIN_FILENO;
    run.outFd = STDOUT_FILENO;
    run.ppdPath = std::getenv("PPD");
    run.cancel = &gCanceled;
    return krova::RunFilter(run);
}
