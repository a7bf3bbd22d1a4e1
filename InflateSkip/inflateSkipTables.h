// inflateSkipTables: the Huffman decoding tables of the inflate engine. Owns the
// table entry format, the builder `inflate_table` (canonical codes from code
// lengths, RFC 1951 3.2.2), the length and distance base tables and the two
// fixed tables of block type 1, which are built at compile time from the rule.
// Decoding itself lives in the state machine and the fast loops.
#ifndef INFLATE_SKIP_TABLES_H
#define INFLATE_SKIP_TABLES_H

#include <array>
#include <cstdint>

namespace imo::inflate {

// One table entry. `op` says what the entry is:
//   kOpLiteral            literal byte `val` (and, in a code-length table, every symbol `val`)
//   kOpBase | extra       length or distance base `val`, followed by `extra` extra bits (0..13)
//   kOpEnd                end of block
//   kOpLink | subBits     the code is longer than the root: its rest indexes the sub-table of
//                         2^subBits entries at offset `val` of the same table
//   kOpInvalid            no code has these bits (a set of a single code, or of none)
// `bits` is the number of bits the entry takes: the code length for a root entry, the root
// width for a link, and the length past the root for a sub-table entry.
struct Code {
    uint8_t op;
    uint8_t bits;
    uint16_t val;
};
static_assert(sizeof(Code) == 4, "a table entry is one 32-bit word");

inline constexpr uint8_t kOpLiteral = 0x00;
inline constexpr uint8_t kOpBase = 0x10;
inline constexpr uint8_t kOpEnd = 0x20;
inline constexpr uint8_t kOpLink = 0x40;
inline constexpr uint8_t kOpInvalid = 0x80;
inline constexpr uint8_t kOpExtraMask = 0x0f;

inline constexpr unsigned kMaxCodeBits = 15;  // longest Huffman code of deflate

// Which alphabet a table decodes; it decides symbol meanings and which incomplete sets pass.
enum class CodeType { kCodeLengths, kLengths, kDistances };

// Root widths asked for; a table whose longest code is shorter uses that length instead.
inline constexpr unsigned kCodeLenRoot = 7;
inline constexpr unsigned kLenRoot = 10;
inline constexpr unsigned kDistRoot = 8;
static_assert(kCodeLenRoot <= kLenRoot && kDistRoot <= kLenRoot, "the builder's prefix array is sized by kLenRoot");
inline constexpr unsigned kMaxSymbols = 320;  // code lengths a builder call may be given

// Entries a table may need: the root plus its sub-tables. A sub-table of m bits hangs under a
// root prefix whose subtree is a full binary tree m levels deep, so it holds at least m + 1
// codes; with n codes and at most M = 15 - root bits per sub-table the sub-tables sum to at
// most floor(n / (M + 1)) * 2^M + 2^M entries.
constexpr unsigned TableBound(unsigned root, unsigned symbols) {
    const unsigned m = kMaxCodeBits - root;
    return (1u << root) + (symbols / (m + 1)) * (1u << m) + (1u << m);
}
inline constexpr unsigned kCodeLenTableSize = 1u << kCodeLenRoot;  // codes are at most 7 bits long
inline constexpr unsigned kLenTableSize = TableBound(kLenRoot, 288);
inline constexpr unsigned kDistTableSize = TableBound(kDistRoot, 32);

// Length symbols 257..285: base length and extra bits (RFC 1951 3.2.5). Extra bits grow by one
// every four codes after the first eight; each base follows the previous one by 2^extra, except
// the last code, which stands for 258 alone.
struct BaseTables {
    std::array<uint16_t, 29> lenBase{};
    std::array<uint8_t, 29> lenExtra{};
    std::array<uint16_t, 30> distBase{};
    std::array<uint8_t, 30> distExtra{};
};
constexpr BaseTables MakeBaseTables() {
    BaseTables t{};
    unsigned base = 3;
    for (unsigned i = 0; i < 28; ++i) {
        t.lenExtra[i] = static_cast<uint8_t>(i < 8 ? 0 : (i - 4) / 4);
        t.lenBase[i] = static_cast<uint16_t>(base);
        base += 1u << t.lenExtra[i];
    }
    t.lenBase[28] = 258;
    t.lenExtra[28] = 0;
    // Distance codes 0..29: extra bits grow by one every two codes after the first four.
    base = 1;
    for (unsigned i = 0; i < 30; ++i) {
        t.distExtra[i] = static_cast<uint8_t>(i < 4 ? 0 : (i - 2) / 2);
        t.distBase[i] = static_cast<uint16_t>(base);
        base += 1u << t.distExtra[i];
    }
    return t;
}
inline constexpr BaseTables kBase = MakeBaseTables();

// Order in which the code lengths of the code-length alphabet are sent (RFC 1951 3.2.7).
inline constexpr std::array<uint8_t, 19> kCodeLenOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// The meaning of symbol `sym` of an alphabet, without its bit count.
constexpr Code SymbolEntry(CodeType type, unsigned sym) {
    if (type == CodeType::kCodeLengths) return Code{kOpLiteral, 0, static_cast<uint16_t>(sym)};
    if (type == CodeType::kLengths) {
        if (sym < 256) return Code{kOpLiteral, 0, static_cast<uint16_t>(sym)};
        if (sym == 256) return Code{kOpEnd, 0, 0};
        if (sym <= 285)
            return Code{static_cast<uint8_t>(kOpBase | kBase.lenExtra[sym - 257]), 0, kBase.lenBase[sym - 257]};
        return Code{kOpInvalid, 0, 0};  // 286 and 287 take part in the code but mean nothing
    }
    if (sym < 30) return Code{static_cast<uint8_t>(kOpBase | kBase.distExtra[sym]), 0, kBase.distBase[sym]};
    return Code{kOpInvalid, 0, 0};  // distance codes 30 and 31 of the fixed code
}

constexpr unsigned ReverseBits(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i) {
        r = (r << 1) | (code & 1u);
        code >>= 1;
    }
    return r;
}

// Builds the decoding table of the `n` code lengths `lens` into `table` (room for `capacity`
// entries). `*root` holds the root width asked for and receives the one used. Returns 0, or -1
// for an over-subscribed set or an incomplete one (an incomplete set passes only when it is a
// single code of one bit, in the literal/length and distance alphabets). A set without any
// code gives a table whose every entry is invalid and one bit long, so decoding reports it;
// in a code-length table such an entry reads as symbol 0.
constexpr int inflate_table(CodeType type, const uint16_t *lens, unsigned n, Code *table, unsigned capacity,
                            unsigned *root) {
    if (n > kMaxSymbols || *root > kLenRoot) return -1;
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < n; ++s) {
        if (lens[s] > kMaxCodeBits) return -1;
        count[lens[s]]++;
    }
    unsigned maxLen = kMaxCodeBits;
    while (maxLen >= 1 && count[maxLen] == 0) --maxLen;
    unsigned minLen = 1;
    while (minLen < maxLen && count[minLen] == 0) ++minLen;
    unsigned r = *root;
    if (r > maxLen) r = maxLen;
    if (maxLen == 0) {
        // No code at all: a one-bit table that fails on use.
        const Code bad{type == CodeType::kCodeLengths ? kOpLiteral : kOpInvalid, 1, 0};
        table[0] = bad;
        table[1] = bad;
        *root = 1;
        return 0;
    }
    if (r < minLen) r = minLen;

    // Kraft check: what is left of the code space after each length.
    int left = 1;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) return -1;
    }
    if (left > 0 && (type == CodeType::kCodeLengths || maxLen != 1)) return -1;

    // Symbols sorted by code length, then by value: the canonical order.
    unsigned offs[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) offs[len + 1] = offs[len] + count[len];
    uint16_t sorted[kMaxSymbols] = {};
    for (unsigned s = 0; s < n; ++s)
        if (lens[s] != 0) sorted[offs[lens[s]]++] = static_cast<uint16_t>(s);
    const unsigned codes = offs[kMaxCodeBits];  // offs[len] now ends length len
    unsigned start[kMaxCodeBits + 1] = {};      // first canonical code of each length
    for (unsigned len = 1, code = 0; len <= kMaxCodeBits; ++len) {
        start[len] = code;
        code = (code + count[len]) << 1;
    }

    const unsigned rootSize = 1u << r;
    const unsigned rootMask = rootSize - 1;
    if (rootSize > capacity) return -1;
    // Invalid entries stand wherever no code lands (only in the incomplete one-code case).
    for (unsigned i = 0; i < rootSize; ++i) table[i] = Code{kOpInvalid, 1, 0};

    // Depth of the sub-table under each root prefix: the longest code sharing that prefix.
    uint8_t subLen[1u << kLenRoot] = {};
    unsigned next[kMaxCodeBits + 1] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) next[len] = start[len];
    for (unsigned i = 0; i < codes; ++i) {
        const unsigned len = lens[sorted[i]];
        const unsigned rev = ReverseBits(next[len]++, len);
        if (len > r && len - r > subLen[rev & rootMask]) subLen[rev & rootMask] = static_cast<uint8_t>(len - r);
    }

    unsigned used = rootSize;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) next[len] = start[len];
    for (unsigned i = 0; i < codes; ++i) {
        const unsigned sym = sorted[i];
        const unsigned len = lens[sym];
        const unsigned rev = ReverseBits(next[len]++, len);
        Code e = SymbolEntry(type, sym);
        if (len <= r) {
            e.bits = static_cast<uint8_t>(len);
            for (unsigned k = rev; k < rootSize; k += 1u << len) table[k] = e;
            continue;
        }
        const unsigned prefix = rev & rootMask;
        const unsigned sub = subLen[prefix];
        if (table[prefix].op != (kOpLink | sub)) {
            // First code under this prefix: open its sub-table.
            if (used + (1u << sub) > capacity) return -1;
            table[prefix] =
                Code{static_cast<uint8_t>(kOpLink | sub), static_cast<uint8_t>(r), static_cast<uint16_t>(used)};
            for (unsigned k = 0; k < (1u << sub); ++k) table[used + k] = Code{kOpInvalid, 1, 0};
            used += 1u << sub;
        }
        const unsigned base = table[prefix].val;
        e.bits = static_cast<uint8_t>(len - r);
        for (unsigned k = rev >> r; k < (1u << sub); k += 1u << (len - r)) table[base + k] = e;
    }
    *root = r;
    return 0;
}

// The fixed code of block type 1 (RFC 1951 3.2.6): literal/lengths 0-143 eight bits, 144-255
// nine, 256-279 seven, 280-287 eight; all 32 distance codes five bits.
struct FixedTables {
    std::array<Code, 1u << 9> len{};
    std::array<Code, 1u << 5> dist{};
    unsigned lenRoot = 9;
    unsigned distRoot = 5;
};
constexpr FixedTables MakeFixedTables() {
    FixedTables t{};
    uint16_t lens[288] = {};
    for (unsigned s = 0; s < 288; ++s) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    unsigned root = 9;
    inflate_table(CodeType::kLengths, lens, 288, t.len.data(), static_cast<unsigned>(t.len.size()), &root);
    t.lenRoot = root;
    uint16_t dl[32] = {};
    for (unsigned s = 0; s < 32; ++s) dl[s] = 5;
    root = 5;
    inflate_table(CodeType::kDistances, dl, 32, t.dist.data(), static_cast<unsigned>(t.dist.size()), &root);
    t.distRoot = root;
    return t;
}

}  // namespace imo::inflate

#endif  // INFLATE_SKIP_TABLES_H
