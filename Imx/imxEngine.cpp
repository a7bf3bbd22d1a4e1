// imxEngine.cpp: the engine's operation table, the host value that carries the
// job-data descriptor, job-data output, memory, and the slots the engine does not
// provide (error diffusion, raster trapping), which fail clearly.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include <unistd.h>

#include "imxEngine.h"
#include "imxEngineInternal.h"

namespace imx {
namespace {

// Engine-wide options; set before use, from one thread (imxEngine.h).
JbigEncoderKind gJbigEncoder = JbigEncoderKind::Own;
bool gJbigWorker = true;

int32_t SetJbigWorker(std::string_view value) {
    if (value == "1") {
        gJbigWorker = true;
    } else if (value == "0") {
        gJbigWorker = false;
    } else {
        return kErrUnsupported;
    }
    return 0;
}

int32_t SetJbigEncoder(std::string_view value) {
    if (value == "own") {
        gJbigEncoder = JbigEncoderKind::Own;
    } else if (value == "reference") {
        gJbigEncoder = JbigEncoderKind::Reference;
    } else {
        return kErrUnsupported;
    }
    return 0;
}

int32_t SetCpuPaths(std::string_view value) {
    if (value == "auto") {
        SetCpuPathCap(CpuPathKind::Avx2);
    } else if (value == "ssse3") {
        SetCpuPathCap(CpuPathKind::Ssse3);
    } else if (value == "portable") {
        SetCpuPathCap(CpuPathKind::Portable);
    } else {
        return kErrUnsupported;
    }
    return 0;
}

// One row per engine-wide option.
struct EngineOption {
    std::string_view name;
    int32_t (*set)(std::string_view value);
};
constexpr EngineOption kEngineOptions[] = {
    {"jbigEncoder", SetJbigEncoder},
    {"jbigWorker", SetJbigWorker},
    {"cpuPaths", SetCpuPaths},
};

// One row per host option.
struct HostOption {
    std::string_view name;
    int32_t (*set)(Host *host, std::string_view value);
};
int32_t SetResolution(Host *host, std::string_view value) {
    if (value == "600") {
        host->resolution = 600;
    } else if (value == "1200") {
        host->resolution = 1200;
    } else {
        return kErrUnsupported;
    }
    return 0;
}

int32_t SetTonerSave(Host *host, std::string_view value) {
    if (value == "0") {
        host->tonerSave = false;
    } else if (value == "1") {
        host->tonerSave = true;
    } else {
        return kErrUnsupported;
    }
    return 0;
}

constexpr HostOption kHostOptions[] = {
    {"resolution", SetResolution},
    {"tonerSave", SetTonerSave},
};

}  // namespace

JbigEncoderKind JbigEncoderChoice() { return gJbigEncoder; }
bool JbigWorkerChoice() { return gJbigWorker; }

void *Alloc(uint64_t ulSize) {
    if (ulSize == 0) ulSize = 1;  // a distinct block for every successful call
    return std::malloc(static_cast<size_t>(ulSize));
}

void Free(void *p) { std::free(p); }

int32_t CacheFlush(void) { return 0; }

// Bit 0: the SSSE3 kernels run, bit 1: the AVX2 kernels run.
uint32_t CpuCapsGet(void) {
    switch (CpuPath()) {
    case CpuPathKind::Avx2: return 3;
    case CpuPathKind::Ssse3: return 1;
    default: return 0;
    }
}

int32_t ErrDiffConfigure(void * /*hErrDiff*/, const void * /*pConfig*/) { return kErrUnsupported; }
void *ErrDiffCreate(void) { return nullptr; }
void ErrDiffDestroy(void * /*hErrDiff*/) {}
int32_t ErrDiffImage(void * /*hErrDiff*/, const ImoImage * /*pSrc*/, ImoImage * /*pDst*/) { return kErrUnsupported; }
int32_t ErrDiffLoadConfig(void * /*hErrDiff*/, const CmmDataDesc * /*pData*/) { return kErrUnsupported; }

void *RasterTrappingCreate(const void * /*pConfig*/) { return nullptr; }
void RasterTrappingDestroy(void * /*hTrapping*/) {}
int32_t RasterTrappingApply(void * /*hTrapping*/, ImoImage * /*pImage*/) { return kErrUnsupported; }

// Writes every byte to the host's descriptor; an interrupted or short write is
// resumed where it stopped. A host with a write callback hands the bytes to it
// instead. Any other failure is logged and reported.
int32_t JobDataWrite(void *hHost, const void *pData, int32_t iLength) {
    static constexpr const char *kFn = "ImxJobDataWrite";
    if (hHost == nullptr || iLength < 0 || (pData == nullptr && iLength > 0)) {
        Log(IMO_LOG_ERROR, kFn, "Invalid job data write; len: %d", iLength);
        return kErrBadArg;
    }
    const Host &host = *static_cast<const Host *>(hHost);
    if (host.write != nullptr) {
        if (iLength == 0) return 0;
        if (const int32_t rc = host.write(host.writeCtx, pData, static_cast<size_t>(iLength)); rc != 0) {
            Log(IMO_LOG_ERROR, kFn, "Failed to hand job data to the host; len: %d, err: %d", iLength, rc);
            return kErrWrite;
        }
        return 0;
    }
    const int fd = host.fd;
    const auto *p = static_cast<const uint8_t *>(pData);
    size_t left = static_cast<size_t>(iLength);
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            Log(IMO_LOG_ERROR, kFn, "Failed to write job data; fd: %d, err: %d (%s)", fd, err, std::strerror(err));
            return kErrWrite;
        }
        if (n == 0) {  // no progress and no error: give up rather than spin
            Log(IMO_LOG_ERROR, kFn, "Job data write made no progress; fd: %d", fd);
            return kErrWrite;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

namespace {

// The table is filled from the slot list: slot Name takes imx::Name.

constexpr ImxTbl MakeTable() {
    ImxTbl t{};
    t.ulSize = sizeof(ImxTbl);
#define IMX_SLOT_FILL(name, ret, params, args, jump) t.pfnImx##name = name;
    IMX_SLOTS(IMX_SLOT_FILL)
#undef IMX_SLOT_FILL
    return t;
}

constexpr ImxTbl kTable = MakeTable();

}  // namespace
}  // namespace imx

extern "C" {

IMO_EXPORT const ImxTbl *ImxEngineTable(void) { return &imx::kTable; }

IMO_EXPORT void *ImxEngineHostOpen(int fd) {
    if (fd < 0) return nullptr;
    auto *host = new (std::nothrow) imx::Host;
    if (host == nullptr) return nullptr;
    host->fd = fd;
    return host;
}

IMO_EXPORT void *ImxEngineHostOpenWriter(ImxJobDataWriteCb pfnWrite, void *pCtx) {
    if (pfnWrite == nullptr) return nullptr;
    auto *host = new (std::nothrow) imx::Host;
    if (host == nullptr) return nullptr;
    host->write = pfnWrite;
    host->writeCtx = pCtx;
    return host;
}

IMO_EXPORT void ImxEngineHostClose(void *hHost) { delete static_cast<imx::Host *>(hHost); }

IMO_EXPORT int32_t ImxEngineSetOption(const char *pName, const char *pValue) {
    if (pName == nullptr || pValue == nullptr) return imx::kErrUnsupported;
    for (const imx::EngineOption &o : imx::kEngineOptions)
        if (o.name == pName) return o.set(pValue);
    return imx::kErrUnsupported;
}

IMO_EXPORT int32_t ImxEngineHostSetOption(void *hHost, const char *pName, const char *pValue) {
    if (hHost == nullptr || pName == nullptr || pValue == nullptr || *pName == '\0') return imx::kErrUnsupported;
    for (const imx::HostOption &o : imx::kHostOptions)
        if (o.set != nullptr && o.name == pName) return o.set(static_cast<imx::Host *>(hHost), pValue);
    return imx::kErrUnsupported;
}

}  // extern "C"
