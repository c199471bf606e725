#pragma once
// Bounded reads of the 16- and 32-bit values of TIFF-structured data (EXIF blocks, the index of a
// multi-picture file), in the byte order its header names ("II" little-endian, "MM" big-endian).
// Every read says whether the value lay wholly inside the data.

#include <cstddef>
#include <cstdint>

struct TiffReader {
    const std::uint8_t* data;
    std::size_t size;
    bool bigEndian;

    bool U16(std::size_t at, std::uint16_t& out) const {
        if (at > size || size - at < 2)
            return false;
        out = bigEndian ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                        : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
        return true;
    }
    bool U32(std::size_t at, std::uint32_t& out) const {
        std::uint16_t a = 0, b = 0;
        if (!U16(at, a) || !U16(at + 2, b))
            return false;
        out = bigEndian ? static_cast<std::uint32_t>(a) << 16 | b : static_cast<std::uint32_t>(b) << 16 | a;
        return true;
    }
};
