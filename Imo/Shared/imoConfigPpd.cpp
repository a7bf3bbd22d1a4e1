// imoConfigPpd: the PPD layer of the configuration, read at every job begin
// through libcups: the PPD's defaults are marked, the job's option string is
// marked over them, and each item row takes the marked choice of its keyword or
// else the value of the attribute of that name. Nothing of the PPD outlives the
// call.

#include <cerrno>
#include <cstring>
#include <string_view>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/cups.h>
#include <cups/ppd.h>
#pragma GCC diagnostic pop

#include "imoConfigInt.h"
#include "imx.h"

namespace {

constexpr const char *kOp = "ImoConfigApplyPPD";

// Keywords are "OCM_" and the key unless the row names its own.
struct PpdKeyword {
    char ac[64];
    explicit PpdKeyword(const imo::ImoConfigItem &item) {
        const char *pPrefix = item.pPpdKeyword != nullptr ? "" : "OCM_";
        const char *pName = item.pPpdKeyword != nullptr ? item.pPpdKeyword : item.pKey;
        const size_t prefixLength = std::strlen(pPrefix);
        const size_t nameLength = strnlen(pName, sizeof ac - prefixLength - 1);
        std::memcpy(ac, pPrefix, prefixLength);
        std::memcpy(ac + prefixLength, pName, nameLength);
        ac[prefixLength + nameLength] = '\0';
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The marked choice's keyword when it is not empty, else the first attribute's
// value when it is not empty, else nothing.
const char *PpdValueFind(ppd_file_t *pPpd, const char *pKeyword) {
    ppd_choice_t *pChoice = ppdFindMarkedChoice(pPpd, pKeyword);
    if (pChoice != nullptr && pChoice->choice[0] != '\0') return pChoice->choice;
    ppd_attr_t *pAttr = ppdFindAttr(pPpd, pKeyword, nullptr);
    if (pAttr != nullptr && pAttr->value != nullptr && pAttr->value[0] != '\0') return pAttr->value;
    return nullptr;
}

#pragma GCC diagnostic pop

// Profile and halftone names that are not absolute live below the resource
// directory held at this moment.
void PpdPathStore(ImoConfig *pConfig, const imo::ImoConfigItem &item, const char *pValue, const char *pSubdir) {
    if (pValue[0] == '/') {
        imo::ConfigStoreText(pConfig, &item, pValue);
        return;
    }
    // Built in a scratch text first: the directory and the name are read
    // before the field is written.
    char path[3 * IMO_CONFIG_PATH_SIZE];
    const size_t dirLength = strnlen(pConfig->cRscDir, sizeof pConfig->cRscDir);
    const size_t subdirLength = std::strlen(pSubdir);
    const size_t valueLength = strnlen(pValue, IMO_CONFIG_PATH_SIZE);
    std::memcpy(path, pConfig->cRscDir, dirLength);
    std::memcpy(path + dirLength, pSubdir, subdirLength);
    std::memcpy(path + dirLength + subdirLength, pValue, valueLength);
    imo::ConfigStoreText(pConfig, &item, std::string_view(path, dirLength + subdirLength + valueLength));
}

}  // namespace

extern "C" {

IMO_EXPORT void ImoConfigApplyPPD(const char *pPpdFile, const char *pOptions, ImoConfig *pConfig) {
    using namespace imo;
    if (pPpdFile == nullptr || pPpdFile[0] == '\0') {
        ImxLogEvent(IMO_LOG_WARNING, kOp, "%s PPD file name, ignoring", pPpdFile == nullptr ? "NULL" : "Zero-length");
        return;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t *pPpd = ppdOpenFile(pPpdFile);
    if (pPpd == nullptr) {
        ImxLogEvent(IMO_LOG_WARNING, kOp, "Could not open PPD file; pPPDName: \"%s\"; err: %d", pPpdFile, errno);
        return;
    }
    ppdMarkDefaults(pPpd);
    cups_option_t *pOptionList = nullptr;
    const int optionCount = cupsParseOptions(pOptions, 0, &pOptionList);
    if (optionCount > 0) {
        const int conflicts = cupsMarkOptions(pPpd, optionCount, pOptionList);
        if (conflicts != 0) ImxLogEvent(IMO_LOG_WARNING, kOp, "cupsMarkOptions returned %d", conflicts);
    }
    cupsFreeOptions(optionCount, pOptionList);

    for (const ImoConfigItem &item : ConfigItems) {
        const PpdKeyword keyword(item);
        const char *pValue = PpdValueFind(pPpd, keyword.ac);
        bool bApplied = false;
        if (pValue != nullptr) {
            const ConfigHandler pfnHandler = item.pfnPpdHandler != nullptr ? item.pfnPpdHandler : item.pfnHandler;
            if (pfnHandler != nullptr) {
                bApplied = pfnHandler(pConfig, &item, pValue) != 0;
            } else if (item.uType != kConfigText) {
                bApplied = ConfigStoreInt(pConfig, &item, ConfigExprEval(pValue));
            } else if (item.ulOffset == offsetof(ImoConfig, cProfile)) {
                PpdPathStore(pConfig, item, pValue, "/Profiles/");
                bApplied = true;
            } else if (item.ulOffset == offsetof(ImoConfig, cHalftone)) {
                PpdPathStore(pConfig, item, pValue, "/Halftones/");
                bApplied = true;
            } else {
                ConfigStoreText(pConfig, &item, pValue);
                bApplied = true;
            }
        }
        ConfigLogValue(kOp, pConfig, &item, bApplied);
    }
    ppdClose(pPpd);
#pragma GCC diagnostic pop
}

}  // extern "C"
