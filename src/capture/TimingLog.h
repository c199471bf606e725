#pragma once
// The timing file a recording writes beside its frames, so that a video built from the frames
// can play them at the moments they were grabbed, however many unchanged grabs were left out.
//
// A text file of lines ending in "\n":
//
//   # tessaplume timing 1                 first line: what the file is, format version 1
//   0<TAB>Frame-0000.jpg                  one line a written frame: milliseconds since the
//   1250<TAB>Frame-0001.jpg               recording started, a tab, the frame's file name
//   ...
//   end<TAB>10000                         the recording stopped 10000 ms after its start
//
// Frames are listed in the order they were grabbed, each once it is completely written; a
// frame that could not be written is not listed. The name is relative to the timing file's
// folder, or a full path for a frame outside it. Other lines starting with "#" are comments.
// Every line is on disk as soon as it is written, so a recording that is killed leaves a
// usable file without its "end" line.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/Result.h"

// The timing file's name for frames named by `pattern` in `folder`: the pattern's file name
// without its number conversion and extension (and separators left at its end), then
// ".timing": "Frame-%04d.jpg" gives Frame.timing. When that file exists, Frame-2.timing,
// Frame-3.timing and so on. Empty when no free name is found.
std::string FreeTimingFileName(const std::string& folder, const std::string& pattern);

// Of the timing files FreeTimingFileName hands out for `folder` and `pattern`, the one written
// last (the newest), which is the last recording's; empty when there is none.
std::string LatestTimingFileName(const std::string& folder, const std::string& pattern);

// True when a frame named by `pattern` could end in ".timing" and so be taken for a timing file,
// or take the name of one: "Frame%.0d.timing", "Frame-%d.timing". A number conversion writes
// only digits, hexadecimal letters, signs and spaces, so that happens exactly when the pattern
// without its conversion ends in ".timing".
bool PatternCouldNameTimingFile(const std::string& pattern);

class TimingLog {
  public:
    // Creates `path`, which must not exist yet, and writes the first line; the refusal names
    // the file and the system's reason.
    Result<void> Open(const std::string& path);
    bool IsOpen() const;
    const std::string& Path() const { return path_; }

    // Adds a written frame; `framePath` is shortened to its file name when it lies in the
    // timing file's folder. Safe to call from any thread.
    void Add(const std::string& framePath, std::int64_t milliseconds);
    // Writes the "end" line and closes the file.
    void Close(std::int64_t milliseconds);
    // True when a line could not be written (a full disk).
    bool Failed() const;

  private:
    void WriteLine(const std::string& line);

    struct CloseFile {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    mutable std::mutex mutex_;
    std::unique_ptr<std::FILE, CloseFile> file_;
    std::string path_;
    std::string folder_; // with its "/" at the end
    bool failed_ = false;
};
