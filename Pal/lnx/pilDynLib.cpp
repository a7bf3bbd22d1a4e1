// pilDynLib: loading shared libraries and looking up their entries (dlopen and
// friends). An entry is its address.
#include <dlfcn.h>

#include <cstring>
#include <cwchar>

#include "palServices.h"

namespace {

constexpr size_t kPathMax = 260;
constexpr int32_t kErrConversion = 31;

void SetError(const char **errorText, const char *text) {
    if (errorText) *errorText = text;
}

}  // namespace

extern "C" {

int32_t PalDynLibLoadA(const char *pPath, void **phLibrary, const char **ppErrorText) {
    void *h = dlopen(pPath, RTLD_NOW | RTLD_GLOBAL);
    *phLibrary = h;
    if (!h) {
        SetError(ppErrorText, dlerror());
        return -1;
    }
    SetError(ppErrorText, nullptr);
    return 0;
}

int32_t PalDynLibLoadW(const wchar_t *pPath, void **phLibrary, const char **ppErrorText) {
    char path[kPathMax];
    std::mbstate_t state{};
    const wchar_t *src = pPath;
    const size_t n = std::wcsrtombs(path, &src, sizeof path, &state);
    // src is left non-NULL when the text did not fit with its terminator.
    if (n == static_cast<size_t>(-1) || src != nullptr) return kErrConversion;
    return PalDynLibLoadA(path, phLibrary, ppErrorText);
}

int32_t PalDynLibEntry(void *hLibrary, const char *pName, void **ppAddress, const char **ppErrorText) {
    dlerror();  // a NULL address may be a valid symbol: only dlerror tells failure
    void *p = dlsym(hLibrary, pName);
    *ppAddress = p;
    const char *err = dlerror();
    if (err) {
        SetError(ppErrorText, err);
        return -1;
    }
    SetError(ppErrorText, nullptr);
    return 0;
}

void *PalDynLibEntryAddress(void *pEntry) { return pEntry; }

int32_t PalDynLibUnload(void *hLibrary, const char **ppErrorText) {
    const int r = dlclose(hLibrary);
    SetError(ppErrorText, r ? dlerror() : nullptr);
    return r;
}

}  // extern "C"
