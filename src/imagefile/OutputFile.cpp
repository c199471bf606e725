#include "imagefile/OutputFile.h"

#include <sys/stat.h>

#include <cstdio>

FilePtr CreateFileForWriting(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "wb"));
}

bool FinishFile(FilePtr file, const std::string& path) {
    bool ok = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    if (!ok) {
        DiscardFile(std::move(file), path);
        return false;
    }
    // fclose can still fail (a network file system reports late); the file is then not trusted.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            std::remove(path.c_str());
        return false;
    }
    return true;
}

void DiscardFile(FilePtr file, const std::string& path) {
    struct stat info {};
    const bool regular = ::fstat(fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode);
    file.reset();
    if (regular)
        std::remove(path.c_str());
}
