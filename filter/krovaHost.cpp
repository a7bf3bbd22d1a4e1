// krovaHost.cpp: the host side of a print job (krovaHost.h): job settings from
// options and PPD choices, the OEM string, the option text without secrets, and
// the session that turns raster rows into output-module calls.
//
//   open        ImoInitializeEx with our engine, ImoJobBeginEx, ImoDocBeginEx
//   start page  one raster page header -> sheet (front side) and side
//   rows        raster rows placed on the whole sheet at the header's margins,
//               bands of kBandRows full-width rows; 8-bit input is converted to
//               device grey and halftoned through the module
//   end page    the rest of the sheet's bands, ImoSideEnd (and ImoSheetEnd after
//               the last side of a sheet)
//   finish      ImoDocEndEx (or ImoAbort), ImoJobEnd, ImoDeinitialize
#include "krovaHost.h"

#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <cups/ppd.h>
#include <lcms2.h>

#include "imoFormat.h"
#include "imxEngine.h"

namespace krova {
namespace {

constexpr int64_t kBandRows = 128;  // rows per band handed to ImoBand
// With overlap the bands wait between the threads (their 1-bit rows and, for
// 8-bit input, their raster rows), so that the reading thread gets into the
// next pages while the module thread waits in a page end (which waits for the
// page's JBIG coding): at most the bytes of kQueuedPages pages' bands, and no
// more than kQueueBytes. An A4 page at 600 dpi holds 4.4 MB of 1-bit bands,
// 38 MB with 8-bit grey rows and 105 MB with RGB rows; at 1200 dpi four times
// as much. So at most 8.7 MB wait for 1-bit input at 600 dpi and 35 MB at
// 1200 dpi; 8-bit input is held to 64 MiB, 1.7 grey pages at 600 dpi and less
// than a page of grey at 1200 dpi or of RGB (where the module thread,
// halftoning, is the slower one anyway). A bound in bytes rather than pages
// keeps the memory steady from the first pages on: it is reached as soon as
// the reading thread is once that far ahead.
constexpr size_t kQueueBytes = size_t{64} << 20;
constexpr uint64_t kQueuedPages = 2;
// Coding ahead holds a copy of each page's rows in the engine until the
// module's encoder ends it, besides the page's bands in the queue: the pages
// held at once are those of jbigAhead that fit in kAheadBytes of rows. An A4
// page takes 4.4 MB at 600 dpi (so every one of up to 8 fits) and 17.4 MB at
// 1200 dpi (3 fit: 52 MB).
constexpr uint64_t kAheadBytes = uint64_t{64} << 20;
constexpr const char *kIniSection = "KrovaZEVA";
constexpr const char *kModelName = "Krova ZEVA";
constexpr size_t kArgFieldMax = 259;         // the module's argument fields hold 259 characters
constexpr unsigned kMaxRasterWidth = 65536;  // pixels; the widest sheet is 14400 dots at 1200 dpi

// Job attributes that carry secrets: they reach the OEM data, never the option
// text handed to the module.
constexpr std::string_view kSecretOptions[] = {"job-password", "job-password-encryption", "job-account-id"};

// Module settings that a job must not change: the band image dump writes the
// document's pages to files, which only the filter's INI file may ask for.
// libcups matches PPD option names without regard to case.
bool IsHostOnlyOption(const char *name) { return strcasecmp(name, "OCM_saveTiffs") == 0; }

void StderrSink(void *, Level level, const char *text) {
    const char *prefix = level == Level::Error     ? "ERROR: "
                         : level == Level::Warning ? "WARNING: "
                         : level == Level::Info    ? "INFO: "
                                                   : "DEBUG: ";
    std::fprintf(stderr, "%s%s\n", prefix, text);
}

bool IsTrue(const char *v) {
    return v != nullptr && (!strcasecmp(v, "true") || !strcasecmp(v, "on") || !strcasecmp(v, "yes") || !strcmp(v, "1"));
}

// A number choice of the PPD (Contrast, Brightness), limited to what the module's
// tone table takes.
int ChoiceNumber(const char *v, int lo, int hi) {
    if (v == nullptr) return 0;
    char *end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end == v || *end != '\0') {
        std::fprintf(stderr, "WARNING: Ignoring the value \"%s\": not a number\n", v);
        return 0;
    }
    return static_cast<int>(n < lo ? lo : n > hi ? hi : n);
}

const char *ColorSpaceName(unsigned cs) {
    switch (cs) {
    case CUPS_CSPACE_W: return "W";
    case CUPS_CSPACE_RGB: return "RGB";
    case CUPS_CSPACE_RGBA: return "RGBA";
    case CUPS_CSPACE_K: return "K";
    case CUPS_CSPACE_CMY: return "CMY";
    case CUPS_CSPACE_YMC: return "YMC";
    case CUPS_CSPACE_CMYK: return "CMYK";
    case CUPS_CSPACE_KCMY: return "KCMY";
    case CUPS_CSPACE_SW: return "SW";
    case CUPS_CSPACE_SRGB: return "SRGB";
    case CUPS_CSPACE_ADOBERGB: return "AdobeRGB";
    default: return "other";
    }
}

// The sheets the printer takes, in thousandths of an inch (the module holds
// every sheet to the same limits).
constexpr int64_t kPaperMin = 1000, kPaperMaxWidth = 12000, kPaperMaxLength = 17000;

// A header field as the integer it holds. A raster header comes from outside:
// its enum fields may hold any value, which must not be loaded as the enum.
template <typename T>
uint32_t Raw(const T &field) {
    static_assert(sizeof(T) == sizeof(uint32_t));
    uint32_t v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

}  // namespace

// The header's fields that the session reads, as plain integers.
struct HeaderFields {
    uint32_t colorOrder, colorSpace, bitsPerColor, bitsPerPixel;
    uint32_t width, height, bytesPerLine;
    uint32_t duplex, tumble, copies, mediaPosition;
    uint32_t resX, resY;
};

namespace {

HeaderFields FieldsOf(const cups_page_header2_t &h) {
    HeaderFields f{};
    f.colorOrder = Raw(h.cupsColorOrder);
    f.colorSpace = Raw(h.cupsColorSpace);
    f.bitsPerColor = h.cupsBitsPerColor;
    f.bitsPerPixel = h.cupsBitsPerPixel;
    f.width = h.cupsWidth;
    f.height = h.cupsHeight;
    f.bytesPerLine = h.cupsBytesPerLine;
    f.duplex = Raw(h.Duplex);
    f.tumble = Raw(h.Tumble);
    f.copies = h.NumCopies;
    f.mediaPosition = h.MediaPosition;
    f.resX = h.HWResolution[0];
    f.resY = h.HWResolution[1];
    return f;
}

// Paper size in thousandths of an inch from the header's points; false for a
// size that is not finite or lies outside the sheets the printer takes.
bool PaperFromHeader(const cups_page_header2_t &h, ImoSize *paper, double *wPt, double *lPt) {
    const double w = h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : static_cast<double>(h.PageSize[0]);
    const double l = h.cupsPageSize[1] > 0 ? h.cupsPageSize[1] : static_cast<double>(h.PageSize[1]);
    *wPt = w;
    *lPt = l;
    const double tw = w * 1000.0 / 72.0 + 0.5, tl = l * 1000.0 / 72.0 + 0.5;
    // Comparisons with NaN are false: it fails here too.
    if (!(tw >= kPaperMin && tw < kPaperMaxWidth + 1 && tl >= kPaperMin && tl < kPaperMaxLength + 1)) return false;
    *paper = ImoSize{static_cast<int64_t>(tw), static_cast<int64_t>(tl)};
    return true;
}

// a * b in a size_t; false when it does not fit.
bool SizeProduct(uint64_t a, uint64_t b, size_t *out) {
    uint64_t v = 0;
    if (__builtin_mul_overflow(a, b, &v) || v > SIZE_MAX) return false;
    *out = static_cast<size_t>(v);
    return true;
}

// The filter's source profiles (sRGB and sGray) made by Little CMS in memory and
// registered with the module once per document, when first needed.
bool AddProfile(ImoState *state, uint32_t id, cmsHPROFILE profile) {
    if (profile == nullptr) return false;
    cmsUInt32Number size = 0;
    bool ok = cmsSaveProfileToMem(profile, nullptr, &size) && size > 0;
    std::vector<uint8_t> bytes(size);
    ok = ok && cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return ok && ImoColorProfileAdd(state, id, size, bytes.data()) == 0;
}

// Whether a band's rows hold any dot: 8 bytes at a time, the rest byte by byte.
bool AnyDot(const std::vector<uint8_t> &bits) {
    const uint8_t *p = bits.data();
    size_t n = bits.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        if (w != 0) return true;
    }
    for (; n > 0; ++p, --n)
        if (*p != 0) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- settings

bool AllDigits(std::string_view s, size_t length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The PPD API is what CUPS filters read a queue's choices with; libcups marks it
// deprecated for clients, not for filters. Its calls stay in this section.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

JobSettings ReadJobSettings(const char *copiesArg, int numOptions, cups_option_t *options, const char *ppdPath) {
    JobSettings s;
    s.copies = copiesArg != nullptr ? std::atoi(copiesArg) : 1;
    if (s.copies < 1) s.copies = 1;

    ppd_file_t *ppd = nullptr;
    if (ppdPath != nullptr && *ppdPath != '\0') {
        ppd = ppdOpenFile(ppdPath);
        if (ppd == nullptr) {
            std::fprintf(stderr, "WARNING: Unable to open the PPD file \"%s\"; using the defaults\n", ppdPath);
        } else {
            ppdMarkDefaults(ppd);
            cupsMarkOptions(ppd, numOptions, options);
        }
    }
    const char *v = nullptr;
    if (ppd != nullptr) {
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "TonerSave")) s.tonerSave = IsTrue(c->choice);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Contrast")) s.contrast = ChoiceNumber(c->choice, -50, 50);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Brightness")) s.brightness = ChoiceNumber(c->choice, -50, 50);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Collate")) s.collate = IsTrue(c->choice);
        if (ppd_attr_t *a = ppdFindAttr(ppd, "cupsBackSide", nullptr); a != nullptr && a->value != nullptr)
            s.duplexMode = strcasecmp(a->value, "Normal") == 0 ? 0 : 1;
        ppdClose(ppd);
    }
    if ((v = cupsGetOption("collate", numOptions, options)) != nullptr) s.collate = IsTrue(v);
    if ((v = cupsGetOption("multiple-document-handling", numOptions, options)) != nullptr)
        s.collate = strcmp(v, "separate-documents-collated-copies") == 0;
    if ((v = cupsGetOption("sheet-collate", numOptions, options)) != nullptr) s.collate = strcmp(v, "collated") == 0;

    // Secure print and account tracking fail closed: a job that asks for them
    // with a value the printer cannot take is not printed at all (printed
    // without its PIN it would lie in the output tray for anyone). The values
    // themselves are never printed.
    if ((v = cupsGetOption("job-password", numOptions, options)) != nullptr && *v != '\0') {
        if (AllDigits(v, 4))
            s.pin = v;
        else
            s.refusal = "job-password: secure print needs exactly 4 digits";
    }
    if ((v = cupsGetOption("job-account-id", numOptions, options)) != nullptr && *v != '\0') {
        if (AllDigits(v, 3))
            s.account = v;
        else if (s.refusal.empty())
            s.refusal = "job-account-id: account tracking needs exactly 3 digits";
    }
    return s;
}

#pragma GCC diagnostic pop

// The module's string reader sets every 1- and 2-byte row that the string lacks
// to 0, so those rows are always written.
std::string BuildOemString(const JobSettings &s) {
    std::string oem;
    auto put = [&oem](std::string_view key, std::string_view value) {
        oem.append(key).append("=").append(value).push_back('\0');
    };
    put("modelName", kModelName);
    if (!s.resourceDir.empty()) put("resourceDir", s.resourceDir);
    put("duplexMode", std::to_string(s.duplexMode));
    put("manDuplexBin", "0");
    put("contrast", std::to_string(s.contrast));
    put("brightness", std::to_string(s.brightness));
    put("TonerSave", s.tonerSave ? "1" : "0");
    put("Collate", s.collate ? "1" : "0");
    put("SecureCode", s.pin.empty() ? "0" : "1");
    for (size_t i = 0; i < s.pin.size(); ++i) put("Digit" + std::to_string(i + 1), std::string(1, s.pin[i]));
    put("AccountTrack", s.account.empty() ? "0" : "1");
    for (size_t i = 0; i < s.account.size(); ++i) put("ATDigit" + std::to_string(i + 1), std::string(1, s.account[i]));
    return oem;
}

std::string OptionTextWithoutSecrets(int numOptions, const cups_option_t *options) {
    std::string text;
    for (int i = 0; i < numOptions; ++i) {
        const std::string_view name = options[i].name;
        // libcups finds options by name without regard to case (so do the job
        // settings that take the secrets): so are they left out here.
        bool secret = false;
        for (std::string_view s : kSecretOptions) secret = secret || strcasecmp(options[i].name, s.data()) == 0;
        if (secret || IsHostOnlyOption(options[i].name)) continue;
        if (!text.empty()) text.push_back(' ');
        text.append(name).append("='");
        for (const char *p = options[i].value; *p != '\0'; ++p) {
            if (*p == '\'' || *p == '\\') text.push_back('\\');
            text.push_back(*p);
        }
        text.push_back('\'');
    }
    return text;
}

// ---------------------------------------------------------------- bits

namespace {

// Eight bytes as one word, the first byte most significant, and back.
uint64_t LoadBig(const uint8_t *p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return __builtin_bswap64(w);
}

void OrBig(uint8_t *p, uint64_t w) {
    uint64_t d;
    std::memcpy(&d, p, sizeof d);
    d |= __builtin_bswap64(w);
    std::memcpy(p, &d, sizeof d);
}

}  // namespace

// Destination byte i takes the low bits of source byte i - 1 and the high bits
// of source byte i (shifted right by x0 mod 8). The whole source bytes before
// the last go eight at a time, the rest byte by byte; the last source byte
// without its bits past count; its low bits go into the byte after only when
// there are any, so that nothing past the row's last bit is written.
void OrBits(uint8_t *dst, const uint8_t *src, int64_t x0, int64_t count) {
    if (count <= 0) return;
    const int64_t bytes = (count + 7) / 8;  // source bytes that hold the bits, none past them
    const int tailBits = static_cast<int>(count % 8);
    const int shift = static_cast<int>(x0 & 7);
    uint8_t *d = dst + (x0 >> 3);
    uint64_t prev = 0;  // source byte i - 1
    int64_t i = 0;
    for (; i + 8 < bytes; i += 8) {
        const uint64_t w = LoadBig(src + i);
        OrBig(d + i, shift == 0 ? w : (w >> shift) | (prev << (64 - shift)));
        prev = w & 0xFF;
    }
    for (; i < bytes; ++i) {
        uint32_t b = src[i];
        if (i == bytes - 1 && tailBits != 0) b &= 0xFFu << (8 - tailBits) & 0xFF;
        d[i] |= static_cast<uint8_t>(b >> shift | (prev << (8 - shift) & 0xFF));
        prev = b;
    }
    const auto spill = static_cast<uint8_t>(prev << (8 - shift) & 0xFF);
    if (shift != 0 && spill != 0) d[bytes] |= spill;
}

// ---------------------------------------------------------------- module thread

// The signals meant for the process, which only the caller's thread takes: its
// blocking read of the raster must see them. Every other thread of the session
// starts with them blocked.
static sigset_t ProcessSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE})
        sigaddset(&set, sig);
    return set;
}

// With overlap the module has a thread of its own: every module call of the
// session runs there, in the order the session made it, so that the module's
// state (and the platform layer's per-thread heap under it) only ever sees that
// thread. The caller's thread reads rows and assembles the next bands meanwhile;
// finished bands and page starts and ends wait in a queue of at most maxBytes
// of band buffers. A call the caller needs the answer of (set-up, shut-down)
// waits for its turn and its result; the rest is handed over and not waited
// for. Work keeps being taken from the queue after a failure (it is then
// passed over by the session), so that no wait for room can hang.
class ModuleThread {
public:
    explicit ModuleThread(size_t maxBytes) : max_(maxBytes), thread_([this] { Loop(); }) {}
    ~ModuleThread() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    ModuleThread(const ModuleThread &) = delete;
    ModuleThread &operator=(const ModuleThread &) = delete;

    // The bytes of buffers that may wait (for the work queued after this).
    void SetLimit(size_t maxBytes) {
        std::lock_guard<std::mutex> lock(m_);
        max_ = maxBytes;
    }

    // Queues f, which holds `bytes` of buffers until it has run. When they do
    // not fit, the queue is waited on until half of it is done (or all of it,
    // for work larger than half), so that the two threads do not wake each
    // other for every band.
    uint64_t Post(std::function<void()> f, size_t bytes = 0) {
        std::unique_lock<std::mutex> lock(m_);
        if (bytes > 0 && bytes_ + bytes > max_)
            cv_.wait(lock, [this, bytes] { return bytes_ == 0 || bytes_ + bytes <= max_ / 2; });
        q_.push_back(Work{std::move(f), bytes});
        bytes_ += bytes;
        const uint64_t ticket = ++posted_;
        lock.unlock();
        cv_.notify_all();
        return ticket;
    }

    // Runs f after everything queued before it and waits until it has run.
    void Call(std::function<void()> f) {
        const uint64_t ticket = Post(std::move(f));
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this, ticket] { return done_ >= ticket; });
    }

private:
    void Loop() {
        // Signals meant for the process (SIGTERM above all) go to the caller's
        // thread, whose blocking read they must interrupt.
        const sigset_t async = ProcessSignals();
        pthread_sigmask(SIG_BLOCK, &async, nullptr);
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [this] { return !q_.empty() || stop_; });
            if (q_.empty()) return;
            Work w = std::move(q_.front());
            q_.pop_front();
            lock.unlock();
            w.f();
            w.f = nullptr;  // its buffers are gone before they count as gone
            lock.lock();
            bytes_ -= w.bytes;
            ++done_;
            cv_.notify_all();
        }
    }

    struct Work {
        std::function<void()> f;
        size_t bytes;
    };

    size_t max_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Work> q_;
    size_t bytes_ = 0;  // of the work queued or running
    uint64_t posted_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is set up
};

// ---------------------------------------------------------------- session

Session::Session() : sink_(StderrSink) {}

Session::~Session() {
    if (state_ != nullptr) Abort();
    worker_.reset();
    JoinFiller();
}

void Session::SetLog(LogSink sink, void *ctx) {
    sink_ = sink != nullptr ? sink : StderrSink;
    sinkCtx_ = sink != nullptr ? ctx : nullptr;
}

void Session::SetPageSink(PageSink sink, void *ctx) {
    if (state_ != nullptr) return;
    pageSink_ = sink;
    pageCtx_ = ctx;
}

void Session::SetCancelFlag(const volatile sig_atomic_t *flag) { cancel_ = flag; }

void Session::SetOverlap(bool on) {
    if (state_ == nullptr) overlap_ = on;
}

void Session::SetJbigAhead(uint32_t images) {
    if (state_ == nullptr) aheadImages_ = images;
}

void Session::Log(Level level, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    sink_(sinkCtx_, level, text);
}

void Session::OnModule(const std::function<void()> &f) {
    if (worker_ != nullptr)
        worker_->Call(f);
    else
        f();
}

// Work that holds `bytes` of buffers: handed to the module thread, or run here
// without overlap.
void Session::OnModulePosted(std::function<void()> f, size_t bytes) {
    if (worker_ != nullptr)
        worker_->Post(std::move(f), bytes);
    else
        f();
}

bool Session::Open(const JobSettings &settings, const char *ppdPath, const std::string &optionText,
                   const std::string &iniPath, void *host) {
    if (state_ != nullptr) {
        Log(Level::Error, "The printer driver module is already started");
        return false;
    }
    if (!settings.refusal.empty()) {
        Log(Level::Error, "Not printing the job: %s", settings.refusal.c_str());
        return false;
    }
    if (iniPath.size() > kArgFieldMax || iniPath.find(',') != std::string::npos) {
        Log(Level::Error, "The filter's directory \"%s\" cannot be passed to the module", iniPath.c_str());
        return false;
    }
    settings_ = settings;
    oem_ = BuildOemString(settings);
    optionText_ = optionText;
    ppdPath_ = ppdPath != nullptr ? ppdPath : "";
    args_ = std::string("rastertokrova,") + iniPath + "," + kIniSection;
    failed_ = false;
    moduleFailed_ = false;
    if (overlap_) worker_ = std::make_unique<ModuleThread>(kQueueBytes);

    bool ok = false;
    OnModule([&] { ok = OpenModule(host); });
    if (!ok) {
        worker_.reset();
        return false;
    }
    pagesPosted_ = 0;
    pagesEnded_ = 0;
    if (worker_ != nullptr && aheadImages_ > 0) {
        ahead_ = ImxEngineJbigAheadOpen(aheadImages_);
        if (ahead_ == nullptr)
            Log(Level::Debug, "No JBIG coding ahead: the engine has no store for %u images", aheadImages_);
    }
    return true;
}

bool Session::OpenModule(void *host) {
    ImoState *state = nullptr;
    if (host == nullptr || ImoInitializeEx(args_.c_str(), ImxEngineTable(), host, funcs_, &state) != 0) {
        Log(Level::Error, "Unable to start the printer driver module");
        return false;
    }
    state_ = state;
    host_ = host;
    // An engine without the option answers -1 and changes nothing.
    ImxEngineHostSetOption(host_, "tonerSave", settings_.tonerSave ? "1" : "0");

    ImoJobInfo jobInfo{};
    jobInfo.pPpdFile = !ppdPath_.empty() ? ppdPath_.c_str() : nullptr;
    jobInfo.pOptions = optionText_.c_str();
    ImoJobBeginEx(state_, &jobInfo);

    ImoDocInfo docInfo{};
    docInfo.ulOemSize = oem_.size();
    docInfo.pOemData = oem_.data();
    if (const int32_t rc = ImoDocBeginEx(state_, &docInfo); rc != 0) {
        Log(Level::Error, "Unable to set up the document (code %d); are the driver's resources installed?", rc);
        ShutdownModule(false);
        return false;
    }
    return true;
}

void Session::EndSheet() {
    if (!sheetOpen_) return;
    ImoSheetEnd(state_);
    sheetOpen_ = false;
}

bool Session::Classify(const HeaderFields &f, Input *in) {
    if (f.colorOrder == CUPS_ORDER_CHUNKED) {
        if (f.colorSpace == CUPS_CSPACE_K && f.bitsPerColor == 1 && f.bitsPerPixel == 1) {
            *in = Input::Black1;
            return true;
        }
        if ((f.colorSpace == CUPS_CSPACE_W || f.colorSpace == CUPS_CSPACE_SW) && f.bitsPerColor == 8 &&
            f.bitsPerPixel == 8) {
            *in = Input::Gray8;
            return true;
        }
        if ((f.colorSpace == CUPS_CSPACE_RGB || f.colorSpace == CUPS_CSPACE_SRGB) && f.bitsPerColor == 8 &&
            f.bitsPerPixel == 24) {
            *in = Input::Rgb8;
            return true;
        }
    }
    Log(Level::Error,
        "Unsupported raster data: color space %u (%s), %u bits per color, %u bits per pixel, "
        "color order %u; the printer takes 1-bit K, 8-bit W/SW or 8-bit RGB/SRGB",
        f.colorSpace, ColorSpaceName(f.colorSpace), f.bitsPerColor, f.bitsPerPixel, f.colorOrder);
    return false;
}

bool Session::AddSourceProfile(Input in) {
    if (in == Input::Rgb8) return AddProfile(state_, kProfileSrgb, cmsCreate_sRGBProfile());
    // sGray: D50 white, the sRGB tone curve.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsHPROFILE gray = curve != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr;
    if (curve != nullptr) cmsFreeToneCurve(curve);
    return AddProfile(state_, kProfileSgray, gray);
}

// Start page. Every side is held to the limits of a sheet (its paper, its
// raster at its resolution) before anything is allocated for it or handed to
// the module. A duplex back side goes on the open sheet only when it has the
// front's paper and resolution; one that differs starts a sheet of its own (a
// sheet cannot have two sizes).
//
// Where the raster lands on the sheet: the raster covers the imageable area; it
// is placed at the header's left margin and at the top of its imaging box, so
// that the marks sit where the document put them. A raster that already covers
// the whole sheet is placed at 0, 0.
bool Session::StartPage(const cups_page_header2_t &h) {
    if (state_ == nullptr || failed_) {
        Log(Level::Error, "The printer driver module is not started");
        return false;
    }
    if (moduleFailed_.load(std::memory_order_relaxed)) {
        failed_ = true;  // logged where it failed
        return false;
    }
    if (pageOpen_) {
        Log(Level::Error, "Page %d is not ended", pages_ + 1);
        return false;
    }
    if (Canceled()) return false;
    const HeaderFields f = FieldsOf(h);
    Input in;
    if (!Classify(f, &in)) return false;
    if (f.width == 0 || f.height == 0) {
        Log(Level::Error, "Raster page without pixels");
        return false;
    }
    // Rows must hold their pixels; a row wider than any sheet is refused
    // before anything is allocated for it.
    const uint64_t rowBytes = (uint64_t{f.width} * f.bitsPerPixel + 7) / 8;
    if (f.width > kMaxRasterWidth || f.bytesPerLine < rowBytes || f.bytesPerLine > rowBytes + 64) {
        Log(Level::Error, "Bad raster page geometry: %u pixels, %u bytes per line", f.width, f.bytesPerLine);
        return false;
    }
    Log(Level::Info, "Printing page %d", pages_ + 1);

    const ImoSize res{static_cast<int64_t>(f.resX), static_cast<int64_t>(f.resY)};
    if ((res.cx != 600 && res.cx != 1200) || (res.cy != 600 && res.cy != 1200)) {
        Log(Level::Error, "Unsupported resolution %ldx%ld dpi; the printer takes 600 or 1200 dpi",
            static_cast<long>(res.cx), static_cast<long>(res.cy));
        return false;
    }
    ImoSize paper{};
    double wPt = 0, lPt = 0;
    if (!PaperFromHeader(h, &paper, &wPt, &lPt)) {
        Log(Level::Error, "The printer cannot take this sheet (%.0fx%.0f points)", wPt, lPt);
        return false;
    }
    if (int64_t{f.width} > kPaperMaxWidth * res.cx / 1000 || int64_t{f.height} > kPaperMaxLength * res.cy / 1000) {
        Log(Level::Error, "Raster page of %ux%u pixels at %ux%u dpi is larger than any sheet", f.width, f.height,
            f.resX, f.resY);
        return false;
    }
    Placement p;
    p.pageW = paper.cx * res.cx / 1000;
    p.pageH = paper.cy * res.cy / 1000;
    const int64_t left = int64_t{h.ImagingBoundingBox[0] != 0 ? h.ImagingBoundingBox[0] : h.Margins[0]};
    p.x0 = left * res.cx / 72;
    p.y0 = h.ImagingBoundingBox[3] != 0 ? (int64_t{h.PageSize[1]} - int64_t{h.ImagingBoundingBox[3]}) * res.cy / 72 : 0;
    {
        const int64_t w = f.width, ht = f.height;
        if (p.x0 + w > p.pageW) p.x0 = p.pageW - w;
        if (p.y0 + ht > p.pageH) p.y0 = p.pageH - ht;
        if (p.x0 < 0) p.x0 = 0;
        if (p.y0 < 0) p.y0 = 0;
        p.width = w < p.pageW - p.x0 ? w : p.pageW - p.x0;
    }
    // Band memory: every size in 64 bits, checked before it is allocated.
    const uint64_t stride = static_cast<uint64_t>(((p.pageW + 31) / 32) * 4);
    const uint64_t inkStride = static_cast<uint64_t>((p.width + 3) & ~int64_t{3});
    size_t bandBytes = 0, rowsBytes = 0, inkBytes = 0;
    if (stride > UINT32_MAX || !SizeProduct(stride, kBandRows, &bandBytes) ||
        !SizeProduct(f.bytesPerLine, kBandRows, &rowsBytes) || !SizeProduct(inkStride, kBandRows, &inkBytes) ||
        inkBytes > SIZE_MAX - 4) {
        Log(Level::Error, "Raster page too large: %ux%u pixels", f.width, f.height);
        return false;
    }

    auto side = std::make_shared<SideStart>();
    SideStart &s = *side;
    s.in = in;
    s.mediaPosition = f.mediaPosition;
    s.paper = paper;
    s.res = res;
    s.place = p;
    s.page = pages_ + 1;
    s.inkBytes = inkBytes + 4;
    // A NUL-terminated copy of the media name, whatever the header holds.
    static_assert(sizeof s.media == sizeof h.MediaType + 1);
    std::memcpy(s.media, h.MediaType, sizeof h.MediaType);
    s.media[sizeof h.MediaType] = '\0';
    s.duplex = f.duplex == 0 ? 0u : f.tumble != 0 ? 1u : 2u;

    // The sheet: a duplex back side goes on the open sheet when it matches it.
    s.back = backNext_ && s.duplex != 0;
    if (s.back && (paper.cx != sheetPaper_.cx || paper.cy != sheetPaper_.cy || res.cx != sheetRes_.cx ||
                   res.cy != sheetRes_.cy)) {
        Log(Level::Warning, "Page %d differs from the front of its sheet in size or resolution; it starts a new sheet",
            s.page);
        s.back = false;
    }
    s.copies = 0;
    if (!s.back) {
        // The header's copies when it has any: pdftopdf sets 1 there when it made
        // the copies itself, and the printer must not multiply them again.
        s.copies = f.copies >= 1 ? f.copies : static_cast<uint32_t>(settings_.copies);
        if (s.copies > kMaxCopies) {
            Log(Level::Warning, "%u copies asked for; the printer makes at most %u", s.copies, kMaxCopies);
            s.copies = kMaxCopies;
        }
        if (!anySheet_) jobCopies_ = s.copies;
        anySheet_ = true;
        sheetPaper_ = paper;
        sheetRes_ = res;
        backNext_ = s.duplex != 0;
    } else {
        backNext_ = false;
    }

    // With overlap the module's part runs later, on its thread; a failure
    // there stops the session at its next step.
    OnModulePosted([this, side] { BeginSides(*side); }, 0);
    if (moduleFailed_.load(std::memory_order_relaxed)) {
        failed_ = true;
        return false;
    }
    // A 1-bit page is the image the module's encoder will be given: the side
    // rectangle, the module's stripes of kBandRows rows.
    aheadPage_ = false;
    if (ahead_ != nullptr) {
        const uint64_t pageBytes = static_cast<uint64_t>((p.pageW + 7) / 8) * static_cast<uint64_t>(p.pageH);
        const uint64_t fit = pageBytes > 0 ? kAheadBytes / pageBytes : aheadImages_;
        aheadRoom_ = fit < 1 ? 1 : fit < aheadImages_ ? static_cast<uint32_t>(fit) : aheadImages_;
    }
    if (ahead_ != nullptr && in == Input::Black1) {
        WaitForAheadRoom();
        const int64_t size[2] = {p.pageW, p.pageH};
        aheadPage_ = ImxEngineJbigAheadBegin(ahead_, size, static_cast<uint32_t>(kBandRows)) == 0;
    }
    Log(Level::Debug, "page %d: %ux%u raster at %ld,%ld on a %ldx%ld sheet, %ux%u dpi, %s %u-bit", pages_ + 1, f.width,
        f.height, static_cast<long>(p.x0), static_cast<long>(p.y0), static_cast<long>(p.pageW),
        static_cast<long>(p.pageH), f.resX, f.resY, ColorSpaceName(f.colorSpace), f.bitsPerColor);

    std::memcpy(&header_, &h, sizeof header_);
    in_ = in;
    place_ = p;
    stride_ = stride;
    band_.assign(bandBytes, 0);
    if (in != Input::Black1) rows_.assign(rowsBytes, 0);
    if (worker_ != nullptr) {
        // The bands of kQueuedPages pages like this one may wait; with coding
        // ahead those of the pages coded ahead and one more.
        const uint64_t bands = static_cast<uint64_t>((p.pageH + kBandRows - 1) / kBandRows);
        const uint64_t perBand = bandBytes + (in != Input::Black1 ? rowsBytes : 0);
        const uint64_t pages = ahead_ != nullptr && aheadRoom_ + 1 > kQueuedPages ? aheadRoom_ + 1 : kQueuedPages;
        const uint64_t limit = pages * bands * perBand;
        const size_t queue = limit < kQueueBytes ? static_cast<size_t>(limit) : kQueueBytes;
        worker_->SetLimit(queue);
        // From the second page on, the buffers of every band that can be in
        // flight: the queue's, the one being posted and the one being filled.
        // No more bands can wait than those of the pages read so far, so the
        // pool grows to the queue's size over the first pages of a job.
        if (pages_ > 0) {
            const uint64_t read = static_cast<uint64_t>(pages_) * bands;
            const size_t inQueue = queue / perBand < read ? queue / perBand : static_cast<size_t>(read);
            FillPoolsAside(bandBytes, in != Input::Black1 ? rowsBytes : 0, inQueue + 2);
        }
    }
    bandTop_ = 0;
    nextRaster_ = 0;
    bandRaster_ = 0;
    pageOpen_ = true;
    return true;
}

// The module's part of a page start (on the module thread): the source
// profile when first needed, the sheet (unless the side is the back of the
// open one), the side. Passed over after a failure.
void Session::BeginSides(const SideStart &s) {
    if (moduleFailed_.load(std::memory_order_relaxed)) return;
    if (s.in != Input::Black1) {
        const int k = s.in == Input::Rgb8 ? 0 : 1;
        if (!haveProfile_[k]) {
            if (!AddSourceProfile(s.in)) {
                Log(Level::Error, "Unable to register the source color profile");
                moduleFailed_.store(true);
                return;
            }
            haveProfile_[k] = true;
        }
        // One band's device grey, for this page's raster width.
        ink_.assign(s.inkBytes, 0);
    }
    if (!s.back) {
        EndSheet();
        ImoSheetInfo sheet{};
        sheet.szRes = s.res;
        sheet.szPaper = s.paper;
        sheet.sMediaSource = static_cast<uint16_t>(s.mediaPosition);
        sheet.pMediaName = s.media;
        sheet.uDuplexMode = s.duplex;
        sheet.uCopies = s.copies;
        if (const int32_t rc = ImoSheetBeginEx(state_, &sheet); rc != 0) {
            Log(Level::Error, "The printer cannot take this sheet (%.0fx%.0f points, code %d)",
                static_cast<double>(s.paper.cx) * 0.072, static_cast<double>(s.paper.cy) * 0.072, rc);
            moduleFailed_.store(true);
            return;
        }
        sheetOpen_ = true;
    }

    ImxEngineHostSetOption(host_, "resolution", s.res.cx == 1200 ? "1200" : "600");
    ImoSideInfo side{};
    side.rcSide = ImoRect{0, 0, s.place.pageW, s.place.pageH};
    if (const int32_t rc = ImoSideBeginEx(state_, &side); rc != 0) {
        Log(Level::Error, "Unable to start page %d (code %d)", s.page, rc);
        moduleFailed_.store(true);
        return;
    }
    sideOpen_ = true;
}

// The band as the module takes it: one 1-bit plane across the side.
ImoImage Session::BandImage(const Band &b, bool marked) {
    ImoImage band{};
    band.uFormat = OCM_FORMAT_GRAY1;
    band.ptOrg = ImoPoint{0, b.top};
    band.szImage = ImoSize{b.pageW, b.rows};
    band.uPlanes = 1;
    band.aPlane[0].uBits = 1;
    band.aPlane[0].bMarked = marked ? 1u : 0u;
    band.aPlane[0].cx = b.pageW;
    band.aPlane[0].cy = b.rows;
    band.aPlane[0].uStride = static_cast<uint32_t>(b.stride);
    band.aPlane[0].pData = const_cast<uint8_t *>(b.bits.data());
    return band;
}

bool Session::SendBand(const Band &b, bool marked) {
    if (b.tonerRc != 0) {
        Log(Level::Error, "Toner saving failed at row %ld (code %d)", static_cast<long>(b.top), b.tonerRc);
        return false;
    }
    ImoImage band = BandImage(b, marked);
    if (const int32_t rc = ImoBand(state_, &band); rc != 0) {
        Log(Level::Error, "Unable to send band at row %ld (code %d)", static_cast<long>(b.top), rc);
        return false;
    }
    return true;
}

// 8-bit rows: raster -> device grey (ink amounts) through the module's colour
// entry points, then halftoned by ImoTextureImageEx, the tone table (toner
// saving, contrast, brightness) applied on the way. The halftone texture is ORed
// into the band at the raster's place. Both calls work on the module's state
// (its colour cache and halftone screens): they run on the module thread.
bool Session::HalftoneRows(const Band &b, uint8_t *band) {
    const int64_t pageRow = b.first, rows = b.count;
    const int64_t w = b.width;
    ImoImage src{};
    src.uFormat = b.in == Input::Rgb8 ? OCM_FORMAT_COLOR_RGB24 : OCM_FORMAT_GRAY8_HI;
    src.ptOrg = ImoPoint{b.x0, pageRow};
    src.szImage = ImoSize{w, rows};
    src.uPlanes = 1;
    src.aPlane[0].uBits = b.in == Input::Rgb8 ? 24 : 8;
    src.aPlane[0].bMarked = 1;
    src.aPlane[0].cx = w;
    src.aPlane[0].cy = rows;
    src.aPlane[0].uStride = b.rasterStride;
    src.aPlane[0].pData = const_cast<uint8_t *>(b.raster.data());

    const uint32_t inkStride = static_cast<uint32_t>((w + 3) & ~int64_t{3});
    ImoImage ink = src;
    ink.uFormat = OCM_FORMAT_GRAY8_HI;
    ink.aPlane[0].uBits = 8;
    ink.aPlane[0].uStride = inkStride;
    ink.aPlane[0].pData = ink_.data();

    ImoColorImage from{b.in == Input::Rgb8 ? kProfileSrgb : kProfileSgray, 0, &src};
    ImoColorImage to{kProfileDeviceGray, 0, &ink};
    if (const int32_t rc = ImoColorConvertImageEx(state_, &from, &to); rc != 0) {
        Log(Level::Error, "Color conversion to device gray failed (code %d)", rc);
        return false;
    }
    // The ink image asks for a halftoned texture: device format, 8-bit plane.
    ink.uFormat = OCM_FORMAT_GRAY1;
    ImoTexture tex{};
    if (const int32_t rc = ImoTextureImageEx(state_, &ink, &tex); rc != 0) {
        Log(Level::Error, "Halftoning failed (code %d)", rc);
        return false;
    }
    const ImoImagePlane &tp = tex.aPlane[0];
    const auto *tdata = static_cast<const uint8_t *>(tp.pData);
    if (tdata != nullptr && tp.uBits == 1) {
        const int64_t tw = tp.cx < w ? tp.cx : w;
        const int64_t tr = tp.cy < rows ? tp.cy : rows;
        for (int64_t r = 0; r < tr; ++r)
            OrBits(band + r * static_cast<int64_t>(b.stride), tdata + r * tp.uStride, b.x0, tw);
    }
    ImxTextureFree(&tex);
    return true;
}

// One assembled band on the module thread: halftoned rows ORed in, marked or
// not, handed to the module; its buffers go back to the pool.
void Session::ProcessBand(Band &band) {
    bool ok = !moduleFailed_.load(std::memory_order_relaxed);
    if (ok && band.halftone)
        ok = HalftoneRows(band, band.bits.data() + (band.first - band.top) * static_cast<int64_t>(band.stride));
    const bool marked = band.marked || (ok && band.halftone && AnyDot(band.bits));
    ok = ok && SendBand(band, marked);
    if (!ok) moduleFailed_.store(true, std::memory_order_relaxed);
    std::memset(band.bits.data(), 0, band.bits.size());
    std::lock_guard<std::mutex> lock(poolLock_);
    ToPool(bitsPool_, std::move(band.bits));
    if (!band.raster.empty()) ToPool(rowsPool_, std::move(band.raster));
}

// A buffer of `size` bytes from the pool (zeroed when it is a band's bits).
std::vector<uint8_t> Session::FromPool(BufferPool &pool, size_t size) {
    {
        std::lock_guard<std::mutex> lock(poolLock_);
        if (pool.size != size) {
            pool.free.clear();
            pool.size = size;
            pool.made = 0;
        }
        if (!pool.free.empty()) {
            std::vector<uint8_t> v = std::move(pool.free.back());
            pool.free.pop_back();
            return v;
        }
        ++pool.made;
    }
    return std::vector<uint8_t>(size, 0);
}

// A band's buffer back (under poolLock_).
void Session::ToPool(BufferPool &pool, std::vector<uint8_t> &&v) {
    if (v.size() == pool.size) pool.free.push_back(std::move(v));
}

// Makes buffers of `size` bytes until there are `count` of them, so that
// however many bands come to be in flight later, none is allocated then: the
// memory the filter takes is there from the first pages on and stays, rather
// than growing each time the module falls a little further behind (the
// bands come and go at the pace of the two threads).
void Session::FillPool(BufferPool &pool, size_t size, size_t count) {
    size_t more = 0;
    {
        std::lock_guard<std::mutex> lock(poolLock_);
        if (pool.size != size) {
            pool.free.clear();
            pool.size = size;
            pool.made = 0;
        }
        more = pool.made < count ? count - pool.made : 0;
        pool.made += more;
    }
    std::vector<std::vector<uint8_t>> made;
    made.reserve(more);
    for (size_t i = 0; i < more; ++i) made.emplace_back(size, 0);
    std::lock_guard<std::mutex> lock(poolLock_);
    for (std::vector<uint8_t> &v : made) ToPool(pool, std::move(v));
}

// FillPool for the band bits (and the rows, unless `rowsBytes` is 0) on a
// thread of its own, so that the caller goes on reading the page meanwhile:
// zeroing and first touching tens of megabytes would otherwise hold up every
// thread behind it, and the last pages of a short job most of all. The bands
// taken before the buffers are there are made by FromPool as usual.
void Session::FillPoolsAside(size_t bandBytes, size_t rowsBytes, size_t count) {
    JoinFiller();
    {
        std::lock_guard<std::mutex> lock(poolLock_);
        const bool bits = bitsPool_.size != bandBytes || bitsPool_.made < count;
        const bool rows = rowsBytes != 0 && (rowsPool_.size != rowsBytes || rowsPool_.made < count);
        if (!bits && !rows) return;
    }
    auto fill = [this, bandBytes, rowsBytes, count] {
        FillPool(bitsPool_, bandBytes, count);
        if (rowsBytes != 0) FillPool(rowsPool_, rowsBytes, count);
    };
    // The thread starts with the process's signals blocked (it inherits the
    // mask of this one, which has them blocked only while it is made).
    const sigset_t async = ProcessSignals();
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &async, &old);
    try {
        filler_ = std::thread(fill);
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        fill();  // no thread to be had: here, as before
        return;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Session::JoinFiller() {
    if (filler_.joinable()) filler_.join();
}

// Hands the band at bandTop_ on and starts the next one. `padWhite`: raster
// rows of this band that did not come are white (a page cut short inside it).
bool Session::FlushBand(bool padWhite) {
    Band band;
    band.in = in_;
    band.pageW = place_.pageW;
    band.x0 = place_.x0;
    band.width = place_.width;
    band.stride = stride_;
    band.rasterStride = header_.cupsBytesPerLine;
    band.top = bandTop_;
    band.rows = place_.pageH - bandTop_ < kBandRows ? place_.pageH - bandTop_ : kBandRows;
    const int64_t first = place_.y0 > bandTop_ ? place_.y0 : bandTop_;
    const int64_t rasterEnd = place_.y0 + static_cast<int64_t>(header_.cupsHeight);
    const int64_t last = rasterEnd < bandTop_ + band.rows ? rasterEnd : bandTop_ + band.rows;
    if (in_ != Input::Black1 && first < last && (bandRaster_ > 0 || padWhite)) {
        const int64_t count = last - first;
        if (bandRaster_ < count) {
            // The rows that did not come are white (8-bit input is additive).
            std::memset(rows_.data() + bandRaster_ * header_.cupsBytesPerLine, 0xFF,
                        static_cast<size_t>(count - bandRaster_) * header_.cupsBytesPerLine);
        }
        band.halftone = true;
        band.first = first;
        band.count = count;
        band.raster = std::move(rows_);
        rows_ = FromPool(rowsPool_, band.raster.size());
    }
    // Marks of 1-bit rows are looked for here, off the module's thread; those
    // of halftoned rows once they are halftoned.
    if (!band.halftone) band.marked = band.marked || AnyDot(band_);
    band.bits = std::move(band_);
    band_ = FromPool(bitsPool_, band.bits.size());
    bandTop_ += kBandRows;
    bandRaster_ = 0;
    if (in_ == Input::Black1) {
        // 1-bit pages never pass the engine's halftoning, where toner saving
        // thins halftoned pages: their bands are thinned here, every band in
        // page order so that the engine sees the row above each one. Here, on
        // the reading thread, so that the rows coded ahead are the thinned
        // ones: the call keeps its own state in the host value (the row above
        // the band), which nothing else reads or writes, and the host's options
        // it reads are set before the first page. A failure is the band's, in
        // its turn on the module thread.
        if (settings_.tonerSave) {
            ImoImage image = BandImage(band, band.marked);
            band.tonerRc = ImxEngineTonerSaveBand(host_, &image);
        }
        if (aheadPage_) FeedAhead(band);
    }
    if (worker_ != nullptr) {
        // The band (and its buffers) moves to the module thread.
        auto held = std::make_shared<Band>(std::move(band));
        const size_t bytes = held->bits.size() + held->raster.size();
        OnModulePosted([this, held] { ProcessBand(*held); }, bytes);
    } else {
        ProcessBand(band);
    }
    return !moduleFailed_.load(std::memory_order_relaxed);
}

// The band's rows to the store of images coded ahead, as the module's encoder
// will get them (none for a band without a mark), before the band goes to the
// module: the encoder never waits for rows that are not there yet.
void Session::FeedAhead(const Band &band) {
    const int32_t rc = ImxEngineJbigAheadBand(ahead_, band.marked ? band.bits.data() : nullptr,
                                              static_cast<uint32_t>(band.rows), static_cast<uint32_t>(band.stride));
    if (rc != 0) aheadPage_ = false;  // not coded ahead: the encoder codes it
}

// Paces the reading thread: before it begins another image to code ahead,
// fewer than aheadRoom_ images must be held (an image is released when the
// module's encoder ends it). Woken by every page end of the module thread;
// does not wait once the module thread has done every page end handed to it
// (the store is then full of images no encoder will claim) or has failed
// (it then passes over the rest), so it cannot hang.
void Session::WaitForAheadRoom() {
    std::unique_lock<std::mutex> lock(endedLock_);
    endedCv_.wait(lock, [this] {
        return ImxEngineJbigAheadHeld(ahead_) < aheadRoom_ || pagesEnded_ == pagesPosted_ ||
               moduleFailed_.load(std::memory_order_relaxed);
    });
}

bool Session::WriteRow(const uint8_t *row) {
    if (!pageOpen_ || failed_) return false;
    if (moduleFailed_.load(std::memory_order_relaxed)) {
        failed_ = true;
        return false;
    }
    if (Canceled()) return true;  // the bands not yet sent stay white
    const int64_t pageRow = place_.y0 + nextRaster_;
    if (nextRaster_ >= static_cast<int64_t>(header_.cupsHeight)) return true;
    ++nextRaster_;
    if (pageRow >= place_.pageH) return true;  // below the sheet: dropped
    // Bands above this row (white, or complete) go first.
    while (pageRow >= bandTop_ + kBandRows) {
        if (!FlushBand(false)) {
            failed_ = true;
            return false;
        }
    }
    if (in_ == Input::Black1) {
        OrBits(band_.data() + (pageRow - bandTop_) * static_cast<int64_t>(stride_), row, place_.x0, place_.width);
    } else {
        std::memcpy(rows_.data() + bandRaster_ * header_.cupsBytesPerLine, row, header_.cupsBytesPerLine);
        ++bandRaster_;
    }
    // The band is whole once its last row, or the raster's last row, is in.
    const int64_t bandEnd = bandTop_ + kBandRows < place_.pageH ? bandTop_ + kBandRows : place_.pageH;
    if (pageRow + 1 == bandEnd || nextRaster_ == static_cast<int64_t>(header_.cupsHeight)) {
        if (!FlushBand(false)) {
            failed_ = true;
            return false;
        }
    }
    return true;
}

bool Session::EndPage(bool cut) {
    if (!pageOpen_) return false;
    bool ok = !failed_;
    // A cut page: the band waiting for the missing rows is finished with white
    // rows; every band after it is white.
    bool pad = cut && !Canceled();
    while (ok && bandTop_ < place_.pageH) {
        const int64_t rasterNext = place_.y0 + nextRaster_;
        const bool here = rasterNext >= bandTop_ && rasterNext < bandTop_ + kBandRows;
        ok = FlushBand(pad && here && nextRaster_ < static_cast<int64_t>(header_.cupsHeight));
        if (here) pad = false;
    }
    // The image coded ahead is whole before the module's encoder can end it.
    if (aheadPage_) ImxEngineJbigAheadEnd(ahead_);
    aheadPage_ = false;
    // The side's end (and the sheet's after its last side) goes to the
    // module after the page's bands; with overlap it is not waited for.
    const int page = pages_ + 1;
    const bool endSheet = !backNext_, whole = ok && !cut;
    const uint32_t copies = jobCopies_;
    {
        std::lock_guard<std::mutex> lock(endedLock_);
        ++pagesPosted_;
    }
    OnModulePosted([this, page, endSheet, whole, copies] { EndSide(page, endSheet, whole, copies); }, 0);
    ++pages_;
    pageOpen_ = false;
    if (!ok || moduleFailed_.load(std::memory_order_relaxed)) {
        failed_ = true;
        return false;
    }
    return !cut;
}

// The module's part of a page end (on the module thread). The side is closed
// even after a band failed, so that the stream keeps its page framing; a side
// that was not begun (its start failed or was passed over) is left to the
// shut-down. ImoSideEnd waits for the page's JBIG coding. `whole`: the page
// was not cut and its bands were handed on; the page sink is told of it once
// it is written.
void Session::EndSide(int page, bool endSheet, bool whole, uint32_t copies) {
    // However it ends, the reading thread may be waiting for it.
    struct Ended {
        Session *s;
        ~Ended() {
            {
                std::lock_guard<std::mutex> lock(s->endedLock_);
                ++s->pagesEnded_;
            }
            s->endedCv_.notify_all();
        }
    } ended{this};
    if (!sideOpen_) return;
    const bool failedBefore = moduleFailed_.load(std::memory_order_relaxed);
    const int32_t rc = ImoSideEnd(state_);
    sideOpen_ = false;
    if (endSheet) EndSheet();
    if (rc != 0 && !failedBefore) {
        Log(Level::Error, "Unable to write page %d (code %d)", page, rc);
        moduleFailed_.store(true);
    }
    if (rc == 0 && !failedBefore && whole && pageSink_ != nullptr) pageSink_(pageCtx_, page, copies);
}

// The module's part of the shut-down (on the module thread).
bool Session::ShutdownModule(bool finish) {
    if (state_ == nullptr) return false;
    if (sideOpen_) ImoSideEnd(state_);
    sideOpen_ = false;
    EndSheet();
    // A failure of posted work is known here at the latest.
    if (finish && !moduleFailed_.load(std::memory_order_relaxed))
        ImoDocEndEx(state_);
    else
        ImoAbort(state_);
    const int32_t endRc = ImoJobEnd(state_);
    ImoDeinitialize(state_);
    state_ = nullptr;
    host_ = nullptr;
    if (endRc != 0) {
        Log(Level::Error, "Unable to write the print job (code %d)", endRc);
        return false;
    }
    return true;
}

bool Session::Shutdown(bool finish) {
    if (state_ == nullptr) return false;
    // A page left open (an abort inside it): its image coded ahead ends here,
    // its rows not handed over blank, as they are for the module.
    if (aheadPage_) ImxEngineJbigAheadEnd(ahead_);
    aheadPage_ = false;
    bool ok = false;
    OnModule([&] { ok = ShutdownModule(finish); });
    pageOpen_ = false;
    worker_.reset();  // runs nothing more: the queue is empty after the call
    JoinFiller();
    // After the module's encoders are gone.
    ImxEngineJbigAheadClose(ahead_);
    ahead_ = nullptr;
    aheadPage_ = false;
    return ok;
}

bool Session::Finish() {
    const bool written = Shutdown(!failed_ && !moduleFailed_.load());
    return written && !moduleFailed_.load();
}

bool Session::Abort() { return Shutdown(false); }

}  // namespace krova
