#pragma once
// DibHandle: the single owner of one contiguous, resizable byte block that holds a packed DIB
// (see Dib.h for the layout). A default-constructed handle is null: there is no picture.
// The handle is move-only, so a picture always has exactly one owner; giving it away is a move.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class DibHandle {
  public:
    DibHandle() = default;
    DibHandle(DibHandle&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) {
        other.size_ = 0;
    }
    DibHandle& operator=(DibHandle&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
        return *this;
    }
    DibHandle(const DibHandle&) = delete;
    DibHandle& operator=(const DibHandle&) = delete;

    // A block of `size` bytes, zero-filled when asked; null when the memory is not there.
    static DibHandle Allocate(std::size_t size, bool zeroFill = true);

    explicit operator bool() const { return bytes_ != nullptr; }
    bool IsNull() const { return bytes_ == nullptr; }

    // The allocated size of the block; 0 for a null handle.
    std::size_t Size() const { return size_; }
    std::uint8_t* Data() { return bytes_.get(); }
    const std::uint8_t* Data() const { return bytes_.get(); }

    // Grows or shrinks the block, keeping its first min(old, new) bytes; grown bytes are zero.
    // On failure the block is left as it was and false is returned.
    bool Resize(std::size_t size);

    // Frees the block; the handle becomes null.
    void Reset() {
        bytes_.reset();
        size_ = 0;
    }

  private:
    // Blocks come from the picture heap (PictureHeap.h), which needs their capacity back.
    struct Free {
        Free() noexcept : capacity(0) {}
        explicit Free(std::size_t room) noexcept : capacity(room) {}
        void operator()(std::uint8_t* p) const;
        std::size_t capacity;
    };
    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_ = 0;
};
