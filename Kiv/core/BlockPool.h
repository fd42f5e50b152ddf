// Blocks for the small counted objects that come and go by the hundred thousand: the attribute
// log's adapters, their reactors and flow-outs (a log bound to a large tree makes a few of them
// per entity, and drops them all when its follower goes).
//
// Made and dropped through the general heap, such objects leave it fragmented: a long-running
// server that binds and unbinds a large tree for each follower slows down with every follower,
// its heap and object counts flat. The pool instead carves blocks of a few sizes (multiples of
// `kGrain` up to `kMaxBlock` bytes; larger requests go to the heap) out of large chunks and keeps
// each freed block on a list of its size for the next object of that size, so taking and giving
// a block is a list operation and the heap sees one allocation per chunk.
//
// The pool keeps what it carved: after the largest tree the process ever bound, binding it again
// takes no new memory (the resident size stays flat), and none goes back to the system.
//
// Threads: each thread has its own lists and carves its own chunks; a block given on another
// thread than the one that took it joins the giving thread's list (the memory changes hands, no
// lock is needed). Under AddressSanitizer a block on a list is poisoned, so a use after its
// object went is reported as it is for heap memory.
//
//   class Widget : public Kiv::PtrInterface {
//    public:
//     static void* operator new(std::size_t size) { return Kiv::blockPool::take(size); }
//     static void operator delete(void* p, std::size_t size) noexcept {
//       Kiv::blockPool::give(p, size);
//     }
//   };
#pragma once

#include <cstddef>

namespace Kiv::blockPool {

inline constexpr std::size_t kGrain = 16;
inline constexpr std::size_t kMaxBlock = 1024;
inline constexpr std::size_t kChunkBytes = 64 * 1024;

// A block of at least `size` bytes, aligned to `kGrain`; `std::bad_alloc` when no chunk can be
// had.
void* take(std::size_t size);
// Gives back a block taken with the same `size`.
void give(void* block, std::size_t size) noexcept;

// The pool's counts: the chunks carved (all threads), and the blocks taken and not given back on
// the calling thread (a block given on another thread counts there).
std::size_t chunks() noexcept;
long blocksInUse() noexcept;

}  // namespace Kiv::blockPool
