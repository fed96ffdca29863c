#pragma once

// A whole size tree as text, one line per entry in the tree's own order, so that two
// trees (two scans, a scan and an import) compare line by line.

#include <cstdio>
#include <string>
#include <vector>

#include "FileInfo.h"

enum class TTreeTotals { Shown, Left };

// "path line nominal allocated slack" for each line of each list, ".." included; with
// TTreeTotals::Shown each list's own line first, "=path files dirs nominal allocated
// slack". Sub-lists follow the line that holds them, depth first. No recursion: trees may
// be 20,000 levels deep.
inline std::vector<std::string> TreeText(const TDirectoryList& root,
                                         TTreeTotals totals = TTreeTotals::Shown) {
  std::vector<std::string> text;
  struct TAt {
    const TDirectoryList* list;
    std::string path;
    int next;
  };
  std::vector<TAt> stack{{&root, root.Path(), -1}};
  char numbers[128];
  while (!stack.empty()) {
    TAt& at = stack.back();
    const TDirectoryList& list = *at.list;
    if (at.next < 0) {
      if (totals == TTreeTotals::Shown) {
        std::snprintf(numbers, sizeof numbers, " %lld %lld %lld %lld %lld",
                      static_cast<long long>(list.FileCount()),
                      static_cast<long long>(list.DirCount()),
                      static_cast<long long>(list.NominalTotal()),
                      static_cast<long long>(list.AllocatedTotal()),
                      static_cast<long long>(list.SlackTotal()));
        text.push_back("=" + at.path + numbers);
      }
      at.next = 0;
    }
    if (at.next >= list.Count()) {
      stack.pop_back();
      continue;
    }
    const int i = at.next++;
    const TDirectoryData& d = *list.Data(i);
    std::snprintf(numbers, sizeof numbers, " %lld %lld %lld", static_cast<long long>(d.Nominal()),
                  static_cast<long long>(d.Allocated()), static_cast<long long>(d.Slack()));
    text.push_back(at.path + " " + std::string(list.Strings(i)) + numbers);
    // The path is built on the way down: asking each list for its own would be quadratic
    // in the depth.
    if (const TDirectoryList* sub = d.SubList())
      stack.push_back({sub, at.path + std::string(list.Strings(i)).substr(1) + "/", -1});
  }
  return text;
}
