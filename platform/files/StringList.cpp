#include "StringList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {
constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << (64 - kOffsetBits)) - 1;
}  // namespace

std::string_view TStringList::Strings(int i) const {
  const std::uint64_t place = FItems[static_cast<std::size_t>(i)].place;
  return std::string_view(FText).substr(place & kOffsetMask, place >> kOffsetBits);
}

int TStringList::AddObject(std::string_view text, TObject* object) {
  const std::uint64_t offset = FText.size();
  if (text.size() > kMaxLength || offset + text.size() > kOffsetMask)
    throw std::length_error("TStringList: line too long");
  FText.append(text);
  FItems.push_back({offset | (std::uint64_t{text.size()} << kOffsetBits), object});
  return Count() - 1;
}

void TStringList::AppendLines(const TStringList& other, int begin, int end) {
  if (begin >= end) return;
  const Item* const from = other.FItems.data() + begin;
  const auto count = static_cast<std::size_t>(end - begin);
  const std::uint64_t first = from[0].place & kOffsetMask;
  std::uint64_t next = first;
  for (std::size_t k = 0; k < count; ++k) {
    if ((from[k].place & kOffsetMask) != next) {
      // Exchanged or deleted lines: one by one.
      for (int i = begin; i < end; ++i) AddObject(other.Strings(i), other.Objects(i));
      return;
    }
    next += from[k].place >> kOffsetBits;
  }
  const std::uint64_t offset = FText.size();
  if (offset + (next - first) > kOffsetMask) throw std::length_error("TStringList: line too long");
  FText.append(other.FText, first, next - first);
  // Each offset moves by the same amount; the lengths above it stay.
  const std::uint64_t shift = offset - first;
  if (FItems.capacity() - FItems.size() < count)
    FItems.reserve(std::max(FItems.size() + count, 2 * FItems.capacity()));
  for (std::size_t k = 0; k < count; ++k) FItems.push_back({from[k].place + shift, from[k].object});
}

std::size_t TStringList::TextBytes(int begin, int end) const {
  std::size_t bytes = 0;
  for (int i = begin; i < end; ++i)
    bytes += FItems[static_cast<std::size_t>(i)].place >> kOffsetBits;
  return bytes;
}

void TStringList::Exchange(int i, int j) {
  std::swap(FItems[static_cast<std::size_t>(i)], FItems[static_cast<std::size_t>(j)]);
}

void TStringList::Delete(int i) {
  // The text stays in the buffer until the list is cleared: lines are never rewritten.
  FItems.erase(FItems.begin() + i);
}

void TStringList::Clear() {
  FItems.clear();
  FText.clear();
}

namespace {

// A list reserved this large is about to be filled: its pages are made present in a few
// calls at once, on threads of their own, not faulted in one at a time as it fills (where
// the kernel cannot, or a thread does not start, the rest is left to those faults).
void Populate(const void* memory, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  constexpr std::size_t kThreadsAtMost = 8;
  if (bytes < kLarge) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(memory);
  // Only the pages wholly inside it: the bytes around it are the allocator's.
  const std::uintptr_t begin = (from + page - 1) / page * page;
  const std::uintptr_t end = (from + bytes) / page * page;
  if (end <= begin) return;
  const std::size_t pages = (end - begin) / page;
  const std::size_t pieces =
      std::min(kThreadsAtMost, std::max<std::size_t>(1, (end - begin) / kPiece));
  const auto populate = [&](std::size_t k) {
    const std::uintptr_t a = begin + pages * k / pieces * page;
    const std::uintptr_t b = begin + pages * (k + 1) / pieces * page;
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_POPULATE_WRITE);
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(pieces - 1);
    for (std::size_t k = 1; k < pieces; ++k) threads.emplace_back(populate, k);
  } catch (const std::exception&) {
    // Fewer threads: their pieces fault in as they are filled.
  }
  populate(0);
  for (std::thread& thread : threads) thread.join();
#else
  (void)memory;
  (void)bytes;
#endif
}

}  // namespace

void TStringList::Reserve(std::size_t lines, std::size_t textBytes) {
  FItems.reserve(lines);
  if (FText.empty() && textBytes > FText.capacity() && textBytes < 2 * FText.capacity()) {
    // Grown from its inline room, a text would get twice that room, and ShrinkToFit would
    // then allocate it again: made at its size instead.
    std::string room(textBytes, '\0');
    room.clear();
    FText.swap(room);
  } else {
    FText.reserve(textBytes);
  }
  Populate(FItems.data(), FItems.capacity() * sizeof(Item));
  Populate(FText.data(), FText.capacity());
}

void TStringList::Swap(TStringList& other) noexcept {
  FItems.swap(other.FItems);
  FText.swap(other.FText);
}

void TStringList::CopyFrom(const TStringList& other) {
  FItems.assign(other.FItems.begin(), other.FItems.end());
  FText.assign(other.FText);
}

void TStringList::ShrinkToFit() {
  FItems.shrink_to_fit();
  FText.shrink_to_fit();
}
