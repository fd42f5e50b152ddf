// The block pool: blocks of one size do not overlap and are aligned, a block given back is taken
// again before new memory is carved, large requests go to the heap, and a block may be given on
// another thread than the one that took it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "Kiv/core/BlockPool.h"

namespace {

using namespace Kiv;

TEST(BlockPoolTest, BlocksAreAlignedDistinctAndReusedByTheirSize) {
  long const inUse = blockPool::blocksInUse();
  for (std::size_t size : {1u, 16u, 17u, 200u, 1024u}) {
    SCOPED_TRACE(size);
    // More than one chunk holds: the blocks of several chunks stay apart.
    std::size_t const n = 2 * blockPool::kChunkBytes / size + 2;
    std::vector<unsigned char*> blocks;
    for (std::size_t i = 0; i < n; ++i) {
      auto* b = static_cast<unsigned char*>(blockPool::take(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % blockPool::kGrain, 0u);
      std::memset(b, int(i & 0xff), size);
      blocks.push_back(b);
    }
    EXPECT_EQ(blockPool::blocksInUse(), inUse + long(n));
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(blocks[i][0], i & 0xff);
      ASSERT_EQ(blocks[i][size - 1], i & 0xff);
    }
    std::size_t const chunks = blockPool::chunks();
    blockPool::give(blocks[n / 2], size);
    EXPECT_EQ(blockPool::take(size), blocks[n / 2]);
    for (unsigned char* b : blocks) blockPool::give(b, size);
    EXPECT_EQ(blockPool::blocksInUse(), inUse);
    // Taking them all again carves nothing new.
    std::set<void*> again;
    for (std::size_t i = 0; i < n; ++i) again.insert(blockPool::take(size));
    EXPECT_EQ(again, std::set<void*>(blocks.begin(), blocks.end()));
    EXPECT_EQ(blockPool::chunks(), chunks);
    for (void* b : again) blockPool::give(b, size);
  }
}

TEST(BlockPoolTest, LargeBlocksComeFromTheHeap) {
  long const inUse = blockPool::blocksInUse();
  std::size_t const chunks = blockPool::chunks();
  void* b = blockPool::take(blockPool::kMaxBlock + 1);
  std::memset(b, 1, blockPool::kMaxBlock + 1);
  EXPECT_EQ(blockPool::blocksInUse(), inUse);
  EXPECT_EQ(blockPool::chunks(), chunks);
  blockPool::give(b, blockPool::kMaxBlock + 1);
}

TEST(BlockPoolTest, ABlockGivenOnAnotherThreadServesThatThread) {
  long const inUse = blockPool::blocksInUse();
  void* b = blockPool::take(64);
  std::memset(b, 7, 64);
  void* takenThere = nullptr;
  long countThere = 0;
  std::thread([&] {
    blockPool::give(b, 64);
    takenThere = blockPool::take(64);
    std::memset(takenThere, 8, 64);
    countThere = blockPool::blocksInUse();
    blockPool::give(takenThere, 64);
  }).join();
  EXPECT_EQ(takenThere, b);
  EXPECT_EQ(countThere, 0);
  // Here it is still counted as taken: it was given back on the other thread.
  EXPECT_EQ(blockPool::blocksInUse(), inUse + 1);
}

}  // namespace
