// fuzzEngine: the engine table the configuration fuzz targets install: only a
// log operation, which formats every line so that a bad argument would show.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "../Imo/KrovaZEVA/imxShim.h"

namespace fuzz {

inline void LogEvent(int32_t, const char *, const char *pFormat, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, pFormat, args);
}

inline void EngineInstall() {
    static bool bDone = false;
    if (bDone) return;
    static ImxTbl table{};
    table.ulSize = sizeof table;
    table.pfnImxLogEvent = LogEvent;
    imo::EngineTableSet(&table);
    bDone = true;
}

}  // namespace fuzz
