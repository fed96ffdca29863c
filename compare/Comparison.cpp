/*
 * Pairs the entries of two directory trees, one folder at a time, and turns the differences into
 * chart lines and a summary. FPlaces is a stack of list pairs with their path; its first place is
 * the pair of roots and stays. Open pushes a place, Up and Top drop places, and after each such
 * move Match rebuilds FEntries from the last place. The growth functions and BuildLines only read
 * that state.
 */
#include "Comparison.h"

#include <string_view>
#include <unordered_map>

namespace {

TSize Side(const TDirectoryData* entry, TSpaceDisplay display) {
  return entry ? EntryValue(*entry, display) : 0;
}

TSize Total(const TDirectoryList* list, TSpaceDisplay display) {
  return list ? ListTotal(*list, display) : 0;
}

}  // namespace

TSize TCompareEntry::Growth(TSpaceDisplay display) const {
  // Both sides lie in 0..2^63-1: the difference cannot overflow.
  return Side(New, display) - Side(Old, display);
}

bool TCompareEntry::Folder() const {
  return (New && New->SubList()) || (Old && Old->SubList());
}

TComparison::TComparison(const TDirectoryList& newRoot, const TDirectoryList& oldRoot) {
  // Match reads FPlaces.back(), so the first place must be there before it runs.
  FPlaces.push_back({&newRoot, &oldRoot, newRoot.Path()});
  Match();
}

TSize TComparison::Growth(TSpaceDisplay display) const {
  return Total(NewList(), display) - Total(OldList(), display);
}

void TComparison::Match() {
  FEntries.clear();
  const TDirectoryList* newList = NewList();
  const TDirectoryList* oldList = OldList();
  if (!AtRoot()) {
    TCompareEntry up;
    up.DotDot = true;
    up.Line = "..";
    FEntries.push_back(up);
  }
  // The text ".." alone does not decide: the entry must also have no sublist and have an UpList.
  const auto isDotDot = [](const TDirectoryList& list, int i) {
    return list.Strings(i) == ".." && !list.Data(i)->SubList() && list.Data(i)->UpList();
  };
  // The keys are views, not copies, so the old list's text must stay put until the lookups below
  // are done.
  std::unordered_map<std::string_view, int> oldIndex;
  std::vector<bool> matched;
  if (oldList) {
    oldIndex.reserve(static_cast<std::size_t>(oldList->Count()));
    matched.assign(static_cast<std::size_t>(oldList->Count()), false);
    for (int i = 0; i < oldList->Count(); ++i) {
      // emplace keeps the first index of a repeated line; a later twin stays unmatched and is
      // listed as an old-only entry.
      if (!isDotDot(*oldList, i)) oldIndex.emplace(oldList->Strings(i), i);
    }
  }
  if (newList) {
    for (int i = 0; i < newList->Count(); ++i) {
      if (isDotDot(*newList, i)) continue;
      TCompareEntry entry;
      entry.New = newList->Data(i);
      entry.Line = newList->Strings(i);
      if (const auto found = oldIndex.find(entry.Line); found != oldIndex.end()) {
        entry.Old = oldList->Data(found->second);
        matched[static_cast<std::size_t>(found->second)] = true;
      }
      FEntries.push_back(entry);
    }
  }
  if (oldList) {
    for (int i = 0; i < oldList->Count(); ++i) {
      if (matched[static_cast<std::size_t>(i)] || isDotDot(*oldList, i)) continue;
      TCompareEntry entry;
      entry.Old = oldList->Data(i);
      entry.Line = oldList->Strings(i);
      FEntries.push_back(entry);
    }
  }
}

void TComparison::BuildLines(TSpaceDisplay display, TSizeUnits units, TStringList& lines,
                             TAppendLabel appendLabel) const {
  std::string line;
  std::string label;
  for (const TCompareEntry& entry : FEntries) {
    const TSize growth = entry.Growth(display);
    // A ".." entry has neither side set, so its growth is 0 and it needs the exemption to be
    // shown.
    if (growth == 0 && !entry.DotDot) continue;
    line.assign(FormatSizeNumber(growth, units));
    line.append("   ");
    std::string& lowered = appendLabel ? label : line;
    if (appendLabel) label.clear();
    // Only ASCII letters change; bytes of multi-byte characters pass as they are.
    for (const char c : entry.Line) lowered.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (appendLabel) appendLabel(label, line);
    if (entry.Gone()) line.append(kGoneMark);
    // The object is the address of an element of FEntries, so the next Match leaves it dangling.
    lines.AddObject(line, const_cast<TCompareEntry*>(&entry));
  }
}

bool TComparison::Open(const TCompareEntry& entry) {
  if (entry.DotDot) return Up();
  if (!entry.Folder()) return false;
  const TDirectoryList* newSub = entry.New ? entry.New->SubList() : nullptr;
  const TDirectoryList* oldSub = entry.Old ? entry.Old->SubList() : nullptr;
  // A folder's line begins with "/".
  std::string path = Path();
  // `entry` may be an element of FEntries, which Match clears, so everything needed from it is
  // taken before that call. With Path() "/a/" and the line "/b" the result is "/a/b/".
  path.append(entry.Line.substr(1)).push_back('/');
  FPlaces.push_back({newSub, oldSub, std::move(path)});
  Match();
  return true;
}

bool TComparison::Up() {
  if (AtRoot()) return false;
  FPlaces.pop_back();
  Match();
  return true;
}

void TComparison::Top() {
  if (AtRoot()) return;
  // Dropping all places at once means Match runs once, however deep the walk was.
  FPlaces.resize(1);
  Match();
}

std::string CompareSummary(const TComparison& comparison, TSpaceDisplay display,
                           const std::string& separator, const std::string& since) {
  const TSize growth = comparison.Growth(display);
  std::string out = comparison.Path();
  // Equal totals take the " grew by " wording.
  out.append(growth < 0 ? " shrank by " : " grew by ");
  // The magnitude of a difference of two non-negative sizes always fits.
  out.append(FormatWithThousands(growth < 0 ? -growth : growth, separator));
  out.append(" bytes since ");
  out.append(since);
  return out;
}
