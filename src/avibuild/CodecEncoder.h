#pragma once
// One libavcodec encoder for an AVI stream, with the conversion of packed DIB rows into the
// encoder's pixel format (libswscale). Frames go in one at a time; the packets come out in the
// same order (no B-frames, which AVI cannot reorder), possibly a few frames later, and Flush
// drains the rest at the end.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "avibuild/CompressionOptions.h"
#include "base/Result.h"
#include "image/Dib.h"

class CodecEncoder {
  public:
    // Receives each packet: its bytes and whether it can be decoded alone.
    using PacketSink = std::function<Result<void>(const std::uint8_t* data, std::size_t size, bool keyFrame)>;

    // Opens the encoder of `options.codec` for frames of this format (`colors` is the frame's
    // colour table, needed for 1-, 4- and 8-bit frames). Null when the compressor is unknown,
    // is "raw", is missing here, or refuses the format.
    static std::unique_ptr<CodecEncoder> Open(const CompressionOptions& options,
                                              const BitmapInfoHeader& format, const RgbQuad* colors,
                                              int frameRate);
    ~CodecEncoder();
    CodecEncoder(const CodecEncoder&) = delete;
    CodecEncoder& operator=(const CodecEncoder&) = delete;

    // The 'strf' body: a BITMAPINFOHEADER naming the compressor, then the codec's own data.
    std::vector<std::uint8_t> StreamFormat() const;
    // The FourCC for the stream header's handler field.
    std::uint32_t Handler() const;
    // The pixel format the encoder was opened with, as libavutil names it ("yuv420p", "gbrp").
    const char* PixelFormatName() const;

    // Encodes one frame of the stream's format (bottom-up DIB rows). A frame marked key is
    // forced to be a key frame. "the compressor failed" when the encoder fails, else the first
    // failure of the sink.
    Result<void> Encode(const BitmapInfoHeader& frame, const RgbQuad* colors, const std::uint8_t* pixels,
                        bool keyFrame, const PacketSink& sink);
    // True when the encoder takes frames held as Y Cb Cr planes (image/J420Frame.h) through
    // EncodeJ420: the Motion JPEG encoder, whose frames are those planes compressed.
    bool TakesJ420Frames() const;
    // Encodes one such frame of the stream's size, as Encode does.
    Result<void> EncodeJ420(const DibHandle& frame, const PacketSink& sink);
    // Drains the frames the encoder still holds.
    Result<void> Flush(const PacketSink& sink);

  private:
    struct Impl;
    explicit CodecEncoder(std::unique_ptr<Impl> impl);
    Result<void> Drain(const PacketSink& sink);
    std::unique_ptr<Impl> impl_;
};
