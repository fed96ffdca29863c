#pragma once

// Texts about one entry of the folder view: its tooltip, the confirmation before it goes
// to the trash, and its path as a file URL. Qt-free.

#include <string>
#include <string_view>

#include "ViewText.h"

// Bytes as shown in one line of text, as trellan-report writes names: valid UTF-8 stays;
// every other byte, control characters, DEL and the line and direction controls (U+0085,
// U+2028, U+2029, U+202A to U+202E, U+2066 to U+2069) are written \xHH (lower-case hex)
// byte by byte, the backslash \\. Where a user decides on a name, it reads as it is.
std::string EscapedText(std::string_view bytes);

// The words the texts use for a display ("nominal", "allocated", "slack") and a unit
// ("bytes", "KB", "MB").
const char* DisplayName(TSpaceDisplay display);
const char* UnitName(TSizeUnits units);

// A share of a total in percent with one decimal and a full stop, an exact half away from
// zero ("41.2%"); "0.0%" when the total is not positive.
std::string PercentText(TSize part, TSize total);

// The tooltip of an entry of `list`: its line (case kept, escaped), its value in bytes
// with thousands separators in the display shown, its share of the folder and, for an
// entry left out of the scan, "excluded by" and what left it out. Lines are separated by
// "\n".
std::string EntryTip(const TDirectoryData& entry, const TDirectoryList& list, TSpaceDisplay display,
                     const std::string& separator);

// What a screen reader reads for the entry's slice of the chart: its line as the tooltip
// shows it, its value in the display and unit shown with thousands separators, and its
// share of the folder ("videos, 2,375,680.0 KB, 45.6 %").
std::string SliceText(const TDirectoryData& entry, const TDirectoryList& list,
                      TSpaceDisplay display, TSizeUnits units, const std::string& separator);

// The question asked before `entry` goes to the trash: its name, its value in the display
// and unit shown and, for a folder, its file and folder counts.
std::string TrashQuestion(const TDirectoryData& entry, TSpaceDisplay display, TSizeUnits units,
                          const std::string& separator);

// "file://" and the path with every byte but letters, digits, "-._~" and "/" written %HH:
// exact for any name.
std::string FileUrl(std::string_view path);
