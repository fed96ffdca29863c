#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "StringList.h"

namespace {

struct TTag : TObject {
  int id;
  explicit TTag(int i) : id(i) {}
};

int IdAt(const TStringList& list, int i) {
  return static_cast<TTag*>(list.Objects(i))->id;
}

TEST(StringList, KeepsInsertionOrderAndDuplicates) {
  TTag a(1), b(2), c(3);
  TStringList list;
  EXPECT_EQ(list.Add("b"), 0);
  EXPECT_EQ(list.AddObject("a", &a), 1);
  EXPECT_EQ(list.AddObject("b", &b), 2);
  EXPECT_EQ(list.AddObject("", &c), 3);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(0), "b");
  EXPECT_EQ(list.Strings(1), "a");
  EXPECT_EQ(list.Strings(2), "b");
  EXPECT_EQ(list.Strings(3), "");
  EXPECT_EQ(list.Objects(0), nullptr);
  EXPECT_EQ(IdAt(list, 2), 2);
  list.SetObject(0, &c);
  EXPECT_EQ(IdAt(list, 0), 3);
}

TEST(StringList, KeepsEveryByteOfALine) {
  const std::string odd("a\nb\0c\xff", 6);
  TStringList list;
  list.Add(odd);
  list.Add(std::string(255, 'x'));
  EXPECT_EQ(list.Strings(0), odd);
  EXPECT_EQ(list.Strings(1), std::string(255, 'x'));
}

TEST(StringList, ExchangeMovesObjectsWithTheirLines) {
  TTag a(1), b(2), c(3);
  TStringList list;
  list.AddObject("first", &a);
  list.AddObject("second", &b);
  list.AddObject("third", &c);
  list.Exchange(0, 2);
  EXPECT_EQ(list.Strings(0), "third");
  EXPECT_EQ(IdAt(list, 0), 3);
  EXPECT_EQ(list.Strings(2), "first");
  EXPECT_EQ(IdAt(list, 2), 1);
  list.Exchange(1, 1);
  EXPECT_EQ(list.Strings(1), "second");
  EXPECT_EQ(IdAt(list, 1), 2);
}

TEST(StringList, ClearLeavesObjectsAloneAndTheListReusable) {
  auto* kept = new TTag(7);
  TStringList list;
  list.AddObject("x", kept);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(kept->id, 7);  // still ours (a sanitizer build sees a use after free here)
  list.AddObject("y", kept);
  list.ShrinkToFit();
  EXPECT_EQ(list.Strings(0), "y");
  EXPECT_EQ(IdAt(list, 0), 7);
  delete kept;
}

TEST(StringList, RefusesALineOf16MiB) {
  TStringList list;
  EXPECT_THROW(list.Add(std::string(std::size_t{1} << 24, 'x')), std::length_error);
  EXPECT_EQ(list.Count(), 0);
  list.Add(std::string((std::size_t{1} << 24) - 1, 'x'));
  EXPECT_EQ(list.Strings(0).size(), (std::size_t{1} << 24) - 1);
}

}  // namespace
