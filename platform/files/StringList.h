#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ApartMemory.h"
#include "Object.h"

// Lines of text, each with an attached object, kept in the order they were added
// (unsorted, duplicates accepted). The list owns its texts but never the attached
// objects: clearing or destroying it leaves them to whoever made them.
//
// The texts live in one buffer, so a line costs 16 bytes plus its characters; the size
// tree keeps millions of these. A list gathered from others (TakeRuns) also holds their
// buffers, taken over as they were.
class TStringList {
 public:
  TStringList() = default;
  TStringList(const TStringList&) = delete;
  TStringList& operator=(const TStringList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // Valid until the list is next changed.
  std::string_view Strings(int i) const;
  TObject* Objects(int i) const { return FItems[static_cast<std::size_t>(i)].object; }
  void SetObject(int i, TObject* object) { FItems[static_cast<std::size_t>(i)].object = object; }

  // Appends a line; returns its index. Throws std::length_error for a line of 16 MiB or
  // more, or when the texts of one list pass 512 GiB.
  int AddObject(std::string_view text, TObject* object);
  int Add(std::string_view text) { return AddObject(text, nullptr); }
  // Appends lines begin..end of `other` with their objects, as AddObject of each would:
  // lines added one after another are copied as one block of text.
  void AppendLines(const TStringList& other, int begin, int end);
  // The bytes of lines begin..end.
  std::size_t TextBytes(int begin, int end) const;
  // Swaps two lines together with their objects.
  void Exchange(int i, int j);
  // Removes line i; the lines after it move up one. Its object is not released.
  void Delete(int i);
  // Removes every line; the objects are not released.
  void Clear();
  void Reserve(std::size_t lines, std::size_t textBytes);
  // As Reserve, with the lines of an empty list in a mapping of their own: for a list
  // whose lines are released on another thread (ApartMemory.h). Their room is at least
  // kApartBytes, present only as it is filled.
  void ReserveApart(std::size_t lines, std::size_t textBytes);
  // Gives back the room reserved for lines that were never added.
  void ShrinkToFit();
  // The same for the text alone.
  void ShrinkTextToFit();
  // For lists made one after another on one thread, each reserved too large and then shrunk:
  // an empty list's text takes `room`'s buffer (Reserve then grows it as needed), and
  // ShrinkTextToFit(room) copies the text out at its size and gives the buffer back, so that
  // each list's room does not stay behind as a hole among what the lists keep.
  void BorrowText(std::string& room);
  void ShrinkTextToFit(std::string& room);
  // The room reserved for lines and their texts, in bytes.
  std::size_t ReservedBytes() const;
  // Exchanges every line (and its object) with `other`'s.
  void Swap(TStringList& other) noexcept;
  // Becomes a copy of `other` (an empty list: in memory of about its size).
  void CopyFrom(const TStringList& other);

  // Lines [Begin, End) of a list.
  struct TRun {
    TStringList* From;
    int Begin, End;
  };
  // Becomes (an empty list) the lines of `runs` in order, with their objects, as
  // AppendLines of each would, but takes the texts of the runs' lists over instead of
  // copying them. Every line of those lists must be in one of the runs: they are left
  // empty, their memory given back or taken over.
  void TakeRuns(const TRun* runs, std::size_t count);

 private:
  struct Item {
    // Its text's offset (low 40 bits: into FText, or from kTakenBase on into a buffer
    // taken over) and length (high 24 bits).
    std::uint64_t place;
    TObject* object;
  };
  std::string_view Text(std::uint64_t place) const;
  // Room for more lines, once every line's room is taken.
  void Grow();
  // Apart when reserved so (ReserveApart): a piece of a folder, made on a worker and
  // released by the scan's thread once the folder is put together.
  std::vector<Item, TApartAllocator<Item>> FItems;
  std::string FText;
  // The buffers taken over from other lists; a line in one of them has its place above
  // kTakenBase (TakeRuns).
  std::unique_ptr<std::vector<std::string>> FTaken;
};
