#pragma once

// What a folder's whole subtree holds, looked at without a copy of it: its largest files,
// and its files by kind (extension). Qt-free: the window's dialogs and trellan-report
// show the same.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "FileInfo.h"
#include "ViewText.h"

// The `count` largest files below `folder` (at every depth) by `display`, largest first;
// files of equal value in the tree's order. Folders and ".." are not files.
std::vector<TDirectoryData*> LargestFiles(const TDirectoryList& folder, TSpaceDisplay display,
                                          std::size_t count);
// A file's path below `folder`, which holds it ("sub/name").
std::string PathBelow(const TDirectoryData& file, const TDirectoryList& folder);

// A file's kind: the part of its name after its last ".", when that "." is neither first
// nor last in the name; "" otherwise.
std::string_view KindOf(std::string_view name);
// How a kind is shown: ASCII letters lowered, "(none)" for "".
std::string KindText(std::string_view kind);

struct TFileKind {
  std::string Kind;  // as KindOf gives it, lowered
  TSize Files = 0;
  TSize Size = 0;  // the files' sum in the display chosen
};
// Kinds of file below `folder`, largest first (then by more files, then by name). At most
// `kindsAtMost` kinds are told apart (names are anyone's to choose); files of further kinds
// are summed under kOtherKinds.
inline constexpr std::string_view kOtherKinds = "(other kinds)";
std::vector<TFileKind> FileKinds(const TDirectoryList& folder, TSpaceDisplay display,
                                 std::size_t kindsAtMost = 100000);
