#pragma once
// Motion JPEG frames made with libjpeg-turbo from the B G R or B G R X rows of a packed DIB. A
// Motion JPEG frame in an AVI stream is a plain baseline JPEG, so the library's coding
// (vectorised) replaces a general-purpose encoder: about half the processor time per frame. The
// DCT and quantisation are the encoder's own (JpegForwardDct.h), computed as if exact, where the
// library's integer DCT made frames about 0.5 % larger for no better picture.
//
// Frames of even size are converted here, a band of 16 rows at a time, into Y Cb Cr 4:2:0
// (BgrToYuv420.h: the library's own luma, each Cb and Cr sample the exact mean of its 2 x 2
// block, rounded once) and handed to the library as raw planes, as EncodeJ420 does. That is
// faster than the library's conversion, which makes every pixel's Cb and Cr at full size before
// averaging them: 300 anaglyphs of 1920 x 1080 took 5.2 s of processor time instead of 6.6, for
// the same frames within 0.05 % of their bytes and 0.01 dB. The library's conversion is kept
// for odd sizes, which 4:2:0 planes cannot hold.
//
// The frames are quantised as the libavcodec Motion JPEG encoder does at the same quality
// setting: one table for all three components, the MPEG-1 intra matrix times the quantiser
// divided by 8, a DC step of 8, and AC coefficients rounded toward zero by 1/8 of a step; so a
// stream keeps the pictures the quality setting gave it before. Each frame carries Huffman tables
// made for it (the library's optimised coding), as libavcodec's encoder makes them: about an
// eighth smaller than with the standard tables, for a second, entropy-only pass over the frame's
// coefficients. That pass stays on the build thread: in a letterboxed build of two cores it held
// about as much work as the reading threads, so moving it would not end the build sooner.
//
// After quantisation, coefficients whose bits cost more than the error they remove are dropped or
// lowered (JpegCoefficientPruning.h), mostly lone 1s and -1s after long runs of zeros at the end
// of a block, weighed with the code lengths of the standard Huffman tables (a frame's own tables
// are made only after its coefficients are known). The previous frame's tables were tried: they
// gave the same bytes for the same PSNR, at another lambda; the standard ones keep each frame
// the same whatever frames came before it. A chroma sample stands for four pixels, so its error weighs four
// times a luma sample's and chroma is pruned at a quarter of luma's lambda. The lambda was chosen on the
// pictures of bench/build_vs_ffmpeg.sh at quantiser 3: the letterboxed test pattern's frames came
// 1.6 % smaller for 0.077 dB of PSNR (Y, Cb and Cr averaged at full size; 0.31 dB of luma alone),
// the anaglyphs' 2.1 % smaller for 0.019 dB (0.31 dB of luma), where quantiser 4 instead of 3
// gives libavcodec's encoder 14 to 15 % fewer bytes for 1.6 dB (letterbox) and 0.27 dB
// (anaglyphs): about 0.05 and 0.009 dB per 1 % here against 0.11 and 0.018 there. At a luma
// lambda of 0.05 the letterbox's frames came only 0.6 % smaller; at 0.15, 3.9 % smaller but for
// 0.067 dB per 1 %. The pruning visits the nonzero coefficients of each block that has AC
// coefficients, and costs about 0.25 s of processor time over the letterbox job's 300 frames
// (0.1 to 0.2 s of its time to the end) and 0.5 s over the anaglyphs' (0.15 to 0.4 s).
//
// The library's own first pass, which only counts the Huffman symbols of every block, looks at
// each of a block's 63 AC coefficients in turn; it cost about a sixth of a whole build. The
// encoder counts them itself instead (JpegSymbolCounts.h), visiting the nonzero coefficients
// only, and hands the counts to the library's table maker: the same tables, the same bytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/Result.h"

struct JpegCoefficientRates;

class DibHandle;

class MjpegFrameEncoder {
  public:
    // Who counts the Huffman symbols of a frame. The program always uses Fastest; the others
    // are there so that tests can hold all three to the same bytes.
    enum class SymbolCounting {
        Fastest, // the encoder's own count, with AVX2 where the processor has it
        Plain,   // the encoder's own count, without vector instructions
        Library, // the JPEG library's own statistics pass
    };

    // Steps squared that one bit of a frame is worth when its luma coefficients are pruned, and
    // when its chroma ones are (JpegCoefficientPruning.h).
    static constexpr float kLumaPruningLambda = 0.08f;
    static constexpr float kChromaPruningLambda = kLumaPruningLambda / 4;

    // The pruning rates of the library's standard AC table `table` (0 luma, 1 chroma) at
    // `lambda`: what the encoder weighs each frame's coefficients with.
    static JpegCoefficientRates StandardPruningRates(int table, float lambda);

    // The quantisation table of one quantiser (2..31), in natural (row by row) order.
    static void QuantTable(int quantiser, std::uint16_t (&table)[64]);

    // An encoder for frames of `width` x `height` pixels of 24 (B G R) or 32 (B G R X) bits per
    // pixel, rows bottom-up and padded to 4 bytes as in a packed DIB, at quantiser 2..31. An
    // error also when the JPEG library here cannot be set up so; the caller then uses another
    // encoder.
    static Result<std::unique_ptr<MjpegFrameEncoder>> Open(int width, int height, int bitCount, int quantiser,
                                                           SymbolCounting counting = SymbolCounting::Fastest);
    ~MjpegFrameEncoder();
    MjpegFrameEncoder(const MjpegFrameEncoder&) = delete;
    MjpegFrameEncoder& operator=(const MjpegFrameEncoder&) = delete;

    // Compresses one frame whose first (bottom) row starts at `pixels`: converted into planes
    // here when its width and height are even, by the library otherwise. The bytes returned
    // stay valid until the next call.
    Result<std::span<const std::uint8_t>> Encode(const std::uint8_t* pixels);

    // Compresses one frame held as Y Cb Cr planes (image/J420Frame.h) of the stream's size, as
    // they are: the JPEG's own components, so nothing is converted or resampled on the way. The
    // bytes returned stay valid until the next call.
    Result<std::span<const std::uint8_t>> EncodeJ420(const DibHandle& frame);

    // Who counted the symbols of the last frame: the counting asked for, or Library where the
    // library's pass was not one the encoder can take over.
    SymbolCounting LastFrameCounting() const;

    struct State;

  private:
    explicit MjpegFrameEncoder(std::unique_ptr<State> state);
    // Encode for frames of even size: converted here (BgrToYuv420.h), compressed as planes.
    Result<std::span<const std::uint8_t>> EncodeConverted(const std::uint8_t* pixels);
    std::unique_ptr<State> state_;
};
