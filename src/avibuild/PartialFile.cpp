#include "avibuild/PartialFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCannotCreate[] = "the file could not be created";

} // namespace

Result<PartialFile> CreatePartialFile(const char* path) {
    if (path == nullptr || *path == '\0')
        return Error{kCannotCreate, ErrorKind::InvalidArgument};
    PartialFile file;
    file.target = path;
    // The file is put in place by renaming, which would replace a symbolic link itself: the
    // file it points to is the one to replace.
    struct stat info {};
    if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(path, nullptr)) {
            file.target = resolved;
            std::free(resolved);
        }
    }
    // Only a regular file can be replaced by the finished video; a device or a pipe would be
    // swapped for a plain file.
    if (::stat(file.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Error{kCannotCreate, ErrorKind::Failed, EINVAL};
    // A name beside the target that no other file has: "<target>.partial", or with a number
    // when that exists (the leftover of a killed build is never overwritten).
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        file.temporary = file.target + ".partial";
        if (attempt > 1)
            file.temporary += "-" + std::to_string(attempt);
        file.fd = ::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd >= 0)
            return file;
        if (errno != EEXIST)
            return Error{kCannotCreate, ErrorKind::Failed, errno};
    }
    return Error{kCannotCreate, ErrorKind::Failed, EEXIST};
}
