// kpaJob.cpp: the job bridge. rstartjob checks the secure-print PIN and opens a
// Krova session on a writer host that hands the stream to the PAPPL device;
// rstartpage turns the job's options (media source and type, sides, copies)
// into the page header the session reads; rows and page ends go straight on;
// rendjob ends the session (or drops the document after a failure) and always
// writes the job trailer once something was started.
#include "kpaJob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "imxEngine.h"
#include "kpaDriver.h"
#include "kpaMedia.h"
#include "kpaPapplHooks.h"
#include "krovaHost.h"

namespace krova::app {
namespace {

// The module runs one job at a time in a process, while PAPPL runs the jobs of
// different printers at once: a job holds the module from its start to its
// end, and a job of another printer waits for it. PAPPL may also start a
// streamed raster job while another job of the same printer is starting; the
// two would share the printer's one device, which the first to end closes,
// so the later of them is refused.
std::mutex gModuleLock;
std::condition_variable gModuleFree;
pappl_printer_t *gModuleHolder = nullptr;  // printer of the job holding the module

bool TakeModule(pappl_printer_t *printer) {
    std::unique_lock<std::mutex> lock(gModuleLock);
    if (gModuleHolder == printer) return false;
    gModuleFree.wait(lock, [] { return gModuleHolder == nullptr; });
    gModuleHolder = printer;
    return true;
}

void ReleaseModule() {
    {
        std::lock_guard<std::mutex> lock(gModuleLock);
        gModuleHolder = nullptr;
    }
    gModuleFree.notify_all();
}

// Held by a job context, and let go after everything else of it is gone.
struct ModuleHold {
    bool held = false;
    ~ModuleHold() {
        if (held) ReleaseModule();
    }
};

struct JobContext {
    ModuleHold module;  // first member: destroyed last
    pappl_job_t *job = nullptr;
    pappl_device_t *device = nullptr;
    void *host = nullptr;
    krova::Session session;
    bool open = false;
    bool failed = false;
    unsigned rows = 0;    // rows of the current page handed on
    unsigned height = 0;  // rows the current page has
    // How the rows PAPPL delivers become the page's rows: every `step`-th row
    // and pixel (PAPPL renders at 1200 dpi when the job asks for 600), and
    // 8-bit grey thresholded to 1 bit for bi-level printing.
    unsigned step = 1;
    bool threshold = false;
    unsigned width = 0;  // pixels per page row
    std::vector<uint8_t> row;
    // Raster documents (PWG and Apple raster): the pages' own headers.
    bool rasterDocument = false;
    // Images (JPEG, PNG): PAPPL prints one page per copy itself.
    bool copiesByPappl = false;
};

int32_t WriteToDevice(void *ctx, const void *data, size_t length) {
    auto *c = static_cast<JobContext *>(ctx);
    const ssize_t n = papplDeviceWrite(c->device, data, length);
    return n >= 0 && static_cast<size_t>(n) == length ? 0 : -1;
}

void LogToJob(void *ctx, krova::Level level, const char *text) {
    auto *job = static_cast<pappl_job_t *>(ctx);
    switch (level) {
    case krova::Level::Debug: papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "%s", text); break;
    case krova::Level::Info: papplLogJob(job, PAPPL_LOGLEVEL_INFO, "%s", text); break;
    case krova::Level::Warning: papplLogJob(job, PAPPL_LOGLEVEL_WARN, "%s", text); break;
    case krova::Level::Error:
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text);
        papplJobSetMessage(job, "%s", text);
        break;
    }
}

JobContext *Context(pappl_job_t *job) { return static_cast<JobContext *>(papplJobGetData(job)); }

// The text of a job attribute of octetString or any string syntax; false when
// the attribute has another syntax or more than one value.
bool AttributeText(ipp_attribute_t *attr, std::string *out) {
    if (ippGetCount(attr) != 1) return false;
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (tag == IPP_TAG_STRING) {
        int length = 0;
        const void *data = ippGetOctetString(attr, 0, &length);
        if (data == nullptr || length < 0) return false;
        out->assign(static_cast<const char *>(data), static_cast<size_t>(length));
        return true;
    }
    if (tag == IPP_TAG_TEXT || tag == IPP_TAG_NAME || tag == IPP_TAG_KEYWORD || tag == IPP_TAG_TEXTLANG ||
        tag == IPP_TAG_NAMELANG) {
        const char *s = ippGetString(attr, 0, nullptr);
        if (s == nullptr) return false;
        *out = s;
        return true;
    }
    return false;
}

// The secure-print PIN of the job: empty without job-password, exactly four
// digits with one; any other value (or an encrypted one) refuses the job.
bool ReadPin(pappl_job_t *job, std::string *pin) {
    pin->clear();
    ipp_attribute_t *attr = papplJobGetAttribute(job, "job-password");
    if (attr == nullptr) return true;
    if (ipp_attribute_t *enc = papplJobGetAttribute(job, "job-password-encryption")) {
        const char *e = ippGetString(enc, 0, nullptr);
        if (e == nullptr || std::strcmp(e, "none") != 0) return false;
    }
    std::string value;
    const bool ok = AttributeText(attr, &value) && krova::AllDigits(value, 4);
    if (ok) *pin = value;
    // The job's attributes can be read back by any client: the value is
    // overwritten in place as soon as the job has it.
    int length = 0;
    if (ippGetValueTag(attr) == IPP_TAG_STRING) {
        if (void *data = ippGetOctetString(attr, 0, &length); data != nullptr && length > 0)
            std::memset(data, '*', static_cast<size_t>(length));
    } else if (const char *text = ippGetString(attr, 0, nullptr); text != nullptr) {
        std::memset(const_cast<char *>(text), '*', std::strlen(text));
    }
    return ok;
}

const char *VendorOption(const pappl_pr_options_t *options, const char *name) {
    return cupsGetOption(name, options->num_vendor, options->vendor);
}

int VendorNumber(const pappl_pr_options_t *options, const char *name) {
    const char *v = VendorOption(options, name);
    if (v == nullptr) return 0;
    const int n = std::atoi(v);
    return n < -50 ? -50 : n > 50 ? 50 : n;
}

std::string IniPath(const pappl_pr_options_t *options) {
    const char *choice = VendorOption(options, "halftone-type");
    const char *keyword = kHalftones[0].keyword;
    for (const Halftone &h : kHalftones)
        if (choice != nullptr && std::strcmp(choice, h.keyword) == 0) keyword = h.keyword;
    return Config().iniDir + "/krova-" + keyword + ".ini";
}

}  // namespace

bool HalveResolution(pappl_job_t *job, const pappl_pr_options_t *options) {
    const cups_page_header2_t &h = options->header;
    return papplJobGetAttribute(job, "printer-resolution") == nullptr && options->print_quality != IPP_QUALITY_HIGH &&
           h.HWResolution[0] == 1200 && h.HWResolution[1] == 1200 && h.cupsBitsPerPixel == 8;
}

void HalveHeader(cups_page_header2_t *h) {
    h->HWResolution[0] = h->HWResolution[1] = 600;
    h->cupsWidth = (h->cupsWidth + 1) / 2;  // the even columns and rows
    h->cupsHeight = (h->cupsHeight + 1) / 2;
    h->cupsBytesPerLine = h->cupsWidth;
}

void FailJob(pappl_job_t *job, const char *message) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", message);
    papplJobSetMessage(job, "%s", message);
    if (JobContext *c = Context(job)) c->failed = true;
}

bool StartJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    std::string pin;
    if (!ReadPin(job, &pin)) {
        // Nothing reaches the printer: a held job it cannot release is worse
        // than a job refused here.
        FailJob(job, "Secure print needs a job-password of exactly 4 digits; the job was not printed");
        papplJobSetReasons(job, PAPPL_JREASON_JOB_COMPLETED_WITH_ERRORS, PAPPL_JREASON_NONE);
        return false;
    }
    if (!TakeModule(papplJobGetPrinter(job))) {
        FailJob(job, "The printer is busy with another job; send this one again");
        return false;
    }
    auto *c = new (std::nothrow) JobContext;
    if (c == nullptr) {
        ReleaseModule();
        return false;
    }
    c->module.held = true;
    c->job = job;
    c->device = device;
    papplJobSetData(job, c);

    krova::JobSettings s;
    s.copies = options->copies < 1 ? 1 : options->copies;
    if (ipp_attribute_t *a = papplJobGetAttribute(job, "multiple-document-handling")) {
        const char *v = ippGetString(a, 0, nullptr);
        s.collate = v != nullptr && std::strcmp(v, "separate-documents-collated-copies") == 0;
    }
    const char *toner = VendorOption(options, "toner-save");
    s.tonerSave = toner != nullptr && std::strcmp(toner, "true") == 0;
    s.contrast = VendorNumber(options, "contrast");
    s.brightness = VendorNumber(options, "brightness");
    s.duplexMode = 0;  // the printer's back sides are normal
    s.pin = pin;

    const char *format = papplJobGetFormat(job);
    c->rasterDocument =
        format != nullptr && (!std::strcmp(format, "image/pwg-raster") || !std::strcmp(format, "image/urf"));
    c->copiesByPappl = format != nullptr && (!std::strcmp(format, "image/jpeg") || !std::strcmp(format, "image/png"));
    if (c->copiesByPappl) s.copies = 1;
    c->host = ImxEngineHostOpenWriter(WriteToDevice, c);
    c->session.SetLog(LogToJob, job);
    if (c->host == nullptr || !c->session.Open(s, nullptr, std::string(), IniPath(options), c->host)) {
        // Nothing to end: the session has shut the module down again.
        papplJobSetData(job, nullptr);
        ImxEngineHostClose(c->host);
        delete c;
        FailJob(job, "Unable to start the printer driver module");
        return false;
    }
    c->open = true;
    return true;
}

bool StartPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    JobContext *c = Context(job);
    if (c == nullptr || !c->open || c->failed) return false;
    cups_page_header2_t h = options->header;
    if (c->rasterDocument) {
        // PAPPL hands on a raster document's rows as they are: the page is
        // the document's own page.
        if (!LastRasterHeader(&h)) {
            FailJob(job, "The raster document's page header is not known");
            return false;
        }
    }
    h.MediaPosition = static_cast<unsigned>(TrayPosition(options->media.source));
    std::snprintf(h.MediaType, sizeof h.MediaType, "%s", KrovaMediaName(options->media.type));
    h.Duplex = options->sides != PAPPL_SIDES_ONE_SIDED ? CUPS_TRUE : CUPS_FALSE;
    h.Tumble = options->sides == PAPPL_SIDES_TWO_SIDED_SHORT_EDGE ? CUPS_TRUE : CUPS_FALSE;
    // The printer makes the copies, as the job header asks, unless PAPPL
    // already sends one page per copy.
    h.NumCopies = c->copiesByPappl ? 1u : static_cast<unsigned>(options->copies < 1 ? 1 : options->copies);
    // The resolution of the job's print-quality (draft and normal 600 dpi,
    // high 1200) unless the job names one; PAPPL would take 1200 for normal.
    c->step = 1;
    if (!c->rasterDocument && HalveResolution(job, options)) {
        c->step = 2;
        HalveHeader(&h);
    }
    c->threshold =
        !c->rasterDocument && options->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL && h.cupsBitsPerPixel == 8;
    if (c->threshold) {
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 1;
        h.cupsNumColors = 1;
        h.cupsBytesPerLine = (h.cupsWidth + 7) / 8;
    }
    c->width = h.cupsWidth;
    c->row.assign(h.cupsBytesPerLine, 0);
    c->rows = 0;
    c->height = h.cupsHeight;
    if (!c->session.StartPage(h)) {
        c->failed = true;
        return false;
    }
    return true;
}

bool WriteLine(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned y,
               const unsigned char *line) {
    JobContext *c = Context(job);
    if (c == nullptr || c->failed || papplJobIsCanceled(job)) return false;
    if (y % c->step != 0) return true;
    if (c->threshold) {
        // Dark pixels (below half) are marks.
        uint8_t *out = c->row.data();
        std::memset(out, 0, c->row.size());
        for (unsigned x = 0; x < c->width; ++x)
            if (line[static_cast<size_t>(x) * c->step] < 128) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        line = out;
    } else if (c->step != 1) {
        for (unsigned x = 0; x < c->width; ++x) c->row[x] = line[static_cast<size_t>(x) * c->step];
        line = c->row.data();
    }
    if (!c->session.WriteRow(line)) {
        c->failed = true;
        return false;
    }
    ++c->rows;
    return true;
}

bool EndPage(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device, unsigned page) {
    JobContext *c = Context(job);
    if (c == nullptr || !c->open) return false;
    const bool cut = c->failed || c->rows < c->height || papplJobIsCanceled(job);
    if (!c->session.EndPage(cut)) c->failed = true;
    return !c->failed;
}

bool EndJob(pappl_job_t *job, pappl_pr_options_t *options, pappl_device_t *device) {
    JobContext *c = Context(job);
    if (c == nullptr) return false;
    bool ok = !c->failed;
    if (c->open) {
        const bool done = ok && !papplJobIsCanceled(job) ? c->session.Finish() : c->session.Abort();
        ok = ok && done;
    }
    papplDeviceFlush(device);
    ImxEngineHostClose(c->host);
    papplJobSetData(job, nullptr);
    delete c;
    return ok;
}

}  // namespace krova::app
