#include "Kiv/core/BlockPool.h"

#include <atomic>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_BLOCK_POOL_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_BLOCK_POOL_POISON 1
#endif
#endif
#ifdef KIV_BLOCK_POOL_POISON
#include <sanitizer/asan_interface.h>
#define KIV_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KIV_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KIV_POISON(p, n) ((void)(p), (void)(n))
#define KIV_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Kiv::blockPool {

namespace {

constexpr std::size_t kClasses = kMaxBlock / kGrain;
static_assert(kMaxBlock % kGrain == 0 && kChunkBytes >= 2 * kMaxBlock);

struct FreeBlock {
  FreeBlock* next;
};

// A thread's lists, one per block size, and the rest of the chunk it carves from. Trivially
// destructible: a thread that ends leaves its blocks behind (they stay reachable through the
// chunk list below).
struct ThreadLists {
  FreeBlock* free[kClasses];
  char* carve;
  char* carveEnd;
  long inUse;
};
thread_local ThreadLists lists __attribute__((tls_model("initial-exec"))) = {};

// Every chunk ever carved, linked through its first bytes: for the count, and so that the memory
// stays reachable for a leak checker while blocks of it are on the lists. Pushed without a lock
// (nothing is ever taken off), so a process forked while another thread carves a chunk is not
// left with a held lock.
struct ChunkHeader {
  ChunkHeader* next;
};
constexpr std::size_t kChunkHeaderBytes = (sizeof(ChunkHeader) + kGrain - 1) / kGrain * kGrain;
std::atomic<ChunkHeader*> chunkList{nullptr};
std::atomic<std::size_t> chunkCount{0};

std::size_t classOf(std::size_t size) noexcept {
  return size == 0 ? 0 : (size - 1) / kGrain;
}

[[gnu::noinline]] void newChunk(ThreadLists& t) {
  // The rest of the old chunk is too small for this block; it goes to the lists of its size.
  if (std::size_t const rest = std::size_t(t.carveEnd - t.carve); rest >= kGrain) {
    auto* b = reinterpret_cast<FreeBlock*>(t.carve);
    std::size_t const cls = classOf(rest - rest % kGrain);
    KIV_UNPOISON(b, sizeof(FreeBlock));
    b->next = t.free[cls];
    KIV_POISON(b, sizeof(FreeBlock));
    t.free[cls] = b;
  }
  char* chunk = static_cast<char*>(::operator new(kChunkBytes));
  auto* header = reinterpret_cast<ChunkHeader*>(chunk);
  header->next = chunkList.load(std::memory_order_relaxed);
  while (!chunkList.compare_exchange_weak(header->next, header, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
  chunkCount.fetch_add(1, std::memory_order_relaxed);
  KIV_POISON(chunk + kChunkHeaderBytes, kChunkBytes - kChunkHeaderBytes);
  t.carve = chunk + kChunkHeaderBytes;
  t.carveEnd = chunk + kChunkBytes;
}

}  // namespace

void* take(std::size_t size) {
  if (size > kMaxBlock) return ::operator new(size);
  std::size_t const cls = classOf(size);
  ThreadLists& t = lists;
  void* block;
  if (FreeBlock* b = t.free[cls]) {
    KIV_UNPOISON(b, sizeof(FreeBlock));
    t.free[cls] = b->next;
    block = b;
  } else {
    std::size_t const bytes = (cls + 1) * kGrain;
    if (std::size_t(t.carveEnd - t.carve) < bytes) newChunk(t);
    block = t.carve;
    t.carve += bytes;
  }
  KIV_UNPOISON(block, (cls + 1) * kGrain);
  ++t.inUse;
  return block;
}

void give(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (size > kMaxBlock) {
    ::operator delete(block);
    return;
  }
  std::size_t const cls = classOf(size);
  ThreadLists& t = lists;
  auto* b = static_cast<FreeBlock*>(block);
  b->next = t.free[cls];
  t.free[cls] = b;
  --t.inUse;
  // The whole block, its link too: the pool unpoisons the link only while it reads it.
  KIV_POISON(b, (cls + 1) * kGrain);
}

std::size_t chunks() noexcept {
  return chunkCount.load(std::memory_order_relaxed);
}

long blocksInUse() noexcept {
  return lists.inUse;
}

}  // namespace Kiv::blockPool
