// Fuzz target of the PAL INI getters: byte 0 sizes the section name, byte 1
// the key name, byte 2 the text buffer; the names follow and the rest is the
// file. Each getter reads the file by name. Besides staying within the file
// image and the buffers, the getters must agree with one another: the same
// code from every getter, the cut text a prefix of the allocated one, and a
// found key only in a section that exists.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzzText.h"
#include "palIni.h"
#include "palMemory.h"

namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "pal ini fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    if (size < 3) return 0;
    const size_t sectionLength = pData[0] % 24;
    const size_t keyLength = pData[1] % 24;
    const size_t textSize = pData[2] % 40;  // 0: no room even for the terminator
    if (size < 3 + sectionLength + keyLength) return 0;
    const char *pText = reinterpret_cast<const char *>(pData);
    const std::string section(pText + 3, sectionLength);
    const std::string key(pText + 3 + sectionLength, keyLength);
    const std::string_view file(pText + 3 + sectionLength + keyLength, size - 3 - sectionLength - keyLength);
    fuzz::MemFile ini(file);
    if (!ini.Ok()) return 0;
    const char *pPath = ini.Path();

    // Exactly sized, so a write past the given size is caught.
    std::unique_ptr<char[]> text(new char[textSize + 1]);
    std::memset(text.get(), 'x', textSize + 1);
    const int32_t codeString = PalIniFileGetString(pPath, section.c_str(), key.c_str(), text.get(), textSize, nullptr);
    if (text[textSize] != 'x') Fail("PalIniFileGetString wrote past the given size");
    char *pAlloc = nullptr;
    const int32_t codeAlloc = PalIniFileGetStringAlloc(pPath, section.c_str(), key.c_str(), &pAlloc);
    int32_t iValue = 0;
    const int32_t codeInt = PalIniFileGetInt(pPath, section.c_str(), key.c_str(), &iValue, nullptr, nullptr);
    static const PalIniSymbol kSymbols[] = {{"A", 0x1}, {"B", 0x100}, {"LONG_NAME", 0x80000000u}, {nullptr, 0}};
    const int32_t iDefault = 7;
    int32_t iFlags = 0;
    const int32_t codeFlags = PalIniFileGetInt(pPath, section.c_str(), key.c_str(), &iFlags, kSymbols, &iDefault);
    const int32_t bSection = PalIniFileSectionExists(pPath, section.c_str());

    if (codeString != codeAlloc || codeString != codeInt || codeString != codeFlags)
        Fail("the getters disagree on the code");
    if ((codeString == 0) != (pAlloc != nullptr)) Fail("PalIniFileGetStringAlloc: text and code disagree");
    if (codeString != PAL_INI_NOT_FOUND && bSection != 1) Fail("a key was found outside any existing section");
    if (codeString != 0 && codeString != PAL_INI_NOT_FOUND && codeString != PAL_INI_NO_VALUE)
        Fail("a file error on a file that exists");
    if (codeString == 0) {
        if (textSize != 0) {
            const size_t n = strnlen(text.get(), textSize);
            if (n == textSize) Fail("PalIniFileGetString: text not terminated");
            if (std::strncmp(text.get(), pAlloc, n) != 0 || (n < textSize - 1 && pAlloc[n] != '\0'))
                Fail("the cut text is not the start of the whole value");
        }
        if (std::strchr(pAlloc, '\n') != nullptr) Fail("a value runs past its line");
    } else if (iFlags != iDefault) {
        Fail("the default was not given for a missing value");
    }
    PalFree(pAlloc);
    return 0;
}
