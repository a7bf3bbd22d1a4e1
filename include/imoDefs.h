/* imoDefs.h: export macro, C linkage helpers, result codes and the compile-time
 * size check shared by every public header of the output module. */
#ifndef IMO_DEFS_H
#define IMO_DEFS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define IMO_EXTERN_C_BEGIN           extern "C" {
#define IMO_EXTERN_C_END             }
#define IMO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define IMO_EXTERN_C_BEGIN
#define IMO_EXTERN_C_END
#define IMO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Everything is hidden by default; only names marked IMO_EXPORT leave the library. */
#if defined(__GNUC__)
#define IMO_EXPORT __attribute__((visibility("default")))
#else
#define IMO_EXPORT
#endif

/* Marks a function whose unsigned arithmetic wraps on purpose (hashes,
 * checksums, negation modulo 2^64), so that the fuzz build's unsigned
 * overflow check passes over that function only. */
#if defined(__clang__)
#define IMO_WRAPS __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define IMO_WRAPS
#endif

/* Module result codes (0 is success; engine codes pass through unchanged). */
#define IMO_OK                 0
#define IMO_ERR_GENERAL        (-1)
#define IMO_ERR_QUERY_ITEM     (-2)
#define IMO_ERR_NO_MEMORY      (-3)
#define IMO_ERR_QUERY_REVISION (-4)
#define IMO_ERR_ANSWER_SIZE    (-5)
#define IMO_ERR_STREAM_WRITE   (-6)
#define IMO_ERR_CMM            (-9)
#define IMO_ERR_BAD_ARG        (-10)
#define IMO_ERR_FLATE          (-103)

/* Log levels of ImxLogEvent. */
#define IMO_LOG_ERROR   1
#define IMO_LOG_WARNING 2
#define IMO_LOG_TRACE   3

#endif /* IMO_DEFS_H */
