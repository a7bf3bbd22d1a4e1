// imoConfigIni: the module's own INI syntax: a scanner that moves a cursor over
// a file image without copying, the file reader that builds the image (on the
// PAL's whole-file reader), the two exported getters and the INI pass over the
// item table. The PAL's INI services are separate and not used here.
//
// Scanner steps on one image (each step moves the cursor and says whether it
// found what it looked for):
//   section search:  skip white space and ';' lines -> '[' line? -> name up to ']'
//                    on the same line, trailing blanks cut -> non-empty: found;
//                    anything else: skip the line and search on.
//   key search:      skip white space and ';' lines -> '[' line: stop (end of
//                    section) -> line with '=' after a non-empty key: found;
//                    anything else: skip the line and search on.
//   value:           from the key, the first '=' of the line, blanks after it
//                    skipped, trailing blanks cut; empty counts as absent.

#include <cstring>
#include <string_view>

#include "imoConfigInt.h"
#include "imx.h"
#include "palFile.h"
#include "palFileImage.h"
#include "palMemory.h"

namespace {

// Names asked for are compared on at most this many characters.
constexpr size_t kMaxNameLength = 32767;

// The text a null default of ConfigStringGet stands for.
constexpr const char *kMissingDefault = "!@*&()^&%%22";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

void Advance(IniCursor *cur, uint64_t n) {
    cur->p += n;
    cur->ulLeft -= n;
}

// Offset of the first line end from the cursor, or the remaining length.
uint64_t LineLength(const IniCursor *cur) {
    uint64_t n = 0;
    while (n < cur->ulLeft && !IsLineEnd(cur->p[n])) ++n;
    return n;
}

// Length of [p, p + n) without trailing blanks.
uint64_t TrimTrailingBlanks(const char *p, uint64_t n) {
    while (n > 0 && IsBlank(p[n - 1])) --n;
    return n;
}

std::string_view AskedName(const char *name) { return std::string_view(name, strnlen(name, kMaxNameLength)); }

// The next name that Seek stands the cursor on (a section header or a key of
// the current section) equal to name: 1, or 0 when Seek finds no more. An
// empty name fails at once.
template <uint64_t (*Seek)(IniCursor *)>
int32_t SeekName(IniCursor *cur, const char *name) {
    if (name == nullptr || name[0] == '\0') return 0;
    const std::string_view asked = AskedName(name);
    for (;;) {
        const uint64_t length = Seek(cur);
        if (length == 0) return 0;
        if (std::string_view(cur->p, length) == asked) return 1;
        IniTrimLine(cur);
    }
}

}  // namespace

extern "C" {

IMO_EXPORT int32_t IniTrimWhiteSpace(IniCursor *pCur) {
    uint64_t n = 0;
    while (n < pCur->ulLeft && IsWhite(pCur->p[n])) ++n;
    Advance(pCur, n);
    return n != 0;
}

IMO_EXPORT int32_t IniTrimLine(IniCursor *pCur) {
    const uint64_t n = LineLength(pCur);
    Advance(pCur, n);
    const int32_t skipped = IniTrimWhiteSpace(pCur);
    return n != 0 || skipped;
}

IMO_EXPORT int32_t IniTrimComment(IniCursor *pCur) {
    int32_t moved = IniTrimWhiteSpace(pCur);
    while (pCur->ulLeft != 0 && pCur->p[0] == ';') {
        IniTrimLine(pCur);
        moved = 1;
    }
    return moved;
}

IMO_EXPORT uint64_t IniSeekSection(IniCursor *pCur) {
    for (;;) {
        IniTrimComment(pCur);
        if (pCur->ulLeft == 0) return 0;
        if (pCur->p[0] == '[') {
            const uint64_t lineLength = LineLength(pCur);
            uint64_t start = 1;
            while (start < lineLength && IsBlank(pCur->p[start])) ++start;
            const void *close = std::memchr(pCur->p + start, ']', lineLength - start);
            if (close != nullptr) {
                const uint64_t nameLength =
                    TrimTrailingBlanks(pCur->p + start, static_cast<const char *>(close) - (pCur->p + start));
                if (nameLength != 0) {
                    Advance(pCur, start);
                    return nameLength;
                }
            }
        }
        // Not a header: the line is passed over. The cursor stands on a
        // non-white character, so this always moves.
        IniTrimLine(pCur);
    }
}

IMO_EXPORT int32_t IniSeekSectionName(IniCursor *pCur, const char *pName) {
    return SeekName<IniSeekSection>(pCur, pName);
}

IMO_EXPORT uint64_t IniSeekKey(IniCursor *pCur) {
    for (;;) {
        IniTrimComment(pCur);
        if (pCur->ulLeft == 0 || pCur->p[0] == '[') return 0;
        const uint64_t lineLength = LineLength(pCur);
        const void *equals = std::memchr(pCur->p, '=', lineLength);
        if (equals != nullptr) {
            const uint64_t keyLength = TrimTrailingBlanks(pCur->p, static_cast<const char *>(equals) - pCur->p);
            if (keyLength != 0) return keyLength;
        }
        IniTrimLine(pCur);
    }
}

IMO_EXPORT int32_t IniSeekKeyName(IniCursor *pCur, const char *pName) { return SeekName<IniSeekKey>(pCur, pName); }

IMO_EXPORT uint64_t IniSeekValue(IniCursor *pCur) {
    const uint64_t lineLength = LineLength(pCur);
    const void *equals = std::memchr(pCur->p, '=', lineLength);
    if (equals == nullptr) return 0;
    uint64_t start = static_cast<uint64_t>(static_cast<const char *>(equals) - pCur->p) + 1;
    while (start < lineLength && IsBlank(pCur->p[start])) ++start;
    const uint64_t valueLength = TrimTrailingBlanks(pCur->p + start, lineLength - start);
    if (valueLength == 0) return 0;
    Advance(pCur, start);
    return valueLength;
}

IMO_EXPORT int32_t IniFileRead(const char *pPath, char **ppImage, uint64_t *pulLength) {
    static const char kFn[] = "IniFileRead";
    if (pPath == nullptr) {
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not open file; pIniFile: %s; err: %d", "(null)", PAL_FILE_ERR_INVALID);
        return 0;
    }
    // Read on until the size is reached or the file ends (a file may shrink
    // after its size was taken), and build the image from the bytes read.
    pal::FileImage file = pal::FileImageRead(pPath, nullptr, 2, pal::FileImageReads::kToEnd);
    switch (file.step) {
    case pal::FileImageStep::kDone: break;
    case pal::FileImageStep::kOpen:
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not open file; pIniFile: %s; err: %d", pPath, file.err);
        return 0;
    case pal::FileImageStep::kSize:
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not get file size; pIniFile: %s; err: %d", pPath, file.err);
        return 0;
    case pal::FileImageStep::kAlloc:
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not allocate %ld bytes for file", static_cast<long>(file.size + 2));
        return 0;
    case pal::FileImageStep::kRead:
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not read %ld bytes from file; pIniFile: %s; iErr: %d",
                    static_cast<long>(file.size), pPath, file.err);
        return 0;
    }
    char *image = reinterpret_cast<char *>(file.data);
    image[file.read] = '\n';
    image[file.read + 1] = '\0';
    *ppImage = image;
    *pulLength = file.read + 1;
    return 1;
}

}  // extern "C"

namespace {

// The value of key in section of one file image, as a span into the image.
bool ImageValueFind(const char *image, uint64_t length, const char *section, const char *key, std::string_view *value) {
    IniCursor cur{image, length};
    if (!IniSeekSectionName(&cur, section)) return false;
    IniTrimLine(&cur);
    if (!IniSeekKeyName(&cur, key)) return false;
    const uint64_t valueLength = IniSeekValue(&cur);
    if (valueLength == 0) return false;
    *value = std::string_view(cur.p, valueLength);
    return true;
}

void TextCopy(char *out, uint64_t outSize, std::string_view text) {
    if (out == nullptr || outSize == 0) return;
    const uint64_t n = text.size() < outSize - 1 ? text.size() : outSize - 1;
    if (n != 0) std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The image of the whole file, freed when it goes out of scope.
struct FileImage {
    char *data = nullptr;
    uint64_t length = 0;
    bool read = false;

    explicit FileImage(const char *path) { read = IniFileRead(path, &data, &length) != 0; }
    ~FileImage() {
        if (data != nullptr) PalFree(data);
    }
    FileImage(const FileImage &) = delete;
    FileImage &operator=(const FileImage &) = delete;

    bool Find(const char *section, const char *key, std::string_view *value) const {
        return read && ImageValueFind(data, length, section, key, value);
    }
};

}  // namespace

extern "C" {

IMO_EXPORT int32_t ConfigIntGet(const char *pFile, const char *pSection, const char *pKey, int32_t *piValue) {
    const FileImage image(pFile);
    std::string_view value;
    const bool found = image.Find(pSection, pKey, &value);
    const uint32_t number = found ? imo::ConfigExprEval(value) : 0x7FFFFFFFu;
    if (piValue != nullptr) *piValue = static_cast<int32_t>(number);
    return found ? 1 : 0;
}

IMO_EXPORT int32_t ConfigStringGet(const char *pFile, const char *pSection, const char *pKey, char *pOut,
                                   uint64_t ulOutSize, const char *pDefault) {
    const FileImage image(pFile);
    std::string_view value;
    if (image.Find(pSection, pKey, &value)) {
        TextCopy(pOut, ulOutSize, value);
        return 1;
    }
    TextCopy(pOut, ulOutSize, pDefault != nullptr ? pDefault : kMissingDefault);
    return 0;
}

IMO_EXPORT int32_t ImoConfigApplyINI(const char *pFile, const char *pSection, ImoConfig *pConfig) {
    using namespace imo;
    if (pFile == nullptr || pFile[0] == '\0') {
        ImxLogEvent(IMO_LOG_WARNING, "ImoConfigApplyINI", "NULL or zero-length .INI file name");
        return 0;
    }
    // The file is read once; every row is looked up in that one image, which is
    // what a getter call per row would see of an unchanged file.
    const FileImage image(pFile);
    IniCursor cur{image.data, image.length};
    if (!image.read || !IniSeekSectionName(&cur, pSection)) {
        ImxLogEvent(IMO_LOG_WARNING, "ImoConfigApplyINI",
                    ".INI file does not contain given section; filename: %s, section: %s", pFile,
                    pSection != nullptr ? pSection : "(null)");
        return 0;
    }
    for (const ImoConfigItem &item : ConfigItems) {
        bool applied = false;
        std::string_view value;
        const bool found = image.Find(pSection, item.key, &value);
        if (item.handler != nullptr) {
            if (found) {
                char scratch[IMO_CONFIG_PATH_SIZE];
                TextCopy(scratch, sizeof scratch, value);
                applied = item.handler(pConfig, &item, scratch) != 0;
            }
        } else if (item.type != kConfigText) {
            if (found) {
                if (ConfigStoreInt(pConfig, &item, ConfigExprEval(value))) {
                    applied = true;
                } else {
                    ImxLogEvent(IMO_LOG_ERROR, "ImoConfigApplyINI", "Cannot handle integer of size %d",
                                static_cast<int>(item.width));
                }
            }
        } else if (found) {
            // The getter's 260-byte scratch text bounds the value first.
            const std::string_view scratch = value.substr(0, IMO_CONFIG_PATH_SIZE - 1);
            ConfigStoreText(pConfig, &item, scratch);
            applied = true;
        }
        ConfigLogValue("ImoConfigApplyINI", pConfig, &item, applied);
    }
    return 1;
}

}  // extern "C"
