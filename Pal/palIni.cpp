// palIni: the PAL's own INI getters. Each call reads the file into an image
// (the bytes, a line feed, a NUL), finds section, key and value with the
// scanner below and releases the image; nothing is kept between calls.
#include "palIni.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "palFileImage.h"
#include "palMemory.h"

namespace {

// Cursor over the image: the scan moves position and length together.
struct IniCursor {
    const char *pStart;
    const char *p;
    uint64_t ulLeft;
};

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsEol(char c) { return c == '\n' || c == '\r'; }

void Advance(IniCursor &cur, uint64_t n) {
    cur.p += n;
    cur.ulLeft -= n;
}

// Skips white space, empty lines and whole comment lines.
void IniTrimComment(IniCursor &cur) {
    for (;;) {
        while (cur.ulLeft && IsWhite(*cur.p)) Advance(cur, 1);
        if (!cur.ulLeft || *cur.p != ';') return;
        while (cur.ulLeft && !IsEol(*cur.p)) Advance(cur, 1);
    }
}

// Skips the rest of the current line.
void IniTrimLine(IniCursor &cur) {
    while (cur.ulLeft && !IsEol(*cur.p)) Advance(cur, 1);
}

// Length of the current line from the cursor.
uint64_t LineLength(const IniCursor &cur) {
    uint64_t n = 0;
    while (n < cur.ulLeft && !IsEol(cur.p[n])) ++n;
    return n;
}

std::string_view TrimRight(const char *p, uint64_t n) {
    while (n && IsBlank(p[n - 1])) --n;
    return {p, n};
}

// Finds the header [name] from the start of the image; the cursor then stands
// after the header line.
bool IniSeekSectionName(IniCursor &cur, std::string_view name) {
    if (name.empty()) return false;
    // The cursor stands at the image start on entry.
    for (;;) {
        IniTrimComment(cur);
        if (!cur.ulLeft) return false;
        if (*cur.p == '[') {
            uint64_t len = LineLength(cur);
            const char *q = cur.p + 1;
            const char *end = cur.p + len;
            while (q < end && IsBlank(*q)) ++q;
            const char *close = static_cast<const char *>(std::memchr(q, ']', static_cast<size_t>(end - q)));
            if (close != nullptr) {
                std::string_view found = TrimRight(q, static_cast<uint64_t>(close - q));
                if (!found.empty() && found == name) {
                    IniTrimLine(cur);
                    return true;
                }
            }
        }
        IniTrimLine(cur);
    }
}

// Finds the key in the current section and its value. Returns 0 with the value
// span, PAL_INI_NOT_FOUND or PAL_INI_NO_VALUE.
int32_t IniSeekKeyValue(IniCursor &cur, std::string_view key, std::string_view *pValue) {
    if (key.empty()) return PAL_INI_NOT_FOUND;
    for (;;) {
        IniTrimComment(cur);
        if (!cur.ulLeft || *cur.p == '[') return PAL_INI_NOT_FOUND;
        uint64_t len = LineLength(cur);
        const char *eq = static_cast<const char *>(std::memchr(cur.p, '=', static_cast<size_t>(len)));
        if (*cur.p != '=' && eq != nullptr) {
            std::string_view found = TrimRight(cur.p, static_cast<uint64_t>(eq - cur.p));
            if (found == key) {
                const char *v = eq + 1;
                const char *end = cur.p + len;
                while (v < end && IsBlank(*v)) ++v;
                if (v == end) return PAL_INI_NO_VALUE;
                *pValue = TrimRight(v, static_cast<uint64_t>(end - v));
                return 0;
            }
        }
        IniTrimLine(cur);
    }
}

// Reads the file and finds section, key and value. On success the caller owns
// *ppImage (PalFree); on a file error no image is returned.
int32_t Lookup(const char *pPath, const char *pSection, const char *pKey, uint8_t **ppImage, std::string_view *pValue) {
    pal::FileImage image = pal::FileImageRead(pPath, nullptr, 2, pal::FileImageReads::kToEnd);
    *ppImage = image.data;
    if (image.data == nullptr) return image.err;
    uint64_t ulRead = image.read;
    (*ppImage)[ulRead] = '\n';
    (*ppImage)[ulRead + 1] = '\0';
    IniCursor cur{reinterpret_cast<const char *>(*ppImage), reinterpret_cast<const char *>(*ppImage), ulRead + 1};
    if (!IniSeekSectionName(cur, pSection ? pSection : "")) return PAL_INI_NOT_FOUND;
    return IniSeekKeyValue(cur, pKey ? pKey : "", pValue);
}

void CopyCut(char *pText, uint64_t ulSize, std::string_view s) {
    if (ulSize == 0) return;  // no room even for the terminator
    uint64_t n = s.size() < ulSize - 1 ? s.size() : ulSize - 1;
    std::memcpy(pText, s.data(), static_cast<size_t>(n));
    pText[n] = '\0';
}

bool IsFileError(int32_t iCode) { return iCode != 0 && iCode != PAL_INI_NOT_FOUND && iCode != PAL_INI_NO_VALUE; }

}  // namespace

extern "C" {

int32_t PalIniFileGetInt(const char *pPath, const char *pSection, const char *pKey, int32_t *piValue,
                         const PalIniSymbol *pSymbols, const int32_t *piDefault) {
    uint8_t *pImage = nullptr;
    std::string_view value;
    int32_t iCode = Lookup(pPath, pSection, pKey, &pImage, &value);
    if (IsFileError(iCode)) return iCode;
    if (iCode != 0) {
        if (piDefault != nullptr) *piValue = *piDefault;
        PalFree(pImage);
        return iCode;
    }
    // The value ends in place; the image is ours, so the byte after it may change.
    char *pText = const_cast<char *>(value.data());
    pText[value.size()] = '\0';
    if (pSymbols == nullptr) {
        *piValue = static_cast<int32_t>(std::strtol(pText, nullptr, 10));
    } else {
        uint32_t uResult = 0;
        char *pSave = nullptr;  // reentrant: safe next to other threads
        for (char *pTok = strtok_r(pText, "| ", &pSave); pTok != nullptr; pTok = strtok_r(nullptr, "| ", &pSave)) {
            auto n = static_cast<uint32_t>(std::strtoul(pTok, nullptr, 0));
            if (n != 0) {
                uResult |= n;
                continue;
            }
            for (const PalIniSymbol *pSym = pSymbols; pSym->pName != nullptr; ++pSym)
                if (std::strcmp(pSym->pName, pTok) == 0) {
                    uResult |= static_cast<uint32_t>(pSym->ulValue);
                    break;
                }
        }
        *piValue = static_cast<int32_t>(uResult);
    }
    PalFree(pImage);
    return 0;
}

int32_t PalIniFileGetString(const char *pPath, const char *pSection, const char *pKey, char *pText, uint64_t ulSize,
                            const char *pDefault) {
    uint8_t *pImage = nullptr;
    std::string_view value;
    int32_t iCode = Lookup(pPath, pSection, pKey, &pImage, &value);
    if (IsFileError(iCode)) return iCode;
    if (iCode == 0)
        CopyCut(pText, ulSize, value);
    else if (pDefault != nullptr)
        CopyCut(pText, ulSize, pDefault);
    PalFree(pImage);
    return iCode;
}

int32_t PalIniFileGetStringAlloc(const char *pPath, const char *pSection, const char *pKey, char **ppText) {
    uint8_t *pImage = nullptr;
    std::string_view value;
    int32_t iCode = Lookup(pPath, pSection, pKey, &pImage, &value);
    if (IsFileError(iCode)) return iCode;
    if (iCode == 0) {
        auto *pCopy = static_cast<char *>(PalAlloc(value.size() + 1));
        if (pCopy != nullptr) {
            std::memcpy(pCopy, value.data(), value.size());
            pCopy[value.size()] = '\0';
            *ppText = pCopy;
        }
    }
    PalFree(pImage);
    return iCode;
}

int32_t PalIniFileSectionExists(const char *pPath, const char *pSection) {
    pal::FileImage image = pal::FileImageRead(pPath, nullptr, 2, pal::FileImageReads::kToEnd);
    if (image.data == nullptr) return 0;
    uint8_t *pImage = image.data;
    uint64_t ulRead = image.read;
    pImage[ulRead] = '\n';
    pImage[ulRead + 1] = '\0';
    IniCursor cur{reinterpret_cast<const char *>(pImage), reinterpret_cast<const char *>(pImage), ulRead + 1};
    bool bFound = IniSeekSectionName(cur, pSection ? pSection : "");
    PalFree(pImage);
    return bFound ? 1 : 0;
}

}  // extern "C"
