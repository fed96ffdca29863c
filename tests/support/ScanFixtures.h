#pragma once

// What the scan tests share: a check of every rule a finished (or stopped) size tree must
// keep, the progress and pump recorders, an in-memory file system that enforces the
// search protocol, and a shell runner for the fixtures only root can make.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FileInfo.h"
#include "FileSearch.h"
#include "MessagePump.h"

// A list's lines, in order.
inline std::vector<std::string> LinesOf(const TDirectoryList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.emplace_back(list.Strings(i));
  return lines;
}

// Runs a shell command; its exit status and standard output.
struct TRun {
  int status = -1;
  std::string out;
};
inline TRun RunShell(const std::string& command) {
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Counts of a subtree, summed from its lines alone.
struct TTreeSums {
  TSize nominal = 0, allocated = 0, slack = 0, files = 0, dirs = 0, lists = 0;
  bool fewerOnDisk = false;  // a file has fewer bytes on disk than in it
};

// Checks `list` and everything below it: ".." first below the root with zero sizes and the
// right way up; folder lines "/" + name carrying their list's totals, linked both ways;
// each list's totals equal to the sums over its lines. Returns the sums.
inline TTreeSums CheckTree(const TDirectoryList& list) {
  TTreeSums sums;
  sums.lists = 1;
  int first = 0;
  if (list.ParentList()) {
    EXPECT_GE(list.Count(), 1) << list.Path();
    if (list.Count() < 1) return sums;
    EXPECT_EQ(list.Strings(0), "..") << list.Path();
    const TDirectoryData& up = *list.Data(0);
    EXPECT_EQ(up.Nominal(), 0);
    EXPECT_EQ(up.Allocated(), 0);
    EXPECT_EQ(up.Slack(), 0);
    EXPECT_EQ(up.SubList(), nullptr);
    EXPECT_EQ(up.UpList(), list.ParentList());
    first = 1;
  }
  for (int i = first; i < list.Count(); ++i) {
    const std::string line(list.Strings(i));
    const TDirectoryData& entry = *list.Data(i);
    EXPECT_NE(line, "..") << list.Path();
    EXPECT_EQ(entry.UpList(), list.ParentList()) << line;
    if (line.starts_with("/")) {
      const TDirectoryList* sub = entry.SubList();
      EXPECT_NE(sub, nullptr) << line;
      if (!sub) continue;
      EXPECT_EQ(sub->ParentList(), &list) << line;
      EXPECT_EQ(sub->Path(), list.Path() + line.substr(1) + "/");
      EXPECT_EQ(entry.Nominal(), sub->NominalTotal()) << line;
      EXPECT_EQ(entry.Allocated(), sub->AllocatedTotal()) << line;
      EXPECT_EQ(entry.Slack(), sub->SlackTotal()) << line;
      const TTreeSums below = CheckTree(*sub);
      sums.nominal += sub->NominalTotal();
      sums.allocated += sub->AllocatedTotal();
      sums.slack += sub->SlackTotal();
      sums.files += sub->FileCount();
      sums.dirs += sub->DirCount() + 1;
      sums.lists += below.lists;
      sums.fewerOnDisk |= below.fewerOnDisk;
    } else {
      EXPECT_EQ(entry.SubList(), nullptr) << line;
      // A file with fewer bytes on disk than in it (sparse, inline, compressed) has no slack.
      const TSize slack = entry.Allocated() - entry.Nominal();
      EXPECT_EQ(entry.Slack(), slack > 0 ? slack : 0) << line;
      sums.fewerOnDisk |= slack < 0;
      sums.nominal += entry.Nominal();
      sums.allocated += entry.Allocated();
      sums.slack += entry.Slack();
      sums.files += 1;
    }
  }
  EXPECT_EQ(list.NominalTotal(), sums.nominal) << list.Path();
  EXPECT_EQ(list.AllocatedTotal(), sums.allocated) << list.Path();
  EXPECT_EQ(list.SlackTotal(), sums.slack) << list.Path();
  // Equal unless a file with fewer bytes on disk lies below, whose shortfall no other
  // file's slack pays.
  if (!sums.fewerOnDisk) {
    EXPECT_EQ(list.SlackTotal(), list.AllocatedTotal() - list.NominalTotal()) << list.Path();
  } else {
    EXPECT_GT(list.SlackTotal(), list.AllocatedTotal() - list.NominalTotal()) << list.Path();
  }
  EXPECT_EQ(list.FileCount(), sums.files) << list.Path();
  EXPECT_EQ(list.DirCount(), sums.dirs) << list.Path();
  return sums;
}

// The sub-folder list behind the line "/" + name of `list`, or nil.
// Whether `part` is `whole` with some of its texts left out, the rest in the same order:
// the progress of a walk that builds on its workers, which announces only the folders it
// links or waits on, against that of a walk entry by entry.
inline bool WithinInOrder(const std::vector<std::string>& part,
                          const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& text : part) {
    while (at < whole.size() && whole[at] != text) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// The entries of a tree's text (TreeText.h) without their sizes, sorted.
inline std::vector<std::string> EntriesOf(const std::vector<std::string>& tree) {
  std::vector<std::string> entries;
  for (const std::string& line : tree) {
    if (line.starts_with("=")) continue;
    std::size_t end = line.size();
    for (int i = 0; i < 3 && end != std::string::npos; ++i) end = line.rfind(' ', end - 1);
    entries.push_back(line.substr(0, end));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Whether every entry of the tree `part` (a scan stopped part-way) is one of `whole`'s.
inline bool EntriesWithin(const std::vector<std::string>& part,
                          const std::vector<std::string>& whole) {
  const std::vector<std::string> a = EntriesOf(part), b = EntriesOf(whole);
  return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

inline const TDirectoryList* SubFolder(const TDirectoryList& list, const std::string& name) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.Strings(i) == "/" + name) return list.Data(i)->SubList();
  return nullptr;
}
inline const TDirectoryData* Line(const TDirectoryList& list, const std::string& line) {
  for (int i = 0; i < list.Count(); ++i)
    if (list.Strings(i) == line) return list.Data(i);
  return nullptr;
}

// Progress calls and message pumps, in the order they happened ("P:" + text, "M").
// The procedures are plain functions, as the scan takes them, so the record is global.
struct TScanEvents {
  static std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
  }
  // Set to stop the scan from inside the progress procedure after this many calls.
  static int& StopAfter() {
    static int n = -1;
    return n;
  }
  static bool& Stop() {
    static bool stop = false;
    return stop;
  }
  static int Progresses() {
    int n = 0;
    for (const std::string& e : Events()) n += e.starts_with("P:");
    return n;
  }
  static void Progress(const std::string& text) {
    Events().push_back("P:" + text);
    if (Progresses() == StopAfter()) Stop() = true;
  }
  static void Pump() { Events().push_back("M"); }
};

class TScanEventsScope {
 public:
  TScanEventsScope() {
    TScanEvents::Events().clear();
    TScanEvents::StopAfter() = -1;
    TScanEvents::Stop() = false;
    SetMessagePump(&TScanEvents::Pump);
  }
  ~TScanEventsScope() { SetMessagePump(nullptr); }
};

// An in-memory tree behind the search protocol. It fails the test on any breach of the
// protocol and counts the searches still open.
struct TFakeNode {
  std::string name;
  bool directory = false;
  TSize size = 0;
  std::vector<TFakeNode> children;
  bool unreadable = false;  // its search cannot start
  // Set when its search is started, which then gives none: a stop that lands while a
  // search waits to start.
  bool* stopsAtStart = nullptr;
};

class TFakeFileSystem : public TFileSystem {
 public:
  explicit TFakeFileSystem(TFakeNode top) : FTop(std::move(top)) {}

  std::unique_ptr<TFolderSearch> FindFirst(const std::string&) override {
    EXPECT_TRUE(FChain.empty()) << "a second chain of searches";
    return Open(FTop);
  }
  int Open() const { return static_cast<int>(FChain.size()); }
  int Opened() const { return FOpened; }

 private:
  struct TFakeSearch : TFolderSearch {
    TFakeFileSystem* fs = nullptr;
    const TFakeNode* node = nullptr;
    std::size_t next = 0;
    const TFakeNode* last = nullptr;
    bool Next(TSearchRec& rec) override {
      EXPECT_EQ(fs->FChain.back(), this) << "Next() on a search that is not the innermost";
      if (next >= node->children.size()) return false;
      last = &node->children[next++];
      rec.Name = last->name;
      rec.IsDirectory = last->directory;
      rec.Size = last->size;
      return true;
    }
    std::unique_ptr<TFolderSearch> OpenChild() override {
      EXPECT_TRUE(!fs->FChain.empty() && fs->FChain.back() == this)
          << "child opened below a search that is not the innermost";
      if (!last || !last->directory) {
        ADD_FAILURE() << "child opened for an entry that is no folder";
        return nullptr;
      }
      return fs->Open(*last);
    }
    ~TFakeSearch() override {
      if (!fs) return;  // never on the chain
      EXPECT_EQ(fs->FChain.back(), this) << "searches must end innermost first";
      fs->FChain.pop_back();
    }
  };
  std::unique_ptr<TFolderSearch> Open(const TFakeNode& node) {
    if (node.unreadable) return nullptr;
    if (node.stopsAtStart) {
      *node.stopsAtStart = true;
      return nullptr;
    }
    auto search = std::make_unique<TFakeSearch>();
    search->node = &node;
    FChain.push_back(search.get());  // may throw when a test makes memory run out
    search->fs = this;
    ++FOpened;
    return search;
  }
  TFakeNode FTop;
  std::vector<TFakeSearch*> FChain;
  int FOpened = 0;
};

inline TFakeNode FakeFile(std::string name, TSize size) {
  return {std::move(name), false, size, {}};
}
inline TFakeNode FakeDir(std::string name, std::vector<TFakeNode> children, TSize size = 4096) {
  return {std::move(name), true, size, std::move(children)};
}
