// The allocator of the per-element arrays: small blocks come from operator new, large ones are
// mappings of their own aligned to 2 MiB; growing a vector across the boundary keeps its values.
#include "progress/LargeBlockAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>

namespace {

const std::size_t kHugePage = std::size_t(2) << 20;

TEST(LargeBlockAllocator, VectorsKeepTheirValuesAcrossTheLargeBlockSize)
{
    LargeVector<std::uint32_t> values;
    const std::uint32_t count = 3 * kHugePage / sizeof(std::uint32_t);   // ends in a 6 MiB block
    for (std::uint32_t i = 0; i < count; ++i)
        values.push_back(i * 2654435761u);
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(i * 2654435761u, values[i]) << "entry " << i;
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(9u * 2654435761u, values[9]);
}

TEST(LargeBlockAllocator, LargeBlocksAreAlignedToHugePages)
{
    LargeBlockAllocator<char> allocator;
    for (std::size_t bytes : {kHugePage, kHugePage + 1, 5 * kHugePage - 3})
    {
        char* block = allocator.allocate(bytes);
        EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(block) % kHugePage) << bytes << " bytes";
        block[0] = 1;
        block[bytes - 1] = 2;   // the whole block is writable
        allocator.deallocate(block, bytes);
    }
}

TEST(LargeBlockAllocator, ImpossibleSizesThrowBadAlloc)
{
    LargeBlockAllocator<std::uint64_t> allocator;
    EXPECT_THROW(allocator.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
    EXPECT_THROW(allocator.allocate(std::numeric_limits<std::size_t>::max() / 8 - 1), std::bad_alloc);
}

} // namespace
