#include "image/DibHandle.h"

#include <cstring>

DibHandle DibHandle::Allocate(std::size_t size, bool zeroFill) {
    DibHandle handle;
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
