// krovaFilter.h: the CUPS filter's main path as a function, so that the
// program rastertokrova and the in-process fuzz target run the same code.
#pragma once

#include <csignal>
#include <string>

namespace krova {

struct FilterRun {
    int argc = 0;
    char **argv = nullptr;                          // job user title copies options [file], after the program name
    int inFd = 0;                                   // the raster when argv names no file
    int outFd = 1;                                  // the printer stream
    const char *ppdPath = nullptr;                  // $PPD
    std::string iniPath;                            // the filter's INI file; empty: beside the program
    const char *resourceDir = nullptr;              // used without an INI file; null: the installed one
    const volatile sig_atomic_t *cancel = nullptr;  // set by SIGTERM
    int cancelGraceMs = 250;                        // how long a cut page waits for a cancel to follow
};

// Runs one job: CUPS messages on standard error, the stream on outFd. Returns
// the exit status (0 printed or canceled, 1 failed).
int RunFilter(const FilterRun &run);

}  // namespace krova
