// imoConfig: the configuration record's defaults, the item table that drives
// every reader, the symbol table and evaluator of configuration expressions,
// the special item handlers and the value log. The readers themselves live in
// imoConfigIni, imoConfigPpd and imoConfigOem.

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "imoConfigInt.h"
#include "imoFormat.h"
#include "imx.h"

// Gives a configuration record its starting values and holds the shared tools that turn setting
// text into its fields. A row of ConfigItems ties a key to the byte offset and width of a field,
// and the INI pass walks the rows in order, so a later row works on what an earlier one left
// behind. Integer text goes through ConfigExprEval, which ORs numbers and ImoUtilSymtab names into
// 32 bits, and then through ConfigStoreInt; other text goes to ConfigStoreText. Rows that need
// more than a plain store name a handler, which returns 1 when it applied the value and 0
// otherwise. ConfigLogValue then prints the field as it stands, marked by that result.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "fields are filled through their low bytes, which lead on little-endian targets");

// Assigns only the fields named here and leaves the rest as they are, so it counts on a
// zero-filled record. It must run before the readers, since it would overwrite what they applied.
void ImoConfigDefaultsSet(ImoConfig *config) {
    config->szDpi.cx = 600;
    config->szDpi.cy = 600;
    config->bCmm = 1;
    // A "caps" entry replaces the low 32 bits of this word instead of adding to them, so an entry
    // meant to keep these defaults has to name them again.
    config->ulCaps = IMO_CAPS_REPEAT_SHEET | IMO_CAPS_REPEAT_DOC | IMO_CAPS_SMART_COLLATE;
    config->uFeedEdge = IMO_FEEDEDGE_SHORT;
    config->ucDuplexMode = IMO_DUPLEX_MODE_ROTATED;
    config->uCompression = 4;  // LZW in the TIFF dump's compression map
    config->uIntents[OCM_OBJECT_IMAGE] = OCM_INTENT_PERCEPTUAL;
    config->uIntents[OCM_OBJECT_TEXT] = OCM_INTENT_SATURATION;
    config->uIntents[OCM_OBJECT_GRAPHICS] = OCM_INTENT_SATURATION;
    config->uIntents[OCM_OBJECT_IMAGE_GRAY] = OCM_INTENT_PERCEPTUAL;
    config->bK[OCM_OBJECT_TEXT] = 1;
    config->bK[OCM_OBJECT_IMAGE_GRAY] = 1;
    config->bUseCw = 1;
    // Stored explicitly even though the state starts zero-filled.
    config->uTransMode = 0;
    config->uEncoding = 0;
    config->bK[OCM_OBJECT_IMAGE] = 0;
    config->bK[OCM_OBJECT_GRAPHICS] = 0;
    config->bCheckTonerSave = 0;
}

namespace imo {

namespace {

// ConfigStoreInt and ConfigLogValue treat U and S rows alike; only T takes another path.
constexpr ConfigItemType U = kConfigUnsigned;
constexpr ConfigItemType S = kConfigSigned;
constexpr ConfigItemType T = kConfigText;

// Offset and width come from the field itself, so a row follows a change of the field's type. A
// numeric field that grows to 8 bytes no longer passes ItemsWellFormed and needs IMO_ITEM4.
#define IMO_ITEM(type, name, field, key) \
    ImoConfigItem { type, name, offsetof(ImoConfig, field), sizeof(ImoConfig::field), key, nullptr, nullptr, nullptr }
// Fields of 64 bits whose rows carry only the low 32 bits.
#define IMO_ITEM4(type, name, field, key) \
    ImoConfigItem { type, name, offsetof(ImoConfig, field), 4, key, nullptr, nullptr, nullptr }

}  // namespace

// The rows in reader order. "resourceDir" leads so that PPD profile and
// halftone names see a directory from the same pass; "caps" and "options" come
// before the rows that adjust single bits of the same words.
constexpr ImoConfigItem ConfigItems[kConfigItemCount] = {
    IMO_ITEM(T, "cRscDir", cRscDir, "resourceDir"),
    {S, "szDpi.cx", offsetof(ImoConfig, szDpi.cx), 4, "dpi.x", nullptr, "Resolution", ConfigHandleResolution},
    {S, "szDpi.cy", offsetof(ImoConfig, szDpi.cy), 4, "dpi.y", nullptr, "Resolution", ConfigHandleResolution},
    IMO_ITEM(U, "bCmm", bCmm, "cmm"),
    IMO_ITEM(U, "uFormat", uFormat, "format"),
    IMO_ITEM4(U, "ulCaps", ulCaps, "caps"),
    {U, "ulCaps (Trimming)", offsetof(ImoConfig, ulCaps), 4, "trim", ConfigHandleTrim, nullptr, nullptr},
    IMO_ITEM(U, "uFeedEdge", uFeedEdge, "feededge"),
    IMO_ITEM(U, "ucDuplexMode", ucDuplexMode, "duplexMode"),
    IMO_ITEM4(U, "ulMediaFlags", ulMediaFlags, "mediaFlags"),
    IMO_ITEM4(U, "ulOptions", ulOptions, "options"),
    {U, "ulOptions (Tag Plane)", offsetof(ImoConfig, ulOptions), 4, "tagPlane", ConfigHandleTagPlane, nullptr, nullptr},
    IMO_ITEM4(U, "ulManDuplexFlags", ulManDuplexFlags, "manDuplexFlags"),
    IMO_ITEM(S, "sManDuplexBin", sManDuplexBin, "manDuplexBin"),
    IMO_ITEM(S, "sContrast", sContrast, "contrast"),
    IMO_ITEM(S, "sBrightness", sBrightness, "brightness"),
    IMO_ITEM(U, "bErrDiff", bErrDiff, "errDiff"),
    IMO_ITEM(U, "uTransMode", uTransMode, "transMode"),
    IMO_ITEM(U, "uTransROP", uTransROP, "transModeROP"),
    IMO_ITEM(U, "uBrushScaleDpi", uBrushScaleDpi, "brushScaleDpi"),
    IMO_ITEM(U, "uPenScaleDpi", uPenScaleDpi, "penScaleDpi"),
    IMO_ITEM(U, "uCompression", uCompression, "compression"),
    IMO_ITEM(U, "uEncoding", uEncoding, "encoding"),
    IMO_ITEM(U, "uIntents[OCM_OBJECT_IMAGE]", uIntents[OCM_OBJECT_IMAGE], "intentImage"),
    IMO_ITEM(U, "uIntents[OCM_OBJECT_TEXT]", uIntents[OCM_OBJECT_TEXT], "intentText"),
    IMO_ITEM(U, "uIntents[OCM_OBJECT_GRAPHICS]", uIntents[OCM_OBJECT_GRAPHICS], "intentGraphics"),
    IMO_ITEM(U, "uIntents[OCM_OBJECT_IMAGE_GRAY]", uIntents[OCM_OBJECT_IMAGE_GRAY], "intentImageGray"),
    IMO_ITEM(U, "bK[OCM_OBJECT_IMAGE]", bK[OCM_OBJECT_IMAGE], "preserveKImage"),
    IMO_ITEM(U, "bK[OCM_OBJECT_TEXT]", bK[OCM_OBJECT_TEXT], "preserveKText"),
    IMO_ITEM(U, "bK[OCM_OBJECT_GRAPHICS]", bK[OCM_OBJECT_GRAPHICS], "preserveKGraphics"),
    IMO_ITEM(U, "bK[OCM_OBJECT_IMAGE_GRAY]", bK[OCM_OBJECT_IMAGE_GRAY], "preserveKImageGray"),
    IMO_ITEM(T, "cHalftone", cHalftone, "halftone"),
    IMO_ITEM(T, "cProfile", cProfile, "profile"),
    IMO_ITEM(U, "bIgnWcs", bIgnWcs, "ignoreWCS"),
    IMO_ITEM(U, "bIgnoreOEM", bIgnoreOEM, "ignoreOem"),
    IMO_ITEM(U, "bSaveTiffs", bSaveTiffs, "saveTiffs"),
    IMO_ITEM(U, "bEmbedProfile", bEmbedProfile, "embedProfile"),
    IMO_ITEM(S, "iQuality", iQuality, "quality"),
    IMO_ITEM(T, "cMedia", cMedia, "media"),
    IMO_ITEM(T, "cCmmModule", cCmmModule, "cmmModule"),
    IMO_ITEM(U, "bUseCw", bUseCw, "useColorworlds"),
    IMO_ITEM(S, "iData1", iData1, "data1"),
    IMO_ITEM(S, "iData2", iData2, "data2"),
    IMO_ITEM(S, "iData3", iData3, "data3"),
    IMO_ITEM(S, "iData4", iData4, "data4"),
    IMO_ITEM(U, "bRasterTrapping", bRasterTrapping, "rasterTrapping"),
    IMO_ITEM(S, "iDigit1", iDigit1, "Digit1"),
    IMO_ITEM(S, "iDigit2", iDigit2, "Digit2"),
    IMO_ITEM(S, "iDigit3", iDigit3, "Digit3"),
    IMO_ITEM(S, "iDigit4", iDigit4, "Digit4"),
    IMO_ITEM(S, "iDigit5", iDigit5, "Digit5"),
    IMO_ITEM(S, "iATDigit1", iATDigit1, "ATDigit1"),
    IMO_ITEM(S, "iATDigit2", iATDigit2, "ATDigit2"),
    IMO_ITEM(S, "iATDigit3", iATDigit3, "ATDigit3"),
    IMO_ITEM(U, "bSecureCode", bSecureCode, "SecureCode"),
    IMO_ITEM(U, "bAccountTrack", bAccountTrack, "AccountTrack"),
    IMO_ITEM(U, "bCheckTonerSave", bCheckTonerSave, "TonerSave"),
    IMO_ITEM(U, "bCollate", bCollate, "Collate"),
};

#undef IMO_ITEM
#undef IMO_ITEM4

// clang-format off
#define IMO_SYM(name) ImoSymbol { #name, static_cast<uint32_t>(name) }
// clang-format on

// The names an expression may use, searched in order; the first match counts.
constexpr ImoSymbol ImoUtilSymtab[kSymbolCount + 1] = {
    // Feed edge.
    IMO_SYM(IMO_FEEDEDGE_EITHER),
    IMO_SYM(IMO_FEEDEDGE_SHORT),
    IMO_SYM(IMO_FEEDEDGE_LONG),
    // Capabilities.
    IMO_SYM(IMO_CAPS_TRIM_BAND_TO_CONTENT),
    IMO_SYM(IMO_CAPS_TRIM_BAND),
    IMO_SYM(IMO_CAPS_TRIM_AREA),
    IMO_SYM(IMO_CAPS_TRIM_PAGE),
    IMO_SYM(IMO_CAPS_REPEAT_SHEET),
    IMO_SYM(IMO_CAPS_REPEAT_DOC),
    IMO_SYM(IMO_CAPS_OPT_GRAY),
    IMO_SYM(IMO_CAPS_HETERO_BANDING),
    IMO_SYM(IMO_CAPS_BAND_SKIP),
    IMO_SYM(IMO_CAPS_OPT_BW),
    IMO_SYM(IMO_CAPS_TRIM_SIDE_TO_CONTENT),
    IMO_SYM(IMO_CAPS_TRIM_SIDE_TO_PRINTABLE),
    IMO_SYM(IMO_CAPS_MANUAL_DUPLEX),
    IMO_SYM(IMO_CAPS_TRIM_LEFT),
    IMO_SYM(IMO_CAPS_TRIM_RIGHT),
    IMO_SYM(IMO_CAPS_TRIM_TOP),
    IMO_SYM(IMO_CAPS_TRIM_BOTTOM),
    IMO_SYM(IMO_CAPS_TRIM_ALIGN),
    IMO_SYM(IMO_CAPS_BAND_HEIGHT),
    IMO_SYM(IMO_CAPS_TRIM_OVERRIDE),
    IMO_SYM(IMO_CAPS_ORIENTED_MEDIA),
    IMO_SYM(IMO_CAPS_SMART_COLLATE),
    // Media.
    IMO_SYM(IMO_MEDIA_MIRRORED),
    IMO_SYM(IMO_MEDIA_ROTATE180),
    // Transparency.
    IMO_SYM(IMO_TRANSPARENCY_MODE_MASK),
    IMO_SYM(IMO_TRANSPARENCY_MODE_BLEND),
    IMO_SYM(IMO_TRANSPARENCY_MODE_ROP),
    // Overstrike percentage.
    IMO_SYM(IMO_OVERSTRIKE_PCT_DEFAULT),
    IMO_SYM(IMO_OVERSTRIKE_PCT_MIN),
    IMO_SYM(IMO_OVERSTRIKE_PCT_MAX),
    // Duplex.
    IMO_SYM(IMO_DUPLEX_MODE_NORMAL),
    IMO_SYM(IMO_DUPLEX_MODE_ROTATED),
    // Manual duplex.
    IMO_SYM(IMO_MANUAL_DUPLEX_REVERSE),
    IMO_SYM(IMO_MANUAL_DUPLEX_REV_FRONTS),
    IMO_SYM(IMO_MANUAL_DUPLEX_REV_BACKS),
    IMO_SYM(IMO_MANUAL_DUPLEX_BIN),
    // Options.
    IMO_SYM(IMO_OPTION_BRUSH_SCALE),
    IMO_SYM(IMO_OPTION_IMAGE_HINTS),
    IMO_SYM(IMO_OPTION_PEN_SCALE),
    IMO_SYM(IMO_OPTION_THINLINE_HINTS),
    IMO_SYM(IMO_OPTION_SIDE_ORDER),
    IMO_SYM(IMO_OPTION_SIDE_MEDIA_OVERRIDE),
    IMO_SYM(IMO_OPTION_APPDATA_HINTS),
    IMO_SYM(IMO_OPTION_PRINT_TICKETS),
    IMO_SYM(IMO_OPTION_TAG2),
    IMO_SYM(IMO_OPTION_TAG4),
    IMO_SYM(IMO_OPTION_COLLECT_INSETS),
    IMO_SYM(IMO_OPTION_TAG24),
    IMO_SYM(IMO_OPTION_INTERFACE_LOGGING),
    // Pixel formats: colour parts, grey parts, black, tags and the difference flag.
    IMO_SYM(OCM_FORMAT_COLOR_NONE),
    IMO_SYM(OCM_FORMAT_COLOR_BGR24),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24P),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24_B),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24P_B),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24_24),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24_24_B),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24P_24),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24P_24_B),
    IMO_SYM(OCM_FORMAT_COLOR_RGB32),
    IMO_SYM(OCM_FORMAT_COLOR_BGR32),
    IMO_SYM(OCM_FORMAT_COLOR_RGB24K1),
    IMO_SYM(OCM_FORMAT_COLOR_K1RGB24),
    IMO_SYM(OCM_FORMAT_COLOR_RGB48),
    IMO_SYM(OCM_FORMAT_COLOR_CMY24),
    IMO_SYM(OCM_FORMAT_COLOR_CMY24P_HI),
    IMO_SYM(OCM_FORMAT_COLOR_CMY6),
    IMO_SYM(OCM_FORMAT_COLOR_CMY3),
    IMO_SYM(OCM_FORMAT_COLOR_CMY9),
    IMO_SYM(OCM_FORMAT_COLOR_CMY12),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK32),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK32P_HI),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK16),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK12),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK8),
    IMO_SYM(OCM_FORMAT_COLOR_C4M4Y2K2),
    IMO_SYM(OCM_FORMAT_COLOR_C2M2Y2K1),
    IMO_SYM(OCM_FORMAT_COLOR_C2M2Y1K1),
    IMO_SYM(OCM_FORMAT_COLOR_CcMmYK6),
    IMO_SYM(OCM_FORMAT_COLOR_KCMYcm6),
    IMO_SYM(OCM_FORMAT_COLOR_KCMY4),
    IMO_SYM(OCM_FORMAT_COLOR_KB2),
    IMO_SYM(OCM_FORMAT_COLOR_KG2),
    IMO_SYM(OCM_FORMAT_COLOR_KR2),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK4),
    IMO_SYM(OCM_FORMAT_COLOR_KCMY32P_HI),
    IMO_SYM(OCM_FORMAT_COLOR_KCMYCM48P_HI),
    IMO_SYM(OCM_FORMAT_COLOR_CMYK64),
    IMO_SYM(OCM_FORMAT_COLOR_CIELAB24),
    IMO_SYM(OCM_FORMAT_GRAY_NONE),
    IMO_SYM(OCM_FORMAT_GRAY8_HI),
    IMO_SYM(OCM_FORMAT_GRAY8_LO),
    IMO_SYM(OCM_FORMAT_GRAY8_8_HI),
    IMO_SYM(OCM_FORMAT_GRAY8_HI_B),
    IMO_SYM(OCM_FORMAT_GRAY8_8_HI_B),
    IMO_SYM(OCM_FORMAT_GRAY4),
    IMO_SYM(OCM_FORMAT_GRAY3),
    IMO_SYM(OCM_FORMAT_GRAY2),
    IMO_SYM(OCM_FORMAT_GRAY1),
    IMO_SYM(OCM_FORMAT_GRAY16_HI),
    IMO_SYM(OCM_FORMAT_GRAY16_LO),
    IMO_SYM(OCM_FORMAT_BLACK1),
    IMO_SYM(OCM_FORMAT_TAG_NONE),
    IMO_SYM(OCM_FORMAT_TAG24),
    IMO_SYM(OCM_FORMAT_TAG4),
    IMO_SYM(OCM_FORMAT_TAG2),
    IMO_SYM(OCM_FORMAT_FLAG_DIFF),
    // Intents.
    IMO_SYM(OCM_INTENT_PERCEPTUAL),
    IMO_SYM(OCM_INTENT_SATURATION),
    IMO_SYM(OCM_INTENT_FORCE_OFF),
    IMO_SYM(OCM_INTENT_COLORIMETRIC),
    // Truth values.
    ImoSymbol{"TRUE", 1},
    ImoSymbol{"FALSE", 0},
    // End of the table.
    ImoSymbol{nullptr, 0},
};

#undef IMO_SYM

namespace {

// Compile-time checks of the tables against their rules.
constexpr bool NamesEqual(const char *a, const char *b) {
    // Stops at the first difference or at the end of a. The characters reached are then equal only
    // if both strings ended together: "TAG2" against "TAG24" stops at the terminator against '4'
    // and is unequal. Neither string is read past its end.
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Compares each name with those after it. A repeated name would leave its later row unreachable,
// because the lookup stops at the first match.
constexpr bool SymbolNamesUnique() {
    for (size_t i = 0; i < kSymbolCount; ++i) {
        // Rows missing from the initializer are zero-filled, so a kSymbolCount larger than the
        // list shows up here as a null name.
        if (ImoUtilSymtab[i].name == nullptr) return false;
        for (size_t j = i + 1; j < kSymbolCount; ++j) {
            if (NamesEqual(ImoUtilSymtab[i].name, ImoUtilSymtab[j].name)) return false;
        }
    }
    // ConfigExprEval has no count to go by and stops only at this nameless row; without it the
    // search would run off the table.
    return ImoUtilSymtab[kSymbolCount].name == nullptr;
}
static_assert(SymbolNamesUnique(), "every symbol has a unique name and the table ends with a nameless row");

// A row missing from the list is zero-filled and fails on its null key, so kConfigItemCount has to
// agree with the table. Integer widths are held to the three sizes that ConfigStoreInt and
// ConfigLogValue handle.
constexpr bool ItemsWellFormed() {
    for (const ImoConfigItem &item : ConfigItems) {
        if (item.key == nullptr || item.name == nullptr) return false;
        if (item.type == kConfigText) {
            // A text field needs room for at least one character and the terminator.
            if (item.width < 2) return false;
        } else if (item.width != 1 && item.width != 2 && item.width != 4) {
            return false;
        }
        if (item.offset + item.width > sizeof(ImoConfig)) return false;
    }
    // Pins the directory row to the front, so that a reordering which moves it fails to compile.
    return NamesEqual(ConfigItems[0].key, "resourceDir");
}
static_assert(ItemsWellFormed(), "rows name fields inside the record with a width the readers can handle");

// Tabs and commas do not separate. A tab stays in its token, where the number parser skips it at
// the front, but a name with a tab attached matches no symbol.
bool IsSeparator(char c) { return c == '|' || c == ' '; }

// White space as the C library's number parsers skip it.
bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// 99 lies above every base used here, so one comparison with the base ends a number at punctuation
// as well as at a letter or digit too large for it. The letters run up to 35, so 'g' (16) already
// ends a hex number.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// An unsigned number with automatic base from the start of the token, as the C
// library reads one: leading white space, an optional sign, 0x/0X for hex, a
// leading 0 for octal; the longest valid prefix counts; overflow saturates; a
// '-' negates modulo 2^64.
IMO_WRAPS uint64_t ParseUnsignedAuto(std::string_view token) {
    size_t i = 0;
    while (i < token.size() && IsCSpace(token[i])) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < token.size() && token[i] == '0') {
        // The prefix counts only when a hex digit follows. "0x" alone or "0xg" falls to the octal
        // branch, which reads the 0 and stops at the 'x', giving 0.
        if (i + 2 < token.size() && (token[i + 1] == 'x' || token[i + 1] == 'X') && DigitValue(token[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            // The leading 0 is not skipped but read as the first octal digit. "010" gives 8, and
            // "08" gives 0 because 8 is no octal digit.
            base = 8;
        }
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < token.size(); ++i) {
        const int digit = DigitValue(token[i]);
        if (digit >= static_cast<int>(base)) break;
        // Tests before multiplying whether value * base + digit would pass UINT64_MAX. In base 10
        // with value 1844674407370955161, a digit 5 still fits exactly, while for a digit 6 the
        // limit drops to 1844674407370955160 and the flag is set.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) overflow = true;
        // After an overflow this wraps, which does no harm because the flag stays set and decides
        // the result.
        value = value * base + static_cast<uint64_t>(digit);
    }
    // Comes before the sign, so an overflowing number with a '-' also gives UINT64_MAX.
    if (overflow) return UINT64_MAX;
    return negative ? (0 - value) : value;
}

}  // namespace

// ORs the tokens of the text together, so order and repeats do not matter: "2 | 0x10" gives 0x12,
// and so does "0x10 2 2". Names that are not in the table add nothing and raise no error, and
// empty text gives 0. Callers therefore cannot tell an unknown name from a real 0.
uint32_t ConfigExprEval(std::string_view text) {
    uint32_t result = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !IsSeparator(text[i])) ++i;
        // An empty token arises only when separators run up to the end of the text.
        if (i == start) break;
        const std::string_view token = text.substr(start, i - start);
        // Only the low 32 bits are kept. "-1" becomes 0xFFFFFFFF, as does a saturated number,
        // while 4294967296 becomes 0 and is then looked up as a name.
        const uint32_t number = static_cast<uint32_t>(ParseUnsignedAuto(token));
        // Zero can mean a written 0 or a token that does not start with a number, so both go on to
        // the name search; a plain "0" matches nothing there and adds nothing. A token with a
        // numeric prefix never reaches the names: "24abc" counts as 24.
        if (number != 0) {
            result |= number;
            continue;
        }
        for (const ImoSymbol *sym = ImoUtilSymtab; sym->name != nullptr; ++sym) {
            // The whole token must match, including case, so "true" is not TRUE.
            if (token == sym->name) {
                result |= sym->value;
                break;
            }
        }
    }
    return result;
}

// Serves both resolution rows from the same text, each row taking its own part. For "600x1200" the
// szDpi.cx row stores 600 and the szDpi.cy row stores 1200; for "600" both store 600. Text that is
// null or does not begin with a nonzero number leaves the record unchanged and returns 0. Base 0
// means that a leading 0 reads as octal, so "0600" is 384.
int32_t ConfigHandleResolution(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue) {
    if (pValue == nullptr) return 0;
    char *end = nullptr;
    const long long first = std::strtoll(pValue, &end, 0);
    if (first == 0) return 0;
    // The row is told apart by its name text, so renaming it in ConfigItems needs the same change
    // here. Any other name is taken as the vertical row.
    if (std::strcmp(pItem->name, "szDpi.cx") == 0) {
        pConfig->szDpi.cx = first;
        return 1;
    }
    // The first number is stored before looking for a second, so "600x" or "600x0" still leaves
    // 600 here.
    pConfig->szDpi.cy = first;
    if (end != nullptr && (*end == 'x' || *end == 'X')) {
        const long long second = std::strtoll(end + 1, nullptr, 0);
        if (second != 0) pConfig->szDpi.cy = second;
    }
    return 1;
}

// Sets the trimming bits from a level: 0 clears all three, 1 leaves page alone, 2 sets area
// without band, and 3 adds band. Levels 2 and 3 keep the coarser bits already present. The rest of
// the word is untouched, so what the "caps" row stored survives. Returns 0 when the bits already
// fit the level or the value is refused.
int32_t ConfigHandleTrim(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue) {
    // The masks are 64 bits wide so that their complements keep the upper half of ulCaps; the
    // complement of a 32-bit unsigned mask would widen with zeros and clear it.
    constexpr uint64_t kBand = IMO_CAPS_TRIM_BAND;
    constexpr uint64_t kArea = IMO_CAPS_TRIM_AREA;
    constexpr uint64_t kPage = IMO_CAPS_TRIM_PAGE;
    const uint32_t value = pValue != nullptr ? ConfigExprEval(pValue) : 0;
    uint64_t &caps = pConfig->ulCaps;
    switch (value) {
    case 0:
        // Null or empty text also evaluates to 0 and so clears the bits.
        if ((caps & (kBand | kArea | kPage)) == 0) return 0;
        caps &= ~(kBand | kArea | kPage);
        return 1;
    case 1:
        // All three bits are compared, since level 1 holds only when page is set and both finer
        // bits are clear.
        if ((caps & (kBand | kArea | kPage)) == kPage) return 0;
        caps = (caps & ~(kBand | kArea)) | kPage;
        return 1;
    case 2:
        // The page bit is left out of the test because this level neither sets nor clears it.
        if ((caps & (kBand | kArea)) == kArea) return 0;
        caps = (caps & ~kBand) | kArea;
        return 1;
    case 3:
        if ((caps & kBand) != 0) return 0;
        caps |= kBand;
        return 1;
    default:
        ImxLogEvent(IMO_LOG_ERROR, "ConfigHandleTrim", "%s is not a valid value for %s",
                    pValue != nullptr ? pValue : "<null>", pItem->name);
        return 0;
    }
}

// Chooses one of the tag formats by its number, 2, 4 or 24, and keeps at most that one tag bit.
// The result tells only whether the chosen bit was newly set. Any other nonzero value is logged
// and changes nothing.
int32_t ConfigHandleTagPlane(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue) {
    constexpr uint64_t kTags = IMO_OPTION_TAG2 | IMO_OPTION_TAG4 | IMO_OPTION_TAG24;
    const uint32_t value = pValue != nullptr ? ConfigExprEval(pValue) : 0;
    uint64_t bit = 0;
    switch (value) {
    // Unlike trim level 0, this does not clear anything: tag bits set through the "options" row
    // stay.
    case 0: return 0;
    case 2: bit = IMO_OPTION_TAG2; break;
    case 4: bit = IMO_OPTION_TAG4; break;
    case 24: bit = IMO_OPTION_TAG24; break;
    default:
        ImxLogEvent(IMO_LOG_ERROR, "ConfigHandleTagPlane", "%s is not a valid value for %s",
                    pValue != nullptr ? pValue : "<null>", pItem->name);
        return 0;
    }
    uint64_t &options = pConfig->ulOptions;
    const bool wasSet = (options & bit) != 0;
    // Clears the tag bits other than the chosen one. With TAG2 and TAG4 both set and a value of 4,
    // TAG2 goes and TAG4 stays.
    options &= ~(kTags & ~bit);
    if (wasSet) return 0;
    options |= bit;
    return 1;
}

// Prints what the record holds now, not the text that was read, so a row without a mark shows the
// default or earlier value still in force. For 64-bit fields with 4-byte rows only the low half
// appears.
void ConfigLogValue(const char *pOperation, const ImoConfig *pConfig, const ImoConfigItem *pItem, bool bApplied) {
    const int mark = bApplied ? '*' : ' ';
    const uint8_t *field = ConfigField(pConfig, pItem);
    if (pItem->type == kConfigText) {
        // The field is terminated by every reader; one filled by other means
        // is shown up to its width from a terminated copy.
        const char *text = reinterpret_cast<const char *>(field);
        // One byte more than the longest copy below, which leaves room for the terminator.
        char acCut[IMO_CONFIG_PATH_SIZE + 1];
        const size_t len = strnlen(text, pItem->width);
        // A length equal to the width means that no terminator was found inside the field, so
        // printing it directly would read on into the next one.
        if (len == pItem->width) {
            const size_t n = len < IMO_CONFIG_PATH_SIZE ? len : IMO_CONFIG_PATH_SIZE;
            std::memcpy(acCut, text, n);
            acCut[n] = '\0';
            text = acCut;
        }
        ImxLogEvent(IMO_LOG_TRACE, pOperation, "%c%s=\"%s\"", mark, pItem->name, text);
        return;
    }
    switch (pItem->width) {
    case 1: {
        const uint8_t v = field[0];
        // The cast to a signed type of the field's own width makes the sign right: a byte 0xFF
        // prints as "FF (-1)", where the plain value would show 255.
        ImxLogEvent(IMO_LOG_TRACE, pOperation, "%c%s=%02X (%d)", mark, pItem->name, static_cast<unsigned>(v),
                    static_cast<int>(static_cast<int8_t>(v)));
        return;
    }
    case 2: {
        uint16_t v;
        // Copied through memcpy because the field is reached as a byte pointer; this needs no
        // alignment and breaks no aliasing rule.
        std::memcpy(&v, field, sizeof v);
        ImxLogEvent(IMO_LOG_TRACE, pOperation, "%c%s=%04X (%d)", mark, pItem->name, static_cast<unsigned>(v),
                    static_cast<int>(static_cast<int16_t>(v)));
        return;
    }
    case 4: {
        uint32_t v;
        std::memcpy(&v, field, sizeof v);
        ImxLogEvent(IMO_LOG_TRACE, pOperation, "%c%s=%08X (%d)", mark, pItem->name, v, static_cast<int32_t>(v));
        return;
    }
    default:
        ImxLogEvent(IMO_LOG_ERROR, pOperation, " %s: Cannot handle %d-byte integral type", pItem->name,
                    static_cast<int>(pItem->width));
        return;
    }
}

// Stores as many low bytes of the value as the row is wide and drops the rest, so 0x1FF in a
// one-byte field becomes 0xFF. Negative numbers survive the cut: "-5" evaluates to 0xFFFFFFFB,
// whose low two bytes 0xFFFB read as -5 in a signed 16-bit field. For another width it returns
// false and writes nothing.
bool ConfigStoreInt(ImoConfig *config, const ImoConfigItem *item, uint32_t value) {
    uint8_t *field = ConfigField(config, item);
    switch (item->width) {
    case 1: {
        const uint8_t v = static_cast<uint8_t>(value);
        std::memcpy(field, &v, sizeof v);
        return true;
    }
    case 2: {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(field, &v, sizeof v);
        return true;
    }
    // In a 64-bit field this fills the low half only; the upper four bytes keep their earlier
    // content.
    case 4: std::memcpy(field, &value, sizeof value); return true;
    default: return false;
    }
}

// Cuts the text to the field and always terminates it. Empty text therefore clears the field,
// while bytes behind the new terminator keep their old content. The view itself need not be
// terminated, so a span inside a file image can be passed.
void ConfigStoreText(ImoConfig *config, const ImoConfigItem *item, std::string_view text) {
    // Without this check width - 1 would wrap to a huge limit and the copy would run past the
    // field.
    if (item->width == 0) return;
    char *field = reinterpret_cast<char *>(ConfigField(config, item));
    // One byte is held back for the terminator: ten characters for a field of 8 are stored as
    // seven and a '\0'.
    const size_t n = text.size() < item->width - 1 ? text.size() : item->width - 1;
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (n != 0) std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace imo
