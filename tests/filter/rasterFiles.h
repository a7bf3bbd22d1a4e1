// rasterFiles.h: hand-made CUPS raster files for the filter's tests and its
// benchmark, written with libcups (cupsRasterOpen, cupsRasterWriteHeader2,
// cupsRasterWritePixels). Every page carries a one-pixel frame around the raster,
// so that its placement on the sheet can be checked dot by dot.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <cups/raster.h>

namespace krovatest {

struct RasterParams {
    unsigned colorSpace = CUPS_CSPACE_K;
    unsigned bitsPerColor = 1;
    unsigned colorOrder = CUPS_ORDER_CHUNKED;
    unsigned dpi = 600;
    unsigned pages = 1;
    unsigned pageWidthPt = 612;  // US Letter
    unsigned pageHeightPt = 792;
    unsigned marginPt = 12;  // imageable area: the page less this at every edge
    unsigned width = 0;      // raster pixels; 0: the imageable width at dpi
    unsigned height = 0;     // raster rows; 0: the imageable height at dpi
    unsigned copies = 1;
    bool duplex = false;
    bool tumble = false;
    std::string mediaType = "Plain";
    unsigned mediaPosition = 0;
    size_t cutBytes = 0;                   // bytes taken off the end of the file (a truncated job)
    int bytesPerLineDelta = 0;             // added to the header's bytes per line (a bad header)
    cups_mode_t mode = CUPS_RASTER_WRITE;  // or CUPS_RASTER_WRITE_COMPRESSED, CUPS_RASTER_WRITE_PWG
    std::string append;                    // bytes added after the last page
    // Changes page p's header after it is filled in. The rows are still those
    // of these parameters: an edited width or bytes per line must keep the row size,
    // an edited height may only grow (the page is then cut short).
    std::function<void(unsigned p, cups_page_header2_t &h)> edit;
    // Ink of pixel (x, y) of page p, 0 to 255, in place of the pattern (PatternInk).
    std::function<unsigned(unsigned x, unsigned y, unsigned p)> ink;
};

// Stores a raw integer into a header field of enum type (any value, as a
// hostile header may hold it).
template <typename T>
inline void SetRaw(T &field, uint32_t v) {
    static_assert(sizeof(T) == sizeof v);
    std::memcpy(&field, &v, sizeof v);
}

inline unsigned Channels(const RasterParams &s) {
    return s.colorSpace == CUPS_CSPACE_RGB || s.colorSpace == CUPS_CSPACE_SRGB ? 3u
           : s.colorSpace == CUPS_CSPACE_CMYK                                  ? 4u
                                                                               : 1u;
}

inline unsigned RasterWidth(const RasterParams &s) {
    return s.width ? s.width : (s.pageWidthPt - 2 * s.marginPt) * s.dpi / 72;
}
inline unsigned RasterHeight(const RasterParams &s) {
    return s.height ? s.height : (s.pageHeightPt - 2 * s.marginPt) * s.dpi / 72;
}

// Ink of a noise page: each pixel full ink or none by a hash of (x, y, p),
// about half of them full; dense dots, whose JBIG data comes in many pieces.
inline unsigned NoiseInk(unsigned x, unsigned y, unsigned p) {
    uint32_t h = x * 2654435761u ^ y * 40503u ^ p * 97u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 1) != 0 ? 255u : 0u;
}

// Ink of the pattern at (x, y) of page p, 0 (none) to 255 (full): the frame is
// full ink, a checker of 64-pixel squares fills the top-left 512 x 512, and a
// ramp from no ink (left) to full ink (right) fills the rows below 1024.
inline unsigned PatternInk(const RasterParams &s, unsigned x, unsigned y, unsigned p) {
    const unsigned w = RasterWidth(s), h = RasterHeight(s);
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return 255;
    if (x < 512 && y < 512) return ((x / 64 + y / 64 + p) % 2) ? 255 : 0;
    if (y >= 1024) return w > 1 ? x * 255 / (w - 1) : 0;
    return 0;
}

// Writes the file; false when libcups refuses.
inline bool WriteRaster(const std::string &path, const RasterParams &s) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    cups_raster_t *r = cupsRasterOpen(fd, s.mode);
    bool ok = r != nullptr;
    const unsigned w = RasterWidth(s), h = RasterHeight(s), ch = Channels(s);
    for (unsigned p = 0; ok && p < s.pages; ++p) {
        cups_page_header2_t hd;
        std::memset(&hd, 0, sizeof hd);
        std::snprintf(hd.MediaType, sizeof hd.MediaType, "%s", s.mediaType.c_str());
        hd.HWResolution[0] = hd.HWResolution[1] = s.dpi;
        hd.PageSize[0] = s.pageWidthPt;
        hd.PageSize[1] = s.pageHeightPt;
        hd.cupsPageSize[0] = static_cast<float>(s.pageWidthPt);
        hd.cupsPageSize[1] = static_cast<float>(s.pageHeightPt);
        hd.Margins[0] = hd.Margins[1] = s.marginPt;
        hd.ImagingBoundingBox[0] = hd.ImagingBoundingBox[1] = s.marginPt;
        hd.ImagingBoundingBox[2] = s.pageWidthPt - s.marginPt;
        hd.ImagingBoundingBox[3] = s.pageHeightPt - s.marginPt;
        hd.NumCopies = s.copies;
        hd.Duplex = s.duplex ? CUPS_TRUE : CUPS_FALSE;
        hd.Tumble = s.tumble ? CUPS_TRUE : CUPS_FALSE;
        hd.MediaPosition = s.mediaPosition;
        hd.cupsWidth = w;
        hd.cupsHeight = h;
        hd.cupsBitsPerColor = s.bitsPerColor;
        hd.cupsBitsPerPixel = s.bitsPerColor * ch;
        const unsigned rowBytes = (w * hd.cupsBitsPerPixel + 7) / 8;
        hd.cupsBytesPerLine = unsigned(int(rowBytes) + s.bytesPerLineDelta);
        hd.cupsColorOrder = static_cast<cups_order_t>(s.colorOrder);
        hd.cupsColorSpace = static_cast<cups_cspace_t>(s.colorSpace);
        hd.cupsNumColors = ch;
        if (s.edit) s.edit(p, hd);
        ok = cupsRasterWriteHeader2(r, &hd) != 0;
        std::vector<unsigned char> line(rowBytes > hd.cupsBytesPerLine ? rowBytes : hd.cupsBytesPerLine);
        for (unsigned y = 0; ok && y < h; ++y) {
            std::fill(line.begin(), line.end(), 0);
            for (unsigned x = 0; x < w; ++x) {
                const unsigned ink = s.ink ? s.ink(x, y, p) : PatternInk(s, x, y, p);
                if (s.bitsPerColor == 1) {
                    const bool black = s.colorSpace == CUPS_CSPACE_K ? ink >= 128 : ink < 128;
                    if (black != (s.colorSpace != CUPS_CSPACE_K)) line[x / 8] |= uint8_t(0x80u >> (x % 8));
                } else {
                    const bool additive = s.colorSpace == CUPS_CSPACE_W || s.colorSpace == CUPS_CSPACE_SW ||
                                          s.colorSpace == CUPS_CSPACE_RGB || s.colorSpace == CUPS_CSPACE_SRGB;
                    for (unsigned c = 0; c < ch; ++c) line[x * ch + c] = uint8_t(additive ? 255 - ink : ink);
                }
            }
            ok = cupsRasterWritePixels(r, line.data(), hd.cupsBytesPerLine) == hd.cupsBytesPerLine;
        }
    }
    if (r != nullptr) cupsRasterClose(r);
    if (ok && !s.append.empty())
        ok = ::write(fd, s.append.data(), s.append.size()) == static_cast<ssize_t>(s.append.size());
    if (ok && s.cutBytes > 0) {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        ok = size > static_cast<off_t>(s.cutBytes) && ::ftruncate(fd, size - static_cast<off_t>(s.cutBytes)) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace krovatest
