/* inflateSkip.h: the inflate addition of the module. An inflate engine of the module's own
 * with the zlib stream interface (z_stream from zlib.h), behaving as zlib 1.2.6 built without
 * gzip decoding, and inflate_skip, which passes over compressed data counting the bytes it
 * would have produced without storing any of them.
 *
 * Departure from a zlib add-on: a stream for inflate_skip is not set up by zlib's
 * inflateInit_/inflateInit2_. zlib's internal inflate state is private to zlib, so the
 * engine here is the library: its own set-up, reset and tear-down calls below prepare the
 * z_stream, and inflate_skip_inflate is an ordinary inflate with output over the same state,
 * so a caller can skip some bytes and inflate the rest of the same stream. A stream set up by
 * anything else (the system zlib included) gives Z_STREAM_ERROR and is not otherwise touched.
 * (strm->state must be null or set by an init call, ours or zlib's: only its first 12 bytes are
 * read to tell whose it is, and every zlib state is far longer.)
 *
 * Results, flush values (Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FINISH, Z_BLOCK, Z_TREES), data_type,
 * next_in/avail_in/total_in and the messages in msg are those of zlib's inflate. zalloc and
 * zfree are used as zlib uses them; when null, the module's heap is used.
 *
 * inflate_skip differs from inflate as follows:
 *  - next_out may be null; avail_out is the number of uncompressed bytes to pass over. Every
 *    byte passed over decreases avail_out by one and moves next_out by one position, and
 *    total_out counts it; nothing is written.
 *  - The window is neither read nor written: distances are decoded but never compared with
 *    the history, so "invalid distance too far back" is never reported. A later
 *    inflate_skip_inflate has no history of the skipped bytes and reports a distance that
 *    reaches into them as too far back.
 *  - adler and the running check value are not updated over skipped bytes. At the trailer of
 *    a zlib-wrapped stream of which bytes were skipped, the check value cannot be known: the
 *    four trailer bytes are read and accepted without the comparison (a valid stream is never
 *    reported as corrupt). When nothing was skipped the check is compared as by inflate.
 *
 * A stream with a preset dictionary stops with Z_NEED_DICT: no dictionary can be given. */
#ifndef INFLATE_SKIP_H
#define INFLATE_SKIP_H

#include <zlib.h>

#include "imoDefs.h"

IMO_EXTERN_C_BEGIN

/* Sets up strm for zlib-wrapped data with a window of up to 32K (as inflateInit_). */
IMO_EXPORT int inflate_skip_init_(z_streamp strm, const char *version, int stream_size);
/* As inflateInit2_: windowBits 8..15 zlib-wrapped, 0 window size from the zlib header,
 * -8..-15 raw deflate data; gzip requests (16 and above) give Z_STREAM_ERROR. */
IMO_EXPORT int inflate_skip_init2_(z_streamp strm, int windowBits, const char *version, int stream_size);
/* As inflateReset: same window bits, a new stream. */
IMO_EXPORT int inflate_skip_reset(z_streamp strm);
/* As inflate: decodes into next_out/avail_out. */
IMO_EXPORT int inflate_skip_inflate(z_streamp strm, int flush);
/* As inflateEnd. */
IMO_EXPORT int inflate_skip_end(z_streamp strm);
/* As inflate, passing over avail_out bytes without storing them (see above). */
IMO_EXPORT int inflate_skip(z_streamp strm, int flush);

#define inflate_skip_init(strm) inflate_skip_init_((strm), ZLIB_VERSION, (int)sizeof(z_stream))
#define inflate_skip_init2(strm, windowBits) \
    inflate_skip_init2_((strm), (windowBits), ZLIB_VERSION, (int)sizeof(z_stream))

IMO_EXTERN_C_END

#endif /* INFLATE_SKIP_H */
