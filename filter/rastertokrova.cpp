// rastertokrova.cpp: the CUPS raster filter for Krova ZEVA printers.
//
//   rastertokrova job user title copies options [file]
//
// Reads CUPS raster (the file, or standard input) and writes the printer stream
// on standard output through the imokrova output module and our imaging engine
// (libimxengine). Messages go to standard error with CUPS's prefixes.
//
// The lifecycle, top to bottom in this file:
//   set-up      options and PPD choices -> OEM string, engine, ImoInitializeEx,
//               ImoJobBeginEx, ImoDocBeginEx
//   start page  one raster page header -> sheet (front side) and side
//   bands       raster rows placed on the whole sheet at the header's margins,
//               bands of kBandRows full-width rows; 8-bit input is converted to
//               device grey and halftoned through the module
//   end page    ImoSideEnd (and ImoSheetEnd after the last side of a sheet)
//   shut down   ImoDocEndEx, ImoJobEnd, ImoDeinitialize
//   cancel      SIGTERM only sets a flag; the band loop sees it, ends the page,
//               runs ImoAbort and the job trailer is still written (exit 0)
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <lcms2.h>

#include "imoFormat.h"
#include "imoKrova.h"
#include "imxEngine.h"

namespace {

// ---------------------------------------------------------------- constants

constexpr int64_t kBandRows = 128;          // rows per band handed to ImoBand
constexpr const char *kIniSection = "KrovaZEVA";
constexpr const char *kIniName = "rastertokrova.ini";
constexpr const char *kModelName = "Krova ZEVA";
constexpr size_t kArgFieldMax = 259;        // the module's argument fields hold 259 characters
constexpr unsigned kMaxRasterWidth = 65536; // pixels; the widest sheet is 14400 dots at 1200 dpi
constexpr uint32_t kMaxCopies = 999;        // what the PJL copy count takes

// Identifiers under which the filter registers its source profiles; 5 and 6 are
// the module's device and grey profiles.
constexpr uint32_t kProfileDeviceGray = 6;
constexpr uint32_t kProfileSrgb = 0x100;
constexpr uint32_t kProfileSgray = 0x101;

// Job attributes that carry secrets: they reach the OEM data, never the option
// text handed to the module.
constexpr std::string_view kSecretOptions[] = {"job-password", "job-password-encryption", "job-account-id"};

// ---------------------------------------------------------------- cancel

volatile sig_atomic_t gCanceled = 0;

extern "C" void CancelJob(int) { gCanceled = 1; }

// ---------------------------------------------------------------- job settings

struct JobSettings {
    int copies = 1;
    bool collate = false;
    bool tonerSave = false;
    int contrast = 0;
    int brightness = 0;
    int duplexMode = 1;      // IMO_DUPLEX_MODE_ROTATED unless the PPD says the back side is normal
    std::string pin;         // 4 digits or empty
    std::string account;     // 3 digits or empty
};

bool AllDigits(std::string_view s, size_t length) {
    if (s.size() != length) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool IsTrue(const char *v) {
    return v != nullptr && (!strcasecmp(v, "true") || !strcasecmp(v, "on") || !strcasecmp(v, "yes") ||
                            !strcmp(v, "1"));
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

// The PPD API is what CUPS filters read a queue's choices with; libcups marks it
// deprecated for clients, not for filters. Its calls stay in this section.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The PPD with its defaults and the job's options marked; null without one.
ppd_file_t *OpenMarkedPpd(const char *path, int numOptions, cups_option_t *options) {
    if (path == nullptr || *path == '\0') return nullptr;
    ppd_file_t *ppd = ppdOpenFile(path);
    if (ppd == nullptr) {
        std::fprintf(stderr, "WARNING: Unable to open the PPD file \"%s\"; using the defaults\n", path);
        return nullptr;
    }
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, numOptions, options);
    return ppd;
}

void ClosePpd(ppd_file_t *ppd) {
    if (ppd != nullptr) ppdClose(ppd);
}

// Reads what the filter passes on itself: copies, collation, toner saving,
// contrast, brightness, the back side, and the secure-print and account digits.
JobSettings ReadJobSettings(const char *copiesArg, int numOptions, cups_option_t *options, ppd_file_t *ppd) {
    JobSettings s;
    s.copies = std::atoi(copiesArg);
    if (s.copies < 1) s.copies = 1;

    const char *v = nullptr;
    if (ppd != nullptr) {
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "TonerSave")) s.tonerSave = IsTrue(c->choice);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Contrast")) s.contrast = ChoiceNumber(c->choice, -50, 50);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Brightness"))
            s.brightness = ChoiceNumber(c->choice, -50, 50);
        if (ppd_choice_t *c = ppdFindMarkedChoice(ppd, "Collate")) s.collate = IsTrue(c->choice);
        if (ppd_attr_t *a = ppdFindAttr(ppd, "cupsBackSide", nullptr); a != nullptr && a->value != nullptr)
            s.duplexMode = strcasecmp(a->value, "Normal") == 0 ? 0 : 1;
    }
    if ((v = cupsGetOption("collate", numOptions, options)) != nullptr) s.collate = IsTrue(v);
    if ((v = cupsGetOption("multiple-document-handling", numOptions, options)) != nullptr)
        s.collate = strcmp(v, "separate-documents-collated-copies") == 0;
    if ((v = cupsGetOption("sheet-collate", numOptions, options)) != nullptr)
        s.collate = strcmp(v, "collated") == 0;

    // The values themselves are never printed.
    if ((v = cupsGetOption("job-password", numOptions, options)) != nullptr && *v != '\0') {
        if (AllDigits(v, 4))
            s.pin = v;
        else
            std::fputs("WARNING: Ignoring job-password: secure print needs exactly 4 digits\n", stderr);
    }
    if ((v = cupsGetOption("job-account-id", numOptions, options)) != nullptr && *v != '\0') {
        if (AllDigits(v, 3))
            s.account = v;
        else
            std::fputs("WARNING: Ignoring job-account-id: account tracking needs exactly 3 digits\n", stderr);
    }
    return s;
}

#pragma GCC diagnostic pop

// The document's OEM data in the string form: NUL-terminated key=value entries
// back to back, "modelName" first. The module's string reader sets every 1- and
// 2-byte row that the string lacks to 0, so those rows are always written.
std::string BuildOemString(const JobSettings &s) {
    std::string oem;
    auto put = [&oem](std::string_view key, std::string_view value) {
        oem.append(key).append("=").append(value).push_back('\0');
    };
    put("modelName", kModelName);
    put("duplexMode", std::to_string(s.duplexMode));
    put("manDuplexBin", "0");
    put("contrast", std::to_string(s.contrast));
    put("brightness", std::to_string(s.brightness));
    put("TonerSave", s.tonerSave ? "1" : "0");
    put("Collate", s.collate ? "1" : "0");
    put("SecureCode", s.pin.empty() ? "0" : "1");
    for (size_t i = 0; i < s.pin.size(); ++i) put("Digit" + std::to_string(i + 1), std::string(1, s.pin[i]));
    put("AccountTrack", s.account.empty() ? "0" : "1");
    for (size_t i = 0; i < s.account.size(); ++i)
        put("ATDigit" + std::to_string(i + 1), std::string(1, s.account[i]));
    return oem;
}

// The job's options as text for the module's PPD reader, without the secrets.
std::string OptionTextWithoutSecrets(int numOptions, const cups_option_t *options) {
    std::string text;
    for (int i = 0; i < numOptions; ++i) {
        const std::string_view name = options[i].name;
        bool secret = false;
        for (std::string_view s : kSecretOptions) secret = secret || name == s;
        if (secret) continue;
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

// The INI file lies beside the filter program.
std::string IniPathBesideProgram(const char *argv0) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    return path + "/" + kIniName;
}

// ---------------------------------------------------------------- raster geometry

enum class Input { Black1, Gray8, Rgb8 };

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

// What the page header asks for, or an ERROR line naming what was sent.
bool ClassifyInput(const cups_page_header2_t &h, Input *in) {
    if (h.cupsColorOrder == CUPS_ORDER_CHUNKED) {
        if (h.cupsColorSpace == CUPS_CSPACE_K && h.cupsBitsPerColor == 1 && h.cupsBitsPerPixel == 1) {
            *in = Input::Black1;
            return true;
        }
        if ((h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW) &&
            h.cupsBitsPerColor == 8 && h.cupsBitsPerPixel == 8) {
            *in = Input::Gray8;
            return true;
        }
        if ((h.cupsColorSpace == CUPS_CSPACE_RGB || h.cupsColorSpace == CUPS_CSPACE_SRGB) &&
            h.cupsBitsPerColor == 8 && h.cupsBitsPerPixel == 24) {
            *in = Input::Rgb8;
            return true;
        }
    }
    std::fprintf(stderr,
                 "ERROR: Unsupported raster data: color space %u (%s), %u bits per color, %u bits per pixel, "
                 "color order %u; the printer takes 1-bit K, 8-bit W/SW or 8-bit RGB/SRGB\n",
                 h.cupsColorSpace, ColorSpaceName(h.cupsColorSpace), h.cupsBitsPerColor, h.cupsBitsPerPixel,
                 h.cupsColorOrder);
    return false;
}

// Where the raster lands on the sheet. The raster covers the imageable area; it
// is placed at the header's left margin and at the top of its imaging box, so
// that the marks sit where the document put them. A raster that already covers
// the whole sheet is placed at 0, 0.
struct Placement {
    int64_t pageW = 0, pageH = 0;  // sheet in dots
    int64_t x0 = 0, y0 = 0;        // first raster pixel on the sheet
    int64_t width = 0;             // raster pixels per row that fit on the sheet
};

Placement PlaceRaster(const cups_page_header2_t &h, const ImoSize &paper, const ImoSize &res) {
    Placement p;
    p.pageW = paper.cx * res.cx / 1000;
    p.pageH = paper.cy * res.cy / 1000;
    const int64_t left = static_cast<int64_t>(h.ImagingBoundingBox[0] != 0 ? h.ImagingBoundingBox[0]
                                                                           : h.Margins[0]);
    p.x0 = left * res.cx / 72;
    p.y0 = h.ImagingBoundingBox[3] != 0
               ? (static_cast<int64_t>(h.PageSize[1]) - static_cast<int64_t>(h.ImagingBoundingBox[3])) * res.cy / 72
               : 0;
    const int64_t w = h.cupsWidth, ht = h.cupsHeight;
    if (p.x0 + w > p.pageW) p.x0 = p.pageW - w;
    if (p.y0 + ht > p.pageH) p.y0 = p.pageH - ht;
    if (p.x0 < 0) p.x0 = 0;
    if (p.y0 < 0) p.y0 = 0;
    p.width = w < p.pageW - p.x0 ? w : p.pageW - p.x0;
    return p;
}

// Paper size in thousandths of an inch from the header's points.
ImoSize PaperFromHeader(const cups_page_header2_t &h) {
    const double w = h.cupsPageSize[0] > 0 ? h.cupsPageSize[0] : static_cast<double>(h.PageSize[0]);
    const double l = h.cupsPageSize[1] > 0 ? h.cupsPageSize[1] : static_cast<double>(h.PageSize[1]);
    return ImoSize{static_cast<int64_t>(w * 1000.0 / 72.0 + 0.5), static_cast<int64_t>(l * 1000.0 / 72.0 + 0.5)};
}

// ORs `count` bits of a most-significant-first row into `dst` starting at bit x0.
void OrBits(uint8_t *dst, const uint8_t *src, int64_t x0, int64_t count) {
    if (count <= 0) return;
    const int64_t fullBytes = count / 8;
    const int tailBits = static_cast<int>(count % 8);
    const int shift = static_cast<int>(x0 & 7);
    uint8_t *d = dst + (x0 >> 3);
    for (int64_t i = 0; i <= fullBytes; ++i) {
        uint8_t b = src[i];
        if (i == fullBytes) {
            if (tailBits == 0) break;
            b &= static_cast<uint8_t>(0xFF << (8 - tailBits));
        }
        d[i] |= static_cast<uint8_t>(b >> shift);
        if (shift != 0 && (b << (8 - shift)) & 0xFF) d[i + 1] |= static_cast<uint8_t>(b << (8 - shift));
    }
}

// ---------------------------------------------------------------- source profiles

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

bool AddSourceProfile(ImoState *state, Input in) {
    if (in == Input::Rgb8) return AddProfile(state, kProfileSrgb, cmsCreate_sRGBProfile());
    // sGray: D50 white, the sRGB tone curve.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsHPROFILE gray = curve != nullptr ? cmsCreateGrayProfile(cmsD50_xyY(), curve) : nullptr;
    if (curve != nullptr) cmsFreeToneCurve(curve);
    return AddProfile(state, kProfileSgray, gray);
}

// ---------------------------------------------------------------- the job

struct ColorImage {  // an image descriptor of ImoColorConvertImageEx
    uint32_t uProfileId;
    uint32_t uReserved;
    ImoImage *pImage;
};

class Job {
public:
    explicit Job(ImoState *state) : state_(state) {}

    // Runs every page of the raster stream; false after an error.
    bool Run(cups_raster_t *ras, const JobSettings &settings);

    int Pages() const { return pages_; }
    void EndSheet();

private:
    bool StartPage(const cups_page_header2_t &h, const JobSettings &settings, Input in, Placement *place);
    bool Bands(cups_raster_t *ras, const cups_page_header2_t &h, Input in, const Placement &place, bool *truncated);
    bool HalftoneRows(Input in, const cups_page_header2_t &h, const Placement &place, int64_t pageRow,
                      int64_t rows, uint8_t *band, uint32_t bandStride);
    bool SendBand(int64_t top, int64_t rows, int64_t pageW, uint8_t *data, uint32_t stride, bool marked);

    ImoState *state_;
    int pages_ = 0;
    bool sheetOpen_ = false;
    bool backNext_ = false;       // the next side is the back of the open sheet
    bool haveProfile_[2] = {false, false};
    std::vector<uint8_t> in_;     // raster rows of one band (8-bit input)
    std::vector<uint8_t> ink_;    // device grey of one band
};

void Job::EndSheet() {
    if (!sheetOpen_) return;
    ImoSheetEnd(state_);
    sheetOpen_ = false;
    backNext_ = false;
}

// Start page: a front side begins a sheet with the header's geometry, media and
// copies; a duplex back side goes on the open sheet.
bool Job::StartPage(const cups_page_header2_t &h, const JobSettings &settings, Input in, Placement *place) {
    const ImoSize res{static_cast<int64_t>(h.HWResolution[0]), static_cast<int64_t>(h.HWResolution[1])};
    if ((res.cx != 600 && res.cx != 1200) || (res.cy != 600 && res.cy != 1200)) {
        std::fprintf(stderr, "ERROR: Unsupported resolution %ldx%ld dpi; the printer takes 600 or 1200 dpi\n",
                     static_cast<long>(res.cx), static_cast<long>(res.cy));
        return false;
    }
    if (in != Input::Black1) {
        const int k = in == Input::Rgb8 ? 0 : 1;
        if (!haveProfile_[k]) {
            if (!AddSourceProfile(state_, in)) {
                std::fputs("ERROR: Unable to register the source color profile\n", stderr);
                return false;
            }
            haveProfile_[k] = true;
        }
    }
    const ImoSize paper = PaperFromHeader(h);
    *place = PlaceRaster(h, paper, res);

    const uint32_t duplex = !h.Duplex ? 0u : h.Tumble ? 1u : 2u;
    if (!backNext_ || duplex == 0) {
        EndSheet();
        ImoSheetInfo sheet{};
        sheet.szRes = res;
        sheet.szPaper = paper;
        sheet.sMediaSource = static_cast<uint16_t>(h.MediaPosition);
        sheet.pMediaName = h.MediaType;
        sheet.uDuplexMode = duplex;
        // The header's copies when it has any: pdftopdf sets 1 there when it made
        // the copies itself, and the printer must not multiply them again.
        sheet.uCopies = h.NumCopies >= 1 ? h.NumCopies : static_cast<uint32_t>(settings.copies);
        if (sheet.uCopies > kMaxCopies) {
            std::fprintf(stderr, "WARNING: %u copies asked for; the printer makes at most %u\n", sheet.uCopies,
                         kMaxCopies);
            sheet.uCopies = kMaxCopies;
        }
        if (const int32_t rc = ImoSheetBeginEx(state_, &sheet); rc != 0) {
            std::fprintf(stderr, "ERROR: The printer cannot take this sheet (%.0fx%.0f points, code %d)\n",
                         static_cast<double>(paper.cx) * 0.072, static_cast<double>(paper.cy) * 0.072, rc);
            return false;
        }
        sheetOpen_ = true;
        backNext_ = duplex != 0;
    } else {
        backNext_ = false;
    }

    ImoSideInfo side{};
    side.rcSide = ImoRect{0, 0, place->pageW, place->pageH};
    if (const int32_t rc = ImoSideBeginEx(state_, &side); rc != 0) {
        std::fprintf(stderr, "ERROR: Unable to start page %d (code %d)\n", pages_ + 1, rc);
        return false;
    }
    return true;
}

bool Job::SendBand(int64_t top, int64_t rows, int64_t pageW, uint8_t *data, uint32_t stride, bool marked) {
    ImoImage band{};
    band.uFormat = OCM_FORMAT_GRAY1;
    band.ptOrg = ImoPoint{0, top};
    band.szImage = ImoSize{pageW, rows};
    band.uPlanes = 1;
    band.aPlane[0].uBits = 1;
    band.aPlane[0].bMarked = marked ? 1u : 0u;
    band.aPlane[0].cx = pageW;
    band.aPlane[0].cy = rows;
    band.aPlane[0].uStride = stride;
    band.aPlane[0].pData = data;
    if (const int32_t rc = ImoBand(state_, &band); rc != 0) {
        std::fprintf(stderr, "ERROR: Unable to send band at row %ld (code %d)\n", static_cast<long>(top), rc);
        return false;
    }
    return true;
}

// 8-bit rows: raster -> device grey (ink amounts) through the module's colour
// entry points, then halftoned by ImoTextureImageEx, the tone table (toner
// saving, contrast, brightness) applied on the way. The halftone texture is ORed
// into the band at the raster's place.
bool Job::HalftoneRows(Input in, const cups_page_header2_t &h, const Placement &place, int64_t pageRow,
                       int64_t rows, uint8_t *band, uint32_t bandStride) {
    const uint32_t inStride = h.cupsBytesPerLine;
    const int64_t w = place.width;
    ImoImage src{};
    src.uFormat = in == Input::Rgb8 ? OCM_FORMAT_COLOR_RGB24 : OCM_FORMAT_GRAY8_HI;
    src.ptOrg = ImoPoint{place.x0, pageRow};
    src.szImage = ImoSize{w, rows};
    src.uPlanes = 1;
    src.aPlane[0].uBits = in == Input::Rgb8 ? 24 : 8;
    src.aPlane[0].bMarked = 1;
    src.aPlane[0].cx = w;
    src.aPlane[0].cy = rows;
    src.aPlane[0].uStride = inStride;
    src.aPlane[0].pData = in_.data();

    const uint32_t inkStride = static_cast<uint32_t>((w + 3) & ~int64_t{3});
    ImoImage ink = src;
    ink.uFormat = OCM_FORMAT_GRAY8_HI;
    ink.aPlane[0].uBits = 8;
    ink.aPlane[0].uStride = inkStride;
    ink.aPlane[0].pData = ink_.data();

    ColorImage from{in == Input::Rgb8 ? kProfileSrgb : kProfileSgray, 0, &src};
    ColorImage to{kProfileDeviceGray, 0, &ink};
    if (const int32_t rc = ImoColorConvertImageEx(state_, &from, &to); rc != 0) {
        std::fprintf(stderr, "ERROR: Color conversion to device gray failed (code %d)\n", rc);
        return false;
    }
    // The ink image asks for a halftoned texture: device format, 8-bit plane.
    ink.uFormat = OCM_FORMAT_GRAY1;
    ImoTexture tex{};
    if (const int32_t rc = ImoTextureImageEx(state_, &ink, &tex); rc != 0) {
        std::fprintf(stderr, "ERROR: Halftoning failed (code %d)\n", rc);
        return false;
    }
    const ImoImagePlane &tp = tex.aPlane[0];
    const auto *tdata = static_cast<const uint8_t *>(tp.pData);
    if (tdata != nullptr && tp.uBits == 1) {
        const int64_t tw = tp.cx < w ? tp.cx : w;
        const int64_t tr = tp.cy < rows ? tp.cy : rows;
        for (int64_t r = 0; r < tr; ++r)
            OrBits(band + r * bandStride, tdata + r * tp.uStride, place.x0, tw);
    }
    ImxTextureFree(&tex);
    return true;
}

// Bands of one page: every row of the sheet, kBandRows at a time; raster rows are
// read in order and land at the placement, the rest is white. A cancellation is
// looked at before each band; the page is then finished with white bands.
bool Job::Bands(cups_raster_t *ras, const cups_page_header2_t &h, Input in, const Placement &place,
                bool *truncated) {
    const uint32_t stride = static_cast<uint32_t>(((place.pageW + 31) / 32) * 4);
    std::vector<uint8_t> band(static_cast<size_t>(stride) * kBandRows);
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    if (in != Input::Black1) {
        in_.assign(static_cast<size_t>(h.cupsBytesPerLine) * kBandRows, 0);
        ink_.assign(static_cast<size_t>((place.width + 3) & ~int64_t{3}) * kBandRows + 4, 0);
    }
    const int64_t rasterRows = h.cupsHeight;
    int64_t nextRaster = 0;  // raster rows read so far
    bool reading = true;

    for (int64_t top = 0; top < place.pageH; top += kBandRows) {
        const int64_t rows = place.pageH - top < kBandRows ? place.pageH - top : kBandRows;
        if (gCanceled) reading = false;
        std::memset(band.data(), 0, band.size());
        bool marked = false;
        // Raster rows that fall into this band: page rows [top, top + rows).
        const int64_t first = place.y0 > top ? place.y0 : top;
        const int64_t last = place.y0 + rasterRows < top + rows ? place.y0 + rasterRows : top + rows;
        if (reading && first < last) {
            const int64_t count = last - first;
            for (int64_t r = 0; r < count; ++r) {
                uint8_t *dst = in == Input::Black1 ? line.data() : in_.data() + r * h.cupsBytesPerLine;
                if (cupsRasterReadPixels(ras, dst, h.cupsBytesPerLine) != h.cupsBytesPerLine) {
                    *truncated = true;
                    reading = false;
                    // The rows that did not come are white (8-bit input is additive).
                    if (in != Input::Black1)
                        std::memset(dst, 0xFF, static_cast<size_t>(count - r) * h.cupsBytesPerLine);
                    break;
                }
                ++nextRaster;
                if (in == Input::Black1)
                    OrBits(band.data() + (first - top + r) * stride, line.data(), place.x0, place.width);
            }
            if (in != Input::Black1) {
                if (!HalftoneRows(in, h, place, first, count, band.data() + (first - top) * stride, stride))
                    return false;
            }
            for (size_t i = 0; i < band.size() && !marked; ++i) marked = band[i] != 0;
        }
        if (!SendBand(top, rows, place.pageW, band.data(), stride, marked)) return false;
    }
    // Raster rows below the sheet are read and dropped.
    while (reading && !gCanceled && nextRaster < rasterRows) {
        if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
            *truncated = true;
            break;
        }
        ++nextRaster;
    }
    return true;
}

bool Job::Run(cups_raster_t *ras, const JobSettings &settings) {
    cups_page_header2_t h;
    while (!gCanceled && cupsRasterReadHeader2(ras, &h)) {
        Input in;
        if (!ClassifyInput(h, &in)) return false;
        if (h.cupsWidth == 0 || h.cupsHeight == 0) {
            std::fputs("ERROR: Raster page without pixels\n", stderr);
            return false;
        }
        // Rows must hold their pixels; a row wider than any sheet is refused
        // before anything is allocated for it.
        const uint64_t rowBytes = (uint64_t{h.cupsWidth} * h.cupsBitsPerPixel + 7) / 8;
        if (h.cupsWidth > kMaxRasterWidth || h.cupsBytesPerLine < rowBytes || h.cupsBytesPerLine > rowBytes + 64) {
            std::fprintf(stderr, "ERROR: Bad raster page geometry: %u pixels, %u bytes per line\n", h.cupsWidth,
                         h.cupsBytesPerLine);
            return false;
        }
        std::fprintf(stderr, "INFO: Printing page %d\n", pages_ + 1);
        Placement place;
        if (!StartPage(h, settings, in, &place)) return false;
        std::fprintf(stderr,
                     "DEBUG: page %d: %ux%u raster at %ld,%ld on a %ldx%ld sheet, %ux%u dpi, %s %u-bit\n",
                     pages_ + 1, h.cupsWidth, h.cupsHeight, static_cast<long>(place.x0),
                     static_cast<long>(place.y0), static_cast<long>(place.pageW), static_cast<long>(place.pageH),
                     h.HWResolution[0], h.HWResolution[1], ColorSpaceName(h.cupsColorSpace), h.cupsBitsPerColor);
        bool truncated = false;
        const bool ok = Bands(ras, h, in, place, &truncated);
        // End page: the side is closed even after a band failed, so that the
        // stream keeps its page framing.
        const int32_t rc = ImoSideEnd(state_);
        ++pages_;
        if (!backNext_) EndSheet();
        if (!ok) return false;
        if (rc != 0) {
            std::fprintf(stderr, "ERROR: Unable to write page %d (code %d)\n", pages_, rc);
            return false;
        }
        if (truncated) {
            std::fprintf(stderr, "ERROR: Raster data ends inside page %d\n", pages_);
            return false;
        }
        std::fprintf(stderr, "PAGE: %d 1\n", pages_);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- main

int main(int argc, char *argv[]) {
    if (argc < 6 || argc > 7) {
        std::fputs("Usage: rastertokrova job-id user title copies options [file]\n", stderr);
        return 1;
    }

    // Cancel: SIGTERM sets a flag and nothing else.
    struct sigaction sa{};
    sa.sa_handler = CancelJob;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int fd = 0;
    if (argc == 7 && (fd = ::open(argv[6], O_RDONLY | O_CLOEXEC)) < 0) {
        std::fprintf(stderr, "ERROR: Unable to open raster file \"%s\": %s\n", argv[6], std::strerror(errno));
        return 1;
    }
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (ras == nullptr) {
        std::fputs("ERROR: Unable to read the raster stream\n", stderr);
        return 1;
    }

    // Set-up: options, the PPD's choices, the OEM string.
    cups_option_t *options = nullptr;
    const int numOptions = cupsParseOptions(argv[5], 0, &options);
    const char *ppdPath = std::getenv("PPD");
    ppd_file_t *ppd = OpenMarkedPpd(ppdPath, numOptions, options);
    const JobSettings settings = ReadJobSettings(argv[4], numOptions, options, ppd);
    ClosePpd(ppd);
    const std::string oem = BuildOemString(settings);
    const std::string optionText = OptionTextWithoutSecrets(numOptions, options);
    cupsFreeOptions(numOptions, options);

    const std::string iniPath = IniPathBesideProgram(argv[0]);
    if (iniPath.size() > kArgFieldMax || iniPath.find(',') != std::string::npos) {
        std::fprintf(stderr, "ERROR: The filter's directory \"%s\" cannot be passed to the module\n",
                     iniPath.c_str());
        cupsRasterClose(ras);
        return 1;
    }
    if (::access(iniPath.c_str(), R_OK) != 0)
        std::fprintf(stderr, "WARNING: No configuration file \"%s\"; using the module's defaults\n",
                     iniPath.c_str());
    const std::string args = std::string("rastertokrova,") + iniPath + "," + kIniSection;

    void *host = ImxEngineHostOpen(STDOUT_FILENO);
    void *funcs[IMO_TBL_SLOTS] = {};
    ImoState *state = nullptr;
    if (host == nullptr || ImoInitializeEx(args.c_str(), ImxEngineTable(), host, funcs, &state) != 0) {
        std::fputs("ERROR: Unable to start the printer driver module\n", stderr);
        ImxEngineHostClose(host);
        cupsRasterClose(ras);
        return 1;
    }

    ImoJobInfo jobInfo{};
    jobInfo.pPpdFile = ppdPath != nullptr && *ppdPath != '\0' ? ppdPath : nullptr;
    jobInfo.pOptions = optionText.c_str();
    ImoJobBeginEx(state, &jobInfo);

    ImoDocInfo docInfo{};
    docInfo.ulOemSize = oem.size();
    docInfo.pOemData = oem.data();
    bool ok = true;
    if (const int32_t rc = ImoDocBeginEx(state, &docInfo); rc != 0) {
        std::fprintf(stderr, "ERROR: Unable to set up the document (code %d); are the driver's resources "
                             "installed?\n", rc);
        ok = false;
    }

    Job job(state);
    if (ok) ok = job.Run(ras, settings);
    job.EndSheet();

    // Shut down (or cancel): after a cancellation or an error the document's
    // resources go through ImoAbort; the job trailer is written in every case.
    const bool canceled = gCanceled != 0;
    if (canceled || !ok) {
        ImoAbort(state);
    } else {
        ImoDocEndEx(state);
    }
    const int32_t endRc = ImoJobEnd(state);
    ImoDeinitialize(state);
    ImxEngineHostClose(host);
    cupsRasterClose(ras);
    if (fd != 0) ::close(fd);

    if (endRc != 0) {
        std::fprintf(stderr, "ERROR: Unable to write the print job (code %d)\n", endRc);
        return 1;
    }
    if (canceled) {
        std::fprintf(stderr, "INFO: Job canceled after %d page(s)\n", job.Pages());
        return 0;
    }
    if (!ok) return 1;
    if (job.Pages() == 0) {
        std::fputs("ERROR: No pages found\n", stderr);
        return 1;
    }
    std::fprintf(stderr, "INFO: Ready to print (%d page(s))\n", job.Pages());
    return 0;
}
