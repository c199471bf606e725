#pragma once
// The AVI file of one build: one video stream, created when the first frame is ready, written
// frame by frame, completed on close.
//
// Calling order within one build:
//
//   AviOutput out;                                 // or AviOutputInit(out) to reuse a record
//   AviOutputOpen(out, path)                       // once; 0 = file created (an old one replaced)
//   AviOutputCreateStream(out, chooser, rate, ...) // once, before the first frame; 1 = success
//   AviOutputWriteFrame(out, 0, ...), (out, 1, ...) // indexes 0, 1, 2 ... without gaps; 0 = ok
//   AviOutputClose(out)                            // once, whatever happened before
//
// Open, WriteFrame return 0 on success and one of the non-zero AviResult codes on failure;
// CreateStream returns 1 on success and 0 on every failure, the chooser's cancel included.
// Nothing here shows a message; the caller decides.
//
// The file is a RIFF AVI (hdrl, movi, idx1); once it grows past the segment limit (1 GiB) it
// continues in OpenDML AVIX segments with a super index and standard indexes, so builds of many
// GiB work. While frames are written, the RIFF and movi sizes, the frame counts and the index
// of the open segment on disk are brought up to date at least once per second of video, so a
// file whose build was killed is still readable up to that point, by readers that walk the
// file and by readers that go by its index alike.

#include <cstdint>
#include <memory>
#include <string>

#include "avibuild/Compressor.h"
#include "image/Dib.h"
#include "image/FrameFormat.h"

enum AviResult : int {
    kAviOk = 0,
    kAviErrOpen = 1,     // the file could not be created
    kAviErrWrite = 2,    // writing to the file failed (disk full, file gone, ...)
    kAviErrNoStream = 3, // no file open, or no stream created yet
    kAviErrFormat = 4,   // the frame's size or bit count differs from the stream's
    kAviErrEncode = 5,   // the compressor refused the frame
    kAviErrArgument = 6, // frame index out of order, byte count too small, null pointer
    kAviErrTooLarge = 7, // the file has used up every index slot it reserved
};

class AviFileWriter; // the RIFF/OpenDML container (AviFileWriter.h)
class CodecEncoder;  // one libavcodec encoder with its pixel conversion (CodecEncoder.h)

// Limits of the container. The defaults are those of real builds; tests make them small to
// reach the OpenDML path and the periodic size updates without writing gigabytes.
struct AviWriterLimits {
    // A RIFF segment is closed and the next begun once its movi data reaches this many bytes.
    std::uint64_t segmentBytes = 1ull << 30;
    // Room reserved in the header for this many segments (the super index).
    std::uint32_t maxSegments = 4096;
    // Sizes and frame counts on disk are brought up to date every this many frames; 0 means
    // every frame-rate frames (one second of video).
    std::uint32_t checkpointFrames = 0;
};

struct AviOutput {
    AviOutput();
    ~AviOutput();
    AviOutput(AviOutput&&) noexcept;
    AviOutput& operator=(AviOutput&&) noexcept;

    std::unique_ptr<AviFileWriter> aviFile;         // the open file; null until Open succeeds
    bool rawStream = false;                         // the stream exists (its header is written)
    std::unique_ptr<CodecEncoder> compressedStream; // the encoder; null for uncompressed streams
    CompressionOptions compressOptions;             // what the chooser answered
    std::int32_t streamWidth = 0;
    std::int32_t streamHeight = 0;
    std::int32_t targetWidth = 0;  // kept here for the list's resize command; not used here
    std::int32_t targetHeight = 0; // likewise
    std::int32_t bitCount = 0;     // bits per pixel of the stream's frames; 0 before the stream
    std::uint32_t compression = 0; // the stream's compression field (0 or 3)
    FrameFormat format;            // the stream's pixel format, which every frame must have
    std::int32_t framesWritten = 0;
    AviWriterLimits limits; // set before AviOutputOpen to change them
    // The system's error number behind the last failure (a full disk, a file that could not be
    // created), 0 when there was none. Kept by AviOutputClose; reset by AviOutputOpen.
    int systemError = 0;
};

// Sets the handles, sizes and bit count to 0. A file still open is finished as it stands,
// without draining the encoder: call AviOutputClose first.
void AviOutputInit(AviOutput& out);

// Starts the file at `path`: written beside it under a temporary name and put in its place by
// AviOutputClose once it holds a frame (AviFileWriter::Create); a file without frames is
// deleted again, leaving an existing file untouched. 0 or kAviErrOpen.
int AviOutputOpen(AviOutput& out, const char* path);

// Creates the video stream from the first frame: `header` is the start of the locked frame
// block, so its colour table follows it in memory. The stream's format is StreamFormatFor the
// frame (palette frames make a 24-bit stream, 32-bit bit fields a plain 32-bit one); frames are
// brought to it with ConvertToFrameFormat before they are written. `chooser` picks the compressor (null means
// uncompressed). The stream gets type vids, scale 1, rate `frameRate`, suggested buffer size
// width x height x bitCount / 8 and frame rectangle 0, 0, width, height. 1 on success; 0 when
// no file is open, a stream already exists, the frame rate is below 1, the frame format is not
// one a packed DIB can have, the chooser cancels, the chosen compressor does not open, or the
// header cannot be written.
int AviOutputCreateStream(AviOutput& out, CompressionChooser* chooser, int frameRate, std::int32_t width,
                          std::int32_t height, std::int32_t bitCount, const BitmapInfoHeader* header);

// Writes one frame: `frame` is the frame's header (colour table following it in memory),
// `pixels` its first (bottom) pixel row, `byteCount` the bytes of its pixel rows. The frame must
// have the stream's width, height and format (`out.format`), and `index` must be the number of frames
// written so far. A key frame is stored as one: uncompressed frames keep the caller's mark,
// compressed frames marked key are forced to be key frames, and the index records what each
// stored chunk really is. 0 on success, a non-zero AviResult otherwise.
int AviOutputWriteFrame(AviOutput& out, std::int32_t index, const BitmapInfoHeader* frame,
                        const std::uint8_t* pixels, std::uint32_t byteCount, bool keyFrame);

// Flushes the encoder, writes the indexes and final sizes, closes the file and resets the
// record. Safe to call in any state, also when Open failed or a write failed (the file is then
// left as complete as it can be: headers and indexes for what was written). Returns the number
// of frames the file holds, which after a failed write can be fewer than were handed in: frames
// still inside the compressor when the disk filled up never reach it.
int AviOutputClose(AviOutput& out);

// Text for a result code, for logs and the command line ("write failed", ...).
const char* AviResultText(int result);
