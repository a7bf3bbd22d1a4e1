// testPbm: reading binary PBM (P4) files, as Ghostscript's pbmraw device and
// JBIG-KIT's jbgtopbm write them, for the tests that compare pages with such
// files. Header-only, like testFiles.h.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "testFiles.h"

namespace imotest {

// A 1-bit page: rows of (w + 7) / 8 bytes, MSB first, 1 = black; the bits
// past the width in a row's last byte are as the file has them.
struct PbmImage {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> rows;
    size_t RowBytes() const { return static_cast<size_t>((w + 7) / 8); }
};

// Reads a P4 file: the magic, the width and the height (with '#' comment lines
// allowed between them), one whitespace byte, then the rows. False when the file
// is missing, is no P4 file or holds fewer rows than its size says.
inline bool ReadPbm(const std::string &path, PbmImage *image) {
    const std::string d = ReadText(path);
    size_t at = 0;
    auto skip = [&] {  // whitespace and comment lines
        while (at < d.size()) {
            if (d[at] == '#') {
                while (at < d.size() && d[at] != '\n') ++at;
            } else if (std::isspace(static_cast<unsigned char>(d[at]))) {
                ++at;
            } else {
                break;
            }
        }
    };
    auto number = [&](int64_t *v) {
        skip();
        const size_t from = at;
        *v = 0;
        while (at < d.size() && std::isdigit(static_cast<unsigned char>(d[at])) && at - from < 9)
            *v = *v * 10 + (d[at++] - '0');
        return at > from && *v > 0;
    };
    if (d.compare(0, 2, "P4") != 0) return false;
    at = 2;
    PbmImage p;
    if (!number(&p.w) || !number(&p.h)) return false;
    if (at >= d.size() || !std::isspace(static_cast<unsigned char>(d[at]))) return false;
    ++at;  // the one whitespace byte after the height
    const size_t size = p.RowBytes() * static_cast<size_t>(p.h);
    if (d.size() - at < size) return false;
    p.rows.assign(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + size));
    *image = std::move(p);
    return true;
}

}  // namespace imotest
