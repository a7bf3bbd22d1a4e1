/* imxEngine.h: set-up interface of our imaging-engine layer, libimxengine.so.
 *
 * A host (the CUPS filter, a test, a tool) takes the engine's complete operation
 * table and a host value whose job-data output goes to a file descriptor, and hands
 * both to ImoInitializeEx. The engine's operations are reached only through the
 * table; the Imx... functions of imx.h are the output module's exports.
 *
 * Only the six set-up functions below leave the library. */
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
 *                   the ImxJBIG... slots. */
IMO_EXPORT int32_t ImxEngineSetOption(const char *pName, const char *pValue);

/* Options of one host value, read by the operations that are handed that host
 * (halftoning, job-data output). Same results as ImxEngineSetOption; a null host
 * gives -1. No option is defined yet. */
IMO_EXPORT int32_t ImxEngineHostSetOption(void *hHost, const char *pName, const char *pValue);

/* What this engine does in the slots the output module never calls. A host
 * reaches them through ImxEngineTable() (or, with the module loaded, through the
 * module's jump functions of the same names; the prototypes are those of imx.h):
 *
 *   void    *ImxAlloc(uint64_t ulSize);        memory from the C heap, null on failure
 *   void     ImxFree(void *p);                 releases ImxAlloc memory; null is ignored
 *   int32_t  ImxCacheFlush(void);              the engine keeps no caches: 0
 *   uint32_t ImxCpuCapsGet(void);              no optional CPU paths are used: 0
 *   void    *ImxErrDiffCreate(void);           error diffusion is not provided: null
 *   int32_t  ImxErrDiffConfigure(...), ImxErrDiffImage(...), ImxErrDiffLoadConfig(...):
 *                                              -1 (not provided)
 *   void     ImxErrDiffDestroy(void *);        does nothing
 *   int32_t  ImxTextureAlloc(ImoTexture *);    rows for a texture the host fills
 *   void     ImxTextureFree(ImoTexture *);     releases the rows of a texture the
 *                                              engine filled (halftoned textures)
 *   void    *ImxRasterTrappingCreate(const void *);  trapping is not provided: null
 *   int32_t  ImxRasterTrappingApply(void *, ImoImage *): -1 (not provided)
 *   void     ImxRasterTrappingDestroy(void *); does nothing
 *
 * ImxJBIGImageFlush hands every byte the encoder has produced so far to the
 * output callback, closing the current area early; it returns 0. */
IMO_EXPORT void *ImxAlloc(uint64_t ulSize);
IMO_EXPORT void ImxFree(void *p);
IMO_EXPORT int32_t ImxCacheFlush(void);
IMO_EXPORT uint32_t ImxCpuCapsGet(void);
IMO_EXPORT int32_t ImxErrDiffConfigure(void *hErrDiff, const void *pConfig);
IMO_EXPORT void *ImxErrDiffCreate(void);
IMO_EXPORT void ImxErrDiffDestroy(void *hErrDiff);
IMO_EXPORT int32_t ImxErrDiffImage(void *hErrDiff, const ImoImage *pSrc, ImoImage *pDst);
IMO_EXPORT int32_t ImxErrDiffLoadConfig(void *hErrDiff, const CmmDataDesc *pData);
IMO_EXPORT int32_t ImxTextureAlloc(ImoTexture *pTexture);
IMO_EXPORT void ImxTextureFree(ImoTexture *pTexture);
IMO_EXPORT void *ImxRasterTrappingCreate(const void *pConfig);
IMO_EXPORT void ImxRasterTrappingDestroy(void *hTrapping);
IMO_EXPORT int32_t ImxRasterTrappingApply(void *hTrapping, ImoImage *pImage);

IMO_EXTERN_C_END

#endif /* IMX_ENGINE_H */
