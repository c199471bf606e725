#include "image/PictureHeap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PICTURE_HEAP_CHECKED 1
#endif

namespace {

// Under AddressSanitizer the blocks come from its malloc at their exact size and are poisoned
// while kept, so that a write past a picture's end or into a freed picture is still caught; the
// keeping itself works the same.
#if defined(PICTURE_HEAP_CHECKED)
std::size_t BlockCapacity(std::size_t size) {
    return size;
}
std::uint8_t* MapBlock(std::size_t capacity) {
    return static_cast<std::uint8_t*>(std::calloc(capacity, 1));
}
void UnmapBlock(std::uint8_t* block, std::size_t capacity) {
    ASAN_UNPOISON_MEMORY_REGION(block, capacity);
    std::free(block);
}
void Poison(std::uint8_t* block, std::size_t capacity) {
    ASAN_POISON_MEMORY_REGION(block, capacity);
}
void Unpoison(std::uint8_t* block, std::size_t capacity) {
    ASAN_UNPOISON_MEMORY_REGION(block, capacity);
}
#else
std::size_t BlockCapacity(std::size_t size) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}
// Fresh mappings are zero-filled by the system. They are populated at once: every picture block
// is written whole, and one call that fills the pages in costs far less than a page fault every
// 4 KiB (measured: a tenth of the faults of a build, 2-3% of its processor time).
std::uint8_t* MapBlock(std::size_t capacity) {
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}
void UnmapBlock(std::uint8_t* block, std::size_t capacity) {
    munmap(block, capacity);
}
void Poison(std::uint8_t*, std::size_t) {}
void Unpoison(std::uint8_t*, std::size_t) {}
#endif

struct KeptBlock {
    std::uint8_t* block;
    std::size_t capacity;
};

// Freed blocks, the one freed longest ago first.
struct Keeper {
    std::mutex lock;
    std::deque<KeptBlock> blocks;
    std::size_t bytes = 0;
};

Keeper& TheKeeper() {
    // Never destroyed: blocks may be freed by static pictures after main returns.
    static Keeper* keeper = new Keeper;
    return *keeper;
}

std::uint8_t* TakeKept(std::size_t capacity) {
    Keeper& keeper = TheKeeper();
    const std::lock_guard<std::mutex> guard(keeper.lock);
    // The block freed last is the likeliest to be in the cache still.
    for (auto it = keeper.blocks.rbegin(); it != keeper.blocks.rend(); ++it) {
        if (it->capacity == capacity) {
            std::uint8_t* block = it->block;
            keeper.bytes -= capacity;
            keeper.blocks.erase(std::next(it).base());
            Unpoison(block, capacity);
            return block;
        }
    }
    return nullptr;
}

} // namespace

std::uint8_t* AllocatePictureBlock(std::size_t size, bool zeroFill, std::size_t* capacity) {
    if (size < kPooledBlockBytes) {
        // malloc(0) may return null; a zero-sized picture block is still a block.
        const std::size_t asked = size == 0 ? 1 : size;
        void* p = zeroFill ? std::calloc(asked, 1) : std::malloc(asked);
        *capacity = size;
        return static_cast<std::uint8_t*>(p);
    }
    const std::size_t rounded = BlockCapacity(size);
    if (rounded < size) // overflow
        return nullptr;
    if (std::uint8_t* block = TakeKept(rounded)) {
        if (zeroFill)
            std::memset(block, 0, size);
        *capacity = rounded;
        return block;
    }
    std::uint8_t* block = MapBlock(rounded);
    *capacity = rounded;
    return block;
}

void FreePictureBlock(std::uint8_t* block, std::size_t capacity) {
    if (block == nullptr)
        return;
    if (capacity < kPooledBlockBytes) {
        std::free(block);
        return;
    }
    Keeper& keeper = TheKeeper();
    std::deque<KeptBlock> released;
    {
        const std::lock_guard<std::mutex> guard(keeper.lock);
        Poison(block, capacity);
        keeper.blocks.push_back({block, capacity});
        keeper.bytes += capacity;
        while (keeper.bytes > kKeptBytesLimit) {
            released.push_back(keeper.blocks.front());
            keeper.bytes -= keeper.blocks.front().capacity;
            keeper.blocks.pop_front();
        }
    }
    for (const KeptBlock& kept : released)
        UnmapBlock(kept.block, kept.capacity);
}

std::size_t KeptPictureBlockBytes() {
    Keeper& keeper = TheKeeper();
    const std::lock_guard<std::mutex> guard(keeper.lock);
    return keeper.bytes;
}
