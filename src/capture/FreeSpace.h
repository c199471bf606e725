#pragma once
// The room left on the file system a recording writes to, so that the user hears of a filling
// disk while the recording goes on, before frames start to fail.

#include <cstdint>
#include <string>

struct FreeSpace {
    bool known = false;          // false when the folder's file system cannot be asked
    std::uint64_t freeBytes = 0; // available to this user
    std::uint64_t totalBytes = 0;
};

// The file system of `folder`, or of its nearest existing parent (a folder the recording has not
// made yet).
FreeSpace QueryFreeSpace(const std::string& folder);

// Below these, the room left is worth a warning: less than 1% of the file system, or less than
// 500 MB, whichever comes first.
constexpr std::uint64_t kLowSpaceBytes = 500ull * 1000 * 1000;
constexpr std::uint64_t kLowSpacePerMille = 10;

bool FreeSpaceLow(const FreeSpace& space);

// "1.2 GB", "345 MB", "12 kB": the room left, in decimal units.
std::string FormatBytes(std::uint64_t bytes);
