#pragma once

// The read-ahead's record format: what a worker writes into its stream for the scan's
// thread to read, in the scan's order. Each record is a head of 8 bytes and a body;
// records stay 8-aligned.
//   Entry   a TSearchRec: its size and inode; its device and links only when they are not
//           its folder's device and 1 (hard links, mount points, failed stats), its blocks
//           only when they are not those of its size in whole 4 KiB pages (sparse,
//           compressed, reserved, other clusters); its name. An entry excluded is not
//           followed by Open, Failed or Empty: it is not opened
//   Open    after a directory entry: the folder is entered, its device and cluster size;
//           its entries follow, up to its Close
//   Failed  after a directory entry: it cannot be opened
//   Empty   after a directory entry: it is not entered (`failed` holds the TNotEntered)
//   Close   the end of a folder entered (`failed`: its listing broke off)
//   Split   the entries of another task come here; its stream ends with End, and this
//           one goes on
//   Broken  the part of a folder that a task was handed broke off
//   End     the end of a task's stream
// A stream of parts built on the workers (Parts.h) holds instead, after the top folder's
// Open (or Failed, Empty), only
//   Enter   a folder open for the scan's thread (its handle), and its name
//   Link    a file of several names: its record, device and inode
//   Shut    the end of such a folder (`failed`: its listing broke off)
//   Split   and End as above
// Pure: writing and reading a record touch nothing but the bytes given.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "FileSearch.h"

namespace ahead {

struct TTask;

enum TKind : std::uint8_t {
  kEntry = 1,
  kOpen,
  kFailed,
  kEmpty,
  kClose,
  kSplit,
  kBroken,
  kEnd,
  kEnter,
  kLink,
  kShut
};

struct THead {
  std::uint8_t kind;
  std::uint8_t failed;  // Close: the listing broke off; Entry: its k... flags; Empty: why
  std::uint16_t nameLength;
  std::uint32_t unused;  // Entry: what excluded it, when it is
};
struct TOpenRec {
  std::uint64_t device;
  std::int64_t cluster;
};
static_assert(sizeof(THead) == 8);
static_assert(std::is_trivially_copyable_v<TSearchRec>);

// The bytes of the record that begins with `head`, body included.
std::size_t RecordBytes(const THead& head);

// An entry of a folder whose device is `folderDevice`: the head to write (its size by
// RecordBytes), then the record into that many bytes at `at`.
THead EntryHead(const TSearchRec& rec, std::uint64_t folderDevice);
void WriteEntry(char* at, const THead& head, const TSearchRec& rec);
// Reads the entry record at `at` (its head included). The name points into the record.
void ReadEntry(const char* at, std::uint64_t folderDevice, TSearchRec& rec);

// The other kinds: a head alone (Failed, Empty, Close, Broken, End), or with its body.
void WriteHead(char* at, TKind kind, std::uint8_t failed = 0);
void WriteOpen(char* at, const TOpenRec& open);
void WriteSplit(char* at, TTask* part);
// The records of built parts: a pointer (and a name, or a device and inode) each.
THead EnterHead(std::string_view name);
void WriteEnter(char* at, const THead& head, void* folder, std::string_view name);
void WriteLink(char* at, void* record, std::uint64_t device, std::uint64_t inode);
void WriteShut(char* at, void* folder, bool broken);
void* ReadPointer(const char* at);
std::string_view ReadEnterName(const char* at);
void ReadLink(const char* at, std::uint64_t& device, std::uint64_t& inode);
TOpenRec ReadOpen(const char* at);
TTask* ReadSplit(const char* at);
THead ReadHead(const char* at);

}  // namespace ahead
