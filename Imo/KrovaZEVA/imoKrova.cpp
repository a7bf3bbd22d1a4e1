// imoKrova: the module's entry points. Each is a thin sequencer over the stream
// device, the configuration readers, the colour-management context and the
// engine's halftoning: it checks what little it checks, hands the work on and
// returns a code. Also the document set-up of halftones and base profiles, and
// the colour, profile and texture entry points.
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "imoConfigInt.h"
#include "imoFormat.h"
#include "imoState.h"
#include "imoTiff.h"
#include "imoUtil.h"
#include "imxShim.h"
#include "palMemory.h"
#include "palThread.h"
#include "pilFileInternal.h"

extern "C" {

// A side without marks: first field 0 and 1, rectangle 0, 0, 1, 1.
const ImoSideInfo blankSideInfo = {{0, 1}, {0, 0, 1, 1}, {}};

}  // extern "C"

namespace {

// The halftone description handed to every halftone load (imx.h).
constexpr ImxHtDesc htDesc = IMX_HT_DESC_THRESHOLD;

constexpr char kHalftoneDir[] = "Halftones";
constexpr char kHalftoneName[] = "ZEVA.DEFAULT.600x600.hft";
constexpr char kProfileDir[] = "Profiles";
constexpr uint32_t kIntentDefault = 0xFFFFFFFFu;

CmmDataDesc Desc(uint32_t kind, const void *w1, const void *w2 = nullptr, const void *w3 = nullptr,
                 const void *w4 = nullptr) {
    CmmDataDesc d{};
    d.uKind = kind;
    d.w1 = reinterpret_cast<uintptr_t>(w1);
    d.w2 = reinterpret_cast<uintptr_t>(w2);
    d.w3 = reinterpret_cast<uintptr_t>(w3);
    d.w4 = reinterpret_cast<uintptr_t>(w4);
    return d;
}

// Creates the document's halftone set and loads the configured screen, else
// the default screen from the resources.
int32_t HalftonesInit(ImoState *s) {
    const ImoConfig &c = s->config;
    if (s->hHalftone != nullptr) ImxHalftoneDestroy(s->hHalftone);  // a document begun twice
    s->hHalftone = ImxHalftoneCreate();
    if (s->hHalftone == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "HalftoneInit", "Could not create halftone set");
        return IMO_ERR_NO_MEMORY;
    }
    if (c.cHalftone[0] != '\0') {
        CmmDataDesc file = Desc(IMX_DATALOC_FILE, c.cHalftone);
        if (ImxHalftoneLoad(s->hHalftone, &file, &s->fmtDevice, s->fmtDevice.uPlanes, &htDesc) == 0) return 0;
        ImxLogEvent(IMO_LOG_ERROR, "HalftonesInit", "Could not load given halftone file, defaulting; pName: %s",
                    c.cHalftone);
    }
    CmmDataDesc rsc = Desc(IMX_DATALOC_RESOURCE_NAME, nullptr, c.cRscDir, kHalftoneDir, kHalftoneName);
    int32_t err = ImxHalftoneLoad(s->hHalftone, &rsc, &s->fmtDevice, s->fmtDevice.uPlanes, &htDesc);
    if (err == 0) return 0;
    ImxLogEvent(IMO_LOG_ERROR, "HalftonesInit", "Could not load halftone from resource; lID: %d, err: %d",
                static_cast<int>(rsc.w1), err);
    ImxHalftoneDestroy(s->hHalftone);
    s->hHalftone = nullptr;
    return err;
}

// Activates colour management and adds the base profile: the configured
// device profile 5, else the built-in grey profile 6.
int32_t ProfilesInit(ImoState *s) {
    ImoConfig &c = s->config;
    int32_t code = 0;
    if (!ImoCmmModuleActivate(&s->cmm, c.cCmmModule, &c.bUseCw)) {
        ImxLogEvent(IMO_LOG_ERROR, "ProfilesInit", "Failed to activate CMM backend");
        code = IMO_ERR_CMM;
    } else if (c.cProfile[0] != '\0') {
        size_t n = std::strlen(c.cProfile) + 1;
        auto *path = static_cast<char *>(PalAlloc(n));
        if (path == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, "ProfilesInit", "Failed to duplicate profile path name; err: %d", errno);
            code = IMO_ERR_NO_MEMORY;
        } else {
            std::memcpy(path, c.cProfile, n);
            // A profile 5 the host registered earlier stays; the copy is then nobody's.
            bool present = ImoCmmProfileCheck(&s->cmm, IMO_CMM_PROFILE_DEVICE) != 0;
            CmmDataDesc file = Desc(IMX_DATALOC_FILE, path);
            if (ImoCmmProfileAdd(&s->cmm, IMO_CMM_PROFILE_DEVICE, &file)) {
                if (present) PalFree(path);
                return 0;
            }
            ImxLogEvent(IMO_LOG_ERROR, "ProfilesInit", "Failed to add base color profile provided by user; nm: %s",
                        c.cProfile);
            code = IMO_ERR_CMM;
            PalFree(path);
        }
    }
    const char *gray = nullptr;
    if (s->fmtDevice.uID == OCM_FORMAT_GRAY1)
        gray = "sGrayInv.icm";
    else if (s->fmtDevice.uID == OCM_FORMAT_GRAY8_HI)
        gray = "sGray.icm";
    if (gray != nullptr) {
        CmmDataDesc rsc = Desc(IMX_DATALOC_RESOURCE_NAME, nullptr, c.cRscDir, kProfileDir, gray);
        if (!ImoCmmProfileAdd(&s->cmm, IMO_CMM_PROFILE_GRAY, &rsc)) {
            ImxLogEvent(IMO_LOG_ERROR, "ProfilesInit", "Failed to add base Gray profile to CMM");
            return IMO_ERR_CMM;
        }
    }
    return code;
}

// Shared by document end and abort: releases the halftone set and at most one
// base profile (5 before 6).
int32_t ResourceCleanup(ImoState *s) {
    if (s->hHalftone != nullptr) {
        ImxHalftoneDestroy(s->hHalftone);
        s->hHalftone = nullptr;
    }
    if (ImoCmmProfileCheck(&s->cmm, IMO_CMM_PROFILE_DEVICE))
        return ImoCmmProfileRemove(&s->cmm, IMO_CMM_PROFILE_DEVICE);
    if (ImoCmmProfileCheck(&s->cmm, IMO_CMM_PROFILE_GRAY)) return ImoCmmProfileRemove(&s->cmm, IMO_CMM_PROFILE_GRAY);
    return 0;
}

// The debug dump writes a job's pages, so its files must be nobody else's: they
// go into a directory of their own that only this user can enter, made once per
// state below $TMPDIR (when it is an absolute path) or the output directory,
// and each file is created new (an existing name, a link included, is never
// opened). 0, or the error of the step that failed.
int32_t TiffDumpDirMake(ImoState *s) {
    if (s->cTiffDir[0] != '\0') return 0;
    char base[260];
    const char *tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/' && std::strlen(tmp) < sizeof base) {
        std::memcpy(base, tmp, std::strlen(tmp) + 1);
    } else {
        ImoUtilOutputDirQuery(base);
    }
    if (s->hSecToken != nullptr) PalThreadSecTokenSet(s->hSecToken);
    int32_t err = pil::FileDirCreateUnique(s->cTiffDir, sizeof s->cTiffDir, base, "kvm.");
    if (s->hSecToken != nullptr) PalThreadSecTokenSet(nullptr);
    if (err != 0) {
        s->cTiffDir[0] = '\0';
        ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "Failed to create TIFF directory; dir: %s, err: %d", base, err);
        return err;
    }
    ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "TIFF images are written to %s", s->cTiffDir);
    return 0;
}

// Sets up the dump context for the document. A dump that cannot be set up is
// a warning: the job prints without it.
void TiffDumpSetUp(ImoState *s) {
    const ImoConfig &c = s->config;
    s->tiffOptions = {};
    s->tiffOptions.uCompression = c.uCompression;
    s->tiffOptions.uEncoding = c.uEncoding;
    // A context kept from an earlier document is released first.
    ImoTiffDeinitialize(&s->tiffDump);
    int32_t tiff = TiffDumpDirMake(s);
    char pattern[260];
    if (tiff == 0) {
        int n = std::snprintf(pattern, sizeof pattern, "%s/%s", s->cTiffDir, "kvm%d.sht%03d.%d.tif");
        if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) tiff = IMO_ERR_GENERAL;  // does not fit 260 bytes
    }
    if (tiff == 0) tiff = ImoTiffInitialize(&s->tiffDump, pattern, &s->tiffOptions, s->hSecToken);
    if (tiff != 0) {
        ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "Failed to initialize TIFF image file writing");
        ImoTiffDeinitialize(&s->tiffDump);
    }
}

void CopyText(char *dst, size_t size, const char *src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

extern "C" {

int32_t ImoInitializeEx(const char *pArgs, const ImxTbl *pTable, void *hHost, void **pFuncs, ImoState **ppState) {
    imo::EngineTableSet(pTable);
    return ImoInitialize(pArgs, hHost, pFuncs, ppState);
}

int32_t ImoInitialize(const char *pArgs, void *hHost, void **pFuncs, ImoState **ppState) {
    auto *s = static_cast<ImoState *>(PalAllocZero(sizeof(ImoState)));
    if (s == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoInitialize", "Could not allocate state object; err: %d", errno);
        return IMO_ERR_NO_MEMORY;
    }
    if (KvdInit(&s->device, hHost) != 0) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoInitialize", "Failed to initialize output buffer");
        KvdDeinit(&s->device);
        PalFree(s);
        return IMO_ERR_GENERAL;
    }
    ImoCmmInitialize(&s->cmm);

    ImoConfig &c = s->config;
    ImoConfigDefaultsSet(&c);
    c.uTransMode = 0;
    c.uEncoding = 0;
    c.bK[OCM_OBJECT_IMAGE] = 0;
    c.bK[OCM_OBJECT_GRAPHICS] = 0;
    c.bCheckTonerSave = 0;

    char first[260];
    ImoUtilArgsParse(pArgs, first, sizeof first, s->cCfgFile, sizeof s->cCfgFile, s->cCfgSect, sizeof s->cCfgSect);
    if (s->cCfgFile[0] != '\0' && !ImoConfigApplyINI(s->cCfgFile, s->cCfgSect, &c))
        ImxLogEvent(IMO_LOG_WARNING, "ImoInitialize", "Could not parse config; cCfgFile: %s; cCfgSect: %s", s->cCfgFile,
                    s->cCfgSect);

    if (pFuncs != nullptr) {
        pFuncs[IMO_TBL_ABORT] = reinterpret_cast<void *>(ImoAbort);
        pFuncs[IMO_TBL_BAND] = reinterpret_cast<void *>(ImoBand);
        pFuncs[IMO_TBL_JOB_END] = reinterpret_cast<void *>(ImoJobEnd);
        pFuncs[IMO_TBL_SIDE_END] = reinterpret_cast<void *>(ImoSideEnd);
        pFuncs[IMO_TBL_QUERY] = reinterpret_cast<void *>(ImoQuery);
        pFuncs[IMO_TBL_SHEET_END] = reinterpret_cast<void *>(ImoSheetEnd);
        pFuncs[IMO_TBL_COLOR_CONVERT] = reinterpret_cast<void *>(ImoColorConvertEx);
        pFuncs[IMO_TBL_COLOR_CONVERT_IMAGE] = reinterpret_cast<void *>(ImoColorConvertImageEx);
        pFuncs[IMO_TBL_COLOR_PROFILE_ADD] = reinterpret_cast<void *>(ImoColorProfileAdd);
        pFuncs[IMO_TBL_COLOR_PROFILE_REMOVE] = reinterpret_cast<void *>(ImoColorProfileRemove);
        pFuncs[IMO_TBL_DOC_BEGIN] = reinterpret_cast<void *>(ImoDocBeginEx);
        pFuncs[IMO_TBL_DOC_END] = reinterpret_cast<void *>(ImoDocEndEx);
        pFuncs[IMO_TBL_JOB_BEGIN] = reinterpret_cast<void *>(ImoJobBeginEx);
        pFuncs[IMO_TBL_SHEET_BEGIN] = reinterpret_cast<void *>(ImoSheetBeginEx);
        pFuncs[IMO_TBL_SIDE_BEGIN] = reinterpret_cast<void *>(ImoSideBeginEx);
        pFuncs[IMO_TBL_TEXTURE_COLOR] = reinterpret_cast<void *>(ImoTextureColorEx);
        pFuncs[IMO_TBL_TEXTURE_IMAGE] = reinterpret_cast<void *>(ImoTextureImageEx);
    }
    s->hHost = hHost;
    if (ppState != nullptr) *ppState = s;
    return 0;
}

int32_t ImoDeinitialize(ImoState *s) {
    if (s == nullptr) return 0;
    KvdDeinit(&s->device);
    if (s->hTiff != nullptr) {  // a side left open by an aborted job: its image is finished, not leaked
        ImoTiffClose(s->hTiff);
        s->hTiff = nullptr;
    }
    ImoTiffDeinitialize(&s->tiffDump);
    ImoCmmDeinitialize(&s->cmm);
    PalFree(s);
    return 0;
}

int32_t ImoJobBeginEx(ImoState *s, const ImoJobInfo *pJob) {
    if (pJob != nullptr && pJob->pPpdFile != nullptr) ImoConfigApplyPPD(pJob->pPpdFile, pJob->pOptions, &s->config);
    s->hSecToken = pJob != nullptr ? pJob->hSecToken : nullptr;
    return 0;
}

int32_t ImoDocBeginEx(ImoState *s, const ImoDocInfo *pDoc) {
    ImoConfig &c = s->config;
    if (c.bIgnoreOEM)
        ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "Ignoring OEM data");
    else if (pDoc != nullptr && pDoc->pOemData != nullptr && pDoc->ulOemSize != 0)
        ImoConfigApplyOEM(pDoc->pOemData, pDoc->ulOemSize, &c);
    else
        ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "OEM data missing orzero-sized");

    s->fmtDevice = ImoFormatGray1;
    if (s->fmtDevice.aPlane[0].uBits < 8) {
        int32_t err = HalftonesInit(s);
        if (err != 0) {
            ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "HalftonesInit failed; err: %d", err);
            return err;
        }
    }
    int32_t err = ProfilesInit(s);
    if (err != 0) {
        ImxLogEvent(IMO_LOG_WARNING, "ImoDocBeginEx", "ProfilesInit failed; err: %d", err);
        return err;
    }
    if (c.bSaveTiffs) TiffDumpSetUp(s);
    return 0;
}

int32_t ImoDocEndEx(ImoState *s) {
    s->szPaper = {0, 0};
    ResourceCleanup(s);
    return 0;
}

int32_t ImoAbort(ImoState *s) { return ResourceCleanup(s); }

int32_t ImoSheetBeginEx(ImoState *s, const ImoSheetInfo *pSheet) {
    ImoConfig &c = s->config;
    if (c.bCheckTonerSave == 1) {
        int32_t b = c.sBrightness;
        int32_t d = (50 - b) / 5;
        LookupTableMatrix(s->awToneLut, c.sContrast, static_cast<int16_t>(-b - d));
    } else {
        LookupTableMatrix(s->awToneLut, c.sContrast, static_cast<int16_t>(-c.sBrightness));
    }
    int32_t hold = -1;
    if (c.bSecureCode == 1) hold = c.iDigit1 * 1000 + c.iDigit2 * 100 + c.iDigit3 * 10 + c.iDigit4;
    int32_t section = -1;
    if (c.bAccountTrack == 1) section = c.iATDigit1 * 100 + c.iATDigit2 * 10 + c.iATDigit3;

    int64_t w = pSheet->szPaper.cx, h = pSheet->szPaper.cy;
    if (w < 1000 || w > 12000 || h < 1000 || h > 17000) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoSheetBegin", "Unsupported media size (%ldx%ld)", static_cast<long>(w),
                    static_cast<long>(h));
        return IMO_ERR_GENERAL;
    }
    s->szRes = pSheet->szRes;
    s->szPage = {w * pSheet->szRes.cx / 1000, h * pSheet->szRes.cy / 1000};
    s->sMediaSource = static_cast<int16_t>(pSheet->sMediaSource);
    CopyText(s->cMediaName, sizeof s->cMediaName, pSheet->pMediaName);
    s->szPaper = pSheet->szPaper;
    s->uSideOfSheet = 0;
    if (s->uSheet != 0) return 0;
    s->uDuplexMode = pSheet->uDuplexMode;
    return KvdJobStart(&s->device, static_cast<int32_t>(s->uDuplexMode), c.bCollate,
                       static_cast<int32_t>(pSheet->uCopies), KV_COMPRESS_JBIG, &s->fmtDevice, &ImoFormatEmpty, hold,
                       section);
}

int32_t ImoSheetEnd(ImoState *s) {
    s->uSheet += 1;
    return 0;
}

int32_t ImoSideBeginEx(ImoState *s, const ImoSideInfo *pSide) {
    kvPageInfo_t page{};
    page.resX = s->szRes.cx;
    page.resY = s->szRes.cy;
    page.pRect = &pSide->rcSide.left;
    page.paperW = s->szPaper.cx;
    page.paperH = s->szPaper.cy;
    page.sMediaSource = s->sMediaSource;
    page.pMediaName = s->cMediaName;
    page.pFormat = &s->fmtDevice;
    page.uDuplexMode = s->uDuplexMode;
    int32_t r = KvdPageStart(&s->device, &page);
    if (r != 0) return r;
    if (s->config.bSaveTiffs) {
        if (s->hTiff != nullptr) {  // a side begun twice: the earlier image is finished
            ImoTiffClose(s->hTiff);
            s->hTiff = nullptr;
        }
        // Without a context set up by document begin there is no name pattern
        // to take the numbers, and the side's image cannot be opened.
        if (s->tiffDump.pPattern != nullptr)
            s->hTiff = ImoTiffOpen(&s->tiffDump, 0, 0, s->szRes.cx, s->szRes.cy, s->szPage.cx, s->szPage.cy,
                                   &s->fmtDevice, nullptr, s->uDoc, s->uSheet, s->uSideOfSheet);
        // The side prints without its image.
        if (s->hTiff == nullptr)
            ImxLogEvent(IMO_LOG_WARNING, "ImoSideBeginEx", "Failed to open TIFF image; sht: %u, side: %u", s->uSheet,
                        s->uSide);
    }
    return 0;
}

int32_t ImoBand(ImoState *s, const ImoImage *pBand) {
    if (pBand->uFormat != s->fmtDevice.uID) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoBand", "Bad band format: 0x%x", pBand->uFormat);
        return IMO_ERR_BAD_ARG;
    }
    int32_t r = KvdBand(&s->device, pBand);
    if (s->hTiff != nullptr) {  // the band reaches the dump even when the device failed
        // A band the dump refuses breaks the calling order and is reported; a
        // file the dump can no longer write was logged there and costs the job
        // nothing.
        int32_t t = ImoTiffBand(s->hTiff, pBand);
        if (t == IMO_ERR_BAD_ARG && r == 0) r = t;
    }
    return r;
}

int32_t ImoSideEnd(ImoState *s) {
    int32_t r = KvdPageEnd(&s->device);
    s->uSide += 1;
    s->uSideOfSheet += 1;
    if (s->hTiff != nullptr) {
        ImoTiffClose(s->hTiff);
        s->hTiff = nullptr;
    }
    return r;
}

int32_t ImoSideBlankEx(ImoState *s) {
    int32_t r = ImoSideBeginEx(s, &blankSideInfo);
    if (r != 0) return r;
    uint32_t white = (s->fmtDevice.uFlags & IMO_FORMAT_FLAG_HI) ? 0xFFFFFFFFu : 0u;
    ImoImage band{};
    band.uFormat = s->fmtDevice.uID;
    band.szImage = {1, 1};
    band.uPlanes = s->fmtDevice.uPlanes;
    for (uint32_t p = 0; p < band.uPlanes && p < IMO_MAX_PLANES; ++p) {
        ImoImagePlane &pl = band.aPlane[p];
        pl.uBits = 1;
        pl.bMarked = 0;
        pl.cx = 1;
        pl.cy = 1;
        pl.uStride = 1;
        pl.pData = &white;
    }
    r = ImoBand(s, &band);
    if (r != 0) return r;
    return ImoSideEnd(s);
}

int32_t ImoJobEnd(ImoState *s) {
    if (s->uSheet == 0) return 0;
    return KvdJobEnd(&s->device);
}

int32_t ImoQuery(ImoState *s, uint32_t uItem, uint32_t uRevision, const void *pRequest, uint64_t *pulAnswerSize,
                 void *pAnswer) {
    const ImoConfig &c = s->config;
    switch (uItem) {
    case IMO_QUERY_CAPABILITIES: {
        if (*pulAnswerSize < 8) {
            *pulAnswerSize = 8;
            return IMO_ERR_ANSWER_SIZE;
        }
        std::memcpy(pAnswer, &c.ulCaps, 8);
        *pulAnswerSize = 8;
        return 0;
    }
    case IMO_QUERY_DEVICE_INFO: {
        if (*pulAnswerSize < sizeof(ImoDeviceInfo)) {
            *pulAnswerSize = sizeof(ImoDeviceInfo);
            return IMO_ERR_ANSWER_SIZE;
        }
        if (uRevision < IMO_QUERY_DEVICE_INFO_REVISION) {
            *pulAnswerSize = sizeof(ImoDeviceInfo);
            return IMO_ERR_QUERY_REVISION;
        }
        auto *info = static_cast<ImoDeviceInfo *>(pAnswer);
        info->ucFeedEdge = static_cast<uint8_t>(c.uFeedEdge);
        info->ucDuplexMode = c.ucDuplexMode;
        uint16_t sValue = 0;
        if (pRequest != nullptr) std::memcpy(&sValue, static_cast<const uint8_t *>(pRequest) + 4, 2);
        info->sRequestValue = sValue;
        info->szDpi = c.szDpi;
        if (ImoCmmProfileCheck(&s->cmm, IMO_CMM_PROFILE_DEVICE)) {
            info->fmtWithProfile = s->fmtDevice;
            info->ulFlags |= IMO_DEVICE_INFO_FORMAT_WITH_PROFILE;
        } else {
            info->fmtWithoutProfile = s->fmtDevice;
            info->ulFlags |= IMO_DEVICE_INFO_FORMAT_WITHOUT_PROFILE;
        }
        *pulAnswerSize = sizeof(ImoDeviceInfo);
        return 0;
    }
    default: return IMO_ERR_QUERY_ITEM;
    }
}

int32_t ImoColorConvertEx(ImoState *s, uint32_t uSrcId, const void *pSrc, uint32_t uDstId, void *pDst, void *pResult) {
    int32_t code = 0;
    CmmWorldNode *world = ImoCmmWorldGet(&s->cmm, uSrcId, uDstId, kIntentDefault, 0);
    if (world == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorConvertEx",
                    "Failed to find color world for source and dest; sid: %u, did: %u", uSrcId, uDstId);
        code = IMO_ERR_CMM;
    } else if (!ImoCmmConvertColor(&s->cmm, world, pSrc, pDst)) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorConvertEx", "Failed to convert color; sid: %u, did: %u", uSrcId, uDstId);
        code = IMO_ERR_CMM;
    }
    if (pResult != nullptr) static_cast<uint32_t *>(pResult)[1] = 0xFFFFFFFFu;
    return code;
}

int32_t ImoColorConvertImageEx(ImoState *s, const void *pSrc, void *pDst) {
    uint32_t sid = 0, did = 0;
    std::memcpy(&sid, pSrc, 4);
    std::memcpy(&did, pDst, 4);
    CmmWorldNode *world = ImoCmmWorldGet(&s->cmm, sid, did, kIntentDefault, 0);
    if (world == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorConvertImageEx",
                    "Failed to find color world for source and dest; sid: %u, did: %u", sid, did);
        return IMO_ERR_CMM;
    }
    if (!ImoCmmConvertImage(&s->cmm, world, pSrc, pDst)) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorConvertImageEx", "Failed to convert image data; sid: %u, did: %u", sid,
                    did);
        return IMO_ERR_CMM;
    }
    return 0;
}

int32_t ImoColorProfileAdd(ImoState *s, uint32_t uId, uint32_t uSize, const void *pData) {
    void *block = PalAlloc(uSize);
    if (block == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorProfileAdd", "Failed to allocate memory for profile object; ID: %u, sz: %u",
                    uId, uSize);
        return IMO_ERR_NO_MEMORY;
    }
    if (uSize) std::memcpy(block, pData, uSize);
    if (uId == IMO_CMM_PROFILE_DEVICE) ImoCmmProfileRemove(&s->cmm, uId);
    // An identifier already registered keeps its old profile: the new block is nobody's.
    bool present = ImoCmmProfileCheck(&s->cmm, uId) != 0;
    CmmDataDesc mem = Desc(IMX_DATALOC_MEMORY, block, reinterpret_cast<const void *>(uintptr_t{uSize}));
    if (!ImoCmmProfileAdd(&s->cmm, uId, &mem)) {
        PalFree(block);
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorProfileAdd", "Failed to add profile to Cmm; ID: %u", uId);
        return IMO_ERR_CMM;
    }
    if (present) PalFree(block);
    return 0;
}

int32_t ImoColorProfileRemove(ImoState *s, uint32_t uId) {
    int32_t code = 0;
    if (!ImoCmmProfileRemove(&s->cmm, uId)) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorProfileRemove", "Failed to remove profile from Cmm; ID: %u", uId);
        code = IMO_ERR_CMM;
    }
    if (uId == IMO_CMM_PROFILE_DEVICE) {
        ImxLogEvent(IMO_LOG_ERROR, "ImoColorProfileRemove", "Attempted to remove device profile.");
        return IMO_ERR_BAD_ARG;
    }
    return code;
}

int32_t ImoTextureColorEx(ImoState *s, uint32_t uFormat, const uint64_t *pColor, ImoTexture *pTexture, void *pExtra) {
    switch (uFormat) {
    case OCM_FORMAT_COLOR_CMYK4:
    case OCM_FORMAT_GRAY1: return ImxHalftoneTextureColor(s->hHalftone, s->hHost, pColor, pTexture, pExtra);
    case OCM_FORMAT_COLOR_RGB24:
    case OCM_FORMAT_GRAY8_HI: {
        std::memset(pTexture, 0, sizeof *pTexture);
        pTexture->uFormat = uFormat;
        pTexture->uPlanes = 1;
        ImoImagePlane &pl = pTexture->aPlane[0];
        pl.uBits = uFormat == OCM_FORMAT_GRAY8_HI ? 8 : 24;
        pl.ucPlaneFlags = IMO_PLANE_FLAG_SOLID;
        pl.bMarked = 1;
        // The colour's three words stand in the width, row-count and stride words.
        std::memcpy(&pl.cx, &pColor[0], 8);
        std::memcpy(&pl.cy, &pColor[1], 8);
        std::memcpy(&pl.uStride, &pColor[2], 8);
        return 0;
    }
    default: return 0;
    }
}

namespace {

#if defined(__x86_64__)
bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// 32 bytes per step through the 256-byte table held as 16 tables of 16 entries:
// table k answers the bytes whose high nibble is k. A byte XOR (k << 4) has a
// zero high nibble exactly for those; adding 0x70 with saturation then leaves
// bit 7 clear only for them, and the shuffle gives 0 wherever bit 7 is set.
__attribute__((target("avx2"))) uint32_t ToneRowAvx2(const uint8_t *pTone, uint8_t *pRow, uint32_t uWidth) {
    __m256i tab[16];
    for (int k = 0; k < 16; ++k)
        tab[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pTone + 16 * k)));
    const __m256i lift = _mm256_set1_epi8(0x70);
    uint32_t x = 0;
    for (; x + 32 <= uWidth; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pRow + x));
        __m256i r = _mm256_setzero_si256();
        for (int k = 0; k < 16; ++k) {
            __m256i idx = _mm256_adds_epu8(_mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(k << 4))), lift);
            r = _mm256_or_si256(r, _mm256_shuffle_epi8(tab[k], idx));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(pRow + x), r);
    }
    return x;
}
#endif

// Passes uRows rows of uWidth bytes through the low bytes of the tone table, in
// place. A table that maps every byte to itself (no contrast, brightness or
// toner-saving shift) leaves the rows as they are without touching them; with
// AVX2, 32 bytes go through the table per step.
void ToneRows(const uint16_t *pLut, uint8_t *pRow, uint32_t uRows, uint32_t uWidth, uint32_t uStride) {
    uint8_t tone[256];
    bool identity = true;
    for (uint32_t b = 0; b < 256; ++b) {
        tone[b] = static_cast<uint8_t>(pLut[b]);
        identity = identity && tone[b] == b;
    }
    if (identity) return;
#if defined(__x86_64__)
    const bool avx2 = HasAvx2();
#endif
    for (uint32_t r = 0; r < uRows; ++r, pRow += uStride) {
        uint32_t x = 0;
#if defined(__x86_64__)
        if (avx2) x = ToneRowAvx2(tone, pRow, uWidth);
#endif
        for (; x < uWidth; ++x) pRow[x] = tone[pRow[x]];
    }
}

}  // namespace

int32_t ImoTextureImageEx(ImoState *s, ImoImage *pImage, ImoTexture *pTexture) {
    switch (pImage->uFormat) {
    case OCM_FORMAT_COLOR_CMYK4:
    case OCM_FORMAT_GRAY1: {
        // Plane 0 passes through the tone table in place: one byte per pixel,
        // so only 8-bit ink images take this branch (the rows of a packed
        // image hold fewer bytes than its width).
        ImoImagePlane &pl = pImage->aPlane[0];
        if (pl.uBits != 8) {
            ImxLogEvent(IMO_LOG_ERROR, "ImoTextureImageEx", "Unsupported texture image format: 0x%x", pImage->uFormat);
            return IMO_ERR_BAD_ARG;
        }
        auto rows = static_cast<uint32_t>(pl.cy != 0 ? pl.cy : pImage->szImage.cy);
        auto width = static_cast<uint32_t>(pl.cx);
        ToneRows(s->awToneLut, static_cast<uint8_t *>(pl.pData), rows, width, pl.uStride);
        return ImxHalftoneTextureImage(s->hHalftone, s->hHost, pImage, pTexture);
    }
    case OCM_FORMAT_COLOR_RGB24:
    case OCM_FORMAT_GRAY8_HI: {
        std::memset(pTexture, 0, sizeof *pTexture);
        pTexture->uFormat = pImage->uFormat;
        pTexture->ptOrg = pImage->ptOrg;
        pTexture->uPlanes = 1;
        pTexture->aPlane[0] = pImage->aPlane[0];
        pTexture->aPlane[0].ucPlaneFlags |= IMO_PLANE_FLAG_HOST_DATA;
        pTexture->aPlane[0].bMarked = 1;
        return 0;
    }
    default:
        ImxLogEvent(IMO_LOG_ERROR, "ImoTextureImageEx", "Unsupported texture image format: 0x%x", pImage->uFormat);
        return IMO_ERR_BAD_ARG;
    }
}

}  // extern "C"
