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
typedef int32_t (*PfnCmmProfileQuery)(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6, void *a7);
typedef int32_t (*PfnCmmWorldApplyColor)(void *hCmm, void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnCmmWorldApplyColorEx)(void *hCmm, void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
typedef int32_t (*PfnCmmWorldApplyImage)(void *hCmm, void *pWorld, const void *pSrc, void *pDst);
typedef int32_t (*PfnCmmWorldApplyImageEx)(void *hCmm, void *pWorld, const void *pSrc, void *pDst, uint32_t uFlags);
typedef int32_t (*PfnCmmWorldCreate)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                                     void **ppWorld);
typedef int32_t (*PfnCmmWorldCreateEx)(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                                       uint32_t uFlags, void **ppWorld);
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

#define IMO_CMM_BUCKETS      128u
#define IMO_CMM_TABLE_GROWTH 32u

typedef struct ImoCmm {
    ImoCmmBackend backend;
    void *hBackend; /* from ImxCmmInit; null while no backend is active */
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

/* Ownership of descriptor data: an entry or node owns what its descriptor points
 * at by kind: a memory block (kind 0) and a path text (kind 2) are freed with the
 * module heap, an engine object (kind 3) goes to the backend's ProfileDestroy,
 * resource references (kinds 1 and 4) own nothing. Every failure is logged through
 * ImxLogEvent and leaves the table and the cache as they were. */

/* Zero-fills the context: no backend, no profiles, no worlds. Returns 1. */
IMO_EXPORT int32_t ImoCmmInitialize(ImoCmm *pCmm);
/* Releases every profile entry's data, destroys and frees every cached world,
 * then the backend (its Deinit slot). The context is left zeroed. */
IMO_EXPORT void ImoCmmDeinitialize(ImoCmm *pCmm);
/* Makes the engine's built-in backend active (once; an active one stays). Any
 * other name logs a fall-back warning and uses the built-in one. With *pbUseCw 0
 * every cached world is discarded. 1 when a backend is active, 0 when the engine
 * could not start one. */
IMO_EXPORT int32_t ImoCmmModuleActivate(ImoCmm *pCmm, const char *pModuleName, const int32_t *pbUseCw);
/* Starts the engine's colour management (ImxCmmInit) and fills the backend slots.
 * The handle, or null; the caller stores it in hBackend. */
IMO_EXPORT void *ImoCmmImxInit(ImoCmm *pCmm);
/* Binary search of the sorted profile table. 1 with *puIndex the entry's index, or
 * 0 with *puIndex where uId would be inserted. */
IMO_EXPORT int32_t ImoCmmProfileFind(ImoCmm *pCmm, uint32_t uId, uint32_t *puIndex);
/* 1 when uId is registered, else 0. */
IMO_EXPORT int32_t ImoCmmProfileCheck(ImoCmm *pCmm, uint32_t uId);
/* Registers pData under uId; the entry then owns the data as its kind says. An
 * identifier already registered returns 1 and leaves the data with the caller. The
 * table grows by IMO_CMM_TABLE_GROWTH entries. 1, or 0 without memory. */
IMO_EXPORT int32_t ImoCmmProfileAdd(ImoCmm *pCmm, uint32_t uId, const CmmDataDesc *pData);
/* Removes uId, releases its data and drops every cached world made from it. 1, or
 * 0 (logged) when uId is not registered. */
IMO_EXPORT int32_t ImoCmmProfileRemove(ImoCmm *pCmm, uint32_t uId);
/* Passes the seven arguments to the backend's ProfileQuery. 1, or 0 on its failure. */
IMO_EXPORT int32_t ImoCmmProfileQuery(ImoCmm *pCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void *a6,
                                      void *a7);
/* The cached world for the key, loading a world registered for first use or
 * creating one from the two profiles' data. The node stays the context's; null
 * (logged) when a profile is missing or the engine fails. */
IMO_EXPORT CmmWorldNode *ImoCmmWorldGet(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, uint32_t uIntent, uint32_t uFlags);
/* Registers a ready-made world for the key: resource descriptors (kinds 1, 4) are
 * loaded on first use, others at once. The new node, or null when the key is taken
 * or loading fails. */
IMO_EXPORT CmmWorldNode *ImoCmmWorldAdd(ImoCmm *pCmm, uint32_t uSid, uint32_t uDid, const CmmDataDesc *pData,
                                        uint32_t uIntent, uint32_t uFlags);
/* Converts one colour (three 64-bit words) through the node's world. 1 or 0. */
IMO_EXPORT int32_t ImoCmmConvertColor(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst);
/* Converts an image (ImoColorImage records, imoKrova.h) through the node's world. 1 or 0. */
IMO_EXPORT int32_t ImoCmmConvertImage(ImoCmm *pCmm, CmmWorldNode *pNode, const void *pSrc, void *pDst);

IMO_EXTERN_C_END

#endif /* IMO_CMM_H */
