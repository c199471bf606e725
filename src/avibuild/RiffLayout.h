#pragma once
// Byte layouts of the RIFF AVI chunks this program writes. All fields are little-endian, as on
// every target here, and the structs are packed so that they can be written as they are.
//
// A file of one segment:
//
//   RIFF 'AVI '
//     LIST 'hdrl'
//       avih                       main header (AviMainHeader)
//       LIST 'strl'
//         strh                     stream header (AviStreamHeader)
//         strf                     frame format: BITMAPINFOHEADER + colour table or codec data
//         indx                     super index: one entry per segment's standard index
//       LIST 'odml'
//         dmlh                     total frame count of all segments
//     LIST 'movi'
//       00db / 00dc ...            one chunk per frame (db: DIB rows, dc: compressed)
//       ix00                       standard index of this segment's chunks
//     idx1                         the classic index of the first segment
//
// While the file grows, each checkpoint puts index chunks into the movi list (ix00 for the
// frames since the last one) and an idx1 after it; the next checkpoint's movi list takes that
// idx1 in, renamed JUNK, and a new idx1 follows. So the movi list also holds ix00 and JUNK
// chunks, which readers walking it skip.
//
// Files larger than one segment continue with  RIFF 'AVIX' { LIST 'movi' { 00dc ... ix00 } }.

#include <cstdint>

constexpr std::uint32_t FourCc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

constexpr std::uint32_t kAvifHasIndex = 0x10;
constexpr std::uint32_t kAvifIsInterleaved = 0x100;
constexpr std::uint32_t kAvifTrustCkType = 0x800;
constexpr std::uint32_t kAviIndexKeyFrame = 0x10;        // idx1 flag
constexpr std::uint32_t kStdIndexNotKeyFrame = 1u << 31; // set in a standard index entry's size
constexpr std::uint8_t kAviIndexOfIndexes = 0;
constexpr std::uint8_t kAviIndexOfChunks = 1;

#pragma pack(push, 1)
struct AviMainHeader {
    std::uint32_t microSecPerFrame = 0;
    std::uint32_t maxBytesPerSec = 0;
    std::uint32_t paddingGranularity = 0;
    std::uint32_t flags = 0;
    std::uint32_t totalFrames = 0; // frames in the first segment
    std::uint32_t initialFrames = 0;
    std::uint32_t streams = 0;
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t reserved[4] = {};
};

struct AviStreamHeader {
    std::uint32_t type = 0;
    std::uint32_t handler = 0;
    std::uint32_t flags = 0;
    std::uint16_t priority = 0;
    std::uint16_t language = 0;
    std::uint32_t initialFrames = 0;
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0; // frames in all segments
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t quality = 0;
    std::uint32_t sampleSize = 0;
    std::int16_t frameLeft = 0;
    std::int16_t frameTop = 0;
    std::int16_t frameRight = 0;
    std::int16_t frameBottom = 0;
};

// Header of an 'indx' (super index) chunk's body; entries of SuperIndexEntry follow.
struct SuperIndexHeader {
    std::uint16_t longsPerEntry = 4;
    std::uint8_t indexSubType = 0;
    std::uint8_t indexType = kAviIndexOfIndexes;
    std::uint32_t entriesInUse = 0;
    std::uint32_t chunkId = 0;
    std::uint32_t reserved[3] = {};
};
struct SuperIndexEntry {
    std::uint64_t offset = 0;   // file offset of the standard index chunk ('ix00')
    std::uint32_t size = 0;     // its size, chunk header included
    std::uint32_t duration = 0; // frames it indexes
};

// Header of an 'ix00' (standard index) chunk's body; entries of StdIndexEntry follow.
struct StdIndexHeader {
    std::uint16_t longsPerEntry = 2;
    std::uint8_t indexSubType = 0;
    std::uint8_t indexType = kAviIndexOfChunks;
    std::uint32_t entriesInUse = 0;
    std::uint32_t chunkId = 0;
    std::uint64_t baseOffset = 0;
    std::uint32_t reserved = 0;
};
struct StdIndexEntry {
    std::uint32_t offset = 0; // of the chunk's data, relative to baseOffset
    std::uint32_t size = 0;   // data size; kStdIndexNotKeyFrame set for delta frames
};

struct Idx1Entry {
    std::uint32_t chunkId = 0;
    std::uint32_t flags = 0;
    std::uint32_t offset = 0; // of the chunk header, relative to the 'movi' list type field
    std::uint32_t size = 0;
};
#pragma pack(pop)

static_assert(sizeof(AviMainHeader) == 56);
static_assert(sizeof(AviStreamHeader) == 56);
static_assert(sizeof(SuperIndexHeader) == 24);
static_assert(sizeof(SuperIndexEntry) == 16);
static_assert(sizeof(StdIndexHeader) == 24);
static_assert(sizeof(StdIndexEntry) == 8);
static_assert(sizeof(Idx1Entry) == 16);

// The 'dmlh' chunk body: the total frame count followed by reserved room.
constexpr std::uint32_t kDmlhSize = 248;
