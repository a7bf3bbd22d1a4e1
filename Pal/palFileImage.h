// palFileImage: reading a whole file into a PAL heap block through the PAL file
// layer: INI images, resource files and the debug dump's profile files.
#pragma once

#include <cstdint>
#include <cwchar>

namespace pal {

// The step of FileImageRead that failed, kDone when none did.
enum class FileImageStep : uint8_t { kDone, kOpen, kSize, kAlloc, kRead };

// How the bytes are read. kToEnd reads until the file ends: a file that shrank
// gives fewer bytes, a partial read is continued, a read error fails. kOnce
// makes one read call that must bring every byte; anything less fails.
enum class FileImageReads : uint8_t { kToEnd, kOnce };

struct FileImage {
    uint8_t *data = nullptr;  // size + extra bytes (PalFree); null unless step is kDone
    uint64_t size = 0;        // the size the file layer gave
    uint64_t read = 0;        // bytes read into data
    int32_t err = 0;          // the failing call's error, 12 for the allocation, 0 for a short single read
    FileImageStep step = FileImageStep::kDone;
};

// Opens path (or wide when path is null) for reading, sizes it, allocates size
// + extra bytes, reads and closes the file. On failure nothing stays
// allocated and the file is closed.
FileImage FileImageRead(const char *path, const wchar_t *wide, uint64_t extra, FileImageReads reads);

}  // namespace pal
