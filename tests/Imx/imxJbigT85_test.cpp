// Tests of the T.85 encoder core itself (linked in, not reached through the
// engine table): both of its row coders, the plain one and the one built for
// BMI2 and LZCNT, write JBIG-KIT's bytes; area ends may fall anywhere.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../../Imx/imxJbigT85.h"
#include "jbigTestUtil.h"

using namespace imxtest;

namespace {

// Areas of `size` bytes appended to one vector.
struct Sink {
    imx::T85Sink s;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> area;
    explicit Sink(size_t size) : area(size) {
        s.pfnMore = More;
        s.pCtx = this;
    }
    static void More(imx::T85Sink *p) {
        auto *k = static_cast<Sink *>(p->pCtx);
        if (p->pPos != nullptr) k->bytes.insert(k->bytes.end(), k->area.data(), p->pPos);
        p->pPos = k->area.data();
        p->pEnd = k->area.data() + k->area.size();
    }
    std::vector<uint8_t> Finish() {
        if (s.pPos != nullptr) bytes.insert(bytes.end(), area.data(), s.pPos);
        s.pPos = s.pEnd = nullptr;
        return bytes;
    }
};

std::vector<uint8_t> Encode(const std::vector<uint8_t> &packed, uint32_t w, uint32_t h, uint32_t l0, bool ext,
                            size_t areaSize) {
    imx::T85Encoder enc;
    enc.AllowProcessorExtensions(ext);
    EXPECT_TRUE(enc.Reserve(w + 17));  // rows may be narrower than reserved
    Sink sink(areaSize);
    uint8_t header[imx::T85Encoder::kHeaderSize];
    enc.Begin(w, h, l0, &sink.s, header);
    sink.bytes.assign(header, header + sizeof header);
    const size_t rb = (size_t(w) + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) enc.AddRow(packed.data() + rb * y);
    enc.AddRow(packed.data());  // past the height: ignored
    EXPECT_EQ(enc.RowsDone(), h);
    return sink.Finish();
}

TEST(JbigT85Core, BothRowCodersWriteJbigKitsBytes) {
    std::mt19937 rng(1225);
    const Kind kinds[] = {Kind::Text, Kind::Halftone, Kind::Random, Kind::Blank, Kind::CornerDot, Kind::Full};
    for (int i = 0; i < 36; ++i) {
        const Kind kind = kinds[i % 6];
        const uint32_t w = 1 + uint32_t(rng() % 2500), h = 1 + uint32_t(rng() % 200);
        const uint32_t l0 = 1 + uint32_t(rng() % (h + 3));
        const std::vector<uint8_t> packed = MakeBitmap(kind, w, h, uint32_t(rng())).Packed();
        const std::vector<uint8_t> want = ReferenceT85(packed, w, h, l0);
        for (bool ext : {false, true}) {
            const std::vector<uint8_t> got = Encode(packed, w, h, l0, ext, 1 + rng() % 100);
            const size_t d = FirstDifference(got, want);
            EXPECT_TRUE(d == got.size() && d == want.size())
                << KindName(kind) << " " << w << "x" << h << " l0 " << l0 << (ext ? " extensions" : " plain")
                << ": first difference at byte " << d << " of " << got.size() << " (reference " << want.size() << ")";
        }
        if (HasFailure()) return;
    }
}

}  // namespace
