// Fuzz target of the INI scanner: the input is split into a section name, a key
// name and a file image (with the line feed and NUL the file reader appends),
// then searched the way the getters search it, and walked header by header and
// key by key; the same bytes as a file then go through the INI pass and the
// getters. No step may read outside the image.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzzEngine.h"
#include "../Imo/Shared/imoConfigInt.h"

namespace {

using fuzz::EngineInstall;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    EngineInstall();
    if (size < 2) return 0;
    const size_t sectionLength = pData[0] % 16;
    const size_t keyLength = pData[1] % 16;
    if (size < 2 + sectionLength + keyLength) return 0;
    const std::string section(reinterpret_cast<const char *>(pData + 2), sectionLength);
    const std::string key(reinterpret_cast<const char *>(pData + 2 + sectionLength), keyLength);
    const uint8_t *pFile = pData + 2 + sectionLength + keyLength;
    const size_t fileLength = size - 2 - sectionLength - keyLength;

    // The image exactly as large as the reader makes it.
    std::vector<char> image(fileLength + 2);
    if (fileLength != 0) std::memcpy(image.data(), pFile, fileLength);
    image[fileLength] = '\n';
    image[fileLength + 1] = '\0';
    const uint64_t ulScanned = fileLength + 1;

    IniCursor cur{image.data(), ulScanned};
    if (IniSeekSectionName(&cur, section.c_str())) {
        IniTrimLine(&cur);
        if (IniSeekKeyName(&cur, key.c_str())) {
            const uint64_t valueLength = IniSeekValue(&cur);
            if (valueLength != 0) (void)imo::ConfigExprEval(std::string_view(cur.p, valueLength));
        }
    }

    // Walk every header and every key line of each section.
    IniCursor walk{image.data(), ulScanned};
    while (IniSeekSection(&walk) != 0) {
        IniTrimLine(&walk);
        for (;;) {
            const uint64_t keyFound = IniSeekKey(&walk);
            if (keyFound == 0) break;
            IniCursor value = walk;
            const uint64_t valueLength = IniSeekValue(&value);
            if (valueLength != 0) (void)imo::ConfigExprEval(std::string_view(value.p, valueLength));
            IniTrimLine(&walk);
        }
    }
    // The whole INI pass and the getters over the same bytes as a file.
    const int fd = memfd_create("ini", 0);
    if (fd >= 0) {
        if (fileLength == 0 || write(fd, pFile, fileLength) == static_cast<ssize_t>(fileLength)) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            ImoConfig cfg;
            std::memset(&cfg, 0, sizeof cfg);
            ImoConfigDefaultsSet(&cfg);
            (void)ImoConfigApplyINI(path, section.c_str(), &cfg);
            char text[8];
            (void)ConfigStringGet(path, section.c_str(), key.c_str(), text, sizeof text, nullptr);
            int32_t iValue = 0;
            (void)ConfigIntGet(path, section.c_str(), key.c_str(), &iValue);
        }
        close(fd);
    }

    // The expression evaluator on the whole input as one text.
    (void)imo::ConfigExprEval(std::string_view(reinterpret_cast<const char *>(pData), size));
    return 0;
}
