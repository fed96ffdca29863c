/*
 * Turns a stream's records into bytes and back. A record starts with a THead, whose kind, flags
 * and name length tell RecordBytes how long it is, so its cases, the writers and the readers must
 * keep to one layout. An entry leaves out values the reader can work out for itself and flags in
 * its head those that differ. The writers check no room: the caller must have RecordBytes(head)
 * bytes at `at`. Pointers are stored as raw values, so a stream has meaning only inside this
 * process.
 */
#include "StreamFormat.h"

#include <cstring>

namespace ahead {

namespace {

// Rounds up to a multiple of 8: 0 stays 0, 9 becomes 16.
constexpr std::size_t Align8(std::size_t n) {
  return (n + 7) & ~std::size_t{7};
}
// Bits of an entry's THead::failed; the kHas ones say which optional 8-byte values follow the
// fixed part.
constexpr std::uint8_t kIsDirectory = 1, kStatFailed = 2, kNotRegular = 4, kHasDevice = 8,
                       kHasLinks = 16, kHasBlocks = 32,
                       kExcluded = 64;  // its reason in THead::unused
// Every field of TSearchRec is written: one more must be written too.
static_assert(sizeof(TSearchRec) == 72, "TSearchRec changed: write its new fields in the stream");
// The blocks of a file of this size in whole 4 KiB pages: most files hold just those.
std::int64_t UsualBlocks(std::int64_t size) {
  // Writer and reader both call this, so they must get the same result for a size. 5000 bytes are
  // one full page and a rest: 2 * 8 = 16 blocks.
  return size < 0 ? -1 : (size / 4096 + (size % 4096 != 0)) * 8;
}

}  // namespace

std::size_t RecordBytes(const THead& head) {
  switch (head.kind) {
    case kEntry:
      // With a second link as the only unusual value and a 5-byte name, this is the head + 16 + 8
      // + 8.
      return sizeof(THead) + 16 + (head.failed & kHasDevice ? 8 : 0) +
             (head.failed & kHasLinks ? 8 : 0) + (head.failed & kHasBlocks ? 8 : 0) +
             Align8(head.nameLength);
    case kSplit:
      return sizeof(THead) + sizeof(void*);
    case kOpen:
      return sizeof(THead) + sizeof(TOpenRec);
    case kEnter:
      return sizeof(THead) + sizeof(void*) + Align8(head.nameLength);
    case kLink:
      return sizeof(THead) + sizeof(void*) + 16;
    case kShut:
      return sizeof(THead) + sizeof(void*);
    default:
      return sizeof(THead);
  }
}

THead EntryHead(const TSearchRec& rec, std::uint64_t folderDevice) {
  // Excluded has its own bit because 0 is a valid reason, which THead::unused alone could not tell
  // from none.
  const std::uint8_t flags =
      (rec.IsDirectory ? kIsDirectory : 0) | (rec.StatFailed ? kStatFailed : 0) |
      (rec.NotRegular ? kNotRegular : 0) | (rec.Device != folderDevice ? kHasDevice : 0) |
      (rec.Links != 1 ? kHasLinks : 0) | (rec.Blocks != UsualBlocks(rec.Size) ? kHasBlocks : 0) |
      (rec.Excluded >= 0 ? kExcluded : 0);
  return THead{kEntry, flags, static_cast<std::uint16_t>(rec.Name.size()),
               rec.Excluded >= 0 ? static_cast<std::uint32_t>(rec.Excluded) : 0};
}

// The head must come from EntryHead for the same record, as its flags decide what is written. The
// padding after the name is left unwritten.
void WriteEntry(char* at, const THead& head, const TSearchRec& rec) {
  std::memcpy(at, &head, sizeof head);
  at += sizeof head;
  std::memcpy(at, &rec.Size, 8);
  std::memcpy(at + 8, &rec.Inode, 8);
  at += 16;
  if (head.failed & kHasDevice) {
    std::memcpy(at, &rec.Device, 8);
    at += 8;
  }
  if (head.failed & kHasLinks) {
    std::memcpy(at, &rec.Links, 8);
    at += 8;
  }
  if (head.failed & kHasBlocks) {
    std::memcpy(at, &rec.Blocks, 8);
    at += 8;
  }
  std::memcpy(at, rec.Name.data(), head.nameLength);
}

// Needs the folderDevice that EntryHead was given: an entry without kHasDevice takes its device
// from it.
void ReadEntry(const char* at, std::uint64_t folderDevice, TSearchRec& rec) {
  THead head;
  std::memcpy(&head, at, sizeof head);
  at += sizeof head;
  rec.IsDirectory = head.failed & kIsDirectory;
  rec.StatFailed = head.failed & kStatFailed;
  rec.NotRegular = head.failed & kNotRegular;
  rec.Excluded = head.failed & kExcluded ? static_cast<int>(head.unused) : -1;
  std::memcpy(&rec.Size, at, 8);
  std::memcpy(&rec.Inode, at + 8, 8);
  at += 16;
  rec.Device = folderDevice;
  rec.Links = 1;
  // Same order as in WriteEntry: device, links, blocks. Each one present moves the place of the
  // next, and of the name.
  if (head.failed & kHasDevice) {
    std::memcpy(&rec.Device, at, 8);
    at += 8;
  }
  if (head.failed & kHasLinks) {
    std::memcpy(&rec.Links, at, 8);
    at += 8;
  }
  // Only possible once Size has been read.
  rec.Blocks = UsualBlocks(rec.Size);
  if (head.failed & kHasBlocks) {
    std::memcpy(&rec.Blocks, at, 8);
    at += 8;
  }
  rec.Name = std::string_view(at, head.nameLength);
}

void WriteHead(char* at, TKind kind, std::uint8_t failed) {
  const THead head{kind, failed, 0, 0};
  std::memcpy(at, &head, sizeof head);
}

void WriteOpen(char* at, const TOpenRec& open) {
  WriteHead(at, kOpen);
  std::memcpy(at + sizeof(THead), &open, sizeof open);
}

void WriteSplit(char* at, TTask* part) {
  WriteHead(at, kSplit);
  std::memcpy(at + sizeof(THead), &part, sizeof part);
}

// Made apart from WriteEnter, so that the record's length can be had from RecordBytes before
// anything is written.
THead EnterHead(std::string_view name) {
  return THead{kEnter, 0, static_cast<std::uint16_t>(name.size()), 0};
}

void WriteEnter(char* at, const THead& head, void* folder, std::string_view name) {
  std::memcpy(at, &head, sizeof head);
  std::memcpy(at + sizeof head, &folder, sizeof folder);
  std::memcpy(at + sizeof head + sizeof folder, name.data(), head.nameLength);
}

void WriteLink(char* at, void* record, std::uint64_t device, std::uint64_t inode) {
  WriteHead(at, kLink);
  at += sizeof(THead);
  std::memcpy(at, &record, sizeof record);
  std::memcpy(at + sizeof record, &device, 8);
  std::memcpy(at + sizeof record + 8, &inode, 8);
}

// The head's `failed` carries `broken`, so the record needs only the pointer after it.
void WriteShut(char* at, void* folder, bool broken) {
  WriteHead(at, kShut, broken ? 1 : 0);
  std::memcpy(at + sizeof(THead), &folder, sizeof folder);
}

// Works for Enter, Link and Shut alike, because each puts its pointer right after the head.
void* ReadPointer(const char* at) {
  void* pointer;
  std::memcpy(&pointer, at + sizeof(THead), sizeof pointer);
  return pointer;
}

// The view points into the stream itself and must not outlive the record's chunk.
std::string_view ReadEnterName(const char* at) {
  return std::string_view(at + sizeof(THead) + sizeof(void*), ReadHead(at).nameLength);
}

// Skips the record's pointer, which ReadPointer gives.
void ReadLink(const char* at, std::uint64_t& device, std::uint64_t& inode) {
  at += sizeof(THead) + sizeof(void*);
  std::memcpy(&device, at, 8);
  std::memcpy(&inode, at + 8, 8);
}

TOpenRec ReadOpen(const char* at) {
  TOpenRec open;
  std::memcpy(&open, at + sizeof(THead), sizeof open);
  return open;
}

TTask* ReadSplit(const char* at) {
  TTask* part;
  std::memcpy(&part, at + sizeof(THead), sizeof part);
  return part;
}

THead ReadHead(const char* at) {
  THead head;
  std::memcpy(&head, at, sizeof head);
  return head;
}

}  // namespace ahead
