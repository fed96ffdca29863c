#pragma once

// The chart's values without the widget: the chart-line format, the number grammar,
// the value pairs and their list, loading and the partition sort.

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "StringList.h"

// One pair per accepted chart line. The pair does not own source_object.
struct TObjectAndDouble : TObject {
  TObject* source_object = nullptr;
  double value = 0.0;
};

// The chart's value list: stripped chart lines, each carrying its TObjectAndDouble.
// The list owns the pairs: emptying it or destroying it releases them. Pairs are made in
// bulk (a few growing blocks), not one allocation each.
class TStringListWithDouble : public TStringList {
 public:
  TStringListWithDouble() = default;
  ~TStringListWithDouble();
  // Removes every line and releases its pair.
  void Empty();
  // Hides the base's Clear so that clearing the value list releases the pairs too.
  void Clear() { Empty(); }
  // Makes room for `lines` more lines (with their pairs) and `textBytes` of text.
  void Reserve(std::size_t lines, std::size_t textBytes);
  // Appends `line` with a new pair; returns the pair.
  TObjectAndDouble* AddValue(std::string_view line, double value, TObject* source);
  TObjectAndDouble* Pair(int i) const { return static_cast<TObjectAndDouble*>(Objects(i)); }
  double Value(int i) const { return Pair(i)->value; }

 private:
  struct Block {
    std::unique_ptr<TObjectAndDouble[]> pairs;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };
  void AddBlock(std::size_t capacity);
  std::vector<Block> FBlocks;
};

// Removes characters of code 0..32 from both ends (codes 128..255 stay).
std::string_view StripChartLine(std::string_view line);
// Of a stripped line: the text before the first blank (all of it when there is none).
std::string_view ChartNumberText(std::string_view stripped);
// Of a stripped line: at most 999 characters from the first blank on, stripped; empty
// when the line has no blank.
std::string_view ChartLabel(std::string_view stripped);
// Reads a number text by the chart grammar, whatever the C locale. False when the text
// is not a number or its magnitude lies beyond the largest double; a value too small
// for a double reads as zero of its sign. `value` is left alone when false.
bool ReadChartNumber(std::string_view text, double& value);

// SetValues without the widget: empties `values`, then appends every valid line of
// `lines` (stripped, with a pair carrying the line's object), sums the values into
// `total` and sorts. Returns the number of lines accepted.
int LoadValues(const TStringList& lines, TStringListWithDouble& values, double& total);
// The partition sort of lines L..R, largest value first, exactly as the chart orders
// equal values.
void SortValues(TStringListWithDouble& values, int L, int R);

// One partition of SortValues' over [L, R], anything with `double Value(int) const` and
// `Exchange(int, int)`: afterwards [L, j] and [i, R] (returned as {i, j}) are what is left
// to sort, and they are disjoint.
template <class TValues>
std::pair<int, int> Partition(TValues& values, int L, int R) {
  int i = L;
  int j = R;
  const double p = values.Value(L + (R - L) / 2);
  do {
    while (values.Value(i) > p) ++i;
    while (values.Value(j) < p) --j;
    if (i <= j) {
      values.Exchange(i, j);
      ++i;
      --j;
    }
  } while (i <= j);
  return {i, j};
}

// SortValues over anything Partition takes: a list ordered apart from the chart's takes
// the chart's order, ties included.
template <class TValues>
void PartitionSort(TValues& values, int L, int R) {
  // The two halves of a partition are disjoint, so sorting the smaller one by recursion
  // and the larger one in this loop gives the very same exchanges as sorting them in
  // order, with a depth of at most log2 of the line count.
  while (L < R) {
    const auto [i, j] = Partition(values, L, R);
    if (j - L < R - i) {
      if (L < j) PartitionSort(values, L, j);
      L = i;
    } else {
      if (i < R) PartitionSort(values, i, R);
      R = j;
    }
  }
}
