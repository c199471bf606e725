#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/DibHandle.h"
#include "image/PictureHeap.h"

namespace {

constexpr std::size_t kLarge = kPooledBlockBytes + 12345;

bool AllBytes(const DibHandle& block, std::size_t from, std::size_t to, std::uint8_t value) {
    for (std::size_t i = from; i < to; ++i)
        if (block.Data()[i] != value)
            return false;
    return true;
}

} // namespace

// A freed large block serves the next block of its size, cleared when a cleared one is asked for,
// as is whatever the heap hands out.
TEST(PictureHeap, ReusesAFreedBlockOfTheSameSize) {
    const std::uint8_t* first = nullptr;
    {
        DibHandle a = DibHandle::Allocate(kLarge, false);
        ASSERT_TRUE(a);
        first = a.Data();
        std::memset(a.Data(), 0x5A, a.Size());
    }
    DibHandle again = DibHandle::Allocate(kLarge, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.Data(), first);
    EXPECT_TRUE(AllBytes(again, 0, again.Size(), 0));

    // A block of another size does not take it.
    DibHandle other = DibHandle::Allocate(kLarge + 3 * 4096, true);
    EXPECT_NE(other.Data(), first);
}

// However many blocks of however many sizes are freed, what the heap keeps stays bounded, so a
// long build holds no more than a short one.
TEST(PictureHeap, KeepsNoMoreThanItsLimit) {
    std::vector<DibHandle> blocks;
    for (int i = 0; i < 40; ++i)
        blocks.push_back(DibHandle::Allocate(kPooledBlockBytes + static_cast<std::size_t>(i) * 40000, false));
    blocks.clear();
    EXPECT_GT(KeptPictureBlockBytes(), 0u);
    EXPECT_LE(KeptPictureBlockBytes(), kKeptBytesLimit);
}

// Resizing keeps the first bytes and zeroes what is grown, across the line between blocks the C
// library makes and blocks of the picture heap, both ways.
TEST(PictureHeap, ResizeKeepsContentsAcrossBlockKinds) {
    struct Case {
        const char* name;
        std::size_t from, to;
    } cases[] = {
        {"small to small", 100, 5000},           {"small to large", 5000, kLarge},
        {"large within its pages", kLarge, kLarge + 100}, {"large to larger", kLarge, 3 * kLarge},
        {"large to small", kLarge, 300},         {"shrink large", 3 * kLarge, kLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibHandle block = DibHandle::Allocate(c.from, false);
        ASSERT_TRUE(block);
        for (std::size_t i = 0; i < c.from; ++i)
            block.Data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
        ASSERT_TRUE(block.Resize(c.to));
        ASSERT_EQ(block.Size(), c.to);
        const std::size_t kept = c.from < c.to ? c.from : c.to;
        bool same = true;
        for (std::size_t i = 0; i < kept && same; ++i)
            same = block.Data()[i] == static_cast<std::uint8_t>(i * 7 + 1);
        EXPECT_TRUE(same);
        EXPECT_TRUE(AllBytes(block, kept, c.to, 0));
    }
    // A handle emptied by Reset grows like a new one.
    DibHandle emptied = DibHandle::Allocate(kLarge);
    emptied.Reset();
    ASSERT_TRUE(emptied.Resize(1000));
    EXPECT_TRUE(AllBytes(emptied, 0, 1000, 0));
}
