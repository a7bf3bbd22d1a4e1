// imoUtilTiff: the debug TIFF dump's context and images: file creation (new
// files of mode 0600 only) and naming, the per-format tag set-up, ICC profile
// loading and embedding, the shared scan buffer, blank rows, multi-page images,
// the one-band dump, and the binding of libtiff to the PAL file layer and to the
// engine's log. Pixel conversion of bands is in imoUtilTiffBand.cpp.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imoTiff.h"
#include "imoUtilTiffInt.h"
#include "imx.h"
#include "palFileImage.h"
#include "palFile.h"
#include "palMemory.h"
#include "palResource.h"
#include "palThread.h"

namespace {

// Compression index -> TIFF Compression tag value.
constexpr std::array<uint32_t, IMO_TIFF_CMP_COUNT> ImoTiffCmpMap = {
    COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZW};
// The map is read by position, so its order has to follow the compression indexes of the options.
// This check pins each slot to the number that goes into the file; a reordered list stops the
// build instead of labelling rows with the wrong scheme.
static_assert(ImoTiffCmpMap[0] == 1 && ImoTiffCmpMap[1] == 32773 && ImoTiffCmpMap[2] == 32946 &&
              ImoTiffCmpMap[3] == 8 && ImoTiffCmpMap[4] == 5);

constexpr uint32_t kZipQualityTag = 65557;  // the library's zip quality pseudo-tag
// The number is spelled out above, and this ties it to the header the build really uses.
static_assert(kZipQualityTag == TIFFTAG_ZIPQUALITY);

// A memory location with a null address stands for no profile at all. Every other kind of location
// counts as naming one, even when loading it fails later.
bool NamesProfile(const CmmDataDesc &d) { return d.uKind != IMX_DATALOC_MEMORY || d.w1 != 0; }

// ---- The library binding: client procedures over the PAL file layer. ----

int64_t HandleOf(thandle_t h) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(h)); }

// The read is all or nothing: when 100 bytes are asked for and 60 arrive, the answer is 0, so the
// library sees a failed read and not a short one.
tmsize_t BindRead(thandle_t h, void *buf, tmsize_t size) {
    uint64_t done = 0;
    // Tested before the cast below, which would turn a negative size into a huge unsigned count.
    if (size < 0) return 0;
    int32_t err = PalFileRead(HandleOf(h), buf, static_cast<uint64_t>(size), &done);
    return (err != 0 || done != static_cast<uint64_t>(size)) ? 0 : size;
}

// A partial write is reported as 0 bytes, just like an error. The library then fails the row, and
// that is how WriteScan learns that the file can no longer be written.
tmsize_t BindWrite(thandle_t h, void *buf, tmsize_t size) {
    uint64_t done = 0;
    if (size < 0) return 0;
    int32_t err = PalFileWrite(HandleOf(h), buf, static_cast<uint64_t>(size), &done);
    return (err != 0 || done != static_cast<uint64_t>(size)) ? 0 : size;
}

// Offsets arrive unsigned. A backward step comes in as a wrapped value, and the cast to int64_t
// makes it negative again. An origin other than current or end is taken as the start of the file.
toff_t BindSeek(thandle_t h, toff_t off, int whence) {
    uint32_t origin = whence == SEEK_CUR   ? PAL_FILE_SEEK_CUR
                      : whence == SEEK_END ? PAL_FILE_SEEK_END
                                           : PAL_FILE_SEEK_SET;
    // Starts at -1 so that a seek which reports success without giving a position still counts as
    // failed. The library's error value is the offset -1.
    int64_t pos = -1;
    if (PalFileSeek(HandleOf(h), static_cast<int64_t>(off), origin, &pos) != 0 || pos < 0)
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(pos);
}

// TIFFClose calls this, so once the library has accepted the handle, Discard is what closes the
// file and nobody else may do it.
int BindClose(thandle_t h) { return PalFileClose(HandleOf(h)); }

// The library's size procedure has no error value, so a failure looks like an empty file.
toff_t BindSize(thandle_t h) {
    uint64_t size = 0;
    return PalFileSize(HandleOf(h), &size) != 0 ? 0 : static_cast<toff_t>(size);
}

// Answering 0 tells the library that the file cannot be mapped, and it reads through BindRead
// instead. BindUnmap therefore has nothing to release.
int BindMap(thandle_t, void **, toff_t *) { return 0; }
void BindUnmap(thandle_t, void *, toff_t) {}

// The library's messages go to the engine's log, never to standard error: the
// first one of a file as a warning with the file's name, the rest are counted
// and their number is logged when the file is closed. A full disk would
// otherwise give a message for every row of every page.
void LibMessage(ImoTiffImage *p, const char *module, bool warning, const char *format, va_list ap) {
    // Counted before the early return, so the number includes the message that is logged in full.
    // With 500 failing rows the log gets one text here and the count 500 from Discard.
    p->uLibMessages += 1;
    if (p->uLibMessages != 1) return;
    // A longer message is cut to 511 characters and still ends in a zero byte.
    char text[512];
    std::vsnprintf(text, sizeof text, format, ap);
    ImxLogEvent(IMO_LOG_WARNING, module != nullptr ? module : "TIFFLib", "%s%s; nm: %s", warning ? "Warning, " : "",
                text, p->cName);
}

// The user pointer is the image that BindOpen registered. It must stay allocated as long as the
// library's handle is open, because closing the file can still raise messages.
int ErrorHandler(TIFF *, void *user, const char *module, const char *format, va_list ap) {
    LibMessage(static_cast<ImoTiffImage *>(user), module, false, format, ap);
    return 1;  // handled: the process-wide handlers stay out of it
}

int WarningHandler(TIFF *, void *user, const char *module, const char *format, va_list ap) {
    LibMessage(static_cast<ImoTiffImage *>(user), module, true, format, ap);
    return 1;
}

// Lets BindOpen report its own failures the way the library reports its errors, so they are
// counted and carry the file's name as well.
void OpenError(ImoTiffImage *p, const char *module, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    LibMessage(p, module, false, format, ap);
    va_end(ap);
}

// Opens the image's file p->cName for the library. "w" creates a new file that
// only its owner can read (mode 0600) and fails when the name exists in any
// form, a symbolic link included: a file planted at a predictable name must
// never receive a job's pages. "a" and "r+" read and write; "r" reads. No open
// follows a symbolic link at the last path component.
TIFF *BindOpen(ImoTiffImage *p, const char *mode) {
    const char *name = p->cName;
    uint32_t flags = PAL_FILE_FLAG_NOFOLLOW;
    if (mode[0] == 'w')
        flags |= PAL_FILE_FLAG_READWRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_EXCLUSIVE | PAL_FILE_FLAG_PRIVATE;
    else if (mode[0] == 'a')
        flags |= PAL_FILE_FLAG_READWRITE | PAL_FILE_FLAG_CREATE | PAL_FILE_FLAG_PRIVATE;
    else if (std::strchr(mode, '+') != nullptr)
        flags |= PAL_FILE_FLAG_READWRITE;
    else
        flags |= PAL_FILE_FLAG_READ;
    // Without options of its own the library would print to standard error.
    TIFFOpenOptions *opts = TIFFOpenOptionsAlloc();
    // Without the options the handlers below could not be attached, so the open is given up before
    // any file has been created.
    if (opts == nullptr) {
        OpenError(p, "TIFFOpen", "%s: Cannot open; err: %u", name, static_cast<unsigned>(ENOMEM));
        return nullptr;
    }
    // The image travels with both handlers as user data, which is how a message finds the file
    // name and the counter it belongs to.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, ErrorHandler, p);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningHandler, p);
    int64_t h = PAL_FILE_INVALID_HANDLE;
    // The file is opened here and not by the library, so the flags chosen above decide about
    // creation, exclusiveness and access. The mode string only tells the library how to treat the
    // open handle.
    int32_t err = PalFileOpenA(name, flags, &h);
    if (err != 0) {
        OpenError(p, "TIFFOpen", "%s: Cannot open; err: %u", name, static_cast<unsigned>(err));
        TIFFOpenOptionsFree(opts);
        return nullptr;
    }
    // The handle travels inside a pointer-sized value without being dereferenced; HandleOf turns
    // it back in each procedure.
    thandle_t client = reinterpret_cast<thandle_t>(static_cast<intptr_t>(h));
    TIFF *tif = TIFFClientOpenExt(name, mode, client, BindRead, BindWrite, BindSeek, BindClose, BindSize, BindMap,
                                  BindUnmap, opts);
    // The handlers have been copied into the TIFF handle by now, so the options can go whether or
    // not the open worked.
    TIFFOpenOptionsFree(opts);
    if (tif == nullptr) PalFileClose(h);  // the library closes only what it opened
    return tif;
}

TIFF *Tif(const ImoTiffImage *p) { return static_cast<TIFF *>(p->hTiff); }

// ---- Profiles. ----

// A heap copy of the profile described by d, or null (every failure logged).
void *TiffProfileLoad(const CmmDataDesc &d, uint64_t *pulSize) {
    // Both callers release the result with PalFree, so each branch has to return memory of that
    // heap. The size stays 0 on the failure paths, and none of the failures stops the dump: the
    // image just goes without a profile.
    static const char kFn[] = "TiffProfileLoad";
    *pulSize = 0;
    // The kind decides how the descriptor's words are read: address and length for memory, a path
    // for a file, and module, directory, section and id or name for a resource. The kind has to be
    // tested before any of them is used as a pointer.
    switch (d.uKind) {
    case IMX_DATALOC_MEMORY: {
        // No address means no profile, which is not a failure, so nothing is logged. Both callers
        // already filter this case with NamesProfile.
        if (d.w1 == 0) return nullptr;
        uint64_t size = d.w2;
        void *p = PalAlloc(size);
        if (p == nullptr) {
            ImxLogEvent(IMO_LOG_WARNING, kFn,
                        "Could not allocate space for profile memory; size: %p, err: %d; ignoring",
                        reinterpret_cast<void *>(static_cast<uintptr_t>(size)), errno);
            return nullptr;
        }
        // After this copy the caller's block may change or go away without touching the result.
        std::memcpy(p, reinterpret_cast<const void *>(d.w1), size);
        *pulSize = size;
        return p;
    }
    case IMX_DATALOC_FILE: {
        const char *path = reinterpret_cast<const char *>(d.w1);
        if (path == nullptr) {
            ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not open file; pPath: %s, err: %d", "(null)",
                        PAL_FILE_ERR_INVALID);
            return nullptr;
        }
        pal::FileImage image = pal::FileImageRead(path, nullptr, 0, pal::FileImageReads::kOnce);
        // The size becomes a pointer only because the messages print it with %p; it is not an
        // address.
        void *shownSize = reinterpret_cast<void *>(static_cast<uintptr_t>(image.size));
        switch (image.step) {
        // The buffer that was read is handed to the caller as it is, without another copy. The
        // other steps end in a null result and differ only in what they log.
        case pal::FileImageStep::kDone: *pulSize = image.size; return image.data;
        case pal::FileImageStep::kOpen:
            ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not open file; pPath: %s, err: %d", path, image.err);
            break;
        case pal::FileImageStep::kSize:
            ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not get size of file; pPath: %s, err: %d", path, image.err);
            break;
        case pal::FileImageStep::kAlloc:
            ImxLogEvent(IMO_LOG_WARNING, kFn, "Could not allocate space for profile file; size: %p, err: %d; ignoring",
                        shownSize, errno);
            break;
        case pal::FileImageStep::kRead:
            ImxLogEvent(IMO_LOG_WARNING, kFn, "Failed to read %p bytes from profile file; err: %d; ignoring", shownSize,
                        image.err);
            break;
        }
        return nullptr;
    }
    case IMX_DATALOC_RESOURCE_ID:
    case IMX_DATALOC_RESOURCE_NAME: {
        const char *module = reinterpret_cast<const char *>(d.w1);
        const char *dir = reinterpret_cast<const char *>(d.w2);
        const char *sect = reinterpret_cast<const char *>(d.w3);
        void *rsc = nullptr;
        uint64_t size = 0;
        int32_t err;
        if (d.uKind == IMX_DATALOC_RESOURCE_ID) {
            int32_t id = static_cast<int32_t>(d.w4);
            err = PalResourceLoadIntA(dir, module, sect, id, &rsc, &size);
            // A load that reports success but delivers no data is treated as failed too.
            if (err != 0 || rsc == nullptr) {
                ImxLogEvent(IMO_LOG_WARNING, kFn,
                            "Could not find or load specified profile resource; pSect: %s; lID: %d; err: %d; ignoring",
                            sect ? sect : "(null)", id, err);
                // Covers an error that still delivered a resource, which would otherwise stay
                // loaded.
                if (rsc != nullptr) PalResourceUnload(rsc);
                return nullptr;
            }
        } else {
            const char *name = reinterpret_cast<const char *>(d.w4);
            err = PalResourceLoadStrA(dir, module, sect, name, &rsc, &size);
            if (err != 0 || rsc == nullptr) {
                ImxLogEvent(IMO_LOG_WARNING, kFn,
                            "Could not find or load specified profile resource; pSect: %s; pID: %s; err: %d; ",
                            sect ? sect : "(null)", name ? name : "(null)", err);
                if (rsc != nullptr) PalResourceUnload(rsc);
                return nullptr;
            }
        }
        // The resource is copied so that it can be unloaded here. The caller then needs just one
        // way to free a profile, wherever it came from.
        void *p = PalAlloc(size);
        if (p == nullptr) {
            ImxLogEvent(IMO_LOG_WARNING, kFn,
                        "Could not allocate space for profile resource; size: %p, err: %d; ignoring",
                        reinterpret_cast<void *>(static_cast<uintptr_t>(size)), errno);
            // This path leaves before the normal unload further down, so it has to release the
            // resource itself.
            PalResourceUnload(rsc);
            return nullptr;
        }
        std::memcpy(p, rsc, size);
        PalResourceUnload(rsc);
        *pulSize = size;
        return p;
    }
    case IMX_DATALOC_OBJECT:
        ImxLogEvent(IMO_LOG_WARNING, kFn, "The IMX_DATALOC_OBJECT location is not supported; ignoring");
        return nullptr;
    default: ImxLogEvent(IMO_LOG_WARNING, kFn, "Invalid location type: %u; ignoring", d.uKind); return nullptr;
    }
}

// ---- Images. ----

uint32_t WordRowBytes(int64_t bits) { return static_cast<uint32_t>(4 * ((bits + 31) / 32)); }
// Adding 3 and clearing the two low bits rounds up to a multiple of 4: 15 bytes become 16, and 16
// stay 16.
uint32_t Round4(int64_t bytes) { return static_cast<uint32_t>((bytes + 3) & ~int64_t{3}); }

// Creates the file and its tracking state but sets no tags, so the result has no open page yet. It
// takes the name from the variable arguments. The caller owns the image and ends it with Discard;
// after a failure nothing is left to release.
ImoTiffImage *TiffOpenV(ImoTiffDump *pDump, va_list ap) {
    auto *p = static_cast<ImoTiffImage *>(PalAllocZero(sizeof(ImoTiffImage)));
    if (p == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "TiffOpenV", "Failed to allocate Tiff tracking state");
        return nullptr;
    }
    // The image keeps using the context for the scan buffer, the expanders and the default
    // options, so the context must outlive it.
    p->pDump = pDump;
    if (pDump->pPattern != nullptr) {
        // The variable arguments must match the conversions in the pattern: with "page%d.tif" the
        // caller passes one int. A name longer than the field is cut.
        std::vsnprintf(p->cName, sizeof p->cName, pDump->pPattern, ap);
    } else {
        // Without a pattern the caller passes exactly one string, the name itself. Printing it
        // through "%s" keeps percent signs in it as plain characters.
        const char *name = va_arg(ap, const char *);
        std::snprintf(p->cName, sizeof p->cName, "%s", name != nullptr ? name : "");
    }
    // The token is on the thread just for the creation of the file. It is taken off before the
    // result is looked at, so a failed open cannot leave it behind.
    if (pDump->hSecToken != nullptr) PalThreadSecTokenSet(pDump->hSecToken);
    TIFF *tif = BindOpen(p, "w");
    if (pDump->hSecToken != nullptr) PalThreadSecTokenSet(nullptr);
    if (tif == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "TiffOpenV", "Failed to create TIFF lib object; nm: %s", p->cName);
        // There is no library handle yet, so the state is freed directly and not through Discard,
        // which would close one.
        PalFree(p);
        return nullptr;
    }
    p->hTiff = tif;
    return p;
}

// The library copies 2 to the power of BitsPerSample entries from each array, so that tag must
// already be set: 4 bits read 16 entries per channel, 8 bits read 256.
void SetColorMap(TIFF *tif, const uint16_t *r, const uint16_t *g, const uint16_t *b) {
    TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
}

void SetBasic(TIFF *tif, uint16_t spp, uint16_t bps, uint16_t photometric) {
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
}

// Serves 16-bit samples as well, despite its name. A row of 100 pixels takes 400 bytes at 8 bits
// and 800 at 16, and needs no padding since each pixel is a multiple of 4 bytes.
void SetCmyk8(ImoTiffImage *p, uint16_t bps) {
    TIFF *tif = Tif(p);
    SetBasic(tif, 4, bps, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, 4);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    p->uScanSize = static_cast<uint32_t>(4 * (bps / 8) * p->width);
    // Overrides whatever encoding was asked for. The band writers and BuildBlankScan go by this
    // value, so it has to describe the layout just declared. The change stays in the image's own
    // copy of the options.
    p->options.uEncoding = 1;
}

// Unlike the other helpers this one leaves the encoding alone: one caller gets here only when it
// is 1 already, the other sets it afterwards.
void SetRgbAlpha(ImoTiffImage *p) {
    TIFF *tif = Tif(p);
    SetBasic(tif, 4, 8, PHOTOMETRIC_RGB);
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(imo::tiff::kRGB24K1PhotoShopSauce.size()),
                 imo::tiff::kRGB24K1PhotoShopSauce.data());
    p->uScanSize = static_cast<uint32_t>(4 * p->width);
}

// Samples of 8 or 16 bits written as they are (ImoTiffOptions encoding 1): spp
// samples of bps bits a pixel, rows padded to 4 bytes.
void SetChunky(ImoTiffImage *p, uint16_t spp, uint16_t bps, uint16_t photometric) {
    SetBasic(Tif(p), spp, bps, photometric);
    // Five RGB pixels of 8 bits give 15 bytes and a row of 16; at 16 bits they give 30 bytes and a
    // row of 32.
    p->uScanSize = Round4(int64_t{spp} * (bps / 8) * p->width);
    p->options.uEncoding = 1;
}

// One palette index of `bits` bits a pixel (encoding 0), rows padded to 32-bit
// words; the colour map is the first 2^bits entries from each of r, g, b.
void SetPalette(ImoTiffImage *p, uint16_t bits, const uint16_t *r, const uint16_t *g, const uint16_t *b) {
    SetBasic(Tif(p), 1, bits, PHOTOMETRIC_PALETTE);
    // Has to follow SetBasic, because the bit depth decides how many map entries are taken.
    SetColorMap(Tif(p), r, g, b);
    // Nine pixels of 4 bits are 36 bits, which need two words and thus 8 bytes.
    p->uScanSize = WordRowBytes(int64_t{bits} * p->width);
    p->options.uEncoding = 0;
}
// The table holds all reds, then all greens, then all blues, so a third of it belongs to each
// channel: 48 entries split into 16 each, 768 into 256. A third must have at least 2 to the power
// of `bits` entries.
template <size_t N>
void SetPalette(ImoTiffImage *p, uint16_t bits, const std::array<uint16_t, N> &pal) {
    constexpr size_t n = N / 3;
    SetPalette(p, bits, pal.data(), pal.data() + n, pal.data() + 2 * n);
}

// Format-dependent tags and the scan size; 0, or -4 for a format without tags.
int32_t SetFormatFields(ImoTiffImage *p) {
    TIFF *tif = Tif(p);
    // Taken before any case rewrites the image's format, so the tests below still see the id the
    // caller gave.
    const uint32_t id = p->format.uID;
    // Polarity is expressed by the tag alone: the first plane's lowest flag bit set means 0 is
    // black. Grey samples themselves are not inverted for it.
    const uint16_t grayPhotometric =
        (p->format.aPlane[0].uFlags & 1u) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    switch (id) {
    case OCM_FORMAT_COLOR_BGR24:
    case OCM_FORMAT_COLOR_RGB24:
    case OCM_FORMAT_COLOR_BGR32:
    case OCM_FORMAT_COLOR_RGB24P:
    case OCM_FORMAT_TAG24: SetChunky(p, 3, 8, PHOTOMETRIC_RGB); return 0;
    case OCM_FORMAT_COLOR_RGB24K1:
    case OCM_FORMAT_COLOR_K1RGB24:
        // Both plane orders share one id from here on. Nothing is lost, because the band writer
        // finds its planes by the band's format and not by the image's.
        p->format.uID = OCM_FORMAT_COLOR_RGB24K1;
        if (p->options.uEncoding == 1) {
            SetRgbAlpha(p);
        } else {
            SetChunky(p, 3, 8, PHOTOMETRIC_RGB);
            // SetChunky has just stored encoding 1. Left so, ImoTiffBandRGB24K1Like would produce
            // 4-byte pixels for rows laid out with 3 bytes a pixel.
            p->options.uEncoding = 0;
        }
        return 0;
    case OCM_FORMAT_COLOR_BGRA32:
        SetRgbAlpha(p);
        p->options.uEncoding = 1;
        return 0;
    case OCM_FORMAT_COLOR_RGB48: SetChunky(p, 3, 16, PHOTOMETRIC_RGB); return 0;
    // All of these become 8-bit CMYK whatever encoding was requested; the writers widen narrower
    // samples and fill in K for the three-ink formats.
    case OCM_FORMAT_COLOR_CMY24:
    case OCM_FORMAT_COLOR_CMY24P_HI:
    case OCM_FORMAT_COLOR_CMY6:
    case OCM_FORMAT_COLOR_CMY9:
    case OCM_FORMAT_COLOR_CMY12:
    case OCM_FORMAT_COLOR_CMYK32:
    case OCM_FORMAT_COLOR_CMYK32P_HI:
    case OCM_FORMAT_COLOR_CMYK16:
    case OCM_FORMAT_COLOR_CMYK12:
    case OCM_FORMAT_COLOR_CMYK8:
    case OCM_FORMAT_COLOR_C4M4Y2K2:
    case OCM_FORMAT_COLOR_C2M2Y2K1:
    case OCM_FORMAT_COLOR_C2M2Y1K1:
    case OCM_FORMAT_COLOR_KCMYcm6:
    case OCM_FORMAT_COLOR_KCMY32P_HI: SetCmyk8(p, 8); return 0;
    case OCM_FORMAT_COLOR_CMY3:
    case OCM_FORMAT_COLOR_KCMY4:
    case OCM_FORMAT_COLOR_CMYK4:
        // With one id for both plane orders, ImoTiffBandGray1 needs to test for just the one.
        if (id == OCM_FORMAT_COLOR_KCMY4) p->format.uID = OCM_FORMAT_COLOR_CMYK4;
        // Encoding 1 gives a byte per ink, anything else one 4-bit palette index per pixel, an
        // eighth of the size.
        if (p->options.uEncoding == 1)
            SetCmyk8(p, 8);
        else
            SetPalette(p, 4, imo::tiff::kCmykPal);
        return 0;
    case OCM_FORMAT_COLOR_CMYK64: SetCmyk8(p, 16); return 0;
    case OCM_FORMAT_COLOR_CIELAB24: SetChunky(p, 3, 8, PHOTOMETRIC_CIELAB); return 0;
    case OCM_FORMAT_COLOR_KR2:
    case OCM_FORMAT_COLOR_KG2:
    case OCM_FORMAT_COLOR_KB2: {
        // Black and one highlight colour: the highlight's channel takes the
        // highlight map, the other two the plain one.
        const uint16_t *hl = imo::tiff::kHilitePalHL.data(), *nhl = imo::tiff::kHilitePalNHL.data();
        SetPalette(p, 2, id == OCM_FORMAT_COLOR_KR2 ? hl : nhl, id == OCM_FORMAT_COLOR_KG2 ? hl : nhl,
                   id == OCM_FORMAT_COLOR_KB2 ? hl : nhl);
        return 0;
    }
    // Grey of 2, 3 and 4 bits is stored as whole bytes too, which the grey writers produce by
    // expansion.
    case OCM_FORMAT_GRAY8_HI:
    case OCM_FORMAT_GRAY8_LO:
    case OCM_FORMAT_GRAY4:
    case OCM_FORMAT_GRAY3:
    case OCM_FORMAT_GRAY2: SetChunky(p, 1, 8, grayPhotometric); return 0;
    case OCM_FORMAT_GRAY1:
        // The one grey format that stays packed: 33 pixels take two words, 8 bytes.
        SetBasic(tif, 1, 1, grayPhotometric);
        p->uScanSize = WordRowBytes(p->width);
        p->options.uEncoding = 1;
        return 0;
    case OCM_FORMAT_GRAY16_HI:
    case OCM_FORMAT_GRAY16_LO: SetChunky(p, 1, 16, grayPhotometric); return 0;
    case OCM_FORMAT_TAG4:
    case OCM_FORMAT_TAG2: {
        // A 2-bit map holds the first four entries of each channel.
        const uint16_t *t = imo::tiff::kTagPal.data();
        SetPalette(p, id == OCM_FORMAT_TAG4 ? 4 : 2, t, t + 16, t + 32);
        return 0;
    }
    // Difference images carry a ready palette index per pixel, and the map gives each index its
    // meaning. Their ids have the flag bit set, so they do not meet the plain cases above.
    case OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_CMYK4: SetPalette(p, 8, imo::tiff::kDiffCmyk4Pal); return 0;
    case OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_COLOR_RGB24:
    case OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY8_HI: SetPalette(p, 8, imo::tiff::kDiffGray8Pal); return 0;
    case OCM_FORMAT_FLAG_DIFF | OCM_FORMAT_GRAY1: SetPalette(p, 4, imo::tiff::kDiffGray1Pal); return 0;
    default:
        ImxLogEvent(IMO_LOG_ERROR, "TiffSetFields", "Unsupported format ID: 0x%08X", id);
        return IMO_ERR_QUERY_REVISION;  // -4
    }
}

// Prepares one page: it copies the description, sets the common tags, embeds a profile and ends
// with the format's own tags and the size check. It has to run before the first row of the page
// and again for each further page.
int32_t TiffSetFields(ImoTiffImage *p, int64_t x, int64_t y, int64_t resX, int64_t resY, int64_t width, int64_t height,
                      const ImoFormat *pFormat, const ImoTiffOptions *pOptions) {
    TIFF *tif = Tif(p);
    ImoTiffDump *dump = p->pDump;
    p->x = x;
    p->y = y;
    p->width = width;
    p->height = height;
    // A copy, because SetFormatFields may replace the id. The same holds for the options, whose
    // encoding it may change.
    p->format = *pFormat;
    p->options = pOptions != nullptr ? *pOptions : dump->options;
    // Rows are counted in the coordinates of the bands, not from zero. With y = 100 the first row
    // is number 100, and WriteScan subtracts y again to get the library's row 0.
    p->iScan = static_cast<int32_t>(y);
    // An index beyond the map would read past its end. The fallback here is PackBits, while
    // ImoTiffInitialize falls back to LZW for the context's own options.
    if (p->options.uCompression >= IMO_TIFF_CMP_COUNT) {
        ImxLogEvent(IMO_LOG_ERROR, "TiffSetFields", "Unknown compression requested; cmp: %d; defaulting to Packbits",
                    static_cast<int32_t>(p->options.uCompression));
        p->options.uCompression = IMO_TIFF_CMP_PACKBITS;
    }
    p->uCompressionTag = ImoTiffCmpMap[p->options.uCompression];

    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<double>(resX));
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(resY));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p->uCompressionTag);
    // The quality pseudo-tag belongs to the deflate codec and is known only after the compression
    // tag has selected it, so the order matters. Level 1 is zlib's fastest.
    if (p->uCompressionTag == COMPRESSION_ADOBE_DEFLATE || p->uCompressionTag == COMPRESSION_DEFLATE)
        TIFFSetField(tif, kZipQualityTag, 1);
    // Each row forms its own strip and is compressed and stored by itself.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    // The context's preloaded profile serves every image that names none of
    // its own (and every image opened with the context's options).
    if (pOptions == nullptr || !NamesProfile(p->options.dataProfile)) {
        if (dump->pProfile != nullptr)
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(dump->ulProfileSize), dump->pProfile);
    } else {
        uint64_t size = 0;
        // If this load fails, the page gets no profile; the context's profile does not step in.
        void *profile = TiffProfileLoad(p->options.dataProfile, &size);
        if (profile != nullptr) {
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(size), profile);
            // TIFFSetField has taken its own copy of the bytes, so the block can be freed before
            // the directory is written.
            PalFree(profile);
        }
    }
    // Comes last because the check below asks the library for its row size, which depends on the
    // width, the samples per pixel and the bit depth together.
    int32_t r = SetFormatFields(p);
    // Every row the library takes from the scan buffer must lie inside it.
    if (r == 0 && (width <= 0 || height < 0 || static_cast<uint64_t>(TIFFScanlineSize64(tif)) > p->uScanSize)) {
        ImxLogEvent(IMO_LOG_ERROR, "TiffSetFields", "Unsupported image size; cx: %lld, cy: %lld",
                    static_cast<long long>(width), static_cast<long long>(height));
        r = IMO_ERR_GENERAL;
    }
    return r;
}

// The buffer only grows and is shared by all images of the context, so its content means nothing
// beyond one call of a writer. Growing may move it; fetch the pointer from the context again after
// a page has been set up.
int32_t TiffAssertScanBuf(ImoTiffDump *pDump, uint32_t uSize) {
    if (pDump->uScanBufSize >= uSize && pDump->pScanBuf != nullptr) return 0;
    void *p = PalRealloc(pDump->pScanBuf, uSize);
    // The context's pointer and size are replaced only after success, so they still describe the
    // old buffer here.
    if (p == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "TiffAssertScanBuf", "Failed to resize global scan buffer; sz: %u", uSize);
        return IMO_ERR_NO_MEMORY;
    }
    pDump->pScanBuf = static_cast<uint8_t *>(p);
    pDump->uScanBufSize = uSize;
    return 0;
}

// Tags, then the scan buffer: 0, or the failing step's code.
int32_t SetUpPage(ImoTiffImage *p, int64_t x, int64_t y, int64_t resX, int64_t resY, int64_t width, int64_t height,
                  const ImoFormat *format, const ImoTiffOptions *options) {
    int32_t r = TiffSetFields(p, x, y, resX, resY, width, height, format, options);
    if (r == 0) r = TiffAssertScanBuf(p->pDump, std::max<uint32_t>(p->uScanSize, 4));
    // Set only when tags and buffer are both ready. FinishPage relies on it and writes no padding
    // for a page whose set-up failed.
    if (r == 0) p->bPageOpen = 1;
    return r;
}

// Closes the file and frees the image; the number of the library's messages
// for a file that had more than one is logged here.
void Discard(ImoTiffImage *p) {
    // The close must come first: it writes what is pending, calls BindClose, and may raise
    // messages that still use the image and its counter. The total is therefore read afterwards
    // and the image freed last.
    TIFFClose(Tif(p));
    if (p->uLibMessages > 1)
        ImxLogEvent(IMO_LOG_WARNING, "ImoTiffClose", "TIFF library messages for this file: %u; nm: %s", p->uLibMessages,
                    p->cName);
    PalFree(p);
}

// Pads the open page to its height and records the rows written.
void FinishPage(ImoTiffImage *p) {
    // Makes a second call harmless, as when ImoTiffClosePage is followed by ImoTiffClose.
    if (!p->bPageOpen) return;
    // With y = 100, height 50 and the next row at 130, 30 rows are written; 20 blank ones follow
    // and the length becomes 50. After a failed write no padding is attempted.
    int64_t written = static_cast<int64_t>(p->iScan) - p->y;
    if (written < p->height && !p->bWriteFailed) {
        imo::tiff::BlankScansAppend(p, p->height - written);
        written = p->height;
    }
    // ImageLength is an exception among the layout tags: the library still accepts a change after
    // rows have been written. Bands that ran past the declared height make it larger.
    TIFFSetField(Tif(p), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(written));
    p->bPageOpen = 0;
}

}  // namespace

namespace imo::tiff {

// Fills the shared buffer with one background row for the image's format. A blank value of 0
// selects the format's built-in pattern, except for tag images. The parity of the next row decides
// the alternating patterns, so the result fits just the row about to be written.
void BuildBlankScan(ImoTiffImage *p) {
    uint8_t *buf = p->pDump->pScanBuf;
    const uint32_t n = p->uScanSize;
    const uint8_t b = p->options.ucBlank;
    const bool even = (p->iScan & 1) == 0;
    switch (p->format.uID) {
    case OCM_FORMAT_COLOR_CIELAB24:
        std::memset(buf, 0, n);
        // Only the lightness byte of each pixel is set; the two colour bytes stay 0, which is
        // neutral. The default row reads 80 00 00 80 00 00.
        for (uint32_t i = 0; i < n; i += 3) buf[i] = b != 0 ? b : 0x80;
        return;
    case OCM_FORMAT_COLOR_KCMY4:
    case OCM_FORMAT_COLOR_CMYK4:
        if (p->options.uEncoding == 0) {
            // A byte holds two pixels, the left one in the high nibble. The default 0x01 on even
            // rows and 0x10 on odd rows puts index 1 on a checkerboard over white. A blank value
            // of 0x80 gives 0x80 and then 0x08, the same board with index 8.
            uint8_t v = b != 0 ? (even ? b : static_cast<uint8_t>(b >> 4)) : (even ? 0x01 : 0x10);
            std::memset(buf, v, n);
            return;
        }
        break;
    case OCM_FORMAT_TAG4:
    // The value is taken literally here: 0 means tag index 0, which the map shows as white.
    case OCM_FORMAT_TAG2: std::memset(buf, b, n); return;
    // 0x55 and 0xAA are bitwise opposites, so alternate rows form a checkerboard of single pixels.
    case OCM_FORMAT_GRAY1: std::memset(buf, b != 0 ? b : (even ? 0x55 : 0xAA), n); return;
    default: break;
    }
    std::memset(buf, b != 0 ? b : 0x80, n);
}

// Sends one row to the library. The row must hold at least the library's scanline size in bytes,
// since no length is passed along.
void WriteScan(ImoTiffImage *p, const void *row) {
    // Once a row could not be written (a full disk, a file size limit) the
    // file is given up: later rows only advance the row count.
    // The library does not change the row: no predictor is set.
    if (!p->bWriteFailed &&
        TIFFWriteScanline(Tif(p), const_cast<void *>(row), static_cast<uint32_t>(p->iScan - p->y), 0) != 1)
        p->bWriteFailed = 1;
    // Advances after a failure as well, so later bands are still placed and accepted as if the
    // rows were there.
    p->iScan += 1;
}

// The row is rebuilt each time because its pattern may depend on the row number. A count of 0 or
// less writes nothing. The scan buffer is overwritten, so a caller must put its own content there
// afterwards.
void BlankScansAppend(ImoTiffImage *p, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        BuildBlankScan(p);
        WriteScan(p, p->pDump->pScanBuf);
    }
}

}  // namespace imo::tiff

extern "C" {

IMO_EXPORT int32_t ImoTiffInitialize(ImoTiffDump *pDump, const char *pPattern, const ImoTiffOptions *pOptions,
                                     void *hSecToken) {
    // Whatever the context held is wiped without being freed, so a context already in use has to
    // go through ImoTiffDeinitialize first.
    std::memset(pDump, 0, sizeof *pDump);
    if (pOptions != nullptr) {
        pDump->options = *pOptions;
        if (pDump->options.uCompression >= IMO_TIFF_CMP_COUNT) {
            ImxLogEvent(IMO_LOG_WARNING, "ImoTiffInitialize",
                        "Unknown compression requested; cmp: %d; defaulting to LZW",
                        static_cast<int32_t>(pDump->options.uCompression));
            pDump->options.uCompression = IMO_TIFF_CMP_LZW;
        }
    } else {
        pDump->options.uCompression = IMO_TIFF_CMP_LZW;
        pDump->options.uEncoding = 0;
        pDump->options.ucBlank = 0x80;
    }
    // Fills in the table of conversion functions that the band writers fetch through Ex. It has to
    // come after the memset, which would clear it.
    ImoUtilInitScanExpander(&pDump->expander);
    if (pPattern != nullptr) {
        // One more byte for the terminator. The pattern is copied, so the caller's string need not
        // outlive the call.
        size_t n = std::strlen(pPattern) + 1;
        pDump->pPattern = static_cast<char *>(PalAlloc(n));
        if (pDump->pPattern == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, "ImoTiffInitialize", "Failed to duplicate destination pattern");
            return IMO_ERR_NO_MEMORY;
        }
        std::memcpy(pDump->pPattern, pPattern, n);
    }
    // Loaded once here and embedded in each image that brings no profile of its own. A failed load
    // leaves the pointer null, and initialization still succeeds.
    if (NamesProfile(pDump->options.dataProfile))
        pDump->pProfile = TiffProfileLoad(pDump->options.dataProfile, &pDump->ulProfileSize);
    // Kept as given and not closed by ImoTiffDeinitialize, so it stays the caller's and must
    // remain valid while images are being created.
    pDump->hSecToken = hSecToken;
    return 0;
}

// Close all images of the context first: closing one may still pad its page from the scan buffer
// freed here. The final clearing leaves no stale pointers for a second call.
IMO_EXPORT void ImoTiffDeinitialize(ImoTiffDump *pDump) {
    if (pDump == nullptr) return;
    PalFree(pDump->pScanBuf);
    PalFree(pDump->pPattern);
    PalFree(pDump->pProfile);
    std::memset(pDump, 0, sizeof *pDump);
}

// Opens a single-page image: create the file, then set up its page. The arguments after pOptions
// supply the file name as TiffOpenV expects them. The caller writes bands from top to bottom and
// ends with ImoTiffClose.
IMO_EXPORT ImoTiffImage *ImoTiffOpen(ImoTiffDump *pDump, int64_t x, int64_t y, int64_t resX, int64_t resY,
                                     int64_t width, int64_t height, const ImoFormat *pFormat,
                                     const ImoTiffOptions *pOptions, ...) {
    va_list ap;
    va_start(ap, pOptions);
    ImoTiffImage *p = TiffOpenV(pDump, ap);
    va_end(ap);
    if (p == nullptr) return nullptr;
    if (SetUpPage(p, x, y, resX, resY, width, height, pFormat, pOptions) != 0) {
        Discard(p);
        return nullptr;
    }
    return p;
}

// Creates the file without a page. Each page then needs ImoTiffOpenPage, its bands and
// ImoTiffClosePage, in that order, with ImoTiffClose at the very end.
IMO_EXPORT ImoTiffImage *ImoTiffOpenMulti(ImoTiffDump *pDump, ...) {
    va_list ap;
    va_start(ap, pDump);
    ImoTiffImage *p = TiffOpenV(pDump, ap);
    va_end(ap);
    return p;
}

IMO_EXPORT int32_t ImoTiffOpenPage(ImoTiffImage *p, int64_t x, int64_t y, int64_t resX, int64_t resY, int64_t width,
                                   int64_t height, const ImoFormat *pFormat, const ImoTiffOptions *pOptions) {
    // All set-up failures come out as one code. The image stays open and is still the caller's to
    // close.
    if (SetUpPage(p, x, y, resX, resY, width, height, pFormat, pOptions) != 0) return IMO_ERR_GENERAL;
    TIFFSetField(Tif(p), TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    // Pages count from 0. The second value is the total number of pages, left at 0 because it is
    // not known while pages are still being added.
    TIFFSetField(Tif(p), TIFFTAG_PAGENUMBER, static_cast<uint16_t>(p->uPage), static_cast<uint16_t>(0));
    p->uPage += 1;
    return 0;
}

IMO_EXPORT int32_t ImoTiffClosePage(ImoTiffImage *p) {
    // A page whose bands stop short is padded as at close, so that its
    // directory describes every row it declares.
    FinishPage(p);
    // Writing the directory ends the page and gives the library an empty one, which is why
    // ImoTiffOpenPage sets all the tags anew.
    return TIFFWriteDirectory(Tif(p)) == 1 ? 0 : IMO_ERR_GENERAL;
}

IMO_EXPORT void ImoTiffClose(ImoTiffImage *p) {
    if (p == nullptr) return;
    // Pads a page that is still open. Its directory is then written by TIFFClose inside Discard,
    // so a single-page image needs no ImoTiffClosePage.
    FinishPage(p);
    Discard(p);
}

IMO_EXPORT int32_t ImoTiffDumpBand(ImoTiffDump *pDump, int64_t resX, int64_t resY, const ImoImage *pBand,
                                   const ImoFormat *pFormat, const ImoTiffOptions *pOptions, ...) {
    va_list ap;
    va_start(ap, pOptions);
    ImoTiffImage *p = TiffOpenV(pDump, ap);
    va_end(ap);
    if (p == nullptr) return IMO_ERR_QUERY_REVISION;  // -4: the file cannot be created
    // The page takes its origin and size from the band itself, so the band starts at the page's
    // first row and no blank rows come before it.
    if (SetUpPage(p, pBand->ptOrg.x, pBand->ptOrg.y, resX, resY, pBand->szImage.cx, pBand->szImage.cy, pFormat,
                  pOptions) != 0) {
        Discard(p);
        return IMO_ERR_GENERAL;
    }
    // The band's own format selects the writer while pFormat describes the file, so the two may
    // differ, as with a grey band in a CMYK image. The image is closed whatever the writer
    // returns.
    int32_t r = ImoTiffBand(p, pBand);
    ImoTiffClose(p);
    return r;
}

}  // extern "C"
