// palResource: resource files by section and number or by name, read whole
// into a PAL heap block through the PAL file layer. Also owns the whole-file
// reader shared with the PAL INI getters.
#include "palResource.h"

#include <cstdio>
#include <cwchar>

#include "palFile.h"
#include "palFileImage.h"
#include "palMemory.h"

namespace pal {

int32_t FileImageRead(const char *pPath, const wchar_t *pWide, uint64_t ulExtra, uint8_t **ppData, uint64_t *pulRead) {
    *ppData = nullptr;
    *pulRead = 0;
    int64_t hFile = PAL_FILE_INVALID_HANDLE;
    int32_t iErr =
        pPath ? PalFileOpenA(pPath, PAL_FILE_FLAG_READ, &hFile) : PalFileOpenW(pWide, PAL_FILE_FLAG_READ, &hFile);
    if (iErr != 0) return iErr;
    uint64_t ulSize = 0;
    iErr = PalFileSize(hFile, &ulSize);
    if (iErr != 0) {
        PalFileClose(hFile);
        return iErr;
    }
    auto *pData = static_cast<uint8_t *>(PalAlloc(ulSize + ulExtra));
    if (pData == nullptr) {
        PalFileClose(hFile);
        return PAL_FILE_ERR_NO_MEMORY;
    }
    uint64_t ulDone = 0;
    while (ulDone < ulSize) {
        uint64_t ulNow = 0;
        iErr = PalFileRead(hFile, pData + ulDone, ulSize - ulDone, &ulNow);
        if (iErr != 0) break;
        if (ulNow == 0) break;  // the file shrank: keep what was read
        ulDone += ulNow;
    }
    PalFileClose(hFile);
    if (iErr != 0) {
        PalFree(pData);
        return iErr;
    }
    *ppData = pData;
    *pulRead = ulDone;
    return 0;
}

}  // namespace pal

namespace {

int32_t Load(const char *pPath, const wchar_t *pWide, void **ppData, uint64_t *pulSize) {
    uint8_t *pData = nullptr;
    uint64_t ulRead = 0;
    int32_t iErr = pal::FileImageRead(pPath, pWide, 0, &pData, &ulRead);
    *ppData = iErr == 0 ? pData : nullptr;
    if (pulSize != nullptr) *pulSize = iErr == 0 ? ulRead : 0;
    return iErr;
}

int32_t Refuse(void **ppData, uint64_t *pulSize) {
    *ppData = nullptr;
    if (pulSize != nullptr) *pulSize = 0;
    return PAL_FILE_ERR_TOO_SMALL;
}

const char *Base(const char *p) { return p != nullptr && *p != '\0' ? p : "."; }
const wchar_t *BaseW(const wchar_t *p) { return p != nullptr && *p != L'\0' ? p : L"."; }
const char *Text(const char *p) { return p != nullptr ? p : ""; }
const wchar_t *TextW(const wchar_t *p) { return p != nullptr ? p : L""; }

}  // namespace

extern "C" {

int32_t PalResourceLoadIntA(const char *pBaseDir, const char *, const char *pSection, int32_t iNumber, void **ppData,
                            uint64_t *pulSize) {
    char cPath[PAL_RESOURCE_PATH_MAX + 2];
    int n = std::snprintf(cPath, sizeof cPath, "%s/%s/resource%03d.dat", Base(pBaseDir), Text(pSection), iNumber);
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(cPath, nullptr, ppData, pulSize);
}

int32_t PalResourceLoadIntW(const wchar_t *pBaseDir, const wchar_t *, const wchar_t *pSection, int32_t iNumber,
                            void **ppData, uint64_t *pulSize) {
    wchar_t wPath[PAL_RESOURCE_PATH_MAX + 2];
    int n = std::swprintf(wPath, sizeof wPath / sizeof wPath[0], L"%ls/%ls/resource%03d.dat", BaseW(pBaseDir),
                          TextW(pSection), iNumber);
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(nullptr, wPath, ppData, pulSize);
}

int32_t PalResourceLoadStrA(const char *pBaseDir, const char *, const char *pSection, const char *pName, void **ppData,
                            uint64_t *pulSize) {
    char cPath[PAL_RESOURCE_PATH_MAX + 2];
    int n = std::snprintf(cPath, sizeof cPath, "%s/%s/%s", Base(pBaseDir), Text(pSection), Text(pName));
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(cPath, nullptr, ppData, pulSize);
}

int32_t PalResourceLoadStrW(const wchar_t *pBaseDir, const wchar_t *, const wchar_t *pSection, const wchar_t *pName,
                            void **ppData, uint64_t *pulSize) {
    wchar_t wPath[PAL_RESOURCE_PATH_MAX + 2];
    int n = std::swprintf(wPath, sizeof wPath / sizeof wPath[0], L"%ls/%ls/%ls", BaseW(pBaseDir), TextW(pSection),
                          TextW(pName));
    if (n < 0 || n > PAL_RESOURCE_PATH_MAX) return Refuse(ppData, pulSize);
    return Load(nullptr, wPath, ppData, pulSize);
}

void PalResourceUnload(void *pData) { PalFree(pData); }

}  // extern "C"
