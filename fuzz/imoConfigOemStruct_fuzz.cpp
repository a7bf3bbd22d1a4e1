// Fuzz target of the OEM record reader: any block of any length, read into a
// record whose OEM flag is clear and set. No step may read outside the block
// or leave a text field unterminated.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzzEngine.h"
#include "../Imo/Shared/imoConfigInt.h"

namespace {

using fuzz::EngineInstall;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    EngineInstall();
    std::vector<uint8_t> block(pData, pData + size);
    for (int32_t bIgnore = 0; bIgnore <= 1; ++bIgnore) {
        ImoConfig cfg;
        std::memset(&cfg, 0, sizeof cfg);
        ImoConfigDefaultsSet(&cfg);
        cfg.bIgnoreOEM = bIgnore;
        ImoConfigApplyStructOEM(size != 0 ? block.data() : nullptr, size, &cfg);
        ImoConfigApplyOEM(size != 0 ? block.data() : nullptr, size, &cfg);
        if (memchr(cfg.cProfile, 0, sizeof cfg.cProfile) == nullptr ||
            memchr(cfg.cHalftone, 0, sizeof cfg.cHalftone) == nullptr) {
            std::abort();
        }
    }
    return 0;
}
