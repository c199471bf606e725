#pragma once
// The bytes a picture reader consumes: an open file or a block in memory, behind one small
// interface so that each reader has a single code path for both (the fuzzers use memory).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "image/DibHandle.h"

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Copies up to `count` bytes to `out`; returns how many there were.
    virtual std::size_t Read(void* out, std::size_t count) = 0;
    // Moves to an absolute position; false when the position cannot be reached.
    virtual bool Seek(std::uint64_t position) = 0;
    virtual std::uint64_t Tell() const = 0;
    // The number of bytes there are from the start; 0 when it cannot be told.
    virtual std::uint64_t Size() const = 0;
};

class MemoryByteSource final : public ByteSource {
  public:
    MemoryByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t Read(void* out, std::size_t count) override;
    bool Seek(std::uint64_t position) override;
    std::uint64_t Tell() const override { return position_; }
    std::uint64_t Size() const override { return size_; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class FileByteSource final : public ByteSource {
  public:
    explicit FileByteSource(FilePtr file) : file_(std::move(file)) {}
    std::size_t Read(void* out, std::size_t count) override;
    bool Seek(std::uint64_t position) override;
    std::uint64_t Tell() const override;
    std::uint64_t Size() const override;

  private:
    FilePtr file_;
};

// `size` bytes of another source from `start` on, seen as a source of their own: position 0 is
// `start`, and nothing before or after the window is ever read. A multi-picture file's images
// are read through such windows, so that a damaged image cannot reach into its neighbour.
class WindowByteSource final : public ByteSource {
  public:
    WindowByteSource(ByteSource& inner, std::uint64_t start, std::uint64_t size)
        : inner_(inner), start_(start), size_(size) {}
    std::size_t Read(void* out, std::size_t count) override;
    bool Seek(std::uint64_t position) override;
    std::uint64_t Tell() const override { return position_; }
    std::uint64_t Size() const override { return size_; }

  private:
    ByteSource& inner_;
    std::uint64_t start_;
    std::uint64_t size_;
    std::uint64_t position_ = 0;
};

// The file opened for binary reading, or null.
FilePtr OpenFileForReading(const std::string& path);

// Runs a reader over an opened file; its error names the file: "<path>: <reason>" (the kind
// stays the reader's).
Result<DibHandle> ReadFromFile(FilePtr file, const std::string& path,
                               const std::function<Result<DibHandle>(ByteSource&)>& read);
