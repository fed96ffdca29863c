#include "TreeBuilder.h"

#include <memory>

TTreeBuilder::TTreeBuilder(TDirectoryList& root) : FPath(root.Path()) {
  root.FNominalTotal = root.FAllocatedTotal = root.FSlackTotal = 0;
  root.FFileCount = root.FDirCount = 0;
  FFrames.push_back({&root, nullptr, 0});
}

TTreeBuilder::~TTreeBuilder() {
  Finish();
}

TDirectoryData* TTreeBuilder::OpenFolder(std::string_view name) {
  TDirectoryList& list = *FFrames.back().list;
  list.FDirCount = SaturatingAdd(list.FDirCount, 1);
  const std::size_t pathLength = FPath.size();
  FPath.append(name).push_back('/');
  // As in a scan: the root's own sub-lists carry a full path, deeper ones their name.
  std::unique_ptr<TDirectoryList> sub;
  if (FFrames.size() == 1)
    sub = std::make_unique<TDirectoryList>(&list, FPath);
  else
    sub.reset(new TDirectoryList(&list, name, TDirectoryList::TRelativeName{}));
  TDirectoryList& subList = *sub;
  subList.AddObject("..", subList.Store().New(0, 0, &subList, nullptr));
  TDirectoryData* record = list.Store().New(0, 0, &list, std::move(sub));
  FFrames.push_back({&subList, record, pathLength});
  return record;
}

void TTreeBuilder::CloseFolder() {
  if (FFrames.size() < 2) return;
  const TFrame frame = FFrames.back();
  FFrames.pop_back();
  TDirectoryList& sub = *frame.list;
  sub.ShrinkToFit();
  TDirectoryList& list = *FFrames.back().list;
  TDirectoryData& record = *frame.record;
  record.FNominal = sub.FNominalTotal;
  record.FAllocated = sub.FAllocatedTotal;
  record.FSlack = sub.FSlackTotal;
  // The line is the folder's name after its "/": the tail of the path being left.
  const std::string_view name =
      std::string_view(FPath).substr(frame.pathLength, FPath.size() - frame.pathLength - 1);
  std::string line;
  line.reserve(name.size() + 1);
  line.assign("/").append(name);
  list.AddObject(line, &record);
  FPath.resize(frame.pathLength);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(list.FDirCount, sub.FDirCount);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}

TDirectoryData* TTreeBuilder::AddFile(std::string_view name, TSize nominal, TSize allocated,
                                      TSize slack) {
  TDirectoryList& list = *FFrames.back().list;
  TDirectoryData* record = list.Store().New(nominal, allocated, &list, nullptr);
  record->FSlack = slack;
  list.AddObject(name, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, nominal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, allocated);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, slack);
  list.FFileCount = SaturatingAdd(list.FFileCount, 1);
  return record;
}

void TTreeBuilder::Finish() {
  while (FFrames.size() > 1) CloseFolder();
}

void TTreeBuilder::AddTree(std::string_view name, std::unique_ptr<TDirectoryList> tree) {
  Finish();
  TDirectoryList& list = *FFrames.back().list;
  TDirectoryList& sub = *tree;
  const std::string path = FPath + std::string(name) + "/";
  // The root's own sub-lists carry full paths; deeper ones only follow them.
  const std::string oldPath = sub.FPath;
  for (int i = 0; i < sub.Count(); ++i) {
    TDirectoryList* child = sub.Data(i)->SubList();
    if (child && !child->FPathIsName && child->FPath.starts_with(oldPath))
      child->FPath = path + child->FPath.substr(oldPath.size());
  }
  sub.FPath = path;
  sub.FPathIsName = false;
  sub.FParentList = &list;
  sub.AddObject("..", sub.Store().New(0, 0, &sub, nullptr));
  for (int i = sub.Count() - 1; i > 0; --i) sub.Exchange(i, i - 1);
  TDirectoryData* record =
      list.Store().New(sub.FNominalTotal, sub.FAllocatedTotal, &list, std::move(tree));
  record->FSlack = sub.FSlackTotal;
  std::string line;
  line.assign("/").append(name);
  list.AddObject(line, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(SaturatingAdd(list.FDirCount, sub.FDirCount), 1);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}
