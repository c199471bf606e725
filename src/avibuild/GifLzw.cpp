#include "avibuild/GifLzw.h"

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int kMaxCodes = 4096;

// Packs codes of varying width into bytes and the bytes into sub-blocks.
class CodeWriter {
  public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    void Put(unsigned code, int width) {
        bits_ |= static_cast<std::uint64_t>(code) << count_;
        count_ += width;
        while (count_ >= 8) {
            Byte(static_cast<std::uint8_t>(bits_));
            bits_ >>= 8;
            count_ -= 8;
        }
    }

    void Finish() {
        if (count_ > 0)
            Byte(static_cast<std::uint8_t>(bits_));
        if (blockAt_ != kNoBlock)
            out_[blockAt_] = static_cast<std::uint8_t>(blockLength_);
        out_.push_back(0);
    }

  private:
    static constexpr std::size_t kNoBlock = static_cast<std::size_t>(-1);

    void Byte(std::uint8_t b) {
        if (blockAt_ == kNoBlock || blockLength_ == 255) {
            if (blockAt_ != kNoBlock)
                out_[blockAt_] = 255;
            blockAt_ = out_.size();
            out_.push_back(0); // the length, set when the block is full or the data ends
            blockLength_ = 0;
        }
        out_.push_back(b);
        ++blockLength_;
    }

    std::vector<std::uint8_t>& out_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    std::size_t blockAt_ = kNoBlock;
    int blockLength_ = 0;
};

// The string table: a code for each (prefix code, next index) pair seen since the last clear,
// in an open-addressed hash table. 8192 slots keep it at most half full.
class StringTable {
  public:
    StringTable() { Clear(); }

    void Clear() { keys_.fill(kEmpty); }

    // The code of the pair, or -1.
    int Find(unsigned key, unsigned& slot) const {
        slot = Hash(key);
        while (keys_[slot] != kEmpty) {
            if (keys_[slot] == key)
                return codes_[slot];
            slot = (slot + 1) & (kSlots - 1);
        }
        return -1;
    }

    void Insert(unsigned slot, unsigned key, int code) {
        keys_[slot] = key;
        codes_[slot] = static_cast<std::uint16_t>(code);
    }

  private:
    static constexpr unsigned kSlots = 8192;
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static unsigned Hash(unsigned key) { return ((key * 2654435761u) >> 19) & (kSlots - 1); }

    std::array<std::uint32_t, kSlots> keys_;
    std::array<std::uint16_t, kSlots> codes_{};
};

} // namespace

void AppendGifImageData(const std::uint8_t* indexes, std::size_t count, int bitsPerIndex,
                        std::vector<std::uint8_t>& out) {
    const int minCodeSize = std::clamp(bitsPerIndex, 2, 8);
    const unsigned clearCode = 1u << minCodeSize;
    const unsigned endCode = clearCode + 1;
    out.push_back(static_cast<std::uint8_t>(minCodeSize));
    CodeWriter writer(out);
    auto table = std::make_unique<StringTable>();

    int width = minCodeSize + 1;
    unsigned next = endCode + 1;
    // A decoder adds a table entry for every code after the first following a clear, and widens
    // its codes once the next free code reaches 1 << width. The encoder adds its entry one code
    // earlier, when the string that follows is known, so it widens once the next free code has
    // passed 1 << width; both then read and write the same code widths.
    const auto added = [&] {
        ++next;
        if (next > (1u << width) && width < 12)
            ++width;
    };
    writer.Put(clearCode, width);
    if (count == 0) {
        writer.Put(endCode, width);
        writer.Finish();
        return;
    }
    unsigned prefix = indexes[0];
    for (std::size_t i = 1; i < count; ++i) {
        const unsigned key = (prefix << 8) | indexes[i];
        unsigned slot = 0;
        if (const int code = table->Find(key, slot); code >= 0) {
            prefix = static_cast<unsigned>(code);
            continue;
        }
        writer.Put(prefix, width);
        if (next >= kMaxCodes - 1) {
            // The table is full: start afresh rather than go on with stale strings.
            writer.Put(clearCode, width);
            table->Clear();
            width = minCodeSize + 1;
            next = endCode + 1;
        } else {
            table->Insert(slot, key, static_cast<int>(next));
            added();
        }
        prefix = indexes[i];
    }
    writer.Put(prefix, width);
    // The decoder adds an entry for this last code too before it reads the end code, which may
    // widen it.
    if (next < kMaxCodes)
        added();
    writer.Put(endCode, width);
    writer.Finish();
}
