// imoConfigOem: the driver's private settings handed over at document begin,
// in one of two forms told apart by content: the OEM string (NUL-terminated
// key=value entries with the INI keys) and the packed 906-byte OEM record.
// Both readers only read the block, and only within its length.

#include <cstring>
#include <string_view>

#include "imoConfigInt.h"
#include "imx.h"

namespace {

// The entry of key in an OEM string block: its value as a span up to the
// entry's NUL. The block must end in NUL (checked by the caller).
bool OemEntryFind(const char *keyText, const char *block, uint64_t length, std::string_view *value) {
    // Answered before the view is built, because constructing a string_view from a null pointer is
    // undefined. A null key therefore counts as not found.
    if (keyText == nullptr) return false;
    const std::string_view key(keyText);
    uint64_t pos = 0;
    // The walk goes entry by entry, and an empty entry (two NULs in a row) does not end it: it
    // only advances pos by one. The first matching entry wins when a key occurs twice.
    while (pos < length) {
        const char *at = block + pos;
        const uint64_t entryLength = strnlen(at, length - pos);
        const std::string_view entry(at, entryLength);
        // The size test keeps entry[key.size()] in range, and the '=' test keeps a key from
        // matching a longer one that starts with it: "modelName" does not match "modelNameX=1".
        // "modelName=" does match and yields an empty value.
        if (entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 && entry[key.size()] == '=') {
            *value = entry.substr(key.size() + 1);
            return true;
        }
        // The extra 1 steps over the NUL. For the 8 bytes "a=1", NUL, "b=2", NUL, pos goes 0, 4, 8
        // and the loop ends.
        pos += entryLength + 1;
    }
    return false;
}

// The zero test must come before the index, since length - 1 would wrap. The final NUL ensures
// that even the last entry is terminated inside the block.
bool OemStringBlockValid(const void *block, uint64_t length) {
    return block != nullptr && length != 0 && static_cast<const char *>(block)[length - 1] == '\0';
}

// Little-endian fields of the OEM record by offset.
uint32_t Le32(const uint8_t *p, uint64_t offset) {
    // Built byte by byte, so the offset needs no alignment and the host's byte order does not
    // matter. Each byte is widened to unsigned first, because shifting a promoted int left by 24
    // could reach the sign bit.
    return static_cast<uint32_t>(p[offset]) | static_cast<uint32_t>(p[offset + 1]) << 8 |
           static_cast<uint32_t>(p[offset + 2]) << 16 | static_cast<uint32_t>(p[offset + 3]) << 24;
}
// The 16 bits are taken as signed: bytes FE FF give 0xFFFE, which is -2. The caller has already
// checked that both bytes lie within the block.
int16_t Le16(const uint8_t *p, uint64_t offset) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[offset] | p[offset + 1] << 8));
}

// The OEM record layout, offsets from the start of the block.
constexpr uint64_t kOemColorFormat = 232;    // 4: dwColorFormat
constexpr uint64_t kOemScreening = 236;      // 2: sScreening
constexpr uint64_t kOemTextBlock = 238;      // 64: dwTextOption, black flag, 56 not read
constexpr uint64_t kOemImageBlock = 302;     // 64: dwImageOption, black flag, 56 not read
constexpr uint64_t kOemGraphicsBlock = 366;  // 64: dwGraphicsOption, black flag, 56 not read
constexpr uint64_t kOemGeneralBlock = 430;   // 64: dwGeneralOption, black flag, 56 not read
constexpr uint64_t kOemProfile = 494;        // 2: sProfile
constexpr uint64_t kOemProfileName = 496;    // 200: profile_name
constexpr uint64_t kOemScreen = 696;         // 2: sScreen
constexpr uint64_t kOemScreenName = 698;     // 200: screen_name
constexpr uint64_t kOemXResolution = 898;    // 2: sXResolution
constexpr uint64_t kOemYResolution = 900;    // 2: sYResolution
constexpr uint64_t kOemContrast = 902;       // 2: sContrast
constexpr uint64_t kOemBrightness = 904;     // 2: sBrightness
// The reader asks for all 64 bytes of a block before it uses the first 8.
constexpr uint64_t kOemOptionBlockSize = 64;
constexpr uint64_t kOemNameSize = 200;
static_assert(kOemBrightness + 2 == IMO_OEM_RECORD_SIZE, "the OEM record ends after sBrightness");
static_assert(kOemTextBlock + kOemOptionBlockSize == kOemImageBlock &&
                  kOemImageBlock + kOemOptionBlockSize == kOemGraphicsBlock &&
                  kOemGraphicsBlock + kOemOptionBlockSize == kOemGeneralBlock &&
                  kOemGeneralBlock + kOemOptionBlockSize == kOemProfile,
              "the four option blocks follow each other");
static_assert(kOemProfileName + kOemNameSize == kOemScreen && kOemScreenName + kOemNameSize == kOemXResolution,
              "each name fills the room up to the next field");

// A name of the record: up to its first NUL or its 200th byte, terminated here.
struct OemName {
    // One byte longer than the record's field, so that a name filling all 200 bytes without a NUL
    // can still be terminated.
    char ac[kOemNameSize + 1];
    OemName(const uint8_t *p, uint64_t offset) {
        const char *name = reinterpret_cast<const char *>(p + offset);
        const size_t n = strnlen(name, kOemNameSize);
        std::memcpy(ac, name, n);
        ac[n] = '\0';
    }
};

// Cuts the name to fieldSize - 1 characters; fieldSize must be at least 1, or the subtraction
// would wrap. Bytes after the new terminator keep their earlier content.
void OemNameStore(char *field, size_t fieldSize, const OemName &name) {
    const size_t n = strnlen(name.ac, fieldSize - 1);
    std::memcpy(field, name.ac, n);
    field[n] = '\0';
}

}  // namespace

extern "C" {

// Only the presence of a modelName entry counts; its value is not examined. A block that is null,
// empty or does not end in NUL gives 0, which sends ImoConfigApplyOEM to the record reader.
IMO_EXPORT int32_t ImoOemDataStyleString(const void *pBlock, uint64_t ulLength) {
    if (!OemStringBlockValid(pBlock, ulLength)) return 0;
    std::string_view value;
    return OemEntryFind("modelName", static_cast<const char *>(pBlock), ulLength, &value) ? 1 : 0;
}

// Returns 1 when the key is present, even with a null piValue, so it also serves as a presence
// test. On 0, *piValue is left untouched, and callers rely on that to keep their initial value.
IMO_EXPORT int32_t ImoStringOemDataInt(const char *pKey, const void *pBlock, uint64_t ulLength, int32_t *piValue) {
    if (!OemStringBlockValid(pBlock, ulLength)) return 0;
    std::string_view value;
    if (!OemEntryFind(pKey, static_cast<const char *>(pBlock), ulLength, &value)) return 0;
    if (piValue != nullptr) *piValue = static_cast<int32_t>(imo::ConfigExprEval(value));
    return 1;
}

IMO_EXPORT int32_t ImoStringOemDataString(const char *pKey, const void *pBlock, uint64_t ulLength, char *pDest,
                                          uint64_t ulDestSize) {
    if (!OemStringBlockValid(pBlock, ulLength)) return 0;
    std::string_view value;
    if (!OemEntryFind(pKey, static_cast<const char *>(pBlock), ulLength, &value)) return 0;
    if (pDest != nullptr && ulDestSize != 0) {
        // A fixed-width field: the value, then NULs up to the size.
        const uint64_t n = value.size() < ulDestSize ? value.size() : ulDestSize;
        if (n != 0) std::memcpy(pDest, value.data(), n);
        // With a size of 8, "abc" becomes three characters and five NULs, while a value of 8 or
        // more characters leaves no terminator. Callers that need a C string must therefore set
        // the last byte themselves.
        std::memset(pDest + n, 0, ulDestSize - n);
    }
    return 1;
}

IMO_EXPORT void ImoConfigApplyStringOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig) {
    using namespace imo;
    int32_t ignore = 0;
    // Read before the rows, so the string can decide about itself: ignoreOem=0 clears a flag set
    // earlier and lets the rows apply. Without the key, the earlier flag stands.
    if (ImoStringOemDataInt("ignoreOem", pBlock, ulLength, &ignore)) pConfig->bIgnoreOEM = ignore;
    if (pConfig->bIgnoreOEM != 0) {
        ImxLogEvent(IMO_LOG_WARNING, "ImoConfigApplyStringOEM", "bIgnoreOEM is TRUE, ignoring this OEM data");
        return;
    }
    // Each row searches the whole block again, so the order of entries in the string does not
    // matter; the order of ConfigItems decides which field is written first.
    for (const ImoConfigItem &item : ConfigItems) {
        bool applied = false;
        if (item.handler != nullptr) {
            char scratch[IMO_CONFIG_PATH_SIZE];
            if (ImoStringOemDataString(item.key, pBlock, ulLength, scratch, sizeof scratch)) {
                // A value that fills scratch arrives without a NUL, and the handler expects
                // terminated text.
                scratch[sizeof scratch - 1] = '\0';
                // The mark follows the handler's answer, not the presence of the key. With the key
                // missing, the handler is not called at all.
                applied = item.handler(pConfig, &item, scratch) != 0;
            }
        } else if (item.type == kConfigText) {
            char *field = reinterpret_cast<char *>(ConfigField(pConfig, &item));
            applied = ImoStringOemDataString(item.key, pBlock, ulLength, field, item.width) != 0;
            // Needed when the value fills the field. It also runs when the key is missing, where
            // it does not alter a text already terminated within the field.
            field[item.width - 1] = '\0';
        } else if (item.width == 1 || item.width == 2) {
            // The narrow fields take the temporary in every case, so a key
            // missing from the string sets them to 0.
            int32_t value = 0;
            applied = ImoStringOemDataInt(item.key, pBlock, ulLength, &value) != 0;
            // A row reset to 0 by a missing key is still logged as not applied.
            ConfigStoreInt(pConfig, &item, static_cast<uint32_t>(value));
        } else if (item.width == 4) {
            int32_t value = 0;
            // Unlike the narrow fields, a 4-byte field keeps its earlier value when the key is
            // missing.
            if (ImoStringOemDataInt(item.key, pBlock, ulLength, &value)) {
                ConfigStoreInt(pConfig, &item, static_cast<uint32_t>(value));
                applied = true;
            }
        } else {
            ImxLogEvent(IMO_LOG_ERROR, "ImoConfigApplyStringOEM", "Cannot handle integer of size %d",
                        static_cast<int>(item.width));
        }
        ConfigLogValue("ImoConfigApplyStringOEM", pConfig, &item, applied);
    }
}

IMO_EXPORT void ImoConfigApplyStructOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig) {
    constexpr const char *kOp = "ImoConfigApplyStructOEM";
    // This reader only warns and carries on, whereas the string reader stops when the flag is set.
    if (pConfig->bIgnoreOEM != 0) {
        ImxLogEvent(IMO_LOG_WARNING, kOp, "Applying OEM datato config even though bIgnoreOEM is TRUE!");
    }
    // A null block passed to ImoConfigApplyOEM ends here, because the string test answers 0 for
    // it.
    if (pBlock == nullptr) return;
    const uint8_t *p = static_cast<const uint8_t *>(pBlock);
    // Each field or block is applied only when the length covers its end;
    // reading stops at the first one it does not.
    if (ulLength < kOemColorFormat + 4) return;
    const uint32_t colorFormat = Le32(p, kOemColorFormat);
    pConfig->uFormat = colorFormat;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "dwColorFormat=%08X -> uFormat=%08X", colorFormat, colorFormat);

    // A block of 237 bytes shows the rule: the colour format ends at 236 and is stored, sScreening
    // ends at 238 and is not.
    if (ulLength < kOemScreening + 2) return;
    const int16_t sScreening = Le16(p, kOemScreening);
    // Only 2 has an effect. Other values leave bErrDiff as it was, so this reader can switch it on
    // but not off.
    if (sScreening == 2) pConfig->bErrDiff = 1;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "sScreening=%hd -> bUseErrDiff=%d", sScreening, pConfig->bErrDiff);

    struct OptionBlock {
        uint64_t offset;
        int object;
        const char *format;
    };
    // Rows must stay in ascending offset order, because the loop returns from the whole function
    // at the first block the length does not cover.
    static constexpr OptionBlock kBlocks[] = {
        {kOemTextBlock, OCM_OBJECT_TEXT, "dwTextOption=%d,%d -> uIntent=%d, bK=%d"},
        {kOemImageBlock, OCM_OBJECT_IMAGE, "dwImageOption=%d,%d -> uIntent=%d, bK=%d"},
        {kOemGraphicsBlock, OCM_OBJECT_GRAPHICS, "dwGraphicsOption=%d,%d -> uIntent=%d, bK=%d"},
        {kOemGeneralBlock, OCM_OBJECT_IMAGE_GRAY, "dwGeneralOption=%d,%d -> uIntent=%d, bK=%d"},
    };
    for (const OptionBlock &block : kBlocks) {
        if (ulLength < block.offset + kOemOptionBlockSize) return;
        const int32_t option = static_cast<int32_t>(Le32(p, block.offset));
        const int32_t black = static_cast<int32_t>(Le32(p, block.offset + 4));
        // The mask keeps the intent within 0 to 3: an option of 5 is stored as 1, and -1 as 3. The
        // black flag is stored unmasked.
        pConfig->uIntents[block.object] = static_cast<uint32_t>(option) & 3u;
        pConfig->bK[block.object] = black;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        ImxLogEvent(IMO_LOG_TRACE, kOp, block.format, option, black, option & 3, black);
#pragma GCC diagnostic pop
    }

    // Flag and name are checked together, so a record that ends between them changes neither bCmm
    // nor cProfile.
    if (ulLength < kOemProfileName + kOemNameSize) return;
    const int16_t sProfile = Le16(p, kOemProfile);
    if (sProfile == 2) {
        const OemName name(p, kOemProfileName);
        // The name is stored as it stands, without the resource directory that the PPD reader puts
        // before relative names.
        OemNameStore(pConfig->cProfile, sizeof pConfig->cProfile, name);
        pConfig->bCmm = 1;
        ImxLogEvent(IMO_LOG_TRACE, kOp, "sProfile=%hd, profile_name=%s -> bCmm=%d, cProfile=%s", sProfile, name.ac, 1,
                    pConfig->cProfile);
    } else {
        // 1 turns bCmm off; values other than 1 and 2 turn it on and leave cProfile alone.
        pConfig->bCmm = sProfile == 1 ? 0 : 1;
        ImxLogEvent(IMO_LOG_TRACE, kOp, "sProfile=%hd,  -> bCmm=%d", sProfile, pConfig->bCmm);
    }

    if (ulLength < kOemScreenName + kOemNameSize) return;
    const int16_t sScreen = Le16(p, kOemScreen);
    if (sScreen == 1) {
        const OemName name(p, kOemScreenName);
        OemNameStore(pConfig->cHalftone, sizeof pConfig->cHalftone, name);
        ImxLogEvent(IMO_LOG_TRACE, kOp, "sScreen=%hd, screen_name=%s -> cHalftone=%s", sScreen, name.ac,
                    pConfig->cHalftone);
    }

    if (ulLength < kOemXResolution + 2) return;
    const int16_t sXResolution = Le16(p, kOemXResolution);
    // The X value goes into both axes first, so a record that ends before sYResolution gets equal
    // resolutions. With 600 and then 300, the result is cx 600 and cy 300.
    pConfig->szDpi.cx = sXResolution;
    pConfig->szDpi.cy = sXResolution;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "sXResolution=%hd  -> szDpi.cx=%ld, szDpi.cy=%ld", sXResolution,
                static_cast<long>(pConfig->szDpi.cx), static_cast<long>(pConfig->szDpi.cy));

    if (ulLength < kOemYResolution + 2) return;
    const int16_t sYResolution = Le16(p, kOemYResolution);
    pConfig->szDpi.cy = sYResolution;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "sYResolution=%hd  -> szDpi.cx=%ld, szDpi.cy=%ld", sYResolution,
                static_cast<long>(pConfig->szDpi.cx), static_cast<long>(pConfig->szDpi.cy));

    if (ulLength < kOemContrast + 2) return;
    const int16_t sContrast = Le16(p, kOemContrast);
    pConfig->sContrast = sContrast;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "sContrast=%hd", sContrast);

    // Needs the full 906 bytes. A longer block is accepted too, and its extra bytes are not read.
    if (ulLength < kOemBrightness + 2) return;
    const int16_t sBrightness = Le16(p, kOemBrightness);
    pConfig->sBrightness = sBrightness;
    ImxLogEvent(IMO_LOG_TRACE, kOp, "sBrightness=%hd", sBrightness);
}

// A record is taken for a string only if its last byte is NUL and one of its NUL-separated pieces
// starts with "modelName=".
IMO_EXPORT void ImoConfigApplyOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig) {
    if (ImoOemDataStyleString(pBlock, ulLength)) {
        ImoConfigApplyStringOEM(pBlock, ulLength, pConfig);
    } else {
        ImoConfigApplyStructOEM(pBlock, ulLength, pConfig);
    }
}

}  // extern "C"
