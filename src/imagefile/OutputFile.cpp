#include "imagefile/OutputFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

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

std::string CreateHiddenFileBeside(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The hidden name must fit wherever the picture's own name fits: a long name is cut short so
    // that the dot and the unique ending do not push it past the system's limit.
    constexpr std::size_t kNameMax = 255;
    constexpr std::size_t kAdded = 1 + 7; // the leading "." and ".XXXXXX"
    if (name.size() + kAdded > kNameMax)
        name.resize(kNameMax - kAdded);
    // The file is created with open rather than mkstemp so that the picture gets the same
    // permissions (0666 less the umask) as one created under its own name.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
    for (int tries = 0; tries < 100; ++tries) {
        std::string hidden = folder + "." + name + ".";
        for (int i = 0; i < 6; ++i)
            hidden += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return hidden;
        }
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return errno;
    // File systems without the no-replace move: a hard link is made only where the name is
    // free, which is just as safe; the hidden name is then dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST || (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP))
        return errno;
    // No hard links either (FAT): the name is claimed by creating it exclusively, and the
    // finished picture then moved over that empty claim, which only this writer can own.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}
