#pragma once
// The AVI file of one build: one video stream, created when the first frame is ready, written
// frame by frame, completed on close. It is the frame sink of real builds (FrameSink.h gives the
// calling order); every step answers with a Result, whose message says what failed and whose
// kind tells the failures apart: NotReady (no file or no stream), InvalidArgument (a frame out
// of order or short), WrongFormat (a frame the stream cannot take), WriteFailed (with the
// system's error number) and TooLarge (the file's index is full).
//
// The compressor is settled before anything of the stream is written: the chooser picks it for
// the stream's format, its encoder is opened, and only then does the container get the stream's
// header, which carries the encoder's format. Encoded packets go to the container as they come.
//
// The file is a RIFF AVI (hdrl, movi, idx1); once it grows past the segment limit (1 GiB) it
// continues in OpenDML AVIX segments with a super index and standard indexes, so builds of many
// GiB work. While frames are written, the RIFF and movi sizes, the frame counts, the header
// fields that follow from the chunks and the indexes of the open segment on disk are brought up
// to date once per second of video, so a file whose build was killed is still readable up to
// that point, by readers that walk the file, by readers that go by its OpenDML index and by
// readers that know only idx1 alike. (In the first segment each of these updates leaves a copy of
// the idx1 behind; with small compressed frames they come less often after the first minutes, so
// that those copies stay within a sixteenth of the segment: AviFileWriter::Idx1CopyAffordable.)

#include <cstdint>
#include <memory>
#include <string>

#include "avibuild/AviFileWriter.h"
#include "avibuild/CompressionOptions.h"
#include "avibuild/FrameSink.h"
#include "image/FrameFormat.h"

class CodecEncoder;
class CompressionChooser;

class AviWriter : public FrameSink {
  public:
    // `chooser` picks the compressor when the stream is made; null means uncompressed frames.
    explicit AviWriter(CompressionChooser* chooser, const AviWriterLimits& limits = {});
    // Closes the file if Close was not called.
    ~AviWriter() override;
    AviWriter(const AviWriter&) = delete;
    AviWriter& operator=(const AviWriter&) = delete;

    // Starts the file at `path`: written beside it under a temporary name and put in its place by
    // Close once it holds a frame (AviFileWriter::Create); a file without frames is deleted
    // again, leaving an existing file untouched.
    Result<void> Open(const std::string& path) override;

    // Creates the video stream from the first frame. The stream's format is StreamFormatFor the
    // frame (palette frames make a 24-bit stream, 32-bit bit fields a plain 32-bit one), except
    // that an uncompressed stream of 32-bit frames holds 24-bit rows, so that no reader takes
    // the unused fourth byte for alpha; frames are brought to it with ConvertToFrameFormat
    // before they are written. The stream gets type vids, scale 1, rate `frameRate`, a
    // suggested buffer size of at least the largest chunk written (one frame's padded rows at
    // first, raised as larger chunks come) and frame rectangle 0, 0, width, height. Fails when no file is
    // open, a stream already exists, the frame rate is below 1, the frame format is not one a packed DIB can
    // have, the chooser cancels, the chosen compressor does not open, or the header cannot be written.
    Result<void> CreateStream(int frameRate, const DibHandle& firstFrame) override;
    // Hands the chooser the stream's format as CreateStream would make it of this first frame.
    bool Precheck(const DibHandle& firstFrame) override;
    // True once the stream is made with the Motion JPEG encoder: its frames may then come as
    // Y Cb Cr planes (image/J420Frame.h), compressed as they are.
    bool TakesJ420Frames() const override;

    // Writes one frame: the first `bytes` bytes of its pixel rows, which must cover the whole
    // picture. The frame must have the stream's width and height, and `index` must be the number
    // of frames written so far. Every uncompressed frame is a key frame in the indexes, whatever
    // `keyFrame` says, since each one decodes alone; compressed frames marked key are forced to
    // be key frames, and the index records what each stored chunk really is (every frame of an
    // intra-only compressor is one).
    Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override;

    // Flushes the encoder, writes the indexes and final sizes and closes the file. Safe in any
    // state, also when Open failed or a write failed (the file is then left as complete as it can
    // be: headers and indexes for what was written). FramesStored then tells how many frames the
    // file holds, which after a failed write can be fewer than were handed in: frames still
    // inside the compressor when the disk filled up never reach it. An Error, with the system's
    // error number of the first failed write, when the file is not complete; the frames are then
    // left in the temporary file (KeptFramesPath) and an existing file at the path is kept.
    Result<void> Close() override;

    int FramesStored() const override { return framesStored_; }
    std::string KeptFramesPath() const override { return keptPath_; }
    int StreamWidth() const override { return streamWidth_; }
    int StreamHeight() const override { return streamHeight_; }
    int StreamBitCount() const override { return format_.bitCount; }
    FrameFormat StreamFormat() const override { return format_; }

    // What the chooser answered for the stream.
    const CompressionOptions& Compression() const { return compression_; }

  private:
    // Hands the pixel rows of a frame of the stream's format to the encoder or the container.
    Result<void> Store(const DibHandle& frame, bool keyFrame);

    CompressionChooser* chooser_;
    AviWriterLimits limits_;
    std::unique_ptr<AviFileWriter> file_;   // the open file; null until Open succeeds
    std::unique_ptr<CodecEncoder> encoder_; // null for uncompressed streams
    bool streamCreated_ = false;            // the stream's header is in the file
    CompressionOptions compression_;
    std::int32_t streamWidth_ = 0;
    std::int32_t streamHeight_ = 0;
    FrameFormat format_; // the stream's pixel format, which every frame is brought to
    std::int32_t framesWritten_ = 0;
    std::string keptPath_; // the temporary file a failed Close left the frames in
    int framesStored_ = -1;
};
