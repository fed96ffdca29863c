/*
 * Turns a folder tree into JSON text while walking it. TExporter keeps one frame per open folder,
 * takes entries from the innermost search and hands them to TDumpWriter, which gathers text in
 * FBuffer and passes it to the descriptor, through a compressor if one was chosen. A write failure
 * stays in FError, ends the walk and comes out of End. The calls must run Begin, the root's
 * OpenFolder, its entries, its CloseFolder, then End, since each adds only its own share of the
 * brackets and commas.
 */
#include "DumpWriter.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "LocalSearch.h"

namespace {

// Checked after an entry is appended, so the buffer may pass this size by one entry; the
// constructor reserves 4096 bytes more for that, and a longer entry just grows the string.
constexpr std::size_t kFlushAt = 256 * 1024;

void AppendNumber(std::uint64_t value, std::string& out) {
  // Enough for both helpers: 64 bits take at most 20 characters, sign included, and to_chars adds
  // no NUL.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendSigned(std::int64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

// Copies runs of plain bytes whole and breaks them only at a byte to escape. For the three bytes
// a, newline, b it appends a, then \n as two characters, then b as the last run.
void AppendJsonString(std::string_view name, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t k = 0; k < name.size(); ++k) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and get escaped as control
    // bytes.
    const auto c = static_cast<unsigned char>(name[k]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(name.substr(plain, k - plain));
    plain = k + 1;
    out.push_back('\\');
    switch (c) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(c));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        break;
    }
  }
  out.append(name.substr(plain));
  out.push_back('"');
}

TDumpWriter::TDumpWriter(int fd, TCompression compression) : FFd(fd) {
  FBuffer.reserve(kFlushAt + 4096);
  if (compression != TCompression::None) {
    // The callback holds this object's address, so the writer must stay where it was built.
    FCompressor = std::make_unique<TCompressor>(
        compression, [this](std::string_view bytes) { return WriteOut(bytes); });
  }
}

TDumpWriter::~TDumpWriter() = default;

// Leaves the outer array open for End to close. The text ends without a comma, because each entry
// starts with its own.
void TDumpWriter::Begin(std::string_view progver, std::int64_t timestamp, TSize clusterSize) {
  FBuffer.append("[1,2,{\"progname\":\"trellan\",\"progver\":");
  AppendJsonString(progver, FBuffer);
  FBuffer.append(",\"timestamp\":");
  AppendSigned(timestamp, FBuffer);
  FBuffer.append(",\"trellan_cluster_size\":");
  AppendSigned(clusterSize, FBuffer);
  FBuffer.append("}");
}

// A folder gets no sizes or link fields, as its sizes are the sums of its entries. Excluded is
// appended without escaping, so it must be plain text such as the literals used here.
void TDumpWriter::Info(const TDumpEntry& entry, bool folder) {
  FBuffer.append("{\"name\":");
  AppendJsonString(entry.Name, FBuffer);
  if (!folder) {
    FBuffer.append(",\"asize\":");
    AppendSigned(entry.Nominal, FBuffer);
    FBuffer.append(",\"dsize\":");
    AppendSigned(entry.Allocated, FBuffer);
  }
  if (entry.HasDevice) {
    FBuffer.append(",\"dev\":");
    AppendNumber(entry.Device, FBuffer);
  }
  if (!folder && entry.Links > 1) {
    FBuffer.append(",\"ino\":");
    AppendNumber(entry.Inode, FBuffer);
    FBuffer.append(",\"hlnkc\":true,\"nlink\":");
    AppendNumber(entry.Links, FBuffer);
  }
  if (entry.ReadError) FBuffer.append(",\"read_error\":true");
  if (entry.Excluded) {
    FBuffer.append(",\"excluded\":\"");
    FBuffer.append(entry.Excluded);
    FBuffer.push_back('"');
  }
  if (entry.NotRegular) FBuffer.append(",\"notreg\":true");
  FBuffer.push_back('}');
}

void TDumpWriter::OpenFolder(const TDumpEntry& entry) {
  FBuffer.append(",\n[");
  Info(entry, true);
  if (FBuffer.size() >= kFlushAt) Flush();
}

// Does not check the buffer's size: the next entry or End flushes the bracket.
void TDumpWriter::CloseFolder() {
  FBuffer.push_back(']');
}

void TDumpWriter::File(const TDumpEntry& entry) {
  FBuffer.append(",\n");
  Info(entry, false);
  if (FBuffer.size() >= kFlushAt) Flush();
}

bool TDumpWriter::End() {
  FBuffer.append("]\n");
  Flush(true);
  return FError == 0;
}

void TDumpWriter::Flush(bool last) {
  if (FCompressor) {
    // WriteOut may already have stored the errno of a failed write; EIO stands only for a failure
    // that left none.
    if (!FCompressor->Write(FBuffer, last) && FError == 0) FError = EIO;
  } else {
    WriteOut(FBuffer);
  }
  // Cleared after a failure too, so the buffer does not keep growing until the walk notices.
  FBuffer.clear();
}

// Repeats after a partial write with what is left: if 100 of 300 bytes went out, the next call
// offers 200. An interrupted write is tried again; any other error is kept, and later calls then
// write nothing.
bool TDumpWriter::WriteOut(std::string_view rest) {
  while (!rest.empty() && FError == 0) {
    const ssize_t n = write(FFd, rest.data(), rest.size());
    if (n < 0) {
      if (errno != EINTR) FError = errno;
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return FError == 0;
}

// ---- The export ----

namespace {

// Walks the tree depth first with a stack of its own, as the scan does, writing each
// entry as it comes.
class TExporter {
 public:
  TExporter(TSize cluster, TFileSystem& fileSystem, TDumpWriter& writer, TScanProgressProc progress,
            const TExportOptions& options)
      : FCluster(cluster),
        FFileSystem(fileSystem),
        FWriter(writer),
        FProgress(progress),
        FOptions(options) {}
  // Frames remain when Run stops early, as after a failed write.
  ~TExporter() {
    while (!FFrames.empty()) FFrames.pop_back();  // searches end innermost first
  }
  TExporter(const TExporter&) = delete;
  TExporter& operator=(const TExporter&) = delete;

  void Run(const std::string& path) {
    FFileSystem.SetExclusion(FOptions.Exclude);
    FText.assign(kScanning).append(path);
    Announce();
    std::unique_ptr<TFolderSearch> search = FFileSystem.FindFirst(path);
    // The root is named by its path, without the "/" that ends a folder's path here.
    const std::string name =
        path.size() > 1 && path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    TDumpEntry root;
    root.Name = name;
    const std::uint64_t device = search ? search->Device() : 0;
    root.HasDevice = device != 0;
    root.Device = device;
    root.ReadError = !search;
    // This only marks the root: its entries are still read below, unlike those of a folder marked
    // in Folder.
    if (search && IsKernelFileSystem()) root.Excluded = "kernfs";
    FWriter.OpenFolder(root);
    FTopDevice = device;
    // Gives the caller's cluster size to the top device, so a folder deeper down that is back on
    // it gets the same rounding.
    FClusters.emplace_back(device, FCluster);
    FFrames.push_back({std::move(search), device, FCluster, FText.size()});
    while (!FFrames.empty() && !FWriter.Failed()) {
      TFrame& frame = FFrames.back();
      TSearchRec rec;
      // A folder that could not be opened has a null search and is closed here on its first turn,
      // with no entries.
      if (!frame.search || !frame.search->Next(rec)) {
        FFrames.pop_back();
        FWriter.CloseFolder();
        if (!FFrames.empty()) FText.resize(FFrames.back().textLength);
        continue;
      }
      TDumpEntry entry;
      entry.Name = rec.Name;
      entry.ReadError = rec.StatFailed;
      // Device 0 means unknown. Otherwise dev is written only where it differs from the enclosing
      // folder's: under device 5, an entry on 5 has none and one on 7 states it.
      entry.HasDevice = rec.Device != 0 && rec.Device != frame.device;
      entry.Device = rec.Device;
      // Tested before the folder branch, so an excluded folder is never opened; a negative value
      // means no pattern matched.
      if (rec.Excluded >= 0) {
        entry.Excluded = "pattern";
        if (rec.IsDirectory) {
          FWriter.OpenFolder(entry);
          FWriter.CloseFolder();
        } else {
          FWriter.File(entry);
        }
        continue;
      }
      if (rec.IsDirectory) {
        Folder(frame, rec, entry);  // invalidates `frame`
        continue;
      }
      entry.Nominal = rec.Size;
      entry.Allocated = AllocatedSize(rec.Size, rec.Blocks, frame.cluster);
      entry.Inode = rec.Inode;
      entry.Links = rec.Links;
      entry.NotRegular = rec.NotRegular;
      FWriter.File(entry);
    }
  }

 private:
  static constexpr std::string_view kScanning = "Scanning ";

  struct TFrame {
    std::unique_ptr<TFolderSearch> search;
    std::uint64_t device;
    TSize cluster;
    std::size_t textLength;  // of FText with this folder's path
  };

  void Folder(TFrame& frame, const TSearchRec& rec, TDumpEntry& entry) {
    const std::size_t textLength = FText.size();
    // The path must be complete before IsKernelFileSystem and Announce, which both read it from
    // FText.
    FText.append(rec.Name).push_back('/');
    if (entry.HasDevice && IsKernelFileSystem()) {
      // Compared with the top folder's device, not the parent's; where either is unknown the
      // folder is entered.
      entry.Excluded = "kernfs";
    } else if (FOptions.OneFileSystem && rec.Device != 0 && FTopDevice != 0 &&
               rec.Device != FTopDevice) {
      entry.Excluded = "othfs";
    }
    if (entry.Excluded) {
      FWriter.OpenFolder(entry);
      FWriter.CloseFolder();
      FText.resize(textLength);
      return;
    }
    Announce();
    // Needs the parent's search still open, so the frame is used before the push below, which may
    // move the frames.
    std::unique_ptr<TFolderSearch> search = FFileSystem.FindFirstChild(*frame.search);
    if (!search) entry.ReadError = true;
    std::uint64_t device = search ? search->Device() : 0;
    // Falls back to the device the parent's listing gave, then to the parent's own.
    if (device == 0) device = rec.Device != 0 ? rec.Device : frame.device;
    // A folder that cannot be opened holds nothing to round, and tells nothing of its file
    // system: it keeps its parent's cluster, and the device's is asked where it opens.
    const TSize cluster =
        !search || device == frame.device ? frame.cluster : ClusterOf(device, *search);
    // Written only after the attempt to open, since read_error belongs in the info object.
    FWriter.OpenFolder(entry);
    FFrames.push_back({std::move(search), device, cluster, FText.size()});
  }

  // The cluster size of a device met for the first time at `search`'s folder.
  TSize ClusterOf(std::uint64_t device, const TFolderSearch& search) {
    for (const auto& [known, cluster] : FClusters)
      if (known == device) return cluster;
    const TSize cluster = search.ClusterSize();
    // Keeps every stored size at 1 or more, even when the search reports none.
    FClusters.emplace_back(device, cluster > 0 ? cluster : 1);
    return FClusters.back().second;
  }

  // The innermost folder's; only asked where the device changes, where a kernel file
  // system can begin.
  bool IsKernelFileSystem() const {
    struct statfs fs;
    // Skips the "Scanning " prefix, 9 characters, to reach the path. If statfs fails, the folder
    // counts as an ordinary one.
    return statfs(FText.c_str() + kScanning.size(), &fs) == 0 &&
           IsKernelPseudoFileSystem(static_cast<long>(fs.f_type));
  }

  void Announce() {
    if (!FProgress) return;
    const std::size_t end = FText.size();
    // The dots are taken off again at once, because FText also serves as the path and the frames
    // hold lengths into it.
    FText.append("...");
    FProgress(FText);
    FText.resize(end);
  }

  const TSize FCluster;
  TFileSystem& FFileSystem;
  TDumpWriter& FWriter;
  const TScanProgressProc FProgress;
  const TExportOptions FOptions;
  std::uint64_t FTopDevice = 0;
  std::vector<std::pair<std::uint64_t, TSize>> FClusters;
  std::vector<TFrame> FFrames;
  std::string FText;  // "Scanning " and the innermost folder's path
};

}  // namespace

// Folders that cannot be read, the top one included, are noted in the dump and do not make the
// result false.
bool ExportDump(const std::string& path, TSize ClusterSize, TFileSystem& FileSystem, int fd,
                std::string_view progver, TScanProgressProc Progress,
                const TExportOptions& Options) {
  TDumpWriter writer(fd, Options.Compression);
  writer.Begin(progver, static_cast<std::int64_t>(std::time(nullptr)), ClusterSize);
  TExporter(ClusterSize, FileSystem, writer, Progress, Options).Run(path);
  if (writer.End()) return true;
  // Later calls may have changed errno since the write that failed, so the stored value is put
  // back.
  errno = writer.Error();
  return false;
}
