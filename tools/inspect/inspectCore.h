// inspectCore.h: the stream inspector's core: a strict parser of a Krova printer
// stream (PJL framing, JBIG pieces or chunk records), page decoding, the summary
// and its JSON form, and the image writers. Used by krova-inspect, its tests and
// its fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krova::inspect {

// How a page's image data is carried. The job header says COMPRESS=JBIG in every
// mode, so the mode is told by the data itself.
enum class DataMode { None, Jbig, Flate, Raw };
const char *DataModeName(DataMode m);

// One decoded plane of a page: 1 bit per pixel, 1 = mark, rows of (width + 7) / 8
// bytes, bit 7 of a byte the leftmost pixel.
struct PlaneImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
};

struct Page {
    uint64_t offset = 0;  // of its PAGESTATUS=START line
    std::string duplex;   // "ON" or "OFF"
    std::string binding;  // "LONGEDGE", "SHORTEDGE" or empty
    std::string paper;
    int64_t paperWidth = 0;   // dots
    int64_t paperLength = 0;  // dots
    int32_t resolution = 0;
    std::string mediaSource;
    std::string mediaType;
    DataMode mode = DataMode::None;
    uint32_t planes = 0;
    uint32_t bands = 0;            // chunk modes
    uint64_t compressedBytes = 0;  // image data bytes as carried (pad bytes included)
    uint64_t rawBytes = 0;         // bytes of the planes' 1-bit rows, when known
    uint32_t imageWidth = 0;       // of plane 0, when known
    uint32_t imageHeight = 0;
    std::vector<PlaneImage> images;  // filled when decoding was asked for
};

struct Job {
    std::string compress, cover, hold, holdKey, section, sectionKey;
    bool qty = false;  // QTY line instead of COPIES
    int32_t copies = 0;
    DataMode mode = DataMode::None;
    std::vector<Page> pages;
};

struct Options {
    bool decode = false;              // keep the decoded planes (for image files)
    uint32_t rawWidth = 0;            // width of uncompressed bands (they carry none)
    uint32_t maxWidth = 1u << 20;     // widest image accepted, pixels
    uint64_t maxPixels = 1ull << 32;  // largest decoded plane or band kept, pixels
};

struct Error {
    uint64_t offset = 0;
    std::string text;  // "expected ...; found ..."
};

// Parses and checks the whole stream. On the first fault returns false with the
// offset and what was expected; never reads outside [data, data + len).
bool Inspect(const uint8_t *data, size_t len, const Options &opts, Job *job, Error *err);

// "offset N: expected ..."
std::string FormatError(const Error &e);

// Human-readable summary and its JSON form.
std::string Summary(const Job &job);
std::string Json(const Job &job);

// Writes a plane as a 1-bit PNG (black marks on white) or a binary PBM.
// Existing files are replaced; a symbolic link in place of the file is refused.
bool WritePng(const std::string &path, const PlaneImage &img, std::string *err);
bool WritePbm(const std::string &path, const PlaneImage &img, std::string *err);

}  // namespace krova::inspect
