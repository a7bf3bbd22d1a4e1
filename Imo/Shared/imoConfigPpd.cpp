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
        const char *prefix = item.ppdKeyword != nullptr ? "" : "OCM_";
        const char *name = item.ppdKeyword != nullptr ? item.ppdKeyword : item.key;
        const size_t prefixLength = std::strlen(prefix);
        const size_t nameLength = strnlen(name, sizeof ac - prefixLength - 1);
        std::memcpy(ac, prefix, prefixLength);
        std::memcpy(ac + prefixLength, name, nameLength);
        ac[prefixLength + nameLength] = '\0';
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The marked choice's keyword when it is not empty, else the first attribute's
// value when it is not empty, else nothing.
const char *PpdValueFind(ppd_file_t *ppd, const char *keyword) {
    ppd_choice_t *marked = ppdFindMarkedChoice(ppd, keyword);
    if (marked != nullptr && marked->choice[0] != '\0') return marked->choice;
    ppd_attr_t *attr = ppdFindAttr(ppd, keyword, nullptr);
    if (attr != nullptr && attr->value != nullptr && attr->value[0] != '\0') return attr->value;
    return nullptr;
}

#pragma GCC diagnostic pop

// Profile and halftone names that are not absolute live below the resource
// directory held at this moment.
void PpdPathStore(ImoConfig *config, const imo::ImoConfigItem &item, const char *value, const char *subdir) {
    if (value[0] == '/') {
        imo::ConfigStoreText(config, &item, value);
        return;
    }
    // Built in a scratch text first: the directory and the name are read
    // before the field is written.
    char path[3 * IMO_CONFIG_PATH_SIZE];
    const size_t dirLength = strnlen(config->cRscDir, sizeof config->cRscDir);
    const size_t subdirLength = std::strlen(subdir);
    const size_t valueLength = strnlen(value, IMO_CONFIG_PATH_SIZE);
    std::memcpy(path, config->cRscDir, dirLength);
    std::memcpy(path + dirLength, subdir, subdirLength);
    std::memcpy(path + dirLength + subdirLength, value, valueLength);
    imo::ConfigStoreText(config, &item, std::string_view(path, dirLength + subdirLength + valueLength));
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
    ppd_file_t *ppd = ppdOpenFile(pPpdFile);
    if (ppd == nullptr) {
        ImxLogEvent(IMO_LOG_WARNING, kOp, "Could not open PPD file; pPPDName: \"%s\"; err: %d", pPpdFile, errno);
        return;
    }
    ppdMarkDefaults(ppd);
    cups_option_t *optionList = nullptr;
    const int optionCount = cupsParseOptions(pOptions, 0, &optionList);
    if (optionCount > 0) {
        const int conflicts = cupsMarkOptions(ppd, optionCount, optionList);
        if (conflicts != 0) ImxLogEvent(IMO_LOG_WARNING, kOp, "cupsMarkOptions returned %d", conflicts);
    }
    cupsFreeOptions(optionCount, optionList);

    for (const ImoConfigItem &item : ConfigItems) {
        const PpdKeyword keyword(item);
        const char *value = PpdValueFind(ppd, keyword.ac);
        bool applied = false;
        if (value != nullptr) {
            const ConfigHandler handler = item.ppdHandler != nullptr ? item.ppdHandler : item.handler;
            if (handler != nullptr) {
                applied = handler(pConfig, &item, value) != 0;
            } else if (item.type != kConfigText) {
                applied = ConfigStoreInt(pConfig, &item, ConfigExprEval(value));
            } else if (item.offset == offsetof(ImoConfig, cProfile)) {
                PpdPathStore(pConfig, item, value, "/Profiles/");
                applied = true;
            } else if (item.offset == offsetof(ImoConfig, cHalftone)) {
                PpdPathStore(pConfig, item, value, "/Halftones/");
                applied = true;
            } else {
                ConfigStoreText(pConfig, &item, value);
                applied = true;
            }
        }
        ConfigLogValue(kOp, pConfig, &item, applied);
    }
    ppdClose(ppd);
#pragma GCC diagnostic pop
}

}  // extern "C"
