// genHalftone: writes the engine's default halftone screen, a blue-noise threshold
// array made by the void-and-cluster method, as a halftone file (layout in
// Imx/imxHalftoneFile.h). Usage: imx_gen_halftone OUTPUT [SIDE [SIGMA]]
// (defaults: 128 x 128, sigma 1.5, made for 600 x 600 dpi). The result depends only
// on the arguments: the initial pattern comes from a fixed-seed generator and ties
// go to the lowest index.
//
// Void-and-cluster over a torus: every pixel's energy is the sum of a Gaussian of
// its distance to each dot. The tightest cluster is the dot of highest energy, the
// largest void the empty pixel of lowest energy.
//   1. A random pattern of a tenth of the pixels is relaxed by moving its tightest
//      cluster into its largest void until that changes nothing.
//   2. Its dots are ranked from the top: remove the tightest cluster, give it the
//      highest free rank below the pattern size.
//   3. From the relaxed pattern, the largest void is filled again and again, each
//      fill taking the next rank, up to every pixel. (The tightest cluster of
//      empty pixels of the second half is the largest void of the dots: the kernel
//      sum is the same everywhere.)
// Rank r of N becomes the threshold floor(255 r / N), 0 to 254.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imxHalftoneFile.h"

namespace {

class Field {
public:
    Field(int side, double sigma) : side_(side), n_(side * side), dots_(n_, 0), energy_(n_, 0.0) {
        radius_ = static_cast<int>(std::ceil(4.5 * sigma));
        if (radius_ > side_ / 2) radius_ = side_ / 2;
        int w = 2 * radius_ + 1;
        kernel_.resize(static_cast<size_t>(w) * w);
        for (int dy = -radius_; dy <= radius_; ++dy)
            for (int dx = -radius_; dx <= radius_; ++dx)
                kernel_[static_cast<size_t>((dy + radius_) * w + dx + radius_)] =
                    std::exp(-(dx * dx + dy * dy) / (2.0 * sigma * sigma));
    }

    int Size() const { return n_; }
    bool Dot(int i) const { return dots_[static_cast<size_t>(i)] != 0; }

    void Set(int i, bool dot) {
        if (Dot(i) == dot) return;
        dots_[static_cast<size_t>(i)] = dot ? 1 : 0;
        double sign = dot ? 1.0 : -1.0;
        int x0 = i % side_, y0 = i / side_, w = 2 * radius_ + 1;
        for (int dy = -radius_; dy <= radius_; ++dy) {
            int y = (y0 + dy + side_) % side_;
            for (int dx = -radius_; dx <= radius_; ++dx) {
                int x = (x0 + dx + side_) % side_;
                energy_[static_cast<size_t>(y * side_ + x)] +=
                    sign * kernel_[static_cast<size_t>((dy + radius_) * w + dx + radius_)];
            }
        }
    }

    int TightestCluster() const {
        int best = -1;
        for (int i = 0; i < n_; ++i)
            if (Dot(i) && (best < 0 || energy_[static_cast<size_t>(i)] > energy_[static_cast<size_t>(best)])) best = i;
        return best;
    }

    int LargestVoid() const {
        int best = -1;
        for (int i = 0; i < n_; ++i)
            if (!Dot(i) && (best < 0 || energy_[static_cast<size_t>(i)] < energy_[static_cast<size_t>(best)])) best = i;
        return best;
    }

private:
    int side_;
    int n_;
    int radius_;
    std::vector<uint8_t> dots_;
    std::vector<double> energy_;
    std::vector<double> kernel_;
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

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s OUTPUT [SIDE [SIGMA]]\n", argv[0]);
        return 2;
    }
    int side = argc > 2 ? std::atoi(argv[2]) : 128;
    double sigma = argc > 3 ? std::atof(argv[3]) : 1.5;
    if (side < 2 || side > 512 || !(sigma > 0.3 && sigma < 10)) {
        std::fprintf(stderr, "%s: side 2 to 512 and sigma 0.3 to 10, please\n", argv[0]);
        return 2;
    }
    std::vector<uint32_t> rank = VoidAndCluster(side, sigma);
    const uint32_t cells = static_cast<uint32_t>(side) * static_cast<uint32_t>(side);

    std::vector<uint8_t> file(imx::hft::kHeaderSize + cells, 0);
    uint8_t *t = file.data() + imx::hft::kHeaderSize;
    for (uint32_t i = 0; i < cells; ++i) t[i] = static_cast<uint8_t>(uint64_t{rank[i]} * 255 / cells);
    uint8_t *h = file.data();
    std::memcpy(h + imx::hft::kOffMagic, imx::hft::kMagic, sizeof imx::hft::kMagic);
    imx::hft::Put16(h + imx::hft::kOffVersion, imx::hft::kVersion);
    imx::hft::Put16(h + imx::hft::kOffHeaderSize, static_cast<uint16_t>(imx::hft::kHeaderSize));
    imx::hft::Put32(h + imx::hft::kOffWidth, static_cast<uint32_t>(side));
    imx::hft::Put32(h + imx::hft::kOffHeight, static_cast<uint32_t>(side));
    imx::hft::Put32(h + imx::hft::kOffResX, 600);
    imx::hft::Put32(h + imx::hft::kOffResY, 600);
    imx::hft::Put32(h + imx::hft::kOffDataSize, cells);
    imx::hft::Put32(h + imx::hft::kOffCrc, imx::hft::Crc32(t, cells));

    // Written beside the target and renamed, so a reader never sees half a file.
    std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "%s: cannot create %s: %s\n", argv[0], tmp.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], std::strerror(errno));
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
