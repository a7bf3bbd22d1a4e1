// genProfiles: writes the two grey ICC profiles of the resources with Little CMS.
// Usage: imx_gen_profiles DIRECTORY
//   sGray.icm     grey display profile, D50 white, the sRGB tone curve: 0 black,
//                 255 white.
//   sGrayInv.icm  grey output profile of the printer's ink amounts: 0 no ink
//                 (white), 255 full ink (black); its luminance is the sRGB curve of
//                 (1 - ink), so sGray v and sGrayInv 255 - v are the same grey.
// The creation date in the header is fixed, so the files depend on nothing but
// this program and Little CMS.
#include <lcms2.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// sRGB: Y = ((v + 0.055) / 1.055)^2.4 above 0.04045, v / 12.92 below.
constexpr cmsFloat64Number kSrgbParams[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// Version 2.1: Little CMS turns black point compensation on by itself for version 4
// profiles in the perceptual intent, and finds the black point of a grey profile at
// device value 0, which for the ink profile is white.
constexpr cmsFloat64Number kVersion = 2.1;

double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

bool Describe(cmsHPROFILE h, const char *description) {
    cmsMLU *desc = cmsMLUalloc(nullptr, 1);
    cmsMLU *copy = cmsMLUalloc(nullptr, 1);
    bool ok = desc != nullptr && copy != nullptr && cmsMLUsetASCII(desc, "en", "US", description) &&
              cmsMLUsetASCII(copy, "en", "US", "No copyright, use freely") &&
              cmsWriteTag(h, cmsSigProfileDescriptionTag, desc) && cmsWriteTag(h, cmsSigCopyrightTag, copy);
    if (desc != nullptr) cmsMLUfree(desc);
    if (copy != nullptr) cmsMLUfree(copy);
    return ok;
}

// Saves with a fixed creation date (2026-01-01 00:00:00, bytes 24 to 35 of the
// header) through a temporary file renamed into place.
bool Save(cmsHPROFILE h, const std::string &path) {
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(h, nullptr, &n) || n < 128) return false;
    std::vector<unsigned char> bytes(n);
    if (!cmsSaveProfileToMem(h, bytes.data(), &n)) return false;
    static const unsigned char kDate[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(bytes.data() + 24, kDate, sizeof kDate);
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, n, f) == n;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

cmsHPROFILE MakeGray() {
    cmsToneCurve *trc = cmsBuildParametricToneCurve(nullptr, 4, kSrgbParams);
    if (trc == nullptr) return nullptr;
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), trc);
    cmsFreeToneCurve(trc);
    if (h != nullptr) cmsSetProfileVersion(h, kVersion);
    if (h != nullptr && !Describe(h, "sGray")) {
        cmsCloseProfile(h);
        return nullptr;
    }
    return h;
}

cmsHPROFILE MakeGrayInv() {
    constexpr int kEntries = 4096;
    std::vector<cmsUInt16Number> table(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        double ink = static_cast<double>(i) / (kEntries - 1);
        table[static_cast<size_t>(i)] = static_cast<cmsUInt16Number>(std::lround(SrgbDecode(1.0 - ink) * 65535.0));
    }
    cmsToneCurve *trc = cmsBuildTabulatedToneCurve16(nullptr, kEntries, table.data());
    if (trc == nullptr) return nullptr;
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), trc);
    cmsFreeToneCurve(trc);
    if (h == nullptr) return nullptr;
    cmsSetProfileVersion(h, kVersion);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    if (!Describe(h, "sGrayInv")) {
        cmsCloseProfile(h);
        return nullptr;
    }
    return h;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    struct Item {
        const char *name;
        cmsHPROFILE (*make)();
    } const items[] = {{"sGray.icm", MakeGray}, {"sGrayInv.icm", MakeGrayInv}};
    for (const auto &it : items) {
        cmsHPROFILE h = it.make();
        std::string path = dir + "/" + it.name;
        bool ok = h != nullptr && Save(h, path);
        if (h != nullptr) cmsCloseProfile(h);
        if (!ok) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
