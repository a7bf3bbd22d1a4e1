// testJbig: decoding a whole JBIG bi-level image entity with JBIG-KIT's full
// decoder, the oracle of every test that looks at coded pages. Header-only; the
// test needs JBIG-KIT's include directory and library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <jbig.h>
}

namespace imotest {

// Decodes `bie` into its width, height and rows (1 = black, rows of
// (width + 7) / 8 bytes, most significant bit first). With wholeInput the
// decoder must also have taken every byte. False, with *pMsg saying why, when
// it fails; the out-values are then untouched.
inline bool DecodeJbigImage(const std::vector<uint8_t> &bie, bool wholeInput, uint32_t *pWidth, uint32_t *pHeight,
                            std::vector<uint8_t> *pBits, std::string *pMsg) {
    jbg_dec_state d;
    jbg_dec_init(&d);
    size_t cnt = 0;
    std::vector<uint8_t> in = bie;  // the decoder takes a writable buffer
    const int r = jbg_dec_in(&d, in.data(), in.size(), &cnt);
    bool ok = r == JBG_EOK;
    if (!ok) {
        *pMsg = std::string("jbg_dec_in: ") + jbg_strerror(r) + " after " + std::to_string(cnt) + " of " +
                std::to_string(in.size()) + " bytes";
    } else if (wholeInput && cnt != in.size()) {
        ok = false;
        *pMsg = "decoder stopped at " + std::to_string(cnt) + " of " + std::to_string(in.size());
    } else {
        *pWidth = static_cast<uint32_t>(jbg_dec_getwidth(&d));
        *pHeight = static_cast<uint32_t>(jbg_dec_getheight(&d));
        const unsigned char *img = jbg_dec_getimage(&d, 0);
        pBits->assign(img, img + jbg_dec_getsize(&d));
    }
    jbg_dec_free(&d);
    return ok;
}

}  // namespace imotest
