/* imxEngine.h: set-up interface of our imaging-engine layer, libimxengine.so.
 *
 * A host (the CUPS filter, a test, a tool) takes the engine's complete operation
 * table and a host value whose job-data output goes to a file descriptor, and hands
 * both to ImoInitializeEx. The engine's operations are reached only through the
 * table; the Imx... functions of imx.h are the output module's exports.
 *
 * Only the set-up functions below leave the library: the table, the host values,
 * the options, toner saving and the store of images coded ahead. */
#ifndef IMX_ENGINE_H
#define IMX_ENGINE_H

#include "imx.h"

IMO_EXTERN_C_BEGIN

/* The engine's operation table: size word 328, every slot filled. The table is
 * constant and lives as long as the library is loaded. */
IMO_EXPORT const ImxTbl *ImxEngineTable(void);

/* A host value for ImoInitializeEx whose ImxJobDataWrite writes every byte to fd
 * (short writes and interrupted calls are resumed). The descriptor stays the
 * caller's: it is neither duplicated nor closed. Null for a negative fd or
 * without memory. */
IMO_EXPORT void *ImxEngineHostOpen(int fd);

/* A host value whose ImxJobDataWrite hands every piece of job data to
 * pfnWrite(pCtx, bytes, length), in order, on the caller's thread. The callback
 * returns 0 when it took every byte, anything else for a failure, which the
 * write then reports (the module's write error). pCtx stays the caller's. Null
 * for a null callback or without memory. */
typedef int32_t (*ImxJobDataWriteCb)(void *pCtx, const void *pData, size_t uLength);
IMO_EXPORT void *ImxEngineHostOpenWriter(ImxJobDataWriteCb pfnWrite, void *pCtx);

/* Releases a host value from ImxEngineHostOpen or ImxEngineHostOpenWriter; null
 * is ignored. */
IMO_EXPORT void ImxEngineHostClose(void *hHost);

/* Engine-wide options, for every host of the process: set them before the
 * module is initialised, from one thread. 0 when the option was taken, -1 for
 * an unknown name or a value the option does not take (nothing changes then).
 *
 *   "jbigEncoder"   "own" (default) or "reference": the JBIG encoder behind
 *                   the ImxJBIG... slots.
 *   "jbigWorker"    "1" (default) or "0": each JBIG encoder codes on a thread
 *                   of its own (1) or on the caller's (0). A band is copied
 *                   into a queue (16 slots of 128 KiB; a larger band takes
 *                   several) and the slot returns; the
 *                   encoder callback is still called on the caller's thread
 *                   only, at the next slot call, with the same areas and
 *                   bytes, and image end waits for the rest. Without a thread
 *                   an encoder codes on the caller's. Read when an encoder is
 *                   made.
 *   "cpuPaths"      "auto" (default), "ssse3" or "portable": the widest
 *                   processor path the halftoning kernels may take (all give
 *                   the same pixels). */
IMO_EXPORT int32_t ImxEngineSetOption(const char *pName, const char *pValue);

/* Options of one host value, read by the operations that are handed that host
 * (halftoning, job-data output). Same results as ImxEngineSetOption; a null host
 * gives -1.
 *
 *   "resolution"    "600" (default) or "1200": dots per inch of the page; set at
 *                   every page start. The halftoning takes the screen of the
 *                   halftone file made for it (else the file's first screen).
 *   "tonerSave"     "0" (default) or "1": the halftoning of images thins the
 *                   inside of solid and dark areas by a fixed pattern; edges and
 *                   thin strokes stay whole (as ImxEngineTonerSaveBand below).
 *                   Colour tiles are not thinned: their edges are the host's
 *                   shapes, which the engine does not see. Set at job start. */
IMO_EXPORT int32_t ImxEngineHostSetOption(void *hHost, const char *pName, const char *pValue);

/* Toner saving of a 1-bit band that does not pass the engine's halftoning (the
 * host hands it to ImoBand itself): when the host's option "tonerSave" is 1,
 * plane 0 of the band (1 bit per pixel, MSB first, rows uStride bytes apart) is
 * thinned in place as the halftoning does it: a dot whose eight neighbours are
 * all dots is cleared unless its page row (ptOrg.y + row) is 3 modulo 4. Edge
 * pixels never change, so text keeps its outline and strokes up to two pixels
 * wide stay whole. The row above the band is the last row of the band handed
 * in before when this one follows it directly (same ptOrg.x and width, ptOrg.y
 * right below), else white; the row below is white, so bands of a multiple of 4
 * rows from row 0 on thin the same pixels as the page in one piece. Call it on
 * every band of a page in order, blank ones included (bMarked 0: left alone).
 * 0 when done or when the option is 0; -1 for a null host or band, a band of
 * other than one 1-bit plane, or rows that do not fit; -3 without memory. */
IMO_EXPORT int32_t ImxEngineTonerSaveBand(void *hHost, ImoImage *pBand);

/* Coding ahead: a host that knows the 1-bit images the module's JBIG encoders will be given
 * (the pages of a 1-bit raster, in order) hands them over first; they are coded on threads
 * of their own, up to uImages images at a time (1..8). When an encoder of this process then
 * begins an image of the same size and stripe height and is handed the same rows, it gives
 * the bytes coded ahead instead of coding them again; any row that differs makes it code
 * the rows itself. The output is the same either way. One store per process at a time: null
 * when one is open already, for uImages 0 or above 8, or without memory.
 *
 * The store's calls below come from one host thread; the module's encoders (the
 * ImxJBIG... slots, "jbigEncoder" "own" only) run on any other thread, or the same.
 * Images are held in the order begun. At its image begin an encoder drops every
 * image not claimed yet that is older than the first unclaimed one of its width,
 * height and stripe height (the module passed those pages by), and claims that
 * one; with none of its size it drops nothing (the images may be of later pages)
 * and codes the page itself. It compares each band handed to it with the held
 * rows (the bits within the width; null bands are blank rows). On a difference
 * it takes the first unclaimed image held after the claimed one whose rows are
 * the page's so far, if there is one (a page the host handed over that the
 * module did not print is passed by that way); else it codes the page itself
 * from the rows matched so far, and the image it claimed stays held, unclaimed,
 * for a later page (the module may print a page twice, or one the store
 * refused). It never waits for rows the host has not handed over yet: it then
 * codes the page itself and releases the image; so hand each band over before
 * the module gets it. A flush, or an image begun or the encoder made away with
 * while an image is open, also makes it code the page itself. At its image end
 * the rows it was not given are blank, so must the held ones be; it then waits
 * for the image's coding and hands its bytes to the callback in the areas it
 * would have filled itself, and releases the image. An image is held from its
 * Begin until released, dropped, or the store closed; a host that waits for
 * ImxEngineJbigAheadHeld to fall must also stop waiting once the module has
 * ended every page handed to it (images no page matched stay held until a
 * later one is claimed past them, or Close). Memory per held image: a copy of
 * its rows (4.4 MB for an A4 page at 600 dpi, 17.4 MB at 1200 dpi; blank bands
 * take none) and its coded bytes. Out of memory the image is just not used
 * ahead. A released image's memory is kept for the next ones (up to what the held
 * images can take at once), so that after the first pages the store takes no more; Close
 * gives it back. The coding threads start at the first image begun: a job without 1-bit
 * pages starts none. */
IMO_EXPORT void *ImxEngineJbigAheadOpen(uint32_t uImages);
/* Starts the next image (pSize: width and height in pixels, as ImxJBIGImageBegin takes them;
 * uStripeRows 0 for the default 128). 0 when taken; 1 when uImages images are held already
 * (the image is not coded ahead; its Band and End calls are then ignored and return 1);
 * -1 for bad arguments. Does not block.
 * Also 1 without memory for the image. Bad arguments: a handle that is not the open
 * store, a null size, a width or height outside 1..2^32-1. An image begun before
 * the previous one was ended ends that one first (as ImxEngineJbigAheadEnd). */
IMO_EXPORT int32_t ImxEngineJbigAheadBegin(void *hAhead, const int64_t *pSize, uint32_t uStripeRows);
/* The image's next uRows rows, uStride bytes apart (copied); null for blank rows.
 * Rows past the image's height are dropped. 0 when taken (coding starts with
 * the first band); 1 when the image is not coded ahead: Begin answered 1, an
 * encoder released or dropped it already, or memory for the copy ran out (the
 * image is not used ahead from then on); -1 for a handle that is not the open
 * store, no image begun, or uStride shorter than a row for more than one row.
 * Does not block for long (the copy, and the store's lock). */
IMO_EXPORT int32_t ImxEngineJbigAheadBand(void *hAhead, const uint8_t *pRows, uint32_t uRows, uint32_t uStride);
/* The image is complete; rows not handed over are blank.
 * 0 when the image is held for the encoders; 1 when it is not coded ahead (as
 * for Band); -1 for a handle that is not the open store or no image begun. */
IMO_EXPORT int32_t ImxEngineJbigAheadEnd(void *hAhead);
/* How many images are held (begun and not yet released), for a host that paces itself.
 * 0 for a handle that is not the open store. */
IMO_EXPORT uint32_t ImxEngineJbigAheadHeld(void *hAhead);
/* Stops the threads, releases every image; null is ignored.
 * Waits for each coding thread to finish the band it codes. An image an encoder
 * has claimed stays that encoder's: when its coding had finished the encoder
 * still hands over its bytes, else it codes the image itself. A handle that is
 * not the open store is ignored. */
IMO_EXPORT void ImxEngineJbigAheadClose(void *hAhead);

/* What this engine does in the slots the output module never calls (their
 * prototypes are the slot types of imx.h). A host reaches them through
 * ImxEngineTable() (or, with the module loaded, through the module's jump
 * functions of the same names, declared in imx.h):
 *
 *   ImxAlloc                   memory from the C heap, null on failure
 *   ImxFree                    releases ImxAlloc memory; null is ignored
 *   ImxCacheFlush              the engine keeps no caches: 0
 *   ImxCpuCapsGet              the processor paths the halftoning takes:
 *                              bit 0 SSSE3, bit 1 AVX2
 *   ImxErrDiffCreate           null: error diffusion is chosen by the
 *                              halftone file (ZEVA.DIFFUSION...)
 *   ImxErrDiffConfigure, ImxErrDiffImage, ImxErrDiffLoadConfig:
 *                              -1 (not provided)
 *   ImxErrDiffDestroy          does nothing
 *   ImxTextureAlloc            rows for a texture the host fills
 *   ImxTextureFree             releases the rows of a texture the engine
 *                              filled (halftoned textures)
 *   ImxRasterTrappingCreate    trapping is not provided: null
 *   ImxRasterTrappingApply     -1 (not provided)
 *   ImxRasterTrappingDestroy   does nothing
 *
 * ImxJBIGImageFlush hands every byte the encoder has produced so far to the
 * output callback, closing the current area early; it returns 0. */
IMO_EXTERN_C_END

#endif /* IMX_ENGINE_H */
