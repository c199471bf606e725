#include "avibuild/PartialFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCannotCreate[] = "the file could not be created";

} // namespace

Result<PartialFile> CreatePartialFile(const std::string& path) {
    if (path.empty())
        return Error{kCannotCreate, ErrorKind::InvalidArgument};
    // The file is put in place by renaming, which would replace a symbolic link itself: the
    // file it points to is the one to replace.
    std::string target = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    // Only a regular file can be replaced by the finished video; a device or a pipe would be
    // swapped for a plain file.
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Error{kCannotCreate, ErrorKind::Failed, EINVAL};
    // A name beside the target that no other file has: "<target>.partial", or with a number
    // when that exists (the leftover of a killed build is never overwritten).
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        std::string temporary = target + ".partial";
        if (attempt > 1)
            temporary += "-" + std::to_string(attempt);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return PartialFile{fd, target, std::move(temporary)};
        if (errno != EEXIST)
            return Error{kCannotCreate, ErrorKind::Failed, errno};
    }
    return Error{kCannotCreate, ErrorKind::Failed, EEXIST};
}
