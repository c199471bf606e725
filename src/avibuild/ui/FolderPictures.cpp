/*
 * Finds a folder's picture files. ListFolderPictures walks the folder's entries and keeps those
 * that HasFramePictureExtension accepts. It sorts the bare names with NaturalLess and only then
 * puts the folder in front of each, so the folder path plays no part in the order.
 */
#include "avibuild/ui/FolderPictures.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "avibuild/ui/NaturalOrder.h"

namespace {

constexpr std::array<std::string_view, 7> kPictureExtensions = {".bmp", ".jpg", ".jpeg", ".jpe",
                                                                ".jps", ".png", ".mpo"};

} // namespace

bool HasFramePictureExtension(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot);
    // Only ASCII A to Z are lowered, so ".PNG" matches ".png" while every other byte stays as it
    // is.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(kPictureExtensions.begin(), kPictureExtensions.end(), extension) !=
           kPictureExtensions.end();
}

std::vector<std::string> ListFolderPictures(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw. A folder that cannot be opened leaves error set, the loop
    // never runs and the result is empty.
    fs::directory_iterator it(fs::path(folder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        std::error_code kindError;
        // A failed kind check counts as not a folder, so the entry is still judged by its
        // extension.
        if (it->is_directory(kindError))
            continue;
        if (HasFramePictureExtension(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    std::string prefix = folder;
    if (prefix.empty() || prefix.back() != '/')
        prefix += '/';
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(prefix + name);
    return paths;
}
