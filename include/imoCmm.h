/* imoCmm.h: the colour-management context of the module: which backend is
 * active, the table of registered profiles (sorted by identifier) and the cache
 * of colour worlds (128 hash buckets of singly linked nodes). The engine does the
 * colour work; this context only keeps what the module knows about it.
 * Internal operations return 1 (or a node) for success and 0 (or null) for failure. */
#ifndef IMO_CMM_H
#define IMO_CMM_H

#include "imoTypes.h"

IMO_EXTERN_C_BEGIN

/* Backend operations; every slot takes the backend handle first. */
typedef void (*PfnCmmDeinit)(void *hCmm);
typedef void (*PfnCmmProfileDestroy)(void *hCmm, void *pProfile);
typedef int32_t (*PfnCmmProfileLoad)(void *hCmm, const CmmDataDesc *pData, void **ppProfile);
typedef int32_t (*PfnCmmProfileQuery)(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6,
                                      void *a7);
typedef int32_t (*PfnCmmWorldApplyColor)(void *hCmm, void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnCmmWorldApplyColorEx)(void *hCmm, void *pWorld, const void *pSrc, void *pDst,
                                           uint32_t uFlags);
typedef int32_t (*PfnCmmWorldApplyImage)(void *hCmm, void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnCmmWorldApplyImageEx)(void *hCmm, void *pWorld, const void *pSrc, void *pDst,
                                           uint32_t uFlags);
typedef int32_t (*PfnCmmWorldCreate)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                     uint32_t uIntent, void **ppWorld);
typedef int32_t (*PfnCmmWorldCreateEx)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst,
                                       uint32_t uIntent, uint32_t uFlags, void **ppWorld);
typedef void (*PfnCmmWorldDestroy)(void *hCmm, void *pWorld);
typedef int32_t (*PfnCmmWorldLoad)(void *hCmm, const CmmDataDesc *pData, uint32_t uFlags, void **ppWorld);

typedef struct ImoCmmBackend {
    PfnCmmDeinit pfnDeinit;
    PfnCmmProfileDestroy pfnProfileDestroy;
    PfnCmmProfileLoad pfnProfileLoad;
    PfnCmmProfileQuery pfnProfileQuery;
    PfnCmmWorldApplyColor pfnWorldApplyColor;
    PfnCmmWorldApplyColorEx pfnWorldApplyColorEx;
    PfnCmmWorldApplyImage pfnWorldApplyImage;
    PfnCmmWorldApplyImageEx pfnWorldApplyImageEx;
    PfnCmmWorldCreate pfnWorldCreate;
    PfnCmmWorldCreateEx pfnWorldCreateEx;
    PfnCmmWorldDestroy pfnWorldDestroy;
    PfnCmmWorldLoad pfnWorldLoad;
} ImoCmmBackend;

/* One registered profile: its identifier and where its data is. */
typedef struct CmmProfileEntry {
    uint32_t uId;
    uint32_t uReserved;
    CmmDataDesc data;
} CmmProfileEntry;

/* One cached colour world. pWorld is null while a ready-made world registered
 * with a descriptor of kind 1 or 4 waits to be loaded on first use. */
typedef struct CmmWorldNode {
    struct CmmWorldNode *pNext;
    uint32_t uSid;
    uint32_t uDid;
    uint32_t uIntent;
    uint32_t uFlags;
    void *pWorld;
    CmmDataDesc data;
} CmmWorldNode;

#define IMO_CMM_BUCKETS 128u
#define IMO_CMM_TABLE_GROWTH 32u

/* Profile identifiers with fixed roles. */
#define IMO_CMM_PROFILE_DEVICE 5u
#define IMO_CMM_PROFILE_GRAY 6u

typedef struct ImoCmm {
    ImoCmmBackend backend;
    void *hBackend;          /* from ImxCmmInit; null while no backend is active */
    uint32_t uProfileCapacity;
    uint32_t uProfileCount;
    CmmProfileEntry *pProfiles; /* sorted by identifier, ascending */
    CmmWorldNode *apBuckets[IMO_CMM_BUCKETS];
} ImoCmm;

/* Bucket of a world key, in 32-bit unsigned arithmetic. */
static inline uint32_t ImoCmmBucketOf(uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags) {
    return ((((uSid << 16) ^ uDid) + uIntent) ^ uFlags) & (IMO_CMM_BUCKETS - 1u);
}

IMO_STATIC_ASSERT(sizeof(ImoCmmBackend) == 12 * sizeof(void *), "ImoCmmBackend holds 12 addresses");
IMO_STATIC_ASSERT(sizeof(CmmProfileEntry) == 48, "CmmProfileEntry: identifier and descriptor");
IMO_STATIC_ASSERT(sizeof(CmmWorldNode) == 72, "CmmWorldNode: next, key, world, descriptor");
IMO_STATIC_ASSERT(sizeof(ImoCmm) == 1144, "ImoCmm: backend, handle, table, 128 buckets");

IMO_EXPORT int32_t ImoCmmInitialize(ImoCmm *pCmm);
IMO_EXPORT void ImoCmmDeinitialize(ImoCmm *pCmm);
IMO_EXPORT int32_t ImoCmmModuleActivate(ImoCmm *pCmm, const char *pModuleName, const int32_t *pbUseCw);
IMO_EXPORT void *ImoCmmImxInit(ImoCmm *pCmm);
IMO_EXPORT int32_t ImoCmmProfileFind(ImoCmm *pCmm, uint32_t uId, uint32_t *puIndex);
IMO_EXPORT int32_t ImoCmmProfileCheck(ImoCmm *pCmm, uint32_t uId);
IMO_EXPORT int32_t ImoCmmProfileAdd(ImoCmm *pCmm, uint32_t uId, const CmmDataDesc *pData);
IMO_EXPORT int32_t ImoCmmProfileRemove(ImoCmm *pCmm, uint32_t uId);
IMO_EXPORT int32_t ImoCmmProfileQuery(ImoCmm *pCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6,
                                      void *a7);
IMO_EXPORT CmmWorldNode *ImoCmmWorldGet(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent,
                                        uint32_t uFlags);
IMO_EXPORT CmmWorldNode *ImoCmmWorldAdd(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, const CmmDataDesc *pData,
                                        uint32_t uIntent, uint32_t uFlags);
IMO_EXPORT int32_t ImoCmmConvertColor(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst);
IMO_EXPORT int32_t ImoCmmConvertImage(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst);

IMO_EXTERN_C_END

#endif /* IMO_CMM_H */
