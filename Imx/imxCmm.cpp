// imxCmm.cpp: the engine's colour management over Little CMS 2. It owns one Little
// CMS context per handle (its errors go to the engine log), profile objects,
// colour worlds (transforms between two profiles, or from one device-link profile)
// and their application to colours and images. Reading descriptor bytes is
// imxDataDesc.cpp's.
//
// Our conventions:
// - Intent 0xFFFFFFFF is the engine's default, perceptual; 0 to 3 are the ICC
//   intents (perceptual, relative colorimetric, saturation, absolute colorimetric).
// - World flags are taken and ignored: no black point compensation (Little CMS
//   finds the black point of a grey profile at device value 0, which for the ink
//   profile sGrayInv is white).
// - A colour is three uint64_t words, one channel value 0 to 255 in each (grey uses
//   word 0); unused output words are set to 0. Worlds whose spaces have more than
//   three channels convert images only.
// - An image argument is struct { uint32_t uProfileId; uint32_t uReserved;
//   ImoImage *pImage; }. Source and destination images have the same size; each
//   is either one plane of 8 * channels bits (interleaved) or one 8-bit plane per
//   channel. The destination may be the source image itself.
// - ImxCmmProfileQuery(h, profile, pSpace, pChannels, pPcs, pClass, a6, a7): for a
//   profile object from ImxCmmProfileLoad, stores its colour space signature, its
//   channel count, its PCS signature and its device class (ICC four-character
//   codes) where the addresses are not null; a6 and a7 are not used.
#include <lcms2.h>

#include <cinttypes>
#include <cstring>
#include <new>

#include "imxEngineInternal.h"

namespace imx {
namespace {

constexpr uint64_t kMaxProfileSize = uint64_t{64} << 20;
constexpr uint32_t kIntentDefault = 0xFFFFFFFFu;

struct Cmm {
    cmsContext ctx = nullptr;
};

struct Profile {
    cmsHPROFILE h = nullptr;
};

struct World {
    cmsHTRANSFORM xf = nullptr;
    uint32_t inChannels = 0;
    uint32_t outChannels = 0;
    // For one input channel: the transform of each of the 256 values, outChannels
    // bytes each, so that images are converted by lookup with the same result.
    std::vector<uint8_t> lut;
};

using ImageArg = ImoColorImage;

void LcmsError(cmsContext ctx, cmsUInt32Number code, const char *text) {
    (void)ctx;
    Log(IMO_LOG_ERROR, "ImxCmm", "Little CMS: %s (code %u)", text != nullptr ? text : "", code);
}

// Opens the profile a descriptor names; kind 3 borrows a profile object's handle
// (*owned false), every other kind opens a new one that the caller closes.
int32_t ProfileOpen(Cmm *cmm, const CmmDataDesc *data, const char *fn, cmsHPROFILE *handle, bool *owned) {
    *handle = nullptr;
    *owned = false;
    if (data != nullptr && data->uKind == IMX_DATALOC_OBJECT) {
        auto *profile = reinterpret_cast<Profile *>(data->w1);
        if (profile == nullptr || profile->h == nullptr) {
            Log(IMO_LOG_ERROR, fn, "No profile object given");
            return kErrBadArg;
        }
        *handle = profile->h;
        return 0;
    }
    DataBlock block;
    int32_t rc = DataLoad(data, fn, kMaxProfileSize, &block);
    if (rc != 0) return rc;
    cmsHPROFILE h = cmsOpenProfileFromMemTHR(cmm->ctx, block.p, static_cast<cmsUInt32Number>(block.n));
    if (h == nullptr) {
        Log(IMO_LOG_ERROR, fn, "Not a usable ICC profile; src: %s", block.name.c_str());
        return kErrFormat;
    }
    *handle = h;
    *owned = true;
    return 0;
}

int32_t IntentOf(uint32_t intent, const char *fn, cmsUInt32Number *intentOut) {
    if (intent == kIntentDefault) {
        *intentOut = INTENT_PERCEPTUAL;
        return 0;
    }
    if (intent > INTENT_ABSOLUTE_COLORIMETRIC) {
        Log(IMO_LOG_ERROR, fn, "Unknown rendering intent; intent: %u", intent);
        return kErrBadArg;
    }
    *intentOut = intent;
    return 0;
}

// 8-bit interleaved pixel format of a colour space, or 0 when Little CMS has none.
cmsUInt32Number Format8(cmsColorSpaceSignature space, uint32_t *channels) {
    int pt = _cmsLCMScolorSpace(space);
    cmsUInt32Number n = cmsChannelsOf(space);
    if (pt == 0 || n == 0 || n > 15) return 0;
    *channels = n;
    return COLORSPACE_SH(static_cast<cmsUInt32Number>(pt)) | CHANNELS_SH(n) | BYTES_SH(1);
}

// Builds a world over one or two profiles (two: source, destination; one: a device link).
int32_t WorldMake(Cmm *cmm, cmsHPROFILE *profiles, cmsUInt32Number n, cmsUInt32Number intent, const char *fn,
                  void **worldOut) {
    cmsColorSpaceSignature in = cmsGetColorSpace(profiles[0]);
    cmsColorSpaceSignature out = n == 1 ? cmsGetPCS(profiles[0]) : cmsGetColorSpace(profiles[n - 1]);
    auto *world = new (std::nothrow) World;
    if (world == nullptr) {
        Log(IMO_LOG_ERROR, fn, "Out of memory for a colour world");
        return kErrNoMemory;
    }
    cmsUInt32Number fin = Format8(in, &world->inChannels);
    cmsUInt32Number fout = Format8(out, &world->outChannels);
    if (fin == 0 || fout == 0) {
        Log(IMO_LOG_ERROR, fn, "Colour space without 8-bit form; in: 0x%08X, out: 0x%08X", static_cast<unsigned>(in),
            static_cast<unsigned>(out));
        delete world;
        return kErrFormat;
    }
    world->xf = cmsCreateMultiprofileTransformTHR(cmm->ctx, profiles, n, fin, fout, intent, 0);
    if (world->xf == nullptr) {
        Log(IMO_LOG_ERROR, fn, "Little CMS could not build the colour world; in: 0x%08X, out: 0x%08X, intent: %u",
            static_cast<unsigned>(in), static_cast<unsigned>(out), intent);
        delete world;
        return kErrColour;
    }
    if (world->inChannels == 1) {
        try {
            uint8_t ramp[256];
            for (int v = 0; v < 256; ++v) ramp[v] = static_cast<uint8_t>(v);
            world->lut.resize(256 * size_t{world->outChannels});
            cmsDoTransform(world->xf, ramp, world->lut.data(), 256);
        } catch (...) {
            world->lut.clear();  // images then go through the transform itself
        }
    }
    *worldOut = world;
    return 0;
}

// A plane layout of an image for n channels: interleaved (one plane of 8n bits)
// or planar (n planes of 8 bits). Returns false when the image has neither.
bool ImageFits(const ImoImage &img, uint32_t n, bool *planar) {
    if (img.uPlanes == 1 && img.aPlane[0].uBits == 8 * n) {
        *planar = false;
    } else if (img.uPlanes == n && n <= IMO_MAX_PLANES) {
        for (uint32_t k = 0; k < n; ++k)
            if (img.aPlane[k].uBits != 8) return false;
        *planar = true;
    } else {
        return false;
    }
    for (uint32_t k = 0; k < img.uPlanes; ++k) {
        const ImoImagePlane &p = img.aPlane[k];
        uint64_t need = static_cast<uint64_t>(img.szImage.cx) * (p.uBits / 8);
        if (img.szImage.cy > 0 && img.szImage.cx > 0 && (p.pData == nullptr || p.uStride < need)) return false;
    }
    return true;
}

}  // namespace

void *CmmInit(void *pCmmContext) {
    auto *cmm = new (std::nothrow) Cmm;
    if (cmm == nullptr) return nullptr;
    cmm->ctx = cmsCreateContext(nullptr, pCmmContext);
    if (cmm->ctx == nullptr) {
        Log(IMO_LOG_ERROR, "ImxCmmInit", "Little CMS context could not be created");
        delete cmm;
        return nullptr;
    }
    cmsSetLogErrorHandlerTHR(cmm->ctx, LcmsError);
    return cmm;
}

void CmmDeinit(void *hCmm) {
    auto *cmm = static_cast<Cmm *>(hCmm);
    if (cmm == nullptr) return;
    cmsDeleteContext(cmm->ctx);
    delete cmm;
}

int32_t CmmProfileLoad(void *hCmm, const CmmDataDesc *pData, void **ppProfile) {
    static constexpr char kFn[] = "ImxCmmProfileLoad";
    auto *cmm = static_cast<Cmm *>(hCmm);
    if (cmm == nullptr || ppProfile == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour-management handle or result address given");
        return kErrBadArg;
    }
    if (pData != nullptr && pData->uKind == IMX_DATALOC_OBJECT) {
        Log(IMO_LOG_ERROR, kFn, "A profile object cannot be loaded again");
        return kErrBadArg;
    }
    cmsHPROFILE h = nullptr;
    bool owned = false;
    int32_t rc = ProfileOpen(cmm, pData, kFn, &h, &owned);
    if (rc != 0) return rc;
    auto *profile = new (std::nothrow) Profile;
    if (profile == nullptr) {
        cmsCloseProfile(h);
        Log(IMO_LOG_ERROR, kFn, "Out of memory for a profile object");
        return kErrNoMemory;
    }
    profile->h = h;
    *ppProfile = profile;
    return 0;
}

void CmmProfileDestroy(void *pProfile) {
    auto *p = static_cast<Profile *>(pProfile);
    if (p == nullptr) return;
    if (p->h != nullptr) cmsCloseProfile(p->h);
    delete p;
}

int32_t CmmProfileQuery(void *hCmm, void *a1, void *a2, void *a3, void *a4, void *a5, void * /*a6*/, void * /*a7*/) {
    auto *profile = static_cast<Profile *>(a1);
    if (hCmm == nullptr || profile == nullptr || profile->h == nullptr) {
        Log(IMO_LOG_ERROR, "ImxCmmProfileQuery", "No colour-management handle or profile object given");
        return kErrBadArg;
    }
    cmsColorSpaceSignature space = cmsGetColorSpace(profile->h);
    if (a2 != nullptr) *static_cast<uint32_t *>(a2) = static_cast<uint32_t>(space);
    if (a3 != nullptr) *static_cast<uint32_t *>(a3) = cmsChannelsOf(space);
    if (a4 != nullptr) *static_cast<uint32_t *>(a4) = static_cast<uint32_t>(cmsGetPCS(profile->h));
    if (a5 != nullptr) *static_cast<uint32_t *>(a5) = static_cast<uint32_t>(cmsGetDeviceClass(profile->h));
    return 0;
}

int32_t CmmWorldCreate(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent, void **ppWorld) {
    return CmmWorldCreateEx(hCmm, pSrc, pDst, uIntent, 0, ppWorld);
}

int32_t CmmWorldCreateEx(void *hCmm, const CmmDataDesc *pSrc, const CmmDataDesc *pDst, uint32_t uIntent,
                         uint32_t /*uFlags*/, void **ppWorld) {
    static constexpr char kFn[] = "ImxCmmWorldCreateEx";
    auto *cmm = static_cast<Cmm *>(hCmm);
    if (cmm == nullptr || ppWorld == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour-management handle or result address given");
        return kErrBadArg;
    }
    cmsUInt32Number intent = 0;
    int32_t rc = IntentOf(uIntent, kFn, &intent);
    if (rc != 0) return rc;
    cmsHPROFILE profiles[2] = {};
    bool owned[2] = {};
    rc = ProfileOpen(cmm, pSrc, kFn, &profiles[0], &owned[0]);
    if (rc == 0) rc = ProfileOpen(cmm, pDst, kFn, &profiles[1], &owned[1]);
    if (rc == 0) rc = WorldMake(cmm, profiles, 2, intent, kFn, ppWorld);
    // A transform keeps what it needs: the profiles can go.
    for (int i = 0; i < 2; ++i)
        if (owned[i]) cmsCloseProfile(profiles[i]);
    return rc;
}

int32_t CmmWorldLoad(void *hCmm, const CmmDataDesc *pData, uint32_t /*uFlags*/, void **ppWorld) {
    static constexpr char kFn[] = "ImxCmmWorldLoad";
    auto *cmm = static_cast<Cmm *>(hCmm);
    if (cmm == nullptr || ppWorld == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour-management handle or result address given");
        return kErrBadArg;
    }
    cmsHPROFILE h = nullptr;
    bool owned = false;
    int32_t rc = ProfileOpen(cmm, pData, kFn, &h, &owned);
    if (rc != 0) return rc;
    if (cmsGetDeviceClass(h) != cmsSigLinkClass) {
        Log(IMO_LOG_ERROR, kFn, "A ready-made colour world must be a device-link profile; class: 0x%08X",
            static_cast<unsigned>(cmsGetDeviceClass(h)));
        rc = kErrFormat;
    } else {
        rc = WorldMake(cmm, &h, 1, INTENT_PERCEPTUAL, kFn, ppWorld);
    }
    if (owned) cmsCloseProfile(h);
    return rc;
}

void CmmWorldDestroy(void *pWorld) {
    auto *p = static_cast<World *>(pWorld);
    if (p == nullptr) return;
    if (p->xf != nullptr) cmsDeleteTransform(p->xf);
    delete p;
}

int32_t CmmWorldApplyColor(void *pWorld, const void *pSrc, void *pDst) {
    return CmmWorldApplyColorEx(pWorld, pSrc, pDst, 0);
}

int32_t CmmWorldApplyColorEx(void *pWorld, const void *pSrc, void *pDst, uint32_t /*uFlags*/) {
    static constexpr char kFn[] = "ImxCmmWorldApplyColorEx";
    auto *p = static_cast<World *>(pWorld);
    if (p == nullptr || pSrc == nullptr || pDst == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour world or colour given");
        return kErrBadArg;
    }
    if (p->inChannels > 3 || p->outChannels > 3) {
        Log(IMO_LOG_ERROR, kFn, "A colour of three words cannot carry %u to %u channels", p->inChannels,
            p->outChannels);
        return kErrBadArg;
    }
    const auto *srcWords = static_cast<const uint64_t *>(pSrc);
    uint8_t in[3] = {};
    for (uint32_t c = 0; c < p->inChannels; ++c) {
        if (srcWords[c] > 255) {
            Log(IMO_LOG_ERROR, kFn, "Colour value out of range; channel: %u, value: %" PRIu64, c, srcWords[c]);
            return kErrBadArg;
        }
        in[c] = static_cast<uint8_t>(srcWords[c]);
    }
    uint8_t out[4] = {};
    cmsDoTransform(p->xf, in, out, 1);
    auto *dstWords = static_cast<uint64_t *>(pDst);
    for (uint32_t c = 0; c < 3; ++c) dstWords[c] = c < p->outChannels ? out[c] : 0;
    return 0;
}

int32_t CmmWorldApplyImage(void *pWorld, const void *pSrc, void *pDst) {
    return CmmWorldApplyImageEx(pWorld, pSrc, pDst, 0);
}

int32_t CmmWorldApplyImageEx(void *pWorld, const void *pSrc, void *pDst, uint32_t /*uFlags*/) {
    static constexpr char kFn[] = "ImxCmmWorldApplyImageEx";
    auto *p = static_cast<World *>(pWorld);
    const auto *srcArg = static_cast<const ImageArg *>(pSrc);
    const auto *dstArg = static_cast<const ImageArg *>(pDst);
    if (p == nullptr || srcArg == nullptr || dstArg == nullptr || srcArg->pImage == nullptr ||
        dstArg->pImage == nullptr) {
        Log(IMO_LOG_ERROR, kFn, "No colour world or image given");
        return kErrBadArg;
    }
    const ImoImage &src = *srcArg->pImage;
    const ImoImage &dst = *dstArg->pImage;
    bool srcPlanar = false;
    bool dstPlanar = false;
    if (src.szImage.cx < 0 || src.szImage.cy < 0 || src.szImage.cx != dst.szImage.cx ||
        src.szImage.cy != dst.szImage.cy || !ImageFits(src, p->inChannels, &srcPlanar) ||
        !ImageFits(dst, p->outChannels, &dstPlanar)) {
        Log(IMO_LOG_ERROR, kFn,
            "Images do not fit the colour world; src %" PRId64 "x%" PRId64 " in %u planes, dst %" PRId64 "x%" PRId64
            " in %u planes, channels %u to %u",
            src.szImage.cx, src.szImage.cy, src.uPlanes, dst.szImage.cx, dst.szImage.cy, dst.uPlanes, p->inChannels,
            p->outChannels);
        return kErrBadArg;
    }
    const size_t cx = static_cast<size_t>(src.szImage.cx);
    std::vector<uint8_t> inRow;
    std::vector<uint8_t> outRow;
    try {
        if (srcPlanar) inRow.resize(cx * p->inChannels);
        outRow.resize(cx * p->outChannels);
    } catch (...) {
        Log(IMO_LOG_ERROR, kFn, "Out of memory for an image row; width: %zu", cx);
        return kErrNoMemory;
    }
    for (int64_t y = 0; y < src.szImage.cy; ++y) {
        const uint8_t *in = nullptr;
        if (srcPlanar) {
            for (uint32_t c = 0; c < p->inChannels; ++c) {
                const uint8_t *plane =
                    static_cast<const uint8_t *>(src.aPlane[c].pData) + static_cast<size_t>(y) * src.aPlane[c].uStride;
                for (size_t x = 0; x < cx; ++x) inRow[x * p->inChannels + c] = plane[x];
            }
            in = inRow.data();
        } else {
            in = static_cast<const uint8_t *>(src.aPlane[0].pData) + static_cast<size_t>(y) * src.aPlane[0].uStride;
        }
        if (!p->lut.empty()) {
            const size_t m = p->outChannels;
            const uint8_t *lut = p->lut.data();
            if (m == 1 && !dstPlanar) {  // straight into the destination row
                LookupRow(lut, in,
                          static_cast<uint8_t *>(dst.aPlane[0].pData) + static_cast<size_t>(y) * dst.aPlane[0].uStride,
                          cx);
                continue;
            }
            if (m == 1) {
                LookupRow(lut, in, outRow.data(), cx);
            } else {
                for (size_t x = 0; x < cx; ++x)
                    for (size_t c = 0; c < m; ++c) outRow[x * m + c] = lut[in[x] * m + c];
            }
        } else {
            cmsDoTransform(p->xf, in, outRow.data(), static_cast<cmsUInt32Number>(cx));
        }
        if (dstPlanar) {
            for (uint32_t c = 0; c < p->outChannels; ++c) {
                uint8_t *plane =
                    static_cast<uint8_t *>(dst.aPlane[c].pData) + static_cast<size_t>(y) * dst.aPlane[c].uStride;
                for (size_t x = 0; x < cx; ++x) plane[x] = outRow[x * p->outChannels + c];
            }
        } else {
            std::memcpy(static_cast<uint8_t *>(dst.aPlane[0].pData) + static_cast<size_t>(y) * dst.aPlane[0].uStride,
                        outRow.data(), outRow.size());
        }
    }
    return 0;
}

}  // namespace imx
