// imoConfigInt.h: the configuration internals shared by the readers and the
// module lifecycle: the defaults, the item table ConfigItems, the symbol table
// ImoUtilSymtab, the expression evaluator, the item handlers and the value log.
// Nothing here leaves the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imoConfig.h"

// Stores the configuration defaults into a zero-filled record (the lifecycle
// calls it right after allocating the module state).
void ImoConfigDefaultsSet(ImoConfig *config);

namespace imo {

struct ImoConfigItem;

// A special handler: stores what it decides from the value text and returns
// non-zero when it changed the record (the row then counts as applied).
using ConfigHandler = int32_t (*)(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue);

enum ConfigItemType : uint32_t {
    kConfigUnsigned = 1,
    kConfigSigned = 2,
    kConfigText = 3,
};

// One row of ConfigItems.
struct ImoConfigItem {
    ConfigItemType type;
    const char *name;          // the text the field is logged under
    size_t offset;             // position of the field in ImoConfig
    uint32_t width;            // 1, 2 or 4 for integers; the array size for text
    const char *key;           // INI and OEM string key
    ConfigHandler handler;     // optional, used by every reader
    const char *ppdKeyword;    // optional, replaces "OCM_" + key in the PPD
    ConfigHandler ppdHandler;  // optional, PPD reader only, before handler
};

inline constexpr size_t kConfigItemCount = 58;
extern const ImoConfigItem ConfigItems[kConfigItemCount];

// One row of the expression symbol table; the table ends with a row whose name
// is null.
struct ImoSymbol {
    const char *name;
    uint32_t value;
};

inline constexpr size_t kSymbolCount = 116;
extern const ImoSymbol ImoUtilSymtab[kSymbolCount + 1];

// Evaluates a configuration expression: tokens separated by '|' and ' ', each a
// number (automatic base) or a symbol, OR-ed together. Reads only the given
// span and never writes.
uint32_t ConfigExprEval(std::string_view text);

int32_t ConfigHandleResolution(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue);
int32_t ConfigHandleTrim(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue);
int32_t ConfigHandleTagPlane(ImoConfig *pConfig, const ImoConfigItem *pItem, const char *pValue);

// Logs the row's current field value, marked '*' when applied in this pass.
void ConfigLogValue(const char *pOperation, const ImoConfig *pConfig, const ImoConfigItem *pItem, bool bApplied);

// Stores the low 1, 2 or 4 bytes of an integer result into the row's field;
// false (nothing stored) for another width.
bool ConfigStoreInt(ImoConfig *config, const ImoConfigItem *item, uint32_t value);

// Copies text into the row's text field, cut to the width - 1 characters and
// terminated.
void ConfigStoreText(ImoConfig *config, const ImoConfigItem *item, std::string_view text);

// The address of the row's field.
inline uint8_t *ConfigField(ImoConfig *config, const ImoConfigItem *item) {
    return reinterpret_cast<uint8_t *>(config) + item->offset;
}
inline const uint8_t *ConfigField(const ImoConfig *config, const ImoConfigItem *item) {
    return reinterpret_cast<const uint8_t *>(config) + item->offset;
}

}  // namespace imo
