/* imoKrova.h: the output module's entry points and the host records they read.
 * The module state is opaque to the host: its address is the module handle. */
#ifndef IMO_KROVA_H
#define IMO_KROVA_H

#include "imoTypes.h"
#include "imx.h"

IMO_EXTERN_C_BEGIN

typedef struct ImoState ImoState;

typedef struct ImoJobInfo {
    uint64_t aulUnread[6];
    const char *pPpdFile; /* may be null */
    const char *pOptions; /* the job's option text */
    void *hSecToken;
} ImoJobInfo;

typedef struct ImoDocInfo {
    uint64_t aulUnread[5];
    uint64_t ulOemSize;
    const void *pOemData;
} ImoDocInfo;

typedef struct ImoSheetInfo {
    uint64_t ulUnread;
    ImoSize szRes;      /* dots per inch */
    ImoSize szPaper;    /* thousandths of an inch */
    uint16_t sMediaSource;
    uint16_t asPad[3];
    const char *pMediaName;
    uint32_t uDuplexMode; /* 2 long edge, 1 short edge, other simplex */
    uint32_t uCopies;
} ImoSheetInfo;

typedef struct ImoSideInfo {
    uint32_t auFirst[2];
    ImoRect rcSide;     /* dots */
    uint64_t aulUnread[11];
} ImoSideInfo;

/* Query items and the device information answer. */
#define IMO_QUERY_DEVICE_INFO 5u

typedef struct ImoDeviceInfo {
    uint8_t ucFeedEdge;
    uint8_t ucDuplexMode;
    uint16_t sRequestValue;
    uint32_t uCallerBytes;
    uint64_t ulFlags;
    ImoSize szDpi;
    ImoFormat fmtWithProfile;    /* bytes 32-303 */
    ImoFormat fmtWithoutProfile; /* bytes 304-575 */
} ImoDeviceInfo;

/* Slots of the entry table ImoTbl (at least 33 pointers). */
#define IMO_TBL_SLOTS 33
#define IMO_TBL_ABORT 0
#define IMO_TBL_BAND 1
#define IMO_TBL_JOB_END 8
#define IMO_TBL_SIDE_END 11
#define IMO_TBL_QUERY 12
#define IMO_TBL_SHEET_END 15
#define IMO_TBL_COLOR_CONVERT 20
#define IMO_TBL_COLOR_CONVERT_IMAGE 21
#define IMO_TBL_COLOR_PROFILE_ADD 22
#define IMO_TBL_COLOR_PROFILE_REMOVE 23
#define IMO_TBL_DOC_BEGIN 24
#define IMO_TBL_DOC_END 25
#define IMO_TBL_JOB_BEGIN 26
#define IMO_TBL_SHEET_BEGIN 27
#define IMO_TBL_SIDE_BEGIN 29
#define IMO_TBL_TEXTURE_COLOR 31
#define IMO_TBL_TEXTURE_IMAGE 32

IMO_STATIC_ASSERT(sizeof(ImoSideInfo) == 128, "ImoSideInfo is 128 bytes");
IMO_STATIC_ASSERT(sizeof(ImoDeviceInfo) == 576, "ImoDeviceInfo is 576 bytes");
IMO_STATIC_ASSERT(sizeof(ImoJobInfo) == 72, "ImoJobInfo: 6 unread words and 3 pointers");
IMO_STATIC_ASSERT(sizeof(ImoDocInfo) == 56, "ImoDocInfo: 5 unread words, size, data");
IMO_STATIC_ASSERT(sizeof(ImoSheetInfo) == 64, "ImoSheetInfo layout");

/* A side without marks; pass it to ImoSideBeginEx for a blank page. */
IMO_EXPORT extern const ImoSideInfo blankSideInfo;

IMO_EXPORT int32_t ImoInitializeEx(const char *pArgs, const ImxTbl *pTable, void *hHost, void **pFuncs,
                                   ImoState **ppState);
IMO_EXPORT int32_t ImoInitialize(const char *pArgs, void *hHost, void **pFuncs, ImoState **ppState);
IMO_EXPORT int32_t ImoDeinitialize(ImoState *pState);
IMO_EXPORT int32_t ImoJobBeginEx(ImoState *pState, const ImoJobInfo *pJob);
IMO_EXPORT int32_t ImoJobEnd(ImoState *pState);
IMO_EXPORT int32_t ImoDocBeginEx(ImoState *pState, const ImoDocInfo *pDoc);
IMO_EXPORT int32_t ImoDocEndEx(ImoState *pState);
IMO_EXPORT int32_t ImoSheetBeginEx(ImoState *pState, const ImoSheetInfo *pSheet);
IMO_EXPORT int32_t ImoSheetEnd(ImoState *pState);
IMO_EXPORT int32_t ImoSideBeginEx(ImoState *pState, const ImoSideInfo *pSide);
IMO_EXPORT int32_t ImoSideEnd(ImoState *pState);
IMO_EXPORT int32_t ImoSideBlankEx(ImoState *pState);
IMO_EXPORT int32_t ImoBand(ImoState *pState, const ImoImage *pBand);
IMO_EXPORT int32_t ImoAbort(ImoState *pState);
IMO_EXPORT int32_t ImoQuery(ImoState *pState, uint32_t uItem, uint32_t uRevision, const void *pRequest,
                            uint64_t *pulAnswerSize, void *pAnswer);
IMO_EXPORT int32_t ImoColorConvertEx(ImoState *pState, uint32_t uSrcId, const void *pSrc, uint32_t uDstId,
                                     void *pDst, void *pResult);
IMO_EXPORT int32_t ImoColorConvertImageEx(ImoState *pState, const void *pSrc, void *pDst);
IMO_EXPORT int32_t ImoColorProfileAdd(ImoState *pState, uint32_t uId, uint32_t uSize, const void *pData);
IMO_EXPORT int32_t ImoColorProfileRemove(ImoState *pState, uint32_t uId);
IMO_EXPORT int32_t ImoTextureColorEx(ImoState *pState, uint32_t uFormat, const uint64_t *pColor,
                                     ImoTexture *pTexture, void *pExtra);
IMO_EXPORT int32_t ImoTextureImageEx(ImoState *pState, ImoImage *pImage, ImoTexture *pTexture);

IMO_EXTERN_C_END

#endif /* IMO_KROVA_H */
