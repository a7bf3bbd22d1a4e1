// palBase64_test: base64 coding in both alphabets and both character widths:
// golden examples, decoding rules for padding and stray characters, a random
// round trip, and the tables against their alphabets.
#include "palBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the base64 coders on known examples, unusual input and random data. Small wrappers give
// each call a buffer larger than its result, filled with a marker, then trim it to the returned
// length, so the tests compare plain strings and vectors. The encoders and Dec also check that the
// element just past that length still holds the marker. The last test checks the tables against
// the written-out alphabet.
std::string Enc(const char *table, const std::vector<uint8_t> &data) {
    std::string out(4 * ((data.size() + 2) / 3) + 8, '#');
    const uint64_t n = PalBase64EncImpl(table, data.data(), data.size(), out.data());
    EXPECT_EQ(out[n], '#') << "wrote past the returned length";
    out.resize(n);
    return out;
}

std::wstring EncW(const char *table, const std::vector<uint8_t> &data) {
    std::wstring out(4 * ((data.size() + 2) / 3) + 8, L'#');
    const uint64_t n = PalBase64EncImplW(table, data.data(), data.size(), out.data());
    EXPECT_EQ(out[n], L'#');
    out.resize(n);
    return out;
}

// Decoding yields at most three bytes per four characters, so text.size() + 8 leaves room for the
// marker check even when the text is empty.
std::vector<uint8_t> Dec(const uint8_t *table, const std::string &text) {
    std::vector<uint8_t> out(text.size() + 8, 0xEE);
    const uint64_t n = PalBase64DecImpl(table, text.data(), text.size(), out.data());
    EXPECT_EQ(out[n], 0xEE) << "wrote past the returned length";
    out.resize(n);
    return out;
}

std::vector<uint8_t> DecW(const uint8_t *table, const std::wstring &text) {
    std::vector<uint8_t> out(text.size() + 8, 0xEE);
    const uint64_t n = PalBase64DecImplW(table, text.data(), text.size(), out.data());
    out.resize(n);
    return out;
}

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }

TEST(PalBase64, EncodeExamples) {
    // Each row holds the bytes and their text in both alphabets. 0xFB 0xFF splits into the six-bit
    // groups 111110, 111111 and 111100, the last filled up with two zero bits: 62, 63, 60, hence
    // "+/8=" or "+_8=".
    struct Case {
        std::vector<uint8_t> data;
        const char *std;
        const char *fn;
    } cases[] = {
        {{}, "", ""},
        {Bytes("abc"), "YWJj", "YWJj"},
        {Bytes("a"), "YQ==", "YQ=="},
        {Bytes("ab"), "YWI=", "YWI="},
        {{0xFB, 0xFF}, "+/8=", "+_8="},
        {{0xFF, 0xFF, 0xFF}, "////", "____"},
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87}, "ABCDEFGH", "ABCDEFGH"},
        {Bytes("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
        {Bytes("fooba"), "Zm9vYmE=", "Zm9vYmE="},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Enc(PalBase64EncTable, c.data), c.std);
        EXPECT_EQ(Enc(PalBase64EncFnTable, c.data), c.fn);
        const std::string fn = c.fn;
        EXPECT_EQ(EncW(PalBase64EncFnTable, c.data), std::wstring(fn.begin(), fn.end()));
    }
}

TEST(PalBase64, DecodeRules) {
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"YQ==", {0x61}},
        {"YWI=", {0x61, 0x62}},
        {"YWJj", {0x61, 0x62, 0x63}},
        {"YWJjZ", {0x61, 0x62, 0x63}},  // characters beyond a multiple of four are ignored
        {"YWJjZA", {0x61, 0x62, 0x63}},
        {"YWJjYQ==", {0x61, 0x62, 0x63, 0x61}},
        {"YWI", {}},  // under four characters: nothing
        {"", {}},
        {"!!!!", {0, 0, 0}},  // outside the alphabet counts as 0
        {"Zm9vYmFy", Bytes("foobar")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dec(PalBase64DecTable, c.text), c.bytes) << c.text;
        const std::string t = c.text;
        EXPECT_EQ(DecW(PalBase64DecTable, std::wstring(t.begin(), t.end())), c.bytes) << c.text;
    }
    EXPECT_EQ(Dec(PalBase64DecFnTable, "+_8="), (std::vector<uint8_t>{0xFB, 0xFF}));
    EXPECT_EQ(Dec(PalBase64DecTable, "+/8="), (std::vector<uint8_t>{0xFB, 0xFF}));
    // The standard table gives '_' the value 0, so the groups are 62, 0, 60: 111110 000000 111100,
    // which regroups to 0xF8 0x0F.
    EXPECT_EQ(Dec(PalBase64DecTable, "+_8="), (std::vector<uint8_t>{0xF8, 0x0F}));  // '_' is not standard
    // characters are looked up by their low 7 bits
    const char high[] = {char('Y' | 0x80), char('W' | 0x80), 'J', 'j', 0};
    EXPECT_EQ(Dec(PalBase64DecTable, high), Bytes("abc"));
    // The first character differs from 'Y' only in bit 16 and the last from 'j' only in bit 7
    // (0xEA & 0x7F is 0x6A), so both must decode like the plain letters.
    const std::wstring wide = {wchar_t(L'Y' + 0x10000), L'W', L'J', wchar_t(L'j' + 0x80)};
    EXPECT_EQ(DecW(PalBase64DecTable, wide), Bytes("abc"));
}

TEST(PalBase64, RoundTripRandom) {
    std::mt19937 rng(7);
    // Lengths 0 to 199 cover each remainder of a division by three, so texts with no, one and two
    // padding characters all occur. Four bytes, for instance, need 4 * ((4 + 2) / 3) = 8
    // characters.
    for (size_t len = 0; len < 200; ++len) {
        std::vector<uint8_t> data(len);
        for (auto &b : data) b = static_cast<uint8_t>(rng());
        const std::string s = Enc(PalBase64EncTable, data);
        ASSERT_EQ(s.size(), 4 * ((len + 2) / 3));
        ASSERT_EQ(Dec(PalBase64DecTable, s), data) << "length " << len;
        const std::wstring w = EncW(PalBase64EncFnTable, data);
        ASSERT_EQ(DecW(PalBase64DecFnTable, w), data) << "length " << len;
    }
}

TEST(PalBase64, TablesFollowAlphabets) {
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int v = 0; v < 64; ++v) {
        EXPECT_EQ(PalBase64EncTable[v], alphabet[v]);
        EXPECT_EQ(PalBase64EncFnTable[v], v == 63 ? '_' : alphabet[v]);
    }
    for (int c = 0; c < 128; ++c) {
        // strchr finds the terminator when asked for character 0 and would give index 64, so c
        // itself is tested before the result is used.
        const char *s = std::strchr(alphabet, c);
        const int std = (c && s) ? int(s - alphabet) : 0;
        EXPECT_EQ(PalBase64DecTable[c], std) << "character " << c;
        // The second alphabet differs only at value 63: '_' takes it over and '/' drops to 0,
        // while '+' stays 62.
        const int fn = c == '_' ? 63 : c == '/' ? 0 : std;
        EXPECT_EQ(PalBase64DecFnTable[c], fn) << "character " << c;
    }
}

}  // namespace
