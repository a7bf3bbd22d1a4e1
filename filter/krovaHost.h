// krovaHost.h: the host side of a Krova ZEVA print job, shared by the CUPS filter
// rastertokrova and the printer application: job settings and the OEM data built
// from them, the option text handed to the module, and a Session that turns
// pages of CUPS raster rows into output-module calls (sheets, sides, bands at the
// header's margins, 8-bit rows converted to device grey and halftoned through
// the module).
//
// A job, in order:
//
//   krova::JobSettings s = ...;                 // ReadJobSettings or filled in
//   void *host = ImxEngineHostOpen(fd);         // or any engine host value
//   krova::Session job;
//   if (!job.Open(s, ppdPath, optionText, iniPath, host)) ... // nothing to undo
//   for each page:
//       job.StartPage(header);                  // false: stop, then Abort()
//       job.WriteRow(row) for each of header.cupsHeight rows (fewer on a cut)
//       job.EndPage(cut);                       // cut: the rows stopped early
//   job.Finish();   // or job.Abort() after an error or a cancel
//   ImxEngineHostClose(host);                   // the host stays the caller's
//
// Every call that fails has logged an error line through the session's log sink
// (standard error with CUPS's prefixes unless SetLog says otherwise). After any
// failure the job must end with Abort(); Finish() and Abort() are also what the
// destructor does when neither was called (Abort then).
//
// One session is used from one thread at a time (with overlap it runs a second
// thread of its own for the module; see SetOverlap).
#pragma once

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <cups/cups.h>
#include <cups/raster.h>

#include "imoKrova.h"

namespace krova {

// ---------------------------------------------------------------- settings

// What the host passes on to the module itself. pin and account hold exactly
// 4 and 3 digits or are empty.
struct JobSettings {
    int copies = 1;  // used when a page header has no NumCopies
    bool collate = false;
    bool tonerSave = false;
    int contrast = 0;         // -50 ... 50
    int brightness = 0;       // -50 ... 50
    int duplexMode = 1;       // 1 rotated back side, 0 normal (PPD cupsBackSide)
    std::string pin;          // secure print (job-password)
    std::string account;      // account tracking (job-account-id)
    std::string resourceDir;  // halftones and profiles; empty: the INI file's
    // Why the job must not be printed at all (a PIN or account code the
    // printer cannot take), without the values; empty: it may be printed.
    std::string refusal;
};

// The printer's copy count limit (the PJL copy field).
constexpr uint32_t kMaxCopies = 999;

// Identifiers under which the host registers its source profiles, clear of the
// module's own (IMO_CMM_PROFILE_DEVICE, IMO_CMM_PROFILE_GRAY). Device grey is the
// module's grey profile: ink amounts for the halftoning.
constexpr uint32_t kProfileDeviceGray = IMO_CMM_PROFILE_GRAY;
constexpr uint32_t kProfileSrgb = 0x100;
constexpr uint32_t kProfileSgray = 0x101;

// True when `s` is exactly `length` ASCII digits.
bool AllDigits(std::string_view s, size_t length);

// Settings from the filter's copies argument, the job's options and the marked
// choices of the PPD at ppdPath (null or empty: no PPD; one that cannot be read
// is warned about and left out). A PIN (job-password) or account code
// (job-account-id) that is not exactly 4 / 3 digits sets `refusal`: the host
// must then not print the job (nothing of it may be written). The values are
// never logged.
JobSettings ReadJobSettings(const char *copiesArg, int numOptions, cups_option_t *options, const char *ppdPath);

// The document's OEM data in the module's string form: NUL-terminated
// key=value entries back to back, "modelName" first, the PIN and account digits
// included. Hand it to the module only; never log it.
std::string BuildOemString(const JobSettings &s);

// The job's options as text for the module's PPD reader (name='value' ...),
// without the secrets (job-password, job-password-encryption, job-account-id)
// and without the settings that only the host's INI file may make
// (OCM_saveTiffs, the band image dump).
std::string OptionTextWithoutSecrets(int numOptions, const cups_option_t *options);

// ---------------------------------------------------------------- log

enum class Level { Debug, Info, Warning, Error };

// Receives one message without its line end. The default sink writes
// "ERROR: ", "WARNING: ", "INFO: " or "DEBUG: " and the text to standard error.
using LogSink = void (*)(void *ctx, Level level, const char *text);

// Told of each page written whole: its number and the copies the printer makes
// of it (see Session::SetPageSink).
using PageSink = void (*)(void *ctx, int page, uint32_t copies);

// ---------------------------------------------------------------- session

struct HeaderFields;
class ModuleThread;

class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Where messages go (before Open); null restores the default sink.
    void SetLog(LogSink sink, void *ctx);

    // Who is told of the pages written (before Open; null: nobody): once a
    // page's side has ended without an error and the page was not cut. With
    // overlap that is on the module thread, after EndPage has returned (a
    // page that then fails is not told of); without, inside EndPage.
    void SetPageSink(PageSink sink, void *ctx);

    // A flag that a signal handler (or another thread) sets to cancel the job:
    // once set, WriteRow drops its rows, so that the bands not yet sent stay
    // white; the host then ends the page with EndPage(true) and the job with
    // Abort(). The flag stays the caller's; null: no cancel flag.
    void SetCancelFlag(const volatile sig_atomic_t *flag);

    // Overlap (before Open): the module gets a thread of its own, on which
    // every module call of the session runs, in order; the caller's thread
    // only reads and assembles rows into bands, which wait for the module in a
    // queue that holds some pages (see kQueuedPages). Page starts and ends are
    // handed over like bands: the caller goes on into the next page while the
    // module still finishes the one before. The stream is the same either
    // way. With overlap, a failure of the module (in a band, a page start or
    // end) is logged when it happens and reported by the next StartPage,
    // WriteRow or EndPage, at the latest by Finish; the log sink is also
    // called from the module thread.
    void SetOverlap(bool on);

    // Coding ahead (before Open; with overlap only): the 1-bit pages are also
    // handed, band by band as they are assembled, to the engine's store of
    // JBIG images coded ahead (ImxEngineJbigAheadOpen), which codes up to
    // `images` pages at a time on threads of its own while the module is
    // still on earlier pages; the module's encoder then takes those bytes.
    // The reading thread stays at most `images` pages ahead of the module's
    // encoder. 0 (the default): off. The stream is the same either way. Meant
    // for the engine's own JBIG encoder (the reference encoder never takes
    // them). Without a store (another is open in the process) the session
    // codes as without.
    void SetJbigAhead(uint32_t images);

    // Starts the module on the engine host value `host` (the caller keeps it and
    // closes it after Finish/Abort): ImoInitializeEx with the INI file iniPath
    // and its section [KrovaZEVA], ImoJobBeginEx with the PPD path (may be null)
    // and the option text, ImoDocBeginEx with the OEM data of `settings`. The
    // strings are copied. Settings with a refusal are refused before anything
    // is started or written. Sets the engine host option "tonerSave" here and
    // "resolution" at every StartPage (an engine without them ignores them).
    // False after an error; the module is then already shut down again (any
    // job trailer written) and the session cannot be used.
    bool Open(const JobSettings &settings, const char *ppdPath, const std::string &optionText,
              const std::string &iniPath, void *host);

    // Starts a page from its raster header: checks the raster format (1-bit K,
    // 8-bit W/SW, 8-bit RGB/SRGB, chunked), geometry and resolution, begins a
    // sheet (a duplex back side goes on the open sheet) and a side. The header
    // is copied. False after an error (logged).
    bool StartPage(const cups_page_header2_t &header);

    // One raster row of header.cupsBytesPerLine bytes, rows in order from the
    // top. Rows beyond the sheet are dropped. The row stays the caller's. False
    // after an error (logged); the page must then still be ended.
    bool WriteRow(const uint8_t *row);

    // Ends the page: rows that did not come are white, the rest of the sheet
    // is sent, the side (and, after its last side, the sheet) is closed.
    // `cut`: the page was cut short (truncated data, a cancel). True when the
    // page was written whole and not cut; false after an error or a cut.
    bool EndPage(bool cut);

    // Ends the document and the job and shuts the module down. Returns false
    // when the trailer could not be written or a module call of the job
    // failed (both logged); the document is then dropped (ImoAbort).
    bool Finish();

    // Drops the document (ImoAbort), still writes the job trailer, shuts the
    // module down. Returns false when the trailer could not be written (logged).
    bool Abort();

    // Pages (sides) ended so far (handed to the module, with overlap).
    int Pages() const { return pages_; }
    // Copies the printer makes of each page: those of the job's first sheet,
    // which the job header (COPIES or QTY) carries; 1 before any sheet.
    uint32_t Copies() const { return jobCopies_; }
    // The module state between Open and Finish/Abort (for queries); null otherwise.
    ImoState *State() const { return state_; }

private:
    enum class Input { Black1, Gray8, Rgb8 };
    struct Placement {
        int64_t pageW = 0, pageH = 0;  // sheet in dots
        int64_t x0 = 0, y0 = 0;        // first raster pixel on the sheet
        int64_t width = 0;             // raster pixels per row that fit on the sheet
    };

    // What the module thread needs of a page start, as the page had it (the
    // caller's members move on to the next page meanwhile).
    struct SideStart {
        Input in;
        uint32_t mediaPosition;
        ImoSize paper, res;
        uint32_t duplex;
        char media[65];
        Placement place;
        int page;         // its number, for messages
        bool back;        // goes on the open sheet as its back side
        uint32_t copies;  // of a new sheet
        size_t inkBytes;  // device grey of one band (8-bit input)
    };

    // One band as it goes to the module: its 1-bit rows, and for 8-bit input
    // the raster rows that are halftoned into them, with the values of its
    // page that the module thread reads.
    struct Band {
        Input in = Input::Black1;
        int64_t pageW = 0, x0 = 0, width = 0;  // of its page's Placement
        uint64_t stride = 0;                   // bytes per band row
        uint32_t rasterStride = 0;             // bytes per raster row
        int64_t top = 0, rows = 0;
        std::vector<uint8_t> bits;
        bool marked = false;  // bits has a mark (before halftoning)
        bool halftone = false;
        int64_t first = 0, count = 0;  // sheet row and number of the raster rows
        std::vector<uint8_t> raster;
        int32_t tonerRc = 0;  // toner saving of 1-bit rows failed with this
    };

    void Log(Level level, const char *format, ...) __attribute__((format(printf, 3, 4)));
    bool Canceled() const { return cancel_ != nullptr && *cancel_ != 0; }
    void OnModule(const std::function<void()> &f);
    bool OpenModule(void *host);
    bool Classify(const HeaderFields &f, Input *in);
    bool AddSourceProfile(Input in);
    void OnModulePosted(std::function<void()> f, size_t bytes);
    void BeginSides(const SideStart &s);
    bool FlushBand(bool padWhite);
    void ProcessBand(Band &band);
    // Band buffers to reuse, all of one size (those of another size are
    // dropped as they come back); made: how many of that size there are, in
    // the pool or in bands.
    struct BufferPool {
        std::vector<std::vector<uint8_t>> free;
        size_t size = 0, made = 0;
    };
    std::vector<uint8_t> FromPool(BufferPool &pool, size_t size);
    void FillPool(BufferPool &pool, size_t size, size_t count);
    void FillPoolsAside(size_t bandBytes, size_t rowsBytes, size_t count);
    void JoinFiller();
    void ToPool(BufferPool &pool, std::vector<uint8_t> &&v);
    bool HalftoneRows(const Band &band, uint8_t *bits);
    bool SendBand(const Band &band, bool marked);
    static ImoImage BandImage(const Band &band, bool marked);
    void FeedAhead(const Band &band);
    void WaitForAheadRoom();
    void EndSide(int page, bool endSheet, bool whole, uint32_t copies);
    void EndSheet();
    bool ShutdownModule(bool finish);
    bool Shutdown(bool finish);

    LogSink sink_;
    void *sinkCtx_ = nullptr;
    PageSink pageSink_ = nullptr;
    void *pageCtx_ = nullptr;
    const volatile sig_atomic_t *cancel_ = nullptr;

    ImoState *state_ = nullptr;
    void *host_ = nullptr;
    void *funcs_[IMO_TBL_SLOTS] = {};
    JobSettings settings_;
    std::string oem_, optionText_, ppdPath_, args_;
    bool failed_ = false;
    // A module call on the module thread failed (logged there): the work
    // handed over after it is passed over, the caller stops at its next step.
    std::atomic<bool> moduleFailed_{false};
    bool overlap_ = false;
    std::unique_ptr<ModuleThread> worker_;  // with overlap: the module's thread
    uint32_t aheadImages_ = 0;              // SetJbigAhead
    uint32_t aheadRoom_ = 0;                // images of the page's size held at once (kAheadBytes)
    void *ahead_ = nullptr;                 // the store of images coded ahead, or null
    bool aheadPage_ = false;                // the page in progress is being handed to it
    uint64_t pagesPosted_ = 0;              // page ends handed to the module
    std::mutex endedLock_;
    std::condition_variable endedCv_;
    uint64_t pagesEnded_ = 0;  // page ends the module has done (or passed over)
    std::mutex poolLock_;
    BufferPool bitsPool_, rowsPool_;
    // Makes the pools' buffers beside the caller's thread (FillPoolsAside).
    std::thread filler_;

    // The caller's thread: which pages go on which sheet.
    int pages_ = 0;
    bool backNext_ = false;  // the next side is the back of the open sheet
    uint32_t jobCopies_ = 1;
    bool anySheet_ = false;
    ImoSize sheetPaper_{}, sheetRes_{};  // of the open sheet

    // The module's thread: what the module has open.
    bool sheetOpen_ = false;
    bool sideOpen_ = false;
    bool haveProfile_[2] = {false, false};

    // The page in progress.
    bool pageOpen_ = false;
    cups_page_header2_t header_{};
    Input in_ = Input::Black1;
    Placement place_;
    uint64_t stride_ = 0;        // bytes per band row
    int64_t bandTop_ = 0;        // first sheet row of the band being assembled
    int64_t nextRaster_ = 0;     // raster rows received
    int64_t bandRaster_ = 0;     // 8-bit rows held for the band
    std::vector<uint8_t> band_;  // kBandRows rows of the sheet, 1 bit per dot, being assembled
    std::vector<uint8_t> rows_;  // raster rows of that band (8-bit input)
    std::vector<uint8_t> ink_;   // device grey of one band (module thread)
};

// ORs `count` bits of a most-significant-first row into `dst` starting at bit
// x0. Reads the (count + 7) / 8 source bytes that hold the bits, no more.
void OrBits(uint8_t *dst, const uint8_t *src, int64_t x0, int64_t count);

}  // namespace krova
