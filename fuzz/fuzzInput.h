// fuzzInput: the reader the fuzz targets that build calls from their input
// share: values taken front to back, zero past the input's end, and the bytes
// not yet taken as rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    uint8_t Byte() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint32_t Below(uint32_t limit) {  // 0 .. limit - 1, from two bytes read in order
        const uint32_t high = Byte();
        const uint32_t v = high << 8 | Byte();
        return limit != 0 ? v % limit : 0;
    }
    // The bytes not yet taken (none past the end).
    const uint8_t *Rest(size_t *pSize) const {
        *pSize = pos_ < n_ ? n_ - pos_ : 0;
        return p_ + (pos_ < n_ ? pos_ : n_);
    }
    // Byte i of an endless fill made from the bytes not yet taken (0 when none
    // are left), varied every 8 bytes so that a short rest does not repeat flat.
    uint8_t Fill(size_t i) const { return n_ > pos_ ? static_cast<uint8_t>(p_[pos_ + i % (n_ - pos_)] ^ (i >> 3)) : 0; }

private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

}  // namespace fuzz
