#pragma once

// Reads a scan dump in ncdu's JSON export format (major version 1; what ncdu -o, gdu -o
// and trellan-report --export write) into a size tree, as if that tree had been scanned
// here. Streams: the dump costs the tree's memory, whatever its size or depth.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FileInfo.h"

enum class TDumpStatus : std::uint8_t {
  Read,     // the whole dump is in the tree
  Stopped,  // the stop flag was raised: the tree holds what was read, folders completed
  Failed,   // the dump is broken or unreadable: see Offset and Reason
};

struct TDumpResult {
  TDumpStatus Status = TDumpStatus::Read;
  std::uint64_t Offset = 0;               // the byte at which the fault was found
  std::string Reason;                     // what is wrong, in a few words
  std::string RootPath;                   // the dump's root folder, ending in "/"
  std::optional<std::int64_t> Timestamp;  // when the dump was made (its metadata's timestamp)
};

// The deepest nesting of JSON arrays and objects read; deeper dumps are refused.
constexpr std::size_t kMaxDumpNesting = 100000;
// The longest JSON string read, in the dump's bytes between its quotes; a longer one is
// refused before it is held whole. A file name is at most 255 bytes and a path 4,096,
// six times that when every byte is written \u00XX.
constexpr std::size_t kMaxDumpString = 64 * 1024;

// Reads the dump from `fd` (up to its end) into `root`, an empty list that is reset to
// the dump's root path. Like a scan: reads StopFlag before each entry, calls Progress
// and pumps messages once per folder (and every few thousand entries). On failure the
// tree holds a part of the dump and is to be dropped.
//
// Sizes: nominal = asize; allocated = dsize; either is 0 when the entry leaves it out, as
// ncdu and gdu write and read it; slack = allocated minus nominal, never below 0. A file
// with more than one link counts once by (dev, ino), at its first name; later names count
// as files of size 0. Folder sizes in the dump are ignored: folders are the sums of their
// entries.
TDumpResult ReadDump(int fd, TDirectoryList& root, const bool& StopFlag,
                     TScanProgressProc Progress);

// One dump of several to be read into one tree.
struct TDumpInput {
  int Fd = -1;
  std::string FolderName;  // the folder that holds its tree
};

// Reads several dumps at once, each on threads of its own, into `root` (an empty list),
// which is reset to "/" and holds one folder per dump, FolderName, with that dump's tree:
// its sizes, counts and hard links as a ReadDump of it gives them (a file's other names
// are found within its own dump only). The calling thread reads StopFlag, calls Progress
// and pumps messages. On failure, the result is that of the first input that failed, in
// their order, and `failedInput` its index; the tree is to be dropped.
TDumpResult ReadDumps(const std::vector<TDumpInput>& inputs, TDirectoryList& root,
                      const bool& StopFlag, TScanProgressProc Progress,
                      std::size_t* failedInput = nullptr);

// The folder names of dumps read together: each file's name without its folder and its
// extensions .json, .gz and .zst ("stdin" for "-"), made unique by " (2)", " (3)"...
std::vector<std::string> MergedFolderNames(const std::vector<std::string>& files);
