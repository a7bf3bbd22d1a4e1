// imxEngineInternal.h: the engine's internal operations, one per table slot, shared by
// the files of the engine layer. None of these names leaves libimxengine.so; the
// exported Imx... names belong to the output module.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "imx.h"
#include "imxEngine.h"

namespace imx {

// Result of a slot the engine does not provide (or not yet): a clear failure, never 0.
constexpr int32_t kErrUnsupported = -1;
// Result of a slot called with a bad argument (null handle, impossible size).
constexpr int32_t kErrBadArg = -10;
// Result when memory ran out.
constexpr int32_t kErrNoMemory = -3;
// Result when the job data could not be written to the host's descriptor.
constexpr int32_t kErrWrite = -6;

// ---- Host values and options (imxEngine.cpp) ----
// What the halftoning of one host keeps from one image or band to the next one
// right below it (same left edge and width): the last row of 1-bit pixels before
// toner saving thinned it, and the diffusion errors for the row below.
struct RowCarry {
    int64_t x0 = 0, width = -1, nextY = 0;  // width -1: nothing kept
    std::vector<uint8_t> bits;              // packed, MSB first
    bool Follows(int64_t x, int64_t w, int64_t y) const { return width == w && x0 == x && nextY == y; }
};
struct DiffusionCarry {
    int64_t x0 = 0, width = -1, nextY = 0;
    std::vector<int32_t> error;  // width + 2 entries, sixteenths of a level
    bool Follows(int64_t x, int64_t w, int64_t y) const { return width == w && x0 == x && nextY == y; }
};

// The host value of ImxEngineHostOpen and ImxEngineHostOpenWriter: where job
// data goes (a descriptor, or a callback when one is set), and the host's options
// (ImxEngineHostSetOption), read by the halftoning of the host's pages.
struct Host {
    int fd = -1;
    ImxJobDataWriteCb write = nullptr;
    void *writeCtx = nullptr;
    uint32_t resolution = 600;  // "resolution": dots per inch of the page being printed
    bool tonerSave = false;     // "tonerSave": thin the inside of dark areas
    RowCarry tonerTexture;      // halftoned images
    RowCarry tonerBand;         // 1-bit bands of ImxEngineTonerSaveBand
    DiffusionCarry diffusion;
};

// ---- Toner saving (imxTonerSave.cpp) ----
// Thins the dots of a 1-bit plane in place (rows MSB first, zero padding): a dot
// whose eight neighbours are all dots is cleared unless its page row y has
// y mod 4 = 3. Edges and strokes up to two pixels wide stay whole; solid insides
// keep every fourth row. Neighbours outside the plane are white, except the row
// above, taken from carry when the plane follows the rows it kept; the plane's
// last row (before thinning) is kept in carry for the next one.
void TonerSaveRows(uint8_t *rows, uint32_t stride, int64_t x0, int64_t y0, int64_t cx, int64_t cy, RowCarry *carry);

// Which encoder serves the ImxJBIG... slots (engine-wide option "jbigEncoder").
enum class JbigEncoderKind { Own, Reference };
JbigEncoderKind JbigEncoderChoice();
// Whether a JBIG encoder codes on a thread of its own (engine-wide option
// "jbigWorker"; imxJbig.cpp).
bool JbigWorkerChoice();

// The widest processor path the per-pixel kernels take: what the processor has,
// capped by the engine-wide option "cpuPaths" ("auto", "ssse3", "portable").
// (imxHalftoneRow.cpp)
enum class CpuPathKind { Portable, Ssse3, Avx2 };
CpuPathKind CpuPath();
void SetCpuPathCap(CpuPathKind cap);

// ---- The operations of the table's slots ----
// One per entry of IMX_SLOTS (include/imx.h), named as the slot: slot Name is
// imx::Name, with the slot's return type and parameters, so that a slot changed
// in the list changes these too (and a definition that no longer matches fails
// to build). They are defined in
//   imxEngine.cpp   Alloc, Free, CacheFlush, CpuCapsGet, ErrDiff..., JobDataWrite,
//                   RasterTrapping...
//   imxCmm.cpp      Cmm...
//   imxHalftone.cpp Halftone..., Texture...
//   imxJbig.cpp     JBIG...
//   imxLog.cpp      LogEvent
#define IMX_ENGINE_SLOT_DECLARE(name, ret, params, args, jump) ret name params;
IMX_SLOTS(IMX_ENGINE_SLOT_DECLARE)
#undef IMX_ENGINE_SLOT_DECLARE

// ---- Data descriptors (imxDataDesc.cpp) ----
// Engine codes of the halftone and colour operations (distinct from the module's).
// A halftone, profile or world file that cannot be found, opened or read.
constexpr int32_t kErrNotFound = -201;
// A halftone file or colour profile whose contents are malformed.
constexpr int32_t kErrFormat = -202;
// Little CMS could not build or apply a colour transform.
constexpr int32_t kErrColour = -203;

// Bytes a CmmDataDesc of kind 0, 1, 2 or 4 stands for. Kind 0 refers to the
// caller's block; the file kinds are read whole into `owned`. Resource files are
// "<dir>/<section>/resource%03d.dat" (kind 1, number in w4) and
// "<dir>/<section>/<name>" (kind 4, name in w4); an empty or null directory is the
// current directory ("."). Paths are at most 259 bytes.
struct DataBlock {
    const uint8_t *p = nullptr;
    size_t n = 0;
    std::vector<uint8_t> owned;
    std::string name;  // the path, or "memory" for kind 0
};
// Fills the block, or logs why it cannot (as function) and returns kErrBadArg,
// kErrNotFound or kErrNoMemory. Files larger than maxSize are refused.
int32_t DataLoad(const CmmDataDesc *data, const char *function, uint64_t maxSize, DataBlock *block);
// The path a descriptor of kind 1, 2 or 4 names (empty for others or when too long).
std::string DataPath(const CmmDataDesc *data);

// ---- Halftoning kernels (imxHalftoneRow.cpp) ----
// Packs n pixels MSB first: a bit set where the ink is above the threshold.
// Returns non-zero when any bit was set.
uint8_t ThresholdRow(const uint8_t *ink, const uint8_t *thresholds, uint8_t *out, size_t n);
// out[i] = lut[in[i]] for n bytes (out may be in).
void LookupRow(const uint8_t *lut, const uint8_t *in, uint8_t *out, size_t n);

// ---- JBIG encoder (imxJbig.cpp) ----
// The coding thread of an encoder (null: it codes on the caller's thread), for
// tests that make its allocations fail.
class JbigWorker;
JbigWorker *JbigEncoderWorker(void *encoder);

// ---- Log (imxLog.cpp) ----
// Convenience form of LogEvent for the engine's own messages.
void Log(int32_t level, const char *function, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace imx
