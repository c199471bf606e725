#pragma once
// Reading written AVI files back for the tests, through libavformat and libavcodec (readers
// nobody here wrote), plus a plain RIFF chunk walker for the header fields libavformat does not
// expose (suggested buffer size, frame rectangle, segment sizes).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/Dib.h"

struct AVCodecParameters;

struct AviReadBack {
    bool opened = false;
    int streams = 0;
    int codecId = 0; // AVCodecID
    int width = 0;
    int height = 0;
    int rateNum = 0; // the stream's frame rate as libavformat reads it
    int rateDen = 0;
    std::vector<bool> keyFlags;                     // per packet, in file order, as the demuxer flags them
    std::vector<bool> indexKeyFlags;                // per index entry: the file's own key-frame marks
    std::vector<std::vector<std::uint8_t>> packets; // per packet
    std::vector<std::vector<std::uint8_t>> frames;  // decoded pictures, BGR24, top row first
    int decodeErrors = 0;
    // What libavformat and libavcodec reported at error level while reading and decoding (what
    // "ffprobe -v error" would print): a file they read with complaints is not a good file.
    std::vector<std::string> logErrors;
    std::shared_ptr<AVCodecParameters> parameters;
};

// Reads every packet of the first video stream; decodes them when `decode` is set.
AviReadBack ReadAvi(const std::string& path, bool decode = true);

// True when packet `index` decodes into a picture with a fresh decoder, no earlier packet seen.
bool DecodesAlone(const AviReadBack& file, std::size_t index);

// A DIB's pixels as BGR24, top row first, colour table or bit-field masks applied.
std::vector<std::uint8_t> DibToBgr24(const DibHandle& dib);

// A picture whose every row and column differs (so flips and shifts show), with a colour table
// of distinct colours for 1-, 4- and 8-bit pictures. `seed` varies the pixels; the colour table
// is the same for every seed, as an uncompressed stream keeps its first frame's palette.
DibHandle TestPicture(int width, int height, int bitCount, int seed);

// One chunk of a RIFF file. Lists ("RIFF", "LIST") have a type and children.
struct RiffChunk {
    std::string id;
    std::string type;         // list type; empty for plain chunks
    std::uint64_t offset = 0; // of the chunk header
    std::uint32_t size = 0;
    std::vector<std::uint8_t> body; // plain chunks only
    std::vector<RiffChunk> children;

    // The first descendant along a path such as "hdrl/strl/strh" (lists by type, chunks by id).
    const RiffChunk* Find(const std::string& path) const;
};
// The top-level chunks of a file; a chunk cut short by the end of the file ends the walk.
std::vector<RiffChunk> ReadRiff(const std::string& path);

// ffprobe's count of decoded video frames, or -1 when it reported any error.
int FfprobeDecodedFrames(const std::string& path);

// The video frames GStreamer's AVI demuxer hands on (gst-launch-1.0 with avidemux into a
// fakesink); -1 when the pipeline fails. That demuxer goes by the file's index, not by the movi
// list, so it finds only frames the index holds.
int GstreamerDemuxedFrames(const std::string& path);
