// resourceDesc: data descriptors of kind 4 naming a file of the build's
// generated resources (testFiles.h's ResourceDir), for the tests that load
// profiles and screens through the engine. Header-only, like testFiles.h.
#pragma once

#include <cstdint>
#include <string>

#include "imx.h"
#include "testFiles.h"

namespace imotest {

// name below section (Profiles, Halftones) of the generated resources; the
// strings must outlive the descriptor.
inline CmmDataDesc GeneratedResource(const char *section, const char *name) {
    static const std::string dir = ResourceDir();
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_RESOURCE_NAME;
    d.w2 = reinterpret_cast<uintptr_t>(dir.c_str());
    d.w3 = reinterpret_cast<uintptr_t>(section);
    d.w4 = reinterpret_cast<uintptr_t>(name);
    return d;
}

}  // namespace imotest
