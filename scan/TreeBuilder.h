#pragma once

// Builds a size tree from entries handed over in depth-first order (a dump being read),
// shaped as a scan shapes it: ".." first in every sub-folder list, a sub-folder's line
// added once its folder is complete, totals summed on the way up and never taken from
// the source.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileInfo.h"

class TTreeBuilder {
 public:
  // `root` must be empty and named by its path (ending in "/"); its totals are zeroed.
  // The builder refers to it until destroyed.
  explicit TTreeBuilder(TDirectoryList& root);
  // Completes the folders still open, as a stopped scan does.
  ~TTreeBuilder();
  TTreeBuilder(const TTreeBuilder&) = delete;
  TTreeBuilder& operator=(const TTreeBuilder&) = delete;

  // Starts a sub-folder of the innermost open folder; its entries follow. Returns its
  // record, which its line will carry.
  TDirectoryData* OpenFolder(std::string_view name);
  // Ends the innermost open sub-folder and adds its line to the folder above. Does
  // nothing when only the root is open.
  void CloseFolder();
  // Adds a file to the innermost open folder. `slack` is given apart, so that a source
  // whose allocated size is below the nominal one still counts no negative slack.
  TDirectoryData* AddFile(std::string_view name, TSize nominal, TSize allocated, TSize slack);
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
  std::vector<TFrame> FFrames;
  std::string FPath;
};
