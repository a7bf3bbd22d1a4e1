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
void DataRelease(ImoCmm *cmm, const CmmDataDesc &data) {
    switch (data.uKind) {
    case IMX_DATALOC_MEMORY:
    case IMX_DATALOC_FILE: PalFree(reinterpret_cast<void *>(data.w1)); break;
    case IMX_DATALOC_OBJECT:
        if (cmm->backend.pfnProfileDestroy != nullptr)
            cmm->backend.pfnProfileDestroy(cmm->hBackend, reinterpret_cast<void *>(data.w1));
        break;
    default: break;
    }
}

void WorldDestroy(ImoCmm *cmm, void *world) {
    if (world != nullptr && cmm->backend.pfnWorldDestroy != nullptr) cmm->backend.pfnWorldDestroy(cmm->hBackend, world);
}

CmmWorldNode *WorldFind(ImoCmm *cmm, uint32_t sid, uint32_t did, uint32_t intent, uint32_t flags) {
    for (CmmWorldNode *p = cmm->apBuckets[ImoCmmBucketOf(sid, did, intent, flags)]; p != nullptr; p = p->pNext)
        if (p->uSid == sid && p->uDid == did && p->uIntent == intent && p->uFlags == flags) return p;
    return nullptr;
}

void WorldLink(ImoCmm *cmm, CmmWorldNode *node) {
    CmmWorldNode **head = &cmm->apBuckets[ImoCmmBucketOf(node->uSid, node->uDid, node->uIntent, node->uFlags)];
    node->pNext = *head;
    *head = node;
}

CmmWorldNode *NodeAlloc(uint32_t sid, uint32_t did, uint32_t intent, uint32_t flags) {
    auto *node = static_cast<CmmWorldNode *>(PalAllocZero(sizeof(CmmWorldNode)));
    if (node == nullptr) return nullptr;
    node->uSid = sid;
    node->uDid = did;
    node->uIntent = intent;
    node->uFlags = flags;
    return node;
}

// Adds a node holding a world that exists already.
CmmWorldNode *CmmWorldAdd(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags, void *pWorld) {
    CmmWorldNode *node = NodeAlloc(uSid, uDid, uIntent, uFlags);
    if (node == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldAdd", "Failed to allocate world node; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    node->pWorld = pWorld;
    WorldLink(pCmm, node);
    return node;
}

// Adds a node without world that keeps the descriptor to load it from on first use.
CmmWorldNode *CmmWorldAddDefer(ImoCmm *cmm, uint32_t sid, uint32_t did, uint32_t intent, uint32_t flags,
                               const CmmDataDesc &data) {
    CmmWorldNode *node = NodeAlloc(sid, did, intent, flags);
    if (node == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldAddDefer", "Failed to add base color world node; sid: %u, did: %u", sid,
                    did);
        return nullptr;
    }
    node->data = data;
    WorldLink(cmm, node);
    return node;
}

// Loads a world through the backend; logs a failure under "CmmWorldLoad".
int32_t CmmWorldLoad(ImoCmm *cmm, const CmmDataDesc *data, void **world) {
    int32_t err = kNoBackend;
    void *loaded = nullptr;
    if (cmm->backend.pfnWorldLoad != nullptr) err = cmm->backend.pfnWorldLoad(cmm->hBackend, data, 0, &loaded);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldLoad", "CMM world load failed; err: %d", err);
        return 0;
    }
    *world = loaded;
    return 1;
}

// Creates a world from two profile descriptors; logs a failure under "CmmWorldCreateEx".
int32_t CmmWorldCreateEx(ImoCmm *cmm, const CmmDataDesc *src, const CmmDataDesc *dst, uint32_t intent, uint32_t flags,
                         void **world) {
    int32_t err = kNoBackend;
    void *created = nullptr;
    if (cmm->backend.pfnWorldCreateEx != nullptr)
        err = cmm->backend.pfnWorldCreateEx(cmm->hBackend, src, dst, intent, flags, &created);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "CmmWorldCreateEx", "CMM failed to create colorworld; err: %d", err);
        return 0;
    }
    *world = created;
    return 1;
}

// Empties every bucket; each node's world goes back to the backend. With
// bLog set, every discarded node is logged as a pre-built world.
void WorldsDiscard(ImoCmm *cmm, bool log) {
    for (auto &head : cmm->apBuckets) {
        while (head != nullptr) {
            CmmWorldNode *node = head;
            head = node->pNext;
            if (log)
                ImxLogEvent(IMO_LOG_WARNING, "ImoCmmModuleActivate",
                            "Discarding pre-built colorworld; uSID: %u; uDID: %u; intent: %u; uFlags: 0x%X", node->uSid,
                            node->uDid, node->uIntent, node->uFlags);
            WorldDestroy(cmm, node->pWorld);
            PalFree(node);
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
    bool lastBelow = false;  // the entry compared last was below uId
    while (high >= low) {
        mid = low + (high - low) / 2;
        uint32_t at = pCmm->pProfiles[mid].uId;
        if (uId < at) {
            high = mid - 1;
            lastBelow = false;
        } else if (uId > at) {
            low = mid + 1;
            lastBelow = true;
        } else {
            *puIndex = static_cast<uint32_t>(mid);
            return 1;
        }
    }
    *puIndex = static_cast<uint32_t>(lastBelow ? mid + 1 : mid);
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
        uint64_t capacity = uint64_t{pCmm->uProfileCapacity} + IMO_CMM_TABLE_GROWTH;
        uint64_t bytes = capacity * sizeof(CmmProfileEntry);
        uint32_t tableBytes = static_cast<uint32_t>(bytes);
        // A table whose size in bytes no longer fits 32 bits is refused like a failed
        // allocation rather than reallocated to the wrapped, smaller size.
        auto *table =
            bytes <= UINT32_MAX ? static_cast<CmmProfileEntry *>(PalRealloc(pCmm->pProfiles, bytes)) : nullptr;
        if (table == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, "ImoCmmProfileAdd", "Failed to reallocate profile table; sz: %u", tableBytes);
            return 0;
        }
        pCmm->pProfiles = table;
        pCmm->uProfileCapacity = static_cast<uint32_t>(capacity);
    }

    CmmProfileEntry *at = pCmm->pProfiles + uIndex;
    std::memmove(at + 1, at, (pCmm->uProfileCount - uIndex) * sizeof(CmmProfileEntry));
    std::memset(at, 0, sizeof *at);
    at->uId = uId;
    at->data = *pData;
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
    CmmProfileEntry *at = pCmm->pProfiles + uIndex;
    std::memmove(at, at + 1, (pCmm->uProfileCount - uIndex - 1) * sizeof(CmmProfileEntry));
    --pCmm->uProfileCount;

    // Worlds made from this profile must not outlive it.
    for (auto &head : pCmm->apBuckets) {
        CmmWorldNode **link = &head;
        while (*link != nullptr) {
            CmmWorldNode *node = *link;
            if (node->uSid == uId || node->uDid == uId) {
                *link = node->pNext;
                WorldDestroy(pCmm, node->pWorld);
                PalFree(node);
            } else {
                link = &node->pNext;
            }
        }
    }
    return 1;
}

int32_t ImoCmmProfileQuery(ImoCmm *pCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7) {
    int32_t err = kNoBackend;
    if (pCmm->backend.pfnProfileQuery != nullptr)
        err = pCmm->backend.pfnProfileQuery(pCmm->hBackend, a1, a2, a3, a4, a5, a6, a7);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmProfileQuery", "CMM could not retrieve profile information; err: %d", err);
        return 0;
    }
    return 1;
}

CmmWorldNode *ImoCmmWorldGet(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags) {
    static constexpr char kFn[] = "ImoCmmWorldGet";
    CmmWorldNode *node = WorldFind(pCmm, uSid, uDid, uIntent, uFlags);
    if (node != nullptr) {
        if (node->pWorld != nullptr) return node;
        void *world = nullptr;
        if (CmmWorldLoad(pCmm, &node->data, &world)) {
            node->pWorld = world;
            return node;
        }
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to defer-load colorworld; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }

    uint32_t src = 0;
    uint32_t dst = 0;
    if (!ImoCmmProfileFind(pCmm, uSid, &src)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Unable to locate source profile; uID: %u", uSid);
        return nullptr;
    }
    if (!ImoCmmProfileFind(pCmm, uDid, &dst)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Unable to locate destination profile; uID: %u", uDid);
        return nullptr;
    }

    void *created = nullptr;
    if (!CmmWorldCreateEx(pCmm, &pCmm->pProfiles[src].data, &pCmm->pProfiles[dst].data, uIntent, uFlags, &created)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to create color world; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    node = CmmWorldAdd(pCmm, uSid, uDid, uIntent, uFlags, created);
    if (node == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to add new colorworld to table; sid: %u, did: %d", uSid,
                    static_cast<int>(uDid));
        WorldDestroy(pCmm, created);
        return nullptr;
    }
    return node;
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
        CmmWorldNode *node = CmmWorldAddDefer(pCmm, uSid, uDid, uIntent, uFlags, *pData);
        if (node == nullptr)
            ImxLogEvent(IMO_LOG_ERROR, kFn, "Colorworld could not be lazy loaded; sid: %u, did: %u", uSid, uDid);
        return node;
    }

    void *world = nullptr;
    if (!CmmWorldLoad(pCmm, pData, &world)) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Colorworld could not be loaded; sid: %u, did: %u", uSid, uDid);
        return nullptr;
    }
    CmmWorldNode *added = CmmWorldAdd(pCmm, uSid, uDid, uIntent, uFlags, world);
    if (added == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, kFn, "Failed to add colorworld to table; sid: %d, did: %d", static_cast<int>(uSid),
                    static_cast<int>(uDid));
        WorldDestroy(pCmm, world);
        return nullptr;
    }
    return added;
}

int32_t ImoCmmConvertColor(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst) {
    int32_t err = kNoBackend;
    if (pCmm->backend.pfnWorldApplyColorEx != nullptr)
        err = pCmm->backend.pfnWorldApplyColorEx(pCmm->hBackend, pNode->pWorld, pSrc, pDst, 0);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmConvertColor", "CMM color conversion failed; sid: %u, did: %u, err: %d",
                    pNode->uSid, pNode->uDid, err);
        return 0;
    }
    return 1;
}

int32_t ImoCmmConvertImage(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst) {
    int32_t err = kNoBackend;
    if (pCmm->backend.pfnWorldApplyImageEx != nullptr)
        err = pCmm->backend.pfnWorldApplyImageEx(pCmm->hBackend, pNode->pWorld, pSrc, pDst, 0);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoCmmConvertImage",
                    "CMM color conversion of image failed; sid: %u, did: %u, err: %d", pNode->uSid, pNode->uDid, err);
        return 0;
    }
    return 1;
}

}  // extern "C"
