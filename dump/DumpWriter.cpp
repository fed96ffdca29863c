#include "DumpWriter.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "Walk.h"

namespace {

constexpr std::size_t kFlushAt = 256 * 1024;

void AppendNumber(std::uint64_t value, std::string& out) {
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

void AppendJsonString(std::string_view name, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;  // start of the run of bytes that need no escape
  for (std::size_t k = 0; k < name.size(); ++k) {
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
    FCompressor = std::make_unique<TCompressor>(
        compression, [this](std::string_view bytes) { return WriteOut(bytes); });
  }
}

TDumpWriter::~TDumpWriter() = default;

void TDumpWriter::Begin(std::string_view progver, std::int64_t timestamp, TSize clusterSize) {
  FBuffer.append("[1,2,{\"progname\":\"trellan\",\"progver\":");
  AppendJsonString(progver, FBuffer);
  FBuffer.append(",\"timestamp\":");
  AppendSigned(timestamp, FBuffer);
  FBuffer.append(",\"trellan_cluster_size\":");
  AppendSigned(clusterSize, FBuffer);
  FBuffer.append("}");
}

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
    if (!FCompressor->Write(FBuffer, last) && FError == 0) FError = EIO;
  } else {
    WriteOut(FBuffer);
  }
  FBuffer.clear();
}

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

// The walk's sink that writes each entry as it comes.
class TDumpSink final : public TWalkSink {
 public:
  explicit TDumpSink(TDumpWriter& writer) : FWriter(writer) {}

  void Top(std::string_view path, const TWalkFolder& folder, TNotEntered why) override {
    // The root is named by its path, without the "/" that ends a folder's path here.
    if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    TDumpEntry root;
    root.Name = path;
    root.HasDevice = folder.Device != 0;
    root.Device = folder.Device;
    Mark(root, why);
    FWriter.OpenFolder(root);
    if (why != TNotEntered::None) FWriter.CloseFolder();
  }
  void Folder(const TSearchRec& entry, const TWalkFolder& in, const TWalkFolder&,
              TNotEntered why) override {
    TDumpEntry folder = Entry(entry, in);
    Mark(folder, why);
    FWriter.OpenFolder(folder);
    if (why != TNotEntered::None) FWriter.CloseFolder();
  }
  void File(const TSearchRec& entry, const TWalkFolder& in) override {
    TDumpEntry file = Entry(entry, in);
    if (entry.Excluded >= 0) {
      file.Excluded = "pattern";
      FWriter.File(file);
      return;
    }
    file.Nominal = entry.Size;
    file.Allocated = AllocatedSize(entry.Size, entry.Blocks, in.Cluster);
    file.Inode = entry.Inode;
    file.Links = entry.Links;
    file.NotRegular = entry.NotRegular;
    FWriter.File(file);
  }
  void Leave(bool) override { FWriter.CloseFolder(); }
  // A write that failed ends the walk: the rest could not be written either.
  bool Failed() const override { return FWriter.Failed(); }

 private:
  static TDumpEntry Entry(const TSearchRec& entry, const TWalkFolder& in) {
    TDumpEntry out;
    out.Name = entry.Name;
    out.ReadError = entry.StatFailed;
    out.HasDevice = entry.Device != 0 && entry.Device != in.Device;
    out.Device = entry.Device;
    return out;
  }
  // What a folder that is not entered says about itself. A loop is written as the empty
  // folder it counts as: the format has no word for it.
  static void Mark(TDumpEntry& folder, TNotEntered why) {
    switch (why) {
      case TNotEntered::Unreadable:
        folder.ReadError = true;
        break;
      case TNotEntered::KernelFiles:
        folder.Excluded = "kernfs";
        break;
      case TNotEntered::OtherFileSystem:
        folder.Excluded = "othfs";
        break;
      case TNotEntered::Excluded:
        folder.Excluded = "pattern";
        break;
      case TNotEntered::None:
      case TNotEntered::Loop:
        break;
    }
  }

  TDumpWriter& FWriter;
};

}  // namespace

TExportResult ExportDump(const std::string& path, TSize ClusterSize, TFileSystem& FileSystem,
                         int fd, std::string_view progver, const bool& StopFlag,
                         TScanProgressProc Progress, const TExportOptions& Options) {
  TDumpWriter writer(fd, Options.Compression);
  writer.Begin(progver, static_cast<std::int64_t>(std::time(nullptr)), ClusterSize);
  TDumpSink sink(writer);
  TWalkOptions options;
  options.OneFileSystem = Options.OneFileSystem;
  options.Exclude = Options.Exclude;
  const TWalkResult walked = Walk(path, ClusterSize, FileSystem, sink, StopFlag, Progress, options);
  TExportResult result;
  result.UnreadableFolders = walked.UnreadableFolders;
  result.Stopped = walked.Stopped;
  result.Written = writer.End();
  result.Error = writer.Error();
  return result;
}
