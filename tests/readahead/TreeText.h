#pragma once

// A whole size tree as text, one line per list and per entry in the tree's own order, so
// that two scans of one folder compare line by line.

#include <cstdio>
#include <string>
#include <vector>

#include "FileInfo.h"

// "=path files dirs nominal allocated slack" for each list, then "line nominal allocated
// slack" for each of its lines; sub-lists follow the list they are in, depth first. No
// recursion: trees may be 20,000 levels deep.
inline std::vector<std::string> TreeText(const TDirectoryList& root) {
  std::vector<std::string> text;
  struct TAt {
    const TDirectoryList* list;
    int next;
  };
  std::vector<TAt> stack{{&root, -1}};
  char numbers[128];
  while (!stack.empty()) {
    TAt& at = stack.back();
    const TDirectoryList& list = *at.list;
    if (at.next < 0) {
      std::snprintf(
          numbers, sizeof numbers, " %lld %lld %lld %lld %lld",
          static_cast<long long>(list.FileCount()), static_cast<long long>(list.DirCount()),
          static_cast<long long>(list.NominalTotal()),
          static_cast<long long>(list.AllocatedTotal()), static_cast<long long>(list.SlackTotal()));
      text.push_back("=" + list.Path() + numbers);
      for (int i = 0; i < list.Count(); ++i) {
        const TDirectoryData& d = *list.Data(i);
        std::snprintf(numbers, sizeof numbers, " %lld %lld %lld",
                      static_cast<long long>(d.Nominal()), static_cast<long long>(d.Allocated()),
                      static_cast<long long>(d.Slack()));
        text.push_back(std::string(list.Strings(i)) + numbers);
      }
      at.next = 0;
    }
    if (at.next >= list.Count()) {
      stack.pop_back();
      continue;
    }
    const TDirectoryList* sub = list.Data(at.next++)->SubList();
    if (sub) stack.push_back({sub, -1});
  }
  return text;
}
