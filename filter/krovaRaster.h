// krovaRaster.h: the filter's CUPS raster input. libcups decodes the stream;
// this reader hands it the bytes of a file descriptor, read in large pieces,
// and follows the stream's page framing itself, so that the end of the data
// can be told from a bad or cut page header (cupsRasterReadHeader2 fails the
// same way for all three).
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <cups/raster.h>

namespace krova {

class RasterReader {
public:
    enum class Next { Page, End, Bad };

    RasterReader() = default;
    ~RasterReader();
    RasterReader(const RasterReader &) = delete;
    RasterReader &operator=(const RasterReader &) = delete;

    // Reads the stream on fd (which stays the caller's). A set cancel flag makes
    // an interrupted read fail instead of waiting on. False when libcups does not
    // take the stream.
    bool Open(int fd, const volatile sig_atomic_t *cancel);

    // The next page header: Page, End (the data ended right after a whole page,
    // or after the stream's start), or Bad (a header libcups refuses, a cut
    // header, data after an unreadable point, a read error).
    Next ReadHeader(cups_page_header2_t *header);

    // One row of `bytes` bytes of the current page; false when the data ends or
    // cannot be read.
    bool ReadRow(uint8_t *row, unsigned bytes);

    // Bytes handed to libcups so far, and whether the descriptor's end was seen.
    uint64_t Delivered() const { return delivered_; }
    bool SawEnd() const { return eof_; }

private:
    static ssize_t ReadCallback(void *ctx, unsigned char *buffer, size_t length);
    ssize_t ReadFd(uint8_t *buffer, size_t length);
    void Follow(const uint8_t *p, size_t n);
    void HeaderDone();
    void RowDone();
    uint32_t Field(size_t offset) const;

    // Where the framing stands.
    enum class State { Sync, Header, Skip, RowRepeat, RowOp, Literal, Pixel, Unknown, Broken };

    cups_raster_t *ras_ = nullptr;
    int fd_ = -1;
    const volatile sig_atomic_t *cancel_ = nullptr;
    bool eof_ = false;
    bool readError_ = false;
    uint64_t delivered_ = 0;

    // Bytes read from the descriptor and not yet handed to libcups, which asks
    // for one row at a time: without them a page of an uncompressed raster
    // would take a read call per row (7000 at 600 dpi).
    std::unique_ptr<uint8_t[]> buf_;
    size_t bufPos_ = 0, bufEnd_ = 0;

    State state_ = State::Sync;
    uint8_t sync_[4] = {};
    uint8_t header_[sizeof(cups_page_header2_t)] = {};
    size_t have_ = 0;  // bytes of the sync word or header collected
    size_t headerSize_ = 0;
    bool compressed_ = false;
    bool swapped_ = false;
    uint64_t skip_ = 0;  // bytes left of the current uncompressed page, literal run or pixel
    uint32_t bpl_ = 0, bpp_ = 0;
    uint64_t rowsLeft_ = 0;   // rows of the current page not yet complete
    uint32_t rowRepeat_ = 0;  // times the row being read counts
    uint32_t lineLeft_ = 0;   // bytes of that row not yet covered
};

}  // namespace krova
