/* minimalHost.c: the smallest complete host of the output module, in plain C.
 *
 *   minimalHost RESOURCE_DIR OUTPUT_FILE
 *
 * Prints one A5 page at 600 dpi with a black frame and a filled square into
 * OUTPUT_FILE, using our imaging engine (libimxengine.so) for JBIG encoding,
 * halftoning and output. docs/driving-the-module.md explains every step. */
#define _POSIX_C_SOURCE 200809L /* mkstemp, fdopen, fileno */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imoDefs.h"
#include "imoFormat.h"
#include "imoKrova.h"
#include "imxEngine.h"
#include "palServices.h"

#define DPI       600
#define PAPER_W   5846 /* A5 in thousandths of an inch */
#define PAPER_H   8268
#define BAND_ROWS 128

/* Sets pixel x of a most-significant-bit-first 1-bit row. */
static void SetDot(uint8_t *row, int64_t x) { row[x >> 3] |= (uint8_t)(0x80u >> (x & 7)); }

/* Row y of the page: a frame one inch in from the edges, 10 dots wide, and a
 * filled square in the middle. */
static void DrawRow(uint8_t *row, int64_t y, int64_t w, int64_t h) {
    const int64_t m = DPI, t = 10;
    if (y < m || y >= h - m) return;
    for (int64_t x = m; x < w - m; ++x) {
        const int frame = y < m + t || y >= h - m - t || x < m + t || x >= w - m - t;
        const int square = y >= h / 2 - DPI / 2 && y < h / 2 + DPI / 2 && x >= w / 2 - DPI / 2 && x < w / 2 + DPI / 2;
        if (frame || square) SetDot(row, x);
    }
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: minimalHost RESOURCE_DIR OUTPUT_FILE\n");
        return 2;
    }
    int rc = 1;
    FILE *out = fopen(argv[2], "wb");
    if (out == NULL) {
        perror(argv[2]);
        return 1;
    }

    /* 1. The platform layer with a default heap for the module's memory. */
    PalInitParams pal;
    memset(&pal, 0, sizeof pal);
    pal.ulHeapSize = 64u << 20;
    if (PalInitialize(&pal, NULL) != 0) {
        fprintf(stderr, "PalInitialize failed\n");
        fclose(out);
        return 1;
    }

    /* 2. The module over our engine, configured by a one-section INI file that
     * names the resource directory (halftone screens, grey profiles). */
    char ini[] = "/tmp/minimalHostXXXXXX";
    FILE *fini = NULL;
    {
        int fd = mkstemp(ini);
        if (fd >= 0) fini = fdopen(fd, "w");
    }
    if (fini == NULL) {
        perror("mkstemp");
        goto pal_end;
    }
    fprintf(fini, "[host]\nresourceDir=%s\n", argv[1]);
    fclose(fini);

    char args[600];
    snprintf(args, sizeof args, "minimalHost,%s,host", ini);
    void *hHost = ImxEngineHostOpen(fileno(out)); /* job data goes to this descriptor */
    void *funcs[IMO_TBL_SLOTS] = {0};             /* the module fills its entry table here */
    ImoState *state = NULL;
    if (hHost == NULL || ImoInitializeEx(args, ImxEngineTable(), hHost, funcs, &state) != IMO_OK) {
        fprintf(stderr, "ImoInitializeEx failed\n");
        goto host_end;
    }

    /* 3. Job, document, sheet, side. */
    ImoJobInfo job;
    memset(&job, 0, sizeof job);
    job.pOptions = "";
    ImoJobBeginEx(state, &job);

    ImoDocInfo doc;
    memset(&doc, 0, sizeof doc); /* no OEM data: the INI settings stand */
    int32_t r = ImoDocBeginEx(state, &doc);
    if (r != IMO_OK) {
        fprintf(stderr, "ImoDocBeginEx failed: %d (is the resource directory right?)\n", (int)r);
        ImoAbort(state);
        goto module_end;
    }

    ImoSheetInfo sheet;
    memset(&sheet, 0, sizeof sheet);
    sheet.szRes.cx = sheet.szRes.cy = DPI;
    sheet.szPaper.cx = PAPER_W;
    sheet.szPaper.cy = PAPER_H;
    sheet.pMediaName = "Plain";
    sheet.uCopies = 1;
    r = ImoSheetBeginEx(state, &sheet);

    const int64_t w = (int64_t)PAPER_W * DPI / 1000, h = (int64_t)PAPER_H * DPI / 1000;
    ImoSideInfo side;
    memset(&side, 0, sizeof side);
    side.rcSide.right = w;
    side.rcSide.bottom = h;
    if (r == IMO_OK) r = ImoSideBeginEx(state, &side);

    /* 4. Bands: full-width 1-bit rows, top to bottom, in the device format. The
     * rows stay ours; the module encodes them during the call. */
    const uint32_t stride = (uint32_t)((w + 31) / 32 * 4);
    uint8_t *rows = calloc((size_t)stride * BAND_ROWS, 1);
    for (int64_t top = 0; r == IMO_OK && rows != NULL && top < h; top += BAND_ROWS) {
        const int64_t n = h - top < BAND_ROWS ? h - top : BAND_ROWS;
        memset(rows, 0, (size_t)stride * BAND_ROWS);
        int marked = 0;
        for (int64_t y = 0; y < n; ++y) DrawRow(rows + y * stride, top + y, w, h);
        for (size_t i = 0; i < (size_t)stride * (size_t)n && !marked; ++i) marked = rows[i] != 0;

        ImoImage band;
        memset(&band, 0, sizeof band);
        band.uFormat = OCM_FORMAT_GRAY1;
        band.ptOrg.y = top;
        band.szImage.cx = w;
        band.szImage.cy = n;
        band.uPlanes = 1;
        band.aPlane[0].uBits = 1;
        band.aPlane[0].bMarked = (uint32_t)marked; /* an unmarked band is coded as blank */
        band.aPlane[0].cx = w;
        band.aPlane[0].cy = n;
        band.aPlane[0].uStride = stride;
        band.aPlane[0].pData = rows;
        r = ImoBand(state, &band);
    }
    free(rows);
    if (rows == NULL) r = IMO_ERR_NO_MEMORY;

    /* 5. End what was begun: side (page data and trailer), sheet, document; the
     * job trailer is written even after a failure, so the stream stays whole. */
    const int32_t sideRc = ImoSideEnd(state);
    if (r == IMO_OK) r = sideRc;
    ImoSheetEnd(state);
    if (r == IMO_OK)
        ImoDocEndEx(state);
    else
        ImoAbort(state);
    const int32_t jobRc = ImoJobEnd(state);
    if (r == IMO_OK) r = jobRc;
    if (r == IMO_OK)
        rc = 0;
    else
        fprintf(stderr, "printing failed: %d\n", (int)r);

module_end:
    /* 6. Release: the module state, the engine's host value, the platform layer. */
    ImoDeinitialize(state);
host_end:
    ImxEngineHostClose(hHost);
    remove(ini);
pal_end:
    PalDeinitialize();
    fclose(out);
    return rc;
}
