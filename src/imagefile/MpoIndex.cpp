/*
 * Finds and checks the multi-picture index of a JPEG stream. ReadMpoIndex walks the marker
 * segments after the start-of-image marker until it meets an APP2 segment whose body begins with
 * the MPF name. It then passes the rest of that body, with its file offset, to ParseMpoIndex.
 * Meeting a scan, the end of the image or unreadable data means there is no index, and an empty
 * list is returned. ParseMpoIndex reads the body as a TIFF-style directory and turns up to
 * `wanted` entries into file offsets and sizes. It refuses any entry that is not JPEG, is empty,
 * is misplaced, runs past the file's end or overlaps another.
 */
#include "imagefile/MpoIndex.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "imagefile/ByteSource.h"
#include "imagefile/TiffReader.h"

namespace {

constexpr std::uint16_t kNumberOfImagesTag = 0xB001;
constexpr std::uint16_t kEntriesTag = 0xB002;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kDirectoryEntryBytes = 12;
// Bits 24 to 26 of an image's attributes: its data format, 0 for JPEG.
constexpr std::uint32_t kFormatMask = 0x07000000;

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr char kMpfName[4] = {'M', 'P', 'F', '\0'};

Error Damaged(const std::string& why) {
    return Error{"Damaged multi-picture index: " + why, ErrorKind::WrongFormat};
}

// Markers that stand alone, without a length: TEM and the restart markers.
bool StandsAlone(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

Result<std::vector<MpoImage>> ParseMpoIndex(const std::uint8_t* body, std::size_t size,
                                            std::uint64_t headerOffset, std::uint64_t fileSize,
                                            std::size_t wanted) {
    // Eight bytes is the byte-order mark plus the 32-bit offset of the directory.
    if (size < 8)
        return Damaged("its header is cut short");
    const bool little = std::memcmp(body, "II\x2A\0", 4) == 0;
    const bool big = std::memcmp(body, "MM\0\x2A", 4) == 0;
    if (!little && !big)
        return Damaged("unknown byte order");
    // `big` selects big-endian reads for every later U16 and U32 call. Offsets are counted from
    // the start of `body`, just past the MPF name.
    const TiffReader r{body, size, big};

    std::uint32_t directory = 0;
    std::uint16_t fields = 0;
    if (!r.U32(4, directory) || !r.U16(directory, fields))
        return Damaged("its directory lies outside the segment");
    std::uint32_t count = 0;
    bool haveCount = false;
    std::uint32_t tableBytes = 0, tableAt = 0;
    bool haveTable = false;
    for (std::uint32_t i = 0; i < fields; ++i) {
        // Entries start after the directory's 2-byte field count and take 12 bytes each. For
        // example, field 3 sits at directory + 2 + 36.
        const std::size_t at = std::size_t(directory) + 2 + kDirectoryEntryBytes * i;
        std::uint16_t tag = 0;
        std::uint32_t length = 0, value = 0;
        // Only the tag (at 0), the length (at 4) and the value (at 8) are read; bytes 2 and 3 of
        // each entry are ignored.
        if (!r.U16(at, tag) || !r.U32(at + 4, length) || !r.U32(at + 8, value))
            return Damaged("its directory lies outside the segment");
        // If a tag appears more than once, its last occurrence wins.
        if (tag == kNumberOfImagesTag) {
            count = value;
            haveCount = true;
        } else if (tag == kEntriesTag) {
            tableBytes = length;
            tableAt = value;
            haveTable = true;
        }
    }
    if (!haveTable)
        return Damaged("no image entries");
    if (tableBytes % kEntryBytes != 0)
        return Damaged("image entries of a size that is not a multiple of 16");
    // A file that leaves the count out has as many images as entries.
    if (!haveCount)
        count = tableBytes / kEntryBytes;
    if (count == 0)
        return Damaged("no images");
    // The product is taken in 64 bits so it cannot wrap. For example, a count of 3 with 32 table
    // bytes gives "3 images but 2 entries".
    if (std::uint64_t{count} * kEntryBytes != tableBytes)
        return Damaged(std::to_string(count) + " images but " + std::to_string(tableBytes / kEntryBytes) +
                       " entries");
    // The check is written as a subtraction so that tableAt + tableBytes cannot wrap.
    if (tableAt > size || size - tableAt < tableBytes)
        return Damaged("its image entries lie outside the segment");

    std::vector<MpoImage> images;
    // Only the first `taken` entries are checked and returned; later entries are never examined.
    const std::size_t taken = std::min<std::size_t>(count, wanted);
    for (std::size_t i = 0; i < taken; ++i) {
        const std::size_t at = tableAt + kEntryBytes * i;
        std::uint32_t attributes = 0, length = 0, offset = 0;
        // These reads are not checked because the test above places the whole table inside the
        // body.
        r.U32(at, attributes);
        r.U32(at + 4, length);
        r.U32(at + 8, offset);
        const std::string which = "image " + std::to_string(i + 1);
        if ((attributes & kFormatMask) != 0)
            return Damaged(which + " is not JPEG");
        if (length == 0)
            return Damaged(which + " is empty");
        // The first image starts the file; the offsets of the others count from the MP header.
        if ((i == 0) != (offset == 0))
            return Damaged(which + " has the offset " + std::to_string(offset));
        // headerOffset is the file offset just past the MPF name. For example, with a headerOffset
        // of 40, an entry offset of 1000 gives 1040.
        const MpoImage image{i == 0 ? 0 : headerOffset + offset, length};
        // Both are below 2^33, so the sum cannot overflow.
        if (image.offset + image.size > fileSize)
            return Damaged(which + " reaches past the end of the file");
        // The ranges are half-open, so [0,100) and [100,200) touch but do not overlap.
        for (const MpoImage& other : images)
            if (image.offset < other.offset + other.size && other.offset < image.offset + image.size)
                return Damaged(which + " overlaps another image");
        images.push_back(image);
    }
    return images;
}

Result<std::vector<MpoImage>> ReadMpoIndex(ByteSource& source, std::size_t wanted) {
    // This file size is passed on as the bound for every image's range.
    const std::uint64_t fileSize = source.Size();
    std::uint8_t two[2];
    if (source.Read(two, 2) != 2 || two[0] != kMarker || two[1] != kStartOfImage)
        return Error{"Not a JPEG file: no start-of-image marker", ErrorKind::WrongFormat};
    // Each segment read moves on by at least two bytes, so the walk ends at the end of the data.
    for (;;) {
        // A marker: 0xFF, any number of 0xFF fill bytes, then the marker's code. Anything else
        // here is damaged data, which the JPEG decoder judges; there is no index to find.
        std::uint8_t marker = 0;
        if (source.Read(&marker, 1) != 1 || marker != kMarker)
            return std::vector<MpoImage>{};
        do {
            if (source.Read(&marker, 1) != 1)
                return std::vector<MpoImage>{};
        } while (marker == kMarker);
        // An index is only looked for before the first scan; once image data starts, the walk
        // stops.
        if (marker == kStartOfScan || marker == kEndOfImage)
            return std::vector<MpoImage>{};
        if (StandsAlone(marker))
            continue;
        if (source.Read(two, 2) != 2)
            return std::vector<MpoImage>{};
        // The big-endian length counts its own two bytes, so anything below 2 cannot be valid.
        const std::size_t length = std::size_t(two[0]) << 8 | two[1];
        if (length < 2)
            return std::vector<MpoImage>{};
        const std::uint64_t bodyAt = source.Tell();
        const std::size_t bodySize = length - 2;
        // The body must be large enough to hold the 4-byte MPF name before it is read.
        if (marker == kApp2 && bodySize >= sizeof kMpfName) {
            std::vector<std::uint8_t> body(bodySize);
            // A short read near the end of the data gives a smaller `got`, and parsing then uses
            // only the bytes that arrived.
            const std::size_t got = source.Read(body.data(), bodySize);
            if (got >= sizeof kMpfName && std::memcmp(body.data(), kMpfName, sizeof kMpfName) == 0)
                return ParseMpoIndex(body.data() + sizeof kMpfName, got - sizeof kMpfName,
                                     bodyAt + sizeof kMpfName, fileSize, wanted);
        }
        // The seek skips from the body start whether or not the body was read, so APP2 segments
        // without the MPF name are passed over too.
        if (!source.Seek(bodyAt + bodySize))
            return std::vector<MpoImage>{};
    }
}
