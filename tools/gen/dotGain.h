// dotGain.h: the model of what an electrophotographic engine prints for a 1-bit
// page, shared by the halftone generator (which inverts it into each screen's
// tone curve), the halftone tests and the halftone figures of bench_imxHalftone.
//
// Every black pixel is printed as a disc of toner centred on its pixel cell, of
// diameter d pixel pitches (d > 1: a laser spot is larger than the cell; this is
// the engine's dot gain). The printed coverage of a region is the share of its
// area that the union of the discs covers. The same spot at 1200 dpi spans twice
// as many pixel pitches as at 600 dpi.
//
// As long as the disc radius is at most 1.5 pitches, the part of a cell that is
// covered depends only on the cell's 3 x 3 neighbourhood; the model measures it
// once for each of the 512 neighbourhoods by supersampling the cell (32 x 32
// points), so a page costs one table look-up per pixel.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace imx::gen {

// Spot diameters of the model, in pixel pitches, for the resolutions we print.
constexpr double kSpot600 = 1.4;
constexpr double kSpot1200 = 2 * kSpot600;

constexpr double SpotFor(uint32_t dpi) { return dpi >= 1200 ? kSpot1200 : kSpot600; }

class PrintModel {
public:
    // d: spot diameter in pixel pitches, 1 to 3.
    explicit PrintModel(double d) {
        if (!(d >= 1.0 && d <= 3.0)) d = d < 1.0 ? 1.0 : 3.0;
        const double r2 = d * d / 4;
        constexpr int kSub = 32;
        std::array<uint16_t, kSub * kSub> reach{};  // which neighbours cover each sample point
        for (int j = 0; j < kSub; ++j)
            for (int i = 0; i < kSub; ++i) {
                const double px = (i + 0.5) / kSub - 0.5, py = (j + 0.5) / kSub - 0.5;
                uint16_t m = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((px - dx) * (px - dx) + (py - dy) * (py - dy) <= r2) m |= uint16_t(1u << Bit(dx, dy));
                reach[static_cast<size_t>(j * kSub + i)] = m;
            }
        for (unsigned pattern = 0; pattern < 512; ++pattern) {
            int covered = 0;
            for (uint16_t m : reach) covered += (m & pattern) != 0;
            cell_[pattern] = static_cast<double>(covered) / (kSub * kSub);
        }
    }

    // Bit of the neighbour at (dx, dy), each -1 to 1, in a neighbourhood pattern.
    static constexpr unsigned Bit(int dx, int dy) { return static_cast<unsigned>((dy + 1) * 3 + dx + 1); }

    // Covered share of a cell with the neighbourhood pattern.
    double Cell(unsigned pattern) const { return cell_[pattern & 511u]; }

    // Printed coverage of a w x h tile of dots (one byte per pixel, non-zero a
    // dot) that repeats over the page.
    double TileCoverage(const uint8_t *dots, size_t w, size_t h) const {
        return Coverage(dots, w, h, 0, 0, w, h, true);
    }

    // Printed coverage of the pixels [x0, x1) x [y0, y1) of a w x h page of dots;
    // outside a page nothing is printed, a tile repeats. The region and its rim
    // are copied once; along a row the neighbourhood pattern moves by a shift.
    double Coverage(const uint8_t *dots, size_t w, size_t h, size_t x0, size_t y0, size_t x1, size_t y1,
                    bool tile) const {
        if (x1 <= x0 || y1 <= y0) return 0.0;
        const int64_t width = static_cast<int64_t>(w), height = static_cast<int64_t>(h);
        const size_t pw = x1 - x0 + 2, ph = y1 - y0 + 2;
        std::vector<uint8_t> pad(pw * ph, 0);
        for (size_t j = 0; j < ph; ++j)
            for (size_t i = 0; i < pw; ++i) {
                int64_t xx = static_cast<int64_t>(x0 + i) - 1, yy = static_cast<int64_t>(y0 + j) - 1;
                if (tile) {
                    xx = (xx + width) % width;
                    yy = (yy + height) % height;
                } else if (xx < 0 || yy < 0 || xx >= width || yy >= height) {
                    continue;
                }
                pad[j * pw + i] = dots[static_cast<size_t>(yy * width + xx)] != 0;
            }
        // The three bits of pad column c, rows j to j + 2, at the places of offset dx.
        auto column = [&](size_t j, size_t c, int dx) -> unsigned {
            return unsigned{pad[j * pw + c]} << Bit(dx, -1) | unsigned{pad[(j + 1) * pw + c]} << Bit(dx, 0) |
                   unsigned{pad[(j + 2) * pw + c]} << Bit(dx, 1);
        };
        // One step right: offset 0 becomes -1, +1 becomes 0, a new column comes in at +1.
        constexpr unsigned kStay = 1u << Bit(-1, -1) | 1u << Bit(0, -1) | 1u << Bit(-1, 0) | 1u << Bit(0, 0) |
                                   1u << Bit(-1, 1) | 1u << Bit(0, 1);
        double sum = 0;
        for (size_t j = 0; j + 2 < ph; ++j) {
            unsigned pattern = column(j, 0, 0) | column(j, 1, 1);  // as seen from the pixel left of the first
            for (size_t c = 2; c < pw; ++c) {
                pattern = (pattern >> 1 & kStay) | column(j, c, 1);
                sum += cell_[pattern];
            }
        }
        return sum / static_cast<double>((x1 - x0) * (y1 - y0));
    }

    // Printed coverage of a threshold screen at every ink level v (a dot where
    // v > T), as the screen tiles the page. A cell's neighbourhood changes only at
    // the levels where one of its 9 pixels turns black: each cell adds the change
    // of its covered share at those levels, and the levels sum them up. (The
    // shares are multiples of 1/1024, so every sum is exact in any order.)
    std::array<double, 256> ScreenCoverage(const uint8_t *thr, size_t w, size_t h) const {
        std::array<double, 257> change{};
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                std::array<std::pair<uint8_t, unsigned>, 9> n{};
                size_t k = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const size_t xx = (x + w + static_cast<size_t>(dx + 1) - 1) % w;
                        const size_t yy = (y + h + static_cast<size_t>(dy + 1) - 1) % h;
                        n[k++] = {thr[yy * w + xx], 1u << Bit(dx, dy)};
                    }
                std::sort(n.begin(), n.end());
                unsigned pattern = 0;
                double before = 0;
                for (size_t j = 0; j < 9; ++j) {
                    pattern |= n[j].second;
                    if (j + 1 < 9 && n[j + 1].first == n[j].first) continue;
                    change[size_t{n[j].first} + 1] += cell_[pattern] - before;  // from level T + 1 on
                    before = cell_[pattern];
                }
            }
        std::array<double, 256> p{};
        double sum = 0;
        for (size_t v = 0; v < 256; ++v) {
            sum += change[v];
            p[v] = sum / static_cast<double>(w * h);
        }
        return p;
    }

private:
    std::array<double, 512> cell_{};
};

// The tone curve that makes the printed coverage p (of ink levels 0 to 255,
// p[0] = 0, p[255] = 1) linear: C[v] is the level whose printed coverage is
// nearest v / 255 (the lower one on a tie), never falling, C[0] = 0, C[255] = 255.
inline std::array<uint8_t, 256> LinearizingCurve(const std::array<double, 256> &p) {
    std::array<double, 256> q = p;
    for (size_t v = 1; v < 256; ++v)
        if (q[v] < q[v - 1]) q[v] = q[v - 1];
    std::array<uint8_t, 256> c{};
    size_t u = 0;
    for (size_t v = 1; v < 255; ++v) {
        const double target = static_cast<double>(v) / 255.0;
        while (u < 255 && q[u] < target) ++u;
        size_t best = u;
        if (u > 0 && target - q[u - 1] <= q[u] - target) best = u - 1;
        if (best < c[v - 1]) best = c[v - 1];
        c[v] = static_cast<uint8_t>(best);
    }
    c[0] = 0;
    c[255] = 255;
    return c;
}

// Deviation of a printed ramp p (coverage of levels 0 to 255) from linear, in
// levels: the largest of |255 p[v] - v| and the level where it is, and the mean.
struct RampError {
    double max, mean;
    int worst;
};
inline RampError RampDeviation(const std::array<double, 256> &p) {
    RampError e{0, 0, 0};
    for (size_t v = 0; v < 256; ++v) {
        const double d = std::abs(255.0 * p[v] - static_cast<double>(v));
        if (d > e.max) {
            e.max = d;
            e.worst = static_cast<int>(v);
        }
        e.mean += d / 256;
    }
    return e;
}

}  // namespace imx::gen
