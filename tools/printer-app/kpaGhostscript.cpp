// kpaGhostscript.cpp: the PDF and PostScript filter. Ghostscript is found on
// PATH when a job comes, started without a shell with its arguments as a
// vector, and writes PWG raster at the job's resolution, size and colour space
// into a pipe; its messages go to an unnamed temporary file, from which the
// last one becomes the job's reason when it fails. The job's callbacks begin
// only with the first page, so a document Ghostscript cannot read prints
// nothing at all.
#include "kpaGhostscript.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/raster.h>

#include "kpaJob.h"

extern char **environ;

namespace krova::app {
namespace {

// The first executable regular file named `name` in the absolute directories
// of PATH (an empty or relative entry would mean the server's working
// directory); empty when there is none.
std::string FindProgram(const char *name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (!dir.empty() && dir[0] == '/' && ::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// The last non-empty line Ghostscript wrote, for the job's reason.
std::string LastMessage(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20))
            text.append(buf, static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t nl = text.find_last_of('\n');
    std::string line = nl == std::string::npos ? text : text.substr(nl + 1);
    if (line.size() > 200) line.resize(200);
    return line;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the raster pipe
    int err = -1;  // the temporary file of its messages
};

bool Spawn(const std::vector<std::string> &args, Child *child, std::string *why) {
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    FILE *errFile = std::tmpfile();
    if (errFile == nullptr) {
        *why = std::strerror(errno);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return false;
    }
    const int errfd = ::dup(::fileno(errFile));
    std::fclose(errFile);
    if (errfd >= 0) ::fcntl(errfd, F_SETFD, FD_CLOEXEC);

    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    if (errfd >= 0) posix_spawn_file_actions_adddup2(&actions, errfd, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (rc != 0) {
        *why = std::strerror(rc);
        ::close(pipefd[0]);
        if (errfd >= 0) ::close(errfd);
        return false;
    }
    child->pid = pid;
    child->out = pipefd[0];
    child->err = errfd;
    return true;
}

// Waits for the child; its exit status, or -1 when it was ended by a signal.
int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool GhostscriptFilter(pappl_job_t *job, pappl_device_t *device, void *data) {
    const std::string gs = FindProgram("gs");
    if (gs.empty()) {
        FailJob(job, "Ghostscript (the program gs) is not installed: PDF and PostScript jobs cannot be printed");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, INT_MAX, false);
    if (options == nullptr) {
        FailJob(job, "Unable to get the job's print options");
        return false;
    }
    // Rendered at the resolution of the job's print-quality: the pages then
    // come at the header the job's callbacks are given.
    if (HalveResolution(job, options)) HalveHeader(&options->header);
    const cups_page_header2_t want = options->header;
    const std::vector<std::string> args = {
        gs,
        "-q",
        "-dSAFER",
        "-dBATCH",
        "-dNOPAUSE",
        "-sDEVICE=pwgraster",
        "-r" + std::to_string(want.HWResolution[0]) + "x" + std::to_string(want.HWResolution[1]),
        "-g" + std::to_string(want.cupsWidth) + "x" + std::to_string(want.cupsHeight),
        "-dFIXEDMEDIA",
        "-dFitPage",
        "-dcupsColorSpace=" + std::to_string(static_cast<unsigned>(want.cupsColorSpace)),
        "-dcupsBitsPerColor=" + std::to_string(want.cupsBitsPerColor),
        "-sOutputFile=-",
        "-sstdout=%stderr",
        "-f",
        papplJobGetFilename(job),
    };
    Child child;
    std::string why;
    if (!Spawn(args, &child, &why)) {
        const std::string m = "Unable to start Ghostscript (" + gs + "): " + why;
        FailJob(job, m.c_str());
        papplJobDeletePrintOptions(options);
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Ghostscript renders at %ux%u dpi, %ux%u pixels, color space %u, %u bits",
                want.HWResolution[0], want.HWResolution[1], want.cupsWidth, want.cupsHeight,
                static_cast<unsigned>(want.cupsColorSpace), want.cupsBitsPerColor);

    // Rows are handed on in the job's own geometry; a page Ghostscript made a
    // little narrower or shorter is padded with white, a larger one cut.
    const uint8_t white = want.cupsColorSpace == CUPS_CSPACE_K ? 0x00 : 0xFF;
    std::vector<uint8_t> row(want.cupsBytesPerLine);
    std::vector<uint8_t> in;
    // Null when Ghostscript wrote nothing at all (its exit status tells why).
    cups_raster_t *ras = cupsRasterOpen(child.out, CUPS_RASTER_READ);
    bool started = false, ok = true, stoppedEarly = false;
    std::string failure;
    unsigned page = 0;
    cups_page_header2_t got;
    while (ok && ras != nullptr && cupsRasterReadHeader2(ras, &got)) {
        if (papplJobIsCanceled(job)) {
            stoppedEarly = true;
            break;
        }
        if (got.cupsColorSpace != want.cupsColorSpace || got.cupsBitsPerPixel != want.cupsBitsPerPixel ||
            got.cupsBytesPerLine == 0 || got.cupsBytesPerLine > (1u << 20)) {
            failure = "Ghostscript produced raster the printer does not take";
            ok = false;
            stoppedEarly = true;
            break;
        }
        if (!started) {
            if (!StartJob(job, options, device)) {
                ok = false;
                stoppedEarly = true;
                break;
            }
            started = true;
        }
        ++page;
        if (!StartPage(job, options, device, page)) {
            ok = false;
            stoppedEarly = true;
            break;
        }
        in.resize(got.cupsBytesPerLine);
        const size_t copy = got.cupsBytesPerLine < row.size() ? got.cupsBytesPerLine : row.size();
        bool pageOk = true;
        for (unsigned y = 0; y < got.cupsHeight; ++y) {
            if (cupsRasterReadPixels(ras, in.data(), got.cupsBytesPerLine) != got.cupsBytesPerLine) {
                failure = "Ghostscript's raster output ends inside page " + std::to_string(page);
                pageOk = false;
                break;
            }
            if (y >= want.cupsHeight) continue;
            std::memset(row.data(), white, row.size());
            std::memcpy(row.data(), in.data(), copy);
            if (!WriteLine(job, options, device, y, row.data())) {
                pageOk = false;
                break;
            }
        }
        if (pageOk) {
            std::memset(row.data(), white, row.size());
            for (unsigned y = got.cupsHeight; y < want.cupsHeight && pageOk; ++y)
                pageOk = WriteLine(job, options, device, y, row.data());
        }
        if (!EndPage(job, options, device, page) || !pageOk) {
            ok = false;
            stoppedEarly = true;
            break;
        }
        papplJobSetImpressionsCompleted(job, 1);
    }
    if (ras != nullptr) cupsRasterClose(ras);
    ::close(child.out);
    if (stoppedEarly) ::kill(child.pid, SIGTERM);
    const int status = Reap(child.pid);
    if (ok && status != 0) {
        failure = "Ghostscript could not render the document (exit status " + std::to_string(status) + ")";
        const std::string last = child.err >= 0 ? LastMessage(child.err) : std::string();
        if (!last.empty()) failure += ": " + last;
        ok = false;
    }
    if (ok && page == 0 && !papplJobIsCanceled(job)) {
        failure = "The document has no pages";
        ok = false;
    }
    if (child.err >= 0) ::close(child.err);
    if (!failure.empty()) {
        FailJob(job, failure.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
    }
    if (started && !EndJob(job, options, device)) ok = false;
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace krova::app
