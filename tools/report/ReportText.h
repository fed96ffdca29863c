#pragma once

// How trellan-report writes names to a terminal or a pipe: every entry on exactly one
// line, whatever bytes its name holds.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ViewText.h"

// Appends `text` to `out` with bytes below 0x20, the byte 0x7F, bytes that are not part
// of valid UTF-8 and the bytes of the Unicode line and direction controls (U+0085,
// U+2028, U+2029, U+202A to U+202E, U+2066 to U+2069) written as \xHH (lower-case hex),
// and the backslash as \\.
void AppendEscaped(std::string_view text, std::string& out);
std::string Escaped(std::string_view text);

// Appends an entry's label as the report prints it: escaped, and its trailing blanks
// written \x20 too, so that the chart, which strips its lines, keeps them: "x" and "x "
// print apart.
void AppendReportLabel(std::string_view label, std::string& out);

// The longest prefix of an escaped (so control-free, valid UTF-8) text that fits in
// `columns` terminal cells.
std::string_view FitToColumns(std::string_view escaped, std::size_t columns);

// The report's entry lines of a list, each ended by "\n": the chart's lines
// (BuildChartLines with AppendReportLabel) as the chart loads them, largest first, ties in
// the chart's order. They stay in the texts they were formatted in (on several threads,
// for a huge folder), so that they can be written out without being copied together.
class TReportLines {
 public:
  TReportLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units);
  ~TReportLines();
  TReportLines(const TReportLines&) = delete;
  TReportLines& operator=(const TReportLines&) = delete;

  std::size_t Count() const { return FCount; }
  // Line i with its "\n".
  std::string_view Line(std::size_t i) const {
    const std::uint64_t place = FOrder[i].place;
    const std::string_view text = FTexts[(place >> kSliceShift) & kSliceMask];
    const std::size_t at = place & kOffsetMask;
    const std::size_t length = place >> kLengthShift;
    if (length != kLong) return text.substr(at, length);
    return text.substr(at, text.find('\n', at) - at + 1);
  }
  // The bytes of all the lines.
  std::size_t Bytes() const { return FBytes; }

  // A line as it is sorted: 16 bytes, as a folder may hold millions. Its place: the
  // offset in its slice's text, the slice and the length (kLong: found by its "\n").
  struct TKey {
    double value;
    std::uint64_t place;
  };
  static constexpr unsigned kSliceShift = 40, kLengthShift = 48;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kSliceShift) - 1;
  static constexpr std::uint64_t kSliceMask = 0xFF, kLong = 0xFFFF;

 private:
  struct TSlice;
  std::vector<TSlice> FSlices;
  std::vector<std::string_view> FTexts;  // the slices' texts
  // Not zeroed first: each thread's keys are first touched by that thread.
  std::unique_ptr<TKey[]> FOrder;
  std::size_t FCount = 0;
  std::size_t FBytes = 0;
};

// Appends the lines of TReportLines to `out`.
void AppendReportLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                       std::string& out);
