// jbigTestUtil.h: bitmaps for the encoder tests, a stand-in for the module's
// encode queue (same area protocol) and JBIG-KIT decoding helpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <jbig.h>
#include <jbig85.h>
}

#include "../support/testJbig.h"

namespace imxtest {

// A 1-bit bitmap, rows of (width + 7) / 8 bytes, bit 7 of byte 0 the left pixel.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    std::vector<uint8_t> bits;

    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t h, uint32_t extraStride = 0)
        : width(w), height(h), stride((w + 7) / 8 + extraStride), bits(size_t(stride) * h, 0) {}
    uint8_t *Row(uint32_t y) { return bits.data() + size_t(y) * stride; }
    const uint8_t *Row(uint32_t y) const { return bits.data() + size_t(y) * stride; }
    void Set(uint32_t x, uint32_t y) { Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8)); }
    bool Get(uint32_t x, uint32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
    // Packed rows without stride padding and with the bits past the width cleared.
    std::vector<uint8_t> Packed() const {
        const uint32_t rb = (width + 7) / 8;
        std::vector<uint8_t> out(size_t(rb) * height, 0);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (Get(x, y)) out[size_t(y) * rb + x / 8] |= uint8_t(0x80 >> (x % 8));
        return out;
    }
};

enum class Kind { Blank, Text, Halftone, Random, CornerDot, Full };

inline const char *KindName(Kind k) {
    switch (k) {
    case Kind::Blank: return "blank";
    case Kind::Text: return "text";
    case Kind::Halftone: return "halftone";
    case Kind::Random: return "random";
    case Kind::CornerDot: return "cornerdot";
    case Kind::Full: return "full";
    }
    return "?";
}

// Fills a bitmap of the given kind; stride padding bytes get garbage so that the
// encoder is seen to ignore them (and the bits past the width in the last byte).
inline Bitmap MakeBitmap(Kind kind, uint32_t w, uint32_t h, uint32_t seed = 1, uint32_t extraStride = 0) {
    Bitmap b(w, h, extraStride);
    std::mt19937 rng(seed);
    switch (kind) {
    case Kind::Blank: break;
    case Kind::Full:
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) b.Set(x, y);
        break;
    case Kind::CornerDot: b.Set(w - 1, h - 1); break;
    case Kind::Random:
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                if (rng() & 1) b.Set(x, y);
        break;
    case Kind::Text: {
        // Lines of "glyphs": small random blocks on a baseline grid, white margins.
        for (uint32_t y = 0; y < h; ++y) {
            const uint32_t line = y / 40, inLine = y % 40;
            if (inLine < 8 || inLine > 30) continue;
            for (uint32_t x = 16; x + 16 < w; ++x) {
                const uint32_t glyph = x / 12, gx = x % 12;
                const uint32_t hash = (glyph * 2654435761u) ^ (line * 40503u) ^ seed;
                if (gx >= 9 || (hash % 7) == 0) continue;  // gaps and spaces
                const uint32_t stroke = (hash >> 3) % 4;
                const bool on = stroke == 0   ? (gx < 2 || gx > 6)
                                : stroke == 1 ? (inLine < 11 || inLine > 27 || gx < 2)
                                : stroke == 2 ? ((gx + inLine) % 9 < 2)
                                              : (inLine % 11 < 2 || gx == 4);
                if (on) b.Set(x, y);
            }
        }
        break;
    }
    case Kind::Halftone: {
        // A clustered-dot screen over a smooth grey ramp (photo-like).
        static constexpr uint8_t kScreen[4][4] = {{12, 5, 6, 13}, {4, 0, 1, 7}, {11, 3, 2, 8}, {15, 10, 9, 14}};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t level = ((x * 7 + y * 3) / 5 + (x * y) / 97) % 17;
                if (kScreen[y % 4][x % 4] < level) b.Set(x, y);
            }
        break;
    }
    }
    // Garbage after the width: the last byte's spare bits and the stride padding.
    const uint32_t rb = (w + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
        if (w % 8) b.Row(y)[rb - 1] |= uint8_t(0xFF >> (w % 8));
        for (uint32_t i = rb; i < b.stride; ++i) b.Row(y)[i] = 0xA5;
    }
    return b;
}

// The module's encode queue in miniature: areas of `capacity` bytes handed out
// on request, a full area returned asks for the next, a shorter one closes.
struct AreaQueue {
    explicit AreaQueue(size_t cap = 32768) : capacity(cap) {}
    size_t capacity;
    std::vector<std::vector<uint8_t>> areas;  // each area's storage
    std::vector<int64_t> sizes;               // -1 while handed out
    int failAfter = -1;                       // refuse the n-th (0-based) request
    int requests = 0;
    bool protocolError = false;

    static uintptr_t Cb(void *pCtx, uint8_t **ppArea, uint64_t *pulSize) {
        auto &q = *static_cast<AreaQueue *>(pCtx);
        if (*ppArea != nullptr) {
            if (q.sizes.empty() || q.sizes.back() != -1 || *ppArea != q.areas.back().data() || *pulSize > q.capacity) {
                q.protocolError = true;
                return 0;
            }
            q.sizes.back() = int64_t(*pulSize);
            if (*pulSize < q.capacity) return 1;
        }
        if (q.failAfter >= 0 && q.requests++ >= q.failAfter) {
            *ppArea = nullptr;
            *pulSize = 0;
            return 0;
        }
        q.areas.emplace_back(q.capacity, 0);
        q.sizes.push_back(-1);
        *ppArea = q.areas.back().data();
        *pulSize = q.capacity;
        return reinterpret_cast<uintptr_t>(*ppArea);
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < areas.size(); ++i)
            if (sizes[i] > 0) out.insert(out.end(), areas[i].begin(), areas[i].begin() + sizes[i]);
        return out;
    }
};

// JBIG-KIT's T.85 encoder over the packed rows with the engine's options
// (typical prediction, stripes of l0 rows, adaptive pixel up to 8 columns left):
// the bytes every encoder of ours must write.
inline std::vector<uint8_t> ReferenceT85(const std::vector<uint8_t> &packed, uint32_t w, uint32_t h, uint32_t l0) {
    std::vector<uint8_t> out;
    jbg85_enc_state s;
    jbg85_enc_init(
        &s, w, h,
        [](unsigned char *p, size_t n, void *f) {
            auto *v = static_cast<std::vector<uint8_t> *>(f);
            v->insert(v->end(), p, p + n);
        },
        &out);
    jbg85_enc_options(&s, JBG_TPBON, l0, 8);
    const size_t rb = (size_t(w) + 7) / 8;
    std::vector<uint8_t> rows = packed;  // the encoder takes non-const rows
    std::vector<uint8_t> zero(rb, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *line = rows.data() + size_t(y) * rb;
        jbg85_enc_lineout(&s, line, y > 0 ? line - rb : zero.data(), y > 1 ? line - 2 * rb : zero.data());
    }
    return out;
}

// The image a fuzz input of the encoder fuzz target stands for (shared so that
// a finding becomes a test): width, height and stripe height from the first four
// bytes, then per row a control byte (bit 7: the row before again, bit 6: blank,
// bit 5: the bytes thinned) and the row's bytes; zero once the input ends.
// Packed rows, bits past the width cleared. False when the input is too short.
inline bool ImageFromFuzzInput(const uint8_t *data, size_t size, uint32_t *pW, uint32_t *pH, uint32_t *pL0,
                               std::vector<uint8_t> *pRows) {
    if (size < 4) return false;
    const uint32_t w = 1 + (uint32_t(data[0]) | uint32_t(data[1]) << 8) % 1500;
    const uint32_t h = 1 + data[2] % 96;
    const uint32_t l0 = 1 + data[3] % (h + 2);
    data += 4;
    size -= 4;
    const size_t rb = (size_t(w) + 7) / 8;
    std::vector<uint8_t> &rows = *pRows;
    rows.assign(rb * h, 0);
    size_t at = 0;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = rows.data() + rb * y;
        const uint8_t c = at < size ? data[at++] : 0x40;
        if ((c & 0x80) && y > 0) {
            std::memcpy(row, row - rb, rb);
        } else if (!(c & 0x40)) {
            for (size_t i = 0; i < rb && at < size; ++i) {
                row[i] = data[at++];
                if ((c & 0x20) && at < size) row[i] &= data[at];
            }
        }
        if (w % 8) row[rb - 1] &= uint8_t(0xFF << (8 - w % 8));
    }
    *pW = w;
    *pH = h;
    *pL0 = l0;
    return true;
}

// Index of the first difference of two byte strings (their common length when
// one is a prefix of the other, or the length when equal).
inline size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// Decodes a complete BIE with JBIG-KIT's full decoder, every byte taken. False
// on failure (msg set).
inline bool DecodeFull(const std::vector<uint8_t> &bie, uint32_t *pW, uint32_t *pH, std::vector<uint8_t> *pBits,
                       std::string *pMsg) {
    return imotest::DecodeJbigImage(bie, true, pW, pH, pBits, pMsg);
}

}  // namespace imxtest
