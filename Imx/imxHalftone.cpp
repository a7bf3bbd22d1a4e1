// imxHalftone.cpp: the engine's halftone set and textures. It owns the threshold
// screens read from a halftone file, the halftoning of 8-bit ink images (by
// screen or error diffusion) and of colours into 1-bit textures of the device
// format, and the texture rows the engine hands out (ImxTextureAlloc,
// ImxTextureFree). Reading the bytes of a descriptor is imxDataDesc.cpp's, the
// file layout constants are imxHalftoneFile.h, the row kernels
// imxHalftoneRow.cpp's and toner saving imxTonerSave.cpp's.
//
// Halftone file (.hft), all numbers little-endian: a sequence of records of a
// 32-byte header each. First 1 to 4 screen records:
//
//   offset size field
//   0      4    magic "IMXH"
//   4      2    version, 1
//   6      2    header size, 32
//   8      4    screen width W in pixels, 1 to 4096
//   12     4    screen height H in rows, 1 to 4096
//   16     4    horizontal resolution the screen was made for, dots per inch, non-zero
//   20     4    vertical resolution, dots per inch, non-zero
//   24     4    number of threshold bytes that follow, W * H
//   28     4    CRC-32 (the zlib crc32 polynomial) of the threshold bytes
//   32     W*H  thresholds T[y][x], row 0 first, each 0 to 254
//
// each optionally followed by a tone record, which gives the screen's tone curve:
// magic "IMXT", version 1, header size 32, zeros to offset 24, data size 256 at
// 24, its CRC-32 at 28, then the curve C[0..255], never falling, C[0] = 0 and
// C[255] = 255. A pixel of ink v is rendered as ink C[v]; the engine folds the
// curve into the thresholds at load (T becomes the largest v with C[v] <= T), so
// it costs nothing per pixel. Then, optionally, one diffusion record: magic "IMXD", version 1, header size 32,
// error filter 0 (Floyd and Steinberg) at offset 8, zeros to offset 32, no data.
//
// The file ends with its last record. Anything else (short, long, other magic,
// version or header size, sizes out of range, a checksum mismatch, a threshold of
// 255, more than 4 screens, a tone record not right after a screen or a curve
// that falls or misses 0 or 255, a record after the diffusion record) is a malformed
// file: ImxHalftoneLoad logs why (naming the record from the second on) and
// returns kErrFormat (-202); a file that cannot be opened or read gives
// kErrNotFound (-201). A failed load keeps the set's earlier screens.
//
// Screen choice: the halftoning of a host's page takes the screen made for the
// host's "resolution" option (both resolution fields equal to it), else the
// file's first screen; without a host, the one for 600 dpi.
//
// Halftoning by screen: the screen tiles the page from the page origin. An 8-bit
// sample is an ink amount (0 no ink, 255 full ink); the page pixel (x, y) gets a dot when its
// ink is above T[y mod H][x mod W], so ink 0 never marks and ink 255 marks every
// pixel, and a level v marks about v/255 of the pixels. The screen is applied
// pixel for pixel at whatever resolution the page has; the resolution fields say
// what it was made for. Plane k of a multi-plane set uses the screen shifted by
// (67 k, 131 k) pixels.
//
// Halftoning by diffusion (a file with a diffusion record): images are diffused
// (DiffuseRows below), colour tiles still come from the screen.
//
// Toner saving (host option "tonerSave" 1): the 1-bit rows of an image's texture
// are thinned by TonerSaveRows (imxTonerSave.cpp); colour tiles are not. The
// carry of one image to the next one of the same host (diffusion errors, the row
// above for toner saving) is kept for one-plane sets.
//
// Textures the engine fills: format the set's device format (from the load), one
// 1-bit plane per 8-bit plane of the image (MSB first, a set bit a dot), rows
// 4-byte aligned with zero padding, bMarked set when any dot is set. Their rows
// belong to the engine and are released with ImxTextureFree; a colour texture is
// one W x H tile of the screen at page origin (ptOrg 0, 0). A texture record handed
// in is overwritten on success and left alone on failure: rows it held before are
// the caller's to release first. ImxTextureFree releases only rows the engine
// handed out (rows of host images and solid colours stay as they are).
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "imoFormat.h"
#include "imxEngineInternal.h"
#include "imxHalftoneFile.h"

namespace imx {
namespace {

constexpr uint64_t kMaxFileSize =
    (hft::kHeaderSize + uint64_t{hft::kMaxSide} * hft::kMaxSide) * hft::kMaxScreens + hft::kHeaderSize;
constexpr int64_t kMaxWidth = int64_t{1} << 20;   // pixels of one texture row
constexpr int64_t kMaxHeight = int64_t{1} << 22;  // texture rows
constexpr uint32_t kPlaneShiftX = 67;
constexpr uint32_t kPlaneShiftY = 131;

struct Screen {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t resX = 0;
    uint32_t resY = 0;
    std::vector<uint8_t> thresholds;  // height rows of width bytes, tone curve folded in
    uint8_t tone[256];                // tone curve (identity without a tone record)
};

struct HalftoneSet {
    bool loaded = false;
    uint32_t format = 0;  // device format the textures carry
    uint32_t planes = 0;
    std::vector<Screen> screens;  // 1 to hft::kMaxScreens, for different resolutions
    bool diffusion = false;       // images by error diffusion, colours by the screens
};

// Rows the engine handed out in textures; ImxTextureFree releases only these.
std::mutex gRowsLock;
std::unordered_set<void *> gRows;

uint8_t *RowsAlloc(size_t bytes) {
    void *p = std::calloc(bytes != 0 ? bytes : 1, 1);
    if (p == nullptr) return nullptr;
    try {
        std::lock_guard<std::mutex> lock(gRowsLock);
        gRows.insert(p);
    } catch (...) {
        std::free(p);
        return nullptr;
    }
    return static_cast<uint8_t *>(p);
}

// Releases rows the engine handed out; other addresses are left alone.
bool RowsFree(void *p) {
    if (p == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(gRowsLock);
        if (gRows.erase(p) == 0) return false;
    }
    std::free(p);
    return true;
}

void TextureRowsFree(ImoTexture &t) {
    for (uint32_t k = 0; k < t.uPlanes && k < IMO_MAX_PLANES; ++k)
        if (RowsFree(t.aPlane[k].pData)) t.aPlane[k].pData = nullptr;
}

uint32_t RowBytes(int64_t cx, uint32_t depth) {
    uint64_t bits = static_cast<uint64_t>(cx) * depth;
    return static_cast<uint32_t>((bits + 31) / 32 * 4);
}

uint32_t Mod(int64_t v, uint32_t m) {
    int64_t r = v % static_cast<int64_t>(m);
    return static_cast<uint32_t>(r < 0 ? r + m : r);
}

// Logs why a halftone file is malformed and gives the code for it.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
int32_t
Malformed(const std::string &name, const char *format, ...) {
    char why[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(why, sizeof why, format, args);
    va_end(args);
    Log(IMO_LOG_ERROR, "ImxHalftoneLoad", "Malformed halftone file; src: %s, %s", name.c_str(), why);
    return kErrFormat;
}

// Parses one screen record at p (n bytes to the end of the file, the record at
// offset `at`) into screen and sets *size to its length; logs the first fault.
// Faults of records after the first name the record.
int32_t ScreenParse(const uint8_t *p, size_t n, size_t at, uint32_t index, const std::string &name, Screen *screen,
                    size_t *size) {
    static constexpr char kFn[] = "ImxHalftoneLoad";
    char rec[32] = "";
    if (index > 0) std::snprintf(rec, sizeof rec, "record %u: ", index + 1);
    if (hft::Get16(p + hft::kOffVersion) != hft::kVersion)
        return Malformed(name, "%sversion %u, expected %u", rec, hft::Get16(p + hft::kOffVersion), hft::kVersion);
    if (hft::Get16(p + hft::kOffHeaderSize) != hft::kHeaderSize)
        return Malformed(name, "%sheader size %u, expected %u", rec, hft::Get16(p + hft::kOffHeaderSize),
                         hft::kHeaderSize);
    uint32_t w = hft::Get32(p + hft::kOffWidth);
    uint32_t h = hft::Get32(p + hft::kOffHeight);
    if (w == 0 || h == 0 || w > hft::kMaxSide || h > hft::kMaxSide)
        return Malformed(name, "%sscreen %ux%u outside 1 to %u", rec, w, h, hft::kMaxSide);
    uint32_t rx = hft::Get32(p + hft::kOffResX);
    uint32_t ry = hft::Get32(p + hft::kOffResY);
    if (rx == 0 || ry == 0) return Malformed(name, "%sresolution %ux%u dpi", rec, rx, ry);
    uint64_t cells = uint64_t{w} * h;
    if (hft::Get32(p + hft::kOffDataSize) != cells)
        return Malformed(name, "%sdata size %u for %" PRIu64 " thresholds", rec, hft::Get32(p + hft::kOffDataSize),
                         cells);
    if (n < hft::kHeaderSize + cells)
        return Malformed(name, "%s%zu bytes, expected %" PRIu64, rec, at + n, at + hft::kHeaderSize + cells);
    const uint8_t *thresholds = p + hft::kHeaderSize;
    uint32_t crc = hft::Crc32(thresholds, static_cast<size_t>(cells));
    if (crc != hft::Get32(p + hft::kOffCrc))
        return Malformed(name, "%schecksum 0x%08X, header says 0x%08X", rec, crc, hft::Get32(p + hft::kOffCrc));
    for (uint64_t i = 0; i < cells; ++i)
        if (thresholds[i] > hft::kMaxThreshold)
            return Malformed(name, "%sthreshold %u at %" PRIu64 " above %u", rec, thresholds[i], i, hft::kMaxThreshold);
    try {
        screen->thresholds.assign(thresholds, thresholds + cells);
    } catch (...) {
        Log(IMO_LOG_ERROR, kFn, "Out of memory for halftone screen; %ux%u", w, h);
        return kErrNoMemory;
    }
    for (uint32_t v = 0; v < 256; ++v) screen->tone[v] = static_cast<uint8_t>(v);
    screen->width = w;
    screen->height = h;
    screen->resX = rx;
    screen->resY = ry;
    *size = static_cast<size_t>(hft::kHeaderSize + cells);
    return 0;
}

// Parses a tone record at p (n bytes to the end of the file, at offset `at`) into
// the curve; logs the first fault.
int32_t ToneParse(const uint8_t *p, size_t n, size_t at, uint32_t index, const std::string &name, uint8_t *curve) {
    if (hft::Get16(p + hft::kOffVersion) != hft::kVersion)
        return Malformed(name, "record %u: version %u, expected %u", index + 1, hft::Get16(p + hft::kOffVersion),
                         hft::kVersion);
    if (hft::Get16(p + hft::kOffHeaderSize) != hft::kHeaderSize)
        return Malformed(name, "record %u: header size %u, expected %u", index + 1, hft::Get16(p + hft::kOffHeaderSize),
                         hft::kHeaderSize);
    for (size_t i = 8; i < hft::kOffDataSize; ++i)
        if (p[i] != 0) return Malformed(name, "record %u: tone byte %zu not zero", index + 1, i);
    if (hft::Get32(p + hft::kOffDataSize) != hft::kToneSize)
        return Malformed(name, "record %u: tone size %u, expected %u", index + 1, hft::Get32(p + hft::kOffDataSize),
                         hft::kToneSize);
    if (n < hft::kHeaderSize + hft::kToneSize)
        return Malformed(name, "record %u: %zu bytes, expected %zu", index + 1, at + n,
                         at + hft::kHeaderSize + hft::kToneSize);
    const uint8_t *c = p + hft::kHeaderSize;
    uint32_t crc = hft::Crc32(c, hft::kToneSize);
    if (crc != hft::Get32(p + hft::kOffCrc))
        return Malformed(name, "record %u: checksum 0x%08X, header says 0x%08X", index + 1, crc,
                         hft::Get32(p + hft::kOffCrc));
    if (c[0] != 0 || c[255] != 255)
        return Malformed(name, "record %u: tone curve runs from %u to %u, not 0 to 255", index + 1, c[0], c[255]);
    for (uint32_t v = 1; v < 256; ++v)
        if (c[v] < c[v - 1]) return Malformed(name, "record %u: tone curve falls at %u", index + 1, v);
    std::memcpy(curve, c, hft::kToneSize);
    return 0;
}

// Folds a tone curve into a screen: a dot where C[v] > T is a dot where v > T',
// T' the largest v with C[v] <= T (0 to 254, as C[0] = 0 and C[255] = 255).
void ToneFold(Screen *screen, const uint8_t *curve) {
    uint8_t fold[256];
    for (uint32_t t = 0; t < 256; ++t) {
        uint32_t v = 0;
        while (v < 255 && curve[v + 1] <= t) ++v;
        fold[t] = static_cast<uint8_t>(v);
    }
    for (uint8_t &t : screen->thresholds) t = fold[t];
    std::memcpy(screen->tone, curve, sizeof screen->tone);
}

// Checks a diffusion record (header only) at p; logs the first fault.
int32_t DiffusionParse(const uint8_t *p, uint32_t index, const std::string &name) {
    if (hft::Get16(p + hft::kOffVersion) != hft::kVersion)
        return Malformed(name, "record %u: version %u, expected %u", index + 1, hft::Get16(p + hft::kOffVersion),
                         hft::kVersion);
    if (hft::Get16(p + hft::kOffHeaderSize) != hft::kHeaderSize)
        return Malformed(name, "record %u: header size %u, expected %u", index + 1, hft::Get16(p + hft::kOffHeaderSize),
                         hft::kHeaderSize);
    if (hft::Get32(p + hft::kOffFilter) != hft::kDiffusionFloydSteinberg)
        return Malformed(name, "record %u: unknown error filter %u", index + 1, hft::Get32(p + hft::kOffFilter));
    for (size_t i = hft::kOffFilter + 4; i < hft::kHeaderSize; ++i)
        if (p[i] != 0) return Malformed(name, "record %u: diffusion byte %zu not zero", index + 1, i);
    return 0;
}

// Parses a whole halftone file image into its screens and its method (diffusion
// or not), stored in *screensOut and *diffusionOut.
int32_t FileParse(const uint8_t *p, size_t n, const std::string &name, std::vector<Screen> *screensOut,
                  bool *diffusionOut) {
    if (n < hft::kHeaderSize) return Malformed(name, "%zu bytes, shorter than the %u-byte header", n, hft::kHeaderSize);
    std::vector<Screen> screens;
    bool diffusion = false;
    bool toneAllowed = false;  // right after a screen record
    size_t at = 0;
    for (uint32_t index = 0; at < n; ++index) {
        if (n - at < hft::kHeaderSize) return Malformed(name, "%zu bytes, expected %zu", n, at);
        const uint8_t *r = p + at;
        if (diffusion) return Malformed(name, "record %u after the diffusion record", index + 1);
        if (std::memcmp(r + hft::kOffMagic, hft::kMagicDiffusion, sizeof hft::kMagicDiffusion) == 0 && index > 0) {
            int32_t rc = DiffusionParse(r, index, name);
            if (rc != 0) return rc;
            diffusion = true;
            at += hft::kHeaderSize;
            continue;
        }
        if (std::memcmp(r + hft::kOffMagic, hft::kMagicTone, sizeof hft::kMagicTone) == 0 && index > 0) {
            if (!toneAllowed) return Malformed(name, "record %u: tone record not right after a screen", index + 1);
            uint8_t curve[256];
            int32_t rc = ToneParse(r, n - at, at, index, name, curve);
            if (rc != 0) return rc;
            ToneFold(&screens.back(), curve);
            toneAllowed = false;
            at += hft::kHeaderSize + hft::kToneSize;
            continue;
        }
        if (std::memcmp(r + hft::kOffMagic, hft::kMagic, sizeof hft::kMagic) != 0) {
            if (index == 0) return Malformed(name, "no IMXH magic (first word 0x%08X)", hft::Get32(r));
            return Malformed(name, "record %u: no IMXH, IMXT or IMXD magic (first word 0x%08X)", index + 1,
                             hft::Get32(r));
        }
        if (screens.size() == hft::kMaxScreens) return Malformed(name, "more than %u screens", hft::kMaxScreens);
        Screen screen;
        size_t size = 0;
        int32_t rc = ScreenParse(r, n - at, at, index, name, &screen, &size);
        if (rc != 0) return rc;
        try {
            screens.push_back(std::move(screen));
        } catch (...) {
            Log(IMO_LOG_ERROR, "ImxHalftoneLoad", "Out of memory for halftone screens");
            return kErrNoMemory;
        }
        at += size;
        toneAllowed = true;
    }
    *screensOut = std::move(screens);
    *diffusionOut = diffusion;
    return 0;
}

// The screen made for the host's resolution, else the first one.
const Screen &ScreenFor(const HalftoneSet &set, const void *host) {
    const uint32_t dpi = host != nullptr ? static_cast<const Host *>(host)->resolution : 600;
    for (const Screen &s : set.screens)
        if (s.resX == dpi && s.resY == dpi) return s;
    return set.screens.front();
}

// The thresholds of page row y from page column x0 on, for n pixels.
void ThresholdLine(const Screen &s, int64_t x0, int64_t y, uint32_t plane, uint8_t *line, size_t n) {
    const uint8_t *row = s.thresholds.data() + size_t{Mod(y + int64_t{plane} * kPlaneShiftY, s.height)} * s.width;
    size_t phase = Mod(x0 + int64_t{plane} * kPlaneShiftX, s.width);
    size_t done = 0;
    while (done < n) {
        size_t take = s.width - phase;
        if (take > n - done) take = n - done;
        std::memcpy(line + done, row + phase, take);
        done += take;
        phase = 0;
    }
}

// Error diffusion of one plane (Floyd and Steinberg, serpentine: even page rows
// left to right, odd ones right to left). Ink passes the screen's tone curve; a
// pixel whose ink plus incoming error is above 127.5 becomes a dot, and the
// difference goes on to the unvisited neighbours by 7, 3, 5 and 1 sixteenths
// (rounded down, the remainder to the last, so no error is lost). Ink 0 never
// marks and ink 255 always does; neither passes error on, so paper white and
// solid black stay clean next to grey. Errors are kept in sixteenths of a level.
// The dots of a row are gathered one byte per pixel and packed at its end.
template <bool kForward>
void DiffuseRow(const uint8_t *tone, const uint8_t *in, size_t w, const int32_t *cur, int32_t *next, uint8_t *dots) {
    // The error for the pixel ahead stays in `ahead`; the next row's slots behind,
    // at and ahead of the pixel gather in `behind` and `here` until they are whole.
    // Slot x + 1 belongs to pixel x; slots 0 and w + 1 take what runs off the sides.
    int32_t ahead = 0, behind = 0, here = 0;
    for (size_t i = 0; i < w; ++i) {
        const size_t x = kForward ? i : w - 1 - i;
        const int32_t v = tone[in[x]];
        const int32_t e16 = 16 * v + cur[x + 1] + ahead;
        const bool grey = v != 0 && v != 255;
        const int32_t mark = -static_cast<int32_t>(e16 > 16 * 127 + 8);  // all bits set for a dot
        const int32_t err = grey ? e16 - (mark & 16 * 255) : 0;
        const int32_t dot = grey ? mark & 1 : static_cast<int32_t>(v == 255);
        const int32_t a = (err * 7) >> 4, b = (err * 3) >> 4, c = (err * 5) >> 4, d = err - a - b - c;
        ahead = a;
        next[kForward ? x : x + 2] = behind + b;  // the slot behind is whole now
        behind = here + c;
        here = d;
        dots[x] = static_cast<uint8_t>(dot);
    }
    if (w > 0) {
        next[kForward ? w : 1] = behind;    // the last pixel's own slot
        next[kForward ? w + 1 : 0] = here;  // ahead of it: off the side
    }
}

// Diffuses cy rows of cx pixels into packed rows. carry, when given, holds the
// errors for the row below the previous image and takes those of this one.
uint8_t DiffuseRows(const Screen &s, const uint8_t *ink, uint32_t inStride, int64_t x0, int64_t y0, int64_t cx,
                    int64_t cy, uint8_t *out, uint32_t outStride, DiffusionCarry *carry) {
    const size_t w = static_cast<size_t>(cx);
    std::vector<int32_t> cur(w + 2, 0), next(w + 2, 0);
    std::vector<uint8_t> dots(w, 0), zero(w, 0);
    if (carry != nullptr && carry->Follows(x0, cx, y0) && carry->error.size() == w + 2) cur = carry->error;
    uint8_t any = 0;
    for (int64_t r = 0; r < cy; ++r) {
        const uint8_t *in = ink + static_cast<size_t>(r) * inStride;
        if (((y0 + r) & 1) == 0)
            DiffuseRow<true>(s.tone, in, w, cur.data(), next.data(), dots.data());
        else
            DiffuseRow<false>(s.tone, in, w, cur.data(), next.data(), dots.data());
        any |= ThresholdRow(dots.data(), zero.data(), out + static_cast<size_t>(r) * outStride, w);
        cur.swap(next);
        cur[0] = cur[w + 1] = 0;  // what ran off the sides
    }
    if (carry != nullptr) {
        try {
            carry->error = cur;
            carry->x0 = x0;
            carry->width = cx;
            carry->nextY = y0 + cy;
        } catch (...) {
            carry->width = -1;
        }
    }
    return any;
}

HalftoneSet *Loaded(void *halftone, const char *fn) {
    auto *set = static_cast<HalftoneSet *>(halftone);
    if (set == nullptr) {
        Log(IMO_LOG_ERROR, fn, "No halftone set given");
        return nullptr;
    }
    if (!set->loaded) {
        Log(IMO_LOG_ERROR, fn, "Halftone set has no screen loaded");
        return nullptr;
    }
    return set;
}

}  // namespace

void *HalftoneCreate(void) { return new (std::nothrow) HalftoneSet; }

void HalftoneDestroy(void *hHalftone) { delete static_cast<HalftoneSet *>(hHalftone); }

int32_t HalftoneLoad(void *hHalftone, const CmmDataDesc *pData, const ImoFormat *pFormat, uint32_t uPlanes,
                     const void *pHtDesc) {
    static constexpr char kFn[] = "ImxHalftoneLoad";
    auto *set = static_cast<HalftoneSet *>(hHalftone);
    if (set == nullptr || pFormat == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No halftone set or device format given");
        return kErrBadArg;
    }
    if (uPlanes == 0 || uPlanes > IMO_MAX_PLANES || uPlanes > pFormat->uPlanes) {
        Log(IMO_LOG_ERROR, kFn, "Bad plane count; uPlanes: %u, format planes: %u", uPlanes, pFormat->uPlanes);
        return kErrBadArg;
    }
    for (uint32_t k = 0; k < uPlanes; ++k)
        if (pFormat->aPlane[k].uBits != 1) {
            Log(IMO_LOG_ERROR, kFn, "Device format 0x%X is not 1 bit per plane; plane: %u, bits: %u", pFormat->uID, k,
                pFormat->aPlane[k].uBits);
            return kErrBadArg;
        }
    // The description: a screen kind (0, a threshold array), then a count of
    // screens (one for all planes); only the kind is checked.
    if (pHtDesc != nullptr) {
        uint32_t kind = 0;
        std::memcpy(&kind, pHtDesc, sizeof kind);
        if (kind != 0) {
            Log(IMO_LOG_ERROR, kFn, "Unsupported halftone description; kind: %u", kind);
            return kErrBadArg;
        }
    }

    DataBlock block;
    int32_t rc = DataLoad(pData, kFn, kMaxFileSize, &block);
    if (rc != 0) return rc;
    std::vector<Screen> screens;
    bool diffusion = false;
    rc = FileParse(block.p, block.n, block.name, &screens, &diffusion);
    if (rc != 0) return rc;
    set->screens = std::move(screens);
    set->diffusion = diffusion;
    set->format = pFormat->uID;
    set->planes = uPlanes;
    set->loaded = true;
    return 0;
}

int32_t HalftoneTextureImage(void *hHalftone, void *hHost, const ImoImage *pImage, ImoTexture *pTexture) {
    static constexpr char kFn[] = "ImxHalftoneTextureImage";
    HalftoneSet *set = Loaded(hHalftone, kFn);
    if (set == nullptr) return kErrBadArg;
    if (pImage == nullptr || pTexture == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No image or texture given");
        return kErrBadArg;
    }
    uint32_t planes = pImage->uPlanes;
    if (planes == 0 || planes > set->planes) {
        Log(IMO_LOG_ERROR, kFn, "Image planes do not fit the halftone set; image: %u, set: %u", planes, set->planes);
        return kErrBadArg;
    }

    const Screen &screen = ScreenFor(*set, hHost);
    auto *host = static_cast<Host *>(hHost);
    ImoTexture t{};
    t.uFormat = set->format;
    t.ptOrg = pImage->ptOrg;
    t.uPlanes = planes;
    std::vector<uint8_t> line;
    for (uint32_t k = 0; k < planes; ++k) {
        const ImoImagePlane &src = pImage->aPlane[k];
        int64_t cx = src.cx != 0 ? src.cx : pImage->szImage.cx;
        int64_t cy = src.cy != 0 ? src.cy : pImage->szImage.cy;
        const char *why = nullptr;
        if (src.uBits != 8)
            why = "not 8 bits per pixel";
        else if (cx < 0 || cy < 0 || cx > kMaxWidth || cy > kMaxHeight)
            why = "size out of range";
        else if (cx > 0 && cy > 0 && (src.pData == nullptr || src.uStride < cx))
            why = "rows missing or stride below width";
        if (why != nullptr) {
            Log(IMO_LOG_ERROR, kFn,
                "Bad image plane: %s; plane: %u, bits: %u, cx: %" PRId64 ", cy: %" PRId64 ", stride: %u", why, k,
                src.uBits, cx, cy, src.uStride);
            TextureRowsFree(t);
            return kErrBadArg;
        }
        ImoImagePlane &dst = t.aPlane[k];
        dst.uBits = 1;
        dst.cx = cx;
        dst.cy = cy;
        dst.uStride = RowBytes(cx, 1);
        uint8_t *out = RowsAlloc(size_t{dst.uStride} * static_cast<size_t>(cy));
        try {
            line.resize(static_cast<size_t>(cx));
        } catch (...) {
            RowsFree(out);
            out = nullptr;
        }
        if (out == nullptr) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for texture rows; cx: %" PRId64 ", cy: %" PRId64, cx, cy);
            TextureRowsFree(t);
            return kErrNoMemory;
        }
        dst.pData = out;
        uint8_t any = 0;
        const auto *in = static_cast<const uint8_t *>(src.pData);
        // What carries over to the next image of the host: the first plane's.
        Host *carrier = planes == 1 ? host : nullptr;
        try {
            if (set->diffusion) {
                any = DiffuseRows(screen, in, src.uStride, pImage->ptOrg.x, pImage->ptOrg.y, cx, cy, out, dst.uStride,
                                  carrier != nullptr ? &carrier->diffusion : nullptr);
            } else {
                for (int64_t y = 0; y < cy; ++y) {
                    ThresholdLine(screen, pImage->ptOrg.x, pImage->ptOrg.y + y, k, line.data(), line.size());
                    any |= ThresholdRow(in + static_cast<size_t>(y) * src.uStride, line.data(),
                                        out + static_cast<size_t>(y) * dst.uStride, line.size());
                }
            }
            if (host != nullptr && host->tonerSave)
                TonerSaveRows(out, dst.uStride, pImage->ptOrg.x, pImage->ptOrg.y, cx, cy,
                              carrier != nullptr ? &carrier->tonerTexture : nullptr);
        } catch (...) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for halftoning rows; cx: %" PRId64, cx);
            TextureRowsFree(t);
            return kErrNoMemory;
        }
        dst.bMarked = any != 0 ? 1u : 0u;
    }
    *pTexture = t;
    return 0;
}

int32_t HalftoneTextureColor(void *hHalftone, void *hHost, const uint64_t *pColor, ImoTexture *pTexture,
                             void * /*pExtra*/) {
    static constexpr char kFn[] = "ImxHalftoneTextureColor";
    HalftoneSet *set = Loaded(hHalftone, kFn);
    if (set == nullptr) return kErrBadArg;
    if (pColor == nullptr || pTexture == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour or texture given");
        return kErrBadArg;
    }
    if (set->planes > 3) {
        Log(IMO_LOG_ERROR, kFn, "A colour of three words cannot fill %u planes", set->planes);
        return kErrBadArg;
    }
    for (uint32_t k = 0; k < set->planes; ++k)
        if (pColor[k] > 255) {
            Log(IMO_LOG_ERROR, kFn, "Ink amount out of range; plane: %u, value: %" PRIu64, k, pColor[k]);
            return kErrBadArg;
        }

    const Screen &s = ScreenFor(*set, hHost);
    ImoTexture t{};
    t.uFormat = set->format;
    t.uPlanes = set->planes;
    std::vector<uint8_t> ink(s.width);
    std::vector<uint8_t> line(s.width);
    for (uint32_t k = 0; k < t.uPlanes; ++k) {
        ImoImagePlane &dst = t.aPlane[k];
        dst.uBits = 1;
        dst.cx = s.width;
        dst.cy = s.height;
        dst.uStride = RowBytes(s.width, 1);
        uint8_t *out = RowsAlloc(size_t{dst.uStride} * s.height);
        if (out == nullptr) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for texture rows; %ux%u", s.width, s.height);
            TextureRowsFree(t);
            return kErrNoMemory;
        }
        dst.pData = out;
        std::memset(ink.data(), static_cast<int>(pColor[k]), ink.size());
        uint8_t any = 0;
        for (uint32_t y = 0; y < s.height; ++y) {
            ThresholdLine(s, 0, y, k, line.data(), line.size());
            any |= ThresholdRow(ink.data(), line.data(), out + size_t{y} * dst.uStride, line.size());
        }
        dst.bMarked = any != 0 ? 1u : 0u;
    }
    *pTexture = t;
    return 0;
}

int32_t TextureAlloc(ImoTexture *pTexture) {
    static constexpr char kFn[] = "ImxTextureAlloc";
    if (pTexture == nullptr || pTexture->uPlanes == 0 || pTexture->uPlanes > IMO_MAX_PLANES) {
        Log(IMO_LOG_ERROR, kFn, "No texture or bad plane count");
        return kErrBadArg;
    }
    ImoTexture t = *pTexture;
    for (uint32_t k = 0; k < t.uPlanes; ++k) {
        ImoImagePlane &pl = t.aPlane[k];
        if (pl.uBits == 0 || pl.uBits > 64 || pl.cx <= 0 || pl.cy <= 0 || pl.cx > kMaxWidth || pl.cy > kMaxHeight) {
            Log(IMO_LOG_ERROR, kFn, "Bad texture plane; plane: %u, bits: %u, cx: %" PRId64 ", cy: %" PRId64, k,
                pl.uBits, pl.cx, pl.cy);
            for (uint32_t j = 0; j < k; ++j) RowsFree(t.aPlane[j].pData);
            return kErrBadArg;
        }
        pl.uStride = RowBytes(pl.cx, pl.uBits);
        pl.pData = RowsAlloc(size_t{pl.uStride} * static_cast<size_t>(pl.cy));
        if (pl.pData == nullptr) {
            Log(IMO_LOG_ERROR, kFn, "Out of memory for texture rows; plane: %u", k);
            for (uint32_t j = 0; j < k; ++j) RowsFree(t.aPlane[j].pData);
            return kErrNoMemory;
        }
    }
    *pTexture = t;
    return 0;
}

void TextureFree(ImoTexture *pTexture) {
    if (pTexture != nullptr) TextureRowsFree(*pTexture);
}

}  // namespace imx
