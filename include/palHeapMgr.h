/* palHeapMgr.h: the segregated-fit heap manager (fs__) behind the PAL heaps.
 * It carves one memory region into blocks: 1024 exact-size bins for small
 * blocks, 21 power-of-two bins searched for the best fit for large ones, and a
 * reserve block from which consecutive small requests are carved. It is not
 * thread-safe; the PAL heap holds its mutex around every call. Pointers that lie
 * outside the block area are handed to the C library (free, realloc). */
#ifndef PAL_HEAP_MGR_H
#define PAL_HEAP_MGR_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Last error codes kept in the manager's context. */
#define FS_ERR_NONE      0u
#define FS_ERR_NO_MEMORY 12u
#define FS_ERR_CORRUPT   31u

/* Geometry. Sizes inside the manager count 4-byte words. */
#define FS_SMALL_BINS 1024
#define FS_LARGE_BINS 21
#define FS_MIN_AREA   40u /* the smallest block area __init_heap accepts, bytes */

/* Sets up the context and manager record at the start of the region (size taken
 * as an unsigned 32-bit value) and manages the rest; returns the handle (the
 * region address) or NULL. */
IMO_EXPORT void *fs__create(void *pRegion, uint64_t ulSize);
/* Lays out a block area of uSize bytes at pArea (NULL: obtained with malloc
 * and released again by __term_heap) for the manager whose context is at
 * pHandle. 0 or 12. */
IMO_EXPORT int32_t __init_heap(void *pHandle, uint32_t uSize, void *pArea);
IMO_EXPORT void __term_heap(void *pHandle);
IMO_EXPORT void fs__destroy(void *pHandle);

IMO_EXPORT void *fs__malloc(void *pHandle, uint64_t ulSize);
IMO_EXPORT int32_t fs__free(void *pHandle, void *p);
IMO_EXPORT void *fs__realloc(void *pHandle, void *p, uint64_t ulSize);

/* The manager keeps no statistics and does not check or dump itself: these
 * answer 0 and print nothing. */
IMO_EXPORT uint32_t fs__usage_current(void *pHandle);
IMO_EXPORT uint32_t fs__usage_max(void *pHandle);
IMO_EXPORT int32_t fs__check_heap(void *pHandle);
IMO_EXPORT void fs__dump_all_blocks(void *pHandle);
IMO_EXPORT void fs__dump_used_blocks(void *pHandle);

/* The last error code of the manager (FS_ERR_...). */
IMO_EXPORT uint32_t fs__last_error(void *pHandle);

/* Read-only view of a block area for walkers and checkers: the first word of
 * the area, its size in bytes, the reserve block (or NULL), and the list heads.
 * Each bin list is reached from its head through the link at byte 16 of a
 * block; byte 8 holds the previous block (the head: the tail). */
typedef struct FsHeapView {
    const uint32_t *puArea;
    uint32_t uAreaSize;
    const uint32_t *puReserve;
    const uint32_t *const *ppSmallHeads; /* FS_SMALL_BINS entries */
    const uint32_t *const *ppLargeHeads; /* FS_LARGE_BINS entries */
    const uint32_t *puSmallMap;          /* 32 words */
    uint32_t uSmallSummary;
    uint32_t uLargeMap;
} FsHeapView;

IMO_EXPORT int32_t fs__view(void *pHandle, FsHeapView *pView);

IMO_EXTERN_C_END

#endif /* PAL_HEAP_MGR_H */
