// imoUtilTiffTest: helpers of the TIFF dump tests: a temporary directory and
// $TMPDIR pointed at one for a scope, reading a file back with libtiff (every
// directory, its tags and rows), running tiffinfo over a file, and running a
// test body in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace imotest::tiff {

// Runs body in a child process, for what must not touch the test program
// (resource limits, namespaces), and fails the test when the child failed.
// The child's failures are printed by the child itself.
inline void InChild(const std::function<void()> &body) {
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's failures above";
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/imoTiffTest.XXXXXX";
        char *p = mkdtemp(tmpl);
        path = p != nullptr ? p : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string File(const std::string &name) const { return path + "/" + name; }
};

// Sets $TMPDIR (or unsets it, for null) for one scope.
struct TmpDirEnv {
    std::string saved;
    bool had;
    explicit TmpDirEnv(const char *value) {
        const char *p = std::getenv("TMPDIR");
        had = p != nullptr;
        if (had) saved = p;
        if (value != nullptr)
            setenv("TMPDIR", value, 1);
        else
            unsetenv("TMPDIR");
    }
    ~TmpDirEnv() {
        if (had)
            setenv("TMPDIR", saved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TmpDirEnv(const TmpDirEnv &) = delete;
    TmpDirEnv &operator=(const TmpDirEnv &) = delete;
};

struct Page {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t spp = 0, bps = 0, photometric = 0, compression = 0, planar = 0, resUnit = 0;
    float xRes = 0, yRes = 0;
    bool hasColorMap = false;
    std::vector<uint16_t> red, green, blue;
    std::vector<uint16_t> extraSamples;
    std::vector<uint8_t> photoshop, icc;
    bool hasInkSet = false;
    uint16_t inkSet = 0, inks = 0;
    bool hasSubfile = false;
    uint32_t subfileType = 0;
    bool hasPageNumber = false;
    uint16_t pageNumber = 0, pageCount = 0;
    std::vector<std::vector<uint8_t>> rows;
};

inline std::vector<std::string> &LibWarnings() {
    static std::vector<std::string> w;
    return w;
}

inline void RecordMessage(const char *module, const char *fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    LibWarnings().push_back(std::string(module ? module : "") + ": " + buf);
}

// Reads every directory of a file; library warnings and errors are collected
// and fail the test.
inline std::vector<Page> ReadTiff(const std::string &path) {
    TIFFSetWarningHandler(RecordMessage);
    TIFFSetErrorHandler(RecordMessage);
    LibWarnings().clear();
    std::vector<Page> pages;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (tif == nullptr) return pages;
    do {
        Page p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bps);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &p.planar);
        TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &p.resUnit);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xRes);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yRes);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
        uint16_t *r, *g, *b;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
            p.hasColorMap = true;
            size_t n = size_t{1} << p.bps;
            p.red.assign(r, r + n);
            p.green.assign(g, g + n);
            p.blue.assign(b, b + n);
        }
        uint16_t nExtra = 0;
        uint16_t *pExtra = nullptr;
        if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &nExtra, &pExtra) && nExtra > 0)
            p.extraSamples.assign(pExtra, pExtra + nExtra);
        uint32_t len = 0;
        void *data = nullptr;
        if (TIFFGetField(tif, TIFFTAG_PHOTOSHOP, &len, &data))
            p.photoshop.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + len);
        if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &len, &data))
            p.icc.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + len);
        p.hasInkSet = TIFFGetField(tif, TIFFTAG_INKSET, &p.inkSet) != 0;
        TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &p.inks);
        p.hasSubfile = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &p.subfileType) != 0;
        p.hasPageNumber = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.pageNumber, &p.pageCount) != 0;
        tmsize_t sl = TIFFScanlineSize(tif);
        for (uint32_t y = 0; y < p.height; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(sl));
            EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << path << " row " << y;
            p.rows.push_back(row);
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    EXPECT_TRUE(LibWarnings().empty()) << path << ": " << LibWarnings().front();
    return pages;
}

// tiffinfo's messages on standard error for a file, or "skip" when the program
// is missing.
inline std::string TiffinfoErrors(const std::string &path) {
    if (std::system("command -v tiffinfo >/dev/null 2>&1") != 0) return "skip";
    std::string cmd = "tiffinfo -D '" + path + "' 2>&1 >/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) return "popen failed";
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = pclose(f);
    if (rc != 0) out += "(exit " + std::to_string(rc) + ")";
    return out;
}

inline void ExpectTiffinfoClean(const std::string &path) {
    std::string e = TiffinfoErrors(path);
    if (e == "skip") {
        static bool said = false;
        if (!said) std::printf("tiffinfo not installed (Debian libtiff-tools); its check is skipped\n");
        said = true;
        return;
    }
    EXPECT_EQ(e, "") << "tiffinfo on " << path;
}

// Pixel i of a row of bits-per-pixel samples, most significant bits first.
inline uint64_t Pixel(const std::vector<uint8_t> &row, size_t i, uint32_t bits) {
    if (bits >= 8) {
        uint64_t v = 0;
        size_t bytes = bits / 8;
        for (size_t k = 0; k < bytes; ++k) v = (v << 8) | row[i * bytes + k];
        return v;
    }
    size_t bit = i * bits;
    uint32_t byte = row[bit / 8];
    return (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

}  // namespace imotest::tiff
