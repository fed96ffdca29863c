#include "TreeBuilder.h"

#include <memory>

TTreeBuilder::TTreeBuilder(TDirectoryList& root) : FPath(root.Path()) {
  root.FNominalTotal = root.FAllocatedTotal = root.FSlackTotal = 0;
  root.FFileCount = root.FDirCount = 0;
  FFrames.push_back({&root, nullptr, 0});
  FList = &root;
}

TTreeBuilder::~TTreeBuilder() {
  if (std::uncaught_exceptions() == FExceptions) Finish();
}

// Every file of every tree passes here: kept inline.
inline TDirectoryData* TTreeBuilder::Add(std::string_view name, TSize nominal, TSize allocated) {
  TDirectoryList& list = *FList;
  TDirectoryData* record = list.Store().New(nominal, allocated, &list, nullptr);
  list.AddObject(name, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, nominal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, allocated);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, SlackOf(nominal, allocated));
  list.FFileCount = SaturatingAdd(list.FFileCount, 1);
  return record;
}

void TTreeBuilder::MarkExcluded(const TDirectoryData* record, const TSearchRec& entry) {
  FList->Store().MarkExcluded(record,
                              FExclude ? FExclude->Reason(entry.Excluded) : std::string_view());
}

void TTreeBuilder::Top(std::string_view, const TWalkFolder&, TNotEntered) {}

void TTreeBuilder::Folder(const TSearchRec& entry, const TWalkFolder&, const TWalkFolder&,
                          TNotEntered why) {
  TDirectoryData* record = OpenFolder(entry.Name);
  if (why == TNotEntered::Excluded) MarkExcluded(record, entry);
  // A folder not entered counts as empty.
  if (why != TNotEntered::None) CloseFolder();
}

void TTreeBuilder::File(const TSearchRec& entry, const TWalkFolder& in) {
  if (entry.Excluded >= 0) {
    MarkExcluded(Add(entry.Name, 0, 0), entry);
    return;
  }
  TSize nominal = entry.Size;
  // A file of several names counts at the first of them that the scan meets; the others
  // are listed with nothing, so every total still adds up.
  if (entry.Links > 1 && !FLinked.Insert(entry.Device, entry.Inode)) nominal = 0;
  const TSize allocated = AllocatedSize(nominal, entry.Blocks, in.Cluster);
  Add(entry.Name, nominal, allocated);
}

void TTreeBuilder::Leave(bool) {
  if (FFrames.size() > 1)
    CloseFolder();
  else
    FFrames.back().list->ShrinkToFit();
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
  FList = &subList;
  return record;
}

void TTreeBuilder::CloseFolder() {
  if (FFrames.size() < 2) return;
  const TFrame frame = FFrames.back();
  FFrames.pop_back();
  TDirectoryList& sub = *frame.list;
  sub.ShrinkToFit();
  TDirectoryList& list = *FFrames.back().list;
  FList = &list;
  TDirectoryData& record = *frame.record;
  record.FNominal = sub.FNominalTotal;
  record.FAllocated = sub.FAllocatedTotal;
  // The line is the folder's name after its "/": the tail of the path being left.
  const std::string_view name =
      std::string_view(FPath).substr(frame.pathLength, FPath.size() - frame.pathLength - 1);
  FLine.assign("/").append(name);
  list.AddObject(FLine, &record);
  FPath.resize(frame.pathLength);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(list.FDirCount, sub.FDirCount);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}

TDirectoryData* TTreeBuilder::AddFile(std::string_view name, TSize nominal, TSize allocated) {
  return Add(name, nominal, allocated);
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
  std::string line;
  line.assign("/").append(name);
  list.AddObject(line, record);
  list.FNominalTotal = SaturatingAdd(list.FNominalTotal, sub.FNominalTotal);
  list.FAllocatedTotal = SaturatingAdd(list.FAllocatedTotal, sub.FAllocatedTotal);
  list.FSlackTotal = SaturatingAdd(list.FSlackTotal, sub.FSlackTotal);
  list.FDirCount = SaturatingAdd(SaturatingAdd(list.FDirCount, sub.FDirCount), 1);
  list.FFileCount = SaturatingAdd(list.FFileCount, sub.FFileCount);
}
