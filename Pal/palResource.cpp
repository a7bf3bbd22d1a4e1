// palResource: resource files by section and number or by name, read whole
// into a PAL heap block through the PAL file layer (paths: palResourcePath.h).
// Also owns the whole-file reader shared with the PAL INI getters and the
// debug dump's profile loading (palFileImage.h).
#include "palResource.h"

#include <cwchar>

#include "palFile.h"
#include "palFileImage.h"
#include "palMemory.h"
#include "palResourcePath.h"

namespace pal {

// Reads a whole file into one PAL heap block and serves the four resource loaders built on it.
// Each loader builds a path on its stack, turns an unusable one away through Refuse and hands the
// rest to Load, which runs FileImageRead and copies its outcome to the caller's pointers. A failed
// read records both an error and the step it stopped at, and the handle is closed on every path
// once open. On success the block passes to the caller, who gives it back through
// PalResourceUnload.
FileImage FileImageRead(const char *path, const wchar_t *wide, uint64_t extra, FileImageReads reads) {
    FileImage image;
    int64_t file = PAL_FILE_INVALID_HANDLE;
    image.err =
        path != nullptr ? PalFileOpenA(path, PAL_FILE_FLAG_READ, &file) : PalFileOpenW(wide, PAL_FILE_FLAG_READ, &file);
    if (image.err != 0) {
        image.step = FileImageStep::kOpen;
        return image;
    }
    image.err = PalFileSize(file, &image.size);
    if (image.err != 0) {
        image.step = FileImageStep::kSize;
        PalFileClose(file);
        return image;
    }
    // The extra bytes lie behind the file's content and are left unfilled here.
    auto *data = static_cast<uint8_t *>(PalAlloc(image.size + extra));
    if (data == nullptr) {
        image.err = PAL_FILE_ERR_NO_MEMORY;
        image.step = FileImageStep::kAlloc;
        PalFileClose(file);
        return image;
    }
    if (reads == FileImageReads::kOnce) {
        image.err = PalFileRead(file, data, image.size, &image.read);
        // A short single read leaves err at 0, so only step tells the caller that it failed.
        if (image.err == 0 && image.read != image.size) image.step = FileImageStep::kRead;
    } else {
        // Each pass asks for the remainder only: with size 10 and a first read of 6, the next asks
        // for 4 bytes at data + 6.
        while (image.read < image.size) {
            uint64_t now = 0;
            image.err = PalFileRead(file, data + image.read, image.size - image.read, &now);
            if (image.err != 0) break;
            if (now == 0) break;  // the file shrank: keep what was read
            image.read += now;
        }
    }
    PalFileClose(file);
    if (image.err != 0) image.step = FileImageStep::kRead;
    // Tests step rather than err, so that a short single read also frees the block.
    if (image.step != FileImageStep::kDone) {
        PalFree(data);
        return image;
    }
    image.data = data;
    return image;
}

}  // namespace pal

namespace {

int32_t Load(const char *path, const wchar_t *wide, void **data, uint64_t *size) {
    pal::FileImage image = pal::FileImageRead(path, wide, 0, pal::FileImageReads::kToEnd);
    *data = image.data;
    // Reports the bytes read, not the size asked at open, as the two differ when the file shrank;
    // a read that failed midway gives 0.
    if (size != nullptr) *size = image.data != nullptr ? image.read : 0;
    return image.err;
}

// Leaves the outputs as a failed load does, without touching the file layer.
int32_t Refuse(void **data, uint64_t *size) {
    *data = nullptr;
    if (size != nullptr) *size = 0;
    return PAL_FILE_ERR_TOO_SMALL;
}

}  // namespace

extern "C" {

int32_t PalResourceLoadIntA(const char *pBaseDir, const char *, const char *pSection, int32_t iNumber, void **ppData,
                            uint64_t *pulSize) {
    char path[PAL_RESOURCE_PATH_MAX + 2];
    // A null base, section "a" and number 7 give "./a/resource007.dat", so n is 19.
    int n = pal::ResourcePathNumbered(path, sizeof path, pBaseDir, pSection, iNumber);
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(path, nullptr, ppData, pulSize);
}

int32_t PalResourceLoadIntW(const wchar_t *pBaseDir, const wchar_t *, const wchar_t *pSection, int32_t iNumber,
                            void **ppData, uint64_t *pulSize) {
    wchar_t path[PAL_RESOURCE_PATH_MAX + 2];
    int n = pal::ResourcePathNumbered(path, sizeof path / sizeof path[0], pBaseDir, pSection, iNumber);
    // A path one character over the limit still fits the buffer and is caught by its length; a
    // longer one comes back as -1.
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(nullptr, path, ppData, pulSize);
}

int32_t PalResourceLoadStrA(const char *pBaseDir, const char *, const char *pSection, const char *pName, void **ppData,
                            uint64_t *pulSize) {
    char path[PAL_RESOURCE_PATH_MAX + 2];
    // A null name leaves a path that ends in the slash after the section.
    int n = pal::ResourcePathNamed(path, sizeof path, pBaseDir, pSection, pName);
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(path, nullptr, ppData, pulSize);
}

int32_t PalResourceLoadStrW(const wchar_t *pBaseDir, const wchar_t *, const wchar_t *pSection, const wchar_t *pName,
                            void **ppData, uint64_t *pulSize) {
    wchar_t path[PAL_RESOURCE_PATH_MAX + 2];
    // swprintf counts wide characters, so the byte size is divided by that of one element.
    int n = pal::ResourcePathNamed(path, sizeof path / sizeof path[0], pBaseDir, pSection, pName);
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(nullptr, path, ppData, pulSize);
}

void PalResourceUnload(void *pData) { PalFree(pData); }

}  // extern "C"
