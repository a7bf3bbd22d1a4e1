// resourceDesc: data descriptors of kind 4 naming a file of the build's
// generated resources (testFiles.h's ResourceDir), and of kind 0 for bytes in
// memory, for the tests that load profiles and screens through the engine.
// Header-only, like testFiles.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The bytes as a descriptor of kind 0; they must outlive it.
inline CmmDataDesc MemoryData(const std::vector<uint8_t> &bytes) {
    CmmDataDesc d{};
    d.uKind = IMX_DATALOC_MEMORY;
    d.w1 = reinterpret_cast<uintptr_t>(bytes.data());
    d.w2 = bytes.size();
    return d;
}

}  // namespace imotest
