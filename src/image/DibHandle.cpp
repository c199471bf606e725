#include "image/DibHandle.h"

#include "image/PictureHeap.h"

#include <cstring>

void DibHandle::Free::operator()(std::uint8_t* p) const {
    FreePictureBlock(p, capacity);
}

DibHandle DibHandle::Allocate(std::size_t size, bool zeroFill) {
    DibHandle handle;
    std::size_t capacity = 0;
    std::uint8_t* p = AllocatePictureBlock(size, zeroFill, &capacity);
    if (p == nullptr)
        return handle;
    handle.bytes_ = std::unique_ptr<std::uint8_t, Free>(p, Free(capacity));
    handle.size_ = size;
    return handle;
}

bool DibHandle::Resize(std::size_t size) {
    const std::size_t capacity = bytes_.get_deleter().capacity;
    if (bytes_ != nullptr && size <= capacity && capacity >= kPooledBlockBytes) {
        // A block of the picture heap with room enough: only the size changes.
        if (size > size_)
            std::memset(bytes_.get() + size_, 0, size - size_);
        size_ = size;
        return true;
    }
    if (bytes_ != nullptr && capacity < kPooledBlockBytes && size < kPooledBlockBytes) {
        void* p = std::realloc(bytes_.get(), size == 0 ? 1 : size);
        if (p == nullptr)
            return false;
        (void)bytes_.release(); // realloc took the old block
        bytes_ = std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p), Free(size));
        if (size > size_)
            std::memset(bytes_.get() + size_, 0, size - size_);
        size_ = size;
        return true;
    }
    DibHandle grown = Allocate(size, false);
    if (!grown)
        return false;
    const std::size_t kept = size < size_ ? size : size_;
    if (kept > 0)
        std::memcpy(grown.Data(), bytes_.get(), kept);
    if (size > kept)
        std::memset(grown.Data() + kept, 0, size - kept);
    *this = std::move(grown);
    return true;
}
