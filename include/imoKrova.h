/* imoKrova.h: the output module's entry points and the host records they read.
 *
 * A host drives one module state through a fixed nesting of calls:
 *
 *   PalInitialize                        (palServices.h: log store, default heap)
 *   ImoInitializeEx                      engine table in, module state out
 *     ImoJobBeginEx                      per job: PPD settings
 *       ImoDocBeginEx                    per document: OEM data, halftones, profiles
 *         ImoSheetBeginEx                per sheet: paper, tone table; job header
 *           ImoSideBeginEx               per side: page header, JBIG image begun
 *             ImoBand ...                the side's rows, top to bottom
 *           ImoSideEnd                   page data and page trailer written
 *           (or ImoSideBlankEx for a side without marks)
 *         ImoSheetEnd
 *       ImoDocEndEx                      (ImoAbort instead, to give up)
 *     ImoJobEnd                          job trailer, output flushed
 *   ImoDeinitialize
 *   PalDeinitialize
 *
 * The module checks no call order. Every byte of the printer stream leaves through
 * the engine's ImxJobDataWrite with the host value given at initialisation; every
 * diagnostic goes through the engine's ImxLogEvent. docs/driving-the-module.md
 * walks through a complete host.
 *
 * Ownership: records the host passes in are read during the call and never kept;
 * what the module keeps (paths, media names, profile data) it copies into its own
 * heap. The state owns the stream device, the colour-management context, the
 * halftone set and the TIFF dump, and releases them as the calls below say.
 *
 * Threads: the entry points run on the caller's thread and take no locks; one
 * state is driven from one thread at a time. The engine table is process-wide, so
 * a process drives one job at a time.
 *
 * Results: 0 for success, a negative IMO_ERR_... code (imoDefs.h), or an engine
 * code passed through unchanged. */
#ifndef IMO_KROVA_H
#define IMO_KROVA_H

#include "imoTypes.h"
#include "imx.h"

IMO_EXTERN_C_BEGIN

/* The module state, opaque to the host: its address is the module handle. */
typedef struct ImoState ImoState;

/* What ImoJobBeginEx reads: the PPD file, the job's option text (name=value
 * pairs as CUPS passes them) and a security token handed on to the TIFF dump. */
typedef struct ImoJobInfo {
    uint64_t aulUnread[6];
    const char *pPpdFile; /* may be null */
    const char *pOptions; /* the job's option text */
    void *hSecToken;
} ImoJobInfo;

/* What ImoDocBeginEx reads: the driver's OEM data, either a block of
 * NUL-terminated key=value entries with a "modelName" entry (imoConfig.h) or the
 * packed 906-byte record. */
typedef struct ImoDocInfo {
    uint64_t aulUnread[5];
    uint64_t ulOemSize;
    const void *pOemData;
} ImoDocInfo;

/* What ImoSheetBeginEx reads. Paper from 1000 x 1000 to 12000 x 17000
 * thousandths of an inch; the duplex mode and copies of the first sheet of the
 * state's life go into the job header. */
typedef struct ImoSheetInfo {
    uint64_t ulUnread;
    ImoSize szRes;   /* dots per inch */
    ImoSize szPaper; /* thousandths of an inch */
    uint16_t sMediaSource;
    uint16_t asPad[3];
    const char *pMediaName;
    uint32_t uDuplexMode; /* 2 long edge, 1 short edge, other simplex */
    uint32_t uCopies;
} ImoSheetInfo;

/* What ImoSideBeginEx reads: the side rectangle in dots. */
typedef struct ImoSideInfo {
    uint32_t auFirst[2];
    ImoRect rcSide; /* dots */
    uint64_t aulUnread[11];
} ImoSideInfo;

/* Query items and revisions of ImoQuery. */
#define IMO_QUERY_CAPABILITIES         1u   /* answer: the 64-bit capability word */
#define IMO_QUERY_DEVICE_INFO          5u   /* answer: ImoDeviceInfo */
#define IMO_QUERY_DEVICE_INFO_REVISION 112u /* the oldest revision item 5 answers */

/* The device information answer of IMO_QUERY_DEVICE_INFO. */

typedef struct ImoDeviceInfo {
    uint8_t ucFeedEdge;
    uint8_t ucDuplexMode;
    uint16_t sRequestValue;
    uint32_t uCallerBytes;
    uint64_t ulFlags; /* IMO_DEVICE_INFO_FORMAT_... bits set by the module */
    ImoSize szDpi;
    ImoFormat fmtWithProfile;    /* bytes 32-303 */
    ImoFormat fmtWithoutProfile; /* bytes 304-575 */
} ImoDeviceInfo;

/* Flag bits of ImoDeviceInfo.ulFlags: which of the two format slots was filled. */
#define IMO_DEVICE_INFO_FORMAT_WITH_PROFILE    0x2u /* fmtWithProfile (device profile present) */
#define IMO_DEVICE_INFO_FORMAT_WITHOUT_PROFILE 0x4u /* fmtWithoutProfile */

/* Slots of the entry table ImoTbl (at least 33 pointers). */
#define IMO_TBL_SLOTS                33
#define IMO_TBL_ABORT                0
#define IMO_TBL_BAND                 1
#define IMO_TBL_JOB_END              8
#define IMO_TBL_SIDE_END             11
#define IMO_TBL_QUERY                12
#define IMO_TBL_SHEET_END            15
#define IMO_TBL_COLOR_CONVERT        20
#define IMO_TBL_COLOR_CONVERT_IMAGE  21
#define IMO_TBL_COLOR_PROFILE_ADD    22
#define IMO_TBL_COLOR_PROFILE_REMOVE 23
#define IMO_TBL_DOC_BEGIN            24
#define IMO_TBL_DOC_END              25
#define IMO_TBL_JOB_BEGIN            26
#define IMO_TBL_SHEET_BEGIN          27
#define IMO_TBL_SIDE_BEGIN           29
#define IMO_TBL_TEXTURE_COLOR        31
#define IMO_TBL_TEXTURE_IMAGE        32

IMO_STATIC_ASSERT(sizeof(ImoSideInfo) == 128, "ImoSideInfo is 128 bytes");
IMO_STATIC_ASSERT(sizeof(ImoDeviceInfo) == 576, "ImoDeviceInfo is 576 bytes");
IMO_STATIC_ASSERT(sizeof(ImoJobInfo) == 72, "ImoJobInfo: 6 unread words and 3 pointers");
IMO_STATIC_ASSERT(sizeof(ImoDocInfo) == 56, "ImoDocInfo: 5 unread words, size, data");
IMO_STATIC_ASSERT(sizeof(ImoSheetInfo) == 64, "ImoSheetInfo layout");

/* A side without marks; pass it to ImoSideBeginEx for a blank page. */
IMO_EXPORT extern const ImoSideInfo blankSideInfo;

/* ImoInitializeEx copies the engine table (the smaller of its size word and 328
 * bytes) into the process-wide table, then runs ImoInitialize. The engine table
 * must stay valid only for the call. */
IMO_EXPORT int32_t ImoInitializeEx(const char *pArgs, const ImxTbl *pTable, void *hHost, void **pFuncs,
                                   ImoState **ppState);
/* ImoInitialize creates a module state: stream device and output buffer over
 * hHost, empty profile table, configuration defaults, then the INI section named
 * by pArgs ("unused,ini-file,section"; null or empty reads no file). Fills the
 * IMO_TBL_... slots of pFuncs (at least IMO_TBL_SLOTS pointers; other slots are
 * left alone) and stores the state in *ppState. 0, -1 (output buffer) or -3 (no
 * memory for the state); on failure nothing is stored. hHost stays the host's. */
IMO_EXPORT int32_t ImoInitialize(const char *pArgs, void *hHost, void **pFuncs, ImoState **ppState);
/* Releases the device, queued encoder output, the TIFF dump and the colour
 * context, then the state itself. The halftone set belongs to the document:
 * end or abort it first. Returns 0. */
IMO_EXPORT int32_t ImoDeinitialize(ImoState *pState);

/* Applies the PPD file and the job's options (when pJob and its PPD path are
 * present) and keeps the security token. Writes nothing; returns 0. */
IMO_EXPORT int32_t ImoJobBeginEx(ImoState *pState, const ImoJobInfo *pJob);
/* Writes the job trailer and flushes the output buffer, when a sheet was begun
 * in the state's life. 0, or -6 when any write to the host had failed. */
IMO_EXPORT int32_t ImoJobEnd(ImoState *pState);

/* Applies the OEM data, fixes the device format (1-bit grey), loads the halftone
 * set (cHalftone, else the resource "ZEVA.DEFAULT.600x600.hft"), activates colour
 * management with its base profile (IMO_CMM_PROFILE_DEVICE from cProfile, else
 * IMO_CMM_PROFILE_GRAY) and sets up the TIFF dump when bSaveTiffs is on. 0 or the
 * failing step's code; what earlier steps built stays until ImoDocEndEx or
 * ImoAbort. */
IMO_EXPORT int32_t ImoDocBeginEx(ImoState *pState, const ImoDocInfo *pDoc);
/* Releases the document's halftone set and base profile. Returns 0. */
IMO_EXPORT int32_t ImoDocEndEx(ImoState *pState);

/* Checks the paper, builds the tone table (contrast, brightness, toner saving)
 * and stores the sheet's geometry and media. The first sheet of the state's life
 * writes the job header (duplex, collation, copies, hold and section keys).
 * 0, -1 (paper out of range: nothing stored) or the output status. */
IMO_EXPORT int32_t ImoSheetBeginEx(ImoState *pState, const ImoSheetInfo *pSheet);
/* Counts the sheet. Returns 0. */
IMO_EXPORT int32_t ImoSheetEnd(ImoState *pState);

/* Writes the page header for the current sheet and begins the side's JBIG
 * image; opens the side's dump image when the dump is on. 0, -1 or -3. */
IMO_EXPORT int32_t ImoSideBeginEx(ImoState *pState, const ImoSideInfo *pSide);
/* Ends the side's image and writes its data, announced by IMAGELEN lines, and the
 * page trailer. 0, or -6 when any write to the host had failed. */
IMO_EXPORT int32_t ImoSideEnd(ImoState *pState);
/* A side without marks: ImoSideBeginEx(blankSideInfo), one unmarked 1 x 1 band,
 * ImoSideEnd. Returns the first non-zero result of the three. */
IMO_EXPORT int32_t ImoSideBlankEx(ImoState *pState);

/* Hands one band of the current side to the encoder (and to the dump). The band
 * must be in the device format (OCM_FORMAT_GRAY1, one 1-bit plane); its rows stay
 * the host's and may be reused after the call. An unmarked plane (bMarked 0) is
 * coded as blank without its rows being read. 0, -10 (another format: the band
 * goes nowhere), or the encoder's or the dump's code. */
IMO_EXPORT int32_t ImoBand(ImoState *pState, const ImoImage *pBand);
/* Gives up the document: releases its halftone set and base profile, writes
 * nothing. 1 when a base profile was removed, else 0. A host then usually still
 * ends the job (ImoJobEnd writes the trailer, so the stream stays well formed)
 * and releases the state with ImoDeinitialize. */
IMO_EXPORT int32_t ImoAbort(ImoState *pState);
/* Answers IMO_QUERY_CAPABILITIES (8 bytes) or IMO_QUERY_DEVICE_INFO (576 bytes,
 * from revision IMO_QUERY_DEVICE_INFO_REVISION). *pulAnswerSize is the answer
 * area's size on entry and the size the item needs on return. 0, -2 (unknown
 * item), -4 (revision too old) or -5 (area too small). */
IMO_EXPORT int32_t ImoQuery(ImoState *pState, uint32_t uItem, uint32_t uRevision, const void *pRequest,
                            uint64_t *pulAnswerSize, void *pAnswer);

/* Converts one colour (ImoColor) from profile uSrcId to profile uDstId through
 * the cached colour world. Sets the second 32-bit field of pResult to all ones in
 * every case. 0 or -9 (no world, or the conversion failed). */
IMO_EXPORT int32_t ImoColorConvertEx(ImoState *pState, uint32_t uSrcId, const void *pSrc, uint32_t uDstId, void *pDst,
                                     void *pResult);
/* Converts an image: pSrc and pDst are ImoColorImage records naming the profile
 * of each image. 0 or -9. */
IMO_EXPORT int32_t ImoColorConvertImageEx(ImoState *pState, const void *pSrc, void *pDst);
/* Registers an ICC profile from memory under uId; the module keeps a copy.
 * IMO_CMM_PROFILE_DEVICE replaces the present device profile. An identifier already
 * registered keeps its old profile and reports success. 0, -3 or -9. */
IMO_EXPORT int32_t ImoColorProfileAdd(ImoState *pState, uint32_t uId, uint32_t uSize, const void *pData);
/* Removes a profile and the colour worlds that use it. 0, -9 (not registered) or
 * -10 for IMO_CMM_PROFILE_DEVICE, which is removed all the same. */
IMO_EXPORT int32_t ImoColorProfileRemove(ImoState *pState, uint32_t uId);

/* The texture of a solid colour: halftoned by the engine for OCM_FORMAT_GRAY1
 * and OCM_FORMAT_COLOR_CMYK4; a one-plane solid texture without halftoning for
 * OCM_FORMAT_GRAY8_HI and OCM_FORMAT_COLOR_RGB24; other formats leave the
 * texture untouched. 0 or the engine's code. */
IMO_EXPORT int32_t ImoTextureColorEx(ImoState *pState, uint32_t uFormat, const uint64_t *pColor, ImoTexture *pTexture,
                                     void *pExtra);
/* The texture of an image, chosen by the image's own uFormat. Tagged
 * OCM_FORMAT_GRAY1 (or OCM_FORMAT_COLOR_CMYK4) with an 8-bit plane of ink
 * amounts (0 none, 255 full), the plane first goes through the tone table IN
 * PLACE, then the engine halftones it into texture rows that the engine owns:
 * release them with ImxTextureFree (imxEngine.h). OCM_FORMAT_GRAY8_HI and
 * OCM_FORMAT_COLOR_RGB24 give a texture that refers to the image's own rows.
 * 0, -10 (packed or other formats) or the engine's code. */
IMO_EXPORT int32_t ImoTextureImageEx(ImoState *pState, ImoImage *pImage, ImoTexture *pTexture);

IMO_EXTERN_C_END

#endif /* IMO_KROVA_H */
