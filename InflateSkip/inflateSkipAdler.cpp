// inflateSkipAdler: the Adler-32 check value of the zlib wrapper (RFC 1950 8.2), kept over the
// bytes inflate_skip_inflate produces.
#include "inflateSkipState.h"

namespace imo::inflate {

namespace {
constexpr unsigned long kAdlerMod = 65521;  // largest prime below 2^16
// Most bytes that can be summed before the 32-bit sums must be reduced:
// 255 n (n + 1) / 2 + (n + 1) (kAdlerMod - 1) < 2^32 holds up to n = 5552.
constexpr size_t kAdlerRun = 5552;
static_assert(255ull * kAdlerRun * (kAdlerRun + 1) / 2 + (kAdlerRun + 1) * (kAdlerMod - 1) <= 0xffffffffull,
              "the run length keeps the sums within 32 bits");
static_assert(255ull * (kAdlerRun + 1) * (kAdlerRun + 2) / 2 + (kAdlerRun + 2) * (kAdlerMod - 1) > 0xffffffffull,
              "the run length is the longest that fits");
}  // namespace

unsigned long Adler32(unsigned long adler, const unsigned char *buf, size_t len) {
    uint32_t a = static_cast<uint32_t>(adler & 0xffff);
    uint32_t b = static_cast<uint32_t>((adler >> 16) & 0xffff);
    while (len > 0) {
        size_t run = len < kAdlerRun ? len : kAdlerRun;
        len -= run;
        while (run >= 8) {
            a += buf[0];
            b += a;
            a += buf[1];
            b += a;
            a += buf[2];
            b += a;
            a += buf[3];
            b += a;
            a += buf[4];
            b += a;
            a += buf[5];
            b += a;
            a += buf[6];
            b += a;
            a += buf[7];
            b += a;
            buf += 8;
            run -= 8;
        }
        while (run-- > 0) {
            a += *buf++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    return (static_cast<unsigned long>(b) << 16) | a;
}

}  // namespace imo::inflate
