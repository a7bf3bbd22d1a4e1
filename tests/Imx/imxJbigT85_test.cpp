// Tests of the T.85 encoder core itself (linked in, not reached through the
// engine table): both of its row coders, the plain one and the one built for
// BMI2 and LZCNT, write JBIG-KIT's bytes; area ends may fall anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../../Imx/imxJbigT85.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

// Areas of `size` bytes appended to one vector.
struct Sink {
    imx::T85Sink s;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> area;
    explicit Sink(size_t size) : area(size) {
        s.more = More;
        s.ctx = this;
    }
    static void More(imx::T85Sink *p) {
        auto *k = static_cast<Sink *>(p->ctx);
        if (p->pos != nullptr) k->bytes.insert(k->bytes.end(), k->area.data(), p->pos);
        p->pos = k->area.data();
        p->end = k->area.data() + k->area.size();
    }
    std::vector<uint8_t> Finish() {
        if (s.pos != nullptr) bytes.insert(bytes.end(), area.data(), s.pos);
        s.pos = s.end = nullptr;
        return bytes;
    }
};

std::vector<uint8_t> Encode(const std::vector<uint8_t> &packed, uint32_t w, uint32_t h, uint32_t l0, bool ext,
                            size_t areaSize) {
    imx::T85Encoder enc;
    enc.AllowProcessorExtensions(ext);
    EXPECT_TRUE(enc.Reserve(w + 17));  // rows may be narrower than reserved
    Sink sink(areaSize);
    uint8_t header[imx::T85Encoder::kHeaderSize];
    enc.Begin(w, h, l0, &sink.s, header);
    sink.bytes.assign(header, header + sizeof header);
    const size_t rb = (size_t(w) + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) enc.AddRow(packed.data() + rb * y);
    enc.AddRow(packed.data());  // past the height: ignored
    EXPECT_EQ(enc.RowsDone(), h);
    return sink.Finish();
}

// Both row coders on the image, in areas of areaSize bytes, against JBIG-KIT's
// bytes, which it returns; `what` names the image in a failure.
std::vector<uint8_t> ExpectReferenceBytes(const std::vector<uint8_t> &packed, uint32_t w, uint32_t h, uint32_t l0,
                                          size_t areaSize, const char *what) {
    const std::vector<uint8_t> want = ReferenceT85(packed, w, h, l0);
    for (bool ext : {false, true}) {
        const std::vector<uint8_t> got = Encode(packed, w, h, l0, ext, areaSize);
        const size_t d = FirstDifference(got, want);
        EXPECT_TRUE(d == got.size() && d == want.size())
            << what << " " << w << "x" << h << " l0 " << l0 << (ext ? " extensions" : " plain")
            << ": first difference at byte " << d << " of " << got.size() << " (reference " << want.size() << ")";
    }
    return want;
}

TEST(JbigT85Core, BothRowCodersWriteJbigKitsBytes) {
    std::mt19937 rng(1225);
    const Kind kinds[] = {Kind::Text, Kind::Halftone, Kind::Random, Kind::Blank, Kind::CornerDot, Kind::Full};
    for (int i = 0; i < 36; ++i) {
        const Kind kind = kinds[i % 6];
        const uint32_t w = 1 + uint32_t(rng() % 2500), h = 1 + uint32_t(rng() % 200);
        const uint32_t l0 = 1 + uint32_t(rng() % (h + 3));
        const std::vector<uint8_t> packed = MakeBitmap(kind, w, h, uint32_t(rng())).Packed();
        const std::vector<uint8_t> want = ReferenceT85(packed, w, h, l0);
        for (bool ext : {false, true}) {
            const std::vector<uint8_t> got = Encode(packed, w, h, l0, ext, 1 + rng() % 100);
            const size_t d = FirstDifference(got, want);
            EXPECT_TRUE(d == got.size() && d == want.size())
                << KindName(kind) << " " << w << "x" << h << " l0 " << l0 << (ext ? " extensions" : " plain")
                << ": first difference at byte " << d << " of " << got.size() << " (reference " << want.size() << ")";
        }
        if (HasFailure()) return;
    }
}

// Rows of sparse dots between white runs: most decisions are the MPS without
// renormalisation, so the rows go through the batched coder, and the dots' LPS
// (and, while the contexts are young and Qe large, the MPS that renormalise)
// end the batches of eight at every place. The dot spacing and the white runs'
// lengths vary from row to row and the widths cover every remainder modulo 8,
// so that the pixels after the last whole batch of a row are coded alone too.
// White runs reach up to maxWhite pixels: wide ones are skipped where all three
// rows are blank, starting at every column modulo 8.
std::vector<uint8_t> DottedRows(uint32_t w, uint32_t h, uint32_t seed, uint32_t maxWhite = 50) {
    std::mt19937 rng(seed);
    const uint32_t rb = (w + 7) / 8;
    std::vector<uint8_t> bits(size_t(rb) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *row = bits.data() + size_t(rb) * y;
        if (y > 0 && rng() % 4 == 0) {  // typical rows now and then
            std::copy_n(row - rb, rb, row);
            continue;
        }
        const uint32_t gap = 1 + y % 17, phase = uint32_t(rng() % gap);
        uint32_t x = uint32_t(rng() % 40);
        while (x < w) {
            const uint32_t span = 1 + uint32_t(rng() % 60), white = uint32_t(rng() % maxWhite);
            for (uint32_t i = 0; i < span && x < w; ++i, ++x)
                if ((x + phase) % gap == 0 || rng() % 97 == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            x += white;
        }
    }
    return bits;
}

TEST(JbigT85Core, BatchedRowsWriteJbigKitsBytesWhereverABatchEnds) {
    struct Case {
        uint32_t w, h, l0;
        bool periodicFirst;  // a first stripe whose rows repeat every 5 pixels: the adaptive pixel moves
        uint32_t maxWhite = 50;
    };
    const Case cases[] = {{64, 200, 200, false},        {65, 150, 40, false},      {70, 120, 7, false},
                          {1003, 90, 90, false},        {2051, 60, 16, false},     {301, 300, 128, false},
                          {1500, 96, 16, true},         {997, 128, 32, true},      {8, 400, 100, false},
                          {9, 300, 300, false},         {4099, 40, 40, false},     {150, 256, 128, true},
                          {3001, 120, 120, false, 400}, {2000, 96, 16, true, 700}, {777, 200, 50, false, 150}};
    uint32_t seed = 77;
    for (const Case &c : cases) {
        std::vector<uint8_t> packed = DottedRows(c.w, c.h, seed++, c.maxWhite);
        if (c.periodicFirst) {
            const uint32_t rb = (c.w + 7) / 8;
            for (uint32_t y = 0; y < c.l0 && y < c.h; ++y) {
                uint8_t *row = packed.data() + size_t(rb) * y;
                std::fill_n(row, rb, 0);
                for (uint32_t x = 0; x < c.w; ++x)
                    if ((x + y) % 5 < 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
        const std::vector<uint8_t> want = ExpectReferenceBytes(packed, c.w, c.h, c.l0, 4096, "dots");
        if (c.periodicFirst) {
            bool moved = false;  // an ATMOVE marker segment after the header
            for (size_t i = 20; i + 1 < want.size(); ++i) moved = moved || (want[i] == 0xFF && want[i + 1] == 0x06);
            EXPECT_TRUE(moved) << c.w << "x" << c.h << ": the adaptive pixel no longer moves";
        }
    }
}

// The adaptive pixel at each column it can take, under the batched coder: a
// first stripe whose rows repeat every t pixels moves it to x - t (the lowest
// of the columns that match best: t, not 2t), and the next stripe's sparse dots
// are coded with it there, mostly in batches, where each column has a bit
// gather mask of its own.
TEST(JbigT85Core, BatchedRowsWithTheAdaptivePixelAtEachColumn) {
    const uint32_t w = 1211, h = 96, l0 = 32, rb = (w + 7) / 8;
    for (uint32_t t = 3; t <= imx::T85Encoder::kAtMax; ++t) {
        std::vector<uint8_t> packed = DottedRows(w, h, 500 + t, 120);
        for (uint32_t y = 0; y < l0; ++y) {
            uint8_t *row = packed.data() + size_t(rb) * y;
            std::fill_n(row, rb, 0);
            for (uint32_t x = 0; x < w; ++x)
                if ((x + y) % t < 2) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
        const std::string what = "adaptive pixel at x - " + std::to_string(t);
        const std::vector<uint8_t> want = ExpectReferenceBytes(packed, w, h, l0, 4096, what.c_str());
        // ATMOVE: 0xFF 0x06, the row (4 bytes), then the column and 0.
        bool moved = false;
        for (size_t i = 20; i + 7 < want.size() && !moved; ++i)
            moved = want[i] == 0xFF && want[i + 1] == 0x06 && want[i + 6] == t && want[i + 7] == 0;
        EXPECT_TRUE(moved) << what << ": the first stripe no longer moves the adaptive pixel there";
    }
}

TEST(JbigT85Core, BlankSpansEndWhereTheTemplateFirstReachesAPixel) {
    // Triples of rows: blank, a few black pixels at the left and one dot further
    // right, blank. The third row is coded with the dot row above it: after the
    // pixels at the left its blank span is skipped until the template's reach
    // (row y-1 at x+2) meets the dot, at every distance and column modulo 8.
    const uint32_t w = 260, rb = (w + 7) / 8;
    std::vector<uint8_t> packed;
    uint32_t h = 0;
    for (uint32_t left = 1; left <= 64; ++left)
        for (uint32_t dot = left + 40; dot < left + 136 && dot < w; ++dot) {
            packed.resize(packed.size() + 3 * size_t(rb), 0);
            uint8_t *row = packed.data() + size_t(h + 1) * rb;
            for (uint32_t x = left % 2; x < left; x += 2 + left % 3) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            row[dot / 8] |= uint8_t(0x80 >> (dot % 8));
            h += 3;
        }
    ExpectReferenceBytes(packed, w, h, 128, 32768, "spans");
}

TEST(JbigT85Core, BlankSpansStartingAtEveryColumnEndAtTheFirstDot) {
    // A blank span is looked for after a white run, which starts where the
    // chunk before it ended: past the chunk's end when its last batch began
    // just before it. Triples of rows (blank; a pixel at column 41; a black
    // cluster at the left) repeated until the contexts around column 41 are
    // sure of white: the coded row's first batch after its white run starts at
    // column 39 and ends at 47, the next chunk is a white run, and the span
    // after it starts at column 87 (7 modulo 8). The last triple adds a dot 50
    // to 65 pixels on (57: the template's last reach, row y-1 at x + 2 from
    // the span's last pixel), whose contexts are young: a pixel coded in a
    // white run where it sees the dot gives other bytes. Before it, the same
    // with the pixel at other columns, for the other starts modulo 8.
    const uint32_t w = 300, rb = (w + 7) / 8;
    // Dotted rows first, and a black run at the right of each cluster row:
    // the rows go through the batched coder once their contexts are sure.
    std::vector<uint8_t> packed = DottedRows(w, 8, 1226);
    uint32_t h = 8;
    for (uint32_t mark = 34; mark <= 41; ++mark)
        for (uint32_t dot = mark + 96; dot <= mark + 111; ++dot)
            for (int rep = 0; rep <= 40; ++rep) {
                packed.resize(packed.size() + 3 * size_t(rb), 0);
                uint8_t *dots = packed.data() + packed.size() - 2 * size_t(rb), *cluster = dots + rb;
                dots[mark / 8] |= uint8_t(0x80 >> (mark % 8));
                if (rep == 40) dots[dot / 8] |= uint8_t(0x80 >> (dot % 8));
                for (uint32_t x = 0; x < 20; ++x)
                    if (x % 3 != 1) cluster[x / 8] |= uint8_t(0x80 >> (x % 8));
                std::fill(cluster + 240 / 8, cluster + rb, uint8_t(0xFF));
                h += 3;
            }
    ExpectReferenceBytes(packed, w, h, 128, 32768, "spans");
}

// A screen as Ghostscript's 1-bit output has it: clustered dots on a
// 45-degree grid repeating every 8 pixels across and 4 rows down, over grey
// steps and a ramp, so that most decisions are the MPS, batches break every
// few pixels at places that repeat with the screen, and the adaptive pixel
// moves to the screen's period. At widths of every remainder modulo 8.
TEST(JbigT85Core, OrderedScreenLikeGhostscriptsWritesJbigKitsBytes) {
    static constexpr uint8_t kCell[4][8] = {{6, 2, 10, 14, 25, 29, 21, 17},
                                            {2, 0, 4, 12, 29, 31, 27, 19},
                                            {10, 4, 8, 16, 21, 27, 23, 15},
                                            {14, 12, 16, 18, 17, 19, 15, 13}};
    struct Case {
        uint32_t w, h, l0;
    };
    const Case cases[] = {{1001, 200, 128}, {1602, 96, 32}, {643, 300, 300}, {2000, 64, 16}, {517, 160, 7}};
    for (const Case &c : cases) {
        const uint32_t rb = (c.w + 7) / 8;
        std::vector<uint8_t> packed(size_t(rb) * c.h, 0);
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x) {
                // Steps of grey on the left half, a ramp on the right; the cell
                // moves by half its width every 4 rows.
                const uint32_t level = x < c.w / 2 ? 4 + (x * 8 / c.w) * 6 + (y / 40) % 3 : 32 * (x - c.w / 2) / c.w;
                const uint32_t cx = (x + (y / 4 % 2) * 4) % 8;
                if (kCell[y % 4][cx] < level) packed[size_t(rb) * y + x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        ExpectReferenceBytes(packed, c.w, c.h, c.l0, 1000, "screen");
    }
}

}  // namespace
