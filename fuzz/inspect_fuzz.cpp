// inspect_fuzz.cpp: libFuzzer target of the stream inspector's parser and
// decoders: any input is refused or accepted without a crash, and the summary
// and JSON of an accepted stream can be made.
#include <cstddef>
#include <cstdint>

#include "inspectCore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    krova::inspect::Options o;
    o.decode = true;
    o.rawWidth = 64;
    o.maxWidth = 4096;
    o.maxPixels = 1u << 22;
    krova::inspect::Job job;
    krova::inspect::Error err;
    if (krova::inspect::Inspect(data, size, o, &job, &err)) {
        (void)krova::inspect::Summary(job);
        (void)krova::inspect::Json(job);
    } else {
        (void)krova::inspect::FormatError(err);
    }
    return 0;
}
