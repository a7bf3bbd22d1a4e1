// imoState: the module state, one per module instance. The host holds its
// address as the module handle; the configuration record comes first, so the
// configuration readers are handed the state's address.
#pragma once

#include "imoCmm.h"
#include "imoConfig.h"
#include "imoKrova.h"
#include "imoTiff.h"
#include "kvDevice.h"

struct ImoState {
    ImoConfig config;
    void *hSecToken;        // the job's security token, for the TIFF dump
    char cCfgFile[260];     // configuration file, second field of the argument text
    char cCfgSect[260];     // configuration section, third field
    ImoFormat fmtDevice;    // the format every band must have
    uint32_t uDoc;          // document number of the dump names; stays 0
    uint32_t uSheet;        // sheets ended so far
    uint32_t uSide;         // sides ended so far
    uint32_t uSideOfSheet;  // sides ended on the current sheet
    uint32_t uDuplexMode;   // duplex mode of the first sheet
    ImoSize szPaper;        // thousandths of an inch
    ImoSize szRes;          // dots per inch
    ImoSize szPage;         // dots
    void *hHost;
    int16_t sMediaSource;
    char cMediaName[32];
    uint16_t awToneLut[768];     // three identical curves, rebuilt at every sheet begin
    void *hHalftone;             // the document's halftone set
    ImoTiffImage *hTiff;         // the side's open dump image, null when none
    ImoTiffDump tiffDump;        // the TIFF dump context set up at document begin
    ImoTiffOptions tiffOptions;  // uCompression and uEncoding from the configuration, rest zero
    ImoCmm cmm;
    kvDevice_t device;
    // Past the listed fields, so that they keep their places.
    char cTiffDir[260];  // the dump's own directory, made at the first dump set-up; empty before
};

static_assert(offsetof(ImoState, config) == 0, "the configuration record leads the state");
