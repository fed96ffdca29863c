/*
 * Walks a folder's subtree to pick its largest files or to sum its files by extension. Both go
 * through ForEachFile, which hands each file's record and name to a callback and leaves the tree
 * as it is. LargestFiles keeps no more than the count asked for while it walks. FileKinds keeps
 * one pair of sums per kind, up to a limit, and sorts them at the end. The records returned and
 * the names used as keys belong to the tree, which must stay unchanged while they are in use.
 */
#include "TreeStats.h"

#include <algorithm>
#include <queue>
#include <unordered_map>

namespace {

// Calls `file(record, name)` for every file below `list`, depth first in the tree's
// order, with a stack of its own: trees may be 20,000 levels deep.
template <typename F>
void ForEachFile(const TDirectoryList& top, F&& file) {
  struct TAt {
    const TDirectoryList* list;
    int next;
  };
  // Each level remembers its list and the next row to look at, so a folder's remaining rows go on
  // once its sub-folder is done.
  std::vector<TAt> stack{{&top, 0}};
  while (!stack.empty()) {
    TAt& at = stack.back();
    if (at.next >= at.list->Count()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the push below, which may move the stack's storage and leave `at` dangling;
    // after a push, `at` is not touched again.
    const int i = at.next++;
    TDirectoryData* entry = at.list->Data(i);
    if (!entry) continue;
    if (const TDirectoryList* sub = entry->SubList()) {
      // An entry that points back at its own list is not entered, or the walk would never end.
      if (sub != at.list) stack.push_back({sub, 0});
      continue;
    }
    const std::string_view line = at.list->Strings(i);
    // Only a first row named ".." in a list with a parent is the way up; elsewhere the name counts
    // as a file's.
    if (line == ".." && i == 0 && at.list->ParentList()) continue;
    file(entry, line);
  }
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Kinds keyed by the bytes of the names themselves, without a copy, ASCII case ignored.
struct TKindHash {
  // Lowers the bytes as TKindEqual does, because keys that compare equal must hash alike: "JPG"
  // and "jpg" have to meet in one bucket.
  std::size_t operator()(std::string_view kind) const {
    std::size_t h = 1469598103934665603ull;
    for (char c : kind) h = (h ^ static_cast<unsigned char>(Lower(c))) * 1099511628211ull;
    return h;
  }
};
struct TKindEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
  }
};

// The kind's bytes in the name, case as it is.
std::string_view RawKind(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; ".profile", "name." and "name" give "".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::vector<TDirectoryData*> LargestFiles(const TDirectoryList& folder, TSpaceDisplay display,
                                          std::size_t count) {
  if (count == 0) return {};
  // The smallest of those kept on top; of equal values the later one, so that earlier
  // files stay.
  struct TKept {
    TSize value;
    std::size_t order;
    TDirectoryData* file;
  };
  const auto later = [](const TKept& a, const TKept& b) {
    // A priority queue keeps on top the element this ordering puts last, hence the ">": the top is
    // the smallest value kept, the next to be dropped.
    return a.value != b.value ? a.value > b.value : a.order < b.order;
  };
  std::priority_queue<TKept, std::vector<TKept>, decltype(later)> kept(later);
  std::size_t order = 0;
  ForEachFile(folder, [&](TDirectoryData* file, std::string_view) {
    const TSize value = EntryValue(*file, display);
    ++order;
    if (kept.size() < count) {
      // Strictly greater, so a later file never displaces an equal one. With count 2, the values
      // 5, 3, 3, 4 keep 5 and the first 3, then 4 replaces that 3.
      kept.push({value, order, file});
    } else if (value > kept.top().value) {
      kept.pop();
      kept.push({value, order, file});
    }
  });
  std::vector<TDirectoryData*> out(kept.size());
  // The queue gives up its smallest first, so the result is filled from the back.
  for (std::size_t i = out.size(); i-- > 0; kept.pop()) out[i] = kept.top().file;
  return out;
}

// Cuts the folder's path off the front; a file whose path does not start with it comes back with
// its full path.
std::string PathBelow(const TDirectoryData& file, const TDirectoryList& folder) {
  const std::string path = EntryPath(file);
  const std::string base = folder.Path();
  if (path.compare(0, base.size(), base) == 0) return path.substr(base.size());
  return path;
}

std::string_view KindOf(std::string_view name) {
  return RawKind(name);
}

std::string KindText(std::string_view kind) {
  if (kind.empty()) return "(none)";
  std::string text(kind);
  for (char& c : text) c = Lower(c);
  return text;
}

std::vector<TFileKind> FileKinds(const TDirectoryList& folder, TSpaceDisplay display,
                                 std::size_t kindsAtMost) {
  struct TSums {
    TSize files = 0, size = 0;
  };
  std::unordered_map<std::string_view, TSums, TKindHash, TKindEqual> kinds;
  TSums other;
  bool hasOther = false;
  ForEachFile(folder, [&](TDirectoryData* file, std::string_view name) {
    const std::string_view kind = RawKind(name);
    auto found = kinds.find(kind);
    TSums* sums;
    if (found != kinds.end()) {
      // A kind already in the table keeps its own sums even when the table is full. With room for
      // 2, the files a.txt, b.jpg, c.png, d.TXT give txt 2 files, jpg 1 and the rest row 1.
      sums = &found->second;
    } else if (kinds.size() < kindsAtMost) {
      sums = &kinds[kind];
    } else {
      sums = &other;
      hasOther = true;
    }
    sums->files = SaturatingAdd(sums->files, 1);
    sums->size = SaturatingAdd(sums->size, EntryValue(*file, display));
  });
  std::vector<TFileKind> out;
  out.reserve(kinds.size() + 1);
  for (const auto& [kind, sums] : kinds) {
    // The key has the case of the first name met, so it is lowered into a string of its own, which
    // also outlives the tree.
    std::string lowered(kind);
    for (char& c : lowered) c = Lower(c);
    out.push_back({std::move(lowered), sums.files, sums.size});
  }
  if (hasOther) out.push_back({std::string(kOtherKinds), other.files, other.size});
  // The rest row is sorted by size like the others, not put last. Comparing names at the end keeps
  // the hash table's arbitrary order out of the result.
  std::sort(out.begin(), out.end(), [](const TFileKind& a, const TFileKind& b) {
    if (a.Size != b.Size) return a.Size > b.Size;
    if (a.Files != b.Files) return a.Files > b.Files;
    return a.Kind < b.Kind;
  });
  return out;
}
