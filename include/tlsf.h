/* tlsf.h: the Two-Level Segregated Fit allocator, a second heap manager beside
 * the fs__ manager. One caller-supplied area holds the control structure and
 * the pool. Not thread-safe: the caller serialises all calls on one handle. */
#ifndef TLSF_H
#define TLSF_H

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

typedef void *tlsf_t;

/* Called for every block of the pool, first to last. */
typedef void (*tlsf_walker)(void *ptr, uint64_t size, int32_t used, void *user);

/* Area bytes taken by the control structure, the first block's header words and
 * the end sentinel; an area needs at least this plus 24 bytes. */
#define TLSF_AREA_OVERHEAD 6560

IMO_EXPORT tlsf_t tlsf_create(void *mem, uint64_t bytes);
IMO_EXPORT void tlsf_destroy(tlsf_t tlsf);

IMO_EXPORT void *tlsf_malloc(tlsf_t tlsf, uint64_t size);
IMO_EXPORT void *tlsf_memalign(tlsf_t tlsf, uint64_t align, uint64_t size);
IMO_EXPORT void *tlsf_realloc(tlsf_t tlsf, void *ptr, uint64_t size);
IMO_EXPORT void tlsf_free(tlsf_t tlsf, void *ptr);

IMO_EXPORT uint64_t tlsf_block_size(void *ptr);
IMO_EXPORT uint64_t tlsf_overhead(void);

IMO_EXPORT void tlsf_walk_heap(tlsf_t tlsf, tlsf_walker walker, void *user);
IMO_EXPORT int32_t tlsf_check_heap(tlsf_t tlsf);
IMO_EXPORT int32_t tlsf_block_check(tlsf_t tlsf, void *ptr);
IMO_EXPORT void *tlsf_block_next(tlsf_t tlsf, void *ptr);
IMO_EXPORT int32_t tlsf_block_status(void *ptr);

/* Debug and statistics entry points shaped like those of the fs__ manager;
 * TLSF keeps no statistics and prints nothing. */
IMO_EXPORT void tlsf_dump_used_blocks_dummy(tlsf_t tlsf);
IMO_EXPORT void tlsf_dump_all_blocks_dummy(tlsf_t tlsf);
IMO_EXPORT uint32_t tlsf_usage_current_dummy(tlsf_t tlsf);
IMO_EXPORT uint32_t tlsf_usage_max_dummy(tlsf_t tlsf);

IMO_EXTERN_C_END

#endif /* TLSF_H */
