#pragma once
// Where the blocks of pictures come from and go to.
//
// Pictures of a recording or a build are blocks of megabytes, made and freed many times a second,
// mostly of the same few sizes (the decoded picture, the resized frame, the frame handed to the
// encoder). Left to the C library, each such block is either mapped afresh, so every new frame
// first pays a page fault every 4 KiB and the clearing of those pages (measured: more processor
// time than compressing the frame), or carved from a heap that several threads share, where
// blocks of different sizes leave holes the next ones do not fit and the heap creeps upward the
// longer a build runs.
//
// So blocks of kPooledBlockBytes and more are mapped from the system by this heap and, when freed,
// kept for the next block of the same (page-rounded) size: the next frame finds the pages of the
// last one already in memory. What is kept is bounded (kKeptBytesLimit; the blocks freed longest
// ago go back to the system first), so the memory a build holds depends on the frames in flight,
// not on how long it runs. Smaller blocks come from the C library as usual.
//
// Every function may be called from any thread.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kPooledBlockBytes = std::size_t{1} << 20;
inline constexpr std::size_t kKeptBytesLimit = std::size_t{48} << 20;

// A block with room for at least `size` bytes, zero-filled when asked; null when the memory is
// not there. `*capacity` receives the room it has, to be passed back to FreePictureBlock.
std::uint8_t* AllocatePictureBlock(std::size_t size, bool zeroFill, std::size_t* capacity);

// Gives back a block from AllocatePictureBlock with the capacity it reported. Null is ignored.
void FreePictureBlock(std::uint8_t* block, std::size_t capacity);

// The bytes of freed blocks held for reuse; for tests and measurements.
std::size_t KeptPictureBlockBytes();
