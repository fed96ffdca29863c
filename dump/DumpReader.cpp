#include "DumpReader.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "MessagePump.h"
#include "TreeBuilder.h"

namespace {

// A RapidJSON input stream over a descriptor. A NUL follows the bytes in the buffer: the
// parser takes it for the end of the input, and Take refills the buffer there.
class TDescriptorStream {
 public:
  using Ch = char;
  explicit TDescriptorStream(int fd) : FFd(fd), FBuffer(kSize + 1) {
    FCurrent = FEnd = FBuffer.data();
    Fill();
  }
  Ch Peek() const { return *FCurrent; }
  Ch Take() {
    const Ch c = *FCurrent;
    if (FCurrent != FEnd && ++FCurrent == FEnd) Fill();
    return c;
  }
  std::size_t Tell() const { return FBefore + static_cast<std::size_t>(FCurrent - FBuffer.data()); }
  // The whole input has been read (or reading failed).
  bool AtEnd() const { return FDone && FCurrent == FEnd; }
  int Error() const { return FError; }

  // Output half of the stream concept; the reader never writes.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  static constexpr std::size_t kSize = 256 * 1024;

  void Fill() {
    FBefore += static_cast<std::size_t>(FEnd - FBuffer.data());
    FCurrent = FEnd = FBuffer.data();
    *FEnd = '\0';
    if (FDone) return;
    ssize_t n;
    do {
      n = read(FFd, FBuffer.data(), kSize);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      FDone = true;
      if (n < 0) FError = errno;
      return;
    }
    FEnd = FBuffer.data() + n;
    *FEnd = '\0';
  }

  int FFd;
  std::vector<char> FBuffer;
  char* FCurrent;
  char* FEnd;
  std::size_t FBefore = 0;  // bytes consumed before the buffer's start
  bool FDone = false;
  int FError = 0;
};

struct TLinkKey {
  std::uint64_t dev;
  std::uint64_t ino;
  bool operator==(const TLinkKey&) const = default;
};
struct TLinkHash {
  std::size_t operator()(const TLinkKey& key) const {
    return static_cast<std::size_t>(key.ino * 0x9E3779B97F4A7C15ull ^ key.dev);
  }
};

// A scalar JSON value, as the handler sees it.
struct TValue {
  enum Kind : std::uint8_t { Null, Bool, Whole, Negative, Fraction, Text };
  explicit TValue(Kind k, std::uint64_t w = 0, std::string_view t = {})
      : kind(k), whole(w), text(t) {}
  Kind kind;
  std::uint64_t whole;    // Whole; Bool: 0 or 1
  std::string_view text;  // Text
};

enum class TField : std::uint8_t {
  Other,
  Name,
  Asize,
  Dsize,
  Dev,
  Ino,
  Nlink,
  Hlnkc,
  ProgName,
  ClusterSize,
};

// Builds the tree from the parser's events. Each JSON level open is one TLevel.
class TDumpHandler {
 public:
  TDumpHandler(TDirectoryList& root, const bool& stop, TScanProgressProc progress)
      : FRoot(root), FStop(stop), FProgress(progress) {}

  bool Null() { return Scalar(TValue(TValue::Null)); }
  bool Bool(bool b) { return Scalar(TValue(TValue::Bool, b ? 1u : 0u)); }
  bool Int(int i) { return Signed(i); }
  bool Uint(unsigned u) { return Scalar(TValue(TValue::Whole, u)); }
  bool Int64(std::int64_t i) { return Signed(i); }
  bool Uint64(std::uint64_t u) { return Scalar(TValue(TValue::Whole, u)); }
  bool Double(double) { return Scalar(TValue(TValue::Fraction)); }
  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    return Scalar(TValue(TValue::Fraction));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(TValue(TValue::Text, 0, std::string_view(s, n)));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool);
  bool StartObject() { return Open(false); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(true); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // Why the handler refused to go on; empty after a stop.
  const std::string& Reason() const { return FReason; }
  bool Stopped() const { return FStopped; }
  bool RootRead() const { return FBuilder != nullptr; }
  bool Complete() const { return FComplete; }
  void Finish() {
    if (FBuilder) FBuilder->Finish();
  }

 private:
  enum class TKind : std::uint8_t { Top, Metadata, Folder, Info, Skip };
  struct TLevel {
    TKind kind;
    bool folderInfo;      // Info: the info object of a folder
    std::uint32_t count;  // Top, Folder: elements seen so far
  };
  struct TEntry {
    std::string name;
    bool hasName = false, hasAsize = false, hasDsize = false, hasDev = false, hasIno = false;
    bool linked = false;
    TSize asize = 0, dsize = 0;
    std::uint64_t dev = 0, ino = 0;
  };

  bool Fail(std::string reason) {
    FReason = std::move(reason);
    return false;
  }
  bool Signed(std::int64_t i) {
    // RapidJSON hands over non-negative numbers as unsigned; "-0" is still zero.
    if (i == 0) return Scalar(TValue(TValue::Whole, 0));
    return Scalar(TValue(TValue::Negative));
  }
  bool Scalar(const TValue& value);
  bool Open(bool array);
  bool Close();
  bool Field(const TValue& value);
  bool Size(const TValue& value, const char* field, TSize& size);
  bool EndEntry(bool folderInfo);
  void Announce();

  TDirectoryList& FRoot;
  const bool& FStop;
  const TScanProgressProc FProgress;
  std::unique_ptr<TTreeBuilder> FBuilder;  // made once the root's info has been read
  std::vector<TLevel> FLevels;
  TField FKey = TField::Other;  // the member whose value comes next
  TEntry FEntry;
  std::vector<std::uint64_t> FDevs;  // the device of each open folder, from the root down
  std::unordered_set<TLinkKey, TLinkHash> FLinks;
  TSize FCluster = 1;
  bool FFromGdu = false;
  bool FStopped = false;
  bool FComplete = false;  // the root folder has ended
  std::string FText;       // "Importing " and the innermost folder's path
  std::size_t FSincePump = 0;
  std::string FReason;
};

bool TDumpHandler::Key(const char* s, rapidjson::SizeType n, bool) {
  const std::string_view key(s, n);
  FKey = TField::Other;
  const TKind kind = FLevels.back().kind;
  if (kind == TKind::Info) {
    if (key == "name")
      FKey = TField::Name;
    else if (key == "asize")
      FKey = TField::Asize;
    else if (key == "dsize")
      FKey = TField::Dsize;
    else if (key == "dev")
      FKey = TField::Dev;
    else if (key == "ino")
      FKey = TField::Ino;
    else if (key == "nlink")
      FKey = TField::Nlink;
    else if (key == "hlnkc")
      FKey = TField::Hlnkc;
  } else if (kind == TKind::Metadata) {
    if (key == "progname")
      FKey = TField::ProgName;
    else if (key == "trellan_cluster_size")
      FKey = TField::ClusterSize;
  }
  return true;
}

bool TDumpHandler::Scalar(const TValue& value) {
  if (FLevels.empty()) return Fail("not an ncdu dump: the top value is not an array");
  TLevel& level = FLevels.back();
  switch (level.kind) {
    case TKind::Top:
      switch (level.count++) {
        case 0:
          if (value.kind != TValue::Whole || value.whole != 1)
            return Fail("not an ncdu dump of major version 1");
          return true;
        case 1:
          if (value.kind != TValue::Whole) return Fail("the minor version is not a number");
          return true;
        case 2:
          return Fail("the metadata is not an object");
        case 3:
          return Fail("the root is not a folder");
        default:
          return true;  // later additions to the format
      }
    case TKind::Metadata:
      if (FKey == TField::ProgName && value.kind == TValue::Text) {
        FFromGdu = value.text == "gdu";
      } else if (FKey == TField::ClusterSize) {
        if (value.kind != TValue::Whole || value.whole == 0 ||
            value.whole > std::uint64_t(std::numeric_limits<TSize>::max()))
          return Fail("trellan_cluster_size is not a positive integer");
        FCluster = static_cast<TSize>(value.whole);
      }
      return true;
    case TKind::Folder:
      if (level.count == 0) return Fail("a folder does not begin with its info object");
      return Fail("a folder entry is neither a folder nor a file");
    case TKind::Info:
      return Field(value);
    case TKind::Skip:
      return true;
  }
  return true;
}

bool TDumpHandler::Size(const TValue& value, const char* field, TSize& size) {
  switch (value.kind) {
    case TValue::Whole:
      if (value.whole > std::uint64_t(std::numeric_limits<TSize>::max()))
        return Fail(std::string(field) + " is too large");
      size = static_cast<TSize>(value.whole);
      return true;
    case TValue::Negative:
      return Fail(std::string(field) + " is negative");
    case TValue::Fraction:
      return Fail(std::string(field) + " is not an integer");
    default:
      return Fail(std::string(field) + " is not a number");
  }
}

bool TDumpHandler::Field(const TValue& value) {
  TEntry& entry = FEntry;
  switch (FKey) {
    case TField::Name:
      if (value.kind != TValue::Text) return Fail("name is not a string");
      entry.name.assign(value.text);
      entry.hasName = true;
      return true;
    case TField::Asize:
      entry.hasAsize = true;
      return Size(value, "asize", entry.asize);
    case TField::Dsize:
      entry.hasDsize = true;
      return Size(value, "dsize", entry.dsize);
    case TField::Dev:
    case TField::Ino:
      if (value.kind != TValue::Whole) {
        return Fail(FKey == TField::Dev ? "dev is not a non-negative integer"
                                        : "ino is not a non-negative integer");
      }
      if (FKey == TField::Dev) {
        entry.dev = value.whole;
        entry.hasDev = true;
      } else {
        entry.ino = value.whole;
        entry.hasIno = true;
      }
      return true;
    case TField::Nlink:
      if (value.kind != TValue::Whole) return Fail("nlink is not a non-negative integer");
      if (value.whole > 1) entry.linked = true;
      return true;
    case TField::Hlnkc:
      if (value.kind != TValue::Bool) return Fail("hlnkc is not true or false");
      if (value.whole) entry.linked = true;
      return true;
    default:
      return true;  // fields the tree has no use for
  }
}

bool TDumpHandler::Open(bool array) {
  if (FLevels.size() >= kMaxDumpNesting)
    return Fail("nested deeper than " + std::to_string(kMaxDumpNesting) + " levels");
  if (FLevels.empty()) {
    if (!array) return Fail("not an ncdu dump: the top value is not an array");
    FLevels.push_back({TKind::Top, false, 0});
    return true;
  }
  TLevel& level = FLevels.back();
  TKind kind = TKind::Skip;
  bool folderInfo = false;
  switch (level.kind) {
    case TKind::Top:
      switch (level.count++) {
        case 0:
        case 1:
          return Fail("not an ncdu dump of major version 1");
        case 2:
          if (array) return Fail("the metadata is not an object");
          kind = TKind::Metadata;
          break;
        case 3:
          if (!array) return Fail("the root is not a folder");
          kind = TKind::Folder;
          break;
        default:
          break;
      }
      break;
    case TKind::Folder:
      if (FStop) {
        FStopped = true;
        return false;
      }
      if (level.count == 0) {
        if (array) return Fail("a folder does not begin with its info object");
        folderInfo = true;
      }
      ++level.count;
      if (array) {
        kind = TKind::Folder;
      } else {
        kind = TKind::Info;
        FEntry.hasName = FEntry.hasAsize = FEntry.hasDsize = false;
        FEntry.hasDev = FEntry.hasIno = FEntry.linked = false;
        FEntry.asize = FEntry.dsize = 0;
      }
      break;
    default:
      break;  // values inside metadata or an info object are not read
  }
  FLevels.push_back({kind, folderInfo, 0});
  return true;
}

bool TDumpHandler::Close() {
  const TLevel level = FLevels.back();
  FLevels.pop_back();
  switch (level.kind) {
    case TKind::Top:
      if (level.count < 4) return Fail("the dump ends before its root folder");
      return true;
    case TKind::Info:
      return EndEntry(level.folderInfo);
    case TKind::Folder:
      if (level.count == 0) return Fail("a folder without its info object");
      FDevs.pop_back();
      FText.resize(FText.size() - 1);  // the "/"
      while (!FText.empty() && FText.back() != '/') FText.pop_back();
      if (FBuilder->Depth() > 0) {
        FBuilder->CloseFolder();
      } else {
        FComplete = true;
      }
      return true;
    default:
      return true;
  }
}

bool IsFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || c == '\0') return false;
  return true;
}

bool TDumpHandler::EndEntry(bool folderInfo) {
  TEntry& entry = FEntry;
  if (!entry.hasName) return Fail("an entry has no name");
  const bool root = !FBuilder;
  if (root) {
    if (entry.name.empty() || entry.name.find('\0') != std::string::npos)
      return Fail("the root's name is not a path");
    std::string path = entry.name;
    if (path.back() != '/') path.push_back('/');
    FRoot.ResetPath(path);
    FBuilder = std::make_unique<TTreeBuilder>(FRoot);
    FDevs.push_back(entry.dev);
    FText.assign("Importing ").append(path);
    Announce();
    return true;
  }
  if (!IsFileName(entry.name)) return Fail("a name is not a file name");
  if (folderInfo) {
    FBuilder->OpenFolder(entry.name);
    FDevs.push_back(entry.hasDev ? entry.dev : FDevs.back());
    FText.append(entry.name).push_back('/');
    Announce();
    return true;
  }
  const TSize nominal = entry.asize;
  TSize allocated = entry.hasDsize ? entry.dsize : RoundToCluster(nominal, FCluster);
  TSize used = nominal;
  if (entry.linked) {
    // gdu marks only the names after the first of a file's links, and the first name
    // carries no inode; every name it marks is a later one.
    bool later = FFromGdu;
    if (entry.hasIno) {
      const TLinkKey key{entry.hasDev ? entry.dev : FDevs.back(), entry.ino};
      if (!FLinks.insert(key).second) later = true;
    }
    if (later) used = allocated = 0;
  }
  FBuilder->AddFile(entry.name, used, allocated, allocated > used ? allocated - used : 0);
  if (++FSincePump == 4096) {
    FSincePump = 0;
    ProcessMessages();
  }
  return true;
}

void TDumpHandler::Announce() {
  if (FProgress) {
    const std::size_t end = FText.size();
    FText += "...";
    FProgress(FText);
    FText.resize(end);
  }
  FSincePump = 0;
  ProcessMessages();
}

std::string ParseErrorText(rapidjson::ParseErrorCode code) {
  std::string text = rapidjson::GetParseError_En(code);
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
  return "not JSON: " + text;
}

}  // namespace

TDumpResult ReadDump(int fd, TDirectoryList& root, const bool& StopFlag,
                     TScanProgressProc Progress) {
  TDescriptorStream stream(fd);
  TDumpHandler handler(root, StopFlag, Progress);
  rapidjson::Reader reader;
  // Iterative: the depth of the dump costs heap, not stack. Strings are not checked for
  // UTF-8: names are the bytes the file system gave, as ncdu writes them.
  const rapidjson::ParseResult parsed =
      reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
  TDumpResult result;
  if (handler.RootRead()) result.RootPath = root.Path();
  handler.Finish();
  // The parser takes a NUL byte for the end of the input.
  const bool nul = !stream.AtEnd() && stream.Peek() == '\0';
  if (parsed && !nul) return result;
  result.Status = TDumpStatus::Failed;
  if (parsed) {
    result.Offset = stream.Tell();
    result.Reason = "not JSON: a NUL byte";
    return result;
  }
  result.Offset = parsed.Offset();
  if (handler.Stopped()) {
    result.Status = TDumpStatus::Stopped;
    return result;
  }
  if (parsed.Code() == rapidjson::kParseErrorTermination && !handler.Reason().empty()) {
    result.Reason = handler.Reason();
  } else if (stream.Error() != 0) {
    result.Reason = std::strerror(stream.Error());
  } else if (nul && result.Offset == stream.Tell()) {
    result.Reason = "not JSON: a NUL byte";
  } else if (stream.AtEnd() && result.Offset == stream.Tell()) {
    result.Reason = result.Offset == 0 ? "empty, not a dump" : "truncated: the dump ends early";
  } else {
    result.Reason = ParseErrorText(parsed.Code());
  }
  return result;
}
