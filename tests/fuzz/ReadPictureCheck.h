#pragma once
// The check every picture reader fuzzer makes on what a reader returns.

#include <cstdint>

#include "base/Result.h"
#include "image/Dib.h"

// A picture returned by a reader must hold every byte its header promises: the colour table and
// all rows. The last of them is touched, so that a short block shows up at once under the
// address sanitizer, and a block whose size says it is short stops the run.
inline void CheckReadPicture(const DibHandle& dib) {
    if (!dib)
        return;
    const BitmapInfoHeader* header = DibHeader(dib);
    const std::int64_t end =
        40 + DibColorTableSize(header) + DibImageSize(header->bitCount, header->width, header->height);
    if (static_cast<std::uint64_t>(end) > dib.Size())
        __builtin_trap();
    volatile std::uint8_t last = dib.Data()[end - 1];
    (void)last;
}

inline void CheckReadPicture(const Result<DibHandle>& read) {
    if (read)
        CheckReadPicture(*read);
}
