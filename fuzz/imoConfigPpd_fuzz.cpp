// Fuzz target of the PPD reader: the input up to its first NUL is the body of
// a PPD file (given the PPD header line when it has none), the rest the job's
// option string. libcups parses the file; ImoConfigApplyPPD marks the defaults
// and the options and reads every item row. No step may read or write outside
// a field, and every text field must stay terminated.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzEngine.h"
#include "fuzzText.h"
#include "../Imo/Shared/imoConfigInt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pData, size_t size) {
    fuzz::EngineInstall();
    const char *pText = reinterpret_cast<const char *>(pData);
    const void *pNul = std::memchr(pData, 0, size);
    const size_t bodyLength = pNul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(pNul) - pData) : size;
    std::string ppd(pText, bodyLength);
    if (ppd.rfind("*PPD-Adobe:", 0) != 0) ppd.insert(0, "*PPD-Adobe: \"4.3\"\n");
    const std::string options = pNul != nullptr ? std::string(pText + bodyLength + 1, size - bodyLength - 1) : "";

    fuzz::MemFile file(ppd);
    if (!file.Ok()) return 0;
    ImoConfig cfg;
    std::memset(&cfg, 0, sizeof cfg);
    ImoConfigDefaultsSet(&cfg);
    ImoConfigApplyPPD(file.Path(), pNul != nullptr ? options.c_str() : nullptr, &cfg);
    fuzz::CheckTextFields(cfg);
    // A second pass over the record as the first left it: paths below a
    // resource directory that the PPD itself set.
    ImoConfigApplyPPD(file.Path(), options.c_str(), &cfg);
    fuzz::CheckTextFields(cfg);
    return 0;
}
