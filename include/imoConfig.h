/* imoConfig.h: the configuration record ImoConfig (the leading part of the
 * module state), the constants its fields hold, and the exported readers that
 * fill it: the INI scanner and getters, the PPD reader and the OEM readers.
 * Readers never fail a job: bad or missing values are logged through the
 * engine's log operation and the field keeps its earlier value. */
#ifndef IMO_CONFIG_H
#define IMO_CONFIG_H

#include "imoTypes.h"

IMO_EXTERN_C_BEGIN

/* Paper feed edge (uFeedEdge). */
#define IMO_FEEDEDGE_EITHER 0u
#define IMO_FEEDEDGE_SHORT  1u
#define IMO_FEEDEDGE_LONG   2u

/* Capability bits (ulCaps). Some names share a bit. */
#define IMO_CAPS_TRIM_BAND_TO_CONTENT   0x1u
#define IMO_CAPS_TRIM_BAND              0x1u
#define IMO_CAPS_TRIM_AREA              0x80u
#define IMO_CAPS_TRIM_PAGE              0x100u
#define IMO_CAPS_REPEAT_SHEET           0x2u
#define IMO_CAPS_REPEAT_DOC             0x4u
#define IMO_CAPS_OPT_GRAY               0x8u
#define IMO_CAPS_HETERO_BANDING         0x10u
#define IMO_CAPS_BAND_SKIP              0x20u
#define IMO_CAPS_OPT_BW                 0x40u
#define IMO_CAPS_TRIM_SIDE_TO_CONTENT   0x80u
#define IMO_CAPS_TRIM_SIDE_TO_PRINTABLE 0x100u
#define IMO_CAPS_MANUAL_DUPLEX          0x200u
#define IMO_CAPS_TRIM_LEFT              0x400u
#define IMO_CAPS_TRIM_RIGHT             0x800u
#define IMO_CAPS_TRIM_TOP               0x1000u
#define IMO_CAPS_TRIM_BOTTOM            0x2000u
#define IMO_CAPS_TRIM_ALIGN             0x4000u
#define IMO_CAPS_BAND_HEIGHT            0x8000u
#define IMO_CAPS_TRIM_OVERRIDE          0x10000u
#define IMO_CAPS_ORIENTED_MEDIA         0x20000u
#define IMO_CAPS_SMART_COLLATE          0x40000u

/* Media bits (ulMediaFlags). */
#define IMO_MEDIA_MIRRORED  0x1u
#define IMO_MEDIA_ROTATE180 0x8u

/* Transparency modes (uTransMode). */
#define IMO_TRANSPARENCY_MODE_MASK  0u
#define IMO_TRANSPARENCY_MODE_BLEND 1u
#define IMO_TRANSPARENCY_MODE_ROP   2u

/* Overstrike percentage. */
#define IMO_OVERSTRIKE_PCT_DEFAULT 25
#define IMO_OVERSTRIKE_PCT_MIN     0
#define IMO_OVERSTRIKE_PCT_MAX     2000

/* Duplex modes (ucDuplexMode). */
#define IMO_DUPLEX_MODE_NORMAL  0u
#define IMO_DUPLEX_MODE_ROTATED 1u

/* Manual duplex bits (ulManDuplexFlags). */
#define IMO_MANUAL_DUPLEX_REVERSE    0x1u
#define IMO_MANUAL_DUPLEX_REV_FRONTS 0x4u
#define IMO_MANUAL_DUPLEX_REV_BACKS  0x1u
#define IMO_MANUAL_DUPLEX_BIN        0x2u

/* Option bits (ulOptions). */
#define IMO_OPTION_BRUSH_SCALE         0x1u
#define IMO_OPTION_IMAGE_HINTS         0x2u
#define IMO_OPTION_PEN_SCALE           0x4u
#define IMO_OPTION_THINLINE_HINTS      0x8u
#define IMO_OPTION_SIDE_ORDER          0x10u
#define IMO_OPTION_SIDE_MEDIA_OVERRIDE 0x20u
#define IMO_OPTION_APPDATA_HINTS       0x40u
#define IMO_OPTION_PRINT_TICKETS       0x80u
#define IMO_OPTION_TAG2                0x100u
#define IMO_OPTION_TAG4                0x200u
#define IMO_OPTION_COLLECT_INSETS      0x400u
#define IMO_OPTION_TAG24               0x800u
#define IMO_OPTION_INTERFACE_LOGGING   0x1000u

/* Object kinds: the index of uIntents and bK. */
#define OCM_OBJECT_IMAGE      0
#define OCM_OBJECT_TEXT       1
#define OCM_OBJECT_GRAPHICS   2
#define OCM_OBJECT_IMAGE_GRAY 3
#define OCM_OBJECT_COUNT      4

/* Rendering intents (uIntents). */
#define OCM_INTENT_FORCE_OFF    0u
#define OCM_INTENT_SATURATION   1u
#define OCM_INTENT_PERCEPTUAL   2u
#define OCM_INTENT_COLORIMETRIC 3u

/* Fixed text fields. */
#define IMO_CONFIG_PATH_SIZE  260
#define IMO_CONFIG_MEDIA_SIZE 32

/* The configuration record: every setting from defaults, INI, PPD and OEM
 * data. Booleans are 32-bit; texts are NUL-terminated within their arrays. */
typedef struct ImoConfig {
    ImoSize szDpi;             /* device resolution, dots per inch */
    int32_t bCmm;              /* colour management wanted */
    uint32_t uFormat;          /* requested pixel format identifier */
    uint64_t ulCaps;           /* IMO_CAPS_* reported to the host */
    uint32_t uFeedEdge;        /* IMO_FEEDEDGE_* */
    uint8_t ucDuplexMode;      /* IMO_DUPLEX_MODE_* */
    uint64_t ulMediaFlags;     /* IMO_MEDIA_* */
    uint64_t ulOptions;        /* IMO_OPTION_* */
    uint64_t ulManDuplexFlags; /* IMO_MANUAL_DUPLEX_* */
    int16_t sManDuplexBin;     /* output bin for manual duplex */
    int16_t sContrast;
    int16_t sBrightness;
    int32_t bErrDiff;    /* error diffusion instead of screening */
    uint32_t uTransMode; /* IMO_TRANSPARENCY_MODE_* */
    uint32_t uTransROP;  /* raster operation with IMO_TRANSPARENCY_MODE_ROP */
    uint32_t uBrushScaleDpi;
    uint32_t uPenScaleDpi;
    uint32_t uCompression;               /* TIFF dump compression index, 4 = LZW */
    uint32_t uEncoding;                  /* 1: TIFF dump widens 4-bit CMYK and RGB+K bands */
    uint32_t uIntents[OCM_OBJECT_COUNT]; /* OCM_INTENT_* per object kind */
    int32_t bK[OCM_OBJECT_COUNT];        /* preserve pure black per object kind */
    char cHalftone[IMO_CONFIG_PATH_SIZE];
    char cProfile[IMO_CONFIG_PATH_SIZE];
    int32_t bIgnWcs;
    int32_t bIgnoreOEM;
    int32_t bSaveTiffs;
    int32_t bEmbedProfile;
    int32_t iQuality;
    char cMedia[IMO_CONFIG_MEDIA_SIZE];
    char cCmmModule[IMO_CONFIG_PATH_SIZE];
    int32_t bUseCw; /* use cached colour worlds */
    char cRscDir[IMO_CONFIG_PATH_SIZE];
    int32_t iData1;
    int32_t iData2;
    int32_t iData3;
    int32_t iData4;
    int32_t bRasterTrapping;
    int32_t iDigit1; /* hold key digits; 1 to 4 form the key */
    int32_t iDigit2;
    int32_t iDigit3;
    int32_t iDigit4;
    int32_t iDigit5;
    int32_t iATDigit1; /* account-tracking section key digits */
    int32_t iATDigit2;
    int32_t iATDigit3;
    int32_t bSecureCode;
    int32_t bAccountTrack;
    int32_t bCheckTonerSave;
    int32_t bCollate;
} ImoConfig;

IMO_STATIC_ASSERT(sizeof(ImoConfig) == 1296, "ImoConfig is 1296 bytes");

/* ---- INI scanner: a cursor over a file image (bytes, then LF, then NUL). ---- */

/* A position in the file image and the bytes remaining from it. */
typedef struct IniCursor {
    const char *p;
    uint64_t ulLeft;
} IniCursor;

/* Skip white space (space, tab, CR, LF); 1 when anything was skipped. */
IMO_EXPORT int32_t IniTrimWhiteSpace(IniCursor *pCur);
/* Skip to the end of the line, then white space; 1 when the cursor moved. */
IMO_EXPORT int32_t IniTrimLine(IniCursor *pCur);
/* Skip white space and comment lines; 1 when the cursor moved. */
IMO_EXPORT int32_t IniTrimComment(IniCursor *pCur);
/* Next section header: the cursor on the name, its length returned; 0 when
 * there is none (the cursor then stands at the end, ulLeft 0). */
IMO_EXPORT uint64_t IniSeekSection(IniCursor *pCur);
/* Next section header of that name; 1 found. An empty name fails at once. */
IMO_EXPORT int32_t IniSeekSectionName(IniCursor *pCur, const char *pName);
/* Next key line of the current section: the cursor on the key, its length
 * returned; 0 at a '[' line (cursor on it) or at the end of the image. */
IMO_EXPORT uint64_t IniSeekKey(IniCursor *pCur);
/* Next key line of that name in the current section; 1 found. */
IMO_EXPORT int32_t IniSeekKeyName(IniCursor *pCur, const char *pName);
/* From a key's first character: the cursor on the value, its length (trailing
 * blanks excluded) returned; 0 when the line has no '=' or the value is empty. */
IMO_EXPORT uint64_t IniSeekValue(IniCursor *pCur);

/* Reads a whole file into a new PAL heap block of size + 2 bytes (the bytes
 * read, a line feed, a NUL); *pulLength is the scanned length (bytes read + 1).
 * Returns 1 on success; the caller frees *ppImage with PalFree. */
IMO_EXPORT int32_t IniFileRead(const char *pPath, char **ppImage, uint64_t *pulLength);

/* INI getters: each reads the file anew. ConfigIntGet stores the evaluated
 * expression, or 0x7FFFFFFF when the value is not found. ConfigStringGet copies
 * the value, or the default (null: "!@*&()^&%%22"), cut to ulOutSize - 1
 * characters and terminated; ulOutSize must be at least 1. Both return 1 when
 * the value was found, else 0. */
IMO_EXPORT int32_t ConfigIntGet(const char *pFile, const char *pSection, const char *pKey, int32_t *piValue);
IMO_EXPORT int32_t ConfigStringGet(const char *pFile, const char *pSection, const char *pKey, char *pOut,
                                   uint64_t ulOutSize, const char *pDefault);

/* The readers. pConfig is the configuration record, which is the start of the
 * module state: callers holding an ImoState pass its address. */
/* Readers never fail a job: a bad or missing value is logged (ImxLogEvent) and
 * the field keeps its earlier value; every value applied is traced at level 3.
 * Later readers overwrite what earlier ones set: defaults, INI, PPD (job begin),
 * OEM data (document begin). The readers keep no pointer to their input. */
/* Applies every key of the section that names a configuration item. 1 when the
 * section exists (whatever happened to its rows), else 0. */
IMO_EXPORT int32_t ImoConfigApplyINI(const char *pFile, const char *pSection, ImoConfig *pConfig);
/* Opens the PPD through libcups, marks its defaults and then the job's option
 * string, and applies "Resolution" and every "OCM_" keyword that names an item
 * (marked choice first, else the attribute's value). A PPD that cannot be opened
 * changes nothing. */
IMO_EXPORT void ImoConfigApplyPPD(const char *pPpdFile, const char *pOptions, ImoConfig *pConfig);
/* OEM data: the string form or the 906-byte record, told apart by content
 * (ImoOemDataStyleString); a null block counts as empty. */
IMO_EXPORT void ImoConfigApplyOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig);
/* The packed record: fields present in the first ulLength bytes are applied. */
IMO_EXPORT void ImoConfigApplyStructOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig);
/* The string form: every item row whose key has an entry; 1- and 2-byte rows
 * without an entry are set to 0. */
IMO_EXPORT void ImoConfigApplyStringOEM(const void *pBlock, uint64_t ulLength, ImoConfig *pConfig);

/* The OEM string: NUL-terminated key=value entries back to back, the length
 * counting the last NUL. 1 when it holds a "modelName" entry and ends in NUL. */
IMO_EXPORT int32_t ImoOemDataStyleString(const void *pBlock, uint64_t ulLength);
/* 1 and the evaluated value when an entry of that key exists; else 0 and
 * *piValue untouched. */
IMO_EXPORT int32_t ImoStringOemDataInt(const char *pKey, const void *pBlock, uint64_t ulLength, int32_t *piValue);
/* 1 when an entry of that key exists. With a destination of non-zero size the
 * value is copied as a fixed-width field: at most ulDestSize bytes, the rest
 * NUL-filled (a value of ulDestSize characters or more is not terminated). */
IMO_EXPORT int32_t ImoStringOemDataString(const char *pKey, const void *pBlock, uint64_t ulLength, char *pDest,
                                          uint64_t ulDestSize);

/* Size of the full OEM record. */
#define IMO_OEM_RECORD_SIZE 906u

IMO_EXTERN_C_END

#endif /* IMO_CONFIG_H */
