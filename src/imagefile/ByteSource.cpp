/*
 * Implements the byte sources that picture readers pull from: a memory block read by position, a
 * stdio file read through fread and fseeko, and a window that maps its own positions onto an inner
 * source from a start offset. At the end of the data a read returns a short count rather than
 * failing. ReadFromFile wraps a FileByteSource around an open file and puts the path in front of
 * any reader error.
 */
#include "imagefile/ByteSource.h"

#include <cstring>
#include <sys/stat.h>

std::size_t MemoryByteSource::Read(void* out, std::size_t count) {
    // Seek refuses positions beyond size_, and Read adds at most this amount, so position_ never
    // passes size_ and this cannot wrap; at the end n is 0 and nothing is copied.
    const std::size_t available = size_ - position_;
    const std::size_t n = count < available ? count : available;
    if (n > 0)
        std::memcpy(out, data_ + position_, n);
    position_ += n;
    return n;
}

bool MemoryByteSource::Seek(std::uint64_t position) {
    if (position > size_)
        return false;
    position_ = static_cast<std::size_t>(position);
    return true;
}

std::size_t FileByteSource::Read(void* out, std::size_t count) {
    return std::fread(out, 1, count, file_.get());
}

bool FileByteSource::Seek(std::uint64_t position) {
    return fseeko(file_.get(), static_cast<off_t>(position), SEEK_SET) == 0;
}

std::uint64_t FileByteSource::Tell() const {
    const off_t position = ftello(file_.get());
    // A failed ftello is reported as position 0.
    return position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

std::uint64_t FileByteSource::Size() const {
    struct stat info {};
    if (::fstat(::fileno(file_.get()), &info) != 0 || info.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

std::size_t WindowByteSource::Read(void* out, std::size_t count) {
    const std::uint64_t available = size_ - position_;
    const std::size_t n = count < available ? count : static_cast<std::size_t>(available);
    // The inner source may have been moved by another reader since: every read seeks first.
    if (n == 0 || !inner_.Seek(start_ + position_))
        return 0;
    const std::size_t got = inner_.Read(out, n);
    // Only the bytes actually read move the window, so after a short inner read the position stays
    // where the data really ended.
    position_ += got;
    return got;
}

bool WindowByteSource::Seek(std::uint64_t position) {
    if (position > size_)
        return false;
    position_ = position;
    return true;
}

FilePtr OpenFileForReading(const std::string& path) {
    return FilePtr(std::fopen(path.c_str(), "rb"));
}

Result<DibHandle> ReadFromFile(FilePtr file, const std::string& path,
                               const std::function<Result<DibHandle>(ByteSource&)>& read) {
    FileByteSource source(std::move(file));
    Result<DibHandle> picture = read(source);
    if (!picture) {
        Error named = picture.error();
        // For example, a reader's "Picture too large" from "a.bmp" becomes "a.bmp: Picture too
        // large", and its kind is kept.
        named.message = path + ": " + named.message;
        return named;
    }
    return picture;
}
