/*
 * Pins down how text lines such as "17 Largest" become numbers, labels and a list sorted largest
 * first. The tests follow the path of the data: ReadChartNumber on single texts, then the
 * stripping and cutting of a line, then SortValues on pairs added by hand, and last LoadValues,
 * which joins these steps and sums the numbers. Texts and LoadTexts turn a loaded list into plain
 * strings for comparison. The order of equal values is part of what is tested, with ReferenceSort
 * as the model for it. Random inputs use fixed seeds, so a failing round comes back on the next
 * run.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ChartValues.h"

namespace {

// One text and the reading expected of it. The value of an invalid row is not compared, so the
// zeros written there are fillers.
struct NumberCase {
  const char* text;
  bool valid;
  double value;  // when valid
};

class NumberGrammar : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberGrammar, ReadsExactlyTheChartNumbers) {
  const NumberCase& c = GetParam();
  // A start value that no row expects, so a rejected text that still wrote its result shows up
  // below.
  double value = 12345.0;
  const bool valid = ReadChartNumber(c.text, value);
  // An assertion, not an expectation: with the wrong verdict, the comparison of the values below
  // would say nothing.
  ASSERT_EQ(valid, c.valid) << '"' << c.text << '"';
  if (c.valid) {
    // Compared exactly, not within a tolerance, so a result one step away from the nearest double
    // fails. Minus zero equals zero here; its sign is checked in MinusZeroAndLongTexts.
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  } else {
    EXPECT_EQ(value, 12345.0) << "an invalid text leaves the value alone";
  }
}

// Leading blanks are accepted, and a full stop may lack digits on one side if an exponent or
// digits follow it: "1.e5" is 100000 and ".5" is 0.5, while "1." stands among the invalid texts.
INSTANTIATE_TEST_SUITE_P(
    Valid, NumberGrammar,
    testing::Values(NumberCase{"0", true, 0}, NumberCase{"17", true, 17},
                    NumberCase{"007", true, 7}, NumberCase{"12.5", true, 12.5},
                    NumberCase{"1e3", true, 1000}, NumberCase{"1E3", true, 1000},
                    NumberCase{"1e+3", true, 1000}, NumberCase{"1e-3", true, 0.001},
                    NumberCase{"-5", true, -5}, NumberCase{"+5", true, 5},
                    NumberCase{".5", true, 0.5}, NumberCase{"-.5", true, -0.5},
                    NumberCase{"5.0", true, 5}, NumberCase{"1.e5", true, 100000},
                    NumberCase{"  42", true, 42}, NumberCase{"0.1", true, 0.1},
                    NumberCase{"100e-2", true, 1}, NumberCase{"0.000001e6", true, 1},
                    NumberCase{"1000000000000000000000000000000e-30", true, 1},
                    NumberCase{"2147483647", true, 2147483647.0},
                    NumberCase{"2097152.0", true, 2097152.0}, NumberCase{"0.063", true, 0.063}));

// No digits before the exponent: the letter E and digits alone, or after a sign or a
// full stop, read as zero.
INSTANTIATE_TEST_SUITE_P(ExponentWithoutDigits, NumberGrammar,
                         testing::Values(NumberCase{"E3", true, 0}, NumberCase{"e3", true, 0},
                                         NumberCase{"-e3", true, 0}, NumberCase{"+E7", true, 0},
                                         NumberCase{".e5", true, 0}, NumberCase{"-.e5", true, 0},
                                         NumberCase{"e-2", true, 0}));

// The conversion rounds correctly, also where a naive digit-by-digit product does not.
INSTANTIATE_TEST_SUITE_P(
    CorrectRounding, NumberGrammar,
    testing::Values(NumberCase{"9007199254740993", true, 9007199254740992.0},
                    NumberCase{"9007199254740993.0000000001", true, 9007199254740994.0},
                    NumberCase{"2.2250738585072011e-308", true, 2.2250738585072011e-308},
                    NumberCase{"123456789012345678901234567890", true, 1.2345678901234568e29},
                    NumberCase{"1.7976931348623157e308", true, DBL_MAX},
                    NumberCase{"4.9406564584124654e-324", true, 4.9406564584124654e-324},
                    NumberCase{"0e999999999999999999999", true, 0},
                    NumberCase{"1e-400", true, 0},  // below the least subnormal: zero
                    NumberCase{"1e-99999999999999999999999", true, 0}));

// The whole text must be a number: "12a" and even "1 " fail, since nothing may follow the last
// digit. Blanks are allowed in front, but a tab is not. A caller with a raw line therefore has to
// strip it and cut out the number first.
INSTANTIATE_TEST_SUITE_P(
    Invalid, NumberGrammar,
    testing::Values(
        NumberCase{"", false, 0}, NumberCase{"   ", false, 0}, NumberCase{"-", false, 0},
        NumberCase{"+", false, 0}, NumberCase{"1.", false, 0}, NumberCase{"-1.", false, 0},
        NumberCase{".", false, 0}, NumberCase{"-.", false, 0}, NumberCase{"1,5", false, 0},
        NumberCase{"12a", false, 0}, NumberCase{"Largest", false, 0}, NumberCase{"1e", false, 0},
        NumberCase{"1e+", false, 0}, NumberCase{"1e-", false, 0}, NumberCase{"e", false, 0},
        NumberCase{".e", false, 0}, NumberCase{"1 ", false, 0}, NumberCase{"1\t", false, 0},
        NumberCase{"\t1", false, 0}, NumberCase{"1e3.5", false, 0}, NumberCase{"1e3e3", false, 0},
        NumberCase{"--1", false, 0}, NumberCase{"+-1", false, 0}, NumberCase{"1.2.3", false, 0},
        NumberCase{"1.x", false, 0}, NumberCase{"0x10", false, 0}, NumberCase{"inf", false, 0},
        NumberCase{"nan", false, 0}, NumberCase{"1_000", false, 0}, NumberCase{"1 000", false, 0}));

// A magnitude beyond the largest double makes the line invalid.
INSTANTIATE_TEST_SUITE_P(OutOfRange, NumberGrammar,
                         testing::Values(NumberCase{"1e309", false, 0},
                                         NumberCase{"-1e309", false, 0},
                                         NumberCase{"1.7976931348623159e308", false, 0},
                                         NumberCase{"1e99999999999999999999999", false, 0},
                                         NumberCase{"1000000000000000000000e300", false, 0}));

TEST(NumberGrammar, MinusZeroAndLongTexts) {
  double value = 1;
  ASSERT_TRUE(ReadChartNumber("-0", value));
  // Since -0.0 == 0.0 holds, the sign bit has to be asked for separately.
  EXPECT_TRUE(value == 0 && std::signbit(value));
  // Thousands of digits are read exactly (no fixed-size buffer).
  const std::string longText = "1" + std::string(5000, '0') + "e-5000";
  // A one with 5000 zeros is 10^5000, far beyond a double by itself; only together with e-5000
  // does it come to 1. Judging the range from the digits before applying the exponent would reject
  // it.
  ASSERT_TRUE(ReadChartNumber(longText, value));
  EXPECT_EQ(value, 1.0);
  // The opposite case: 0.25 times 10^-3000, times 10^3001, is 2.5. Dropping the digits far behind
  // the full stop would give zero.
  const std::string longFraction = "0." + std::string(3000, '0') + "25e3001";
  ASSERT_TRUE(ReadChartNumber(longFraction, value));
  EXPECT_EQ(value, 2.5);
}

// A number without an exponent reads as the same text with "e0" does, bit for bit, at
// every length and wherever its full stop is: short ones take a path of their own.
TEST(NumberGrammar, WithoutAnExponentAsWithOne) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 1 to 18 digits. A double holds integers exactly up to 2^53, which has 16
    // digits, so the rounds fall on both sides of that bound.
    const int digits = 1 + round % 18;
    std::string text = round % 5 == 0 ? "-" : "";
    for (int k = 0; k < digits; ++k)
      text.push_back(static_cast<char>('0' + (k == 0 && round % 3 == 0 ? 0 : random() % 10)));
    // Digits behind the full stop, from none to all of them. None leaves the full stop out; all
    // puts it before the first digit but after a sign: "-123" with 3 becomes "-.123".
    const int fraction = static_cast<int>(random() % static_cast<unsigned>(digits + 1));
    if (fraction > 0) text.insert(text.size() - static_cast<std::size_t>(fraction), ".");
    // Two different start values, so that two calls which both left their result alone would not
    // compare equal.
    double plain = 1, withExponent = 2;
    ASSERT_TRUE(ReadChartNumber(text, plain)) << text;
    ASSERT_TRUE(ReadChartNumber(text + "e0", withExponent)) << text;
    EXPECT_EQ(plain, withExponent) << text;
    // The comparison above takes 0 and -0 as equal; this one tells them apart.
    EXPECT_EQ(std::signbit(plain), std::signbit(withExponent)) << text;
  }
  // Fixed texts beside the random ones. Neither 0.3 nor 2.675 has an exact double, so both
  // readings must round to the same neighbour.
  for (const char* text : {"-0.0", "0.0", "999999999999999", "99999999999999.9", ".000000000000001",
                           "-1234567.89012345", "0.3", "2.675"}) {
    double plain = 1, withExponent = 2;
    ASSERT_TRUE(ReadChartNumber(text, plain)) << text;
    ASSERT_TRUE(ReadChartNumber(std::string(text) + "e0", withExponent)) << text;
    EXPECT_EQ(plain, withExponent) << text;
    EXPECT_EQ(std::signbit(plain), std::signbit(withExponent)) << text;
  }
}

// The number and the label are what is expected from the stripped text, not from the raw line.
struct LineCase {
  std::string line;
  std::string stripped;
  std::string number;
  std::string label;
};

// Control characters and blanks go from both ends, but stay inside the line. Two rows give their
// length explicitly, because a zero byte would otherwise end the string: the length 8 takes in the
// literal's own closing zero, which must be stripped as well.
TEST(ChartLine, StripNumberTextAndLabel) {
  const std::vector<LineCase> cases = {
      {" \t17 Largest\t \r\n", "17 Largest", "17", "Largest"},
      {"5   name", "5   name", "5", "name"},
      {"42", "42", "42", ""},
      {"1\tx y", "1\tx y", "1\tx", "y"},  // a tab does not separate
      {"1\tx", "1\tx", "1\tx", ""},
      {"1 \t label \t", "1 \t label", "1", "label"},
      {"1    ", "1", "1", ""},
      {std::string("\x01\x1f 7 a\x7f", 8), "7 a\x7f", "7", "a\x7f"},  // 127 stays
      {"\xe9 x\xa0", "\xe9 x\xa0", "\xe9", "x\xa0"},                  // 128..255 stay
      {std::string("\0 3 z \0", 7), "3 z", "3", "z"},
      {"", "", "", ""},
  };
  for (const LineCase& c : cases) {
    // Stripping comes first, because the two calls below work on its result.
    const std::string_view stripped = StripChartLine(c.line);
    EXPECT_EQ(stripped, c.stripped) << c.line;
    EXPECT_EQ(ChartNumberText(stripped), c.number) << c.line;
    EXPECT_EQ(ChartLabel(stripped), c.label) << c.line;
  }
}

TEST(ChartLine, LabelHoldsAtMost999CharactersCountingTheBlank) {
  // The blank after the number is the first of the 999 characters, which leaves 998 of the 1200
  // letters.
  const std::string longLabel = "1 " + std::string(1200, 'a');
  EXPECT_EQ(ChartLabel(longLabel), std::string(998, 'a'));
  // The 999 characters end in a blank, so the 'b' beyond them is cut and the rest is
  // stripped.
  const std::string cut = "1 " + std::string(997, 'a') + "  b";
  EXPECT_EQ(ChartLabel(cut), std::string(997, 'a'));
  // The longest label that fits whole: the blank and 998 letters make 999.
  const std::string exact = "1 " + std::string(998, 'a');
  EXPECT_EQ(ChartLabel(exact), std::string(998, 'a'));
}

// Source objects that the tests attach to input lines.
struct Tag : TObject {
  int id;
};

// Copies the texts in list order, so the result stays usable after the list is gone.
std::vector<std::string> Texts(const TStringListWithDouble& values) {
  std::vector<std::string> out;
  for (int i = 0; i < values.Count(); ++i) out.emplace_back(values.Strings(i));
  return out;
}

// Loads the input into lists of its own and returns the sorted texts. Pass null for the total when
// it does not matter.
std::vector<std::string> LoadTexts(const std::vector<std::string>& input, double* total) {
  TStringList lines;
  for (const auto& s : input) lines.Add(s);
  TStringListWithDouble values;
  // A sum that none of the callers expects, so a load that left it unset would be noticed.
  double sum = -1;
  LoadValues(lines, values, sum);
  if (total != nullptr) *total = sum;
  return Texts(values);
}

TEST(SortValues, TieOrderAndSmallCases) {
  using V = std::vector<std::string>;
  // Equal values do not keep their input order. Traced with ReferenceSort: A B C D becomes D C B A
  // after the first partition, then each half is swapped again, which gives C D A B. A stable sort
  // would fail here.
  EXPECT_EQ(LoadTexts({"5 A", "5 B", "5 C", "5 D"}, nullptr), (V{"5 C", "5 D", "5 A", "5 B"}));
  EXPECT_EQ(LoadTexts({"1 x", "2 y"}, nullptr), (V{"2 y", "1 x"}));
  double total = 0;
  EXPECT_EQ(LoadTexts({"4 Smallest", "6 Smaller", "9 Small", "11 Large", "14 Larger", "17 Largest"},
                      &total),
            (V{"17 Largest", "14 Larger", "11 Large", "9 Small", "6 Smaller", "4 Smallest"}));
  EXPECT_EQ(total, 61);
  EXPECT_EQ(LoadTexts({"7 one"}, nullptr), (V{"7 one"}));
}

// The partition sort as a plain double recursion, to check that the chart's version
// (which loops on the larger half) does the same exchanges.
void ReferenceSort(std::vector<std::pair<double, int>>& v, int L, int R) {
  // The range must hold at least one element, as the pivot is read before any check of the bounds.
  int i = L;
  int j = R;
  // Copied by value, because the exchanges below may move the middle element.
  const double p = v[static_cast<std::size_t>((L + R) / 2)].first;
  do {
    while (v[static_cast<std::size_t>(i)].first > p) ++i;
    while (v[static_cast<std::size_t>(j)].first < p) --j;
    // Equality counts too: when both indexes meet on one element, it is swapped with itself and
    // both move on, which ends the loop. The strict comparisons above also stop at values equal to
    // the pivot, so ties are exchanged, and that decides their final order.
    if (i <= j) {
      std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  // Now j < i, and what lies between them is in place. Ranges of a single element are left out.
  if (L < j) ReferenceSort(v, L, j);
  if (i < R) ReferenceSort(v, i, R);
}

TEST(SortValues, SameOrderAsTheRecursiveSortOnRandomTies) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 400; ++round) {
    const int n = static_cast<int>(random() % 80) + 1;
    // From one to six different values among up to 80 lines, so ties are frequent; with one value
    // the whole list is a tie.
    const int distinct = static_cast<int>(random() % 6) + 1;
    std::vector<std::pair<double, int>> expected;
    TStringListWithDouble values;
    for (int k = 0; k < n; ++k) {
      const double v = static_cast<double>(random() % static_cast<unsigned>(distinct));
      // The start position goes along as the second half of the pair and as the text in the list,
      // which makes the order among equal values visible.
      expected.emplace_back(v, k);
      values.AddValue(std::to_string(k), v, nullptr);
    }
    ReferenceSort(expected, 0, n - 1);
    SortValues(values, 0, n - 1);
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(values.Strings(k), std::to_string(expected[static_cast<std::size_t>(k)].second))
          << "round " << round << " position " << k;
      ASSERT_EQ(values.Value(k), expected[static_cast<std::size_t>(k)].first);
    }
  }
}

TEST(SortValues, LopsidedShapesSortLargestFirst) {
  // Organ-pipe, few-valued and alternating shapes: partitions that come out lopsided or
  // full of ties must still order every line, largest first.
  const int n = 30000;
  for (int shape = 0; shape < 3; ++shape) {
    TStringListWithDouble values;
    for (int k = 0; k < n; ++k) {
      double v = 0;
      // Rises from 0 to 14999, then falls from 15000 to 1, so the middle element, taken as pivot,
      // is close to the largest.
      if (shape == 0) v = k < n / 2 ? k : n - k;
      if (shape == 1) v = k % 7;
      if (shape == 2) v = (k % 2 == 0) ? k : -k;
      values.AddValue("x", v, nullptr);
    }
    SortValues(values, 0, n - 1);
    // Neighbours in non-increasing order are enough to prove the order of the whole list.
    for (int k = 1; k < n; ++k) ASSERT_GE(values.Value(k - 1), values.Value(k)) << shape;
  }
}

TEST(LoadValues, DropsInvalidLinesKeepsObjectsAndSums) {
  Tag tags[8];
  for (int k = 0; k < 8; ++k) tags[k].id = k;
  TStringList lines;
  lines.AddObject("\t 17 Largest \t", &tags[0]);
  lines.AddObject("name 12", &tags[1]);    // a name first
  lines.AddObject("1,5 comma", &tags[2]);  // comma as decimal point
  lines.AddObject("3. dot", &tags[3]);     // ends in a full stop
  lines.AddObject("12.5   three blanks", &tags[4]);
  lines.AddObject("", &tags[5]);
  lines.AddObject("-3 negative", &tags[6]);
  lines.AddObject("0", nullptr);
  lines.AddObject("1e3 big", &tags[7]);

  TStringListWithDouble values;
  // Its 99 would sort into second place and raise the total, so a load that only appended could
  // not pass.
  values.AddValue("99 stale", 99, &tags[0]);  // replaced by the load
  double total = 0;
  // The result is the number of lines kept: five of the nine.
  EXPECT_EQ(LoadValues(lines, values, total), 5);
  EXPECT_EQ(total, 17 + 12.5 - 3 + 0 + 1000);
  EXPECT_EQ(Texts(values), (std::vector<std::string>{"1e3 big", "17 Largest", "12.5   three blanks",
                                                     "0", "-3 negative"}));
  // In sorted order, not input order: each object has to travel with its number through the sort.
  // A line without an object is kept as well, with null.
  const TObject* objects[] = {&tags[7], &tags[0], &tags[4], nullptr, &tags[6]};
  const double numbers[] = {1000, 17, 12.5, 0, -3};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(values.Pair(k)->source_object, objects[k]) << k;
    EXPECT_EQ(values.Value(k), numbers[k]) << k;
  }
  // The input list stays the caller's, untouched.
  EXPECT_EQ(lines.Count(), 9);
  // Still with its tabs and blanks, though the loaded copy is stripped.
  EXPECT_EQ(lines.Strings(0), "\t 17 Largest \t");
}

TEST(LoadValues, EmptyOrAllInvalidInputLeavesNoLinesAndZeroTotal) {
  TStringList none;
  TStringList invalid;
  invalid.Add("x");
  invalid.Add("-");
  for (const TStringList* input : {&none, &invalid}) {
    TStringListWithDouble values;
    // An old pair and an old total, so that both must be reset even when no line is valid.
    values.AddValue("5 old", 5, nullptr);
    double total = 5;
    EXPECT_EQ(LoadValues(*input, values, total), 0);
    EXPECT_EQ(values.Count(), 0);
    EXPECT_EQ(total, 0);
  }
}

TEST(LoadValues, ReloadingAndEmptyingReleaseThePairs) {
  // Under the leak checker a pair that emptying or reloading forgot shows as a leak; the
  // pairs of a reload must be fresh and the list usable after each step.
  TStringList lines;
  for (int k = 0; k < 1000; ++k) lines.Add(std::to_string(k) + " entry");
  TStringListWithDouble values;
  double total = 0;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(LoadValues(lines, values, total), 1000);
    // The sum of 0 to 999 is 499500. Pairs or a sum carried over from the round before would raise
    // it.
    EXPECT_EQ(total, 999.0 * 1000 / 2);
    EXPECT_EQ(values.Strings(0), "999 entry");
    EXPECT_EQ(values.Value(999), 0);
  }
  values.Empty();
  EXPECT_EQ(values.Count(), 0);
  // Emptying must leave a list that takes new pairs, starting again at index 0.
  values.AddValue("1 again", 1, nullptr);
  EXPECT_EQ(values.Value(0), 1);
  values.Clear();  // the value list's Clear releases the pairs too
  EXPECT_EQ(values.Count(), 0);
}

}  // namespace
