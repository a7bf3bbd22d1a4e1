// imoCmm: the module's colour-management context. It owns the choice of backend
// (only the engine's built-in one exists), the table of registered profiles kept
// sorted by identifier, and the 128-bucket cache of colour worlds. It does no
// colour work itself: profiles are read and worlds are built and applied by the
// engine through the backend slots.
#include "imoCmm.h"

#include <cstring>

#include "imx.h"
#include "palMemory.h"

namespace {

// Result given in place of an engine code when a backend slot is not set (no
// backend has been activated yet): the operation fails instead of calling null.
constexpr int32_t kNoBackend = -1;

// ---- The built-in backend: the engine's world and profile operations take no
// backend handle, so these wrappers drop it. ----

void ImoCmmImxProfileDestroy(void * /*hCmm*/, void *pProfile) { ImxCmmProfileDestroy(pProfile); }

int32_t ImoCmmImxWorldApplyColor(void * /*hCmm*/, void *pWorld, const void *pSrc, void *pDst) {
    return ImxCmmWorldApplyColor(pWorld, pSrc, pDst);
}

int32_t ImoCmmImxWorldApplyColorEx(void * /*hCmm*/, void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags) {
    return ImxCmmWorldApplyColorEx(pWorld, pSrc, pDst, uFlags);
}

int32_t ImoCmmImxWorldApplyImage(void * /*hCmm*/, void *pWorld, const void *pSrc, void *pDst) {
    return ImxCmmWorldApplyImage(pWorld, pSrc, pDst);
}

int32_t ImoCmmImxWorldApplyImageEx(void * /*hCmm*/, void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags) {
    return ImxCmmWorldApplyImageEx(pWorld, pSrc, pDst, uFlags);
}

void ImoCmmImxWorldDestroy(void * /*hCmm*/, void *pWorld) { ImxCmmWorldDestroy(pWorld); }

// ---- Helpers ----

// Releases what an entry owns through its descriptor, by kind: a memory block
// (kind 0) and a path text (kind 2) are the entry's own; an engine object (kind 3)
// goes back to the backend; resource references (kinds 1 and 4) own nothing.
void DataRelease(ImoCmm *pCmm, const CmmDataDesc &data) {
    switch (data.uKind) {
    case IMX_DATALOC_MEMORY:
    case IMX_DATALOC_FILE: PalFree(reinterpret_cast<void *>(data.w1)); break;
    case IMX_DATALOC_OBJECT:
        if (pCmm->backend.pfnProfileDestroy != nullptr)
            pCmm->backend.pfnProfileDestroy(pCmm->hBackend, reinterpret_cast<void *>(data.w1));
        break;
    default: break;
    }
}

void WorldDestroy(ImoCmm *pCmm, void *pWorld) {
    if (pWorld != nullptr && pCmm->backend.pfnWorldDestroy != nullptr)
        pCmm->backend.pfnWorldDestroy(pCmm->hBackend, pWorld);
}

CmmWorldNode *WorldFind(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags) {
    for (CmmWorldNode *p = pCmm->apBuckets[ImoCmmBucketOf(uSid, uDid, uIntent, uFlags)]; p != nullptr; p = p->pNext)
        if (p->uSid == uSid && p->uDid == uDid && p->uIntent == uIntent && p->uFlags == uFlags) return p;
    return nullptr;
}

void WorldLink(ImoCmm *pCmm, CmmWorldNode *pNode) {
    CmmWorldNode **ppHead = &pCmm->apBuckets[ImoCmmBucketOf(pNode->uSid, pNode->uDid, pNode->uIntent, pNode->uFlags)];
    pNode->pNext = *ppHead;
    *ppHead = pNode;
}

CmmWorldNode *NodeAlloc(uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags) {
    auto *pNode = static_cast<CmmWorldNode *>(PalAllocZero(sizeof(CmmWorldNode)));
    if (pNode == nullptr) return nullptr;
    pNode->uSid = uSid;
    pNode->uDid = uDid;
    pNode->uIntent = uIntent;
    pNode->uFlags = uFlags;
    return pNode;
}

// Adds a node holding a world that exists already.
CmmWorldNode *CmmWorldAdd(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags, void *pWorld) {
    CmmWorldNode *pNode = NodeAlloc(uSid, uDid, uIntent, uFlags);
    if (pNode == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldAdd", "Failed to allocate world node; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    pNode->pWorld = pWorld;
    WorldLink(pCmm, pNode);
    return pNode;
}

// Adds a node without world that keeps the descriptor to load it from on first use.
CmmWorldNode *CmmWorldAddDefer(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags,
                               const CmmDataDesc &data) {
    CmmWorldNode *pNode = NodeAlloc(uSid, uDid, uIntent, uFlags);
    if (pNode == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldAddDefer", "Failed to add base color world node; sid: %u, did: %u", uSid,
                    uDid);
        return nullptr;
    }
    pNode->data = data;
    WorldLink(pCmm, pNode);
    return pNode;
}

// Loads a world through the backend; logs a failure under "CmmWorldLoad".
int32_t CmmWorldLoad(ImoCmm *pCmm, const CmmDataDesc *pData, void **ppWorld) {
    int32_t iErr = kNoBackend;
    void *pWorld = nullptr;
    if (pCmm->backend.pfnWorldLoad != nullptr) iErr = pCmm->backend.pfnWorldLoad(pCmm->hBackend, pData, 0, &pWorld);
    if (iErr != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldLoad", "CMM world load failed; err: %d", iErr);
        return 0;
    }
    *ppWorld = pWorld;
    return 1;
}

// Creates a world from two profile descriptors; logs a failure under "CmmWorldCreateEx".
int32_t CmmWorldCreateEx(ImoCmm *pCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                         uint32_t uFlags, void **ppWorld) {
    int32_t iErr = kNoBackend;
    void *pWorld = nullptr;
    if (pCmm->backend.pfnWorldCreateEx != nullptr)
        iErr = pCmm->backend.pfnWorldCreateEx(pCmm->hBackend, pSrc, pDst, uIntent, uFlags, &pWorld);
    if (iErr != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldCreateEx", "CMM failed to create colorworld; err: %d", iErr);
        return 0;
    }
    *ppWorld = pWorld;
    return 1;
}

// Empties every bucket; each node's world goes back to the backend. With
// bLog set, every discarded node is logged as a pre-built world.
void WorldsDiscard(ImoCmm *pCmm, bool bLog) {
    for (auto &pHead : pCmm->apBuckets) {
        while (pHead != nullptr) {
            CmmWorldNode *pNode = pHead;
            pHead = pNode->pNext;
            if (bLog)
                ImxLogEvent(IMO_LOG_WARNING, "ImoCmmModuleActivate",
                            "Discarding pre-built colorworld; uSID: %u; uDID: %u; intent: %u; uFlags: 0x%X",
                            pNode->uSid, pNode->uDid, pNode->uIntent, pNode->uFlags);
            WorldDestroy(pCmm, pNode->pWorld);
            PalFree(pNode);
        }
    }
}

}  // namespace

extern "C" {

int32_t ImoCmmInitialize(ImoCmm *pCmm) {
    std::memset(pCmm, 0, sizeof *pCmm);
    return 1;
}

void ImoCmmDeinitialize(ImoCmm *pCmm) {
    for (uint32_t i = 0; i < pCmm->uProfileCount; ++i) DataRelease(pCmm, pCmm->pProfiles[i].data);
    PalFree(pCmm->pProfiles);
    pCmm->pProfiles = nullptr;
    pCmm->uProfileCount = 0;
    pCmm->uProfileCapacity = 0;
    WorldsDiscard(pCmm, false);
    if (pCmm->backend.pfnDeinit != nullptr) pCmm->backend.pfnDeinit(pCmm->hBackend);
    // Nothing released above can be reached again: the context is as after
    // ImoCmmInitialize, so a second release or a new activation is harmless.
    std::memset(pCmm, 0, sizeof *pCmm);
}

int32_t ImoCmmModuleActivate(ImoCmm *pCmm, const char *pModuleName, const int32_t *pbUseCw) {
    static constexpr char kFn[] = "ImoCmmModuleActivate";
    if (pModuleName == nullptr || std::strcmp(pModuleName, "IMX_HUEKIT") == 0) {
        // the built-in backend, asked for by name
    } else if (std::strcmp(pModuleName, "WINDOWS_ICM") == 0) {
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Support for Windows ICM is not present; falling back to Imx");
    } else if (std::strstr(pModuleName, "_hk.dll") != nullptr) {
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Support for external Huekit DLLs is not present; falling back to Imx");
    } else {
        ImxLogEvent(IMO_LOG_WARNING, kFn, "Unrecognized CMM requested; pModuleName: \"%s\"; falling back to Imx",
                    pModuleName);
    }

    if (pCmm->hBackend == nullptr) {
        void *h = ImoCmmImxInit(pCmm);
        if (h == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to initialize built-in Imx Huekit CMM");
            return 0;
        }
        pCmm->hBackend = h;
    }

    // A missing flag counts as its default: cached worlds in use.
    if (pbUseCw == nullptr || *pbUseCw != 0) return 1;

    ImxLogEvent(IMO_LOG_WARNING, kFn, "Pre-built colorworlds are not supported by this CMM backend; pModuleName: %s",
                pModuleName != nullptr ? pModuleName : "");
    WorldsDiscard(pCmm, true);
    return 1;
}

void *ImoCmmImxInit(ImoCmm *pCmm) {
    void *h = ImxCmmInit(pCmm);
    if (h == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmImxInit", "Could not initialize Imx CMM");
        return nullptr;
    }
    ImoCmmBackend &b = pCmm->backend;
    b.pfnDeinit = ImxCmmDeinit;
    b.pfnProfileDestroy = ImoCmmImxProfileDestroy;
    b.pfnProfileLoad = ImxCmmProfileLoad;
    b.pfnProfileQuery = ImxCmmProfileQuery;
    b.pfnWorldApplyColor = ImoCmmImxWorldApplyColor;
    b.pfnWorldApplyColorEx = ImoCmmImxWorldApplyColorEx;
    b.pfnWorldApplyImage = ImoCmmImxWorldApplyImage;
    b.pfnWorldApplyImageEx = ImoCmmImxWorldApplyImageEx;
    b.pfnWorldCreate = ImxCmmWorldCreate;
    b.pfnWorldCreateEx = ImxCmmWorldCreateEx;
    b.pfnWorldDestroy = ImoCmmImxWorldDestroy;
    b.pfnWorldLoad = ImxCmmWorldLoad;
    return h;
}

int32_t ImoCmmProfileFind(ImoCmm *pCmm, uint32_t uId, uint32_t *puIndex) {
    if (pCmm->uProfileCount == 0) {
        *puIndex = 0;
        return 0;
    }
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(pCmm->uProfileCount) - 1;
    int64_t mid = 0;
    bool bLastBelow = false;  // the entry compared last was below uId
    while (high >= low) {
        mid = low + (high - low) / 2;
        uint32_t uAt = pCmm->pProfiles[mid].uId;
        if (uId < uAt) {
            high = mid - 1;
            bLastBelow = false;
        } else if (uId > uAt) {
            low = mid + 1;
            bLastBelow = true;
        } else {
            *puIndex = static_cast<uint32_t>(mid);
            return 1;
        }
    }
    *puIndex = static_cast<uint32_t>(bLastBelow ? mid + 1 : mid);
    return 0;
}

int32_t ImoCmmProfileCheck(ImoCmm *pCmm, uint32_t uId) {
    uint32_t uIndex = 0;
    return ImoCmmProfileFind(pCmm, uId, &uIndex);
}

int32_t ImoCmmProfileAdd(ImoCmm *pCmm, uint32_t uId, const CmmDataDesc *pData) {
    uint32_t uIndex = 0;
    if (ImoCmmProfileFind(pCmm, uId, &uIndex)) return 1;  // the descriptor stays with the caller

    if (pCmm->uProfileCount == pCmm->uProfileCapacity) {
        uint64_t ulCapacity = uint64_t{pCmm->uProfileCapacity} + IMO_CMM_TABLE_GROWTH;
        uint64_t ulBytes = ulCapacity * sizeof(CmmProfileEntry);
        uint32_t uBytes = static_cast<uint32_t>(ulBytes);
        // A table whose size in bytes no longer fits 32 bits is refused like a failed
        // allocation rather than reallocated to the wrapped, smaller size.
        auto *pTable =
            ulBytes <= UINT32_MAX ? static_cast<CmmProfileEntry *>(PalRealloc(pCmm->pProfiles, ulBytes)) : nullptr;
        if (pTable == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, "ImoCmmProfileAdd", "Failed to reallocate profile table; sz: %u", uBytes);
            return 0;
        }
        pCmm->pProfiles = pTable;
        pCmm->uProfileCapacity = static_cast<uint32_t>(ulCapacity);
    }

    CmmProfileEntry *pAt = pCmm->pProfiles + uIndex;
    std::memmove(pAt + 1, pAt, (pCmm->uProfileCount - uIndex) * sizeof(CmmProfileEntry));
    std::memset(pAt, 0, sizeof *pAt);
    pAt->uId = uId;
    pAt->data = *pData;
    ++pCmm->uProfileCount;
    return 1;
}

int32_t ImoCmmProfileRemove(ImoCmm *pCmm, uint32_t uId) {
    uint32_t uIndex = 0;
    if (!ImoCmmProfileFind(pCmm, uId, &uIndex)) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmProfileRemove", "Cannot find given profile; uID: %u", uId);
        return 0;
    }
    DataRelease(pCmm, pCmm->pProfiles[uIndex].data);
    CmmProfileEntry *pAt = pCmm->pProfiles + uIndex;
    std::memmove(pAt, pAt + 1, (pCmm->uProfileCount - uIndex - 1) * sizeof(CmmProfileEntry));
    --pCmm->uProfileCount;

    // Worlds made from this profile must not outlive it.
    for (auto &pHead : pCmm->apBuckets) {
        CmmWorldNode **ppLink = &pHead;
        while (*ppLink != nullptr) {
            CmmWorldNode *pNode = *ppLink;
            if (pNode->uSid == uId || pNode->uDid == uId) {
                *ppLink = pNode->pNext;
                WorldDestroy(pCmm, pNode->pWorld);
                PalFree(pNode);
            } else {
                ppLink = &pNode->pNext;
            }
        }
    }
    return 1;
}

int32_t ImoCmmProfileQuery(ImoCmm *pCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
    int32_t iErr = kNoBackend;
    if (pCmm->backend.pfnProfileQuery != nullptr)
        iErr = pCmm->backend.pfnProfileQuery(pCmm->hBackend, a1, a2, a3, a4, a5, a6, a7);
    if (iErr != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmProfileQuery", "CMM could not retrieve profile information; err: %d", iErr);
        return 0;
    }
    return 1;
}

CmmWorldNode *ImoCmmWorldGet(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags) {
    static constexpr char kFn[] = "ImoCmmWorldGet";
    CmmWorldNode *pNode = WorldFind(pCmm, uSid, uDid, uIntent, uFlags);
    if (pNode != nullptr) {
        if (pNode->pWorld != nullptr) return pNode;
        void *pWorld = nullptr;
        if (CmmWorldLoad(pCmm, &pNode->data, &pWorld)) {
            pNode->pWorld = pWorld;
            return pNode;
        }
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to defer-load colorworld; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }

    uint32_t uSrc = 0;
    uint32_t uDst = 0;
    if (!ImoCmmProfileFind(pCmm, uSid, &uSrc)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Unable to locate source profile; uID: %u", uSid);
        return nullptr;
    }
    if (!ImoCmmProfileFind(pCmm, uDid, &uDst)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Unable to locate destination profile; uID: %u", uDid);
        return nullptr;
    }

    void *pWorld = nullptr;
    if (!CmmWorldCreateEx(pCmm, &pCmm->pProfiles[uSrc].data, &pCmm->pProfiles[uDst].data, uIntent, uFlags, &pWorld)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to create color world; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    pNode = CmmWorldAdd(pCmm, uSid, uDid, uIntent, uFlags, pWorld);
    if (pNode == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to add new colorworld to table; sid: %u, did: %d", uSid,
                    static_cast<int>(uDid));
        WorldDestroy(pCmm, pWorld);
        return nullptr;
    }
    return pNode;
}

CmmWorldNode *ImoCmmWorldAdd(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, const CmmDataDesc *pData, uint32_t uIntent,
                             uint32_t uFlags) {
    static constexpr char kFn[] = "ImoCmmWorldAdd";
    if (WorldFind(pCmm, uSid, uDid, uIntent, uFlags) != nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Colorworld already in table for given transform; sid: %u, did: %u", uSid,
                    uDid);
        return nullptr;
    }

    if (pData->uKind == IMX_DATALOC_RESOURCE_ID || pData->uKind == IMX_DATALOC_RESOURCE_NAME) {
        CmmWorldNode *pNode = CmmWorldAddDefer(pCmm, uSid, uDid, uIntent, uFlags, *pData);
        if (pNode == nullptr)
            ImxLogEvent(IMO_LOG_ERROR, kFn, "Colorworld could not be lazy loaded; sid: %u, did: %u", uSid, uDid);
        return pNode;
    }

    void *pWorld = nullptr;
    if (!CmmWorldLoad(pCmm, pData, &pWorld)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Colorworld could not be loaded; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    CmmWorldNode *pNode = CmmWorldAdd(pCmm, uSid, uDid, uIntent, uFlags, pWorld);
    if (pNode == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to add colorworld to table; sid: %d, did: %d", static_cast<int>(uSid),
                    static_cast<int>(uDid));
        WorldDestroy(pCmm, pWorld);
        return nullptr;
    }
    return pNode;
}

int32_t ImoCmmConvertColor(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst) {
    int32_t iErr = kNoBackend;
    if (pCmm->backend.pfnWorldApplyColorEx != nullptr)
        iErr = pCmm->backend.pfnWorldApplyColorEx(pCmm->hBackend, pNode->pWorld, pSrc, pDst, 0);
    if (iErr != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmConvertColor", "CMM color conversion failed; sid: %u, did: %u, err: %d",
                    pNode->uSid, pNode->uDid, iErr);
        return 0;
    }
    return 1;
}

int32_t ImoCmmConvertImage(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst) {
    int32_t iErr = kNoBackend;
    if (pCmm->backend.pfnWorldApplyImageEx != nullptr)
        iErr = pCmm->backend.pfnWorldApplyImageEx(pCmm->hBackend, pNode->pWorld, pSrc, pDst, 0);
    if (iErr != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmConvertImage",
                    "CMM color conversion of image failed; sid: %u, did: %u, err: %d", pNode->uSid, pNode->uDid, iErr);
        return 0;
    }
    return 1;
}

}  // extern "C"
