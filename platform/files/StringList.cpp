#include "StringList.h"

#include <stdexcept>
#include <utility>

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

void TStringList::Reserve(std::size_t lines, std::size_t textBytes) {
  FItems.reserve(lines);
  FText.reserve(textBytes);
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
