// Fuzz target of the OEM string reader: the input is the block as it is and
// with a closing NUL, read by the style test, the key lookups and the whole
// string pass. No step may read outside the block or write outside a field.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzzEngine.h"
#include "../Imo/Shared/imoConfigInt.h"

namespace {

using fuzz::EngineInstall;

void ReadBlock(const char *pBlock, size_t length) {
    (void)ImoOemDataStyleString(pBlock, length);
    int32_t iValue = 0;
    (void)ImoStringOemDataInt("modelName", pBlock, length, &iValue);
    (void)ImoStringOemDataInt("caps", pBlock, length, &iValue);
    char small[3];
    (void)ImoStringOemDataString("media", pBlock, length, small, sizeof small);
    (void)ImoStringOemDataString("media", pBlock, length, nullptr, 0);
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    ImoConfigApplyStringOEM(pBlock, length, &cfg);
    ImoConfigApplyOEM(pBlock, length, &cfg);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    EngineInstall();
    // Exactly sized copies, so a read past the end is caught.
    std::vector<char> asIs(pData, pData + size);
    ReadBlock(size != 0 ? asIs.data() : nullptr, size);
    std::vector<char> closed(pData, pData + size);
    closed.push_back('\0');
    ReadBlock(closed.data(), closed.size());
    return 0;
}
