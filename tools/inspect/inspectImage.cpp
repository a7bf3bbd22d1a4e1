// inspectImage.cpp: the inspector's image files: a decoded plane as a 1-bit PNG
// (libpng; marks black on white) or as a binary PBM. Files are opened without
// following a symbolic link in their place.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <png.h>

#include "inspectCore.h"

namespace krova::inspect {
namespace {

// On failure it sets *err and returns null; otherwise the caller owns the stream and must end it
// with CloseOut.
FILE *OpenOut(const std::string &path, std::string *err) {
    // With O_NOFOLLOW, open fails if the last path component is a symbolic link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // On success the stream owns fd, so fd is closed by hand only when fdopen fails.
    FILE *f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        *err = path + ": " + std::strerror(errno);
        ::close(fd);
    }
    return f;
}

bool CloseOut(FILE *f, const std::string &path, std::string *err) {
    // The error flag must be read before fclose ends the stream; fclose flushes buffered bytes, so
    // it can fail by itself as well.
    const bool writeFailed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || writeFailed) {
        *err = path + ": write failed";
        return false;
    }
    return true;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

}  // namespace

bool WritePbm(const std::string &path, const PlaneImage &img, std::string *err) {
    FILE *f = OpenOut(path, err);
    if (f == nullptr) return false;
    std::fprintf(f, "P4\n%u %u\n", img.width, img.height);
    // PBM also uses 1 for black and pads rows to whole bytes, so the bits go out unchanged.
    if (!img.bits.empty()) std::fwrite(img.bits.data(), 1, img.bits.size(), f);
    return CloseOut(f, path, err);
}

bool WritePng(const std::string &path, const PlaneImage &img, std::string *err) {
    if (img.width == 0 || img.height == 0 || img.width > PNG_UINT_31_MAX || img.height > PNG_UINT_31_MAX) {
        *err = path + ": empty image";
        return false;
    }
    FILE *f = OpenOut(path, err);
    if (f == nullptr) return false;
    bool ok = true;
    {
        // The inner block destroys the writer before the file is closed, on the error path too.
        PngWriter w;
        w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        if (w.png != nullptr) w.info = png_create_info_struct(w.png);
        if (w.png == nullptr || w.info == nullptr) {
            ok = false;
        } else if (setjmp(png_jmpbuf(w.png))) {
            // An error in any libpng call below jumps back to the setjmp and lands here.
            ok = false;
        } else {
            png_init_io(w.png, f);
            png_set_IHDR(w.png, w.info, img.width, img.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(w.png, w.info);
            png_set_invert_mono(w.png);  // 1 is a mark (black); PNG grey 0 is black
            // A width of 10 gives rows of 2 bytes.
            const size_t rb = (size_t(img.width) + 7) / 8;
            for (uint32_t y = 0; y < img.height; ++y)
                png_write_row(w.png, const_cast<png_bytep>(img.bits.data() + y * rb));
            png_write_end(w.png, nullptr);
        }
    }
    if (!ok) *err = path + ": PNG encoding failed";
    // CloseOut stands first so that the file is closed even when encoding failed.
    return CloseOut(f, path, err) && ok;
}

}  // namespace krova::inspect
