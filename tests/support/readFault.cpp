// readFault: the read(2) wrapper behind readFault.h. Tests arm one fault at a
// time from their own thread; the state is atomic so that reads on other
// threads only ever see it whole or not at all.
#include "readFault.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace {

std::atomic<int> gFault{0};  // a ReadFault
std::atomic<dev_t> gDev{0};
std::atomic<ino_t> gIno{0};
std::atomic<size_t> gLimit{0};
std::atomic<int> gReads{0};  // reads of the armed file so far
std::atomic<int> gHits{0};

using ReadFn = ssize_t (*)(int, void *, size_t);

ssize_t PassThrough(int fd, void *buf, size_t count) {
    static ReadFn next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    if (next != nullptr) return next(fd, buf, count);
    return syscall(SYS_read, fd, buf, count);
}

bool OnArmedFile(int fd) {
    struct stat st {};
    int saved = errno;
    bool on = fstat(fd, &st) == 0 && st.st_dev == gDev.load() && st.st_ino == gIno.load();
    errno = saved;
    return on;
}

}  // namespace

// Visible, so that shared libraries of the program (the engine's) bind to it.
extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void *buf, size_t count) {
    auto fault = static_cast<imotest::ReadFault>(gFault.load());
    if (fault == imotest::ReadFault::kNone || !OnArmedFile(fd)) return PassThrough(fd, buf, count);
    int nth = gReads.fetch_add(1);
    size_t limit = gLimit.load();
    switch (fault) {
    case imotest::ReadFault::kShortThenEnd:
        gHits.fetch_add(1);
        if (nth > 0) return 0;
        return PassThrough(fd, buf, count < limit ? count : limit);
    case imotest::ReadFault::kPartial:
        if (count <= limit) return PassThrough(fd, buf, count);
        gHits.fetch_add(1);
        return PassThrough(fd, buf, limit);
    case imotest::ReadFault::kInterrupt:
        if (nth > 0) return PassThrough(fd, buf, count);
        gHits.fetch_add(1);
        errno = EINTR;
        return -1;
    case imotest::ReadFault::kNone: break;
    }
    return PassThrough(fd, buf, count);
}

namespace imotest {

ReadFaultScope::ReadFaultScope(const std::string &path, ReadFault fault, size_t limit) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;  // nothing armed: Hits() stays 0 and the test says so
    gDev.store(st.st_dev);
    gIno.store(st.st_ino);
    gLimit.store(limit);
    gReads.store(0);
    gHits.store(0);
    gFault.store(static_cast<int>(fault));
}

ReadFaultScope::~ReadFaultScope() { gFault.store(static_cast<int>(ReadFault::kNone)); }

int ReadFaultScope::Hits() const { return gHits.load(); }

}  // namespace imotest
