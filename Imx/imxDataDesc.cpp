// imxDataDesc.cpp: turns a data descriptor (memory block, resource file by number
// or name, file path) into bytes for the halftone and colour operations. It owns
// the reading of whole files (the engine does not link the PAL's file layer) and
// takes the resource path layout from the PAL's header-only description; it
// does not parse the files.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../Pal/palResourcePath.h"
#include "imxEngineInternal.h"

namespace imx {
namespace {

// DataLoad switches on the descriptor's kind. A memory block is only referenced, while the three
// path kinds go through DataPath, which builds the path, and then FileRead, which fills the
// block's own buffer. Either way the caller reads the bytes through the same pointer and length,
// which are set only on success. Each failure is logged under the caller's function name and
// returned as an engine code.
constexpr size_t kMaxPath = 260;  // bytes, the terminator included

// Maps a null word to an empty string, so the result can be dereferenced or formatted with %s.
const char *Text(uintptr_t w) {
    const char *p = reinterpret_cast<const char *>(w);
    return p != nullptr ? p : "";
}

// Reads the whole regular file at path into block->owned.
int32_t FileRead(const std::string &path, const char *function, uint64_t maxSize, DataBlock *block) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the calls that follow may change errno.
        int err = errno;
        Log(IMO_LOG_ERROR, function, "Cannot open data file; path: %s, err: %d (%s)", path.c_str(), err,
            std::strerror(err));
        return kErrNotFound;
    }
    struct stat st {};
    // A directory can also be opened read-only, and st_size gives a byte count to rely on only for
    // a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Log(IMO_LOG_ERROR, function, "Data file is not a regular file; path: %s", path.c_str());
        return kErrNotFound;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > maxSize) {
        ::close(fd);
        Log(IMO_LOG_ERROR, function, "Data file too large; path: %s, size: %" PRIu64 ", limit: %" PRIu64, path.c_str(),
            size, maxSize);
        return kErrFormat;
    }
    // The exception is caught here so that the descriptor gets closed and the caller sees an error
    // code.
    try {
        block->owned.resize(static_cast<size_t>(size));
    } catch (...) {
        ::close(fd);
        Log(IMO_LOG_ERROR, function, "Out of memory reading data file; path: %s, size: %" PRIu64, path.c_str(), size);
        return kErrNoMemory;
    }
    // The size from fstat is fixed by now, so bytes appended later are not read. An empty file
    // skips the loop and succeeds with n = 0, unlike an empty memory block.
    size_t done = 0;
    while (done < block->owned.size()) {
        // One read may return less than asked: if 60 of 100 bytes arrive, the next call asks for
        // 40 at offset 60.
        ssize_t n = ::read(fd, block->owned.data() + done, block->owned.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 means the file ended before its expected size; that sets no errno, so
            // EIO stands in.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            Log(IMO_LOG_ERROR, function, "Failed to read data file; path: %s, err: %d (%s)", path.c_str(), err,
                std::strerror(err));
            return kErrNotFound;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Points into owned, so resizing owned or copying the block does not give a pointer to the new
    // buffer.
    block->p = block->owned.data();
    block->n = block->owned.size();
    return 0;
}

}  // namespace

std::string DataPath(const CmmDataDesc *data) {
    if (data == nullptr) return {};
    char path[kMaxPath + 1];
    int n;
    switch (data->uKind) {
    case IMX_DATALOC_FILE: n = std::snprintf(path, sizeof path, "%s", Text(data->w1)); break;
    case IMX_DATALOC_RESOURCE_ID:
        n = pal::ResourcePathNumbered(path, sizeof path, Text(data->w2), Text(data->w3),
                                      static_cast<int>(static_cast<intptr_t>(data->w4)));
        break;
    case IMX_DATALOC_RESOURCE_NAME:
        n = pal::ResourcePathNamed(path, sizeof path, Text(data->w2), Text(data->w3), Text(data->w4));
        break;
    default: return {};
    }
    // snprintf returns the full length even when it truncates, so 259 characters pass and 260 are
    // refused.
    if (n < 0 || static_cast<size_t>(n) >= kMaxPath) return {};
    return path;
}

int32_t DataLoad(const CmmDataDesc *data, const char *function, uint64_t maxSize, DataBlock *block) {
    if (data == nullptr || block == nullptr) {
        Log(IMO_LOG_ERROR, function, "No data descriptor given");
        return kErrBadArg;
    }
    *block = DataBlock{};
    switch (data->uKind) {
    case IMX_DATALOC_MEMORY: {
        const auto *p = reinterpret_cast<const uint8_t *>(data->w1);
        if (p == nullptr || data->w2 == 0) {
            Log(IMO_LOG_ERROR, function, "Empty data block; address: %p, size: %" PRIu64, static_cast<const void *>(p),
                static_cast<uint64_t>(data->w2));
            return kErrBadArg;
        }
        if (data->w2 > maxSize) {
            Log(IMO_LOG_ERROR, function, "Data block too large; size: %" PRIu64 ", limit: %" PRIu64,
                static_cast<uint64_t>(data->w2), maxSize);
            return kErrFormat;
        }
        // Nothing is copied: the caller's memory must outlive every use of the block.
        block->p = p;
        block->n = static_cast<size_t>(data->w2);
        block->name = "memory";
        return 0;
    }
    case IMX_DATALOC_FILE:
    case IMX_DATALOC_RESOURCE_ID:
    case IMX_DATALOC_RESOURCE_NAME: {
        // Checked before DataPath, whose empty result would otherwise be logged as a path that is
        // too long.
        if (data->uKind == IMX_DATALOC_FILE && *Text(data->w1) == '\0') {
            Log(IMO_LOG_ERROR, function, "Empty data file name");
            return kErrBadArg;
        }
        std::string path = DataPath(data);
        if (path.empty()) {
            Log(IMO_LOG_ERROR, function, "Data path too long; kind: %u, limit: %zu bytes", data->uKind, kMaxPath - 1);
            return kErrBadArg;
        }
        block->name = path;
        return FileRead(path, function, maxSize, block);
    }
    default: Log(IMO_LOG_ERROR, function, "Unsupported data location; kind: %u", data->uKind); return kErrBadArg;
    }
}

}  // namespace imx
