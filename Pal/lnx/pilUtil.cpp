// pilUtil: GUID generation. Sixteen bytes straight from the system's random
// device, read through the PAL file layer; without a device, two time stamps.
#include <cstring>

#include "palFile.h"
#include "palServices.h"
#include "palTime.h"

namespace {

// Little-endian bytes of a time stamp.
void PutTime(uint8_t *p, int64_t t) {
    const uint64_t u = static_cast<uint64_t>(t);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

}  // namespace

extern "C" {

int32_t PalCreateGUID(uint8_t *pGuid) {
    const int64_t t = PalTimeNow();
    int64_t h = PAL_FILE_INVALID_HANDLE;
    if (PalFileOpenA("/dev/urandom", PAL_FILE_FLAG_READ, &h) != 0 &&
        PalFileOpenA("/dev/random", PAL_FILE_FLAG_READ, &h) != 0)
        h = PAL_FILE_INVALID_HANDLE;
    if (PalFileIsValid(h)) {
        uint64_t done = 0;
        PalFileRead(h, pGuid, PAL_GUID_SIZE, &done);  // a short read keeps what was there
        PalFileClose(h);
        return 0;
    }
    PutTime(pGuid, t);
    PutTime(pGuid + 8, PalTimeNow());
    return 0;
}

}  // extern "C"
