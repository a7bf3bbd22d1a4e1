// kpaPapplHooks.cpp: cupsRasterReadHeader2 and ippCopyAttributes as seen from
// PAPPL: the program defines them, so that PAPPL's calls come here; each calls
// libcups's own. The first keeps a copy of every page header read on the
// calling thread, the second carries a job's password into its attributes.
#include "kpaPapplHooks.h"

#include <dlfcn.h>

#include <cups/ipp.h>

namespace krova::app {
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

}  // namespace krova::app

extern "C" __attribute__((visibility("default"))) unsigned cupsRasterReadHeader2(cups_raster_t *r,
                                                                                 cups_page_header2_t *h) {
    const krova::app::ReadHeader2 real = krova::app::LibcupsReadHeader2();
    if (real == nullptr) return 0;
    const unsigned ok = real(r, h);
    krova::app::tHave = ok != 0;
    if (ok != 0) krova::app::tHeader = *h;
    return ok;
}

// ippCopyAttributes as seen from PAPPL: when PAPPL copies a Print-Job or
// Create-Job request into a new job's attributes it keeps the job group only,
// and a job-password sent the standard way, as an operation attribute, would
// be lost: the job would print without being held. The password (and its
// encryption) are copied along into the job's attributes, where the driver
// reads the PIN and overwrites it.
extern "C" __attribute__((visibility("default"))) int ippCopyAttributes(ipp_t *dst, ipp_t *src, int quickcopy,
                                                                        ipp_copycb_t cb, void *context) {
    using CopyAttributes = int (*)(ipp_t *, ipp_t *, int, ipp_copycb_t, void *);
    static const CopyAttributes real = reinterpret_cast<CopyAttributes>(dlsym(RTLD_NEXT, "ippCopyAttributes"));
    if (real == nullptr) return 0;
    const int ok = real(dst, src, quickcopy, cb, context);
    if (ok && dst != nullptr && src != nullptr && cb != nullptr &&
        (ippGetOperation(src) == IPP_OP_PRINT_JOB || ippGetOperation(src) == IPP_OP_CREATE_JOB)) {
        static const char *const kNames[] = {"job-password", "job-password-encryption"};
        for (const char *name : kNames) {
            ipp_attribute_t *a = ippFindAttribute(src, name, IPP_TAG_ZERO);
            if (a != nullptr && ippGetGroupTag(a) == IPP_TAG_OPERATION &&
                ippFindAttribute(dst, name, IPP_TAG_ZERO) == nullptr) {
                ipp_attribute_t *copy = ippCopyAttribute(dst, a, 0);
                if (copy != nullptr) ippSetGroupTag(dst, &copy, IPP_TAG_JOB);
            }
        }
    }
    return ok;
}
