// Tests of the engine's colour management through its table: the generated grey
// profiles are valid ICC profiles, profile loading by every descriptor kind,
// worlds and their application to colours and images, each checked against
// Little CMS used directly.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "readFault.h"
#include "resourceDesc.h"
#include "testFiles.h"
#include "imoFormat.h"
#include "imxEngine.h"

namespace {

// Checks the engine's colour functions, reached through its function table, against the same
// conversions made with Little CMS directly. The fixture reads both grey profiles as bytes and
// opens an engine context. The tests describe profiles by descriptors, make a world from a pair of
// them or load one from a device link, apply it to colours or images, and destroy it before the
// context is closed. Expected samples come from a direct transform over the same profile bytes.
// Refused calls are checked by their return code and often by the logged text or an output pointer
// that must stay as it was.
const ImxTbl &T() { return *ImxEngineTable(); }

using imotest::ReadBytes;
using imotest::ResourceDir;

// ICC profiles store numbers with the high byte first, so the bytes are joined by shifts whatever
// the host's order: 6D 6E 74 72 gives 0x6D6E7472. Four bytes must be readable at p.
uint32_t Be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

using ImageArg = ImoColorImage;

CmmDataDesc Named(const char *name) { return imotest::GeneratedResource("Profiles", name); }

// Takes over the handle and closes it, so the caller must not use or close it afterwards. The
// first save, with a null buffer, only reports the size; the second fills a vector of that size.
std::vector<uint8_t> Saved(cmsHPROFILE h) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<uint8_t> b(n);
    cmsSaveProfileToMem(h, b.data(), &n);
    cmsCloseProfile(h);
    return b;
}

// Converts 8-bit samples with Little CMS directly.
std::vector<uint8_t> Direct(const std::vector<uint8_t> &src, cmsUInt32Number fin, const std::vector<uint8_t> &dst,
                            cmsUInt32Number fout, cmsUInt32Number intent, const std::vector<uint8_t> &in, size_t pixels,
                            size_t outChannels) {
    cmsHPROFILE a = cmsOpenProfileFromMem(src.data(), static_cast<cmsUInt32Number>(src.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(dst.data(), static_cast<cmsUInt32Number>(dst.size()));
    cmsHTRANSFORM xf = cmsCreateTransform(a, fin, b, fout, intent, 0);
    std::vector<uint8_t> out(pixels * outChannels);
    // If Little CMS refuses the transform, the result stays zero-filled at its full size, so
    // callers can still index it.
    if (xf != nullptr) {
        cmsDoTransform(xf, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
        cmsDeleteTransform(xf);
    }
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

// Describes a plane over a buffer it does not own, so the buffer must outlive it and must not be
// reallocated. The bits count a whole pixel within the plane, 24 for interleaved RGB and 8 for
// grey or a separate channel, while the stride is in bytes. Fields not set here stay zero.
ImoImagePlane Plane(uint8_t bits, int64_t cx, int64_t cy, uint32_t stride, void *data) {
    ImoImagePlane p{};
    p.uBits = bits;
    p.bMarked = 1;
    p.cx = cx;
    p.cy = cy;
    p.uStride = stride;
    p.pData = data;
    return p;
}

class CmmTest : public ::testing::Test {
protected:
    void SetUp() override {
        gray = ReadBytes(ResourceDir() + "/Profiles/sGray.icm");
        grayInv = ReadBytes(ResourceDir() + "/Profiles/sGrayInv.icm");
        ASSERT_FALSE(gray.empty()) << "generated profiles missing in " << ResourceDir();
        ASSERT_FALSE(grayInv.empty());
        h = T().pfnImxCmmInit(this);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override { T().pfnImxCmmDeinit(h); }

    // The ASSERT macros need a function returning void, so a failure here is only recorded and the
    // caller has to check for null. The caller also destroys the returned world. The default
    // intent gives the same result as perceptual.
    void *World(const CmmDataDesc &src, const CmmDataDesc &dst, uint32_t intent = 0xFFFFFFFFu) {
        void *w = nullptr;
        EXPECT_EQ(T().pfnImxCmmWorldCreateEx(h, &src, &dst, intent, 0, &w), 0);
        return w;
    }

    std::vector<uint8_t> gray, grayInv;
    void *h = nullptr;
};

TEST_F(CmmTest, GeneratedProfilesAreValidIcc) {
    struct Case {
        const std::vector<uint8_t> *bytes;
        uint32_t deviceClass;
        const char *description;
    } const cases[] = {{&gray, 0x6D6E7472u /* mntr */, "sGray"}, {&grayInv, 0x70727472u /* prtr */, "sGrayInv"}};
    for (const auto &c : cases) {
        const std::vector<uint8_t> &b = *c.bytes;
        // An ICC header takes 128 bytes and the tag count after it 4 more. The check also guards
        // the reads at fixed offsets below.
        ASSERT_GE(b.size(), 132u);
        EXPECT_EQ(Be32(&b[0]), b.size()) << "profile size field";
        EXPECT_EQ(Be32(&b[12]), c.deviceClass);
        EXPECT_EQ(Be32(&b[16]), 0x47524159u) << "colour space GRAY";
        EXPECT_EQ(Be32(&b[20]), 0x58595A20u) << "PCS XYZ";
        EXPECT_EQ(Be32(&b[36]), 0x61637370u) << "acsp";
        // Version 2.1: Little CMS gives version 4 profiles black point compensation in
        // the perceptual intent and would take the ink profile's 0 (white) for black.
        EXPECT_EQ(b[8], 2) << "major version";
        // The minor version sits in the high half of this byte, so 0x10 after a major version of 2
        // means 2.1.
        EXPECT_EQ(b[9], 0x10) << "minor version";
        // Opening the bytes with Little CMS goes beyond the header: the tag table has to be
        // readable and the needed tags present.
        cmsHPROFILE p = cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size()));
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(cmsIsTag(p, cmsSigGrayTRCTag));
        EXPECT_TRUE(cmsIsTag(p, cmsSigMediaWhitePointTag));
        EXPECT_TRUE(cmsIsTag(p, cmsSigCopyrightTag));
        char text[64] = {};
        cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
        EXPECT_STREQ(text, c.description);
        cmsCloseProfile(p);
    }
}

TEST_F(CmmTest, GrayToInkIsTheInverseAndMatchesLcms) {
    CmmDataDesc src = Named("sGray.icm"), dst = Named("sGrayInv.icm");
    void *w = World(src, dst);
    ASSERT_NE(w, nullptr);
    std::vector<uint8_t> in(256);
    for (int v = 0; v < 256; ++v) in[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    std::vector<uint8_t> want = Direct(gray, TYPE_GRAY_8, grayInv, TYPE_GRAY_8, INTENT_PERCEPTUAL, in, 256, 1);
    for (int v = 0; v < 256; ++v) {
        // The outputs start at 7 so that the checks for zero below show that the two unused
        // channels are really cleared.
        uint64_t c[3] = {static_cast<uint64_t>(v), 0, 0}, out[3] = {7, 7, 7};
        ASSERT_EQ(T().pfnImxCmmWorldApplyColorEx(w, c, out, 0), 0);
        EXPECT_EQ(out[0], want[static_cast<size_t>(v)]) << "grey " << v;
        // The check above asks for exactly the Little CMS value. This one allows a step of
        // rounding and shows that the reference itself is an inverse: grey 64 must give an ink of
        // about 191.
        EXPECT_NEAR(static_cast<double>(out[0]), 255.0 - v, 1.0) << "grey " << v << " is ink " << 255 - v;
        EXPECT_EQ(out[1], 0u);
        EXPECT_EQ(out[2], 0u);
    }
    // 256 is one past the range of an 8-bit sample. It must be refused with -10, not cut down to 0
    // and converted as black.
    uint64_t c[3] = {256, 0, 0}, out[3];
    EXPECT_EQ(T().pfnImxCmmWorldApplyColor(w, c, out), -10);
    T().pfnImxCmmWorldDestroy(w);
}

TEST_F(CmmTest, IntentsMapToIccIntents) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    std::vector<uint8_t> rgb = Saved(srgb);
    CmmDataDesc src = imotest::MemoryData(rgb), dst = Named("sGrayInv.icm");
    // Four RGB pixels: black, white and two strong colours.
    std::vector<uint8_t> in = {0, 0, 0, 255, 255, 255, 200, 30, 90, 12, 250, 128};
    struct Case {
        uint32_t intent;
        cmsUInt32Number icc;
    } const cases[] = {{0xFFFFFFFFu, INTENT_PERCEPTUAL},
                       {0, INTENT_PERCEPTUAL},
                       {1, INTENT_RELATIVE_COLORIMETRIC},
                       {3, INTENT_ABSOLUTE_COLORIMETRIC}};
    for (const auto &c : cases) {
        void *w = World(src, dst, c.intent);
        ASSERT_NE(w, nullptr);
        std::vector<uint8_t> want = Direct(rgb, TYPE_RGB_8, grayInv, TYPE_GRAY_8, c.icc, in, 4, 1);
        for (size_t i = 0; i < 4; ++i) {
            // A colour is passed as three 64-bit channels, one sample in each. The single grey
            // result comes back in the first.
            uint64_t col[3] = {in[3 * i], in[3 * i + 1], in[3 * i + 2]}, out[3] = {};
            ASSERT_EQ(T().pfnImxCmmWorldApplyColorEx(w, col, out, 0), 0);
            EXPECT_EQ(out[0], want[i]) << "intent " << c.intent << " colour " << i;
        }
        T().pfnImxCmmWorldDestroy(w);
    }
    // The pointer starts at a marker value because a null start could not tell an output left
    // alone from one that was cleared.
    void *w = reinterpret_cast<void *>(1);
    testing::internal::CaptureStderr();
    // ICC numbers its rendering intents 0 to 3, so 4 is the first value outside them.
    EXPECT_EQ(T().pfnImxCmmWorldCreateEx(h, &src, &dst, 4, 0, &w), -10);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown rendering intent; intent: 4"), std::string::npos);
    EXPECT_EQ(w, reinterpret_cast<void *>(1)) << "nothing stored on failure";
}

TEST_F(CmmTest, EveryDescriptorKindLoadsTheSameProfile) {
    // mkdtemp writes the unique name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/imxcmmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // A resource given by number is looked up as a file name with three digits: id 3 in the folder
    // Profiles becomes Profiles/resource003.dat. The grey profile is copied under that name.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "/Profiles' && cp '" + ResourceDir() + "/Profiles/sGray.icm' '" + dir +
                           "/Profiles/resource003.dat'")
                              .c_str()),
              0);
    std::string path = ResourceDir() + "/Profiles/sGray.icm";
    // Descriptors carry addresses as plain integers and own nothing, so gray, dir and path must
    // stay alive and unchanged until the last load.
    CmmDataDesc kinds[4] = {};
    kinds[0] = imotest::MemoryData(gray);
    kinds[1].uKind = IMX_DATALOC_RESOURCE_ID;
    kinds[1].w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    kinds[1].w3 = reinterpret_cast<uintptr_t>("Profiles");
    kinds[1].w4 = 3;
    kinds[2].uKind = IMX_DATALOC_FILE;
    kinds[2].w1 = reinterpret_cast<uintptr_t>(path.c_str());
    kinds[3] = Named("sGray.icm");
    for (const CmmDataDesc &d : kinds) {
        void *p = nullptr;
        ASSERT_EQ(T().pfnImxCmmProfileLoad(h, &d, &p), 0) << "kind " << d.uKind;
        uint32_t space = 0, channels = 0, pcs = 0, cls = 0;
        // The last two outputs are passed as null, and the query must still succeed.
        ASSERT_EQ(T().pfnImxCmmProfileQuery(h, p, &space, &channels, &pcs, &cls, nullptr, nullptr), 0);
        EXPECT_EQ(space, 0x47524159u) << "kind " << d.uKind;
        EXPECT_EQ(channels, 1u);
        EXPECT_EQ(pcs, 0x58595A20u);
        EXPECT_EQ(cls, 0x6D6E7472u);
        // A loaded profile object serves as a descriptor of kind 3.
        CmmDataDesc obj{};
        obj.uKind = IMX_DATALOC_OBJECT;
        obj.w1 = reinterpret_cast<uintptr_t>(p);
        CmmDataDesc inv = Named("sGrayInv.icm");
        // The world is built from the loaded profile object, so the profile stays open until the
        // world has been destroyed.
        void *w = World(obj, inv);
        ASSERT_NE(w, nullptr);
        uint64_t c[3] = {0, 0, 0}, out[3] = {};
        ASSERT_EQ(T().pfnImxCmmWorldApplyColorEx(w, c, out, 0), 0);
        EXPECT_EQ(out[0], 255u) << "black is full ink";
        T().pfnImxCmmWorldDestroy(w);
        T().pfnImxCmmProfileDestroy(p);
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(CmmTest, MissingAndMalformedProfilesAreRefused) {
    // 200 bytes are more than a full header, so this data has to be refused for its content and
    // not for its length.
    std::vector<uint8_t> junk(200, 0x41);
    // 100 bytes end inside the 128-byte ICC header.
    std::vector<uint8_t> truncated(gray.begin(), gray.begin() + 100);
    CmmDataDesc missing = Named("nothere.icm");
    CmmDataDesc bad = imotest::MemoryData(junk), cut = imotest::MemoryData(truncated);
    // The kind says object, but the word that should carry the profile pointer is left zero. That
    // counts as a bad argument, -10.
    CmmDataDesc object{};
    object.uKind = IMX_DATALOC_OBJECT;
    struct Case {
        const char *label;
        const CmmDataDesc *desc;
        // -201 means the file was not found, -202 that the data is not a usable profile, and -10
        // that the argument itself is wrong.
        int32_t code;
    } const cases[] = {
        {"missing", &missing, -201}, {"junk", &bad, -202}, {"truncated", &cut, -202}, {"object", &object, -10}};
    for (const auto &c : cases) {
        void *p = reinterpret_cast<void *>(1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(T().pfnImxCmmProfileLoad(h, c.desc, &p), c.code) << c.label;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(err.empty()) << c.label << ": the refusal is logged";
        EXPECT_EQ(p, reinterpret_cast<void *>(1)) << c.label;
    }
    CmmDataDesc good = Named("sGray.icm");
    void *w = nullptr;
    testing::internal::CaptureStderr();
    // The faulty profile is tried once as destination and once as source. In both places world
    // creation passes on the load's own code and stores no world.
    EXPECT_EQ(T().pfnImxCmmWorldCreateEx(h, &good, &bad, 0, 0, &w), -202);
    EXPECT_EQ(T().pfnImxCmmWorldCreateEx(h, &missing, &good, 0, 0, &w), -201);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, nullptr);
}

// The engine reads a data file until it has every byte: a partial read is
// continued and an interrupted one retried, while a file that ends before its
// size fails the load as not found. Paths of 260 bytes and more are refused.
TEST_F(CmmTest, ProfileFileReadsAndPathLimit) {
    char tmpl[] = "/tmp/imxcmmXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/gray.icm";
    { std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(gray.data()), long(gray.size())); }
    CmmDataDesc file{};
    file.uKind = IMX_DATALOC_FILE;
    file.w1 = reinterpret_cast<uintptr_t>(path.c_str());
    struct Case {
        const char *name;
        imotest::ReadFault fault;
        int32_t code;
    } const cases[] = {
        {"short", imotest::ReadFault::kShortThenEnd, -201},
        {"partial", imotest::ReadFault::kPartial, 0},
        {"interrupted", imotest::ReadFault::kInterrupt, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *p = nullptr;
        testing::internal::CaptureStderr();
        // The fault applies to this path from here to the end of the loop body, so it has to be
        // set up before the load and is gone before the next case.
        imotest::ReadFaultScope fault(path, c.fault, 100);
        EXPECT_EQ(T().pfnImxCmmProfileLoad(h, &file, &p), c.code);
        // Without this check the partial and interrupted cases would also pass if the load never
        // met the fault, since both expect success.
        EXPECT_GT(fault.Hits(), 0);
        testing::internal::GetCapturedStderr();
        // Only the successful cases return a profile, which then belongs to the test. The short
        // read leaves the pointer null.
        if (p != nullptr) T().pfnImxCmmProfileDestroy(p);
    }
    // A resource path of 259 bytes is looked for, one of 260 refused at once.
    const std::string prefix = dir + "/Profiles/";
    for (size_t length : {size_t{259}, size_t{260}}) {
        SCOPED_TRACE(length);
        // The name is padded to make the whole path the wanted length. The prefix has 27
        // characters, so the names take 232 and 233, each short enough for a single file name.
        std::string name(length - prefix.size(), 'n');
        CmmDataDesc d{};
        d.uKind = IMX_DATALOC_RESOURCE_NAME;
        d.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
        d.w3 = reinterpret_cast<uintptr_t>("Profiles");
        d.w4 = reinterpret_cast<uintptr_t>(name.c_str());
        void *p = nullptr;
        testing::internal::CaptureStderr();
        // Neither file exists, so the code tells the two outcomes apart: -201 shows that the
        // 259-byte path was looked for, -10 that the longer one was turned down before any search.
        EXPECT_EQ(T().pfnImxCmmProfileLoad(h, &d, &p), length == 259 ? -201 : -10);
        testing::internal::GetCapturedStderr();
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(CmmTest, ImagesInterleavedPlanarAndInPlaceMatchLcms) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    std::vector<uint8_t> rgb = Saved(srgb);
    CmmDataDesc src = imotest::MemoryData(rgb), dst = Named("sGrayInv.icm");
    void *w = World(src, dst);
    ASSERT_NE(w, nullptr);
    const int64_t cx = 37, cy = 5;
    std::vector<uint8_t> chunky(static_cast<size_t>(cx * cy * 3));
    // The samples wrap at 256 and the i / 7 term breaks up the regular step. Sample 7, for
    // example, is 259 + 1 = 260, stored as 4.
    for (size_t i = 0; i < chunky.size(); ++i) chunky[i] = static_cast<uint8_t>(i * 37 + i / 7);
    std::vector<uint8_t> want =
        Direct(rgb, TYPE_RGB_8, grayInv, TYPE_GRAY_8, INTENT_PERCEPTUAL, chunky, static_cast<size_t>(cx * cy), 1);

    // Interleaved source (stride with slack), 8-bit grey destination.
    const uint32_t sStride = static_cast<uint32_t>(cx * 3 + 5), dStride = static_cast<uint32_t>(cx + 3);
    // Rows take 37 * 3 + 5 = 116 bytes in the source and 37 + 3 = 40 in the destination. The 0xCC
    // fill makes a write past the end of a row visible.
    std::vector<uint8_t> s(sStride * cy), d(dStride * cy, 0xCC);
    for (int64_t y = 0; y < cy; ++y)
        std::memcpy(&s[static_cast<size_t>(y) * sStride], &chunky[static_cast<size_t>(y * cx * 3)],
                    static_cast<size_t>(cx * 3));
    ImoImage si{}, di{};
    si.uFormat = OCM_FORMAT_COLOR_RGB24;
    si.szImage = {cx, cy};
    si.uPlanes = 1;
    si.aPlane[0] = Plane(24, cx, cy, sStride, s.data());
    di.uFormat = OCM_FORMAT_GRAY8_HI;
    di.szImage = {cx, cy};
    di.uPlanes = 1;
    di.aPlane[0] = Plane(8, cx, cy, dStride, d.data());
    // The arguments hold pointers to the images, so the later edits to si and di reach the engine
    // without building new arguments.
    ImageArg sa{1, 0, &si}, da{6, 0, &di};
    ASSERT_EQ(T().pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0), 0);
    for (int64_t y = 0; y < cy; ++y) {
        for (int64_t x = 0; x < cx; ++x)
            ASSERT_EQ(d[static_cast<size_t>(y * dStride + x)], want[static_cast<size_t>(y * cx + x)])
                << "pixel " << x << "," << y;
        EXPECT_EQ(d[static_cast<size_t>(y * dStride + cx)], 0xCC) << "row slack untouched";
    }

    // Planar source: three 8-bit planes.
    std::vector<uint8_t> planes[3];
    // No format is set for this image; its three planes of 8 bits are enough to describe the
    // layout.
    ImoImage pi{};
    pi.szImage = {cx, cy};
    pi.uPlanes = 3;
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(static_cast<size_t>(cx * cy));
        for (int64_t i = 0; i < cx * cy; ++i)
            planes[c][static_cast<size_t>(i)] = chunky[static_cast<size_t>(i * 3 + c)];
        pi.aPlane[c] = Plane(8, cx, cy, static_cast<uint32_t>(cx), planes[c].data());
    }
    // Clears the interleaved result. It equals the expected planar one, so a call that wrote
    // nothing would otherwise pass.
    std::fill(d.begin(), d.end(), 0);
    ImageArg pa{1, 0, &pi};
    ASSERT_EQ(T().pfnImxCmmWorldApplyImage(w, &pa, &da), 0);
    for (int64_t y = 0; y < cy; ++y)
        for (int64_t x = 0; x < cx; ++x)
            ASSERT_EQ(d[static_cast<size_t>(y * dStride + x)], want[static_cast<size_t>(y * cx + x)]) << x << "," << y;

    // Size mismatch and wrong layouts are refused.
    di.szImage.cx = cx - 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(T().pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0), -10);
    // The width is put back first, so that the next refusal can only come from the changed bit
    // count: one 8-bit plane cannot hold three channels.
    di.szImage.cx = cx;
    si.aPlane[0].uBits = 8;
    EXPECT_EQ(T().pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0), -10);
    testing::internal::GetCapturedStderr();
    T().pfnImxCmmWorldDestroy(w);

    // In place: grey to ink over the same rows.
    CmmDataDesc g = Named("sGray.icm");
    void *wg = World(g, dst);
    ASSERT_NE(wg, nullptr);
    std::vector<uint8_t> rows(256);
    for (int v = 0; v < 256; ++v) rows[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    // The reference has to be worked out before the conversion, which overwrites rows.
    std::vector<uint8_t> inkWant = Direct(gray, TYPE_GRAY_8, grayInv, TYPE_GRAY_8, INTENT_PERCEPTUAL, rows, 256, 1);
    ImoImage gi{};
    gi.szImage = {256, 1};
    gi.uPlanes = 1;
    gi.aPlane[0] = Plane(8, 256, 1, 256, rows.data());
    ImageArg ga{6, 0, &gi};
    // One argument serves as both source and destination. This works on the same rows because grey
    // and ink each take one byte per pixel.
    ASSERT_EQ(T().pfnImxCmmWorldApplyImageEx(wg, &ga, &ga, 0), 0);
    EXPECT_EQ(rows, inkWant);
    T().pfnImxCmmWorldDestroy(wg);
}

TEST_F(CmmTest, GreyImagesOfEveryWidthMatchLcmsAndKeepTheRowSlackOnEveryPath) {
    CmmDataDesc src = Named("sGray.icm"), dst = Named("sGrayInv.icm");
    void *w = World(src, dst);
    ASSERT_NE(w, nullptr);
    // The widths lie on and around 8, 16 and 32, so code that works in blocks meets full blocks,
    // leftovers and rows shorter than a block. The world is made once, before the option changes,
    // and serves both settings. As auto comes last, it is the setting that remains after the test.
    for (const char *path : {"portable", "auto"})
        for (int64_t cx : {1, 7, 8, 9, 16, 17, 31, 32, 33, 255, 1001}) {
            ASSERT_EQ(ImxEngineSetOption("cpuPaths", path), 0);
            const int64_t cy = 3;
            // The strides differ, 16 and 12 bytes at width 9, so using one in place of the other
            // would misplace every row after the first.
            const uint32_t sStride = static_cast<uint32_t>(cx + 7), dStride = static_cast<uint32_t>(cx + 3);
            // The slack bytes hold 0x5A in the source and 0xCC in the destination, so copied slack
            // would show. The flat vector collects the pixels without slack, because the direct
            // conversion knows no stride.
            std::vector<uint8_t> in(size_t{sStride} * cy, 0x5A), out(size_t{dStride} * cy, 0xCC), flat;
            for (int64_t y = 0; y < cy; ++y)
                for (int64_t x = 0; x < cx; ++x) {
                    // The factor 13 is odd, so a row runs through all 256 values before repeating,
                    // which the width of 1001 does in full. The 101 gives each row a different
                    // start.
                    uint8_t v = static_cast<uint8_t>(x * 13 + y * 101);
                    in[static_cast<size_t>(y * sStride + x)] = v;
                    flat.push_back(v);
                }
            std::vector<uint8_t> want =
                Direct(gray, TYPE_GRAY_8, grayInv, TYPE_GRAY_8, INTENT_PERCEPTUAL, flat, flat.size(), 1);
            ImoImage si{}, di{};
            si.szImage = di.szImage = {cx, cy};
            si.uPlanes = di.uPlanes = 1;
            si.aPlane[0] = Plane(8, cx, cy, sStride, in.data());
            di.aPlane[0] = Plane(8, cx, cy, dStride, out.data());
            ImageArg sa{6, 0, &si}, da{5, 0, &di};
            ASSERT_EQ(T().pfnImxCmmWorldApplyImageEx(w, &sa, &da, 0), 0);
            // Mismatches are counted so that a broken path gives one message per width, not one
            // per pixel.
            size_t wrong = 0;
            for (int64_t y = 0; y < cy; ++y) {
                for (int64_t x = 0; x < cx; ++x)
                    wrong += out[static_cast<size_t>(y * dStride + x)] != want[static_cast<size_t>(y * cx + x)];
                for (int64_t x = cx; x < dStride; ++x) wrong += out[static_cast<size_t>(y * dStride + x)] != 0xCC;
            }
            EXPECT_EQ(wrong, 0u) << path << " width " << cx;
        }
    T().pfnImxCmmWorldDestroy(w);
}

TEST_F(CmmTest, ReadyMadeWorldIsADeviceLink) {
    cmsHPROFILE a = cmsOpenProfileFromMem(gray.data(), static_cast<cmsUInt32Number>(gray.size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(grayInv.data(), static_cast<cmsUInt32Number>(grayInv.size()));
    cmsHTRANSFORM xf = cmsCreateTransform(a, TYPE_GRAY_8, b, TYPE_GRAY_8, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(xf, nullptr);
    // The link is made from the live transform, so the transform can be deleted only afterwards.
    // Saving also closes the link profile.
    std::vector<uint8_t> link = Saved(cmsTransform2DeviceLink(xf, 4.3, 0));
    cmsDeleteTransform(xf);
    cmsCloseProfile(a);
    cmsCloseProfile(b);

    CmmDataDesc d = imotest::MemoryData(link);
    void *w = nullptr;
    // A device link already contains both ends of the conversion, so one descriptor is enough
    // where creating a world takes two.
    ASSERT_EQ(T().pfnImxCmmWorldLoad(h, &d, 0, &w), 0);
    std::vector<uint8_t> in(256);
    for (int v = 0; v < 256; ++v) in[static_cast<size_t>(v)] = static_cast<uint8_t>(v);
    std::vector<uint8_t> want = Direct(gray, TYPE_GRAY_8, grayInv, TYPE_GRAY_8, INTENT_PERCEPTUAL, in, 256, 1);
    // Steps of 15 reach both ends of the range, since 17 * 15 = 255.
    for (int v = 0; v < 256; v += 15) {
        uint64_t c[3] = {static_cast<uint64_t>(v), 0, 0}, out[3] = {};
        ASSERT_EQ(T().pfnImxCmmWorldApplyColorEx(w, c, out, 0), 0);
        // The link stores the conversion in a form of its own, so its rounding may differ from the
        // direct transform by one step.
        EXPECT_NEAR(static_cast<double>(out[0]), want[static_cast<size_t>(v)], 1.0) << v;
    }
    T().pfnImxCmmWorldDestroy(w);

    // This is a valid profile, but of the display class. It is refused with the same code as
    // malformed data, and the log names the reason.
    CmmDataDesc notLink = imotest::MemoryData(gray);
    w = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(T().pfnImxCmmWorldLoad(h, &notLink, 0, &w), -202);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("must be a device-link profile"), std::string::npos);
    EXPECT_EQ(w, nullptr);
}

TEST_F(CmmTest, ColoursOfMoreThanThreeChannelsAreRefused) {
    // The link takes CMYK to CMYK, so it has four channels on each side, one more than a colour
    // argument can hold.
    cmsHPROFILE limit = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300);
    std::vector<uint8_t> link = Saved(limit);
    CmmDataDesc d = imotest::MemoryData(link);
    void *w = nullptr;
    // Loading such a world succeeds; the limit of three channels applies only when a single colour
    // is converted.
    ASSERT_EQ(T().pfnImxCmmWorldLoad(h, &d, 0, &w), 0);
    uint64_t c[3] = {1, 2, 3}, out[3] = {};
    testing::internal::CaptureStderr();
    EXPECT_EQ(T().pfnImxCmmWorldApplyColorEx(w, c, out, 0), -10);
    testing::internal::GetCapturedStderr();
    T().pfnImxCmmWorldDestroy(w);
}

}  // namespace
