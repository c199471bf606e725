#include "avibuild/OutputFolder.h"

#include <cerrno>
#include <sys/stat.h>

bool FolderExists(const std::string& path) {
    if (path.empty())
        return true;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PrepareOutputFolder(const std::string& filePath, int* systemError) {
    const std::size_t slash = filePath.rfind('/');
    if (slash == std::string::npos)
        return true;
    const std::string folder = filePath.substr(0, slash);
    if (folder.empty() || FolderExists(folder))
        return true;
    // Walk the folder part from its first component: "a/b/c" checks "a", then "a/b", then
    // "a/b/c", creating each missing level. An absolute path starts after its leading '/'.
    std::size_t position = folder[0] == '/' ? 1 : 0;
    while (position <= folder.size()) {
        std::size_t end = folder.find('/', position);
        if (end == std::string::npos)
            end = folder.size();
        const std::string level = folder.substr(0, end);
        if (end > position && !FolderExists(level)) {
            if (::mkdir(level.c_str(), 0777) != 0) {
                const int error = errno;
                if (!(error == EEXIST && FolderExists(level))) {
                    // A file where a folder must be: "File exists" would not say what is wrong.
                    if (systemError != nullptr)
                        *systemError = error == EEXIST ? ENOTDIR : error;
                    return false;
                }
            }
        }
        position = end + 1;
    }
    return FolderExists(folder);
}
