// Fuzz target: our T.85 encoder against JBIG-KIT's. The input gives the image
// size, the stripe height and the rows (ImageFromFuzzInput in the encoder tests'
// helpers, so that a finding is a test case at once); both encoders code it and must
// write the same bytes. Our encoder writes into small areas so that its output
// crosses area ends everywhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../Imx/imxJbigT85.h"
#include "../tests/Imx/jbigTestUtil.h"

extern "C" {
#include <jbig85.h>
}

namespace {

// Areas of 61 bytes, appended to one vector.
struct Sink {
    imx::T85Sink s;
    std::vector<uint8_t> bytes;
    uint8_t area[61];
    static void More(imx::T85Sink *p) {
        auto *k = static_cast<Sink *>(p->ctx);
        if (p->pos != nullptr) k->bytes.insert(k->bytes.end(), k->area, p->pos);
        p->pos = k->area;
        p->end = k->area + sizeof k->area;
    }
    void Finish() {
        if (s.pos != nullptr) bytes.insert(bytes.end(), area, s.pos);
        s.pos = s.end = nullptr;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t w = 0, h = 0, l0 = 0;
    std::vector<uint8_t> rows;
    if (!imxtest::ImageFromFuzzInput(data, size, &w, &h, &l0, &rows)) return 0;
    const size_t rb = (size_t(w) + 7) / 8;

    std::vector<uint8_t> want;
    jbg85_enc_state ref;
    jbg85_enc_init(
        &ref, w, h,
        [](unsigned char *p, size_t n, void *f) {
            auto *v = static_cast<std::vector<uint8_t> *>(f);
            v->insert(v->end(), p, p + n);
        },
        &want);
    jbg85_enc_options(&ref, JBG_TPBON, l0, 8);
    std::vector<uint8_t> zero(rb, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t *line = rows.data() + rb * y;
        jbg85_enc_lineout(&ref, line, y > 0 ? line - rb : zero.data(), y > 1 ? line - 2 * rb : zero.data());
    }

    imx::T85Encoder own;
    if (!own.Reserve(w)) return 0;
    own.AllowProcessorExtensions(size % 2 == 0);  // both row coders
    Sink sink;
    sink.s.more = Sink::More;
    sink.s.ctx = &sink;
    uint8_t header[imx::T85Encoder::kHeaderSize];
    own.Begin(w, h, l0, &sink.s, header);
    sink.bytes.assign(header, header + sizeof header);
    for (uint32_t y = 0; y < h; ++y) own.AddRow(rows.data() + rb * y);
    sink.Finish();
    if (sink.bytes != want) {
        size_t i = 0;
        while (i < want.size() && i < sink.bytes.size() && want[i] == sink.bytes[i]) ++i;
        std::fprintf(stderr, "%ux%u, stripes of %u: first difference at byte %zu of %zu (JBIG-KIT %zu)\n", w, h, l0, i,
                     sink.bytes.size(), want.size());
        std::abort();
    }
    return 0;
}
