// A long-running server announces its Status to every follower that connects, and drops the
// follower's log when it goes. The heap must not keep a trace of each follower: the blocks one
// announcement makes stay the same however many came before, the blocks still held after the log
// went do not grow, and the adapters (a few objects per entity) take their blocks from the block
// pool, so an announcement makes far fewer heap blocks than it binds adapters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "HwEpoch/replication/AttrLog.h"
#include "Kiv/attrlog/Connection.h"
#include "Kiv/core/BlockPool.h"
#include "support/SampleStatus.h"

namespace {
std::atomic<long> heapBlocksMade{0};
std::atomic<long> heapBlocksFreed{0};
}  // namespace

void* operator new(std::size_t n) {
  heapBlocksMade.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (p) heapBlocksFreed.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  if (p) heapBlocksFreed.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

namespace {

using HwEpoch::Status;

using HwEpochSample::statusWithCards;

struct Cycle {
  long made = 0;       // heap blocks made from the connection to the drop of its log
  long held = 0;       // heap blocks held after the drop (made minus freed, since the start)
  long poolInUse = 0;  // pool blocks still in use after the drop
  std::size_t adapters = 0;
  std::size_t bytes = 0;
};

// A follower connects: a new log on a memory pair that the far end drains, the Status bound and
// announced whole, then unbound and the log and connection dropped.
Cycle announceOnce(Status& status) {
  Cycle c;
  long const made = heapBlocksMade.load();
  {
    auto [near, far] = Kiv::MemoryConnection::pair(65536, 65536);
    Kiv::Ptr<Kiv::NboAttrLog> log = new Kiv::NboAttrLog(near);
    auto drain = [&c, far = far] {
      c.bytes += far->received().size();
      far->consume(far->received().size());
    };
    status.kivNboAttrLogSaIs(Kiv::StreamAdapter::kLive, log->out(), nullptr)->doSerializeOrphan();
    drain();
    while (log->resumeFlowOuts()) drain();
    drain();
    c.adapters = log->demuxer().reactorCount();
    status.kivNboAttrLogSaDel(log->out());
  }
  c.made = heapBlocksMade.load() - made;
  c.held = heapBlocksMade.load() - heapBlocksFreed.load();
  c.poolInUse = Kiv::blockPool::blocksInUse();
  return c;
}

TEST(AnnounceHeapTest, EveryFollowerMakesAndLeavesTheSameHeapBlocks) {
  Status::Ptr const status = statusWithCards(200);
  long const poolBefore = Kiv::blockPool::blocksInUse();
  std::vector<Cycle> cycles;
  for (int i = 0; i < 30; ++i) cycles.push_back(announceOnce(*status));
  std::size_t const chunksAfterWarmUp = Kiv::blockPool::chunks();
  for (int i = 0; i < 10; ++i) cycles.push_back(announceOnce(*status));

  // 1 Status, its 5 features, 200 cards with 5 features each.
  ASSERT_EQ(cycles[0].adapters, 1u + 5 + 200 + 200 * 5);
  // The first announcement fills the pool (and the process's first-use caches); from the second
  // on, each one is alike.
  for (std::size_t i = 2; i < cycles.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cycles[i].bytes, cycles[1].bytes);
    EXPECT_EQ(cycles[i].made, cycles[1].made);
    EXPECT_EQ(cycles[i].held, cycles[1].held);
    EXPECT_EQ(cycles[i].poolInUse, poolBefore);
  }
  EXPECT_EQ(cycles[1].poolInUse, poolBefore);
  // The pool took no new chunk after the first rounds: the blocks of the last follower serve the
  // next.
  EXPECT_EQ(Kiv::blockPool::chunks(), chunksAfterWarmUp);
  // An adapter, its reactors and its flow-out make no heap block of their own: what the heap
  // still sees (the log, its buffers and tables) is a small fraction of the adapters bound.
  EXPECT_LT(double(cycles.back().made), 0.1 * double(cycles.back().adapters));
}

}  // namespace
