#pragma once

// Writes a scan as a dump in ncdu's JSON export format, version 1.2, while the folders
// are being read: nothing of the tree is kept, whatever its size.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Compression.h"
#include "FileInfo.h"
#include "FileSearch.h"

// One entry as the dump states it.
struct TDumpEntry {
  std::string_view Name;
  TSize Nominal = 0;    // asize (files)
  TSize Allocated = 0;  // dsize (files)
  // dev: written when set, for the root and where the device changes.
  bool HasDevice = false;
  std::uint64_t Device = 0;
  // ino, nlink, hlnkc: written for a file of more than one link.
  std::uint64_t Inode = 0;
  std::uint64_t Links = 0;
  bool ReadError = false;
  bool NotRegular = false;
  const char* Excluded = nullptr;  // "othfs", "kernfs", "pattern"
};

// The JSON text of a dump, written through a buffer to a descriptor.
class TDumpWriter {
 public:
  explicit TDumpWriter(int fd, TCompression compression = TCompression::None);
  ~TDumpWriter();
  TDumpWriter(const TDumpWriter&) = delete;
  TDumpWriter& operator=(const TDumpWriter&) = delete;

  // The version and the metadata.
  void Begin(std::string_view progver, std::int64_t timestamp, TSize clusterSize);
  // A folder's array and its info object; its entries follow until CloseFolder. The first
  // folder is the root, named by its full path.
  void OpenFolder(const TDumpEntry& entry);
  void CloseFolder();
  void File(const TDumpEntry& entry);
  // Closes the dump and writes out what is buffered. False when a write failed (the
  // first failure's errno in Error()).
  bool End();
  int Error() const { return FError; }
  bool Failed() const { return FError != 0; }

 private:
  void Info(const TDumpEntry& entry, bool folder);
  void Flush(bool last = false);
  bool WriteOut(std::string_view bytes);

  int FFd;
  std::unique_ptr<TCompressor> FCompressor;  // nil: written as it is
  std::string FBuffer;
  int FError = 0;
};

// Appends `name` as a JSON string: `"`, `\` and bytes below 0x20 escaped, every other
// byte as it is (names that are not UTF-8 keep their bytes).
void AppendJsonString(std::string_view name, std::string& out);

struct TExportOptions {
  // Folders on another device than the top folder's are listed, marked "othfs", and not
  // entered.
  bool OneFileSystem = false;
  // How the dump's bytes are written: plain, gzip or zstd.
  TCompression Compression = TCompression::None;
  // Entries left out, written as ncdu writes them ("excluded":"pattern", a folder as an
  // array that holds nothing but its own entry).
  std::shared_ptr<const TExclusion> Exclude;
};

// Reads the folder at `path` (ending in "/") through `FileSystem`, as a scan reads it, and
// writes the dump to `fd`. A file's dsize is its allocated size as the scan finds it
// (AllocatedSize): rounded to ClusterSize on the top folder's file system and to its own
// file system's cluster elsewhere, or the blocks it holds when fewer; a folder on a kernel
// file system is marked "kernfs" and not entered. Progress is called once per folder.
// False when writing failed (errno set).
bool ExportDump(const std::string& path, TSize ClusterSize, TFileSystem& FileSystem, int fd,
                std::string_view progver, TScanProgressProc Progress,
                const TExportOptions& Options = {});
