#pragma once

// A newer size tree against an older one: what grew, what shrank, what is gone. Entries
// are matched by their line in their folder (name bytes exactly, "/" before a folder's),
// from the roots down, so two trees of different roots compare by their relative paths.
// Qt-free: the window and trellan-report show the very same lines.

#include <cstdint>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "StringList.h"
#include "ViewText.h"

// One entry of a compared folder. At least one side is set.
struct TCompareEntry : TObject {
  const TDirectoryData* New = nullptr;  // nil: gone
  const TDirectoryData* Old = nullptr;  // nil: new since
  bool DotDot = false;                  // the way back up
  // The entry's line in its list; a copy, as a new scan may empty the list while the
  // comparison is still on display.
  std::string Line;
  // New minus old in `display`; a side that is missing counts 0.
  TSize Growth(TSpaceDisplay display) const;
  bool Gone() const { return New == nullptr && !DotDot; }
  bool Folder() const;
};

// The text added to a gone entry's line.
constexpr char kGoneMark[] = " (gone)";

// Walks two trees together. Holds neither; both must outlive it.
class TComparison {
 public:
  TComparison(const TDirectoryList& newRoot, const TDirectoryList& oldRoot);

  // The folder on display: its list in each tree (nil on the side where it is missing).
  const TDirectoryList* NewList() const { return FPlaces.back().New; }
  const TDirectoryList* OldList() const { return FPlaces.back().Old; }
  // Its path, as the new tree names it (a gone folder's below its new parent's).
  const std::string& Path() const { return FPlaces.back().Path; }
  bool AtRoot() const { return FPlaces.size() == 1; }
  // The growth of the folder on display.
  TSize Growth(TSpaceDisplay display) const;

  // The entries of the folder on display, ".." first below the root, then every entry of
  // either side in the new side's order, then those only in the old one. Valid until the
  // folder on display changes.
  const std::vector<TCompareEntry>& Entries() const { return FEntries; }
  // Appends a chart line for ".." and for every entry that grew or shrank in `display`:
  // the growth in `units`, three blanks, the line with A-Z lowered and, for a gone one,
  // kGoneMark. Each carries its TCompareEntry. The label (before the mark) is as it is or
  // as `appendLabel` writes it.
  void BuildLines(TSpaceDisplay display, TSizeUnits units, TStringList& lines,
                  TAppendLabel appendLabel = nullptr) const;

  // Enters the folder of `entry` (one of Entries()), or goes up for "..". False, and
  // nothing done, for a file.
  bool Open(const TCompareEntry& entry);
  // Goes to the folder above; false at the root.
  bool Up();
  // Back to the roots.
  void Top();

 private:
  struct TPlace {
    const TDirectoryList* New;
    const TDirectoryList* Old;
    std::string Path;
  };
  void Match();
  std::vector<TPlace> FPlaces;
  std::vector<TCompareEntry> FEntries;
};

// "PATH grew by N bytes since WHEN" (or "shrank by"), N with thousands separators, for
// the folder on display.
std::string CompareSummary(const TComparison& comparison, TSpaceDisplay display,
                           const std::string& separator, const std::string& since);
