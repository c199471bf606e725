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
    struct stat info {};
    if (::lstat(path, &info) == 0 && S_ISLNK(info.st_mode)) {
        if (char* resolved = ::realpath(path, nullptr)) {
            file.target = resolved;
            std::free(resolved);
        }
    }
    if (::stat(file.target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Error{kCannotCreate, ErrorKind::Failed, EINVAL};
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
