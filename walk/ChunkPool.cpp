/*
 * Recycles chunks through one free list per size class: Give pushes a chunk on its list, and Take
 * pops one or allocates when that list is empty. One lock guards the lists and the peak.
 */
#include "ChunkPool.h"

#include <algorithm>
#include <new>

namespace ahead {

namespace {

TChunk* AllocateChunk(std::size_t bytes) {
  auto* chunk = new (::operator new(bytes)) TChunk;
  chunk->bytes = bytes;
  return chunk;
}
void DeleteChunk(TChunk* chunk) {
  // Placement new built the header inside raw storage, so it is destroyed by hand before the
  // storage is freed.
  chunk->~TChunk();
  ::operator delete(chunk);
}

}  // namespace

void DeleteChunks(TChunk* first) {
  for (TChunk* c = first; c;) {
    TChunk* next = c->next.load();
    DeleteChunk(c);
    c = next;
  }
}

TChunkPool::~TChunkPool() {
  for (TChunk* list : FFree) {
    while (list) {
      TChunk* next = list->freeNext;
      DeleteChunk(list);
      list = next;
    }
  }
}

// Rounds up to the nearest class: 4096 gives 5, as 128 << 5 is 4096; 32 KiB gives 8, the last
// index of FFree.
int TChunkPool::SizeClass(std::size_t bytes) {
  int k = 0;
  while ((kTinyChunk << k) < bytes) ++k;
  return k;
}

TChunk* TChunkPool::Take(std::size_t bytes) {
  TChunk* chunk = nullptr;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // fetch_add returns the old count, so the bytes are added again for the peak.
    const std::ptrdiff_t buffered = FBuffered.fetch_add(static_cast<std::ptrdiff_t>(bytes)) +
                                    static_cast<std::ptrdiff_t>(bytes);
    FPeak = std::max(FPeak, static_cast<std::size_t>(buffered));
    TChunk*& free = FFree[SizeClass(bytes)];
    if (free) {
      chunk = free;
      free = chunk->freeNext;
    }
  }
  // Allocates after the lock is released, so other threads need not wait for it.
  if (!chunk) return AllocateChunk(bytes);
  chunk->committed.store(0, std::memory_order_relaxed);
  chunk->next.store(nullptr, std::memory_order_relaxed);
  chunk->freeNext = nullptr;
  return chunk;
}

void TChunkPool::Give(TChunk* chunk) {
  std::lock_guard<std::mutex> lock(FLock);
  FBuffered.fetch_sub(static_cast<std::ptrdiff_t>(chunk->bytes));
  TChunk*& free = FFree[SizeClass(chunk->bytes)];
  chunk->freeNext = free;
  free = chunk;
}

std::size_t TChunkPool::Peak() {
  std::lock_guard<std::mutex> lock(FLock);
  return FPeak;
}

}  // namespace ahead
