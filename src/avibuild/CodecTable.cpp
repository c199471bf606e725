#include "avibuild/CodecTable.h"

#include "avibuild/RiffLayout.h"

namespace {

using Q = QualityControl;

// Columns: name, display name, encoder, FourCC, quality, key interval, all intra, data rate,
// lossless, pixel format. Ut Video sets its FourCC from the pixel format it was opened with (ULRG, ULY0 ...);
// the value here is only the fallback.
const CodecEntry kCodecs[] = {
    {"raw", "Full Frames (Uncompressed)", nullptr, 0, Q::kNone, false, false, false, true, AV_PIX_FMT_NONE},
    {"mjpeg", "Motion JPEG", "mjpeg", FourCc("MJPG"), Q::kQscale, false, false, true, false,
     AV_PIX_FMT_YUVJ420P},
    {"ffv1", "FFV1 (lossless)", "ffv1", FourCc("FFV1"), Q::kNone, false, true, false, true, AV_PIX_FMT_NONE},
    {"huffyuv", "HuffYUV (lossless)", "huffyuv", FourCc("HFYU"), Q::kNone, false, false, false, true,
     AV_PIX_FMT_NONE},
    {"ffvhuff", "HuffYUV extended (lossless)", "ffvhuff", FourCc("FFVH"), Q::kNone, false, false, false, true,
     AV_PIX_FMT_NONE},
    {"utvideo", "Ut Video (lossless)", "utvideo", FourCc("ULRG"), Q::kNone, false, false, false, true,
     AV_PIX_FMT_NONE},
    {"magicyuv", "MagicYUV (lossless)", "magicyuv", FourCc("MAGY"), Q::kNone, false, false, false, true,
     AV_PIX_FMT_NONE},
    {"h264", "H.264 (x264)", "libx264", FourCc("H264"), Q::kCrf, true, false, true, false,
     AV_PIX_FMT_YUV420P},
    {"mpeg4", "MPEG-4 Part 2", "mpeg4", FourCc("FMP4"), Q::kQscale, true, false, true, false,
     AV_PIX_FMT_YUV420P},
    {"msmpeg4", "MPEG-4 Part 2 (Microsoft V3)", "msmpeg4", FourCc("DIV3"), Q::kQscale, true, false, true,
     false, AV_PIX_FMT_YUV420P},
};

} // namespace

std::span<const CodecEntry> CodecTable() {
    return kCodecs;
}

const CodecEntry* FindCodec(std::string_view name) {
    for (const CodecEntry& c : kCodecs)
        if (name == c.name)
            return &c;
    return nullptr;
}
