// imoUtilFormat: the exported pixel format descriptors and the small services
// that share their vocabulary (halftone test, hint converters, argument parser,
// output directory). Conversions between formats live in the other imoUtil files.
#include "imoFormat.h"

#include <cstring>
#include <initializer_list>

namespace {

// One plane entry as channel/flags/bits; bPaired marks the second plane set of
// the paired formats, whose uAux1 and uAux2 are 92.
struct PlaneDef {
    uint32_t channel;
    uint32_t flags;
    uint32_t bits;
    // Defaults to false, so that rows of ordinary formats can leave it out.
    bool paired = false;
};

constexpr uint32_t kPairedAux = 92;

// Evaluated at compile time for the constinit objects below, so they are ready before any dynamic
// initialization runs. A list longer than the plane array would fail to compile there, since
// constant evaluation rejects an out-of-range index. Planes beyond the list stay zero from f{}.
constexpr ImoFormat MakeFormat(uint32_t id, uint32_t flags, uint32_t depth, std::initializer_list<PlaneDef> planes) {
    ImoFormat f{};
    f.uID = id;
    f.uFlags = flags;
    f.uDepth = depth;
    f.uPlanes = static_cast<uint32_t>(planes.size());
    uint32_t k = 0;
    // List order becomes plane order, so uChannel, not the index, tells which channel a plane
    // holds: ImoFormatKCMY4 has channel 3 at index 0.
    for (const PlaneDef &p : planes) {
        f.aPlane[k].uChannel = p.channel;
        f.aPlane[k].uFlags = p.flags;
        f.aPlane[k].uBits = p.bits;
        f.aPlane[k].uAux1 = p.paired ? kPairedAux : 0;
        f.aPlane[k].uAux2 = p.paired ? kPairedAux : 0;
        ++k;
    }
    return f;
}

// Plane flags: additive, subtractive, neither.
constexpr uint32_t A = IMO_PLANE_ADDITIVE;
constexpr uint32_t S = IMO_PLANE_SUBTRACTIVE;
constexpr uint32_t N = 0;
constexpr bool kPair = true;

}  // namespace

extern "C" {

// With no planes, ImoUtilFormatHalftoned answers 0 for it.
constinit const ImoFormat ImoFormatEmpty = MakeFormat(0x0, 0, 0, {});
// The one object here that is not const, so it can be written at run time; it starts zero-filled.
// ImoFormatKCMYcm48pHi is a different object whose name differs only in letter case.
constinit ImoFormat ImoFormatKCMYCM48pHi = {};
constinit const ImoFormat ImoFormatBGR24 = MakeFormat(0x1, 1, 24, {{0, A, 24}});
constinit const ImoFormat ImoFormatRGB24 = MakeFormat(0x2, 1, 24, {{0, A, 24}});
constinit const ImoFormat ImoFormatRGB32 = MakeFormat(0x3, 1, 32, {{0, A, 32}});
constinit const ImoFormat ImoFormatBGR32 = MakeFormat(0x4, 1, 32, {{0, A, 32}});
// uDepth is not the sum of the plane bits: it stays 24 although the planes hold 24 + 1.
// ImoFormatK1RGB24 has the same two planes in the opposite order.
constinit const ImoFormat ImoFormatRGB24K1 = MakeFormat(0x5, 1, 24, {{0, A, 24}, {3, S, 1}});
constinit const ImoFormat ImoFormatK1RGB24 = MakeFormat(0x6, 1, 24, {{3, S, 1}, {0, A, 24}});
constinit const ImoFormat ImoFormatRGB48 = MakeFormat(0x7, 17, 48, {{0, A, 48}});
constinit const ImoFormat ImoFormatRGB24P = MakeFormat(0x8, 1, 24, {{0, A, 8}, {1, A, 8}, {2, A, 8}});
// Both planes are channel 0; only uAux1 and uAux2 tell the second from the first. uDepth counts
// one of them.
constinit const ImoFormat ImoFormat2RGB24 = MakeFormat(0xF, 1, 24, {{0, A, 24}, {0, A, 24, kPair}});
constinit const ImoFormat ImoFormatBGRA32 = MakeFormat(0x1F, 1, 32, {{0, A, 32}});
constinit const ImoFormat ImoFormatCMY24 = MakeFormat(0x20, 0, 24, {{0, S, 24}});
// One additive 8-bit plane per channel and uFlags 1, where ImoFormatCMY24 has a single subtractive
// 24-bit plane and uFlags 0.
constinit const ImoFormat ImoFormatCMY24pHi = MakeFormat(0x21, 1, 24, {{0, A, 8}, {1, A, 8}, {2, A, 8}});
// uDepth stays 24 although the three planes add up to 6 bits, so the packed size must come from
// uBits.
constinit const ImoFormat ImoFormatCMY6 = MakeFormat(0x22, 0, 24, {{0, S, 2}, {1, S, 2}, {2, S, 2}});
constinit const ImoFormat ImoFormatCMY3 = MakeFormat(0x23, 0, 24, {{0, S, 1}, {1, S, 1}, {2, S, 1}});
constinit const ImoFormat ImoFormatCMY9 = MakeFormat(0x24, 0, 24, {{0, S, 3}, {1, S, 3}, {2, S, 3}});
constinit const ImoFormat ImoFormatCMY12 = MakeFormat(0x25, 0, 24, {{0, S, 4}, {1, S, 4}, {2, S, 4}});
constinit const ImoFormat ImoFormatCMYK32 = MakeFormat(0x40, 0, 32, {{0, S, 32}});
constinit const ImoFormat ImoFormatCMYK32pHi = MakeFormat(0x41, 1, 32, {{0, A, 8}, {1, A, 8}, {2, A, 8}, {3, A, 8}});
constinit const ImoFormat ImoFormatCMYK16 = MakeFormat(0x42, 0, 32, {{0, S, 4}, {1, S, 4}, {2, S, 4}, {3, S, 4}});
constinit const ImoFormat ImoFormatCMYK12 = MakeFormat(0x43, 0, 32, {{0, S, 3}, {1, S, 3}, {2, S, 3}, {3, S, 3}});
constinit const ImoFormat ImoFormatCMYK8 = MakeFormat(0x44, 0, 32, {{0, S, 2}, {1, S, 2}, {2, S, 2}, {3, S, 2}});
constinit const ImoFormat ImoFormatC4M4Y2K2 = MakeFormat(0x45, 0, 32, {{0, S, 4}, {1, S, 4}, {2, S, 2}, {3, S, 2}});
constinit const ImoFormat ImoFormatC2M2Y2K1 = MakeFormat(0x46, 0, 32, {{0, S, 2}, {1, S, 2}, {2, S, 2}, {3, S, 1}});
constinit const ImoFormat ImoFormatC2M2Y1K1 = MakeFormat(0x47, 0, 32, {{0, S, 2}, {1, S, 2}, {2, S, 1}, {3, S, 1}});
// Channels 4 and 5 sit between 1 and 2 here, while ImoFormatKCMYcm6 puts them last. Code that
// handles both must go by uChannel.
constinit const ImoFormat ImoFormatCcMmYK6 =
    MakeFormat(0x48, 0, 32, {{0, S, 1}, {1, S, 1}, {4, S, 1}, {5, S, 1}, {2, S, 1}, {3, S, 1}});
constinit const ImoFormat ImoFormatKCMYcm6 =
    MakeFormat(0x49, 0, 32, {{3, S, 1}, {0, S, 1}, {1, S, 1}, {2, S, 1}, {4, S, 1}, {5, S, 1}});
constinit const ImoFormat ImoFormatKCMY4 = MakeFormat(0x4A, 0, 32, {{3, S, 1}, {0, S, 1}, {1, S, 1}, {2, S, 1}});
constinit const ImoFormat ImoFormatCMYK4 = MakeFormat(0x4B, 0, 32, {{0, S, 1}, {1, S, 1}, {2, S, 1}, {3, S, 1}});
constinit const ImoFormat ImoFormatKCMY32pHi = MakeFormat(0x4C, 1, 32, {{3, A, 8}, {0, A, 8}, {1, A, 8}, {2, A, 8}});
constinit const ImoFormat ImoFormatKCMYcm48pHi =
    MakeFormat(0x4D, 1, 48, {{3, A, 8}, {0, A, 8}, {1, A, 8}, {2, A, 8}, {4, A, 8}, {5, A, 8}});
constinit const ImoFormat ImoFormatCMYK64 = MakeFormat(0x4E, 16, 64, {{0, A, 64}});
// Channels 0 to 3 appear twice, the second time as the paired set. uDepth is the same 32 as in
// ImoFormatCMYK4.
constinit const ImoFormat ImoFormat2CMYK4 = MakeFormat(0x4F, 0, 32,
                                                       {{0, S, 1},
                                                        {1, S, 1},
                                                        {2, S, 1},
                                                        {3, S, 1},
                                                        {0, S, 1, kPair},
                                                        {1, S, 1, kPair},
                                                        {2, S, 1, kPair},
                                                        {3, S, 1, kPair}});
constinit const ImoFormat ImoFormatCIELab24 = MakeFormat(0x100, 0, 24, {{0, A, 8}, {1, S, 8}, {2, S, 8}});
// This and the next two formats have identical flags, depth and planes, so only uID tells them
// apart.
constinit const ImoFormat ImoFormatKR2 = MakeFormat(0x200, 0, 16, {{0, S, 1}, {1, S, 1}});
constinit const ImoFormat ImoFormatKG2 = MakeFormat(0x201, 0, 16, {{0, S, 1}, {1, S, 1}});
constinit const ImoFormat ImoFormatKB2 = MakeFormat(0x202, 0, 16, {{0, S, 1}, {1, S, 1}});
constinit const ImoFormat ImoFormatGray8Hi = MakeFormat(0x1000, 1, 8, {{0, A, 8}});
constinit const ImoFormat ImoFormatGray8Lo = MakeFormat(0x2000, 0, 8, {{0, S, 8}});
constinit const ImoFormat ImoFormatGray4 = MakeFormat(0x3000, 0, 8, {{0, S, 4}});
constinit const ImoFormat ImoFormatGray3 = MakeFormat(0x4000, 0, 8, {{0, S, 3}});
constinit const ImoFormat ImoFormatGray2 = MakeFormat(0x5000, 0, 8, {{0, S, 2}});
constinit const ImoFormat ImoFormatGray1 = MakeFormat(0x6000, 0, 8, {{0, S, 1}});
// 17 is 16 plus 1. ImoFormatGray16Lo keeps the 16 but not the 1, and its plane is subtractive
// instead of additive.
constinit const ImoFormat ImoFormatGray16Hi = MakeFormat(0x7000, 17, 16, {{0, A, 16}});
constinit const ImoFormat ImoFormatGray16Lo = MakeFormat(0x8000, 16, 16, {{0, S, 16}});
constinit const ImoFormat ImoFormat2Gray8Hi = MakeFormat(0xC000, 1, 8, {{0, A, 8}, {0, A, 8, kPair}});
constinit const ImoFormat ImoFormat2Gray1 = MakeFormat(0xD000, 0, 8, {{0, S, 1}, {0, S, 1, kPair}});
// In the tagged formats uID is the tag format's ID OR-ed with the base format's: 0x100000 | 0x2
// gives 0x100002 for ImoFormatRGB24Tag24. The tag plane comes last.
constinit const ImoFormat ImoFormatTag24 = MakeFormat(0x100000, 0, 24, {{1, S, 24}});
constinit const ImoFormat ImoFormatRGB24Tag24 = MakeFormat(0x100002, 0, 24, {{0, A, 24}, {1, S, 24}});
// The tag plane has channel 1, as does the second colour plane, so a search by channel alone finds
// the colour plane first.
constinit const ImoFormat ImoFormatCMYK4Tag24 =
    MakeFormat(0x10004B, 0, 32, {{0, S, 1}, {1, S, 1}, {2, S, 1}, {3, S, 1}, {1, S, 24}});
constinit const ImoFormat ImoFormatGray8HiTag24 = MakeFormat(0x101000, 1, 8, {{0, A, 8}, {1, S, 24}});
constinit const ImoFormat ImoFormatGray1Tag24 = MakeFormat(0x106000, 0, 8, {{0, S, 1}, {1, S, 24}});
constinit const ImoFormat ImoFormatTag4 = MakeFormat(0x200000, 0, 8, {{1, S, 4}});
constinit const ImoFormat ImoFormatRGB24Tag4 = MakeFormat(0x200002, 0, 24, {{0, A, 24}, {1, S, 4}});
constinit const ImoFormat ImoFormatCMYK4Tag4 =
    MakeFormat(0x20004B, 0, 32, {{0, S, 1}, {1, S, 1}, {2, S, 1}, {3, S, 1}, {1, S, 4}});
// The 4-bit tag plane makes ImoUtilFormatHalftoned answer 1 here although the gray plane has 8
// bits; with the 24-bit tag of ImoFormatGray8HiTag24 it answers 0.
constinit const ImoFormat ImoFormatGray8HiTag4 = MakeFormat(0x201000, 1, 8, {{0, A, 8}, {1, S, 4}});
constinit const ImoFormat ImoFormatGray1Tag4 = MakeFormat(0x206000, 0, 8, {{0, S, 1}, {1, S, 4}});
// 0x300000 contains the bits of both 0x100000 and 0x200000, so the tag kind must be compared as a
// whole value, not tested bit by bit.
constinit const ImoFormat ImoFormatTag2 = MakeFormat(0x300000, 0, 8, {{1, S, 2}});
constinit const ImoFormat ImoFormatRGB24Tag2 = MakeFormat(0x300002, 0, 24, {{0, A, 24}, {1, S, 2}});
constinit const ImoFormat ImoFormatCMYK4Tag2 =
    MakeFormat(0x30004B, 0, 32, {{0, S, 1}, {1, S, 1}, {2, S, 1}, {3, S, 1}, {1, S, 2}});
constinit const ImoFormat ImoFormatGray8HiTag2 = MakeFormat(0x301000, 1, 8, {{0, A, 8}, {1, S, 2}});
constinit const ImoFormat ImoFormatGray1Tag2 = MakeFormat(0x306000, 0, 8, {{0, S, 1}, {1, S, 2}});
// The difference formats add 0x10000000 to the ID of their base format, here ImoFormatRGB24 with
// 0x2.
constinit const ImoFormat ImoFormatDiffRGB24 = MakeFormat(0x10000002, 0, 8, {{0, A, 8}});
constinit const ImoFormat ImoFormatDiffCMYK4 = MakeFormat(0x1000004B, 0, 8, {{0, N, 8}});
constinit const ImoFormat ImoFormatDiffGray8 = MakeFormat(0x10001000, 0, 8, {{0, A, 8}});
constinit const ImoFormat ImoFormatDiffGray1 = MakeFormat(0x10006000, 0, 4, {{0, N, 4}});

int32_t ImoUtilFormatHalftoned(const ImoFormat *pFormat) {
    if (pFormat == nullptr) return 0;
    // uPlanes comes from the caller's descriptor, so it is capped to keep the index inside the
    // plane array.
    const uint32_t planes = pFormat->uPlanes < IMO_MAX_PLANES ? pFormat->uPlanes : IMO_MAX_PLANES;
    for (uint32_t k = 0; k < planes; ++k) {
        // One plane below 8 bits is enough: ImoFormatCMYK12 with 3-bit planes gives 1,
        // ImoFormatRGB24 with its 24-bit plane gives 0.
        if (pFormat->aPlane[k].uBits < 8) return 1;
    }
    return 0;
}

uint32_t ImoUtilHintToHintEx(void *pUnused, uint32_t uHint) {
    (void)pUnused;
    // The low four bits pass through and 0x7000 is set for every input. Bit 0x20 of uHint has no
    // influence on the result.
    uint32_t x = (uHint & 0x0Fu) | 0x7000u;
    // 0x8000 needs both 0x10 and 0x02, with neither 0x08 nor 0x01. So 0x12 becomes 0xF002, while
    // 0x13 becomes 0x7003.
    if ((uHint & 0x12u) == 0x12u && (uHint & 0x09u) == 0) x |= 0x8000u;
    if (uHint & 0x40u) x |= 0x10000u;
    return x;
}

uint32_t ImoUtilHintExToHint(void *pUnused, uint32_t uHintEx) {
    (void)pUnused;
    const uint32_t x = uHintEx;
    uint32_t h = x & 0x0Fu;
    // Reverses the 0x8000 rule: 0xF002 gives 0x12 again. The conversion is not lossless in
    // general, since 0x14 becomes 0x7004 and returns as 0x04.
    if ((x & 0x02u) && (x & 0x8009u) == 0x8000u) h |= 0x10u;
    // ImoUtilHintToHintEx always sets 0x4000, so this branch serves only extended hints from
    // elsewhere.
    if ((x & 0x4000u) == 0) {
        // With 0x08 the two bits are carried over independently: 0x3008 gives 0x38. With 0x04
        // alone, 0x2000 takes precedence: 0x3004 gives 0x24. With neither, both are dropped.
        if (x & 0x08u) {
            if (x & 0x1000u) h |= 0x10u;
            if (x & 0x2000u) h |= 0x20u;
        } else if (x & 0x04u) {
            if (x & 0x2000u)
                h |= 0x20u;
            else if (x & 0x1000u)
                h |= 0x10u;
        }
    }
    if (x & 0x10000u) h |= 0x40u;
    return h;
}

}  // extern "C"

namespace {

// Copies at most size - 1 bytes of [p, p + n) into buf and terminates it.
void CopyField(char *buf, size_t size, const char *p, size_t n) {
    // A null or zero-sized buffer is skipped; the test also keeps size - 1 from wrapping.
    if (buf == nullptr || size == 0) return;
    if (n > size - 1) n = size - 1;
    std::memcpy(buf, p, n);
    buf[n] = '\0';
}

}  // namespace

// Splits pArgs at commas into up to three fields and ignores whatever follows a third comma. Each
// buffer is optional, and texts too long for theirs are cut.
extern "C" void ImoUtilArgsParse(const char *pArgs, char *pBuf0, size_t size0, char *pBuf1, size_t size1, char *pBuf2,
                                 size_t size2) {
    char *const aBuf[3] = {pBuf0, pBuf1, pBuf2};
    const size_t aSize[3] = {size0, size1, size2};
    for (int i = 0; i < 3; ++i) {
        // Cleared up front, so a field that is empty or not reached reads as an empty string
        // instead of old content.
        if (aBuf[i] != nullptr && aSize[i] != 0) aBuf[i][0] = '\0';
    }
    if (pArgs != nullptr && pArgs[0] != '\0') {
        const char *p = pArgs;
        for (int i = 0; i < 3; ++i) {
            const char *end = std::strchr(p, ',');
            const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            if (n != 0) CopyField(aBuf[i], aSize[i], p, n);
            if (end == nullptr) break;
            // Advances even when the field was empty or has no buffer, so positions hold: "a,,c"
            // puts "c" in the third buffer.
            p = end + 1;
        }
    }
    // The default needs a non-empty second field: "a,b" yields "default" in the third buffer, "a"
    // leaves it empty. The test reads pBuf1 itself, so without a usable second buffer no default
    // is set.
    if (pBuf1 != nullptr && size1 != 0 && pBuf1[0] != '\0' && pBuf2 != nullptr && size2 != 0 && pBuf2[0] == '\0') {
        static constexpr char kDefault[] = "default";
        CopyField(pBuf2, size2, kDefault, sizeof kDefault - 1);
    }
}

// There is no size parameter: the caller must provide at least 6 bytes. A null pointer is ignored.
extern "C" void ImoUtilOutputDirQuery(char *pDir) {
    static constexpr char kOutputDir[] = "/tmp/";
    static_assert(sizeof kOutputDir == 6, "the output directory text is 6 bytes with its zero");
    if (pDir != nullptr) std::memcpy(pDir, kOutputDir, sizeof kOutputDir);
}
