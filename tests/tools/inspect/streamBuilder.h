// streamBuilder.h: builds printer streams by hand for the inspector tests: the
// PJL framing, JBIG pieces (JBIG-KIT's own T.85 encoder) and chunk records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

extern "C" {
#include <jbig85.h>
}

#include "jbigTestUtil.h"

namespace inspecttest {

using imxtest::Bitmap;

inline std::string Be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The job header of an ordinary job: no hold or section key, one copy.
inline std::string JobHeader(const std::string &copies = "@PJL SET COPIES=1\r\n") {
    return std::string("\x1b%-12345X@PJL\r\n") + "@PJL SET COMPRESS=JBIG\r\n@PJL SET COVER=OFF\r\n" +
           "@PJL SET HOLD=OFF\r\n@PJL SET SECTION=OFF\r\n" + copies;
}

inline std::string PageHeader(const std::string &paper = "A4", int res = 600) {
    return "@PJL SET PAGESTATUS=START\r\n@PJL SET DUPLEX=OFF\r\n@PJL SET PAPER=" + paper +
           "\r\n@PJL SET PAPERWIDTH=4961\r\n@PJL SET PAPERLENGTH=7016\r\n@PJL SET MEDIASOURCE=AUTO\r\n"
           "@PJL SET MEDIATYPE=PLAIN\r\n@PJL SET RESOLUTION=" +
           std::to_string(res) + "\r\n";
}

inline const std::string kPageEnd = "@PJL SET PAGESTATUS=END\r\n";
inline const std::string kJobEnd = "@PJL EOJ\r\n\x1b%-12345X\r\n";

// The BIE of a bitmap from JBIG-KIT's T.85 encoder (TPBON, stripes of 128).
inline std::string Bie(const Bitmap &b) {
    std::string out;
    jbg85_enc_state s;
    jbg85_enc_init(
        &s, b.width, b.height,
        [](unsigned char *p, size_t n, void *f) { static_cast<std::string *>(f)->append((char *)p, n); }, &out);
    jbg85_enc_options(&s, JBG_TPBON, 128, 8);
    std::vector<uint8_t> packed = b.Packed();
    const size_t rb = (b.width + 7) / 8;
    std::vector<uint8_t> zero(rb, 0);
    for (uint32_t y = 0; y < b.height; ++y)
        jbg85_enc_lineout(&s, packed.data() + y * rb, y > 0 ? packed.data() + (y - 1) * rb : zero.data(),
                          y > 1 ? packed.data() + (y - 2) * rb : zero.data());
    return out;
}

// A plane's BIE as the module writes it: the 20-byte header alone, then pieces of
// `piece` bytes, the last one padded to a multiple of 4 with zeros.
inline std::string Pieces(const std::string &bie, size_t piece = 32768) {
    std::string s;
    auto one = [&](std::string data) {
        while (data.size() % 4) data += '\0';
        s += "@PJL SET IMAGELEN=" + std::to_string(data.size()) + "\r\n" + data;
    };
    one(bie.substr(0, 20));
    for (size_t at = 20; at < bie.size(); at += piece) {
        std::string part = bie.substr(at, piece);
        if (at + piece < bie.size())
            s += "@PJL SET IMAGELEN=" + std::to_string(part.size()) + "\r\n" + part;
        else
            one(part);
    }
    return s;
}

inline std::string Item(uint16_t id, uint32_t value) {
    return Be32(12) + std::string{char(id >> 8), char(id), 1, 0} + Be32(value);
}

inline std::string ChunkHdr(uint32_t size, uint32_t type, uint32_t count) {
    return Be32(size) + Be32(type) + Be32(count) + std::string("\0\0\x5A\x5A", 4);
}

inline std::string RawDeflate(const std::string &in) {
    z_stream z{};
    deflateInit2(&z, -1, 8, -15, 9, 0);
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = (Bytef *)in.data();
    z.avail_in = uInt(in.size());
    z.next_out = (Bytef *)out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// Packed rows [y0, y0 + n) of a bitmap.
inline std::string Rows(const Bitmap &b, uint32_t y0, uint32_t n) {
    const std::vector<uint8_t> p = b.Packed();
    const size_t rb = (b.width + 7) / 8;
    return std::string((const char *)p.data() + y0 * rb, n * rb);
}

// A FLATE band: band-start with origin and size, one plane chunk, band end.
inline std::string FlateBand(const Bitmap &b, uint32_t y0, uint32_t n) {
    const std::string z = RawDeflate(Rows(b, y0, n));
    return ChunkHdr(64, 8, 4) + Item(10, 0) + Item(11, y0) + Item(12, b.width) + Item(13, n) +
           ChunkHdr(uint32_t(28 + z.size()), 7, 1) + Item(17, 0) + z + ChunkHdr(16, 9, 0);
}

// An uncompressed band.
inline std::string RawBand(const Bitmap &b, uint32_t y0, uint32_t n) {
    const std::string r = Rows(b, y0, n);
    return ChunkHdr(16, 8, 0) + ChunkHdr(uint32_t(28 + r.size()), 7, 1) + Item(17, 0) + r + ChunkHdr(16, 9, 0);
}

}  // namespace inspecttest
