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
    const char *start;
    const char *p;
    uint64_t left;
};

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsEol(char c) { return c == '\n' || c == '\r'; }

void Advance(IniCursor &cur, uint64_t n) {
    cur.p += n;
    cur.left -= n;
}

// Skips white space, empty lines and whole comment lines.
void IniTrimComment(IniCursor &cur) {
    for (;;) {
        while (cur.left && IsWhite(*cur.p)) Advance(cur, 1);
        if (!cur.left || *cur.p != ';') return;
        while (cur.left && !IsEol(*cur.p)) Advance(cur, 1);
    }
}

// Skips the rest of the current line.
void IniTrimLine(IniCursor &cur) {
    while (cur.left && !IsEol(*cur.p)) Advance(cur, 1);
}

// Length of the current line from the cursor.
uint64_t LineLength(const IniCursor &cur) {
    uint64_t n = 0;
    while (n < cur.left && !IsEol(cur.p[n])) ++n;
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
        if (!cur.left) return false;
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
int32_t IniSeekKeyValue(IniCursor &cur, std::string_view key, std::string_view *value) {
    if (key.empty()) return PAL_INI_NOT_FOUND;
    for (;;) {
        IniTrimComment(cur);
        if (!cur.left || *cur.p == '[') return PAL_INI_NOT_FOUND;
        uint64_t len = LineLength(cur);
        const char *eq = static_cast<const char *>(std::memchr(cur.p, '=', static_cast<size_t>(len)));
        if (*cur.p != '=' && eq != nullptr) {
            std::string_view found = TrimRight(cur.p, static_cast<uint64_t>(eq - cur.p));
            if (found == key) {
                const char *v = eq + 1;
                const char *end = cur.p + len;
                while (v < end && IsBlank(*v)) ++v;
                if (v == end) return PAL_INI_NO_VALUE;
                *value = TrimRight(v, static_cast<uint64_t>(end - v));
                return 0;
            }
        }
        IniTrimLine(cur);
    }
}

// Reads the file and finds section, key and value. On success the caller owns
// *image (PalFree); on a file error no image is returned.
int32_t Lookup(const char *path, const char *section, const char *key, uint8_t **image, std::string_view *value) {
    pal::FileImage file = pal::FileImageRead(path, nullptr, 2, pal::FileImageReads::kToEnd);
    *image = file.data;
    if (file.data == nullptr) return file.err;
    const uint64_t read = file.read;
    (*image)[read] = '\n';
    (*image)[read + 1] = '\0';
    IniCursor cur{reinterpret_cast<const char *>(*image), reinterpret_cast<const char *>(*image), read + 1};
    if (!IniSeekSectionName(cur, section ? section : "")) return PAL_INI_NOT_FOUND;
    return IniSeekKeyValue(cur, key ? key : "", value);
}

void CopyCut(char *text, uint64_t capacity, std::string_view s) {
    if (capacity == 0) return;  // no room even for the terminator
    uint64_t n = s.size() < capacity - 1 ? s.size() : capacity - 1;
    std::memcpy(text, s.data(), static_cast<size_t>(n));
    text[n] = '\0';
}

bool IsFileError(int32_t code) { return code != 0 && code != PAL_INI_NOT_FOUND && code != PAL_INI_NO_VALUE; }

}  // namespace

extern "C" {

int32_t PalIniFileGetInt(const char *pPath, const char *pSection, const char *pKey, int32_t *piValue,
                         const PalIniSymbol *pSymbols, const int32_t *piDefault) {
    uint8_t *image = nullptr;
    std::string_view value;
    int32_t code = Lookup(pPath, pSection, pKey, &image, &value);
    if (IsFileError(code)) return code;
    if (code != 0) {
        if (piDefault != nullptr) *piValue = *piDefault;
        PalFree(image);
        return code;
    }
    // The value ends in place; the image is ours, so the byte after it may change.
    char *text = const_cast<char *>(value.data());
    text[value.size()] = '\0';
    if (pSymbols == nullptr) {
        *piValue = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    } else {
        uint32_t result = 0;
        char *save = nullptr;  // reentrant: safe next to other threads
        for (char *tok = strtok_r(text, "| ", &save); tok != nullptr; tok = strtok_r(nullptr, "| ", &save)) {
            auto n = static_cast<uint32_t>(std::strtoul(tok, nullptr, 0));
            if (n != 0) {
                result |= n;
                continue;
            }
            for (const PalIniSymbol *sym = pSymbols; sym->pName != nullptr; ++sym)
                if (std::strcmp(sym->pName, tok) == 0) {
                    result |= static_cast<uint32_t>(sym->ulValue);
                    break;
                }
        }
        *piValue = static_cast<int32_t>(result);
    }
    PalFree(image);
    return 0;
}

int32_t PalIniFileGetString(const char *pPath, const char *pSection, const char *pKey, char *pText, uint64_t ulSize,
                            const char *pDefault) {
    uint8_t *image = nullptr;
    std::string_view value;
    int32_t code = Lookup(pPath, pSection, pKey, &image, &value);
    if (IsFileError(code)) return code;
    if (code == 0)
        CopyCut(pText, ulSize, value);
    else if (pDefault != nullptr)
        CopyCut(pText, ulSize, pDefault);
    PalFree(image);
    return code;
}

int32_t PalIniFileGetStringAlloc(const char *pPath, const char *pSection, const char *pKey, char **ppText) {
    uint8_t *image = nullptr;
    std::string_view value;
    int32_t code = Lookup(pPath, pSection, pKey, &image, &value);
    if (IsFileError(code)) return code;
    if (code == 0) {
        auto *copy = static_cast<char *>(PalAlloc(value.size() + 1));
        if (copy != nullptr) {
            std::memcpy(copy, value.data(), value.size());
            copy[value.size()] = '\0';
            *ppText = copy;
        }
    }
    PalFree(image);
    return code;
}

int32_t PalIniFileSectionExists(const char *pPath, const char *pSection) {
    pal::FileImage file = pal::FileImageRead(pPath, nullptr, 2, pal::FileImageReads::kToEnd);
    if (file.data == nullptr) return 0;
    uint8_t *image = file.data;
    const uint64_t read = file.read;
    image[read] = '\n';
    image[read + 1] = '\0';
    IniCursor cur{reinterpret_cast<const char *>(image), reinterpret_cast<const char *>(image), read + 1};
    bool found = IniSeekSectionName(cur, pSection ? pSection : "");
    PalFree(image);
    return found ? 1 : 0;
}

}  // extern "C"
