// krovaRaster.cpp: CUPS raster input with its own view of the page framing
// (krovaRaster.h). Every byte libcups reads passes Follow(), which walks the
// same structure: the sync word, each page header, and the page's rows (raw for
// the uncompressed versions 1 and 3; for version 2 and PWG raster a repeat byte
// per row and runs of repeated or literal pixels). The stream ended cleanly only
// when the descriptor is at its end and the last byte read closed a page.
#include "krovaRaster.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krova {
namespace {

constexpr int kPipeBytes = 1 << 20;
constexpr size_t kReadBytes = size_t{1} << 18;  // one read from the descriptor at most

}  // namespace

RasterReader::~RasterReader() {
    if (ras_ != nullptr) cupsRasterClose(ras_);
}

bool RasterReader::Open(int fd, const volatile sig_atomic_t *cancel) {
    fd_ = fd;
    cancel_ = cancel;
    // From a pipe (the filter before ours) a page is tens of megabytes: a
    // larger pipe buffer lets both sides run with fewer switches between them.
    // Without the room for it the pipe stays as it is.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    ras_ = cupsRasterOpenIO(ReadCallback, this, CUPS_RASTER_READ);
    return ras_ != nullptr;
}

// One read of the descriptor, resumed after a signal unless the job is
// cancelled; the end and errors are noted.
ssize_t RasterReader::ReadFd(uint8_t *buffer, size_t length) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, length);
        if (n > 0) return n;
        if (n == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR && (cancel_ == nullptr || *cancel_ == 0)) continue;
        readError_ = true;
        return -1;
    }
}

// libcups asks for a row (or less) at a time. It gets what is left of the last
// read of the descriptor, or a new read's first part; a request as large as a
// read is read straight into its buffer. A read returns what a pipe holds, so
// a row is never held back waiting for more. Every byte handed over passes
// Follow(), in order, as it is handed over.
ssize_t RasterReader::ReadCallback(void *ctx, unsigned char *buffer, size_t length) {
    auto *self = static_cast<RasterReader *>(ctx);
    if (length == 0) return 0;
    ssize_t n;
    if (self->bufPos_ < self->bufEnd_) {
        n = static_cast<ssize_t>(std::min(length, self->bufEnd_ - self->bufPos_));
        std::memcpy(buffer, self->buf_.get() + self->bufPos_, static_cast<size_t>(n));
        self->bufPos_ += static_cast<size_t>(n);
    } else if (length >= kReadBytes) {
        n = self->ReadFd(buffer, length);
        if (n <= 0) return n;
    } else {
        if (self->buf_ == nullptr) self->buf_.reset(new (std::nothrow) uint8_t[kReadBytes]);
        if (self->buf_ == nullptr) {
            n = self->ReadFd(buffer, length);
            if (n <= 0) return n;
        } else {
            const ssize_t got = self->ReadFd(self->buf_.get(), kReadBytes);
            if (got <= 0) return got;
            self->bufPos_ = 0;
            self->bufEnd_ = static_cast<size_t>(got);
            n = static_cast<ssize_t>(std::min(length, self->bufEnd_));
            std::memcpy(buffer, self->buf_.get(), static_cast<size_t>(n));
            self->bufPos_ = static_cast<size_t>(n);
        }
    }
    self->delivered_ += static_cast<uint64_t>(n);
    self->Follow(buffer, static_cast<size_t>(n));
    return n;
}

uint32_t RasterReader::Field(size_t offset) const {
    uint32_t v = 0;
    std::memcpy(&v, header_ + offset, sizeof v);
    if (swapped_) v = __builtin_bswap32(v);
    return v;
}

// A whole page header: the size of the page that follows.
void RasterReader::HeaderDone() {
    bpl_ = Field(offsetof(cups_page_header2_t, cupsBytesPerLine));
    const uint32_t height = Field(offsetof(cups_page_header2_t, cupsHeight));
    const uint32_t bitsPerPixel = Field(offsetof(cups_page_header2_t, cupsBitsPerPixel));
    const uint32_t bitsPerColor = Field(offsetof(cups_page_header2_t, cupsBitsPerColor));
    const uint32_t order = Field(offsetof(cups_page_header2_t, cupsColorOrder));
    uint64_t rows = height;
    if (order == CUPS_ORDER_PLANAR) {
        // Planes of version 1 headers have no colour count of their own.
        if (headerSize_ < sizeof(cups_page_header2_t)) {
            state_ = State::Unknown;
            return;
        }
        const uint32_t colors = Field(offsetof(cups_page_header2_t, cupsNumColors));
        if (colors > 1) rows *= colors;
    }
    bpp_ = order == CUPS_ORDER_CHUNKED ? (bitsPerPixel + 7) / 8 : (bitsPerColor + 7) / 8;
    // libcups refuses these headers; whatever follows is not a page.
    if (bpl_ == 0 || rows == 0 || bpp_ == 0 || bpl_ % bpp_ != 0) {
        state_ = State::Broken;
        return;
    }
    have_ = 0;
    if (!compressed_) {
        skip_ = uint64_t{bpl_} * rows;
        state_ = State::Skip;
    } else {
        rowsLeft_ = rows;
        state_ = State::RowRepeat;
    }
}

// The row being read is complete: it counts rowRepeat_ times.
void RasterReader::RowDone() {
    rowsLeft_ -= rowRepeat_ < rowsLeft_ ? rowRepeat_ : rowsLeft_;
    state_ = rowsLeft_ == 0 ? State::Header : State::RowRepeat;
    have_ = 0;
}

void RasterReader::Follow(const uint8_t *p, size_t n) {
    size_t i = 0;
    while (i < n) {
        switch (state_) {
        case State::Sync: {
            sync_[have_++] = p[i++];
            if (have_ < 4) break;
            const uint32_t word =
                (uint32_t{sync_[0]} << 24) | (uint32_t{sync_[1]} << 16) | (uint32_t{sync_[2]} << 8) | sync_[3];
            have_ = 0;
            headerSize_ = sizeof(cups_page_header2_t);
            swapped_ = false;
            // The sync word is read in the writer's byte order: "RaS3" in a
            // file from a big-endian writer reads as bytes 'R' 'a' 'S' '3'.
            const uint32_t native = (uint32_t{'R'} << 24) | (uint32_t{'a'} << 16) | (uint32_t{'S'} << 8);
            const uint32_t reversed = uint32_t{'R'} | (uint32_t{'a'} << 8) | (uint32_t{'S'} << 16);
            char version = 0;
            if ((word & 0xFFFFFF00u) == native) {
                version = static_cast<char>(word & 0xFF);
                swapped_ = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
            } else if ((word & 0x00FFFFFFu) == reversed) {
                version = static_cast<char>(word >> 24);
                swapped_ = __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__;
            }
            if (version == 't') {
                headerSize_ = sizeof(cups_page_header_t);
                compressed_ = false;
            } else if (version == '3') {
                compressed_ = false;
            } else if (version == '2') {
                compressed_ = true;
            } else {
                state_ = State::Unknown;  // a stream libcups knows and we do not follow
                break;
            }
            state_ = State::Header;
            break;
        }
        case State::Header: {
            const size_t take = headerSize_ - have_ < n - i ? headerSize_ - have_ : n - i;
            std::memcpy(header_ + have_, p + i, take);
            have_ += take;
            i += take;
            if (have_ == headerSize_) HeaderDone();
            break;
        }
        case State::Skip:
        case State::Literal:
        case State::Pixel: {
            const uint64_t take = skip_ < n - i ? skip_ : n - i;
            skip_ -= take;
            i += static_cast<size_t>(take);
            if (skip_ != 0) break;
            if (state_ == State::Skip) {
                state_ = State::Header;
                have_ = 0;
                break;
            }
            state_ = State::RowOp;
            if (lineLeft_ == 0) RowDone();
            break;
        }
        case State::RowRepeat:
            rowRepeat_ = uint32_t{p[i++]} + 1;
            lineLeft_ = bpl_;
            state_ = State::RowOp;
            break;
        case State::RowOp: {
            const uint32_t op = p[i++];
            if (op == 128) {  // the rest of the row is blank
                lineLeft_ = 0;
                RowDone();
            } else if (op > 128) {
                uint64_t count = uint64_t{257 - op} * bpp_;
                if (count > lineLeft_) count = lineLeft_;
                lineLeft_ -= static_cast<uint32_t>(count);
                skip_ = count;
                state_ = State::Literal;
            } else {
                uint64_t count = uint64_t{op + 1} * bpp_;
                if (count > lineLeft_) count = lineLeft_;
                lineLeft_ -= static_cast<uint32_t>(count);
                skip_ = bpp_;
                state_ = State::Pixel;
            }
            break;
        }
        case State::Unknown:
        case State::Broken: i = n; break;
        }
    }
}

RasterReader::Next RasterReader::ReadHeader(cups_page_header2_t *header) {
    if (ras_ == nullptr) return Next::Bad;
    if (cupsRasterReadHeader2(ras_, header)) return Next::Page;
    if (readError_ || !eof_) return Next::Bad;
    if (state_ == State::Unknown) return Next::End;  // only the descriptor's end is known
    return state_ == State::Header && have_ == 0 ? Next::End : Next::Bad;
}

bool RasterReader::ReadRow(uint8_t *row, unsigned bytes) {
    return ras_ != nullptr && cupsRasterReadPixels(ras_, row, bytes) == bytes;
}

}  // namespace krova
