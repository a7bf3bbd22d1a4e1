// genHalftone: writes the halftone files of the resources (layout in
// Imx/imxHalftoneFile.h). The result depends only on the arguments.
//
//   imx_gen_halftone dot OUTPUT        round-dot screens at 45 degrees for a laser
//                                      engine: 106 lines per inch at 600 dpi
//                                      (128 x 128), 141 at 1200 dpi (144 x 144)
//   imx_gen_halftone fine OUTPUT       blue-noise screens made for 600 dpi (128 x
//                                      128, sigma 1.5) and 1200 dpi (256 x 256,
//                                      sigma 3)
//   imx_gen_halftone fine OUTPUT SIDE [SIGMA]
//                                      one blue-noise screen for 600 dpi
//   imx_gen_halftone diffusion OUTPUT  the round-dot screens and a diffusion
//                                      record: images by error diffusion
//   imx_gen_halftone report            prints the printed ramp's deviation from
//                                      linear of every screen, without and with
//                                      its curve
//
// Every screen is followed by its tone curve: the inverse of the printed coverage
// the engine model of dotGain.h gives for its levels (for the screens of the
// diffusion file, the coverage of flat levels diffused, as images are diffused
// with that curve), so that the printed ramp is linear in ink.
//
// Round dot. The dot centres form the square lattice of the vectors (a, a) and
// (-a, a) (a = 4 at 600 dpi, 6 at 1200 dpi: periods of 4 and 6 pixels times the
// square root of 2), the holes lie half way between. A pixel at offset (u, v) from
// its dot centre, in lattice coordinates, is ranked inside its cell by
// d / (d + e), d its distance to the dot centre and e to the nearest hole: the dot
// grows round from its centre, joins its neighbours at the corners near half
// coverage, and what stays white shrinks round into the hole. Ties go round the
// centre by angle. The tile holds many cells (a supercell); every cell takes its
// next pixel before any takes the one after, in an order of the cells spread like
// blue noise, so the tile has a threshold for every level while the dots of one
// level differ by at most one pixel: rank = (rank in cell) * cells + (cell order).
// At 1200 dpi a cell takes its first two pixels at once (a dot starts as two),
// and from the third on one at a time as above.
//
// Blue noise by void and cluster over a torus: every pixel's energy is the sum of
// a Gaussian of its distance to each dot. The tightest cluster is the dot of
// highest energy, the largest void the empty pixel of lowest energy.
//   1. A random pattern of a tenth of the pixels (fixed-seed generator) is relaxed
//      by moving its tightest cluster into its largest void until that changes
//      nothing.
//   2. Its dots are ranked from the top: remove the tightest cluster, give it the
//      highest free rank below the pattern size.
//   3. From the relaxed pattern, the largest void is filled again and again, each
//      fill taking the next rank, up to every pixel. (The tightest cluster of
//      empty pixels of the second half is the largest void of the dots: the kernel
//      sum is the same everywhere.)
// Ties go to the lowest index. Rank r of N becomes the threshold floor(255 r / N),
// 0 to 254.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "dotGain.h"
#include "imxHalftoneFile.h"

namespace {

class Field {
public:
    Field(int side, double sigma)
        : side_(side),
          n_(side * side),
          blocks_((side + kBlock - 1) / kBlock),
          dots_(n_, 0),
          energy_(n_, 0.0),
          blockCluster_(static_cast<size_t>(blocks_ * blocks_), -1),
          blockVoid_(blockCluster_.size(), -1),
          touchedX_(static_cast<size_t>(blocks_), 0),
          touchedY_(static_cast<size_t>(blocks_), 0) {
        radius_ = static_cast<int>(std::ceil(4.5 * sigma));
        if (radius_ > side_ / 2) radius_ = side_ / 2;
        int w = 2 * radius_ + 1;
        kernel_.resize(static_cast<size_t>(w) * w);
        for (int dy = -radius_; dy <= radius_; ++dy)
            for (int dx = -radius_; dx <= radius_; ++dx)
                kernel_[static_cast<size_t>((dy + radius_) * w + dx + radius_)] =
                    std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
        for (int by = 0; by < blocks_; ++by)
            for (int bx = 0; bx < blocks_; ++bx) BlockScan(bx, by);
    }

    int Size() const { return n_; }
    bool Dot(int i) const { return dots_[static_cast<size_t>(i)] != 0; }

    // Only the blocks within the kernel's reach change: their extremes are found
    // again, the others are kept.
    void Set(int i, bool dot) {
        if (Dot(i) == dot) return;
        dots_[static_cast<size_t>(i)] = dot ? 1 : 0;
        double sign = dot ? 1.0 : -1.0;
        int x0 = i % side_, y0 = i / side_, w = 2 * radius_ + 1;
        for (int dy = -radius_; dy <= radius_; ++dy) {
            int y = (y0 + dy + side_) % side_;
            touchedY_[static_cast<size_t>(y / kBlock)] = 1;
            for (int dx = -radius_; dx <= radius_; ++dx) {
                int x = (x0 + dx + side_) % side_;
                energy_[static_cast<size_t>(y * side_ + x)] +=
                    sign * kernel_[static_cast<size_t>((dy + radius_) * w + dx + radius_)];
            }
        }
        for (int dx = -radius_; dx <= radius_; ++dx)
            touchedX_[static_cast<size_t>(((x0 + dx + side_) % side_) / kBlock)] = 1;
        for (int by = 0; by < blocks_; ++by) {
            if (!touchedY_[static_cast<size_t>(by)]) continue;
            for (int bx = 0; bx < blocks_; ++bx)
                if (touchedX_[static_cast<size_t>(bx)]) BlockScan(bx, by);
        }
        std::fill(touchedX_.begin(), touchedX_.end(), 0);
        std::fill(touchedY_.begin(), touchedY_.end(), 0);
    }

    int TightestCluster() const { return Best(blockCluster_, true); }
    int LargestVoid() const { return Best(blockVoid_, false); }

private:
    static constexpr int kBlock = 16;

    double E(int i) const { return energy_[static_cast<size_t>(i)]; }

    // Whether pixel a beats pixel b (b < 0: nothing yet): higher (or lower)
    // energy, on a tie the lower index, so the winner is the one a scan of the
    // whole field in index order finds first.
    bool Beats(int a, int b, bool highest) const {
        if (b < 0) return true;
        if (E(a) != E(b)) return highest ? E(a) > E(b) : E(a) < E(b);
        return a < b;
    }

    // The dot of highest and the empty pixel of lowest energy of block (bx, by),
    // -1 where it has none.
    void BlockScan(int bx, int by) {
        int cluster = -1, hole = -1;
        const int x1 = std::min(side_, (bx + 1) * kBlock), y1 = std::min(side_, (by + 1) * kBlock);
        for (int y = by * kBlock; y < y1; ++y)
            for (int i = y * side_ + bx * kBlock; i < y * side_ + x1; ++i) {
                if (Dot(i)) {
                    if (Beats(i, cluster, true)) cluster = i;
                } else if (Beats(i, hole, false)) {
                    hole = i;
                }
            }
        const size_t k = static_cast<size_t>(by * blocks_ + bx);
        blockCluster_[k] = cluster;
        blockVoid_[k] = hole;
    }

    int Best(const std::vector<int> &candidates, bool highest) const {
        int best = -1;
        for (int i : candidates)
            if (i >= 0 && Beats(i, best, highest)) best = i;
        return best;
    }

    int side_;
    int n_;
    int radius_ = 0;
    int blocks_;  // per side
    std::vector<uint8_t> dots_;
    std::vector<double> energy_;
    std::vector<double> kernel_;
    std::vector<int> blockCluster_, blockVoid_;
    std::vector<uint8_t> touchedX_, touchedY_;
};

std::vector<uint32_t> VoidAndCluster(int side, double sigma) {
    Field field(side, sigma);
    const int n = field.Size();
    const int ones = n / 10 > 0 ? n / 10 : 1;

    std::mt19937 rng(0x1F2E3D4Cu);
    for (int placed = 0; placed < ones;) {
        int i = static_cast<int>(rng() % static_cast<uint32_t>(n));
        if (!field.Dot(i)) {
            field.Set(i, true);
            ++placed;
        }
    }
    for (int guard = 0; guard < 100 * n; ++guard) {
        int cluster = field.TightestCluster();
        field.Set(cluster, false);
        int hole = field.LargestVoid();
        field.Set(hole, true);
        if (hole == cluster) break;
    }

    std::vector<uint32_t> rank(static_cast<size_t>(n), 0);
    Field phase1 = field;
    for (int r = ones - 1; r >= 0; --r) {
        int cluster = phase1.TightestCluster();
        phase1.Set(cluster, false);
        rank[static_cast<size_t>(cluster)] = static_cast<uint32_t>(r);
    }
    for (int r = ones; r < n; ++r) {
        int hole = field.LargestVoid();
        field.Set(hole, true);
        rank[static_cast<size_t>(hole)] = static_cast<uint32_t>(r);
    }
    return rank;
}

// Pixels ordered inside one round-dot cell of lattice step a: offsets (u, v) in
// units of 1 / (2a) cell, -a <= u, v < a, u and v of the same parity.
struct CellPixel {
    int u, v;
    double t, angle;
};

std::vector<CellPixel> CellOrder(int a) {
    std::vector<CellPixel> px;
    for (int v = -a; v < a; ++v)
        for (int u = -a; u < a; ++u) {
            if (((u - v) & 1) != 0) continue;
            double d = std::sqrt(double(u * u + v * v));
            double du = a - std::abs(u), dv = a - std::abs(v);
            double e = std::sqrt(du * du + dv * dv);
            px.push_back({u, v, d / (d + e), std::atan2(double(v), double(u))});
        }
    std::sort(px.begin(), px.end(), [](const CellPixel &l, const CellPixel &r) {
        if (l.t != r.t) return l.t < r.t;
        if (l.angle != r.angle) return l.angle < r.angle;
        return l.u != r.u ? l.u < r.u : l.v < r.v;
    });
    return px;
}

int Mod(int v, int m) { return ((v % m) + m) % m; }

// The order in which the cells of the tile take their next pixel: from the first
// cell on, always the cell farthest from those taken (lowest sum of Gaussians of
// the torus distances to them, sigma = the cell spacing), ties to the lowest index.
std::vector<uint32_t> SpreadOrder(const std::vector<std::pair<int, int>> &centres, int side, double sigma) {
    const size_t n = centres.size();
    std::vector<double> energy(n, 0.0);
    std::vector<uint8_t> taken(n, 0);
    std::vector<uint32_t> order(n, 0);
    for (uint32_t r = 0; r < n; ++r) {
        size_t best = n;
        for (size_t i = 0; i < n; ++i)
            if (!taken[i] && (best == n || energy[i] < energy[best])) best = i;
        taken[best] = 1;
        order[best] = r;
        for (size_t i = 0; i < n; ++i) {
            int dx = std::abs(centres[i].first - centres[best].first);
            int dy = std::abs(centres[i].second - centres[best].second);
            dx = std::min(dx, side - dx);
            dy = std::min(dy, side - dy);
            energy[i] += std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
        }
    }
    return order;
}

// Ranks of a round-dot tile of side pixels (side a multiple of 2a), row 0 first.
// The first `seed` pixels of a cell are taken together, one cell after the other,
// so that no dot starts narrower than that.
std::vector<uint32_t> RoundDot(int a, int side, uint32_t seed) {
    const std::vector<CellPixel> inCell = CellOrder(a);
    std::vector<int> rankInCell(static_cast<size_t>(4 * a * a), 0);
    for (size_t r = 0; r < inCell.size(); ++r)
        rankInCell[static_cast<size_t>((inCell[r].v + a) * 2 * a + inCell[r].u + a)] = static_cast<int>(r);

    const size_t n = static_cast<size_t>(side) * side;
    std::vector<int> cellOf(n, -1), cellAt(n, -1), inRank(n, 0);
    std::vector<std::pair<int, int>> centres;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Lattice coordinates times 2a: (x + y, y - x); cell of the nearest
            // lattice point, with the half-open rule on the cell's border.
            int ni = x + y, nj = y - x;
            int ci = static_cast<int>(std::floor((ni + a) / double(2 * a)));
            int cj = static_cast<int>(std::floor((nj + a) / double(2 * a)));
            int u = ni - 2 * a * ci, v = nj - 2 * a * cj;
            int cx = Mod(a * (ci - cj), side), cy = Mod(a * (ci + cj), side);
            size_t key = static_cast<size_t>(cy) * side + cx;
            if (cellAt[key] < 0) {
                cellAt[key] = static_cast<int>(centres.size());
                centres.push_back({cx, cy});
            }
            size_t i = static_cast<size_t>(y) * side + x;
            cellOf[i] = cellAt[key];
            inRank[i] = rankInCell[static_cast<size_t>((v + a) * 2 * a + u + a)];
        }
    const std::vector<uint32_t> order = SpreadOrder(centres, side, a * std::sqrt(2.0));
    const uint32_t cells = static_cast<uint32_t>(centres.size());
    std::vector<uint32_t> rank(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = static_cast<uint32_t>(inRank[i]), o = order[static_cast<size_t>(cellOf[i])];
        rank[i] = r < seed ? o * seed + r : cells * seed + (r - seed) * cells + o;
    }
    return rank;
}

struct Screen {
    uint32_t side, dpi;
    std::vector<uint32_t> rank;
};

// Appends a screen record of the ranks, as thresholds floor(255 r / N).
void AppendScreen(std::vector<uint8_t> &file, const Screen &s) {
    namespace hft = imx::hft;
    const uint32_t cells = s.side * s.side;
    size_t at = file.size();
    file.resize(at + hft::kHeaderSize + cells, 0);
    uint8_t *h = file.data() + at;
    uint8_t *t = h + hft::kHeaderSize;
    for (uint32_t i = 0; i < cells; ++i) t[i] = static_cast<uint8_t>(uint64_t{s.rank[i]} * 255 / cells);
    std::memcpy(h + hft::kOffMagic, hft::kMagic, sizeof hft::kMagic);
    hft::Put16(h + hft::kOffVersion, hft::kVersion);
    hft::Put16(h + hft::kOffHeaderSize, static_cast<uint16_t>(hft::kHeaderSize));
    hft::Put32(h + hft::kOffWidth, s.side);
    hft::Put32(h + hft::kOffHeight, s.side);
    hft::Put32(h + hft::kOffResX, s.dpi);
    hft::Put32(h + hft::kOffResY, s.dpi);
    hft::Put32(h + hft::kOffDataSize, cells);
    hft::Put32(h + hft::kOffCrc, hft::Crc32(t, cells));
}

void AppendDiffusion(std::vector<uint8_t> &file) {
    namespace hft = imx::hft;
    size_t at = file.size();
    file.resize(at + hft::kHeaderSize, 0);
    uint8_t *h = file.data() + at;
    std::memcpy(h + hft::kOffMagic, hft::kMagicDiffusion, sizeof hft::kMagicDiffusion);
    hft::Put16(h + hft::kOffVersion, hft::kVersion);
    hft::Put16(h + hft::kOffHeaderSize, static_cast<uint16_t>(hft::kHeaderSize));
    hft::Put32(h + hft::kOffFilter, hft::kDiffusionFloydSteinberg);
}

// Appends a tone record of the curve.
void AppendTone(std::vector<uint8_t> &file, const std::array<uint8_t, 256> &curve) {
    namespace hft = imx::hft;
    size_t at = file.size();
    file.resize(at + hft::kHeaderSize + hft::kToneSize, 0);
    uint8_t *h = file.data() + at;
    std::memcpy(h + hft::kHeaderSize, curve.data(), hft::kToneSize);
    std::memcpy(h + hft::kOffMagic, hft::kMagicTone, sizeof hft::kMagicTone);
    hft::Put16(h + hft::kOffVersion, hft::kVersion);
    hft::Put16(h + hft::kOffHeaderSize, static_cast<uint16_t>(hft::kHeaderSize));
    hft::Put32(h + hft::kOffDataSize, hft::kToneSize);
    hft::Put32(h + hft::kOffCrc, hft::Crc32(h + hft::kHeaderSize, hft::kToneSize));
}

// Thresholds of a screen's ranks, floor(255 r / N).
std::vector<uint8_t> Thresholds(const Screen &s) {
    const uint32_t cells = s.side * s.side;
    std::vector<uint8_t> t(cells);
    for (uint32_t i = 0; i < cells; ++i) t[i] = static_cast<uint8_t>(uint64_t{s.rank[i]} * 255 / cells);
    return t;
}

// The dots of a flat ink level u over w x h pixels diffused as the engine
// diffuses an image from page row 0 (imxHalftone.cpp, DiffuseRow): Floyd and
// Steinberg, serpentine, errors in sixteenths of a level, 0 and 255 pass no error.
std::vector<uint8_t> DiffuseFlat(int u, size_t w, size_t h) {
    std::vector<int32_t> cur(w + 2, 0), next(w + 2, 0);
    std::vector<uint8_t> dots(w * h, 0);
    const bool grey = u != 0 && u != 255;
    for (size_t y = 0; y < h; ++y) {
        const bool forward = (y & 1) == 0;
        int32_t ahead = 0, behind = 0, here = 0;
        for (size_t i = 0; i < w; ++i) {
            const size_t x = forward ? i : w - 1 - i;
            const int32_t e16 = 16 * u + cur[x + 1] + ahead;
            const bool mark = e16 > 16 * 127 + 8;
            const int32_t err = grey ? e16 - (mark ? 16 * 255 : 0) : 0;
            dots[y * w + x] = static_cast<uint8_t>(grey ? mark : u == 255);
            const int32_t a = (err * 7) >> 4, b = (err * 3) >> 4, c = (err * 5) >> 4, d = err - a - b - c;
            ahead = a;
            next[forward ? x : x + 2] = behind + b;
            behind = here + c;
            here = d;
        }
        next[forward ? w : 1] = behind;
        next[forward ? w + 1 : 0] = here;
        cur.swap(next);
        cur[0] = cur[w + 1] = 0;
    }
    return dots;
}

// Printed coverage of each flat level diffused, on a 256 x 256 patch less its
// first 16 rows (where the error builds up) and a 2-pixel rim.
std::array<double, 256> DiffusionCoverage(const imx::gen::PrintModel &model) {
    constexpr size_t kSide = 256;
    std::array<double, 256> p{};
    for (int u = 1; u < 255; ++u) {
        const std::vector<uint8_t> dots = DiffuseFlat(u, kSide, kSide);
        p[static_cast<size_t>(u)] = model.Coverage(dots.data(), kSide, kSide, 2, 16, kSide - 2, kSide - 2, false);
    }
    p[255] = 1.0;
    return p;
}

// A screen of the file and what the model prints with it: the printed coverage
// of each level without a curve, and the curve that makes it linear.
struct Toned {
    Screen screen;
    std::array<double, 256> printed;
    std::array<uint8_t, 256> curve;
};

Toned Tone(Screen s, bool diffusion) {
    const imx::gen::PrintModel model(imx::gen::SpotFor(s.dpi));
    Toned t{std::move(s), {}, {}};
    if (diffusion) {
        t.printed = DiffusionCoverage(model);
    } else {
        const std::vector<uint8_t> thr = Thresholds(t.screen);
        t.printed = model.ScreenCoverage(thr.data(), t.screen.side, t.screen.side);
    }
    t.curve = imx::gen::LinearizingCurve(t.printed);
    return t;
}

// At 1200 dpi a dot starts as two pixels: one pixel of the light end, where the
// curve keeps the dots smallest, would stand alone.
std::vector<Screen> RoundDotScreens() { return {{128, 600, RoundDot(4, 128, 1)}, {144, 1200, RoundDot(6, 144, 2)}}; }

// Fine: blue noise made for each resolution, the Gaussian's sigma scaled with it.
std::vector<Screen> FineScreens() {
    return {{128, 600, VoidAndCluster(128, 1.5)}, {256, 1200, VoidAndCluster(256, 3.0)}};
}

// The screens of a file kind, each with its curve.
std::vector<Toned> Kind(const std::string &kind) {
    std::vector<Toned> out;
    for (Screen &s : kind == "fine" ? FineScreens() : RoundDotScreens())
        out.push_back(Tone(std::move(s), kind == "diffusion"));
    return out;
}

// Prints the model's figures of every generated screen: the printed ramp's
// deviation from linear, in levels, without and with the curve.
void Report() {
    std::printf("spot diameter %.2f pixel pitches at 600 dpi, %.2f at 1200 dpi\n", imx::gen::kSpot600,
                imx::gen::kSpot1200);
    std::printf("%-10s %5s %6s %16s %16s\n", "file", "dpi", "side", "before max@v/mean", "after max@v/mean");
    for (const char *kind : {"dot", "fine", "diffusion"})
        for (const Toned &t : Kind(kind)) {
            std::array<double, 256> after{};
            for (size_t v = 0; v < 256; ++v) after[v] = t.printed[t.curve[v]];
            const imx::gen::RampError b = imx::gen::RampDeviation(t.printed), a = imx::gen::RampDeviation(after);
            std::printf("%-10s %5u %6u %7.2f@%-3d %6.2f %5.2f@%-3d %6.2f\n", kind, t.screen.dpi, t.screen.side, b.max,
                        b.worst, b.mean, a.max, a.worst, a.mean);
        }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    std::vector<uint8_t> file;
    if (kind == "report" && argc == 2) {
        Report();
        return 0;
    }
    if (kind == "fine" && argc >= 4 && argc <= 5) {
        int side = std::atoi(argv[3]);
        double sigma = argc > 4 ? std::atof(argv[4]) : 1.5;
        if (side < 2 || side > 512 || !(sigma > 0.3 && sigma < 10)) {
            std::fprintf(stderr, "%s: side 2 to 512 and sigma 0.3 to 10, please\n", argv[0]);
            return 2;
        }
        const Toned t = Tone({static_cast<uint32_t>(side), 600, VoidAndCluster(side, sigma)}, false);
        AppendScreen(file, t.screen);
        AppendTone(file, t.curve);
    } else if ((kind == "dot" || kind == "diffusion" || kind == "fine") && argc == 3) {
        for (const Toned &t : Kind(kind)) {
            AppendScreen(file, t.screen);
            AppendTone(file, t.curve);
        }
        if (kind == "diffusion") AppendDiffusion(file);
    } else {
        std::fprintf(stderr,
                     "usage: %s dot|fine|diffusion OUTPUT\n       %s fine OUTPUT SIDE [SIGMA]\n       %s report\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    const char *out = argv[2];

    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp = std::string(out) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], tmp.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], out, std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
