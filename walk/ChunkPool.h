#pragma once

// The chunks that the read-ahead's streams are made of, and the pool they come from and
// go back to: one allocation per chunk size ever needed, however long the scan; and the
// count of the bytes the workers have written and the scan not yet read.

#include <atomic>
#include <cstddef>
#include <mutex>

namespace ahead {

// A task's first chunk is small (most parts handed over are), the rest large (fewer
// chunks to pass on a long stream). A part built on its worker says little: its first
// chunk is tiny, as hundreds of them may wait for the scan (most hold their End alone).
constexpr std::size_t kTinyChunk = 128;
constexpr std::size_t kSmallChunk = 4 * 1024;
constexpr std::size_t kLargeChunk = 32 * 1024;

// A chunk: this header, then its bytes (`bytes` in all, header included). One writer
// fills it and publishes how much is written (release); one reader reads up to that.
struct TChunk {
  std::atomic<std::size_t> committed{0};  // bytes written and readable
  std::atomic<TChunk*> next{nullptr};     // set once this one is complete
  TChunk* freeNext = nullptr;
  std::size_t bytes = 0;
  char* Data() { return reinterpret_cast<char*>(this + 1); }
  std::size_t Room() const { return bytes - sizeof(TChunk); }
};
static_assert(sizeof(TChunk) % 8 == 0);

// Frees a chain of chunks that never went back to a pool (a stream not read to its end).
void DeleteChunks(TChunk* first);

// Safe to use from every thread at once.
class TChunkPool {
 public:
  TChunkPool() = default;
  ~TChunkPool();
  TChunkPool(const TChunkPool&) = delete;
  TChunkPool& operator=(const TChunkPool&) = delete;

  // A clean chunk of `bytes` (a power of two from kTinyChunk to kLargeChunk), counted as
  // buffered until it is given back. Throws std::bad_alloc.
  TChunk* Take(std::size_t bytes);
  void Give(TChunk* chunk);
  // Bytes in the chunks taken and not given back; the most there ever were.
  std::ptrdiff_t Buffered() const { return FBuffered.load(std::memory_order_relaxed); }
  std::size_t Peak();

 private:
  static constexpr int kSizeClasses = 9;  // 128 bytes to 32 KiB
  static int SizeClass(std::size_t bytes);

  std::mutex FLock;
  TChunk* FFree[kSizeClasses] = {};  // by SizeClass
  std::atomic<std::ptrdiff_t> FBuffered{0};
  std::size_t FPeak = 0;  // under FLock
};

}  // namespace ahead
