// bench_jbig: JBIG encoding of whole pages through the module's stream device
// (KvdPageStart, KvdBand in bands of 128 rows, KvdPageEnd) with our engine,
// against bare JBIG-KIT T.85 encoding of the same bitmap in the same run:
// A4 at 600 dpi, a page of printed matter and a halftoned page. Counters give both
// times per page and their ratio; the 1200 dpi case reports the peak memory the
// module and engine add while a page is encoded (bands made on the fly).
// BM_JbigEncoders sets the engine's own encoder (through the encoder slots, in
// bands of 128 rows) against bare JBIG-KIT on printed, halftoned and blank A4
// pages and a page of a real document (a page of prose from the valgrind manual
// Debian ships, rendered by Ghostscript at set-up; skipped with the reason when
// either is missing) at 600 and 1200 dpi, alternating within one run, with the
// engine's coding thread off so that coder meets coder. The same for the
// three pages of the bundled sample as the CUPS filter gets them in 1-bit black
// (cupsfilter with the build's PPD, ColorModel=Black, Ghostscript's screen; the
// sample rendered by gs to PBM where cupsfilter is missing, skipped with the
// reason where both are).
// BM_JbigAhead: a job of pages through one encoder of the slots without a
// store of images coded ahead and with one of 2 and 3 images fed by a host
// thread, alternating within one run (below).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "benchEngine.h"
#include "imoFormat.h"
#include "imx.h"
#include "imxShim.h"
#include "kvDevice.h"

namespace {

using bench::Eng;

enum Kind { kText = 0, kHalftone = 1, kBlank = 2, kDocument = 3, kSample1 = 4, kSample2 = 5, kSample3 = 6 };

// One row of a page: printed matter (lines of glyph-like blocks between white
// margins) or a clustered-dot screen over a smooth image.
void MakeRow(Kind kind, uint32_t w, uint32_t y, uint8_t *row) {
    const uint32_t rb = (w + 7) / 8;
    std::memset(row, 0, rb);
    if (kind == kBlank) return;
    if (kind == kText) {
        const uint32_t line = y / 50, in = y % 50;
        if (in < 10 || in > 38 || line % 23 == 22) return;  // leading and paragraph gaps
        for (uint32_t x = 300; x + 300 < w; ++x) {
            const uint32_t glyph = x / 14, gx = x % 14;
            const uint32_t hsh = (glyph * 2654435761u) ^ (line * 40503u);
            if (gx >= 11 || hsh % 6 == 0) continue;
            const uint32_t s = (hsh >> 4) % 5;
            const bool on = s == 0   ? (gx < 3 || gx > 8)
                            : s == 1 ? (in < 14 || in > 34 || gx < 3)
                            : s == 2 ? ((gx * 2 + in) % 11 < 3)
                            : s == 3 ? (in % 12 < 3 || (gx > 4 && gx < 7))
                                     : (gx + in) % 7 < 2;
            if (on) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    } else {
        static constexpr uint8_t kScreen[8][8] = {{24, 10, 12, 26, 35, 47, 49, 37}, {8, 0, 2, 14, 45, 59, 61, 51},
                                                  {22, 6, 4, 16, 43, 57, 63, 53},   {30, 20, 18, 28, 33, 41, 55, 39},
                                                  {34, 46, 48, 36, 25, 11, 13, 27}, {44, 58, 60, 50, 9, 1, 3, 15},
                                                  {42, 56, 62, 52, 23, 7, 5, 17},   {32, 40, 54, 38, 31, 21, 19, 29}};
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t cx = x / 700, cy = y / 900;
            const uint32_t level = (x / 9 + y / 13 + ((cx * 7 + cy * 3) % 5) * 9) % 65;
            if (kScreen[y % 8][x % 8] < level) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
}

struct Page {
    uint32_t w, h, rb;
    std::vector<uint8_t> bits;
};

const Page &A4At(Kind kind, int dpi) {
    static Page pages[2][3];
    Page &p = pages[dpi == 1200 ? 1 : 0][kind];
    if (p.bits.empty()) {
        p.w = dpi == 1200 ? 9922 : 4961, p.h = dpi == 1200 ? 14032 : 7016, p.rb = (p.w + 7) / 8;
        p.bits.resize(size_t(p.rb) * p.h);
        for (uint32_t y = 0; y < p.h; ++y) MakeRow(kind, p.w, y, p.bits.data() + size_t(y) * p.rb);
    }
    return p;
}

const Page &A4At600(Kind kind) { return A4At(kind, 600); }

// The document page: dense prose with headings, as a manual prints it.
constexpr const char *kDocumentPdf = "/usr/share/doc/valgrind/valgrind_manual.pdf.gz";
constexpr int kDocumentPage = 42;

// Reads a binary PBM file (P4) into p; false when it is not one.
bool ReadPbm(const std::string &path, Page *p) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    f >> magic;
    if (magic != "P4") return false;
    uint32_t v[2] = {0, 0};
    for (uint32_t &x : v) {
        while (f >> std::ws && f.peek() == '#') f.ignore(1 << 20, '\n');
        f >> x;
    }
    f.get();  // the one white-space byte before the bits
    if (!f || v[0] == 0 || v[1] == 0) return false;
    p->w = v[0], p->h = v[1], p->rb = (p->w + 7) / 8;
    p->bits.resize(size_t(p->rb) * p->h);
    f.read(reinterpret_cast<char *>(p->bits.data()), std::streamsize(p->bits.size()));
    return bool(f);
}

// Renders the document page at dpi on A4 with Ghostscript; the reason in *why
// when it cannot.
bool RenderDocument(int dpi, Page *p, std::string *why) {
    char dir[] = "/tmp/bench_jbig.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return *why = "no temporary directory", false;
    const std::string pdf = std::string(dir) + "/doc.pdf", pbm = std::string(dir) + "/page.pbm";
    bool ok = false;
    if (gzFile in = gzopen(kDocumentPdf, "rb"); in == nullptr) {
        *why = std::string(kDocumentPdf) + " is missing (package valgrind)";
    } else {
        std::ofstream out(pdf, std::ios::binary);
        char buf[65536];
        int n;
        while ((n = gzread(in, buf, sizeof buf)) > 0) out.write(buf, n);
        gzclose(in);
        out.close();
        const std::string res = "-r" + std::to_string(dpi), first = "-dFirstPage=" + std::to_string(kDocumentPage),
                          last = "-dLastPage=" + std::to_string(kDocumentPage), outArg = "-sOutputFile=" + pbm;
        const char *argv[] = {
            "gs",           "-q",          "-dSAFER",    "-dBATCH",        "-dNOPAUSE",    "-sDEVICE=pbmraw",
            res.c_str(),    first.c_str(), last.c_str(), "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-dPDFFitPage",
            outArg.c_str(), pdf.c_str(),   nullptr};
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "gs", nullptr, nullptr, const_cast<char **>(argv), environ) != 0) {
            *why = "Ghostscript (gs) is not installed";
        } else if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            *why = "Ghostscript failed on " + std::string(kDocumentPdf);
        } else if (!ReadPbm(pbm, p)) {
            *why = "Ghostscript wrote no page " + std::to_string(kDocumentPage);
        } else {
            ok = true;
        }
    }
    std::remove(pbm.c_str());
    std::remove(pdf.c_str());
    ::rmdir(dir);
    return ok;
}

// The document page at dpi, rendered once; null (reason in *why) when it cannot be.
const Page *DocumentAt(int dpi, std::string *why) {
    static Page pages[2];
    static std::string reasons[2];
    static bool tried[2] = {false, false};
    const int i = dpi == 1200 ? 1 : 0;
    if (!tried[i]) {
        tried[i] = true;
        if (!RenderDocument(dpi, &pages[i], &reasons[i])) pages[i].bits.clear();
    }
    *why = reasons[i];
    return pages[i].bits.empty() ? nullptr : &pages[i];
}

// Runs argv with its output into the file out (errors into /dev/null); true when it exits 0.
bool Spawn(const std::vector<std::string> &args, const std::string &out) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The pages of an uncompressed CUPS raster of 1-bit pages (version 3, what
// gstoraster writes for our PPD); false when it is not one.
bool ReadRaster(const std::string &path, std::vector<Page> *pages) {
    std::ifstream f(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (data.size() < 4) return false;
    const bool little = data.compare(0, 4, "3SaR") == 0;
    if (!little && data.compare(0, 4, "RaS3") != 0) return false;
    auto word = [&](size_t at) {
        const auto *b = reinterpret_cast<const uint8_t *>(data.data() + at);
        return little ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                      : uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
    };
    constexpr size_t kHeader = 1796;  // cups_page_header2_t as written
    for (size_t at = 4; at + kHeader <= data.size();) {
        const uint32_t w = word(at + 372), h = word(at + 376), bpp = word(at + 388), bpl = word(at + 392);
        at += kHeader;
        if (bpp != 1 || w == 0 || h == 0 || bpl != (w + 7) / 8 || data.size() - at < size_t(bpl) * h) return false;
        Page p{w, h, bpl, {}};
        p.bits.assign(data.begin() + ptrdiff_t(at), data.begin() + ptrdiff_t(at + size_t(bpl) * h));
        at += size_t(bpl) * h;
        pages->push_back(std::move(p));
    }
    return !pages->empty();
}

// The build directory: this program lives in its bin/.
std::string BuildDir() {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string p = n > 0 ? std::string(self, size_t(n)) : std::string(".");
    for (int i = 0; i < 2; ++i) p = p.substr(0, p.rfind('/'));
    return p;
}

// Renders the sample's pages at dpi in 1-bit black: through cupsfilter and
// gstoraster with the build's PPD, as the CUPS filter gets them, or by gs to
// PBM; the reason in *why when neither can.
bool RenderSample(int dpi, std::vector<Page> *pages, std::string *why) {
    const std::string build = BuildDir();
    const std::string ppd = build + "/ppd/krova.ppd";
    std::string pdf;
    {
        const std::string cache = build + "/CMakeCache.txt";
        std::ifstream f(cache);
        std::string line;
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        while (std::getline(f, line))
            if (line.rfind(key, 0) == 0) pdf = line.substr(key.size()) + "/resources/samples/sample.pdf";
    }
    if (pdf.empty() || ::access(pdf.c_str(), R_OK) != 0) return *why = "the sample PDF is not found", false;
    char dir[] = "/tmp/bench_jbig.XXXXXX";
    if (::mkdtemp(dir) == nullptr) return *why = "no temporary directory", false;
    const std::string ras = std::string(dir) + "/sample.ras";
    bool ok = false;
    const std::string res = std::to_string(dpi) + "x" + std::to_string(dpi) + "dpi";
    if (::access(ppd.c_str(), R_OK) == 0 &&
        Spawn({"cupsfilter", "-e", "-p", ppd, "-m", "application/vnd.cups-raster", "-o", "ColorModel=Black", "-o",
               "Resolution=" + res, pdf},
              ras) &&
        ReadRaster(ras, pages)) {
        ok = true;
    } else {
        pages->clear();
        for (int i = 1; i <= 3; ++i) {
            const std::string pbm = std::string(dir) + "/page.pbm", page = std::to_string(i);
            Page p;
            if (!Spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r" + std::to_string(dpi),
                        "-dFirstPage=" + page, "-dLastPage=" + page, "-sOutputFile=" + pbm, pdf},
                       "/dev/null") ||
                !ReadPbm(pbm, &p)) {
                std::remove(pbm.c_str());
                break;
            }
            std::remove(pbm.c_str());
            pages->push_back(std::move(p));
        }
        ok = pages->size() == 3;
        if (ok) {
            std::fprintf(stderr, "bench_jbig: sample pages by gs to PBM (cupsfilter with %s failed)\n", ppd.c_str());
        } else {
            *why = "neither cupsfilter (with gstoraster) nor Ghostscript (gs) renders the sample";
        }
    }
    std::remove(ras.c_str());
    ::rmdir(dir);
    return ok;
}

// Page i (0..2) of the sample at dpi, rendered once; null (reason in *why) when it cannot be.
const Page *SampleAt(int dpi, int i, std::string *why) {
    static std::vector<Page> pages[2];
    static std::string reasons[2];
    static bool tried[2] = {false, false};
    const int r = dpi == 1200 ? 1 : 0;
    if (!tried[r]) {
        tried[r] = true;
        if (!RenderSample(dpi, &pages[r], &reasons[r])) pages[r].clear();
        if (reasons[r].empty() && pages[r].size() < 3) reasons[r] = "the sample has fewer than three pages";
    }
    *why = reasons[r];
    return size_t(i) < pages[r].size() ? &pages[r][size_t(i)] : nullptr;
}

// Bare JBIG-KIT: the T.85 encoder over the page's rows in place; output counted.
uint64_t BareEncode(const Page &p) {
    const bench::Engine &e = Eng();
    uint64_t bytes = 0;
    jbg85_enc_state s;
    e.encInit(
        &s, p.w, p.h, [](unsigned char *, size_t n, void *f) { *static_cast<uint64_t *>(f) += n; }, &bytes);
    e.encOptions(&s, JBG_TPBON, 128, 8);
    std::vector<uint8_t> zero(p.rb, 0);
    for (uint32_t y = 0; y < p.h; ++y) {
        uint8_t *line = const_cast<uint8_t *>(p.bits.data()) + size_t(y) * p.rb;
        e.encLineout(&s, line, y > 0 ? line - p.rb : zero.data(), y > 1 ? line - 2 * p.rb : zero.data());
    }
    return bytes;
}

// The module's stream device with our engine, writing to /dev/null. Rows come
// from the page, or are made band by band when page is null.
struct Device {
    kvDevice_t dev{};
    void *hHost = nullptr;
    int fd = -1;
    Device() {
        imo::EngineTableSet(Eng().table);
        fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        hHost = Eng().hostOpen(fd);
        gPageStartEndNotMatch = 0;
        KvdInit(&dev, hHost);
        KvdJobStart(&dev, 0, 0, 1, KV_COMPRESS_JBIG, &ImoFormatGray1, nullptr, -1, -1);
    }
    ~Device() {
        KvdJobEnd(&dev);
        KvdDeinit(&dev);
        Eng().hostClose(hHost);
        ::close(fd);
    }
    bool PrintPage(const Page *page, Kind kind, uint32_t w, uint32_t h, int res) {
        int64_t rect[4] = {0, 0, w, h};
        kvPageInfo_t info{res, res, rect, 8268, 11693, 0, "Plain", &ImoFormatGray1, 0};
        if (KvdPageStart(&dev, &info) != 0) return false;
        const uint32_t rb = (w + 7) / 8;
        std::vector<uint8_t> band;
        if (page == nullptr) band.resize(size_t(rb) * 128);
        for (uint32_t y = 0; y < h; y += 128) {
            const uint32_t n = h - y < 128 ? h - y : 128;
            const uint8_t *rows;
            if (page != nullptr) {
                rows = page->bits.data() + size_t(y) * rb;
            } else {
                for (uint32_t r = 0; r < n; ++r) MakeRow(kind, w, y + r, band.data() + size_t(r) * rb);
                rows = band.data();
            }
            ImoImage b{};
            b.uFormat = ImoFormatGray1.uID;
            b.ptOrg = {0, y};
            b.szImage = {w, n};
            b.uPlanes = 1;
            b.aPlane[0].uBits = 1;
            b.aPlane[0].bMarked = 1;
            b.aPlane[0].cx = w;
            b.aPlane[0].cy = n;
            b.aPlane[0].uStride = rb;
            b.aPlane[0].pData = const_cast<uint8_t *>(rows);
            if (KvdBand(&dev, &b) != 0) return false;
        }
        return KvdPageEnd(&dev) == 0;
    }
};

// Both sides on the same bitmap, alternating within one run.
void BM_JbigA4At600(benchmark::State &state) {
    const Kind kind = Kind(state.range(0));
    if (Eng().table == nullptr) {
        state.SkipWithError("engine not loaded");
        return;
    }
    const Page &p = A4At600(kind);
    Device d;
    double bareS = 0, modS = 0;
    uint64_t coded = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        coded = BareEncode(p);
        auto t1 = std::chrono::steady_clock::now();
        if (!d.PrintPage(&p, kind, p.w, p.h, 600)) {
            state.SkipWithError("page failed");
            return;
        }
        auto t2 = std::chrono::steady_clock::now();
        bareS += std::chrono::duration<double>(t1 - t0).count();
        modS += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(state.iterations());
    state.counters["bare_ms"] = bareS / n * 1e3;
    state.counters["module_ms"] = modS / n * 1e3;
    state.counters["ratio"] = modS / bareS;
    state.counters["coded_KiB"] = double(coded) / 1024;
    state.SetLabel(kind == kText ? "printed matter" : "halftoned");
}
BENCHMARK(BM_JbigA4At600)->Arg(kText)->Arg(kHalftone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The engine's encoder through its slots, bands of 128 rows, areas of 32 KiB
// handed out again and again; coded bytes counted.
struct SlotSink {
    uint8_t area[32768];
    uint64_t bytes = 0;
    static uintptr_t Cb(void *pCtx, uint8_t **ppArea, uint64_t *pulSize) {
        auto &s = *static_cast<SlotSink *>(pCtx);
        if (*ppArea != nullptr) {
            s.bytes += *pulSize;
            if (*pulSize < sizeof s.area) return 1;
        }
        *ppArea = s.area;
        *pulSize = sizeof s.area;
        return reinterpret_cast<uintptr_t>(s.area);
    }
};

uint64_t SlotEncode(const Page &p, SlotSink &sink) {
    const ImxTbl &t = *Eng().table;
    sink.bytes = 0;
    void *h = t.pfnImxJBIGEncoderInit(p.w, 0, SlotSink::Cb, &sink);
    if (h == nullptr) return 0;
    const int64_t size[2] = {p.w, p.h};
    t.pfnImxJBIGImageBegin(h, size, 128);
    for (uint32_t y = 0; y < p.h; y += 128) {
        const uint32_t n = p.h - y < 128 ? p.h - y : 128;
        t.pfnImxJBIGImageBandAdd(h, p.bits.data() + size_t(y) * p.rb, n, p.rb);
    }
    t.pfnImxJBIGImageEnd(h);
    t.pfnImxJBIGEncoderDeinit(h);
    return sink.bytes;
}

// Our encoder against bare JBIG-KIT on the same page, alternating within the run.
void BM_JbigEncoders(benchmark::State &state) {
    const Kind kind = Kind(state.range(0));
    const int dpi = int(state.range(1));
    // The coders alone: without the coding thread, whose band copies and
    // start per encoder bench_filter and bench_pipeline judge in whole runs.
    if (Eng().table == nullptr || ImxEngineSetOption("jbigEncoder", "own") != 0 ||
        ImxEngineSetOption("jbigWorker", "0") != 0) {
        state.SkipWithError("engine not loaded");
        return;
    }
    const Page *pp = nullptr;
    if (kind == kDocument || kind >= kSample1) {
        std::string why;
        pp = kind == kDocument ? DocumentAt(dpi, &why) : SampleAt(dpi, kind - kSample1, &why);
        if (pp == nullptr) {
            const char *what = kind == kDocument ? "document page" : "sample page";
            std::fprintf(stderr, "bench_jbig: %s skipped: %s\n", what, why.c_str());
            state.SkipWithError((std::string(what) + " skipped: " + why).c_str());
            return;
        }
    } else {
        pp = &A4At(kind, dpi);
    }
    const Page &p = *pp;
    auto sink = std::make_unique<SlotSink>();
    double bareS = 0, ownS = 0;
    uint64_t bare = 0, own = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bare = BareEncode(p);
        auto t1 = std::chrono::steady_clock::now();
        own = SlotEncode(p, *sink);
        auto t2 = std::chrono::steady_clock::now();
        bareS += std::chrono::duration<double>(t1 - t0).count();
        ownS += std::chrono::duration<double>(t2 - t1).count();
    }
    ImxEngineSetOption("jbigWorker", "1");
    if (own != bare) {
        state.SkipWithError("our encoder and JBIG-KIT's wrote different lengths");
        return;
    }
    const double n = double(state.iterations());
    state.counters["jbigkit_ms"] = bareS / n * 1e3;
    state.counters["own_ms"] = ownS / n * 1e3;
    state.counters["ratio"] = ownS / bareS;
    state.counters["coded_KiB"] = double(own) / 1024;
    state.SetLabel(std::string(kind == kText       ? "printed matter"
                               : kind == kHalftone ? "halftoned"
                               : kind == kBlank    ? "blank"
                               : kind == kDocument ? "document page"
                                                   : "sample page " + std::to_string(kind - kSample1 + 1)) +
                   ", " + std::to_string(dpi) + " dpi");
}
BENCHMARK(BM_JbigEncoders)
    ->ArgsProduct({{kText, kHalftone, kBlank, kDocument, kSample1, kSample2, kSample3}, {600, 1200}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Coding ahead (ImxEngineJbigAhead...): a job of six pages (the sample's three
// pages twice, as the CUPS filter gets them in 1-bit black; printed, halftoned
// and blank A4 pages twice where the sample cannot be rendered) through one
// encoder of the slots in bands of 128 rows, with the engine's coding thread
// on as the filter runs it. Without a store the slots code every page; with
// one, a host thread hands each page to the store, whole, before the module
// thread (this one) begins it, and begins a page once fewer than the store's
// images are held. Time per job from the first page to the module's last
// image end; the three ways alternate within each iteration. Counters: pages
// per second each way and the ratios to the way without a store; the coded
// bytes are checked to be the same (CRC-32 of the areas).
struct CrcSink {
    uint8_t area[32768];
    uLong crc = crc32(0, nullptr, 0);
    static uintptr_t Cb(void *pCtx, uint8_t **ppArea, uint64_t *pulSize) {
        auto &s = *static_cast<CrcSink *>(pCtx);
        if (*ppArea != nullptr) {
            s.crc = crc32(s.crc, s.area, static_cast<uInt>(*pulSize));
            if (*pulSize < sizeof s.area) return 1;
        }
        *ppArea = s.area;
        *pulSize = sizeof s.area;
        return reinterpret_cast<uintptr_t>(s.area);
    }
};

// One job; images 0: no store. Seconds; *crc the areas' CRC.
double AheadJob(const std::vector<const Page *> &pages, uint32_t images, uLong *crc) {
    const ImxTbl &t = *Eng().table;
    uint32_t w = 1;
    for (const Page *p : pages) w = std::max(w, p->w);
    void *store = images != 0 ? ImxEngineJbigAheadOpen(images) : nullptr;
    std::mutex m;
    std::condition_variable cv;
    size_t fed = images != 0 ? 0 : pages.size(), ended = 0;
    auto sink = std::make_unique<CrcSink>();
    const auto t0 = std::chrono::steady_clock::now();
    std::thread host;
    if (store != nullptr) {
        host = std::thread([&] {
            for (size_t k = 0; k < pages.size(); ++k) {
                {
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait(lock, [&] { return k - ended < images; });
                }
                const Page &p = *pages[k];
                const int64_t size[2] = {p.w, p.h};
                ImxEngineJbigAheadBegin(store, size, 128);
                for (uint32_t y = 0; y < p.h; y += 128)
                    ImxEngineJbigAheadBand(store, p.bits.data() + size_t(y) * p.rb, std::min(128u, p.h - y), p.rb);
                ImxEngineJbigAheadEnd(store);
                std::lock_guard<std::mutex> lock(m);
                ++fed;
                cv.notify_all();
            }
        });
    }
    void *h = t.pfnImxJBIGEncoderInit(w, 0, CrcSink::Cb, sink.get());
    for (size_t k = 0; k < pages.size(); ++k) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return fed > k; });
        }
        const Page &p = *pages[k];
        const int64_t size[2] = {p.w, p.h};
        t.pfnImxJBIGImageBegin(h, size, 128);
        for (uint32_t y = 0; y < p.h; y += 128)
            t.pfnImxJBIGImageBandAdd(h, p.bits.data() + size_t(y) * p.rb, std::min(128u, p.h - y), p.rb);
        t.pfnImxJBIGImageEnd(h);
        std::lock_guard<std::mutex> lock(m);
        ++ended;
        cv.notify_all();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (host.joinable()) host.join();
    t.pfnImxJBIGEncoderDeinit(h);
    ImxEngineJbigAheadClose(store);
    *crc = sink->crc;
    return s;
}

void BM_JbigAhead(benchmark::State &state) {
    const int dpi = int(state.range(0));
    if (Eng().table == nullptr || ImxEngineSetOption("jbigEncoder", "own") != 0 ||
        ImxEngineSetOption("jbigWorker", "1") != 0) {
        state.SkipWithError("engine not loaded");
        return;
    }
    std::vector<const Page *> pages;
    std::string why, label = "sample pages";
    for (int i = 0; i < 3; ++i)
        if (const Page *p = SampleAt(dpi, i, &why)) pages.push_back(p);
    if (pages.size() != 3) {
        std::fprintf(stderr, "bench_jbig: coding ahead on generated pages: %s\n", why.c_str());
        pages = {&A4At(kText, dpi), &A4At(kHalftone, dpi), &A4At(kBlank, dpi)};
        label = "printed, halftoned, blank A4";
    }
    for (int i = 0; i < 3; ++i) pages.push_back(pages[size_t(i)]);
    constexpr uint32_t kWays[3] = {0, 2, 3};
    double seconds[3] = {0, 0, 0};
    uLong crcs[3] = {0, 0, 0};
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) seconds[i] += AheadJob(pages, kWays[i], &crcs[i]);
    if (crcs[1] != crcs[0] || crcs[2] != crcs[0]) {
        state.SkipWithError("coded ahead, the bytes differ");
        return;
    }
    const double n = double(state.iterations()) * double(pages.size());
    state.counters["pages_per_s_off"] = n / seconds[0];
    state.counters["pages_per_s_ahead2"] = n / seconds[1];
    state.counters["pages_per_s_ahead3"] = n / seconds[2];
    state.counters["x_ahead2"] = seconds[0] / seconds[1];
    state.counters["x_ahead3"] = seconds[0] / seconds[2];
    state.SetLabel(label + ", " + std::to_string(dpi) + " dpi");
}
BENCHMARK(BM_JbigAhead)->Arg(600)->Arg(1200)->Unit(benchmark::kMillisecond)->Iterations(4);

long StatusKiB(const char *key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// Peak memory growth while one A4 page at 1200 dpi is encoded, bands made on the
// fly: the module's encode queue holds the page's coded data until page end; the
// engine's own state per plane is three rows.
void BM_JbigPeakMemoryA4At1200(benchmark::State &state) {
    const Kind kind = Kind(state.range(0));
    if (Eng().table == nullptr) {
        state.SkipWithError("engine not loaded");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak RSS
        const long before = StatusKiB("VmRSS:");
        {
            Device d;
            if (!d.PrintPage(nullptr, kind, 9922, 14032, 1200)) {
                state.SkipWithError("page failed");
                return;
            }
        }
        const long hwm = StatusKiB("VmHWM:");
        if (before >= 0 && hwm >= 0) peak = std::max(peak, hwm - before);
    }
    state.counters["peak_growth_KiB"] = double(peak);
    state.counters["raw_page_KiB"] = double((9922 + 7) / 8) * 14032 / 1024;
    state.SetLabel(kind == kText ? "printed matter" : "halftoned");
}
BENCHMARK(BM_JbigPeakMemoryA4At1200)->Arg(kText)->Arg(kHalftone)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
