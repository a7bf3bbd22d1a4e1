// fuzzText: what the file-reading fuzz targets share: an input written as a
// file that the file layer and libcups open by name (an anonymous memory file
// reached through /proc/self/fd), and the check that every text field of a
// configuration record ends within the field.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "imoConfig.h"

namespace fuzz {

// An anonymous file holding the given bytes; Path() names it while it lives.
class MemFile {
public:
    explicit MemFile(std::string_view bytes) {
        fd_ = memfd_create("fuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                close(fd_);
                fd_ = -1;
                return;
            }
            done += static_cast<size_t>(n);
        }
        std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd_);
    }
    ~MemFile() {
        if (fd_ >= 0) close(fd_);
    }
    MemFile(const MemFile &) = delete;
    MemFile &operator=(const MemFile &) = delete;

    bool Ok() const { return fd_ >= 0; }
    const char *Path() const { return path_; }

private:
    int fd_ = -1;
    char path_[48] = {};
};

// Stops the run when a text field of the record has no terminator.
inline void CheckTextFields(const ImoConfig &cfg) {
    if (memchr(cfg.cHalftone, 0, sizeof cfg.cHalftone) == nullptr ||
        memchr(cfg.cProfile, 0, sizeof cfg.cProfile) == nullptr ||
        memchr(cfg.cMedia, 0, sizeof cfg.cMedia) == nullptr ||
        memchr(cfg.cCmmModule, 0, sizeof cfg.cCmmModule) == nullptr ||
        memchr(cfg.cRscDir, 0, sizeof cfg.cRscDir) == nullptr) {
        std::fprintf(stderr, "fuzz: a text field of the configuration record has no terminator\n");
        std::abort();
    }
}

}  // namespace fuzz
