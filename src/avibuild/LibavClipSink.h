#pragma once
// The MP4, WebM and Matroska files of a build, written through libavformat. Unlike AVI these
// containers keep a time for each frame, so the sink takes each picture once with its start
// (FrameSink::KeepsFrameTimes) and a recording keeps its real timing without repeated frames.
//
// What goes into each container (ClipContainers):
//
//   container  default compressor           holds
//   MP4        H.264 (x264), yuv420p,        what libavformat's MP4 muxer takes: h264, mpeg4,
//              index (moov) before the data  mjpeg, vp9
//   WebM       VP9 (libvpx), yuv420p         vp9 only
//   Matroska   FFV1 (lossless)               every compressor of CodecTable, and vp9
//
// A compressor is refused (CheckClipCodec) before anything is made when the container cannot
// hold it. The quality 0..100 of -q keeps its meaning across compressors: x264's constant rate
// factor is 50 - 0.4 q (75 gives 20, 100 gives 10), VP9's is 63 - 0.51 q (75 gives 25, 100 gives
// 12), MPEG-4 and Motion JPEG take the fixed quantiser of the AVI side (31 - 0.29 q). A data rate
// (--data-rate) replaces the quality for the compressors that take one. Key frames are the
// encoder's own choice, at most -k frames apart when -k is given: every picture of a recording
// is a new picture, and making each one a key frame would multiply the file's size.
//
// 4:2:0 halves the colour planes in both directions, and x264, MPEG-4 and Motion JPEG refuse odd
// sizes in it (VP9 takes them). A frame of odd width or height is given to those encoders one
// column or row larger, its last column or row repeated, so that a 641 x 481 recording becomes a
// 642 x 482 video that still plays everywhere rather than a refused build.
//
// The file is written under "<name>.partial" (PartialFile.h) and renamed into place by Close
// once it holds frames and every write went in; a failed build keeps the previous file and names
// the partial one. A stop (the Stop button, Ctrl+C) ends the build through Close and so gives a
// complete, playable file. A build killed outright leaves the partial file, which for MP4 lacks
// its index (written at the end) and for Matroska and WebM plays up to where it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "avibuild/CodecTable.h"
#include "avibuild/CompressionOptions.h"
#include "avibuild/FrameSink.h"

struct ClipContainer {
    const char* extension;    // lower case, with its dot
    const char* name;         // for messages: "MP4"
    const char* muxer;        // libavformat's name of the format
    const char* defaultCodec; // short name (ClipCodecs)
    const char* muxerOptions; // handed to the muxer's header, "key=value:key=value"
    // What the muxer is asked whether it holds a compressor at: Matroska holds every video
    // compressor through its VFW form, which libavformat counts as unofficial.
    int compliance;
};

std::span<const ClipContainer> ClipContainers();
// The row for this extension (lower case, with its dot), or null.
const ClipContainer* FindClipContainer(std::string_view extension);

// The compressors these containers may hold: every row of CodecTable and VP9, which AVI has no
// place for (its hidden frames need a container that keeps times). Null for an unknown name.
const CodecEntry* FindClipCodec(std::string_view name);

// Whether `container` holds the compressor `codec` (a short name); the Error says why not,
// naming both: "the WebM container cannot hold the H.264 (x264) compressor (h264); it holds vp9".
Result<void> CheckClipCodec(const ClipContainer& container, std::string_view codec);

class LibavClipSink : public FrameSink {
  public:
    // `options.codec` must be one CheckClipCodec accepted for the container; empty takes its
    // default. `refused`, when set, is told why the first frame was refused (the compressor is
    // missing here, or does not open for its size), before anything is made.
    LibavClipSink(const ClipContainer& container, CompressionOptions options,
                  std::function<void(const std::string&)> refused = {});
    ~LibavClipSink() override;
    LibavClipSink(const LibavClipSink&) = delete;
    LibavClipSink& operator=(const LibavClipSink&) = delete;

    // Creates the partial file beside `path`.
    Result<void> Open(const std::string& path) override;
    // Opens the encoder for the first frame's size (padded, see above) and writes the
    // container's header. `frameRate` gives the time base: a start of n is n / frameRate s.
    Result<void> CreateStream(int frameRate, const DibHandle& firstFrame) override;
    // Opens the encoder once for the first frame: false when it does not open here.
    bool Precheck(const DibHandle& firstFrame) override;
    // Encodes the frame that starts at `index` periods; starts must grow.
    Result<void> WriteFrame(int index, const DibHandle& frame, std::uint32_t bytes, bool keyFrame) override;
    bool KeepsFrameTimes() const override { return true; }
    void SetEnd(std::int64_t index) override { end_ = index; }
    // Drains the encoder, writes the index and puts the file in place.
    Result<void> Close() override;

    std::string KeptFramesPath() const override { return keptPath_; }
    int StreamWidth() const override { return width_; }
    int StreamHeight() const override { return height_; }
    int StreamBitCount() const override { return format_.bitCount; }
    FrameFormat StreamFormat() const override { return format_; }

    // The encoder's pixel format as libavutil names it, once the stream is made.
    std::string PixelFormatName() const;

  private:
    struct Impl;
    const ClipContainer& container_;
    CompressionOptions options_;
    std::function<void(const std::string&)> refused_;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    std::string keptPath_;
    int width_ = 0;
    int height_ = 0;
    FrameFormat format_;
    std::int64_t end_ = -1;
};
