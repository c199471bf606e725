#include "image/DibHandle.h"

#include <cstring>
#include <limits>

namespace {

thread_local std::size_t BlockLimit = std::numeric_limits<std::size_t>::max();
thread_local bool BlockRefused = false;

bool OverLimit(std::size_t size) {
    if (size <= BlockLimit)
        return false;
    BlockRefused = true;
    return true;
}

} // namespace

PictureBlockLimit::PictureBlockLimit(std::size_t maxBytes) {
    BlockLimit = maxBytes;
    BlockRefused = false;
}

PictureBlockLimit::~PictureBlockLimit() {
    BlockLimit = std::numeric_limits<std::size_t>::max();
}

bool PictureBlockLimit::Refused() {
    return BlockRefused;
}

DibHandle DibHandle::Allocate(std::size_t size, bool zeroFill) {
    DibHandle handle;
    if (OverLimit(size))
        return handle;
    // malloc(0) may return null; a zero-sized picture block is still a block.
    std::size_t asked = size == 0 ? 1 : size;
    void* p = zeroFill ? std::calloc(asked, 1) : std::malloc(asked);
    if (p == nullptr)
        return handle;
    handle.bytes_.reset(static_cast<std::uint8_t*>(p));
    handle.size_ = size;
    return handle;
}

bool DibHandle::Resize(std::size_t size) {
    if (size > size_ && OverLimit(size))
        return false;
    std::size_t asked = size == 0 ? 1 : size;
    void* p = std::realloc(bytes_.get(), asked);
    if (p == nullptr)
        return false;
    (void)bytes_.release(); // realloc took the old block
    bytes_.reset(static_cast<std::uint8_t*>(p));
    if (size > size_)
        std::memset(bytes_.get() + size_, 0, size - size_);
    size_ = size;
    return true;
}
