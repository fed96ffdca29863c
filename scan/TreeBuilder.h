#pragma once

// The size tree's sink: builds a tree from entries handed over in depth-first order (by
// the walk, or by a dump being read), shaped as a scan shapes it: ".." first in every
// sub-folder list, a sub-folder's line added once its folder is complete, totals summed
// on the way up and never taken from the source. A walk with workers builds its parts
// there instead (Parts()), with the same result: see TreeBuilder.cpp.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileInfo.h"
#include "Walk.h"

class TTreeLinker;

class TTreeBuilder final : public TWalkSink {
 public:
  // `root` must be empty and named by its path (ending in "/"); its totals are zeroed.
  // The builder refers to it until destroyed.
  explicit TTreeBuilder(TDirectoryList& root);
  // Completes the folders still open, as a stopped scan does (unless an exception is on
  // its way: the tree is then to be dropped).
  ~TTreeBuilder() override;
  TTreeBuilder(const TTreeBuilder&) = delete;
  TTreeBuilder& operator=(const TTreeBuilder&) = delete;

  // As the walk's sink. A file of several names (hard links) counts once, at the first of
  // its names; its other names are listed with 0 in all three sizes. An entry left out
  // (excluded) is listed with 0 in all three sizes and marked in the tree's store.
  void Top(std::string_view path, const TWalkFolder& folder, TNotEntered why) override;
  void Folder(const TSearchRec& entry, const TWalkFolder& in, const TWalkFolder& folder,
              TNotEntered why) override;
  void File(const TSearchRec& entry, const TWalkFolder& in) override;
  void Leave(bool broken) override;
  // Parts of the tree built on a walk's workers, linked into this one in the scan's order.
  TPartLinker* Parts() override;
  // What names the reasons of the entries the walk leaves out (TSearchRec::Excluded).
  void SetExclusion(std::shared_ptr<const TExclusion> exclusion) {
    FExclude = std::move(exclusion);
  }

  // Starts a sub-folder of the innermost open folder; its entries follow. Returns its
  // record, which its line will carry. When the source knows them, `lines` and
  // `textBytes` are its entries' lines and their bytes ("/" of a sub-folder's included,
  // ".." not): its list is then made at its size at once.
  TDirectoryData* OpenFolder(std::string_view name, std::size_t lines = 0,
                             std::size_t textBytes = 0);
  // Ends the innermost open sub-folder and adds its line to the folder above. Does
  // nothing when only the root is open.
  void CloseFolder();
  // Adds a file to the innermost open folder. Its slack is SlackOf its sizes: never below
  // 0, even from a source whose allocated size is below the nominal one.
  TDirectoryData* AddFile(std::string_view name, TSize nominal, TSize allocated);
  // Adds `tree`, a finished root list, as a sub-folder `name` of the root, which alone
  // must be open: its lists are renamed below the root and it gains its "..". Its records
  // stay in its own store, which it keeps.
  void AddTree(std::string_view name, std::unique_ptr<TDirectoryList> tree);
  // Closes every open sub-folder.
  void Finish();

  // Open sub-folders below the root.
  std::size_t Depth() const { return FFrames.size() - 1; }
  // The innermost open folder's path.
  const std::string& CurrentPath() const { return FPath; }

 private:
  struct TFrame {
    TDirectoryList* list;
    TDirectoryData* record;  // nil for the root
    std::size_t pathLength;  // of FPath before this folder's name
  };
  // AddFile's work, inline for the walk's files.
  TDirectoryData* Add(std::string_view name, TSize nominal, TSize allocated);
  void MarkExcluded(const TDirectoryData* record, const TSearchRec& entry);

  std::vector<TFrame> FFrames;
  TDirectoryList* FList;  // the innermost open folder's
  std::string FPath;
  std::string FLine;  // reused for each folder's line
  // Files of more than one name met so far; single names need no memory.
  TLinkedFiles FLinked;
  std::shared_ptr<const TExclusion> FExclude;
  std::unique_ptr<TTreeLinker> FLinker;
  const int FExceptions = std::uncaught_exceptions();
};
