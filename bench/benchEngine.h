// benchEngine: what the benchmark programs share: the build directory they run
// from, the generated resources, and our engine (linked in) with the bare
// JBIG-KIT T.85 encoder that the engine's results are measured against.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" {
#include <jbig85.h>
}

#include "imx.h"
#include "imxEngine.h"

namespace bench {

// The build directory: IMO_BUILD_DIR, else the parent of this program's bin/.
inline std::string BuildDir() {
    if (const char *p = std::getenv("IMO_BUILD_DIR")) return p;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    std::string s(exe);
    s = s.substr(0, s.rfind('/'));     // bin
    return s.substr(0, s.rfind('/'));  // the build directory
}

// The generated resources: IMO_RESOURCE_DIR, else BUILD/resources.
inline std::string ResourceDir() {
    if (const char *p = std::getenv("IMO_RESOURCE_DIR")) return p;
    return BuildDir() + "/resources";
}

struct Engine {
    const ImxTbl *table = ImxEngineTable();
    void *(*hostOpen)(int) = ImxEngineHostOpen;
    void (*hostClose)(void *) = ImxEngineHostClose;
    decltype(&jbg85_enc_init) encInit = jbg85_enc_init;
    decltype(&jbg85_enc_options) encOptions = jbg85_enc_options;
    decltype(&jbg85_enc_lineout) encLineout = jbg85_enc_lineout;
};

inline const Engine &Eng() {
    static const Engine e;
    return e;
}

}  // namespace bench
