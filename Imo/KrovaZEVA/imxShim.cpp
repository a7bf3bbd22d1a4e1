// imxShim: owns the module's copy of the host's imaging-engine table and the
// exported Imx... functions, each a jump through the slot of its name. It does not
// check slots: the module calls only slots a host must fill.
#include "imxShim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imo {
namespace {
ImxTbl gImxTbl;  // one copy per process
}  // namespace

ImxTbl &EngineTable() { return gImxTbl; }

void EngineTableSet(const ImxTbl *table) {
    if (table == nullptr) return;
    uint64_t copy = table->ulSize < sizeof(ImxTbl) ? table->ulSize : sizeof(ImxTbl);
    std::memcpy(&gImxTbl, table, copy);
}

void AssertFail(const char *text, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: Assertion `%s' failed.\n", file, line, text);
    std::fflush(stderr);
    std::abort();
}

}  // namespace imo

using imo::gImxTbl;

extern "C" {

// One jump per slot, made from the slot list; ImxLogEvent turns its variable
// arguments into the va_list its slot takes.
#define IMX_JUMP_JUMP(name, ret, params, args) \
    ret Imx##name params { return gImxTbl.pfnImx##name args; }
#define IMX_JUMP_JUMP_VA(name, ret, params, args)                                    \
    ret Imx##name(int32_t iLevel, const char *pFunction, const char *pFormat, ...) { \
        va_list vaArgs;                                                              \
        va_start(vaArgs, pFormat);                                                   \
        gImxTbl.pfnImx##name(iLevel, pFunction, pFormat, vaArgs);                    \
        va_end(vaArgs);                                                              \
    }
#define IMX_SLOT_JUMP(name, ret, params, args, jump) IMX_JUMP_##jump(name, ret, params, args)
IMX_SLOTS(IMX_SLOT_JUMP)
#undef IMX_SLOT_JUMP
#undef IMX_JUMP_JUMP
#undef IMX_JUMP_JUMP_VA

}  // extern "C"
