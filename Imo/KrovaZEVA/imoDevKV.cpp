// imoDevKV: owns the printer stream: the PJL job and page framing, the paper
// and media names, and the band paths (JBIG through the engine's encoders,
// FLATE and uncompressed chunk records). Every byte goes through the output
// buffer; the encoders' output waits in the encode queues until page end.
#include <strings.h>

#include <cstring>
#include <iterator>

#include "imoBufferQueue.h"
#include "imoDevKVChunk.h"
#include "imxShim.h"
#include "kvDevice.h"
#include "palMemory.h"

extern "C" {
uint8_t gPageStartEndNotMatch = 0;
}

namespace {

// Paper sizes in thousandths of an inch (width the shorter side) and the
// paper code written on the PAPER line; searched in this order.
struct PaperRow {
    int64_t width;
    int64_t height;
    int64_t code;
};
constexpr PaperRow ImoPaperMap[] = {
    {7248, 10500, 7},  {8500, 11000, 1},  {8500, 14000, 5},   {4134, 5827, 70},  {5846, 8268, 11},  {8268, 11693, 9},
    {11693, 16535, 8}, {7165, 10118, 34}, {10120, 14330, 33}, {5042, 7167, 88},  {5500, 8500, 6},   {11000, 17000, 2},
    {7681, 10625, 3},  {10511, 15275, 4}, {4125, 9500, 20},   {3625, 6500, 10},  {4486, 6375, 31},  {4333, 8667, 27},
    {8500, 13000, 41}, {8667, 12986, 12}, {8111, 13263, 13},  {7986, 12986, 16}, {8264, 12986, 17}, {8500, 13500, 18},
};
static_assert(std::size(ImoPaperMap) == 24);

// Paper code -> name on the PAPER line; any other code is CUSTOM.
struct PaperName {
    int64_t code;
    const char *name;
};
constexpr PaperName kPaperNames[] = {
    {7, "EXECUTIVE"}, {1, "LETTER"}, {5, "LEGAL"},  {70, "A6"},    {11, "A5"},     {9, "A4"},
    {8, "A3"},        {34, "JISB5"}, {33, "JISB4"}, {88, "JISB6"}, {6, "INVOICE"}, {2, "LEDGER"},
    {3, "MLTM16K"},   {4, "MLTM8K"}, {20, "COM10"}, {10, "C6ENV"}, {31, "C63OF4"}, {27, "ENVDL"},
    {41, "FLS3"},     {12, "FLS4"},  {13, "FLS5"},  {16, "FLS1"},  {17, "FLS2"},   {18, "FLS6"},
};

// The difference of two sizes taken in 32 bits, as the paper table compares
// them: the low halves subtracted modulo 2^32 and read as signed.
IMO_WRAPS int32_t Difference32(int64_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

const char *PaperCodeName(int64_t code) {
    for (const auto &n : kPaperNames)
        if (n.code == code && code != 0) return n.name;
    return "CUSTOM";
}

// Media names the host may pass, their codes and the MEDIATYPE value.
struct MediaRow {
    const char *name;
    int32_t code;
    const char *value;
};
constexpr MediaRow ImoMediaNameMap[] = {
    {"Plain", 1, "PLAIN"},      {"Recycle", 2, "RECYCLE"},           {"1Side", 3, "ONESIDE"},
    {"Special", 4, "SPECIAL"},  {"Transparency", 5, "TRANSPARENCY"}, {"Card1", 6, "CARDONE"},
    {"Card2", 7, "CARDTWO"},    {"Envelope", 8, "ENVELOPE"},         {"Plains", 9, "PLAINS"},
    {"Card1s", 10, "CARDONES"}, {"Card2s", 11, "CARDTWOS"},          {"Recycle2side", 12, "RECYCLES"},
};
static_assert(std::size(ImoMediaNameMap) == 12);

// Media source code (unsigned) -> MEDIASOURCE value; others are AUTO.
const char *MediaSourceName(uint32_t code) {
    switch (code) {
    case 2: return "MANUALFEED";
    case 3: return "TRAY1";
    case 4: return "TRAY2";
    case 5: return "TRAY3";
    case 8: return "TRAY4";
    case 9: return "TRAY5";
    default: return "AUTO";
    }
}

uint32_t PlaneCount(const ImoFormat *format) {
    if (format == nullptr || format->uID == 0) return 0;
    return format->uPlanes < IMO_MAX_PLANES ? format->uPlanes : IMO_MAX_PLANES;
}

// zlib allocates through the module heap like everything else.
voidpf FlateAlloc(voidpf, uInt items, uInt size) { return PalAlloc(static_cast<uint64_t>(items) * size); }
void FlateFree(voidpf, voidpf p) { PalFree(p); }

// ---- Chunk records ---------------------------------------------------------

// Chunk header as built in the chunk buffer; its fields keep their prefixed
// names, which the text of the assertion on its size shows. Length and count
// stay in host order while items are appended and turn big-endian when the
// chunk is written.
struct kvChunkHdr_t {
    uint32_t ulSize;    // 0-3: whole chunk with the payload that follows
    uint32_t uType;     // 4-7: big-endian type, 8 band start, 7 plane, 9 band end
    uint32_t uCount;    // 8-11: items after the header
    uint8_t ucRes[2];   // 12-13: 0
    uint8_t ucMark[2];  // 14-15: 0x5A 0x5A
};
static_assert(sizeof(kvChunkHdr_t) == 16);

struct kvItemHdr_t {
    uint32_t length;  // 0-3: big-endian 12
    uint16_t id;      // 4-5: big-endian identifier
    uint8_t fixed1;   // 6: 0x01
    uint8_t fixed0;   // 7: 0x00
};
static_assert(sizeof(kvItemHdr_t) == 8);

constexpr uint32_t kChunkBandStart = 8;
constexpr uint32_t kChunkPlane = 7;
constexpr uint32_t kChunkBandEnd = 9;
constexpr uint16_t kItemOrgX = 10;
constexpr uint16_t kItemOrgY = 11;
constexpr uint16_t kItemWidth = 12;
constexpr uint16_t kItemHeight = 13;
constexpr uint16_t kItemPlane = 17;

void PutBE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

kvChunkHdr_t *ChunkStart(kvDevice_t *dev, uint32_t type) {
    auto *hdr = reinterpret_cast<kvChunkHdr_t *>(dev->pChunk);
    std::memset(hdr, 0, sizeof *hdr);
    hdr->ulSize = sizeof(kvChunkHdr_t);
    PutBE32(reinterpret_cast<uint8_t *>(&hdr->uType), type);
    hdr->ucMark[0] = 0x5A;
    hdr->ucMark[1] = 0x5A;
    return hdr;
}

}  // namespace

namespace imo {

uint8_t *ChunkItemAdd(kvDevice_t *pDev, uint16_t uId, uint64_t ulValue) {
    auto *pHdr = reinterpret_cast<kvChunkHdr_t *>(pDev->pChunk);
    IMO_ASSERT(pHdr->ulSize + sizeof(kvItemHdr_t) + sizeof(uint32_t) <= CHUNK_BUFSIZE);
    uint8_t *item = pDev->pChunk + pHdr->ulSize;
    PutBE32(item, sizeof(kvItemHdr_t) + sizeof(uint32_t));  // 0-3: length 12
    item[4] = static_cast<uint8_t>(uId >> 8);               // 4-5: identifier
    item[5] = static_cast<uint8_t>(uId);
    item[6] = 0x01;                                     // 6: fixed
    item[7] = 0x00;                                     // 7: fixed
    PutBE32(item + 8, static_cast<uint32_t>(ulValue));  // 8-11: low 32 bits
    pHdr->ulSize += sizeof(kvItemHdr_t) + sizeof(uint32_t);
    pHdr->uCount += 1;
    return item;
}

int32_t ChunkExtendWrite(kvDevice_t *pDev, uint32_t ulPayload) {
    auto *hdr = reinterpret_cast<kvChunkHdr_t *>(pDev->pChunk);
    uint32_t size = hdr->ulSize;
    PutBE32(reinterpret_cast<uint8_t *>(&hdr->ulSize), size + ulPayload);
    PutBE32(reinterpret_cast<uint8_t *>(&hdr->uCount), hdr->uCount);
    return ImoBufferWrite(&pDev->buffer, pDev->pChunk, size);
}

int32_t ChunkWrite(kvDevice_t *pDev) { return ChunkExtendWrite(pDev, 0); }

}  // namespace imo

namespace {

using imo::ChunkExtendWrite;
using imo::ChunkItemAdd;
using imo::ChunkWrite;

// Bytes per row of plane p: bits of the page format's plane times the band
// plane's width, rounded up to whole bytes.
uint32_t RowBytes(const ImoFormat *format, uint32_t p, const ImoImagePlane &plane) {
    uint64_t bits = static_cast<uint64_t>(format->aPlane[p].uBits) * static_cast<uint64_t>(plane.cx);
    return static_cast<uint32_t>((bits + 7) / 8);
}

int32_t BandUncompressed(kvDevice_t *dev, const ImoImage *band) {
    ImoBuffer *buf = &dev->buffer;
    ChunkStart(dev, kChunkBandStart);
    bool ok = ChunkWrite(dev) != 0;
    for (uint32_t p = 0; ok && p < PlaneCount(dev->fmt); ++p) {
        const ImoImagePlane &plane = band->aPlane[p];
        uint32_t rowBytes = RowBytes(dev->fmt, p, plane);
        uint32_t rows = static_cast<uint32_t>(plane.cy);
        ChunkStart(dev, kChunkPlane);
        ChunkItemAdd(dev, kItemPlane, p);
        ok = ChunkExtendWrite(dev, rowBytes * rows) != 0;
        const uint8_t *row = static_cast<const uint8_t *>(plane.pData);
        for (uint32_t r = 0; ok && r < rows; ++r, row += plane.uStride) ok = ImoBufferWrite(buf, row, rowBytes) != 0;
    }
    ChunkStart(dev, kChunkBandEnd);
    ChunkWrite(dev);
    return ImoBufferFlush(buf) ? 0 : buf->iStatus;
}

// Compresses one plane into the first encode queue; returns 0, -3 or -103.
int32_t FlatePlane(kvDevice_t *dev, const ImoImagePlane &plane, uint32_t rowBytes, ImoEncNode *node) {
    z_stream *z = &dev->flate;
    ImoEncQueue *queue = &dev->aQueue[0];
    z->next_out = node->aData;
    z->avail_out = IMO_ENC_NODE_SIZE;
    uint32_t rows = static_cast<uint32_t>(plane.cy);
    const uint8_t *row = static_cast<const uint8_t *>(plane.pData);
    for (uint32_t r = 0; r < rows; ++r, row += plane.uStride) {
        int flush = r + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        z->next_in = const_cast<Bytef *>(row);
        z->avail_in = rowBytes;
        for (;;) {
            int err = deflate(z, flush);
            node->ulSize = IMO_ENC_NODE_SIZE - z->avail_out;
            if (err < 0) {
                ImxLogEvent(IMO_LOG_ERROR, "KvdBand", "Compression of image scan line failed; err: %d", err);
                return IMO_ERR_FLATE;
            }
            if (err == Z_STREAM_END || z->avail_out > 0) break;
            node = ImoBufferEncNodeAlloc(queue);
            if (node == nullptr) {
                ImxLogEvent(IMO_LOG_ERROR, "KvdBand", "Failed to allocate encode queue node");
                return IMO_ERR_NO_MEMORY;
            }
            z->next_out = node->aData;
            z->avail_out = IMO_ENC_NODE_SIZE;
        }
    }
    return 0;
}

int32_t BandFlate(kvDevice_t *dev, const ImoImage *band) {
    ImoBuffer *buf = &dev->buffer;
    int32_t code = 0;
    ChunkStart(dev, kChunkBandStart);
    ChunkItemAdd(dev, kItemOrgX, static_cast<uint64_t>(band->ptOrg.x));
    ChunkItemAdd(dev, kItemOrgY, static_cast<uint64_t>(band->ptOrg.y));
    ChunkItemAdd(dev, kItemWidth, static_cast<uint64_t>(band->szImage.cx));
    ChunkItemAdd(dev, kItemHeight, static_cast<uint64_t>(band->szImage.cy));
    ChunkWrite(dev);
    for (uint32_t p = 0; p < PlaneCount(dev->fmt); ++p) {
        const ImoImagePlane &plane = band->aPlane[p];
        deflateReset(&dev->flate);
        ImoEncNode *first = ImoBufferEncNodeAlloc(&dev->aQueue[0]);
        if (first == nullptr) {
            ImxLogEvent(IMO_LOG_ERROR, "KvdBand", "Failed to allocate first encode queue node");
            code = IMO_ERR_NO_MEMORY;
            break;
        }
        code = FlatePlane(dev, plane, RowBytes(dev->fmt, p, plane), first);
        // The chunk always covers exactly the bytes that follow it, also after a failure.
        ChunkStart(dev, kChunkPlane);
        ChunkItemAdd(dev, kItemPlane, p);
        uint32_t sum = 0;
        for (ImoEncNode *n = dev->aQueue[0].pHead; n; n = n->pNext) sum += static_cast<uint32_t>(n->ulSize);
        ChunkExtendWrite(dev, sum);
        imo::EncodeQueueWrite(dev, &dev->aQueue[0]);
        if (code != 0) break;
    }
    ChunkStart(dev, kChunkBandEnd);
    ChunkWrite(dev);
    return ImoBufferFlush(buf) ? code : buf->iStatus;
}

int32_t BandJbig(kvDevice_t *dev, const ImoImage *band) {
    for (uint32_t p = 0; p < PlaneCount(dev->fmt); ++p) {
        const ImoImagePlane &plane = band->aPlane[p];
        if (dev->ahJbig[p] == nullptr) return IMO_ERR_GENERAL;  // the page did not start
        const uint8_t *rows = plane.bMarked ? static_cast<const uint8_t *>(plane.pData) : nullptr;
        int32_t err = ImxJBIGImageBandAdd(dev->ahJbig[p], rows, static_cast<uint32_t>(plane.cy), plane.uStride);
        if (err != 0) return err;
    }
    return 0;
}

// Makes the encoders anew when the page is wider, the format is new or differs;
// then begins one image per plane. Returns 0, -3 or -1.
int32_t JbigPagePrepare(kvDevice_t *dev, const ImoFormat *format, int64_t w, int64_t h) {
    int32_t code = 0;
    bool renew = w > dev->iPageWidth || dev->fmt == nullptr ||
                 (format != nullptr && std::memcmp(format, dev->fmt, sizeof(ImoFormat)) != 0);
    // A plane whose encoder could not be made on an earlier page has none to reuse.
    for (uint32_t p = 0; p < PlaneCount(format); ++p)
        if (dev->ahJbig[p] == nullptr) renew = true;
    if (renew) {
        for (uint32_t p = 0; p < PlaneCount(format); ++p) {
            if (dev->ahJbig[p]) {
                ImxJBIGEncoderDeinit(dev->ahJbig[p]);
                dev->ahJbig[p] = nullptr;
            }
            uint32_t bits = format->aPlane[p].uBits * static_cast<uint32_t>(w);
            dev->ahJbig[p] = ImxJBIGEncoderInit(bits, 0, ImoBufferEncDataCb, &dev->aQueue[p]);
            if (dev->ahJbig[p] == nullptr) {
                ImxLogEvent(IMO_LOG_ERROR, "KvdPageStart", "Could not initialized JBIG encoder for plane; pln: %u", p);
                code = IMO_ERR_NO_MEMORY;
                break;
            }
        }
    }
    if (code == 0) {
        int64_t size[2] = {w, h};
        for (uint32_t p = 0; p < PlaneCount(format); ++p) {
            int32_t err = ImxJBIGImageBegin(dev->ahJbig[p], size, 128);
            if (err != 0) {
                ImxLogEvent(IMO_LOG_ERROR, "KvdPageStart", "Could not start page on encoder; pln: %u, err: %d", p, err);
                code = IMO_ERR_GENERAL;
                break;
            }
        }
    }
    dev->iPageWidth = w;
    dev->fmt = format;
    return code;
}

}  // namespace

extern "C" {

int32_t KvdInit(kvDevice_t *pDev, void *hHost) {
    std::memset(pDev, 0, sizeof *pDev);
    pDev->pChunk = static_cast<uint8_t *>(PalAlloc(CHUNK_BUFSIZE));
    if (pDev->pChunk == nullptr) {
        ImxLogEvent(IMO_LOG_ERROR, "KvdInit", "Failed to allocate chunk memory. size: %d", CHUNK_BUFSIZE);
        return IMO_ERR_NO_MEMORY;
    }
    ImoBufferInit(&pDev->buffer, hHost);
    return 0;
}

void KvdDeinit(kvDevice_t *pDev) {
    // Released whatever the current mode: a device whose mode changed between
    // jobs must not keep the other mode's encoders or deflate state.
    if (pDev->flate.state != nullptr) deflateEnd(&pDev->flate);
    for (auto &h : pDev->ahJbig)
        if (h) {
            ImxJBIGEncoderDeinit(h);
            h = nullptr;
        }
    for (auto &q : pDev->aQueue) imo::EncodeQueueClear(&q);
    PalFree(pDev->pChunk);
    std::memset(pDev, 0, sizeof *pDev);
}

int32_t KvdJobStart(kvDevice_t *pDev, int32_t iDuplex, int32_t iCollate, int32_t iCopies, int32_t iCompression,
                    const ImoFormat *pFormat, const ImoFormat *pFormat2, int32_t iHoldKey, int32_t iSectionKey) {
    (void)iDuplex;  // passed by the lifecycle, not read
    ImoBuffer *buf = &pDev->buffer;
    pDev->uCompression = static_cast<uint32_t>(iCompression);
    switch (pDev->uCompression) {
    case KV_COMPRESS_FLATE: {
        if (pDev->flate.state != nullptr) deflateEnd(&pDev->flate);  // a second job reuses the device
        std::memset(&pDev->flate, 0, sizeof pDev->flate);
        pDev->flate.zalloc = FlateAlloc;
        pDev->flate.zfree = FlateFree;
        int err = deflateInit2_(&pDev->flate, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY,
                                ZLIB_VERSION, static_cast<int>(sizeof(z_stream)));
        if (err != Z_OK) {
            ImxLogEvent(IMO_LOG_ERROR, "KvdDocStart", "Failed to initialize FLATE compression; err: %d", err);
            return IMO_ERR_FLATE;
        }
        imo::EncodeQueueClear(&pDev->aQueue[0]);
        break;
    }
    case KV_COMPRESS_JBIG: {
        uint32_t n = PlaneCount(pFormat);
        if (PlaneCount(pFormat2) > n) n = PlaneCount(pFormat2);
        for (uint32_t p = 0; p < n; ++p) imo::EncodeQueueClear(&pDev->aQueue[p]);
        break;
    }
    case KV_COMPRESS_NONE: break;
    default:
        ImxLogEvent(IMO_LOG_ERROR, "KvdDocStart", "Unsupported compression format; cmp: %u", pDev->uCompression);
        return IMO_ERR_BAD_ARG;
    }

    ImoBufferWriteString(buf, "\x1B%%-12345X@PJL\r\n");
    ImoBufferWriteString(buf, "@PJL SET COMPRESS=JBIG\r\n");
    ImoBufferWriteString(buf, "@PJL SET COVER=OFF\r\n");
    if (iHoldKey >= 0) {
        ImoBufferWriteString(buf, "@PJL SET HOLD=ON\r\n");
        ImoBufferWriteString(buf, "@PJL SET HOLDKEY=\"%4.4d\"\r\n", iHoldKey);
    } else {
        ImoBufferWriteString(buf, "@PJL SET HOLD=OFF\r\n");
    }
    if (iSectionKey >= 0) {
        ImoBufferWriteString(buf, "@PJL SET SECTION=ON\r\n");
        ImoBufferWriteString(buf, "@PJL SET SECTIONKEY=\"%3.3d\"\r\n", iSectionKey);
    } else {
        ImoBufferWriteString(buf, "@PJL SET SECTION=OFF\r\n");
    }
    if (iCollate == 1)
        ImoBufferWriteString(buf, "@PJL SET QTY=%d\r\n", iCopies);
    else
        ImoBufferWriteString(buf, "@PJL SET COPIES=%d\r\n", iCopies);
    return buf->iStatus;
}

int32_t KvdPageStart(kvDevice_t *pDev, const kvPageInfo_t *pPage) {
    ImoBuffer *buf = &pDev->buffer;
    ImoBufferWriteString(buf, "@PJL SET PAGESTATUS=START\r\n");
    gPageStartEndNotMatch = 1;

    if (pPage->uDuplexMode == 2) {
        ImoBufferWriteString(buf, "@PJL SET DUPLEX=ON\r\n");
        ImoBufferWriteString(buf, "@PJL SET BINDING=LONGEDGE\r\n");
    } else if (pPage->uDuplexMode == 1) {
        ImoBufferWriteString(buf, "@PJL SET DUPLEX=ON\r\n");
        ImoBufferWriteString(buf, "@PJL SET BINDING=SHORTEDGE\r\n");
    } else {
        ImoBufferWriteString(buf, "@PJL SET DUPLEX=OFF\r\n");
    }

    int64_t s = pPage->paperW < pPage->paperH ? pPage->paperW : pPage->paperH;
    int64_t l = pPage->paperW < pPage->paperH ? pPage->paperH : pPage->paperW;
    const char *paper = "CUSTOM";
    for (const auto &row : ImoPaperMap) {
        const int32_t ds = Difference32(s, row.width);
        const int32_t dl = Difference32(l, row.height);
        if (ds >= -99 && ds <= 99 && dl >= -99 && dl <= 99) {
            paper = PaperCodeName(row.code);
            break;
        }
    }
    ImoBufferWriteString(buf, "@PJL SET PAPER=%s\r\n", paper);
    ImoBufferWriteString(buf, "@PJL SET PAPERWIDTH=%d\r\n",
                         static_cast<int32_t>((pPage->paperW * pPage->resX + 500) / 1000));
    ImoBufferWriteString(buf, "@PJL SET PAPERLENGTH=%d\r\n",
                         static_cast<int32_t>((pPage->paperH * pPage->resY + 500) / 1000));
    ImoBufferWriteString(buf, "@PJL SET MEDIASOURCE=%s\r\n",
                         MediaSourceName(static_cast<uint32_t>(pPage->sMediaSource)));

    const char *type = "PLAIN";
    if (pPage->pMediaName != nullptr)
        for (const auto &m : ImoMediaNameMap)
            if (strcasecmp(pPage->pMediaName, m.name) == 0) {
                type = m.value;
                break;
            }
    ImoBufferWriteString(buf, "@PJL SET MEDIATYPE=%s\r\n", type);
    ImoBufferWriteString(buf, "@PJL SET RESOLUTION=%s\r\n", pPage->resX == 1200 ? "1200" : "600");

    const int64_t *r = pPage->pRect;
    int64_t w = static_cast<int32_t>(static_cast<uint32_t>(r[2] - r[0]));
    int64_t h = r[3] - r[1];
    if (pDev->uCompression == KV_COMPRESS_JBIG) return JbigPagePrepare(pDev, pPage->pFormat, w, h);
    pDev->iPageWidth = w;
    pDev->fmt = pPage->pFormat;
    return 0;
}

int32_t KvdPageEnd(kvDevice_t *pDev) {
    ImoBuffer *buf = &pDev->buffer;
    // An encoder that could not finish its image (no memory for its output)
    // has lost page data: the page is framed as usual, and its code is the
    // result unless the stream itself failed.
    int32_t end = 0;
    if (pDev->uCompression == KV_COMPRESS_JBIG) {
        for (uint32_t p = 0; p < PlaneCount(pDev->fmt); ++p) {
            if (pDev->aQueue[p].pHead == nullptr || pDev->ahJbig[p] == nullptr) continue;
            int32_t r = ImxJBIGImageEnd(pDev->ahJbig[p]);
            if (r != 0 && end == 0) end = r;
            imo::EncodeQueueWrite(pDev, &pDev->aQueue[p]);
        }
    }
    ImoBufferWriteString(buf, "@PJL SET PAGESTATUS=END\r\n");
    gPageStartEndNotMatch = 0;
    return buf->iStatus != 0 ? IMO_ERR_STREAM_WRITE : end;
}

int32_t KvdJobEnd(kvDevice_t *pDev) {
    ImoBuffer *buf = &pDev->buffer;
    ImoBufferFlush(buf);
    if (gPageStartEndNotMatch) ImoBufferWriteString(buf, "@PJL SET PAGESTATUS=END\r\n");
    ImoBufferWriteString(buf, "@PJL EOJ\r\n");
    ImoBufferWriteString(buf, "\x1B%%-12345X\r\n");
    ImoBufferFlush(buf);
    return buf->iStatus != 0 ? IMO_ERR_STREAM_WRITE : 0;
}

int32_t KvdBand(kvDevice_t *pOut, const ImoImage *pBand) {
    if (pOut->fmt == nullptr) return IMO_ERR_BAD_ARG;  // no page started yet
    IMO_ASSERT(pBand->uFormat == pOut->fmt->uID);
    switch (pOut->uCompression) {
    case KV_COMPRESS_NONE: return BandUncompressed(pOut, pBand);
    case KV_COMPRESS_FLATE: return BandFlate(pOut, pBand);
    case KV_COMPRESS_JBIG: return BandJbig(pOut, pBand);
    default: return 0;
    }
}

}  // extern "C"
