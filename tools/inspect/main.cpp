// main.cpp: krova-inspect, the printer stream inspector.
//   krova-inspect [--json] [--png DIR] [--pbm DIR] [--width N] FILE
// Checks the stream strictly, prints a summary (or JSON) and writes every page's
// planes as image files. Exit 0 when the stream is well formed, 1 on the first
// fault (one message with its byte offset), 2 on a usage or file error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inspectCore.h"

namespace {

// Runs one inspection from the command line to the exit code. main parses the options, ReadAll
// loads the entire input into memory, and Inspect fills the Job from which both the report and the
// image files are taken. The report goes to stdout before the images are written, and messages go
// to stderr, so they do not mix with the JSON. A failed image does not stop the loop; it only
// turns the exit code into 2. Usage returns 2 itself, so main can end with its result on a bad
// argument.
int Usage() {
    std::fprintf(stderr,
                 "usage: krova-inspect [--json] [--png DIR] [--pbm DIR] [--width N] FILE\n"
                 "  --json      print the summary as JSON\n"
                 "  --png DIR   write each page's planes as DIR/page-NNN-plane-P.png\n"
                 "  --pbm DIR   write them as PBM files\n"
                 "  --width N   width in pixels of uncompressed bands (they carry none)\n");
    return 2;
}

// Appends blocks of up to 64 KB until read returns 0, so a pipe works as well as a regular file.
// On failure *out may already hold the part read so far.
bool ReadAll(const char *path, std::vector<uint8_t> *out) {
    // The path "-" means standard input, which is left open; only a descriptor opened here is
    // closed.
    const int fd = std::strcmp(path, "-") == 0 ? 0 : ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal can interrupt the read before data arrives; that is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (fd != 0) ::close(fd);
            return false;
        }
        if (n == 0) break;
        out->insert(out->end(), buf, buf + n);
    }
    if (fd != 0) ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    std::string pngDir, pbmDir;
    krova::inspect::Options opts;
    const char *file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            json = true;
        } else if ((a == "--png" || a == "--pbm" || a == "--width") && i + 1 < argc) {
            // An option that comes last without its value does not get here: it falls to the
            // unknown-option branch and ends in Usage.
            const std::string v = argv[++i];
            if (a == "--png")
                pngDir = v;
            else if (a == "--pbm")
                pbmDir = v;
            else {
                char *end = nullptr;
                errno = 0;
                const unsigned long w = std::strtoul(v.c_str(), &end, 10);
                // Refuses overflow, a value without digits, trailing text as in "600px", zero, and
                // widths above maxWidth. The limit is tested before the value is narrowed to
                // uint32_t.
                if (errno || end == v.c_str() || *end || w == 0 || w > opts.maxWidth) return Usage();
                opts.rawWidth = uint32_t(w);
            }
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return Usage();
        } else if (file == nullptr) {
            // A lone "-" arrives here too, since the option test wants more than one character.
            file = argv[i];
        } else {
            return Usage();
        }
    }
    if (file == nullptr) return Usage();
    // Planes are decoded only when there is a directory to write them to.
    opts.decode = !pngDir.empty() || !pbmDir.empty();

    std::vector<uint8_t> data;
    if (!ReadAll(file, &data)) {
        std::fprintf(stderr, "krova-inspect: %s: %s\n", file, std::strerror(errno));
        return 2;
    }
    krova::inspect::Job job;
    krova::inspect::Error err;
    // Nothing has gone to stdout yet, so a malformed stream gives no partial report.
    if (!krova::inspect::Inspect(data.data(), data.size(), opts, &job, &err)) {
        std::fprintf(stderr, "krova-inspect: %s: %s\n", file, krova::inspect::FormatError(err).c_str());
        return 1;
    }
    const std::string out = json ? krova::inspect::Json(job) : krova::inspect::Summary(job);
    std::fwrite(out.data(), 1, out.size(), stdout);

    int rc = 0;
    bool noWidth = false;
    for (size_t p = 0; p < job.pages.size(); ++p) {
        const krova::inspect::Page &pg = job.pages[p];
        // Only remembered here, so that many such pages give one message after the loop.
        if (opts.decode && pg.mode == krova::inspect::DataMode::Raw && opts.rawWidth == 0) noWidth = true;
        for (size_t k = 0; k < pg.images.size(); ++k) {
            char name[64];
            // Pages count from 1 and planes from 0: the first is /page-001-plane-0. The leading
            // slash joins the name to the directory.
            std::snprintf(name, sizeof name, "/page-%03zu-plane-%zu", p + 1, k);
            std::string e;
            if (!pngDir.empty() && !krova::inspect::WritePng(pngDir + name + ".png", pg.images[k], &e)) {
                std::fprintf(stderr, "krova-inspect: %s\n", e.c_str());
                rc = 2;
            }
            if (!pbmDir.empty() && !krova::inspect::WritePbm(pbmDir + name + ".pbm", pg.images[k], &e)) {
                std::fprintf(stderr, "krova-inspect: %s\n", e.c_str());
                rc = 2;
            }
        }
    }
    if (noWidth) {
        std::fprintf(stderr, "krova-inspect: uncompressed bands carry no width; give --width N to decode them\n");
        rc = 2;
    }
    return rc;
}
