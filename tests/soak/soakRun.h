// soakRun: long runs of many A4 pages at 600 dpi, shared by the soak test and
// the soak benchmark. The module run drives the exports in this process with
// our engine (one job of many sheets, bands of 128 rows, into /dev/null) on a
// PAL heap of its own; the filter run feeds build/bin/rastertokrova a CUPS
// raster of many pages through a pipe. Both take the process's resident memory
// and open descriptors (from /proc) after page 10 and after the last page; the
// module run also the PAL heap's bytes in use, and the bytes in use before the
// module started and after it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/raster.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imoFormat.h"
#include "imoKrova.h"
#include "imxEngine.h"
#include "palHeapMgr.h"
#include "palMemory.h"
#include "palServices.h"
#include "../support/testFiles.h"
#include "../support/testBand.h"

namespace imotest::soak {

// What a process holds at one moment.
struct Sample {
    int page = 0;
    uint64_t rssKb = 0;      // VmRSS
    uint64_t anonKb = 0;     // RssAnon: the part that is not file pages the kernel may drop and reread
    uint64_t heapBytes = 0;  // PAL heap bytes in use (module run only)
    int fds = 0;             // open descriptors
};

struct Result {
    bool ok = false;
    std::string error;
    int pages = 0;
    Sample early;             // after page 10
    Sample last;              // after the last page
    uint64_t heapBefore = 0;  // module run: before ImoInitializeEx
    uint64_t heapAfter = 0;   // module run: after ImoDeinitialize
};

constexpr int kEarlyPage = 10;

// A field of a process's /proc status in kB (0 when it cannot be read).
inline uint64_t StatusKb(pid_t pid, const char *pField) {
    std::ifstream f("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/status");
    std::string line;
    const size_t n = std::strlen(pField);
    while (std::getline(f, line))
        if (line.compare(0, n, pField) == 0) return std::strtoull(line.c_str() + n, nullptr, 10);
    return 0;
}
inline uint64_t RssKb(pid_t pid) { return StatusKb(pid, "VmRSS:"); }
inline uint64_t AnonKb(pid_t pid) { return StatusKb(pid, "RssAnon:"); }

// Open descriptors of a process (-1 when they cannot be listed).
inline int FdCount(pid_t pid) {
    const std::string path = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return pid == 0 ? n - 1 : n;  // less the listing's own descriptor
}

// Bytes of the heap's blocks in use, from a walk of its block area: each
// block's header holds its size in 4-byte words and, in bit 0, whether it is
// in use; the two 2-word sentinels at the ends and the reserve block (kept
// for small requests, outside the bins) are left out. The heap manager
// itself keeps no count.
inline uint64_t HeapBytesInUse(PalMemoryHeap *heap) {
    FsHeapView v{};
    if (heap == nullptr || fs__view(heap->manager, &v) != 0 || v.puArea == nullptr) return 0;
    const uint32_t words = v.uAreaSize / 4;
    uint64_t used = 0;
    for (uint32_t w = 2; w + 2 < words;) {
        const uint32_t header = v.puArea[w];
        const uint32_t size = header & ~1u;
        if (size < 2) break;  // not a block: stop rather than loop
        if ((header & 1u) && v.puArea + w != v.puReserve) used += uint64_t{size} * 4;
        w += size;
    }
    return used;
}

// Relative change from a to b.
inline double Change(uint64_t a, uint64_t b) {
    return a == 0 ? (b == 0 ? 0.0 : 1.0) : (static_cast<double>(b) - static_cast<double>(a)) / static_cast<double>(a);
}

// An A4 page at 600 dpi, 1 bit per dot, rows of (w + 7) / 8 bytes: lines of
// text-like strokes on a white ground, drawn once; every page of the run then
// gets a header strip of its own, so no two pages are the same.
struct Page {
    static constexpr uint32_t kWidth = 4958, kHeight = 7016;  // 595 x 842 pt
    static constexpr uint32_t kStride = (kWidth + 7) / 8;
    std::vector<uint8_t> bits;
    Page() : bits(size_t{kStride} * kHeight) {
        for (uint32_t y = 300; y + 300 < kHeight; ++y) {
            const uint32_t line = y / 50, in = y % 50;
            if (in < 10 || in > 36) continue;
            uint8_t *row = &bits[size_t{y} * kStride];
            for (uint32_t x = 300; x + 300 < kWidth; ++x) {
                const uint32_t glyph = x / 14, gx = x % 14;
                const uint32_t h = (glyph * 2654435761u) ^ (line * 40503u);
                if (gx < 11 && h % 7 != 0 && ((gx + in + (h >> 8)) % 5) < 2) row[x / 8] |= uint8_t(0x80u >> (x % 8));
            }
        }
    }
    void Draw(int page) {
        for (uint32_t y = 120; y < 170; ++y) {
            uint8_t *row = &bits[size_t{y} * kStride];
            for (uint32_t b = 40; b + 40 < kStride; ++b)
                row[b] = static_cast<uint8_t>(((b * 31u) ^ (y * 7u) ^ static_cast<uint32_t>(page) * 13u) & 0x5Au);
        }
    }
};

// Pages through the exports in this process, with our engine, on a PAL heap
// of 256 MiB made for the run. The module's allocation operators serve the
// whole process from that heap while it exists, so everything that outlives
// the heap is allocated before it is made, and nothing is allocated between
// the heap's end and the return.
inline Result RunModule(int pages) {
    Result res;
    res.error.reserve(128);
    const std::string ini = "/tmp/krovaSoak." + std::to_string(getpid()) + ".ini";
    std::ofstream(ini) << "[soak]\nresourceDir=" << imotest::ResourceDir() << "\n";
    const std::string args = "soak," + ini + ",soak";
    Page page;
    PalInitParams params{};
    params.ulHeapSize = 256ull << 20;
    PalMemoryHeap *heap = nullptr;
    if (PalInitialize(&params, &heap) != 0 || heap == nullptr) {
        res.error = "PalInitialize failed";
        return res;
    }
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    res.heapBefore = HeapBytesInUse(heap);
    void *host = ImxEngineHostOpen(out);
    void *funcs[40] = {};
    ImoState *s = nullptr;
    int32_t rc = ImoInitializeEx(args.c_str(), ImxEngineTable(), host, funcs, &s);
    ImoJobInfo job{};
    if (rc == 0) rc = ImoJobBeginEx(s, &job);
    if (rc == 0) rc = ImoDocBeginEx(s, nullptr);
    for (int p = 1; rc == 0 && p <= pages; ++p) {
        page.Draw(p);
        ImoSheetInfo sheet{};
        sheet.szRes = {600, 600};
        sheet.szPaper = {8268, 11693};
        sheet.pMediaName = "Plain";
        sheet.uCopies = 1;
        rc = ImoSheetBeginEx(s, &sheet);
        ImoSideInfo side{};
        side.rcSide = {0, 0, Page::kWidth, Page::kHeight};
        if (rc == 0) rc = ImoSideBeginEx(s, &side);
        for (uint32_t y = 0; rc == 0 && y < Page::kHeight; y += 128) {
            const uint32_t rows = y + 128 <= Page::kHeight ? 128 : Page::kHeight - y;
            const ImoImage band =
                imotest::DeviceBand(&page.bits[size_t{y} * Page::kStride], y, Page::kWidth, rows, Page::kStride);
            rc = ImoBand(s, &band);
        }
        if (rc == 0) rc = ImoSideEnd(s);
        if (rc == 0) rc = ImoSheetEnd(s);
        if (rc == 0 && (p == kEarlyPage || p == pages)) {
            Sample &at = p == kEarlyPage ? res.early : res.last;
            at = {p, RssKb(0), AnonKb(0), HeapBytesInUse(heap), FdCount(0)};
        }
        res.pages = p;
    }
    if (rc == 0) rc = ImoDocEndEx(s);
    if (rc == 0) rc = ImoJobEnd(s);
    if (s != nullptr && ImoDeinitialize(s) != 0 && rc == 0) rc = -1;
    ImxEngineHostClose(host);
    res.heapAfter = HeapBytesInUse(heap);
    ::close(out);
    PalDeinitialize();
    std::remove(ini.c_str());
    if (rc != 0) res.error = "the module answered " + std::to_string(rc) + " at page " + std::to_string(res.pages);
    res.ok = rc == 0 && res.pages == pages;
    return res;
}

// Writes `pages` raster pages of the drawn page into fd (closing it at the end
// once `release` is set, so the filter is still running when its last page is
// measured).
inline void WriteRaster(int fd, int pages, const std::atomic<bool> &release, std::atomic<bool> &failed) {
    cups_raster_t *r = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    Page page;
    for (int p = 1; r != nullptr && p <= pages && !failed; ++p) {
        page.Draw(p);
        cups_page_header2_t h;
        std::memset(&h, 0, sizeof h);
        std::snprintf(h.MediaType, sizeof h.MediaType, "Plain");
        std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "A4");
        h.HWResolution[0] = h.HWResolution[1] = 600;
        h.PageSize[0] = 595;
        h.PageSize[1] = 842;
        h.cupsPageSize[0] = 595.0f;
        h.cupsPageSize[1] = 842.0f;
        h.ImagingBoundingBox[2] = 595;
        h.ImagingBoundingBox[3] = 842;
        h.NumCopies = 1;
        h.cupsWidth = Page::kWidth;
        h.cupsHeight = Page::kHeight;
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 1;
        h.cupsBytesPerLine = Page::kStride;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.cupsNumColors = 1;
        if (!cupsRasterWriteHeader2(r, &h)) failed = true;
        for (uint32_t y = 0; !failed && y < Page::kHeight; ++y)
            if (cupsRasterWritePixels(r, &page.bits[size_t{y} * Page::kStride], Page::kStride) != Page::kStride)
                failed = true;
    }
    if (r == nullptr) failed = true;
    while (!release && !failed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (r != nullptr) cupsRasterClose(r);
    ::close(fd);
}

// Pages through the filter program, fed by a pipe; its standard output goes to
// /dev/null. The filter is measured when it reports page 10 and the last page
// ("PAGE: n 1" on its standard error).
inline Result RunFilter(const std::string &filter, const std::string &ppd, int pages) {
    Result res;
    std::signal(SIGPIPE, SIG_IGN);  // a filter that died must not take this process along
    std::string env = "PPD=" + ppd;
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        res.error = "pipe failed";
        return res;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(in[0], 0);
        ::dup2(devNull, 1);
        ::dup2(err[1], 2);
        ::putenv(env.data());
        ::execl(filter.c_str(), filter.c_str(), "1", "soak", "soak", "1", "", static_cast<char *>(nullptr));
        _exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(err[0]);
        res.error = "fork failed";
        return res;
    }
    std::atomic<bool> release{false}, failed{false};
    std::thread writer(WriteRaster, in[1], pages, std::cref(release), std::ref(failed));
    std::string text, messages;
    char buf[4096];
    int lastPage = 0;
    for (;;) {
        pollfd p{err[0], POLLIN, 0};
        // A bounded wait: a filter that stops reporting pages ends the run.
        const int ready = ::poll(&p, 1, 120000);
        if (ready <= 0) {
            res.error = "the filter reported no page for two minutes";
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, eol);
            text.erase(0, eol + 1);
            int page = 0;
            if (std::sscanf(line.c_str(), "PAGE: %d", &page) == 1) {
                lastPage = page;
                if (page == kEarlyPage || page == pages) {
                    Sample &at = page == kEarlyPage ? res.early : res.last;
                    at = {page, RssKb(pid), AnonKb(pid), 0, FdCount(pid)};
                }
                if (page == pages) release = true;
            } else if (line.rfind("ERROR:", 0) == 0) {
                messages += line + "\n";
            }
        }
    }
    release = true;
    failed = failed || lastPage < pages;
    writer.join();
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    res.pages = lastPage;
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (res.error.empty() && !exitedWell) res.error = "the filter failed: " + messages;
    if (res.error.empty() && lastPage != pages) res.error = "the filter stopped at page " + std::to_string(lastPage);
    res.ok = res.error.empty();
    return res;
}

inline void Print(const char *what, const Result &r) {
    std::printf(
        "%s: %d pages; page %d: rss %llu kB (anon %llu kB), heap %llu B, fds %d; page %d: rss %llu kB "
        "(%+.2f %%; anon %llu kB, %+.2f %%), heap %llu B (%+.2f %%), fds %d\n",
        what, r.pages, r.early.page, static_cast<unsigned long long>(r.early.rssKb),
        static_cast<unsigned long long>(r.early.anonKb), static_cast<unsigned long long>(r.early.heapBytes),
        r.early.fds, r.last.page, static_cast<unsigned long long>(r.last.rssKb),
        100.0 * Change(r.early.rssKb, r.last.rssKb), static_cast<unsigned long long>(r.last.anonKb),
        100.0 * Change(r.early.anonKb, r.last.anonKb), static_cast<unsigned long long>(r.last.heapBytes),
        100.0 * Change(r.early.heapBytes, r.last.heapBytes), r.last.fds);
    std::fflush(stdout);
}

}  // namespace imotest::soak
