#pragma once
// The RIFF AVI container with the OpenDML extension, for one video stream (RiffLayout.h draws
// the file). It knows nothing of pixels: it stores the chunks it is given, keeps their indexes
// and patches the sizes and counts in place.
//
// The writer keeps the file on disk readable while it grows: every `checkpointFrames` frames
// the buffered bytes are written out, the frames of the open segment get an index chunk with
// entries in the super index, the first segment gets an idx1 after its movi list, and the RIFF
// size, the movi size, the frame counts, the suggested buffer size and the data rate in the
// headers are patched to cover every chunk written so far. A reader finds every frame up to
// that point, whether it walks the movi list, goes by the OpenDML index or knows only idx1 (the
// build was killed before the end). The main header claims an index only while an idx1 is there.
//
// A failed write (disk full, file size limit) cuts the file back to the end of the last whole
// chunk; Finish then still writes the indexes and sizes for the chunks before it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avibuild/RiffLayout.h"
#include "base/Result.h"

// Limits of the container. The defaults are those of real builds; tests make them small to
// reach the OpenDML path and the periodic size updates without writing gigabytes.
struct AviWriterLimits {
    // A RIFF segment is closed and the next begun once its movi data reaches this many bytes.
    std::uint64_t segmentBytes = 1ull << 30;
    // Room reserved in the header for this many segments (the super index).
    std::uint32_t maxSegments = 4096;
    // Sizes and frame counts on disk are brought up to date every this many frames; 0 means
    // every frame-rate frames (one second of video). In the first segment an update may wait
    // longer, for the room its idx1 copy takes (Idx1CopyAffordable).
    std::uint32_t checkpointFrames = 0;
};

struct AviStreamFormat {
    std::uint32_t handler = 0;        // compressor FourCC in the stream header; 0 for DIB rows
    bool compressed = false;          // chunks are '00dc' (compressed) rather than '00db' (DIB rows)
    std::vector<std::uint8_t> format; // the 'strf' body
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t rate = 1; // frames per second (scale is 1)
    std::uint32_t suggestedBufferSize = 0;
    // Room in the super index for this many segments, when fewer than the limits' maxSegments
    // will do; 0 keeps the limit. Each entry takes 16 bytes of the header whether used or not.
    std::uint32_t maxSegments = 0;
};

class AviFileWriter {
  public:
    // Starts a new video for `path`. It is written to a temporary file beside it,
    // "<path>.partial" (or "<path>.partial-N" when that name is taken), which Finish renames
    // to `path` when it holds at least one frame and every write succeeded, deletes when it holds
    // none, and keeps (KeptTemporary) after a failure; an existing file at `path` stays
    // untouched until it is renamed over. A build that is killed leaves the temporary file,
    // readable up to its last checkpoint. `path` may be a symbolic link (the file it points to
    // is replaced). An Error, with the system's error number, when it names something other
    // than a regular file or the temporary file cannot be created.
    static Result<std::unique_ptr<AviFileWriter>> Create(const char* path, const AviWriterLimits& limits);
    ~AviFileWriter(); // finishes the file if Finish was not called
    AviFileWriter(const AviFileWriter&) = delete;
    AviFileWriter& operator=(const AviFileWriter&) = delete;

    // Writes the headers for the one stream and opens the movi list.
    Result<void> BeginStream(const AviStreamFormat& format);
    // Appends one frame's chunk. Errors of kind NotReady (no stream, or the file is finished),
    // WriteFailed, or TooLarge (the chunk, or the file once every index slot is used up).
    Result<void> WriteChunk(const std::uint8_t* data, std::size_t size, bool keyFrame);
    // Writes the indexes and final sizes and closes the file. An Error when any write failed,
    // now or before; the file is then as complete as the writes allowed.
    Result<void> Finish();

    std::uint32_t FramesWritten() const { return totalFrames_; }
    const std::string& TemporaryPath() const { return temporary_; }
    // True after a Finish that failed with frames written: they are in TemporaryPath(), and
    // the file at the target is as it was before.
    bool KeptTemporary() const { return kept_; }

  private:
    AviFileWriter(int fd, const AviWriterLimits& limits, std::string target, std::string temporary);

    void Append(const void* data, std::size_t size);
    void AppendU32(std::uint32_t value) { Append(&value, 4); }
    std::uint64_t BeginList(std::uint32_t riffOrList, std::uint32_t type); // returns size-field offset
    bool Flush(const std::uint8_t* extra = nullptr, std::size_t extraSize = 0);
    bool PatchU32(std::uint64_t offset, std::uint32_t value);
    bool Patch(std::uint64_t offset, const void* data, std::size_t size);
    void WriteHeaders(const AviStreamFormat* format);
    void BeginSegment(bool first);
    bool EndSegment();
    bool Checkpoint();
    bool Idx1CopyAffordable() const;
    void AppendIdx1();
    bool PlaceIdx1(std::uint64_t at);
    bool SetIndexClaim(bool hasIndex);
    bool PatchRates();
    bool IndexOpenSegment();
    bool PatchSizes(std::uint64_t moviEnd);
    void SetBufferedU32(std::uint64_t offset, std::uint32_t value);
    void Fail();
    // The error of a failed write: its kind, and the system's error number of the first one.
    Error WriteError() const;
    std::uint64_t ProjectedSegmentBytes(std::size_t chunkBytes) const;

    int fd_ = -1;
    AviWriterLimits limits_;
    std::string target_;
    std::string temporary_;
    int systemError_ = 0;              // of the first failed write or rename; 0 while none failed
    std::vector<std::uint8_t> buffer_; // bytes not yet written; they end at pos_
    std::uint64_t pos_ = 0;            // file offset after the buffered bytes
    std::uint64_t committed_ = 0;      // file offset after the last whole chunk on disk
    bool failed_ = false;
    bool finished_ = false;
    bool kept_ = false;
    bool headersWritten_ = false;
    bool hasStream_ = false;
    bool segmentLost_ = false; // the open segment's headers never reached the disk

    std::uint32_t chunkId_ = 0;
    std::uint32_t rate_ = 1;
    std::uint64_t avihAt_ = 0;       // offset of the avih body
    std::uint64_t strhAt_ = 0;       // offset of the strh body
    std::uint64_t strhLengthAt_ = 0; // offset of the strh length field
    std::uint64_t indxAt_ = 0;       // offset of the indx body
    std::uint64_t dmlhAt_ = 0;       // offset of the dmlh body

    // The open segment.
    int segment_ = -1;
    std::uint64_t riffSizeAt_ = 0;
    std::uint64_t moviSizeAt_ = 0;
    std::uint32_t segmentFrames_ = 0;
    std::vector<StdIndexEntry> segmentIndex_;
    // Index chunks written at checkpoints for the open segment, oldest first: each covers
    // `count` frames from frame `first` of the segment.
    struct IndexRun {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        SuperIndexEntry entry;
    };
    std::vector<IndexRun> openRuns_;
    std::uint32_t indexedFrames_ = 0; // frames of the open segment that the runs cover

    std::vector<Idx1Entry> idx1_; // the first segment's classic index
    // The first segment's idx1 last written (at a checkpoint or at the segment's end): where its
    // chunk header is (0 while there is none) and its bytes, header included; and the bytes of
    // the earlier copies now lying in the movi list as JUNK.
    std::uint64_t idx1At_ = 0;
    std::uint64_t idx1Bytes_ = 0;
    std::uint64_t supersededIdx1Bytes_ = 0;
    // An uncompressed stream's frame size; compressed streams go by their chunks alone.
    std::uint32_t initialBufferSize_ = 0;
    std::vector<SuperIndexEntry> superIndex_;
    std::uint32_t totalFrames_ = 0;
    std::uint32_t firstSegmentFrames_ = 0;
    std::uint32_t largestChunk_ = 0;
    std::uint32_t sinceCheckpoint_ = 0;
};
