// The largest files and the kinds of file below a folder, on trees built in memory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileInfo.h"
#include "TreeBuilder.h"
#include "TreeStats.h"

namespace {

// /t/: big 900 (alloc 1024), a.ISO 500, sub/ (b.iso 700, c.tar.gz 500, deep/ (.bashrc 50,
// note. 40, x 900)), empty/, tie 500. Sizes rounded to 1024 for allocated.
void Build(TDirectoryList& root) {
  TTreeBuilder b(root);
  const auto file = [&b](const char* name, TSize size) {
    const TSize allocated = RoundToCluster(size, 1024);
    b.AddFile(name, size, allocated);
  };
  file("big", 900);
  file("a.ISO", 500);
  b.OpenFolder("sub");
  file("b.iso", 700);
  file("c.tar.gz", 500);
  b.OpenFolder("deep");
  file(".bashrc", 50);
  file("note.", 40);
  file("x", 900);
  b.CloseFolder();
  b.CloseFolder();
  b.OpenFolder("empty");
  b.CloseFolder();
  file("tie", 500);
}

std::vector<std::string> Paths(const std::vector<TDirectoryData*>& files,
                               const TDirectoryList& folder) {
  std::vector<std::string> out;
  for (const TDirectoryData* f : files) out.push_back(PathBelow(*f, folder));
  return out;
}

TEST(LargestFiles, LargestFirstTiesInTheTreesOrder) {
  TDirectoryList root(nullptr, "/t/");
  Build(root);
  const struct {
    TSpaceDisplay display;
    std::size_t count;
    std::vector<std::string> paths;
  } cases[] = {
      {sdNominal, 3, {"big", "sub/deep/x", "sub/b.iso"}},
      {sdNominal, 6, {"big", "sub/deep/x", "sub/b.iso", "a.ISO", "sub/c.tar.gz", "tie"}},
      {sdNominal,
       100,
       {"big", "sub/deep/x", "sub/b.iso", "a.ISO", "sub/c.tar.gz", "tie", "sub/deep/.bashrc",
        "sub/deep/note."}},
      {sdAllocated, 2, {"big", "a.ISO"}},  // every file takes one cluster: the tree's order
      {sdSlack, 3, {"sub/deep/note.", "sub/deep/.bashrc", "a.ISO"}},
      {sdNominal, 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Paths(LargestFiles(root, c.display, c.count), root), c.paths) << c.count;

  // Below the folder shown only, paths from there.
  const TDirectoryList& sub = *root.Data(2)->SubList();
  EXPECT_EQ(Paths(LargestFiles(sub, sdNominal, 2), sub),
            (std::vector<std::string>{"deep/x", "b.iso"}));
  const TDirectoryList& empty = *root.Data(3)->SubList();
  EXPECT_TRUE(LargestFiles(empty, sdNominal, 100).empty());  // ".." is no file
}

TEST(FileKinds, KindOfAName) {
  const struct {
    const char* name;
    const char* kind;
  } cases[] = {
      {"a.iso", "iso"},
      {"A.ISO", "iso"},
      {"c.tar.gz", "gz"},
      {".bashrc", "(none)"},
      {"note.", "(none)"},
      {"plain", "(none)"},
      {"..x", "x"},
      {".", "(none)"},
      {"a.B\xc3\x89", "b\xc3\x89"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) EXPECT_EQ(KindText(KindOf(c.name)), c.kind) << c.name;
}

TEST(FileKinds, CountsAndSizesLargestFirst) {
  TDirectoryList root(nullptr, "/t/");
  Build(root);
  const auto text = [](const std::vector<TFileKind>& kinds) {
    std::vector<std::string> out;
    for (const TFileKind& k : kinds)
      out.push_back(KindText(k.Kind) + " " + std::to_string(k.Files) + " " +
                    std::to_string(k.Size));
    return out;
  };
  EXPECT_EQ(text(FileKinds(root, sdNominal)),
            (std::vector<std::string>{"(none) 5 2390", "iso 2 1200", "gz 1 500"}));
  EXPECT_EQ(text(FileKinds(root, sdAllocated)),
            (std::vector<std::string>{"(none) 5 5120", "iso 2 2048", "gz 1 1024"}));
  const TDirectoryList& sub = *root.Data(2)->SubList();
  EXPECT_EQ(text(FileKinds(sub, sdNominal)),
            (std::vector<std::string>{"(none) 3 990", "iso 1 700", "gz 1 500"}));
  EXPECT_TRUE(FileKinds(*root.Data(3)->SubList(), sdNominal).empty());
  // Kinds past the limit are summed apart: a tree of hostile names costs no more.
  EXPECT_EQ(text(FileKinds(root, sdNominal, 2)),
            (std::vector<std::string>{"(none) 5 2390", "iso 2 1200", "(other kinds) 1 500"}));
}

}  // namespace
