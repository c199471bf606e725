#pragma once
// The compressors this program knows: one row each, "raw" first. Adding a libavcodec encoder
// is adding a row; whether it is offered is decided at run time by opening it.

#include <cstdint>
#include <span>
#include <string_view>

extern "C" {
#include <libavutil/pixfmt.h>
}

// How the 0-100 quality setting reaches the encoder.
enum class QualityControl {
    kNone,   // lossless or fixed: no quality setting
    kQscale, // fixed quantiser 31 (worst) .. 2 (best)
    kCrf,    // constant rate factor 50 (worst) .. 10 (best)
};

struct CodecEntry {
    const char* name;        // short stable name
    const char* displayName; // shown in the compression dialog
    const char* encoder;     // libavcodec encoder name; null for DIB rows
    std::uint32_t fourcc;    // handler and compression FourCC, unless the encoder sets its own
    QualityControl quality;
    bool takesKeyInterval;
    // The encoder makes key frames only on its own schedule (it ignores a forced key frame):
    // every frame is made a key frame, so that a frame the caller marks key always is one.
    bool allIntra;
    bool takesDataRate;
    bool lossless;
    // Pixel format handed to the encoder. AV_PIX_FMT_NONE: the encoder's format that loses
    // nothing of the frame (lossless compressors); otherwise the widely playable 4:2:0 format.
    AVPixelFormat pixelFormat;
};

std::span<const CodecEntry> CodecTable();
// The row of that short name, or null.
const CodecEntry* FindCodec(std::string_view name);
