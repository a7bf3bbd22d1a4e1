// kpaRasterHeader.cpp: cupsRasterReadHeader2 as seen from PAPPL: the program
// defines the function, so that PAPPL's calls come here; it calls libcups's
// own and keeps a copy of every page header read on the calling thread.
#include "kpaRasterHeader.h"

#include <dlfcn.h>

namespace kpa {
namespace {

thread_local bool tHave = false;
thread_local cups_page_header2_t tHeader;

using ReadHeader2 = unsigned (*)(cups_raster_t *, cups_page_header2_t *);

ReadHeader2 LibcupsReadHeader2() {
    static const ReadHeader2 fn = reinterpret_cast<ReadHeader2>(dlsym(RTLD_NEXT, "cupsRasterReadHeader2"));
    return fn;
}

}  // namespace

bool LastRasterHeader(cups_page_header2_t *header) {
    if (!tHave) return false;
    *header = tHeader;
    return true;
}

}  // namespace kpa

extern "C" __attribute__((visibility("default"))) unsigned cupsRasterReadHeader2(cups_raster_t *r,
                                                                                  cups_page_header2_t *h) {
    const kpa::ReadHeader2 real = kpa::LibcupsReadHeader2();
    if (real == nullptr) return 0;
    const unsigned ok = real(r, h);
    kpa::tHave = ok != 0;
    if (ok != 0) kpa::tHeader = *h;
    return ok;
}
