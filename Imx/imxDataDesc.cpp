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

constexpr size_t kMaxPath = 260;  // bytes, the terminator included

const char *Text(uintptr_t w) {
    const char *p = reinterpret_cast<const char *>(w);
    return p != nullptr ? p : "";
}

// Reads the whole regular file at path into pBlock->owned.
int32_t FileRead(const std::string &path, const char *pFunction, uint64_t ulMaxSize, DataBlock *pBlock) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        Log(IMO_LOG_ERROR, pFunction, "Cannot open data file; path: %s, err: %d (%s)", path.c_str(), err,
            std::strerror(err));
        return kErrNotFound;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Log(IMO_LOG_ERROR, pFunction, "Data file is not a regular file; path: %s", path.c_str());
        return kErrNotFound;
    }
    uint64_t ulSize = static_cast<uint64_t>(st.st_size);
    if (ulSize > ulMaxSize) {
        ::close(fd);
        Log(IMO_LOG_ERROR, pFunction, "Data file too large; path: %s, size: %" PRIu64 ", limit: %" PRIu64, path.c_str(),
            ulSize, ulMaxSize);
        return kErrFormat;
    }
    try {
        pBlock->owned.resize(static_cast<size_t>(ulSize));
    } catch (...) {
        ::close(fd);
        Log(IMO_LOG_ERROR, pFunction, "Out of memory reading data file; path: %s, size: %" PRIu64, path.c_str(),
            ulSize);
        return kErrNoMemory;
    }
    size_t done = 0;
    while (done < pBlock->owned.size()) {
        ssize_t n = ::read(fd, pBlock->owned.data() + done, pBlock->owned.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            Log(IMO_LOG_ERROR, pFunction, "Failed to read data file; path: %s, err: %d (%s)", path.c_str(), err,
                std::strerror(err));
            return kErrNotFound;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    pBlock->p = pBlock->owned.data();
    pBlock->n = pBlock->owned.size();
    return 0;
}

}  // namespace

std::string DataPath(const CmmDataDesc *pData) {
    if (pData == nullptr) return {};
    char path[kMaxPath + 1];
    int n;
    switch (pData->uKind) {
    case IMX_DATALOC_FILE: n = std::snprintf(path, sizeof path, "%s", Text(pData->w1)); break;
    case IMX_DATALOC_RESOURCE_ID:
        n = pal::ResourcePathNumbered(path, sizeof path, Text(pData->w2), Text(pData->w3),
                                      static_cast<int>(static_cast<intptr_t>(pData->w4)));
        break;
    case IMX_DATALOC_RESOURCE_NAME:
        n = pal::ResourcePathNamed(path, sizeof path, Text(pData->w2), Text(pData->w3), Text(pData->w4));
        break;
    default: return {};
    }
    if (n < 0 || static_cast<size_t>(n) >= kMaxPath) return {};
    return path;
}

int32_t DataLoad(const CmmDataDesc *pData, const char *pFunction, uint64_t ulMaxSize, DataBlock *pBlock) {
    if (pData == nullptr || pBlock == nullptr) {
        Log(IMO_LOG_ERROR, pFunction, "No data descriptor given");
        return kErrBadArg;
    }
    *pBlock = DataBlock{};
    switch (pData->uKind) {
    case IMX_DATALOC_MEMORY: {
        const auto *p = reinterpret_cast<const uint8_t *>(pData->w1);
        if (p == nullptr || pData->w2 == 0) {
            Log(IMO_LOG_ERROR, pFunction, "Empty data block; address: %p, size: %" PRIu64, static_cast<const void *>(p),
                static_cast<uint64_t>(pData->w2));
            return kErrBadArg;
        }
        if (pData->w2 > ulMaxSize) {
            Log(IMO_LOG_ERROR, pFunction, "Data block too large; size: %" PRIu64 ", limit: %" PRIu64,
                static_cast<uint64_t>(pData->w2), ulMaxSize);
            return kErrFormat;
        }
        pBlock->p = p;
        pBlock->n = static_cast<size_t>(pData->w2);
        pBlock->name = "memory";
        return 0;
    }
    case IMX_DATALOC_FILE:
    case IMX_DATALOC_RESOURCE_ID:
    case IMX_DATALOC_RESOURCE_NAME: {
        if (pData->uKind == IMX_DATALOC_FILE && *Text(pData->w1) == '\0') {
            Log(IMO_LOG_ERROR, pFunction, "Empty data file name");
            return kErrBadArg;
        }
        std::string path = DataPath(pData);
        if (path.empty()) {
            Log(IMO_LOG_ERROR, pFunction, "Data path too long; kind: %u, limit: %zu bytes", pData->uKind, kMaxPath - 1);
            return kErrBadArg;
        }
        pBlock->name = path;
        return FileRead(path, pFunction, ulMaxSize, pBlock);
    }
    default: Log(IMO_LOG_ERROR, pFunction, "Unsupported data location; kind: %u", pData->uKind); return kErrBadArg;
    }
}

}  // namespace imx
