// Tests of the exported format descriptors (every byte of every record) and of
// the halftone test, hint converters, argument parser and output directory.
#include "imoFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Compares exported format records with values written out independently here. A compact text row
// per record is expanded by ExpectedBytes into a complete 272-byte image, and the table test
// compares that image with the memory of the real object. The later tests stand alone: they read
// identifiers, run the halftone test, convert hints in both directions, parse argument strings and
// query the output directory. One record is a writable global shared by several tests, so a test
// that changes it has to put it back.
struct DescriptorCase {
    const char *pName;
    const ImoFormat *pFormat;
    uint32_t uID;
    uint32_t uFlags;
    uint32_t uDepth;
    const char *pPlanes;  // "channel/flags/bits" per plane, '*' for the paired set
};

// Takes the address of the exported object, so the test reads the record itself, and turns its
// name into text for failure messages.
#define D(name, id, flags, depth, planes) \
    { #name, &name, id, flags, depth, planes }

// Rows run in ascending uID order, which makes a gap or a clash easy to spot when adding one. The
// depth column is not the sum of the plane bits: ImoFormatRGB24K1 has planes of 24 and 1 bits but
// depth 24, and ImoFormatCMYK12 has four 3-bit planes but depth 32.
const DescriptorCase kDescriptors[] = {
    D(ImoFormatEmpty, 0x0, 0, 0, ""),
    D(ImoFormatKCMYCM48pHi, 0x0, 0, 0, ""),
    D(ImoFormatBGR24, 0x1, 1, 24, "0/1/24"),
    D(ImoFormatRGB24, 0x2, 1, 24, "0/1/24"),
    D(ImoFormatRGB32, 0x3, 1, 32, "0/1/32"),
    D(ImoFormatBGR32, 0x4, 1, 32, "0/1/32"),
    D(ImoFormatRGB24K1, 0x5, 1, 24, "0/1/24 3/2/1"),
    D(ImoFormatK1RGB24, 0x6, 1, 24, "3/2/1 0/1/24"),
    D(ImoFormatRGB48, 0x7, 17, 48, "0/1/48"),
    D(ImoFormatRGB24P, 0x8, 1, 24, "0/1/8 1/1/8 2/1/8"),
    D(ImoFormat2RGB24, 0xF, 1, 24, "0/1/24 0/1/24*"),
    D(ImoFormatBGRA32, 0x1F, 1, 32, "0/1/32"),
    D(ImoFormatCMY24, 0x20, 0, 24, "0/2/24"),
    D(ImoFormatCMY24pHi, 0x21, 1, 24, "0/1/8 1/1/8 2/1/8"),
    D(ImoFormatCMY6, 0x22, 0, 24, "0/2/2 1/2/2 2/2/2"),
    D(ImoFormatCMY3, 0x23, 0, 24, "0/2/1 1/2/1 2/2/1"),
    D(ImoFormatCMY9, 0x24, 0, 24, "0/2/3 1/2/3 2/2/3"),
    D(ImoFormatCMY12, 0x25, 0, 24, "0/2/4 1/2/4 2/2/4"),
    D(ImoFormatCMYK32, 0x40, 0, 32, "0/2/32"),
    D(ImoFormatCMYK32pHi, 0x41, 1, 32, "0/1/8 1/1/8 2/1/8 3/1/8"),
    D(ImoFormatCMYK16, 0x42, 0, 32, "0/2/4 1/2/4 2/2/4 3/2/4"),
    D(ImoFormatCMYK12, 0x43, 0, 32, "0/2/3 1/2/3 2/2/3 3/2/3"),
    D(ImoFormatCMYK8, 0x44, 0, 32, "0/2/2 1/2/2 2/2/2 3/2/2"),
    D(ImoFormatC4M4Y2K2, 0x45, 0, 32, "0/2/4 1/2/4 2/2/2 3/2/2"),
    D(ImoFormatC2M2Y2K1, 0x46, 0, 32, "0/2/2 1/2/2 2/2/2 3/2/1"),
    D(ImoFormatC2M2Y1K1, 0x47, 0, 32, "0/2/2 1/2/2 2/2/1 3/2/1"),
    D(ImoFormatCcMmYK6, 0x48, 0, 32, "0/2/1 1/2/1 4/2/1 5/2/1 2/2/1 3/2/1"),
    D(ImoFormatKCMYcm6, 0x49, 0, 32, "3/2/1 0/2/1 1/2/1 2/2/1 4/2/1 5/2/1"),
    D(ImoFormatKCMY4, 0x4A, 0, 32, "3/2/1 0/2/1 1/2/1 2/2/1"),
    D(ImoFormatCMYK4, 0x4B, 0, 32, "0/2/1 1/2/1 2/2/1 3/2/1"),
    D(ImoFormatKCMY32pHi, 0x4C, 1, 32, "3/1/8 0/1/8 1/1/8 2/1/8"),
    D(ImoFormatKCMYcm48pHi, 0x4D, 1, 48, "3/1/8 0/1/8 1/1/8 2/1/8 4/1/8 5/1/8"),
    D(ImoFormatCMYK64, 0x4E, 16, 64, "0/1/64"),
    D(ImoFormat2CMYK4, 0x4F, 0, 32, "0/2/1 1/2/1 2/2/1 3/2/1 0/2/1* 1/2/1* 2/2/1* 3/2/1*"),
    D(ImoFormatCIELab24, 0x100, 0, 24, "0/1/8 1/2/8 2/2/8"),
    D(ImoFormatKR2, 0x200, 0, 16, "0/2/1 1/2/1"),
    D(ImoFormatKG2, 0x201, 0, 16, "0/2/1 1/2/1"),
    D(ImoFormatKB2, 0x202, 0, 16, "0/2/1 1/2/1"),
    D(ImoFormatGray8Hi, 0x1000, 1, 8, "0/1/8"),
    D(ImoFormatGray8Lo, 0x2000, 0, 8, "0/2/8"),
    D(ImoFormatGray4, 0x3000, 0, 8, "0/2/4"),
    D(ImoFormatGray3, 0x4000, 0, 8, "0/2/3"),
    D(ImoFormatGray2, 0x5000, 0, 8, "0/2/2"),
    D(ImoFormatGray1, 0x6000, 0, 8, "0/2/1"),
    D(ImoFormatGray16Hi, 0x7000, 17, 16, "0/1/16"),
    D(ImoFormatGray16Lo, 0x8000, 16, 16, "0/2/16"),
    D(ImoFormat2Gray8Hi, 0xC000, 1, 8, "0/1/8 0/1/8*"),
    D(ImoFormat2Gray1, 0xD000, 0, 8, "0/2/1 0/2/1*"),
    D(ImoFormatTag24, 0x100000, 0, 24, "1/2/24"),
    D(ImoFormatRGB24Tag24, 0x100002, 0, 24, "0/1/24 1/2/24"),
    D(ImoFormatCMYK4Tag24, 0x10004B, 0, 32, "0/2/1 1/2/1 2/2/1 3/2/1 1/2/24"),
    D(ImoFormatGray8HiTag24, 0x101000, 1, 8, "0/1/8 1/2/24"),
    D(ImoFormatGray1Tag24, 0x106000, 0, 8, "0/2/1 1/2/24"),
    D(ImoFormatTag4, 0x200000, 0, 8, "1/2/4"),
    D(ImoFormatRGB24Tag4, 0x200002, 0, 24, "0/1/24 1/2/4"),
    D(ImoFormatCMYK4Tag4, 0x20004B, 0, 32, "0/2/1 1/2/1 2/2/1 3/2/1 1/2/4"),
    D(ImoFormatGray8HiTag4, 0x201000, 1, 8, "0/1/8 1/2/4"),
    D(ImoFormatGray1Tag4, 0x206000, 0, 8, "0/2/1 1/2/4"),
    D(ImoFormatTag2, 0x300000, 0, 8, "1/2/2"),
    D(ImoFormatRGB24Tag2, 0x300002, 0, 24, "0/1/24 1/2/2"),
    D(ImoFormatCMYK4Tag2, 0x30004B, 0, 32, "0/2/1 1/2/1 2/2/1 3/2/1 1/2/2"),
    D(ImoFormatGray8HiTag2, 0x301000, 1, 8, "0/1/8 1/2/2"),
    D(ImoFormatGray1Tag2, 0x306000, 0, 8, "0/2/1 1/2/2"),
    D(ImoFormatDiffRGB24, 0x10000002, 0, 8, "0/1/8"),
    D(ImoFormatDiffCMYK4, 0x1000004B, 0, 8, "0/0/8"),
    D(ImoFormatDiffGray8, 0x10001000, 0, 8, "0/1/8"),
    D(ImoFormatDiffGray1, 0x10006000, 0, 4, "0/0/4"),
};
#undef D

// Stores the low byte first whatever the host does: 0x1000004B becomes 4B 00 00 10. The records
// are compared as raw memory, so the table test expects a host with the same byte order.
void Put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Builds the 272 little-endian bytes a descriptor row stands for.
void ExpectedBytes(const DescriptorCase &c, unsigned char (&out)[272]) {
    // Clearing first means that unused plane entries, and bytes of a used entry that are not set
    // below, are expected to be zero in the real record too.
    std::memset(out, 0, sizeof out);
    Put32(out + 0, c.uID);
    Put32(out + 4, c.uFlags);
    Put32(out + 8, c.uDepth);
    uint32_t k = 0;
    const char *p = c.pPlanes;
    unsigned ch, fl, bits;
    int used;
    // The blank at the start of the pattern skips the gap between planes. %n stores the number of
    // characters consumed and is not counted in the result, so 3 means a complete triple; at the
    // end of the text the result differs and the loop stops.
    while (std::sscanf(p, " %u/%u/%u%n", &ch, &fl, &bits, &used) == 3) {
        p += used;
        // The header takes 16 bytes and a plane entry 32, so plane 2 starts at 80. Eight entries
        // end exactly at 272, and ImoFormat2CMYK4 uses all eight; a row with a ninth plane would
        // write beyond the array.
        unsigned char *e = out + 16 + 32 * k;
        Put32(e + 0, ch);
        Put32(e + 4, fl);
        Put32(e + 8, bits);
        // The star follows the bits without a blank, so p already points at it. It must be stepped
        // over, or the next sscanf would find no number and the remaining planes would be lost.
        if (*p == '*') {
            Put32(e + 16, 92);
            Put32(e + 24, 92);
            ++p;
        }
        ++k;
    }
    // The plane count is known only after the text has been parsed, so this header word is written
    // last.
    Put32(out + 12, k);
}

TEST(ImoUtilFormat, EveryDescriptorMatchesTheTableByteForByte) {
    // Adding or removing a row means changing this number as well, so a row cannot drop out
    // unnoticed.
    EXPECT_EQ(sizeof kDescriptors / sizeof kDescriptors[0], 67u);
    for (const DescriptorCase &c : kDescriptors) {
        unsigned char expected[272];
        ExpectedBytes(c, expected);
        const auto *found = reinterpret_cast<const unsigned char *>(c.pFormat);
        for (size_t i = 0; i < sizeof expected; ++i) {
            if (found[i] != expected[i]) {
                // The failure is not fatal and the break leaves only the byte loop, so a wrong
                // record reports its first differing offset and the next record is still checked.
                ADD_FAILURE() << c.pName << ": offset " << i << " found " << unsigned(found[i]) << " expected "
                              << unsigned(expected[i]);
                break;
            }
        }
    }
}

TEST(ImoUtilFormat, IdentifiersAreDistinctExceptTheTwoEmptyRecords) {
    std::set<uint32_t> seen;
    for (const DescriptorCase &c : kDescriptors) {
        // This record shares uID 0 with ImoFormatEmpty, so inserting it would fail. It is skipped
        // by address, not by value, so any further record with uID 0 would still be reported.
        if (c.pFormat == &ImoFormatKCMYCM48pHi) continue;
        EXPECT_TRUE(seen.insert(c.pFormat->uID).second) << c.pName;
    }
}

TEST(ImoUtilFormat, IdentifierFieldsComposeAsDocumented) {
    EXPECT_EQ(ImoFormatRGB24Tag4.uID, OCM_FORMAT_COLOR_RGB24 | OCM_FORMAT_TAG4);
    EXPECT_EQ(ImoFormatDiffCMYK4.uID, OCM_FORMAT_COLOR_CMYK4 | OCM_FORMAT_FLAG_DIFF);
    EXPECT_EQ(ImoFormatTag24.uID, OCM_FORMAT_TAG24);
    EXPECT_EQ(ImoFormatGray1Tag2.uID, OCM_FORMAT_GRAY1 | OCM_FORMAT_TAG2);
    EXPECT_EQ(ImoFormatBGRA32.uID, OCM_FORMAT_COLOR_BGRA32);
    // The spelling of the case matters: the record with a small cm has uID 0x4D, while the one
    // with a capital CM is the zero record.
    EXPECT_EQ(ImoFormatKCMYcm48pHi.uID, OCM_FORMAT_COLOR_KCMYCM48P_HI);
    // These last three values belong to no row of the table, so only these lines hold them in
    // place.
    EXPECT_EQ(OCM_FORMAT_BLACK1, 0x80000u);
    EXPECT_EQ(OCM_FORMAT_GRAY8_8_HI_B, 0xB000u);
    EXPECT_EQ(OCM_FORMAT_COLOR_RGB24P_24_B, 0xEu);
}

TEST(ImoUtilFormat, WritableRecordIsZeroAndWritable) {
    EXPECT_EQ(std::memcmp(&ImoFormatKCMYCM48pHi, &ImoFormatEmpty, sizeof(ImoFormat)), 0);
    // The record is global and the table test expects it to be zero, so its content is saved here
    // and restored below. The check in between uses EXPECT, which lets the test go on to the
    // restoring line even when it fails.
    ImoFormat saved = ImoFormatKCMYCM48pHi;
    ImoFormatKCMYCM48pHi.uID = 0x4D;  // the host may fill it
    EXPECT_EQ(ImoFormatKCMYCM48pHi.uID, 0x4Du);
    ImoFormatKCMYCM48pHi = saved;
}

// The rows agree with one rule: a counted plane of fewer than 8 bits gives 1. ImoFormatGray8HiTag2
// gives 1 through its 2-bit second plane and ImoFormatDiffGray1 through its 4-bit plane, while
// planes of 8, 16 or 24 bits give 0.
TEST(ImoUtilFormat, Halftoned) {
    struct {
        const ImoFormat *p;
        int32_t expected;
    } const cases[] = {
        {&ImoFormatEmpty, 0},       {&ImoFormatGray8Hi, 0},  {&ImoFormatGray1, 1},    {&ImoFormatRGB24K1, 1},
        {&ImoFormatRGB24, 0},       {&ImoFormatCMYK4, 1},    {&ImoFormatGray16Lo, 0}, {&ImoFormatDiffGray1, 1},
        {&ImoFormatGray8HiTag2, 1}, {&ImoFormatCIELab24, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(ImoUtilFormatHalftoned(c.p), c.expected) << std::hex << c.p->uID;

    // Planes beyond uPlanes are not looked at.
    ImoFormat f = ImoFormatGray8Hi;
    // ImoFormatGray8Hi has one plane, so entry 1 lies beyond its count. The change is made to a
    // local copy and leaves the exported record alone.
    f.aPlane[1].uBits = 1;
    EXPECT_EQ(ImoUtilFormatHalftoned(&f), 0);
}

// In these rows the low four bits pass through, 0x40 becomes 0x10000, and 0x7000 is always
// present. 0x8000 is added when 0x10 and 0x02 are both set and 0x08 and 0x01 are both clear: 0x12
// gives 0xF002, but 0x1A gives 0x700A and 0x13 gives 0x7003. Bits above 0x40 have no effect.
TEST(ImoUtilFormat, HintToHintEx) {
    const uint32_t cases[][2] = {
        {0x00, 0x7000}, {0x12, 0xF002},  {0x1A, 0x700A}, {0x40, 0x17000}, {0x13, 0x7003},
        {0x32, 0xF002}, {0x7F, 0x1700F}, {0x20, 0x7000}, {0x10, 0x7000},  {0xFFFFFF80, 0x7000},
    };
    for (const auto &c : cases) EXPECT_EQ(ImoUtilHintToHintEx(nullptr, c[0]), c[1]) << std::hex << c[0];
    // A first argument that is not null must give the same result as null.
    int unused = 0;
    EXPECT_EQ(ImoUtilHintToHintEx(&unused, 0x12), 0xF002u);
}

// The 0x7000 field matters together with the low bits: for low bits 4, field 0 adds nothing,
// 0x1000 adds 0x10 and 0x3000 adds 0x20. 0x8000 adds 0x10 for 0x8002, but not for 0x8003 or
// 0x800A, where bit 1 or 8 is set as well.
TEST(ImoUtilFormat, HintExToHint) {
    const uint32_t cases[][2] = {
        {0x7000, 0x00}, {0x3004, 0x24},  {0x300C, 0x3C}, {0xF002, 0x12}, {0x1004, 0x14}, {0x1008, 0x18}, {0x2008, 0x28},
        {0x0004, 0x04}, {0x10000, 0x40}, {0x8003, 0x03}, {0x800A, 0x0A}, {0x7002, 0x02}, {0x8002, 0x12},
    };
    for (const auto &c : cases) EXPECT_EQ(ImoUtilHintExToHint(nullptr, c[0]), c[1]) << std::hex << c[0];
}

TEST(ImoUtilFormat, HintRoundTripKeepsWhatTheRuleSays) {
    for (uint32_t h = 0; h < 0x80; ++h) {
        // The forward step yields the same 0x7000 field for every hint, so 0x10 and 0x20 cannot be
        // recovered from it; only the low four bits and 0x40 come back directly.
        uint32_t expected = h & 0x4Fu;
        // 0x10 survives only by way of 0x8000. For example 0x32 goes to 0xF002 and returns as
        // 0x12, while 0x1A goes to 0x700A and returns as 0x0A.
        if ((h & 0x12u) == 0x12u && (h & 0x09u) == 0) expected |= 0x10u;
        EXPECT_EQ(ImoUtilHintExToHint(nullptr, ImoUtilHintToHintEx(nullptr, h)), expected) << std::hex << h;
    }
}

struct ArgsCase {
    const char *pArgs;
    // Only the size of the third buffer varies; the other two are always passed with their full 10
    // and 260 bytes.
    size_t size2;
    const char *p0, *p1, *p2;
};

TEST(ImoUtilFormat, ArgsParse) {
    // The word "default" appears when the second field has text and the third has none, so "a,b"
    // gets it and "a" does not. Fields after the third are dropped. Text is cut to leave room for
    // the terminator: size 4 turns "default" into "def", and the 10-byte first buffer keeps nine
    // characters.
    const ArgsCase cases[] = {
        {nullptr, 260, "", "", ""},
        {"", 260, "", "", ""},
        {"a", 260, "a", "", ""},
        {"a,b", 260, "a", "b", "default"},
        {"a,,c", 260, "a", "", "c"},
        {",b", 260, "", "b", "default"},
        {"a,b,c", 260, "a", "b", "c"},
        {"a,b,c,d,e", 260, "a", "b", "c"},
        {"a,b,", 260, "a", "b", "default"},
        {",,", 260, "", "", ""},
        {"a,b", 4, "a", "b", "def"},
        {"a,b,longer", 4, "a", "b", "lon"},
        {"0123456789abc,b", 260, "012345678", "b", "default"},
    };
    for (const ArgsCase &c : cases) {
        char b0[10], b1[260], b2[260];
        // With x in every byte, an expected string can match only if the parser wrote both its
        // text and its terminator.
        std::memset(b0, 'x', sizeof b0);
        std::memset(b1, 'x', sizeof b1);
        std::memset(b2, 'x', sizeof b2);
        ImoUtilArgsParse(c.pArgs, b0, sizeof b0, b1, sizeof b1, b2, c.size2);
        // A std::string must not be built from a null pointer, and one row passes null.
        const std::string label = c.pArgs ? c.pArgs : "(null)";
        EXPECT_STREQ(b0, c.p0) << label;
        EXPECT_STREQ(b1, c.p1) << label;
        EXPECT_STREQ(b2, c.p2) << label;
        // With size 4 the terminator belongs at index 3 and index 4 must still hold x. With size
        // 260 there is no such byte inside the array, so the check is left out.
        if (c.size2 < sizeof b2) {
            EXPECT_EQ(b2[c.size2], 'x') << label << ": wrote past buffer 2";
        }
    }
}

TEST(ImoUtilFormat, ArgsParseSkipsAbsentAndZeroSizedBuffers) {
    char b0[8] = "zzzzzzz", b2[8] = "zzzzzzz";
    // A skipped buffer still uses up its field: b2 receives "c", not "b". A null buffer is skipped
    // even when its size is given as 260.
    ImoUtilArgsParse("a,b,c", b0, 0, nullptr, 260, b2, sizeof b2);
    EXPECT_STREQ(b0, "zzzzzzz");
    EXPECT_STREQ(b2, "c");
    // Buffer 1 absent: no "default" decision can be made from it.
    ImoUtilArgsParse("a,b", nullptr, 0, nullptr, 0, b2, sizeof b2);
    EXPECT_STREQ(b2, "");
    // Nothing can be written here, so the call only has to return.
    ImoUtilArgsParse(nullptr, nullptr, 0, nullptr, 0, nullptr, 0);
}

TEST(ImoUtilFormat, OutputDir) {
    char dir[8];
    std::memset(dir, 'x', sizeof dir);
    ImoUtilOutputDirQuery(dir);
    // The literal holds five characters, a terminator and two x, because the octal escape ends
    // before the x. Comparing eight bytes therefore also shows that nothing is written after the
    // terminator.
    EXPECT_EQ(std::memcmp(dir, "/tmp/\0xx", 8), 0);
}

}  // namespace
