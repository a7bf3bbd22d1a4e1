// palResourcePath: where resource files lie below a base directory, for the
// PAL's resource loaders and the engine's data descriptors: numbered files
// "<base>/<section>/resource<number, at least three digits>.dat" and named files
// "<base>/<section>/<name>". Header-only, so that the engine, which does not
// link the PAL, builds its paths from the same description.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>

namespace pal {

// A missing or empty base directory is the current one; a missing section or
// name is empty.
inline const char *ResourceBase(const char *base) { return base != nullptr && *base != '\0' ? base : "."; }
inline const wchar_t *ResourceBase(const wchar_t *base) { return base != nullptr && *base != L'\0' ? base : L"."; }
inline const char *ResourcePart(const char *part) { return part != nullptr ? part : ""; }
inline const wchar_t *ResourcePart(const wchar_t *part) { return part != nullptr ? part : L""; }

// Each writes the path into out (room for size characters) and returns what
// its printf does: the narrow forms the path's full length even when it did
// not fit, the wide forms -1 then; negative on an encoding error.
inline int ResourcePathNumbered(char *out, size_t size, const char *base, const char *section, int number) {
    return std::snprintf(out, size, "%s/%s/resource%03d.dat", ResourceBase(base), ResourcePart(section), number);
}
inline int ResourcePathNumbered(wchar_t *out, size_t size, const wchar_t *base, const wchar_t *section, int number) {
    return std::swprintf(out, size, L"%ls/%ls/resource%03d.dat", ResourceBase(base), ResourcePart(section), number);
}
inline int ResourcePathNamed(char *out, size_t size, const char *base, const char *section, const char *name) {
    return std::snprintf(out, size, "%s/%s/%s", ResourceBase(base), ResourcePart(section), ResourcePart(name));
}
inline int ResourcePathNamed(wchar_t *out, size_t size, const wchar_t *base, const wchar_t *section,
                             const wchar_t *name) {
    return std::swprintf(out, size, L"%ls/%ls/%ls", ResourceBase(base), ResourcePart(section), ResourcePart(name));
}

}  // namespace pal
