// inspect_fuzz.cpp: libFuzzer target of the stream inspector's parser and
// decoders: any input is refused or accepted without a crash, and the summary
// and JSON of an accepted stream can be made.
#include <cstddef>
#include <cstdint>

#include "inspectCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kinspect::Options o;
    o.bDecode = true;
    o.rawWidth = 64;
    o.maxWidth = 4096;
    o.maxPixels = 1u << 22;
    kinspect::Job job;
    kinspect::Error err;
    if (kinspect::Inspect(data, size, o, &job, &err)) {
        (void)kinspect::Summary(job);
        (void)kinspect::Json(job);
    } else {
        (void)kinspect::FormatError(err);
    }
    return 0;
}
