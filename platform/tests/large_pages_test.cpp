#include "large_pages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

namespace kesu::platform {
namespace {

TEST(LargePagesTest, BlocksOfEverySizeHoldTheirBytes) {
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{1}, std::size_t{4096}, (std::size_t{2} << 20) - 1,
        std::size_t{2} << 20, (std::size_t{8} << 20) - 1, std::size_t{8} << 20,
        (std::size_t{9} << 20) + 3}) {
    auto* block = static_cast<std::uint8_t*>(allocate_large_table(bytes));
    ASSERT_NE(block, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u) << bytes;
    // Large tables are mapped on huge-page boundaries.
    if (bytes >= (std::size_t{8} << 20)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::size_t{2} << 20), 0u) << bytes;
    }
    for (std::size_t i = 0; i < bytes; i += 4093) block[i] = static_cast<std::uint8_t>(i);
    for (std::size_t i = 0; i < bytes; i += 4093) EXPECT_EQ(block[i], static_cast<std::uint8_t>(i));
    free_large_table(block, bytes);
  }
}

TEST(LargePagesTest, SizesNearTheAddressSpaceAreRefused) {
  // Rounding up to whole huge pages must not wrap around to a small block.
  for (const std::size_t bytes : {static_cast<std::size_t>(-1), static_cast<std::size_t>(-1) - 4096})
    EXPECT_THROW(allocate_large_table(bytes), std::bad_alloc) << bytes;
}

TEST(LargePagesTest, ContainersGrowOverTheAllocator) {
  std::vector<std::uint64_t, LargeTableAllocator<std::uint64_t>> values;
  for (std::uint64_t i = 0; i < 1'000'000; ++i) values.push_back(i);
  EXPECT_EQ(std::accumulate(values.begin(), values.end(), std::uint64_t{0}),
            std::uint64_t{999'999} * 1'000'000 / 2);
}

// A block keeps its bytes where they are through moves and a shrink, and
// frees what it took whatever size it was shrunk to (the sanitizer build
// tells a wrong free).
TEST(LargePagesTest, ByteBlocksMoveAndShrinkInPlace) {
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{100}, (std::size_t{9} << 20) + 3}) {
    ByteBlock block(bytes);
    ASSERT_EQ(block.size(), bytes);
    for (std::size_t i = 0; i < bytes; i += 4093) block.data()[i] = static_cast<std::uint8_t>(i);
    const std::uint8_t* const data = block.data();
    ByteBlock moved(std::move(block));
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(block.data(), nullptr);
    ByteBlock assigned(16);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.data(), data);
    assigned.shrink(bytes / 2);
    EXPECT_EQ(assigned.size(), bytes / 2);
    assigned.shrink(bytes);
    EXPECT_EQ(assigned.size(), bytes / 2);
    EXPECT_EQ(assigned.span().data(), data);
    for (std::size_t i = 0; i < bytes / 2; i += 4093)
      EXPECT_EQ(assigned.data()[i], static_cast<std::uint8_t>(i));
  }
}

}  // namespace
}  // namespace kesu::platform
