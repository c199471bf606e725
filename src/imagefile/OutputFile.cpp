#include "imagefile/OutputFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

FilePtr CreateFileForWriting(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "wb"));
}

int WriteErrorNumber() {
    return errno != 0 ? errno : EIO;
}

int FinishFile(FilePtr file, const std::string& path) {
    const bool ok = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    if (!ok) {
        const int error = WriteErrorNumber();
        DiscardFile(std::move(file), path);
        return error;
    }
    // fclose can still fail (a network file system reports late); the file is then not trusted.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        const int error = WriteErrorNumber();
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            std::remove(path.c_str());
        return error;
    }
    return 0;
}

void DiscardFile(FilePtr file, const std::string& path) {
    // Removing the file must not lose the reason the caller is about to report.
    const int saved = errno;
    struct stat info {};
    const bool regular = ::fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
    file.reset();
    if (regular)
        std::remove(path.c_str());
    errno = saved;
}
