// imxShim: the module's copy of the host's engine table.
#pragma once

#include "imx.h"

namespace imo {

// The process-wide copy of the engine table; slots not handed over stay null.
ImxTbl &EngineTable();

// Copies the smaller of the table's size word and sizeof(ImxTbl) bytes (size word
// included) into the module's copy; slots past a shorter table keep their contents.
void EngineTableSet(const ImxTbl *table);

// Stops the process with an assertion text, in every build type.
[[noreturn]] void AssertFail(const char *text, const char *file, int line);

}  // namespace imo

// A hard stop that stays in release builds: the text says what broke.
#define IMO_ASSERT(cond) ((cond) ? (void)0 : ::imo::AssertFail(#cond, __FILE__, __LINE__))
