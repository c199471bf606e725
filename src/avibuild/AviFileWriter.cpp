#include "avibuild/AviFileWriter.h"

#include "avibuild/PartialFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

bool WriteFully(int fd, iovec* iov, int count) {
    while (count > 0) {
        ssize_t n = ::writev(fd, iov, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}

std::uint32_t Clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

constexpr char kCannotCreate[] = "the file could not be created";
constexpr char kNoStream[] = "no video stream";

} // namespace

Result<std::unique_ptr<AviFileWriter>> AviFileWriter::Create(const char* path,
                                                             const AviWriterLimits& limits) {
    if (path == nullptr || *path == '\0')
        return Error{kCannotCreate, ErrorKind::InvalidArgument};
    Result<PartialFile> created = CreatePartialFile(path);
    if (!created)
        return created.error();
    return std::unique_ptr<AviFileWriter>(
        new AviFileWriter(created->fd, limits, std::move(created->target), std::move(created->temporary)));
}

AviFileWriter::AviFileWriter(int fd, const AviWriterLimits& limits, std::string target, std::string temporary)
    : fd_(fd), limits_(limits), target_(std::move(target)), temporary_(std::move(temporary)) {
    limits_.maxSegments = std::max<std::uint32_t>(limits_.maxSegments, 1);
    buffer_.reserve(64 * 1024);
}

AviFileWriter::~AviFileWriter() {
    if (!finished_)
        (void)Finish();
}

void AviFileWriter::Append(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + size);
    pos_ += size;
}

std::uint64_t AviFileWriter::BeginList(std::uint32_t riffOrList, std::uint32_t type) {
    AppendU32(riffOrList);
    std::uint64_t sizeAt = pos_;
    AppendU32(0); // patched when the list ends
    AppendU32(type);
    return sizeAt;
}

bool AviFileWriter::Flush(const std::uint8_t* extra, std::size_t extraSize) {
    if (failed_)
        return false;
    static const std::uint8_t kPad = 0;
    iovec iov[3];
    int count = 0;
    if (!buffer_.empty())
        iov[count++] = {buffer_.data(), buffer_.size()};
    if (extraSize > 0) {
        iov[count++] = {const_cast<std::uint8_t*>(extra), extraSize};
        if (extraSize & 1)
            iov[count++] = {const_cast<std::uint8_t*>(&kPad), 1};
    }
    bool ok = WriteFully(fd_, iov, count);
    buffer_.clear();
    if (!ok) {
        Fail();
        return false;
    }
    // Every caller flushes at the end of a whole structure (headers, chunk, index).
    committed_ = pos_;
    return true;
}

bool AviFileWriter::Patch(std::uint64_t offset, const void* data, std::size_t size) {
    if (failed_)
        return false;
    auto p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fail();
            return false;
        }
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sets a size field among the bytes still in the buffer.
void AviFileWriter::SetBufferedU32(std::uint64_t offset, std::uint32_t value) {
    const std::uint64_t bufferAt = pos_ - buffer_.size();
    std::memcpy(&buffer_[offset - bufferAt], &value, 4);
}

bool AviFileWriter::PatchU32(std::uint64_t offset, std::uint32_t value) {
    return Patch(offset, &value, 4);
}

// Drops whatever was not completely written: the file is cut back to the end of the last whole
// chunk, so that the indexes written at the end describe exactly what is there.
void AviFileWriter::Fail() {
    if (systemError_ == 0)
        systemError_ = errno;
    failed_ = true;
    buffer_.clear();
    pos_ = committed_;
    if (::ftruncate(fd_, static_cast<off_t>(committed_)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(committed_), SEEK_SET) < 0) {
        // The file keeps whatever the failed write left; the indexes still describe only the
        // chunks known to be whole.
    }
    // Forget the chunks that did not reach the disk whole.
    const std::uint64_t moviAt = moviSizeAt_ + 4;
    while (!segmentIndex_.empty()) {
        const StdIndexEntry& e = segmentIndex_.back();
        const std::uint32_t size = e.size & ~kStdIndexNotKeyFrame;
        if (moviAt + e.offset + size + (size & 1) <= committed_)
            break;
        segmentIndex_.pop_back();
        if (segment_ == 0)
            idx1_.pop_back();
        --segmentFrames_;
        --totalFrames_;
    }
    // A segment whose RIFF and movi headers never reached the disk is gone as a whole.
    if (committed_ < moviAt + 4)
        segmentLost_ = true;
}

Error AviFileWriter::WriteError() const {
    return Error{"writing the file failed", ErrorKind::WriteFailed, systemError_};
}

void AviFileWriter::WriteHeaders(const AviStreamFormat* format) {
    const std::uint64_t riffAt = BeginList(FourCc("RIFF"), FourCc("AVI "));
    const std::uint64_t hdrlAt = BeginList(FourCc("LIST"), FourCc("hdrl"));

    AviMainHeader avih;
    // The file claims an index only once its idx1 is on disk (PlaceIdx1): readers that see the
    // flag look for the index right after the movi list and give up when something else is there.
    avih.flags = kAvifIsInterleaved | kAvifTrustCkType;
    if (format != nullptr) {
        avih.microSecPerFrame = 1000000u / format->rate;
        avih.streams = 1;
        avih.suggestedBufferSize = format->suggestedBufferSize;
        avih.width = static_cast<std::uint32_t>(format->width);
        avih.height = static_cast<std::uint32_t>(format->height);
    }
    AppendU32(FourCc("avih"));
    AppendU32(sizeof avih);
    avihAt_ = pos_;
    Append(&avih, sizeof avih);

    if (format != nullptr) {
        const std::uint64_t strlAt = BeginList(FourCc("LIST"), FourCc("strl"));
        AviStreamHeader strh;
        strh.type = FourCc("vids");
        strh.handler = format->handler;
        strh.scale = 1;
        strh.rate = format->rate;
        strh.suggestedBufferSize = format->suggestedBufferSize;
        // The rectangle fields are 16-bit in the file; wider frames saturate rather than wrap.
        strh.frameRight = static_cast<std::int16_t>(std::min(format->width, 32767));
        strh.frameBottom = static_cast<std::int16_t>(std::min(format->height, 32767));
        AppendU32(FourCc("strh"));
        AppendU32(sizeof strh);
        strhAt_ = pos_;
        strhLengthAt_ = pos_ + offsetof(AviStreamHeader, length);
        Append(&strh, sizeof strh);

        AppendU32(FourCc("strf"));
        AppendU32(static_cast<std::uint32_t>(format->format.size()));
        Append(format->format.data(), format->format.size());
        if (format->format.size() & 1)
            Append("", 1);

        SuperIndexHeader indx;
        indx.chunkId = chunkId_;
        AppendU32(FourCc("indx"));
        AppendU32(static_cast<std::uint32_t>(sizeof indx + limits_.maxSegments * sizeof(SuperIndexEntry)));
        indxAt_ = pos_;
        Append(&indx, sizeof indx);
        buffer_.resize(buffer_.size() + limits_.maxSegments * sizeof(SuperIndexEntry), 0);
        pos_ += limits_.maxSegments * sizeof(SuperIndexEntry);
        SetBufferedU32(strlAt, static_cast<std::uint32_t>(pos_ - strlAt - 4));

        const std::uint64_t odmlAt = BeginList(FourCc("LIST"), FourCc("odml"));
        AppendU32(FourCc("dmlh"));
        AppendU32(kDmlhSize);
        dmlhAt_ = pos_;
        buffer_.resize(buffer_.size() + kDmlhSize, 0);
        pos_ += kDmlhSize;
        SetBufferedU32(odmlAt, static_cast<std::uint32_t>(pos_ - odmlAt - 4));
    }
    SetBufferedU32(hdrlAt, static_cast<std::uint32_t>(pos_ - hdrlAt - 4));

    riffSizeAt_ = riffAt;
    segment_ = 0;
    moviSizeAt_ = BeginList(FourCc("LIST"), FourCc("movi"));
    headersWritten_ = true;
}

Result<void> AviFileWriter::BeginStream(const AviStreamFormat& format) {
    if (failed_)
        return WriteError();
    if (finished_ || headersWritten_ || format.rate == 0)
        return Error{kNoStream, ErrorKind::NotReady};
    chunkId_ = format.compressed ? FourCc("00dc") : FourCc("00db");
    rate_ = format.rate;
    if (format.maxSegments != 0)
        limits_.maxSegments = std::min(limits_.maxSegments, format.maxSegments);
    initialBufferSize_ = format.compressed ? 0 : format.suggestedBufferSize;
    hasStream_ = true;
    WriteHeaders(&format);
    if (!Flush())
        return WriteError();
    committed_ = pos_;
    return Success();
}

void AviFileWriter::BeginSegment(bool first) {
    if (!first)
        riffSizeAt_ = BeginList(FourCc("RIFF"), FourCc("AVIX"));
    moviSizeAt_ = BeginList(FourCc("LIST"), FourCc("movi"));
    ++segment_;
    segmentFrames_ = 0;
    segmentIndex_.clear();
    openRuns_.clear();
    indexedFrames_ = 0;
}

// Bytes the open segment's RIFF would hold after one more chunk of `chunkBytes` (header and pad
// included), counting the indexes still to come at its end.
std::uint64_t AviFileWriter::ProjectedSegmentBytes(std::size_t chunkBytes) const {
    const std::uint64_t frames = segmentFrames_ + 1ull;
    std::uint64_t bytes = pos_ - riffSizeAt_ + chunkBytes;
    bytes += 8 + sizeof(StdIndexHeader) + frames * sizeof(StdIndexEntry);
    if (segment_ == 0)
        bytes += 8 + frames * sizeof(Idx1Entry);
    return bytes;
}

Result<void> AviFileWriter::WriteChunk(const std::uint8_t* data, std::size_t size, bool keyFrame) {
    static const Error kTooLarge{"the file is too large", ErrorKind::TooLarge};
    if (!hasStream_ || finished_)
        return Error{kNoStream, ErrorKind::NotReady};
    if (failed_)
        return WriteError();
    if (size > std::numeric_limits<std::uint32_t>::max() / 2)
        return kTooLarge;
    const std::size_t chunkBytes = 8 + size + (size & 1);
    if (segmentFrames_ > 0 && ProjectedSegmentBytes(chunkBytes) > limits_.segmentBytes) {
        // Every segment needs a super index entry, the open one and the next.
        if (superIndex_.size() + 2 > limits_.maxSegments)
            return kTooLarge;
        if (!EndSegment())
            return WriteError();
        BeginSegment(false);
    }

    const std::uint64_t chunkAt = pos_;
    const std::uint64_t moviAt = moviSizeAt_ + 4;
    // The chunk goes to the file at once, in one system call with its header, straight from the
    // caller's memory: a frame reported written is in the file, and nothing is copied.
    AppendU32(chunkId_);
    AppendU32(static_cast<std::uint32_t>(size));
    pos_ += size + (size & 1);
    if (!Flush(data, size))
        return WriteError();

    StdIndexEntry ix;
    ix.offset = static_cast<std::uint32_t>(chunkAt + 8 - moviAt);
    ix.size = static_cast<std::uint32_t>(size) | (keyFrame ? 0 : kStdIndexNotKeyFrame);
    segmentIndex_.push_back(ix);
    if (segment_ == 0) {
        Idx1Entry e;
        e.chunkId = chunkId_;
        e.flags = keyFrame ? kAviIndexKeyFrame : 0;
        e.offset = static_cast<std::uint32_t>(chunkAt - moviAt);
        e.size = static_cast<std::uint32_t>(size);
        idx1_.push_back(e);
    }
    ++segmentFrames_;
    ++totalFrames_;
    largestChunk_ = std::max(largestChunk_, static_cast<std::uint32_t>(size));

    const std::uint32_t every = limits_.checkpointFrames != 0 ? limits_.checkpointFrames : rate_;
    if (++sinceCheckpoint_ >= every && Idx1CopyAffordable()) {
        sinceCheckpoint_ = 0;
        if (!Checkpoint())
            return WriteError();
    }
    return Success();
}

// In the first segment every checkpoint writes a new copy of the idx1, and the copy before it
// stays behind in the movi list as a JUNK chunk. Copies grow with the frame count, so with small
// chunks they could take more room than the frames; a checkpoint there waits until the copies
// left behind, the one about to be left too, stay within a sixteenth of the segment's movi bytes.
// For frames of a few tens of KiB that is every second for the first minutes of video, and for
// uncompressed frames of a screen's size always; a killed build loses more than its last second
// only past that.
bool AviFileWriter::Idx1CopyAffordable() const {
    if (segment_ != 0 || idx1At_ == 0)
        return true;
    const std::uint64_t moviBytes = pos_ - (moviSizeAt_ + 4);
    return (supersededIdx1Bytes_ + idx1Bytes_) * 16 <= moviBytes;
}

// Brings the sizes, the counts, the rates and the indexes on disk up to date with every chunk
// written so far.
bool AviFileWriter::Checkpoint() {
    if (!Flush() || !IndexOpenSegment())
        return false;
    if (segment_ != 0 || !hasStream_)
        return PatchSizes(pos_);
    // Readers that know only the classic index find it right after the movi list, so the first
    // segment's frames get an idx1 there; the next chunks follow it, and the next checkpoint's
    // movi list takes it in as JUNK. Until then the sizes on disk end the movi list before it.
    const std::uint64_t moviEnd = pos_;
    AppendIdx1();
    return Flush() && PatchSizes(moviEnd) && PlaceIdx1(moviEnd);
}

void AviFileWriter::AppendIdx1() {
    AppendU32(FourCc("idx1"));
    AppendU32(static_cast<std::uint32_t>(idx1_.size() * sizeof(Idx1Entry)));
    Append(idx1_.data(), idx1_.size() * sizeof(Idx1Entry));
}

// The idx1 at `at` (written, and the movi list's size on disk ending before it) becomes the
// file's index: the copy before it, now inside the movi list, is renamed JUNK so that readers
// walking the list skip it, and the main header claims an index.
bool AviFileWriter::PlaceIdx1(std::uint64_t at) {
    if (idx1At_ != 0) {
        if (!PatchU32(idx1At_, FourCc("JUNK")))
            return false;
        supersededIdx1Bytes_ += idx1Bytes_;
    }
    idx1At_ = at;
    idx1Bytes_ = 8 + idx1_.size() * sizeof(Idx1Entry);
    return SetIndexClaim(true);
}

bool AviFileWriter::SetIndexClaim(bool hasIndex) {
    const std::uint32_t flags = kAvifIsInterleaved | kAvifTrustCkType | (hasIndex ? kAvifHasIndex : 0);
    return PatchU32(avihAt_ + offsetof(AviMainHeader, flags), flags);
}

// Readers that go by the super index (most of them, once a file has one) find a segment's
// frames only through its index chunk, which is otherwise written when the segment ends. So at
// each checkpoint the frames of the open segment that no index chunk covers yet get one, in the
// movi list, with super index entries for it. To keep the entries few, the new chunk also covers
// the runs before it that are not longer than itself: run lengths then at least double from the
// newest run back, so a segment needs only a few entries, and each frame's entry is written again
// only a few times. When the segment ends, one index chunk for all of it replaces the runs.
bool AviFileWriter::IndexOpenSegment() {
    if (!hasStream_ || segmentFrames_ == indexedFrames_)
        return true;
    std::uint32_t first = indexedFrames_;
    std::size_t keep = openRuns_.size();
    while (keep > 0 && openRuns_[keep - 1].count <= segmentFrames_ - first)
        first = openRuns_[--keep].first;
    // The closed segments, the runs and, later, the next segment each need an entry.
    if (superIndex_.size() + keep + 2 > limits_.maxSegments)
        return true;
    openRuns_.resize(keep);

    IndexRun run;
    run.first = first;
    run.count = segmentFrames_ - first;
    run.entry.offset = pos_;
    run.entry.duration = run.count;
    StdIndexHeader ix;
    ix.entriesInUse = run.count;
    ix.chunkId = chunkId_;
    ix.baseOffset = moviSizeAt_ + 4;
    const auto bodySize = static_cast<std::uint32_t>(sizeof ix + run.count * sizeof(StdIndexEntry));
    run.entry.size = 8 + bodySize;
    AppendU32(FourCc("ix00"));
    AppendU32(bodySize);
    Append(&ix, sizeof ix);
    Append(segmentIndex_.data() + first, run.count * sizeof(StdIndexEntry));
    if (!Flush())
        return false;
    openRuns_.push_back(run);
    indexedFrames_ = segmentFrames_;

    std::vector<SuperIndexEntry> entries;
    for (const IndexRun& r : openRuns_)
        entries.push_back(r.entry);
    const std::uint64_t slotAt =
        indxAt_ + sizeof(SuperIndexHeader) + superIndex_.size() * sizeof(SuperIndexEntry);
    return Patch(slotAt, entries.data(), entries.size() * sizeof(SuperIndexEntry)) &&
           PatchU32(indxAt_ + offsetof(SuperIndexHeader, entriesInUse),
                    static_cast<std::uint32_t>(superIndex_.size() + entries.size()));
}

// Patches the open segment's RIFF size (up to the end of what is written), its movi size (up to
// `moviEnd`, before the idx1 that follows a closed first segment) and the frame counts: the first
// segment's in the main header, the whole file's in the stream header and the OpenDML header.
bool AviFileWriter::PatchSizes(std::uint64_t moviEnd) {
    const std::uint32_t firstFrames = segment_ == 0 ? segmentFrames_ : firstSegmentFrames_;
    if (!PatchU32(riffSizeAt_, Clamp32(pos_ - riffSizeAt_ - 4)) ||
        !PatchU32(moviSizeAt_, Clamp32(moviEnd - moviSizeAt_ - 4)))
        return false;
    if (!hasStream_)
        return true;
    return PatchU32(avihAt_ + offsetof(AviMainHeader, totalFrames), firstFrames) &&
           PatchU32(strhLengthAt_, totalFrames_) && PatchU32(dmlhAt_, totalFrames_) && PatchRates();
}

// The header fields that follow from the chunks: the suggested buffer size of the main and the
// stream header holds the largest chunk (readers size their read buffer by it), and the main
// header's data rate is that chunk at the frame rate, an upper bound of any second of video.
bool AviFileWriter::PatchRates() {
    if (largestChunk_ == 0)
        return true;
    const std::uint32_t buffer = std::max(largestChunk_, initialBufferSize_);
    return PatchU32(avihAt_ + offsetof(AviMainHeader, suggestedBufferSize), buffer) &&
           PatchU32(strhAt_ + offsetof(AviStreamHeader, suggestedBufferSize), buffer) &&
           PatchU32(avihAt_ + offsetof(AviMainHeader, maxBytesPerSec),
                    Clamp32(std::uint64_t(largestChunk_) * rate_));
}

// Closes the open segment: its standard index at the end of its movi list, the super index
// entry pointing there, the classic idx1 after the first segment's movi list, and the sizes.
bool AviFileWriter::EndSegment() {
    if (!Flush())
        return false;
    if (hasStream_ && segmentFrames_ > 0) {
        SuperIndexEntry entry;
        entry.offset = pos_;
        entry.duration = segmentFrames_;
        StdIndexHeader ix;
        ix.entriesInUse = segmentFrames_;
        ix.chunkId = chunkId_;
        ix.baseOffset = moviSizeAt_ + 4;
        const auto bodySize =
            static_cast<std::uint32_t>(sizeof ix + segmentIndex_.size() * sizeof(StdIndexEntry));
        entry.size = 8 + bodySize;
        AppendU32(FourCc("ix00"));
        AppendU32(bodySize);
        Append(&ix, sizeof ix);
        Append(segmentIndex_.data(), segmentIndex_.size() * sizeof(StdIndexEntry));
        const std::uint32_t slot = static_cast<std::uint32_t>(superIndex_.size());
        superIndex_.push_back(entry);
        if (!Flush())
            return false;
        // The entries of the open segment's runs give way to the one for the whole segment.
        std::vector<SuperIndexEntry> entries(std::max<std::size_t>(openRuns_.size(), 1));
        entries[0] = entry;
        if (!Patch(indxAt_ + sizeof(SuperIndexHeader) + slot * sizeof(SuperIndexEntry), entries.data(),
                   entries.size() * sizeof(SuperIndexEntry)) ||
            !PatchU32(indxAt_ + offsetof(SuperIndexHeader, entriesInUse), slot + 1))
            return false;
        openRuns_.clear();
        indexedFrames_ = 0;
    }
    const std::uint64_t moviEnd = pos_;
    if (segment_ != 0)
        return Flush() && PatchSizes(moviEnd);
    AppendIdx1();
    firstSegmentFrames_ = segmentFrames_;
    if (!Flush() || !PatchSizes(moviEnd) || !PlaceIdx1(moviEnd))
        return false;
    idx1_.clear();
    idx1_.shrink_to_fit();
    return true;
}

Result<void> AviFileWriter::Finish() {
    if (finished_)
        return failed_ ? Result<void>(WriteError()) : Success();
    finished_ = true;
    // After a failed write the file was cut back to its last whole chunk; writing the indexes
    // and sizes for what is there is still worth trying, so the failure flag is lifted for it.
    const bool failedBefore = failed_;
    failed_ = false;
    if (!headersWritten_) {
        WriteHeaders(nullptr);
        Flush();
    }
    bool ok = !failed_;
    if (ok && !segmentLost_) {
        ok = EndSegment();
        if (!ok) {
            // No room for the indexes: at least make the sizes cover the chunks on disk, which
            // needs no new space, so readers can still walk the movi list. An idx1 of an earlier
            // checkpoint is then inside that list and no longer the file's index.
            failed_ = false;
            if (segment_ == 0 && idx1At_ != 0 && hasStream_) {
                (void)PatchU32(idx1At_, FourCc("JUNK"));
                (void)SetIndexClaim(false);
            }
            PatchSizes(pos_);
        }
    }
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    failed_ = failed_ || failedBefore || !ok;
    // The new video replaces the target only when it holds frames and every write went in: a
    // build that wrote none leaves an existing file as it was and creates nothing, and one that
    // failed (a full disk) must not put a cut-off video in the place of a good one. Its frames
    // stay in the temporary file, which the caller names.
    if (totalFrames_ == 0) {
        ::unlink(temporary_.c_str());
    } else if (failed_) {
        kept_ = true;
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        if (systemError_ == 0)
            systemError_ = errno;
        failed_ = true;
        kept_ = true;
    }
    return failed_ ? Result<void>(WriteError()) : Success();
}
