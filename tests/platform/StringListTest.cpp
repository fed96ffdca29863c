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

// A run of lines appended from another list: as AddObject of each line would give it,
// whether the run's texts lie end to end or not (exchanged, deleted, one line, none).
TEST(StringList, AppendLinesGivesWhatAddingEachLineGives) {
  TTag tags[6] = {TTag(0), TTag(1), TTag(2), TTag(3), TTag(4), TTag(5)};
  struct TCase {
    const char* label;
    void (*change)(TStringList&);
    int begin, end;
  };
  const TCase cases[] = {
      {"all", [](TStringList&) {}, 0, 6},
      {"middle", [](TStringList&) {}, 2, 5},
      {"one", [](TStringList&) {}, 3, 4},
      {"none", [](TStringList&) {}, 4, 4},
      {"exchanged", [](TStringList& l) { l.Exchange(1, 4); }, 0, 6},
      {"deleted", [](TStringList& l) { l.Delete(2); }, 1, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TStringList from;
    const char* texts[6] = {"zero", "", "two", "three\n", "four", "five!"};
    for (int i = 0; i < 6; ++i) from.AddObject(texts[i], &tags[i]);
    c.change(from);
    TStringList got, want;
    got.AddObject("kept", &tags[5]);
    want.AddObject("kept", &tags[5]);
    got.AppendLines(from, c.begin, c.end);
    for (int i = c.begin; i < c.end; ++i) want.AddObject(from.Strings(i), from.Objects(i));
    EXPECT_EQ(got.TextBytes(0, got.Count()), want.TextBytes(0, want.Count()));
    ASSERT_EQ(got.Count(), want.Count());
    for (int i = 0; i < got.Count(); ++i) {
      EXPECT_EQ(got.Strings(i), want.Strings(i)) << i;
      EXPECT_EQ(got.Objects(i), want.Objects(i)) << i;
    }
    // Lines added after the run follow it.
    got.Add("after");
    EXPECT_EQ(got.Strings(got.Count() - 1), "after");
  }
}

TEST(StringList, RefusesALineOf16MiB) {
  TStringList list;
  EXPECT_THROW(list.Add(std::string(std::size_t{1} << 24, 'x')), std::length_error);
  EXPECT_EQ(list.Count(), 0);
  list.Add(std::string((std::size_t{1} << 24) - 1, 'x'));
  EXPECT_EQ(list.Strings(0).size(), (std::size_t{1} << 24) - 1);
}

}  // namespace
