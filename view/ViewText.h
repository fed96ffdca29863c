#pragma once

// The folder view's texts: chart lines and the folder summary. Qt-free, so that the
// window and trellan-report print the very same text.

#include <cstdint>
#include <string>
#include <string_view>

#include "FileInfo.h"
#include "StringList.h"

enum TSpaceDisplay : std::uint8_t { sdNominal = 0, sdAllocated = 1, sdSlack = 2 };
enum TSizeUnits : std::uint8_t { suBytes = 0, suKB = 1, suMB = 2 };

TSize EntryValue(const TDirectoryData& entry, TSpaceDisplay display);
TSize ListTotal(const TDirectoryList& list, TSpaceDisplay display);

// The number of a chart line: bytes as an integer, KB with 1 decimal, MB with 3, an
// exact half away from zero, always a full stop, never the C locale. Exact for every
// 64-bit value; a negative value keeps its minus sign even when it rounds to zero.
std::string FormatSizeNumber(TSize value, TSizeUnits units);
void AppendSizeNumber(std::string& out, TSize value, TSizeUnits units);
// That number as its digits joined (neither sign nor full stop) and how many of them come
// after the full stop, for a writer that also wants its value.
struct TSizeDigits {
  bool negative = false;
  std::uint64_t digits = 0;
  int decimals = 0;
};
TSizeDigits SizeDigits(TSize value, TSizeUnits units);
// The longest number: a minus and 19 digits.
constexpr std::size_t kSizeNumberBytes = 20;
// Writes the number at `to` (kSizeNumberBytes at most); returns its end.
char* WriteSizeNumber(char* to, const TSizeDigits& number);

// Appends a chart line's label, the entry's line with ASCII A-Z lowered, to `out`.
using TAppendLabel = void (*)(std::string_view label, std::string& out);

// Appends one chart line per entry of `list`, in the list's order, each carrying the
// entry's record: number, three blanks, the entry's line with ASCII A-Z lowered, as it is
// or as `appendLabel` writes it.
void BuildChartLines(const TDirectoryList& list, TSpaceDisplay display, TSizeUnits units,
                     TStringList& lines, TAppendLabel appendLabel = nullptr);

// The thousands separator of the user's locale (nl_langinfo(THOUSEP)), "," when the
// locale gives none. Read once, on the first call; call it after setlocale.
const std::string& LocaleThousandsSeparator();
// The separator that a locale's THOUSEP text gives: the text itself, "," when it is empty
// or missing.
std::string ThousandsSeparatorFrom(const char* thousep);
// A whole number with `separator` between groups of three digits.
std::string FormatWithThousands(TSize value, const std::string& separator);

// "PATH ... contains N bytes in N files and N directories", the status bar's summary.
std::string FolderSummary(const TDirectoryList& list, TSpaceDisplay display,
                          const std::string& separator);
