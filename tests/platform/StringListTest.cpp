#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// Past a few MiB of lines and of text, where the list's room is made present before its
// lines move there; short lines fill the lines' room first, long ones the text's.
TEST(StringList, KeepsEveryLineAsItGrowsLarge) {
  for (const std::size_t length : {std::size_t{1}, std::size_t{40}}) {
    SCOPED_TRACE(length);
    constexpr int kLines = 100000;
    std::vector<TTag> tags;
    tags.reserve(kLines);
    TStringList list;
    const auto line = [length](int i) { return std::to_string(i).append(length, 'x'); };
    for (int i = 0; i < kLines; ++i) {
      tags.emplace_back(i);
      ASSERT_EQ(list.AddObject(line(i), &tags.back()), i);
    }
    ASSERT_EQ(list.Count(), kLines);
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(list.Strings(i), line(i));
      ASSERT_EQ(IdAt(list, i), i);
    }
  }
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

// Lines gathered from several lists, their texts taken over: as AppendLines of each run
// would give them, whatever the lists held (lines exchanged or deleted, texts taken over
// before, texts too large to be taken), and the lists left empty.
TEST(StringList, TakeRunsGivesWhatAppendingEachRunGives) {
  TTag tags[4] = {TTag(0), TTag(1), TTag(2), TTag(3)};
  const auto fill = [&](TStringList& list, const char* prefix, int lines) {
    for (int i = 0; i < lines; ++i)
      list.AddObject(std::string(prefix) + std::to_string(i), &tags[i % 4]);
  };
  struct TCase {
    const char* label;
    // Fills the lists a, b and c and says the runs, in order.
    std::vector<TStringList::TRun> (*make)(TStringList& a, TStringList& b, TStringList& c,
                                           decltype(fill)& fill);
  };
  const TCase cases[] = {
      {"interleaved",
       [](TStringList& a, TStringList& b, TStringList& c, decltype(fill)& fill) {
         fill(a, "own", 6);
         fill(b, "part b ", 3);
         fill(c, "", 2);
         return std::vector<TStringList::TRun>{
             {&a, 0, 2}, {&b, 0, 3}, {&a, 2, 2}, {&c, 0, 2}, {&a, 2, 6}};
       }},
      {"one list in pieces",
       [](TStringList& a, TStringList&, TStringList&, decltype(fill)& fill) {
         fill(a, "x", 5);
         return std::vector<TStringList::TRun>{{&a, 0, 1}, {&a, 1, 5}};
       }},
      {"exchanged and deleted",
       [](TStringList& a, TStringList& b, TStringList&, decltype(fill)& fill) {
         fill(a, "longer names first ", 4);
         a.Exchange(0, 3);
         fill(b, "b", 4);
         b.Delete(1);
         return std::vector<TStringList::TRun>{{&b, 0, 3}, {&a, 0, 4}};
       }},
      {"texts taken over before",
       [](TStringList& a, TStringList& b, TStringList& c, decltype(fill)& fill) {
         TStringList d;
         fill(b, "bb", 2);
         fill(d, "dd", 2);
         const TStringList::TRun first[] = {{&b, 0, 2}, {&d, 0, 2}};
         a.TakeRuns(first, 2);
         fill(a, "added after ", 1);
         fill(c, "the largest text of all, by far", 3);
         return std::vector<TStringList::TRun>{{&c, 0, 1}, {&a, 0, 5}, {&c, 1, 3}};
       }},
      {"texts too large to take",
       [](TStringList& a, TStringList& b, TStringList&, decltype(fill)& fill) {
         for (TStringList* list : {&a, &b}) {
           list->Add(std::string((std::size_t{1} << 24) - 1, list == &a ? 'a' : 'b'));
           fill(*list, "end", 2);
         }
         return std::vector<TStringList::TRun>{{&a, 0, 1}, {&b, 0, 3}, {&a, 1, 3}};
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TStringList a, b, d;
    const std::vector<TStringList::TRun> runs = c.make(a, b, d, fill);
    TStringList want;
    for (const TStringList::TRun& run : runs) want.AppendLines(*run.From, run.Begin, run.End);
    TStringList got;
    got.TakeRuns(runs.data(), runs.size());
    ASSERT_EQ(got.Count(), want.Count());
    for (int i = 0; i < got.Count(); ++i) {
      EXPECT_EQ(got.Strings(i), want.Strings(i)) << i;
      EXPECT_EQ(got.Objects(i), want.Objects(i)) << i;
    }
    for (const TStringList* from : {&a, &b, &d}) EXPECT_EQ(from->Count(), 0);
    // What holds the gathered lines: a copy, a swap, a run of them appended elsewhere, and
    // lines added after them.
    TStringList copy, swapped, appended;
    copy.CopyFrom(got);
    swapped.Swap(got);
    appended.Add("first");
    appended.AppendLines(swapped, 0, swapped.Count());
    swapped.Add("after");
    ASSERT_EQ(copy.Count(), want.Count());
    ASSERT_EQ(appended.Count(), want.Count() + 1);
    for (int i = 0; i < want.Count(); ++i) {
      EXPECT_EQ(copy.Strings(i), want.Strings(i)) << i;
      EXPECT_EQ(swapped.Strings(i), want.Strings(i)) << i;
      EXPECT_EQ(appended.Strings(i + 1), want.Strings(i)) << i;
    }
    EXPECT_EQ(swapped.Strings(want.Count()), "after");
    EXPECT_EQ(got.Count(), 0);
    swapped.ShrinkToFit();
    EXPECT_EQ(swapped.Strings(0), want.Strings(0));
  }
}

// Lines reserved apart live in a mapping of their own, others in the heap: a list that
// grows past what it reserved, shrinks, or hands its lines to another must free each buffer
// where it came from (a sanitizer build catches one freed in the wrong place).
TEST(StringList, LinesOnEitherSideOfTheirMappingStayWhole) {
  enum class TReserve { None, AtSize, Apart };
  struct TCase {
    int lines;
    TReserve reserve;
    int reserved;  // lines
  };
  constexpr int kApartLines = static_cast<int>(kApartBytes / 16);
  const TCase cases[] = {
      {0, TReserve::Apart, 0},
      {1, TReserve::None, 0},
      {1, TReserve::Apart, 1},
      {kApartLines - 1, TReserve::AtSize, kApartLines - 1},
      {kApartLines, TReserve::None, 0},
      {kApartLines + 1, TReserve::AtSize, kApartLines + 1},
      {3 * kApartLines, TReserve::None, 0},
      {3 * kApartLines, TReserve::Apart, 3 * kApartLines},
      // Grown past its mapping: the rest in the heap.
      {3 * kApartLines, TReserve::Apart, 10},
  };
  TTag tag(5);
  const auto line = [](int i) { return "line " + std::to_string(i); };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.reserved) + " reserved " +
                 std::to_string(static_cast<int>(c.reserve)));
    TStringList list;
    const auto reserved = static_cast<std::size_t>(c.reserved);
    if (c.reserve == TReserve::AtSize) list.Reserve(reserved, 12 * reserved);
    if (c.reserve == TReserve::Apart) list.ReserveApart(reserved, 12 * reserved);
    for (int i = 0; i < c.lines; ++i) list.AddObject(line(i), &tag);
    const std::size_t room = list.ReservedBytes();
    list.ShrinkTextToFit();
    EXPECT_LE(list.ReservedBytes(), room);
    TStringList copy, small;
    copy.CopyFrom(list);
    small.Add("small");
    small.Swap(copy);  // the copy's lines now in `small`, and the other way round
    ASSERT_EQ(small.Count(), c.lines);
    ASSERT_EQ(copy.Count(), 1);
    for (int i = 0; i < c.lines; ++i) {
      ASSERT_EQ(small.Strings(i), line(i)) << i;
      ASSERT_EQ(small.Objects(i), &tag) << i;
    }
    // Shrunk below the mapping's size, and gathered with a small list.
    for (int i = c.lines - 1; i >= 2; --i) small.Delete(i);
    small.ShrinkToFit();
    const TStringList::TRun runs[] = {{&list, 0, c.lines}, {&copy, 0, 1}};
    TStringList gathered;
    gathered.TakeRuns(runs, 2);
    ASSERT_EQ(gathered.Count(), c.lines + 1);
    for (int i = 0; i < c.lines; ++i) ASSERT_EQ(gathered.Strings(i), line(i)) << i;
    EXPECT_EQ(gathered.Strings(c.lines), "small");
    EXPECT_EQ(small.Count(), std::min(c.lines, 2));
    gathered.Add("after");
    EXPECT_EQ(gathered.Strings(c.lines + 1), "after");
  }
}

// Lists made one after another in one borrowed room: each keeps its own text, at its size,
// whether it filled its reservation or not, grew past it or was gathered into another;
// the room comes back empty, for the next list.
TEST(StringList, ListsReservedInOneRoomKeepTheirTexts) {
  struct TCase {
    int lines;
    int reserved;  // lines, each of 12 bytes of text
    bool apart;
  };
  const TCase cases[] = {
      {0, 0, false},   {1, 100, false},  {100, 100, false},
      {50, 400, true}, {400, 400, true}, {3000, 10, true},
  };
  TTag tag(7);
  std::string room;
  std::vector<std::unique_ptr<TStringList>> made;
  for (int round = 0; round < 2; ++round)
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.lines) + " lines, " + std::to_string(c.reserved) +
                   " reserved, round " + std::to_string(round));
      const std::string mark = "r" + std::to_string(round) + "-" + std::to_string(c.lines) + "-";
      auto list = std::make_unique<TStringList>();
      list->BorrowText(room);
      const auto reserved = static_cast<std::size_t>(c.reserved);
      if (c.apart)
        list->ReserveApart(reserved, 12 * reserved);
      else
        list->Reserve(reserved, 12 * reserved);
      for (int i = 0; i < c.lines; ++i) list->AddObject(mark + std::to_string(i), &tag);
      list->ShrinkTextToFit(room);
      EXPECT_TRUE(room.empty());
      made.push_back(std::move(list));
    }
  // Every list still reads its own lines, once the room has served all the others.
  for (std::size_t k = 0; k < made.size(); ++k) {
    const TCase& c = cases[k % std::size(cases)];
    const std::string mark =
        "r" + std::to_string(k / std::size(cases)) + "-" + std::to_string(c.lines) + "-";
    ASSERT_EQ(made[k]->Count(), c.lines) << k;
    for (int i = 0; i < c.lines; ++i) ASSERT_EQ(made[k]->Strings(i), mark + std::to_string(i));
  }
  const TStringList::TRun runs[] = {{made[4].get(), 0, 400}, {made[1].get(), 0, 1}};
  TStringList gathered;
  gathered.TakeRuns(runs, 2);
  ASSERT_EQ(gathered.Count(), 401);
  EXPECT_EQ(gathered.Strings(399), "r0-400-399");
  EXPECT_EQ(gathered.Strings(400), "r0-1-0");
}

TEST(StringList, RefusesALineOf16MiB) {
  TStringList list;
  EXPECT_THROW(list.Add(std::string(std::size_t{1} << 24, 'x')), std::length_error);
  EXPECT_EQ(list.Count(), 0);
  list.Add(std::string((std::size_t{1} << 24) - 1, 'x'));
  EXPECT_EQ(list.Strings(0).size(), (std::size_t{1} << 24) - 1);
}

}  // namespace
