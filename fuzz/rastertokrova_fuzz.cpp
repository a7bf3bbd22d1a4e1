// rastertokrova_fuzz.cpp: the CUPS filter's whole main path in process
// (krova::RunFilter: raster input, job settings, the host session, the output
// module and our engine) on a CUPS raster made of the fuzzer's bytes, read from
// a memory file; the printer stream goes to /dev/null. Headers may hold any
// value and the data may end anywhere. The input's length chooses the
// filter's threads (kThreads), so that every session sees every kind of input
// and each input runs the same way every time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "krovaFilter.h"

#ifndef KROVA_FUZZ_RESOURCE_DIR
#error "KROVA_FUZZ_RESOURCE_DIR: the build's resource directory"
#endif

namespace {

// The INI keys of the filter's threads, by the input's length modulo 3: one
// thread; overlap as shipped (rows read and bands built on one thread while
// the module codes the bands before on another); overlap with two pages' JBIG
// coded ahead.
constexpr const char *kThreads[3] = {"overlap=0\n", "overlap=1\n", "overlap=1\njbigAhead=2\n"};

// An INI file of the filter's own for the run: the build's resources and the
// keys of one entry of kThreads.
std::string MakeIni(const char *threads) {
    char tmpl[] = "/tmp/krovafuzz.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    const std::string path = std::string(tmpl) + "/rastertokrova.ini";
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fprintf(f, "[KrovaZEVA]\nresourceDir=%s\ncmmModule=IMX_HUEKIT\ndpi.x=600\ndpi.y=600\n%s",
                 KROVA_FUZZ_RESOURCE_DIR, threads);
    std::fclose(f);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string ini[3] = {MakeIni(kThreads[0]), MakeIni(kThreads[1]), MakeIni(kThreads[2])};
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0 || devNull < 0) std::abort();
    for (size_t off = 0; off < size;) {
        const ssize_t n = ::write(fd, data + off, size - off);
        if (n <= 0) std::abort();
        off += static_cast<size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);

    char arg0[] = "rastertokrova", job[] = "1", user[] = "fuzz", title[] = "fuzz", copies[] = "1", options[] = "";
    char *argv[] = {arg0, job, user, title, copies, options, nullptr};
    krova::FilterRun run;
    run.argc = 6;
    run.argv = argv;
    run.inFd = fd;
    run.outFd = devNull;
    run.iniPath = ini[size % 3];
    run.cancelGraceMs = 0;
    krova::RunFilter(run);
    ::close(fd);
    return 0;
}
