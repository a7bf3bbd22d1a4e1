// imxHalftoneFile.h: the layout of our halftone files (.hft), shared by the engine
// that reads them (imxHalftone.cpp) and the tool that writes the screens of the
// resources (tools/gen). The format is described at the top of imxHalftone.cpp and
// in resources/README.md. All numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace imx::hft {

// A file is a sequence of records, each a 32-byte header and its data. A screen
// record (magic "IMXH") holds one threshold screen; a file holds 1 to kMaxScreens
// of them, for different resolutions. A tone record (magic "IMXT") right after a
// screen gives that screen's tone curve. A diffusion record (magic "IMXD", at most
// one, after the screens) says that images are halftoned by error diffusion; the
// screens then serve the colour tiles.
//
// Screen record header, 32 bytes, then the threshold array.
//   0   4  magic "IMXH"
//   4   2  version, 1
//   6   2  header size, 32
//   8   4  screen width in pixels, 1 to kMaxSide
//  12   4  screen height in rows, 1 to kMaxSide
//  16   4  horizontal resolution the screen was made for, dots per inch (non-zero)
//  20   4  vertical resolution, dots per inch (non-zero)
//  24   4  threshold bytes that follow: width * height
//  28   4  CRC-32 (ISO-HDLC, as zlib's crc32) of those bytes
//  32  ... thresholds, one byte per pixel, row 0 first, each 0 to 254
constexpr uint8_t kMagic[4] = {'I', 'M', 'X', 'H'};
constexpr uint16_t kVersion = 1;
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kMaxSide = 4096;
constexpr uint8_t kMaxThreshold = 254;  // ink 255 puts a dot on every pixel

constexpr uint8_t kMagicDiffusion[4] = {'I', 'M', 'X', 'D'};
constexpr uint32_t kMaxScreens = 4;

// Diffusion record header, 32 bytes, no data:
//   0   4  magic "IMXD"
//   4   2  version, 1
//   6   2  header size, 32
//   8   4  error filter, kDiffusionFloydSteinberg
//  12  20  zero
constexpr uint32_t kDiffusionFloydSteinberg = 0;

// Tone record header, 32 bytes, then the curve:
//   0   4  magic "IMXT"
//   4   2  version, 1
//   6   2  header size, 32
//   8  16  zero
//  24   4  bytes that follow, 256
//  28   4  CRC-32 of those bytes
//  32 256  curve C[v]: the ink the screen renders for ink v; never falling,
//          C[0] = 0 and C[255] = 255
constexpr uint8_t kMagicTone[4] = {'I', 'M', 'X', 'T'};
constexpr uint32_t kToneSize = 256;
constexpr size_t kOffFilter = 8;

constexpr size_t kOffMagic = 0;
constexpr size_t kOffVersion = 4;
constexpr size_t kOffHeaderSize = 6;
constexpr size_t kOffWidth = 8;
constexpr size_t kOffHeight = 12;
constexpr size_t kOffResX = 16;
constexpr size_t kOffResY = 20;
constexpr size_t kOffDataSize = 24;
constexpr size_t kOffCrc = 28;

// CRC-32 with the reflected polynomial 0xEDB88320, table built at compile time.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t Crc32(const uint8_t *p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = kCrcTable[(c ^ p[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The check value of the CRC-32 family: "123456789" gives 0xCBF43926.
constexpr uint8_t kCrcCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(Crc32(kCrcCheck, sizeof kCrcCheck) == 0xCBF43926u, "CRC-32 check value");

constexpr uint32_t Get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr void Put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
constexpr void Put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace imx::hft
