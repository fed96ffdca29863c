#include "StringList.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {
constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::uint64_t kMaxLength = (std::uint64_t{1} << (64 - kOffsetBits)) - 1;
// A place at or above kTakenBase is in a buffer taken over: its index above kInnerBits,
// the offset in it below. Below kTakenBase it is an offset into FText.
constexpr std::uint64_t kTakenBase = std::uint64_t{1} << (kOffsetBits - 1);
constexpr std::uint64_t kInnerBits = 24;
constexpr std::uint64_t kInnerMask = (std::uint64_t{1} << kInnerBits) - 1;
constexpr std::size_t kTakenAtMost = std::size_t{1} << (kOffsetBits - 1 - kInnerBits);
}  // namespace

std::string_view TStringList::Text(std::uint64_t place) const {
  const std::uint64_t offset = place & kOffsetMask;
  const std::size_t length = place >> kOffsetBits;
  if (offset < kTakenBase) return std::string_view(FText.data() + offset, length);
  const std::uint64_t at = offset - kTakenBase;
  return std::string_view((*FTaken)[at >> kInnerBits].data() + (at & kInnerMask), length);
}

std::string_view TStringList::Strings(int i) const {
  return Text(FItems[static_cast<std::size_t>(i)].place);
}

int TStringList::AddObject(std::string_view text, TObject* object) {
  const std::uint64_t offset = FText.size();
  if (text.size() > kMaxLength || offset + text.size() >= kTakenBase)
    throw std::length_error("TStringList: line too long");
  FText.append(text);
  // Tested where the push tests it again, so that the two tests are one.
  if (FItems.size() == FItems.capacity()) [[unlikely]]
    Grow();
  FItems.push_back({offset | (std::uint64_t{text.size()} << kOffsetBits), object});
  return Count() - 1;
}

void TStringList::AppendLines(const TStringList& other, int begin, int end) {
  if (begin >= end) return;
  const Item* const from = other.FItems.data() + begin;
  const auto count = static_cast<std::size_t>(end - begin);
  const std::uint64_t first = from[0].place & kOffsetMask;
  std::uint64_t next = first;
  bool oneBlock = true;
  for (std::size_t k = 0; k < count && oneBlock; ++k) {
    oneBlock = (from[k].place & kOffsetMask) == next;
    next += from[k].place >> kOffsetBits;
  }
  if (!oneBlock || next > other.FText.size()) {
    // Exchanged or deleted lines, or texts taken over from another list: one by one.
    for (int i = begin; i < end; ++i) AddObject(other.Strings(i), other.Objects(i));
    return;
  }
  const std::uint64_t offset = FText.size();
  if (offset + (next - first) >= kTakenBase) throw std::length_error("TStringList: line too long");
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
  FTaken.reset();
}

std::size_t TStringList::ReservedBytes() const {
  std::size_t bytes = FItems.capacity() * sizeof(Item) + FText.capacity();
  if (FTaken)
    for (const std::string& text : *FTaken) bytes += text.capacity();
  return bytes;
}

namespace {

// A list reserved this large is about to be filled: its pages are made present at once,
// not faulted in one at a time as it fills.
void Populate(const void* memory, std::size_t bytes) {
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  if (bytes >= kLarge) MakePresent(memory, bytes);
}

}  // namespace

void TStringList::Grow() {
  // Doubled, as the vector would be; but a large list gets its new room made present
  // before its lines are copied in, rather than faulted in by the copy and then by the
  // lines after it one page at a time (as much as the copy fills and half as much again,
  // so that a list that stops growing soon holds little memory it does not use), and
  // its text's room doubled with it, ahead of the lines to come.
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  const std::size_t lines = std::max<std::size_t>(2 * FItems.capacity(), 1);
  if (lines * sizeof(Item) < kLarge) {
    FItems.reserve(lines);
    return;
  }
  decltype(FItems) items;
  items.reserve(lines);
  Populate(items.data(), FItems.size() / 2 * 3 * sizeof(Item));
  items.assign(FItems.begin(), FItems.end());
  FItems.swap(items);
  if (FText.capacity() < 2 * FText.size()) {
    std::string text;
    text.reserve(2 * FText.size());
    Populate(text.data(), FText.size() / 2 * 3);
    text.append(FText);
    FText.swap(text);
  }
}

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

void TStringList::ReserveApart(std::size_t lines, std::size_t textBytes) {
  if (FItems.empty()) {
    // Made apart now, at least so large that it goes apart: it is given back whole.
    decltype(FItems) items;
    {
      const TApartScope apart;
      items.reserve(std::max(lines, (kApartBytes + sizeof(Item) - 1) / sizeof(Item)));
    }
    FItems.swap(items);
  }
  Reserve(lines, textBytes);
}

void TStringList::Swap(TStringList& other) noexcept {
  FItems.swap(other.FItems);
  FText.swap(other.FText);
  FTaken.swap(other.FTaken);
}

void TStringList::CopyFrom(const TStringList& other) {
  std::unique_ptr<std::vector<std::string>> taken;
  if (other.FTaken) taken = std::make_unique<std::vector<std::string>>(*other.FTaken);
  FItems.assign(other.FItems.begin(), other.FItems.end());
  FText.assign(other.FText);
  FTaken = std::move(taken);
}

void TStringList::ShrinkToFit() {
  FItems.shrink_to_fit();
  ShrinkTextToFit();
}

void TStringList::ShrinkTextToFit() {
  FText.shrink_to_fit();
  if (FTaken)
    for (std::string& text : *FTaken) text.shrink_to_fit();
}

void TStringList::BorrowText(std::string& room) {
  if (!FText.empty()) return;
  room.clear();
  FText.swap(room);
}

void TStringList::ShrinkTextToFit(std::string& room) {
  if (FText.capacity() > FText.size()) {
    std::string fit(FText);  // a copy holds only its text
    FText.swap(fit);
    fit.clear();
    room.swap(fit);
  }
  ShrinkTextToFit();
}

void TStringList::TakeRuns(const TRun* runs, std::size_t count) {
  // Each list once: the one of most text gives this list its own buffer, the others are
  // taken over as they stand, each moving its lines' places by its own amount.
  struct TSource {
    TStringList* list;
    std::uint64_t shift;
  };
  std::vector<TSource> sources;
  std::vector<std::size_t> sourceOf(count);
  std::unordered_map<const TStringList*, std::size_t> known;
  std::size_t lines = 0;
  for (std::size_t r = 0; r < count; ++r) {
    lines += static_cast<std::size_t>(runs[r].End - runs[r].Begin);
    const auto [at, added] = known.emplace(runs[r].From, sources.size());
    if (added) sources.push_back({runs[r].From, 0});
    sourceOf[r] = at->second;
  }
  if (sources.empty()) return;
  std::size_t largest = 0;
  for (std::size_t k = 1; k < sources.size(); ++k)
    if (sources[k].list->FText.size() > sources[largest].list->FText.size()) largest = k;
  // Only a plain buffer, small enough for its offsets to fit beside its index, is taken;
  // otherwise every text is copied.
  bool copy = sources.size() > kTakenAtMost || sources[largest].list->FTaken;
  for (std::size_t k = 0; k < sources.size() && !copy; ++k)
    copy = k != largest && (sources[k].list->FTaken || sources[k].list->FText.size() > kInnerMask);
  if (copy) {
    std::size_t text = 0;
    for (std::size_t r = 0; r < count; ++r)
      text += runs[r].From->TextBytes(runs[r].Begin, runs[r].End);
    Reserve(lines, text);
    for (std::size_t r = 0; r < count; ++r) AppendLines(*runs[r].From, runs[r].Begin, runs[r].End);
  } else {
    auto taken = std::make_unique<std::vector<std::string>>();
    taken->reserve(sources.size() - 1);
    FItems.reserve(lines);
    Populate(FItems.data(), FItems.capacity() * sizeof(Item));
    // Nothing below throws.
    for (std::size_t k = 0; k < sources.size(); ++k) {
      if (k == largest) continue;
      sources[k].shift = kTakenBase + (std::uint64_t{taken->size()} << kInnerBits);
      taken->push_back(std::move(sources[k].list->FText));
    }
    FText = std::move(sources[largest].list->FText);
    for (std::size_t r = 0; r < count; ++r) {
      const std::uint64_t shift = sources[sourceOf[r]].shift;
      const Item* from = runs[r].From->FItems.data();
      for (int i = runs[r].Begin; i < runs[r].End; ++i)
        FItems.push_back({from[i].place + shift, from[i].object});
    }
    if (!taken->empty()) FTaken = std::move(taken);
  }
  for (const TSource& source : sources) {
    decltype(FItems)().swap(source.list->FItems);
    std::string().swap(source.list->FText);
    source.list->FTaken.reset();
  }
}
