// palBase64: base64 coding over caller-chosen tables. Owns the two alphabets and
// their inverse tables; the coder itself keeps no state and validates nothing.
#include "palBase64.h"

#include <array>

namespace {

// Converts bytes to base64 text and back, for narrow and wide characters, through templates that
// take the lookup table as an argument. The exported functions only pass the caller's table on, so
// encoder and decoder must be given tables of the same alphabet. The exported tables are literals,
// and the compiler rebuilds the inverses from the alphabet strings to check them. Output buffers
// are sized by the caller, no terminator is written, and the result is the number of elements
// produced.
constexpr char kPad = '=';

// Inverse of an alphabet for 7-bit characters; everything else maps to 0.
constexpr std::array<uint8_t, 128> Invert(const char (&alphabet)[65]) {
    std::array<uint8_t, 128> inv{};
    // Stops at 64 to leave out the string's closing NUL. As 'A' also has the value 0, a decoder
    // cannot tell it from a character outside the alphabet.
    for (int v = 0; v < 64; ++v) inv[static_cast<unsigned char>(alphabet[v]) & 127] = static_cast<uint8_t>(v);
    return inv;
}

constexpr char kStd[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from kStd only at value 63, where '_' replaces '/', the path separator.
constexpr char kFn[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+_";

template <typename Char>
uint64_t Encode(const char *table, const void *data, uint64_t length, Char *text) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint32_t n = static_cast<uint32_t>(length);
    uint64_t out = 0;
    uint32_t i = 0;
    // Three bytes become four 6-bit values: "Man" (0x4D 0x61 0x6E) gives 19, 22, 5, 46, which is
    // "TWFu". Comparing n - i instead of i + 3 keeps the unsigned test from wrapping near the top
    // of the range.
    for (; n - i >= 3; i += 3) {
        text[out++] = static_cast<Char>(table[p[i] >> 2]);
        text[out++] = static_cast<Char>(table[(p[i] & 3) << 4 | p[i + 1] >> 4]);
        text[out++] = static_cast<Char>(table[(p[i + 1] & 15) << 2 | p[i + 2] >> 6]);
        text[out++] = static_cast<Char>(table[p[i + 2] & 63]);
    }
    // One or two leftover bytes are filled up with zero bits and padded to a full group: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (n - i == 1) {
        text[out++] = static_cast<Char>(table[p[i] >> 2]);
        text[out++] = static_cast<Char>(table[(p[i] & 3) << 4]);
        text[out++] = static_cast<Char>(kPad);
        text[out++] = static_cast<Char>(kPad);
    } else if (n - i == 2) {
        text[out++] = static_cast<Char>(table[p[i] >> 2]);
        text[out++] = static_cast<Char>(table[(p[i] & 3) << 4 | p[i + 1] >> 4]);
        text[out++] = static_cast<Char>(table[(p[i + 1] & 15) << 2]);
        text[out++] = static_cast<Char>(kPad);
    }
    return out;
}

template <typename Char>
uint64_t Decode(const uint8_t *table, const Char *text, uint64_t length, void *data) {
    if (length < 4) return 0;
    uint8_t *out = static_cast<uint8_t *>(data);
    // The mask keeps the index inside the 128-entry table for any character, including negative
    // char values and wide ones. A wide 0x141 therefore reads like 'A' (0x41).
    auto value = [&](uint64_t k) -> uint32_t { return table[static_cast<uint32_t>(text[k]) & 127]; };

    // A final '=' makes the last group partial: one byte with "==", else two.
    uint64_t groups = length / 4;
    // Without padding, characters beyond the last full group are ignored: a length of 6 decodes
    // the first 4.
    uint64_t partialBytes = 0;
    if (text[length - 1] == static_cast<Char>(kPad)) {
        partialBytes = text[length - 2] == static_cast<Char>(kPad) ? 1 : 2;
        --groups;
    }
    uint64_t o = 0;
    uint64_t k = 0;
    for (uint64_t g = 0; g < groups; ++g, k += 4) {
        const uint32_t w = value(k), x = value(k + 1), y = value(k + 2), z = value(k + 3);
        // The casts drop the bits that belong to the previous byte. For "TWFu", 22 << 4 | 5 >> 2
        // is 353, cut to 97, which is 'a'.
        out[o++] = static_cast<uint8_t>(w << 2 | x >> 4);
        out[o++] = static_cast<uint8_t>(x << 4 | y >> 2);
        out[o++] = static_cast<uint8_t>(y << 6 | z);
    }
    // The padded group was taken out of the loop's count, so k now stands on it. "TWE=" yields the
    // two bytes "Ma"; with "==" the third character is not read.
    if (partialBytes) {
        const uint32_t w = value(k), x = value(k + 1);
        out[o++] = static_cast<uint8_t>(w << 2 | x >> 4);
        if (partialBytes == 2) out[o++] = static_cast<uint8_t>(x << 4 | value(k + 2) >> 2);
    }
    return o;
}

}  // namespace

// The exported tables, written out; each is checked against its alphabet at
// compile time below.
extern "C" {

// Exactly 64 characters with no closing NUL, so it must not be used as a string.
constexpr char PalBase64EncTable[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
    'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
    's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
};

constexpr char PalBase64EncFnTable[64] = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
    'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
    's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '_',
};

// Indexed by a character's low 7 bits.
constexpr uint8_t PalBase64DecTable[128] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x00
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x10
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  62, 0,  0,  0,  63,  // 0x20
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 0,  0,  0,  0,  0,  0,   // 0x30
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0,  0,  0,  0,  0,   // 0x50
    0,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 0,  0,  0,  0,  0,   // 0x70
};

// Differs from the standard inverse in two places: '_' (0x5F) maps to 63, and '/' (0x2F) falls
// back to 0.
constexpr uint8_t PalBase64DecFnTable[128] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x00
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   // 0x10
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  62, 0,  0,  0,  0,   // 0x20
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 0,  0,  0,  0,  0,  0,   // 0x30
    0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  // 0x40
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 0,  0,  0,  0,  63,  // 0x50
    0,  26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,  // 0x60
    41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 0,  0,  0,  0,  0,   // 0x70
};

}  // extern "C"

namespace {

// Compares all 128 inverse entries, not just the 64 used ones, so a stray non-zero entry also
// stops the build.
constexpr bool SameTables(const char *enc, const uint8_t *dec, const char (&alphabet)[65]) {
    const std::array<uint8_t, 128> inv = Invert(alphabet);
    for (int i = 0; i < 64; ++i)
        if (enc[i] != alphabet[i]) return false;
    for (int i = 0; i < 128; ++i)
        if (dec[i] != inv[i]) return false;
    return true;
}
static_assert(SameTables(PalBase64EncTable, PalBase64DecTable, kStd), "standard tables follow the alphabet");
static_assert(SameTables(PalBase64EncFnTable, PalBase64DecFnTable, kFn), "file-name tables follow the alphabet");

}  // namespace

extern "C" {

// pText needs four characters for every started group of three bytes: 4 bytes of data take 8
// characters.
uint64_t PalBase64EncImpl(const char *pEncTable, const void *pData, uint64_t ulLength, char *pText) {
    return Encode(pEncTable, pData, ulLength, pText);
}

// The count returned is in wide characters, not bytes.
uint64_t PalBase64EncImplW(const char *pEncTable, const void *pData, uint64_t ulLength, wchar_t *pText) {
    return Encode(pEncTable, pData, ulLength, pText);
}

// Needs a 128-entry inverse table, not the 64-character encoding table. The return value is the
// decoded byte count, 0 for text shorter than four characters.
uint64_t PalBase64DecImpl(const uint8_t *pDecTable, const char *pText, uint64_t ulLength, void *pData) {
    return Decode(pDecTable, pText, ulLength, pData);
}

uint64_t PalBase64DecImplW(const uint8_t *pDecTable, const wchar_t *pText, uint64_t ulLength, void *pData) {
    return Decode(pDecTable, pText, ulLength, pData);
}

}  // extern "C"
