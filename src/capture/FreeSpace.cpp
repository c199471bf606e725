/*
 * Asks statvfs about a folder, or about its nearest existing parent when the folder is missing,
 * judges whether the room left is low, and writes byte counts in decimal units.
 */
#include "capture/FreeSpace.h"

#include <sys/statvfs.h>

#include <cstdio>

FreeSpace QueryFreeSpace(const std::string& folder) {
    FreeSpace space;
    std::string path = folder.empty() ? std::string("/") : folder;
    for (;;) {
        struct statvfs info;
        if (statvfs(path.c_str(), &info) == 0) {
            space.known = true;
            space.freeBytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
            space.totalBytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
            return space;
        }
        if (path == "/" || path == ".")
            return space;
        // Not there yet: its parent is asked, as the folder will be made there.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::size_t slash = path.rfind('/');
        // For example, "/a/b/" is trimmed to "/a/b" and becomes "/a", "/a" becomes "/", and a
        // relative "a" becomes ".", where the loop ends if statvfs fails.
        path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }
}

bool FreeSpaceLow(const FreeSpace& space) {
    if (!space.known)
        return false;
    // Dividing before multiplying keeps the product from overflowing; with 2 TB in total the limit
    // is 20 GB, so either test can fire first.
    return space.freeBytes < kLowSpaceBytes || space.freeBytes < space.totalBytes / 1000 * kLowSpacePerMille;
}

std::string FormatBytes(std::uint64_t bytes) {
    const struct {
        std::uint64_t unit;
        const char* name;
    } units[] = {{1000ull * 1000 * 1000 * 1000, "TB"},
                 {1000ull * 1000 * 1000, "GB"},
                 {1000ull * 1000, "MB"},
                 {1000, "kB"}};
    char text[32];
    for (const auto& u : units) {
        if (bytes >= u.unit) {
            const double value = static_cast<double>(bytes) / static_cast<double>(u.unit);
            // Values under 10 keep one decimal: 1.5e9 bytes gives "1.5 GB" and 345e6 gives "345
            // MB".
            std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, u.name);
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}
