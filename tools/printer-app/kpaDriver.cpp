// kpaDriver.cpp: the krova_zeva driver: driver data (formats, resolutions,
// media, trays, types, duplex, margins), the attributes PAPPL adds for it
// (vendor options, secure print), and the module's INI files per halftone.
#include "kpaDriver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "kpaJob.h"
#include "kpaMedia.h"

namespace krova::app {

// Describes the printer to PAPPL and writes the settings files for the output module. Config holds
// the directories, which must be set before WriteIniFiles turns each entry of this table into one
// INI file. DriverCallback advertises the same entries as the halftone-type choices and connects
// PAPPL to the raster callbacks and to Status. The keywords thus name both the files and the
// option values, and the first entry is the default. A new row also needs the keyword list and its
// count in DriverCallback extended.
const Halftone kHalftones[3] = {
    {"round-dot", "ZEVA.DEFAULT.600x600.hft"},
    {"fine", "ZEVA.FINE.600x600.hft"},
    {"error-diffusion", "ZEVA.DIFFUSION.600x600.hft"},
};

// One object for the whole process, created at the first call. Nothing locks it, so the
// directories must be in place before jobs read them.
DriverConfig &Config() {
    static DriverConfig config;
    return config;
}

// Stops at the first file that fails; those written before it stay.
bool WriteIniFiles(pappl_system_t *system) {
    const DriverConfig &c = Config();
    for (const Halftone &h : kHalftones) {
        // The keyword becomes part of the file name, as in krova-fine.ini, so it must not contain
        // a slash.
        const std::string path = c.iniDir + "/krova-" + h.keyword + ".ini";
        // Written anew, never through a link planted in its place.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        // A failed open and a failed fdopen both leave f null. After a failed fdopen the
        // descriptor is still open and has to be closed by hand; on success fclose closes it along
        // with f.
        FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (f == nullptr) {
            if (fd >= 0) ::close(fd);
            papplLog(system, PAPPL_LOGLEVEL_FATAL, "Unable to write \"%s\": %s", path.c_str(), std::strerror(errno));
            return false;
        }
        // The resource directory goes in twice: alone, and as the start of the screen's full path,
        // such as DIR/Halftones/ZEVA.FINE.600x600.hft.
        std::fprintf(f,
                     "; The output module's settings for the printer application, halftone \"%s\".\n"
                     "[KrovaZEVA]\n"
                     "resourceDir=%s\n"
                     "cmmModule=IMX_HUEKIT\n"
                     "dpi.x=600\n"
                     "dpi.y=600\n"
                     "halftone=%s/Halftones/%s\n",
                     h.keyword, c.resourceDir.c_str(), c.resourceDir.c_str(), h.resource);
        // Text this short usually waits in the stdio buffer, so a full disk may show only when
        // fclose flushes it.
        if (std::fclose(f) != 0) {
            papplLog(system, PAPPL_LOGLEVEL_FATAL, "Unable to write \"%s\": %s", path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

namespace {

// A 16 x 16 ordered-dither matrix for PAPPL's own 1-bit conversion (bi-level
// printing of images): entry (x, y) is the bit-reversed interleave of y and
// x XOR y, 0...255.
void FillDither(pappl_dither_t d) {
    for (unsigned y = 0; y < 16; ++y) {
        for (unsigned x = 0; x < 16; ++x) {
            const unsigned a = x ^ y, b = y;
            unsigned v = 0;
            // The lowest bits are taken first and end up highest, which puts neighbouring
            // thresholds far apart. For x = 1, y = 0 the first round gives binary 10 and three
            // more rounds shift it to 128; the top left 2 x 2 cells are 0, 128 over 192, 64. Each
            // (x, y) gives a different pair (a, b), so every value from 0 to 255 occurs once.
            for (unsigned bit = 0; bit < 4; ++bit) {
                v = (v << 1) | ((a >> bit) & 1u);
                v = (v << 1) | ((b >> bit) & 1u);
            }
            d[y][x] = static_cast<unsigned char>(v);
        }
    }
}

// The printer reports nothing back over its stream: the toner is there, its
// level unknown.
bool Status(pappl_printer_t *printer) {
    // The braces zero the fields that are not set below.
    pappl_supply_t toner{};
    toner.color = PAPPL_SUPPLY_COLOR_BLACK;
    std::snprintf(toner.description, sizeof toner.description, "%s", "Black Toner");
    toner.is_consumed = true;
    toner.level = -1;
    toner.type = PAPPL_SUPPLY_TYPE_TONER;
    papplPrinterSetSupplies(printer, 1, &toner);
    return true;
}

}  // namespace

// Fills *data and hands a new attribute set back through *attrs. An unknown or null driver name
// returns false before either is touched.
bool DriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *data, ipp_t **attrs, void *cbData) {
    if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver \"%s\"", driverName ? driverName : "(null)");
        return false;
    }
    // A job runs through these as start job, then start page, lines and end page for each page,
    // then end job. The PDF and PostScript filter calls the same five functions directly, so a
    // change in what they expect affects both routes.
    data->rstartjob_cb = StartJob;
    data->rstartpage_cb = StartPage;
    data->rwriteline_cb = WriteLine;
    data->rendpage_cb = EndPage;
    data->rendjob_cb = EndJob;
    data->status_cb = Status;

    data->format = kPrinterFormat;
    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kDriverDescription);
    data->ppm = 20;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE;
    data->has_supplies = true;
    // General and photo content get the same matrix, so both dither alike.
    FillDither(data->gdither);
    FillDither(data->pdither);

    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME | PAPPL_COLOR_MODE_BI_LEVEL;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    // In the 1-bit type a set bit is black, while in 8-bit sGray 255 is white; the raster
    // callbacks have to cope with both.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_1 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->orient_default = IPP_ORIENT_NONE;

    data->num_resolution = 2;
    // The x and y lists pair up by index, so the choices are 600 x 600 and 1200 x 1200.
    data->x_resolution[0] = data->y_resolution[0] = 600;
    data->x_resolution[1] = data->y_resolution[1] = 1200;
    data->x_default = data->y_default = 600;

    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;

    data->borderless = false;
    // Hundredths of a millimetre. The default media below uses the same constant, so the two
    // margins agree.
    data->left_right = kMarginHmm;
    data->bottom_top = kMarginHmm;

    data->num_media = static_cast<int>(kNumPaperSizes);
    // The pointers are stored, not copies of the names, so the tables must outlive the driver
    // data. Their sizes must also stay within PAPPL's fixed arrays.
    for (size_t i = 0; i < kNumPaperSizes; ++i) data->media[i] = kPaperSizes[i].pwg;
    data->num_source = static_cast<int>(kNumTrays);
    for (size_t i = 0; i < kNumTrays; ++i) data->source[i] = kTrays[i].pwg;
    data->num_type = static_cast<int>(kNumMediaTypes);
    for (size_t i = 0; i < kNumMediaTypes; ++i) data->type[i] = kMediaTypes[i].pwg;

    pappl_media_col_t &m = data->media_default;
    std::memset(&m, 0, sizeof m);
    std::snprintf(m.size_name, sizeof m.size_name, "%s", "na_letter_8.5x11in");
    // Letter in hundredths of a millimetre: 8.5 x 2540 = 21590 and 11 x 2540 = 27940.
    m.size_width = 21590;
    m.size_length = 27940;
    m.left_margin = m.right_margin = m.top_margin = m.bottom_margin = kMarginHmm;
    std::snprintf(m.source, sizeof m.source, "%s", "auto");
    std::snprintf(m.type, sizeof m.type, "%s", kMediaTypes[0].pwg);
    // Each tray starts as a copy of the default media, so m must be complete by now. Only the
    // source changes, from "auto" to the tray's own name.
    for (size_t i = 0; i < kNumTrays; ++i) {
        data->media_ready[i] = m;
        std::snprintf(data->media_ready[i].source, sizeof data->media_ready[i].source, "%s", kTrays[i].pwg);
    }

    // Vendor options: toner saving, contrast, brightness, the halftone.
    data->num_vendor = 4;
    // Each name needs its -default and -supported attributes in the set built below, and
    // num_vendor must match the number of names.
    data->vendor[0] = "toner-save";
    data->vendor[1] = "contrast";
    data->vendor[2] = "brightness";
    data->vendor[3] = "halftone-type";

    ipp_t *a = ippNew();
    ippAddBoolean(a, IPP_TAG_PRINTER, "toner-save-default", 0);
    ippAddBoolean(a, IPP_TAG_PRINTER, "toner-save-supported", 1);
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "contrast-default", 0);
    ippAddRange(a, IPP_TAG_PRINTER, "contrast-supported", -50, 50);
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "brightness-default", 0);
    ippAddRange(a, IPP_TAG_PRINTER, "brightness-supported", -50, 50);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "halftone-type-default", nullptr, kHalftones[0].keyword);
    // CUPS copies the strings into the attribute, so this local array is needed only for the call.
    const char *keywords[3] = {kHalftones[0].keyword, kHalftones[1].keyword, kHalftones[2].keyword};
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "halftone-type-supported", 3, nullptr, keywords);
    // Secure print: a job-password of four digits, sent in clear (the printer
    // holds the job until the PIN is entered at its panel).
    ippAddInteger(a, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "job-password-supported", 4);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-encryption-supported", nullptr, "none");
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-repertoire-configured", nullptr,
                 "iana_us-ascii_digits");
    // ippAddStrings wants an array of pointers; the address of this variable serves as an array of
    // one.
    const char *repertoire = "iana_us-ascii_digits";
    ippAddStrings(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "job-password-repertoire-supported", 1, nullptr, &repertoire);
    // Jobs are printed as they come; the printer has no colour rendering choices.
    ippAddBoolean(a, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
    ippAddString(a, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
    *attrs = a;
    return true;
}

}  // namespace krova::app
