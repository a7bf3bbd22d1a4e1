// kpaMedia.h: what the Krova ZEVA takes, as the printer application advertises
// it: paper sizes by PWG name, trays by PWG source name, media types by PWG
// keyword, each with the value the printer stream carries for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace krova::app {

struct PaperSize {
    const char *pwg;  // PWG self-describing media name
    int widthMils;    // thousandths of an inch, the shorter side
    int lengthMils;
};

struct Tray {
    const char *pwg;  // "media-source" keyword
    int position;     // the raster header's MediaPosition: the printer's source code
};

struct MediaType {
    const char *pwg;    // "media-type" keyword
    const char *krova;  // the raster header's MediaType: the printer's media name
};

extern const PaperSize kPaperSizes[];
extern const size_t kNumPaperSizes;
extern const Tray kTrays[];
extern const size_t kNumTrays;
extern const MediaType kMediaTypes[];
extern const size_t kNumMediaTypes;

// The printer's margin at every edge, hundredths of a millimetre (12 points).
constexpr int kMarginHmm = 423;

// Source code of a "media-source" keyword; 0 (automatic) for one not listed.
int TrayPosition(std::string_view pwg);

// The printer's media name for a "media-type" keyword; "Plain" for one not
// listed (and for an empty one).
const char *KrovaMediaName(std::string_view pwg);

}  // namespace krova::app
