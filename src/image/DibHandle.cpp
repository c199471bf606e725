/*
 * Allocates, frees and resizes the blocks behind DibHandle through the picture heap, keeping the
 * heap's reported capacity in the deleter so that freeing and later resizing know the block's real
 * room.
 */
#include "image/DibHandle.h"

#include "image/PictureHeap.h"

#include <cstdlib>
#include <cstring>

void DibHandle::Free::operator()(std::uint8_t* p) const {
    FreePictureBlock(p, capacity);
}

DibHandle DibHandle::Allocate(std::size_t size, bool zeroFill) {
    DibHandle handle;
    std::size_t capacity = 0;
    // The capacity may exceed size; FreePictureBlock and Resize both rely on it.
    std::uint8_t* p = AllocatePictureBlock(size, zeroFill, &capacity);
    if (p == nullptr)
        return handle;
    handle.bytes_ = std::unique_ptr<std::uint8_t, Free>(p, Free(capacity));
    handle.size_ = size;
    return handle;
}

bool DibHandle::Resize(std::size_t size) {
    const std::size_t old = size_;
    const std::size_t capacity = bytes_.get_deleter().capacity;
    // A block of the picture heap with room enough keeps its place: only the size changes.
    const bool fits = bytes_ != nullptr && size <= capacity && capacity >= kPooledBlockBytes;
    if (!fits) {
        // Blocks below kPooledBlockBytes that stay below it go through realloc, and the deleter's
        // capacity becomes the new size; every other case that does not fit moves to a fresh heap
        // block.
        if (bytes_ != nullptr && capacity < kPooledBlockBytes && size < kPooledBlockBytes) {
            void* p = std::realloc(bytes_.get(), size == 0 ? 1 : size);
            if (p == nullptr)
                return false;
            (void)bytes_.release(); // realloc took the old block
            bytes_ = std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p), Free(size));
        } else {
            DibHandle grown = Allocate(size, false);
            if (!grown)
                return false;
            if (const std::size_t kept = size < old ? size : old; kept > 0)
                std::memcpy(grown.Data(), bytes_.get(), kept);
            bytes_ = std::move(grown.bytes_);
        }
    }
    // Grown bytes are zeroed on every path, including a block kept in place whose tail may hold
    // old data.
    if (size > old)
        std::memset(bytes_.get() + old, 0, size - old);
    size_ = size;
    return true;
}
