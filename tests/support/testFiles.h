// testFiles: what many test programs need from the build and the file system:
// the environment ctest sets, the generated resources and whole files read
// into memory. Header-only, so a
// test can take it without linking the test support library.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace imotest {

// The variable's value; empty when it is not set.
inline std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

// The build's generated resources (Halftones/, Profiles/): IMO_RESOURCE_DIR as
// ctest sets it, else "resources" below the current directory.
inline std::string ResourceDir() {
    const char *p = std::getenv("IMO_RESOURCE_DIR");
    return p != nullptr && *p != '\0' ? p : "resources";
}

// The whole file as bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The whole file as text; empty when it cannot be read.
inline std::string ReadText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace imotest
