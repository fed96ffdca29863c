// Compressed dumps and dumps read together into one tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zstd.h>

#include <string>
#include <thread>
#include <vector>

#include "../scan/ScanFixtures.h"
#include "Compression.h"
#include "DumpReader.h"
#include "DumpWriter.h"

namespace {

// Checks that dumps survive compression in both directions and that several dumps merge into one
// tree. Test bytes come from Compressed or TDumpWriter and reach the reader through a descriptor,
// either a file in memory or a slow pipe. Those helpers own their descriptors and must outlive the
// read. Described flattens a tree into lines, so that whole trees can be compared at once. The
// merging tests hand ReadDumps several descriptors, each with the name of its folder.
std::string Compressed(TCompression kind, const std::string& text) {
  std::string out;
  TCompressor compressor(kind, [&out](std::string_view bytes) {
    out.append(bytes);
    return true;
  });
  // This one call must produce the complete stream, trailer included, because the result is
  // returned right after it.
  EXPECT_TRUE(compressor.Write(text, true));
  return out;
}

// A descriptor reading `bytes` from a file without a name.
class TMemoryFile {
 public:
  // The offset is put back to the start for reading. An empty file serves as a target for the
  // writer test as well.
  explicit TMemoryFile(const std::string& bytes) : FFd(memfd_create("dump", MFD_CLOEXEC)) {
    EXPECT_EQ(write(FFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(FFd, 0, SEEK_SET);
  }
  ~TMemoryFile() { close(FFd); }
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// A pipe that hands `bytes` over a few at a time, so that the reader meets every
// boundary: the magic bytes cut, a compressed block cut, and pauses between them.
class TTricklingPipe {
 public:
  TTricklingPipe(std::string bytes, std::size_t piece) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FRead = fds[0];
    // Writing needs a thread of its own: a pipe holds a limited amount, so a large text written
    // before anyone reads would block for good.
    FWriter = std::thread([bytes = std::move(bytes), piece, fd = fds[1]] {
      // Seven bytes in pieces of 3 go out as 3, 3 and 1. A piece of 0 would never advance.
      for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      // Closing the write end is what gives the reader its end of input.
      close(fd);
    });
  }
  ~TTricklingPipe() {
    // The read end goes first, so that a writer blocked on a full pipe does not wait for a reader
    // that is gone; joining first could hang.
    close(FRead);
    FWriter.join();
  }
  int Fd() const { return FRead; }

 private:
  int FRead;
  std::thread FWriter;
};

// Walks depth first, a folder's own line before its contents, as in "/web/ /html 10 0": path,
// name, nominal and allocated size. The ".." entries must have no SubList, or the walk would climb
// back up and never end.
void Describe(const TDirectoryList& list, std::vector<std::string>& out) {
  for (int i = 0; i < list.Count(); ++i) {
    const TDirectoryData& entry = *list.Data(i);
    out.push_back(list.Path() + " " + std::string(list.Strings(i)) + " " +
                  std::to_string(entry.Nominal()) + " " + std::to_string(entry.Allocated()));
    if (entry.SubList()) Describe(*entry.SubList(), out);
  }
}
std::vector<std::string> Described(const TDirectoryList& list) {
  std::vector<std::string> out;
  Describe(list, out);
  return out;
}

// A dump of many entries, so that its compressed form spans several reads.
std::string LargeDump() {
  // 40 folders of 500 files make 20000 entries. Each size is unique, for instance 2007 for file 7
  // of folder 2, so an entry that lands in the wrong place shows up.
  std::string text = "[1,2,{\"timestamp\":1700000000},[{\"name\":\"/srv\"}";
  for (int folder = 0; folder < 40; ++folder) {
    text += ",[{\"name\":\"d" + std::to_string(folder) + "\"}";
    for (int file = 0; file < 500; ++file) {
      text += ",{\"name\":\"file-" + std::to_string(file) +
              "\",\"asize\":" + std::to_string(folder * 1000 + file) + "}";
    }
    text += "]";
  }
  return text + "]]\n";
}

TEST(CompressedDump, GzipAndZstdAreToldByTheirBytesAndReadAsThePlainDump) {
  const std::string plain = LargeDump();
  TDirectoryList expected(nullptr, ".");
  {
    TMemoryFile file(plain);
    ASSERT_EQ(ReadDump(file.Fd(), expected, false, nullptr).Status, TDumpStatus::Read);
  }
  const std::string gzip = Compressed(TCompression::Gzip, plain);
  const std::string zstd = Compressed(TCompression::Zstd, plain);
  // Two gzip members one after the other, as `cat a.gz b.gz` makes: one text.
  const std::size_t half = plain.size() / 2;
  // The cut falls at an arbitrary point of the JSON, so neither member is a valid dump alone.
  const std::string members = Compressed(TCompression::Gzip, plain.substr(0, half)) +
                              Compressed(TCompression::Gzip, plain.substr(half));
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"plain", plain}, {"gzip", gzip}, {"zstd", zstd}, {"gzip members", members}};
  for (const auto& c : cases) {
    // The large piece passes most data in big reads; pieces of 3 bytes cut even the four magic
    // bytes of zstd.
    for (const std::size_t piece : {std::size_t{1} << 20, std::size_t{3}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      TDirectoryList root(nullptr, ".");
      TTricklingPipe input(c.bytes, piece);
      const TDumpResult result = ReadDump(input.Fd(), root, false, nullptr);
      ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
      EXPECT_EQ(Described(root), Described(expected));
      EXPECT_EQ(result.Timestamp, 1700000000);
    }
  }
}

TEST(CompressedDump, ABrokenStreamGivesTheImportsErrorAtItsOffsetInTheText) {
  const std::string plain = LargeDump();
  const std::string gzip = Compressed(TCompression::Gzip, plain);
  const std::string zstd = Compressed(TCompression::Zstd, plain);
  std::string flipped = gzip;
  // XOR with a non-zero mask is certain to change the byte. The middle is chosen so that the magic
  // bytes stay intact and the format is still recognised.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
  std::string zstdFlipped = zstd;
  zstdFlipped[zstdFlipped.size() / 2] =
      static_cast<char>(zstdFlipped[zstdFlipped.size() / 2] ^ 0x55);
  const std::string truncated = "truncated: the compressed stream ends early";
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;  // its start
    bool wholeText;      // the offset is the text's whole length
  } cases[] = {
      // gzip's trailer cut: all of the text came out, the stream is still incomplete.
      {"gzip without its trailer", gzip.substr(0, gzip.size() - 4), truncated, true},
      {"gzip cut in half", gzip.substr(0, gzip.size() / 2), truncated, false},
      {"gzip magic alone", gzip.substr(0, 2), truncated, false},
      {"zstd cut in half", zstd.substr(0, zstd.size() / 2), truncated, false},
      {"zstd magic alone", zstd.substr(0, 4), truncated, false},
      {"gzip corrupted", flipped, "gzip: ", false},
      {"zstd corrupted", zstdFlipped, "zstd: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TDirectoryList root(nullptr, ".");
    TMemoryFile file(c.bytes);
    const TDumpResult result = ReadDump(file.Fd(), root, false, nullptr);
    ASSERT_EQ(result.Status, TDumpStatus::Failed);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix; the
    // rest of the message is left open.
    EXPECT_EQ(result.Reason.rfind(c.reason, 0), 0u) << result.Reason;
    if (c.wholeText) {
      // Offsets count decompressed text, not the bytes of the compressed file.
      EXPECT_EQ(result.Offset, plain.size());
    } else {
      EXPECT_LT(result.Offset, plain.size());
    }
  }
}

TEST(CompressedDump, AZstdFrameThatAsksForAHugeWindowIsRefused) {
  // The window a frame declares is what the decoder must hold: a hostile dump may not
  // make it take gigabytes.
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ASSERT_NE(context, nullptr);
  // A window log of 30 asks for 2^30 bytes, 1 GiB.
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, 30);
  ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1);
  const std::string plain = LargeDump();
  std::string out(ZSTD_compressBound(plain.size()) + 64, '\0');
  ZSTD_inBuffer in{plain.data(), plain.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Streamed without a known size, so that the frame keeps the window it was given.
  while (in.pos < in.size) ZSTD_compressStream2(context, &o, &in, ZSTD_e_continue);
  // The call returns how much is still to be flushed; 0 means that the frame is complete.
  while (ZSTD_compressStream2(context, &o, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(context);
  // Cut to the bytes really written, or zeros would follow the frame.
  out.resize(o.pos);
  TDirectoryList root(nullptr, ".");
  TMemoryFile file(out);
  const TDumpResult result = ReadDump(file.Fd(), root, false, nullptr);
  EXPECT_EQ(result.Status, TDumpStatus::Failed);
  EXPECT_EQ(result.Reason.rfind("zstd: ", 0), 0u) << result.Reason;
}

TEST(CompressedDump, TheWriterCompressesWhatItWouldWritePlain) {
  std::string expected;
  for (const TCompression kind : {TCompression::None, TCompression::Gzip, TCompression::Zstd}) {
    // Each round writes the same entries with the same timestamp, so the texts can differ only
    // through the compression.
    TMemoryFile file("");
    {
      TDumpWriter writer(file.Fd(), kind);
      writer.Begin("1.0", 1700000000, 4096);
      TDumpEntry root;
      root.Name = "/srv";
      writer.OpenFolder(root);
      for (int i = 0; i < 20000; ++i) {
        const std::string name = "file-" + std::to_string(i);
        TDumpEntry entry;
        entry.Name = name;
        entry.Nominal = i;
        entry.Allocated = 4096;
        writer.File(entry);
      }
      writer.CloseFolder();
      ASSERT_TRUE(writer.End());
    }
    // Writer and reader share one descriptor and therefore one offset, which now stands at the
    // end.
    lseek(file.Fd(), 0, SEEK_SET);
    TDumpSource source([&file](char* buffer, std::size_t n) { return read(file.Fd(), buffer, n); });
    std::string text;
    char buffer[4096];
    // The loop stops at the end of input and on an error alike; the empty reason checked below
    // tells the two apart.
    for (ssize_t n; (n = source.Read(buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    EXPECT_EQ(source.Kind(), kind);
    EXPECT_EQ(source.Reason(), "");
    // The uncompressed round comes first in the list, so its text is set before the compressed
    // rounds are compared with it.
    if (kind == TCompression::None) expected = text;
    EXPECT_EQ(text, expected);
    // More than 20 bytes for each of the 20000 entries; this keeps three equal but nearly empty
    // texts from passing.
    EXPECT_GT(text.size(), 400000u);
  }
}

TEST(CompressedDump, TheNameSaysHowAnExportIsCompressed) {
  // Only the last extension counts, so "host.gz.json" is plain, and it must be exactly ".gz" or
  // ".zst".
  const struct {
    const char* name;
    TCompression kind;
  } cases[] = {
      {"host.json", TCompression::None},
      {"host.json.gz", TCompression::Gzip},
      {"host.json.zst", TCompression::Zstd},
      {"host.gz.json", TCompression::None},
      {"-", TCompression::None},
      {"host.zstd", TCompression::None},
  };
  for (const auto& c : cases) EXPECT_EQ(CompressionForName(c.name), c.kind) << c.name;
  EXPECT_EQ(ParseCompression("gz"), TCompression::Gzip);
  EXPECT_EQ(ParseCompression("zst"), TCompression::Zstd);
  // Unknown words give no value rather than None, and upper case counts as unknown.
  EXPECT_EQ(ParseCompression("xz"), std::nullopt);
  EXPECT_EQ(ParseCompression("GZ"), std::nullopt);
}

// ---- Several dumps in one tree ----

TEST(MergedDumps, FolderNamesAreTheFileNamesWithoutTheirExtensionsMadeUnique) {
  // A compression extension goes first, then ".json"; other dots in a name stay. The first file
  // keeps the plain name and later ones get a number, also when "-", named "stdin", meets a file
  // of that name.
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> names;
  } cases[] = {
      {{"/dumps/web1.json.zst", "db.json.gz", "cache.json"}, {"web1", "db", "cache"}},
      {{"a/web1.json", "b/web1.json", "web1.json.zst"}, {"web1", "web1 (2)", "web1 (3)"}},
      {{"-", "stdin.json"}, {"stdin", "stdin (2)"}},
      {{"host.2026-12-01.json", "plain", "noext.gz"}, {"host.2026-12-01", "plain", "noext"}},
      // Nothing left, or not a name: the file's own name, else "dump".
      {{".json", "..json", "x/"}, {".json", "..json", "dump"}},
  };
  for (const auto& c : cases) EXPECT_EQ(MergedFolderNames(c.files), c.names);
}

std::string Dump(const std::string& root, const std::string& elements) {
  // Every dump gets the same device number, so equal inodes in two dumps look like links to one
  // file.
  return "[1,2,{},[{\"name\":\"" + root + "\",\"dev\":5}" + elements + "]]";
}

TEST(MergedDumps, EachDumpIsAFolderOfTheTopAndTheTotalsAreTheirSum) {
  // The same device and inode in both dumps: two machines' files, each counted.
  const std::string linked = "{\"name\":\"l1\",\"asize\":100,\"ino\":9,\"nlink\":2}";
  const std::string linked2 = "{\"name\":\"l2\",\"asize\":100,\"ino\":9,\"nlink\":2}";
  TMemoryFile web(Dump("/srv/www", ",[{\"name\":\"html\"},{\"name\":\"i\",\"asize\":10}]," +
                                       linked + "," + linked2));
  TMemoryFile db(Dump("/var/lib", ",{\"name\":\"pg\",\"asize\":1000}," + linked));
  TDirectoryList root(nullptr, ".");
  // 99 is no valid index here; finding it unchanged afterwards shows that success leaves the
  // variable alone.
  std::size_t failed = 99;
  const TDumpResult result =
      ReadDumps({{web.Fd(), "web"}, {db.Fd(), "db"}}, root, false, nullptr, &failed);
  ASSERT_EQ(result.Status, TDumpStatus::Read) << result.Reason;
  EXPECT_EQ(failed, 99u);
  EXPECT_EQ(result.RootPath, "/");
  // Without a dsize nothing is allocated: only the nominal sizes count here.
  EXPECT_EQ(Described(root), (std::vector<std::string>{
                                 "/ /web 110 0",
                                 "/web/ .. 0 0",
                                 "/web/ /html 10 0",
                                 "/web/html/ .. 0 0",
                                 "/web/html/ i 10 0",
                                 "/web/ l1 100 0",
                                 "/web/ l2 0 0",
                                 "/ /db 1100 0",
                                 "/db/ .. 0 0",
                                 "/db/ pg 1000 0",
                                 "/db/ l1 100 0",
                             }));
  // Within a dump a linked file counts once: web has 10 + 100 + 0, db has 1000 + 100, together
  // 1210.
  EXPECT_EQ(root.NominalTotal(), 1210);
  // The second link counts as a file although its size is 0. The folders are web, html and db,
  // without the top.
  EXPECT_EQ(root.FileCount(), 5);
  EXPECT_EQ(root.DirCount(), 3);
  const TTreeSums sums = CheckTree(root);
  EXPECT_EQ(sums.files, 5);
  // The way back up from a dump's folder leads to the top.
  TDirectoryList* webList = root.Data(0)->SubList();
  ASSERT_NE(webList, nullptr);
  EXPECT_EQ(webList->ParentList(), &root);
  // The first entry of a dump's folder is "..", and it must point to the merged top.
  EXPECT_EQ(webList->Data(0)->UpList(), &root);
}

TEST(MergedDumps, TheFirstDumpThatFailsIsNamedWithItsError) {
  TMemoryFile good(Dump("/a", ""));
  // Both this dump and the next are broken. The one earlier in the list must be reported, as index
  // 1 counted from 0.
  TMemoryFile bad("[1,2,{},[{\"name\":\"/b\"},{\"name\":\"x\",\"asize\":-1}]]");
  TMemoryFile worse("not json");
  TDirectoryList root(nullptr, ".");
  std::size_t failed = 99;
  const TDumpResult result = ReadDumps({{good.Fd(), "a"}, {bad.Fd(), "b"}, {worse.Fd(), "c"}}, root,
                                       false, nullptr, &failed);
  EXPECT_EQ(result.Status, TDumpStatus::Failed);
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(result.Reason, "asize is negative");
}

TEST(MergedDumps, AStopEndsEveryRead) {
  // Inputs that never end: only the stop can finish the read.
  int never[2];
  ASSERT_EQ(pipe2(never, O_CLOEXEC), 0);
  int never2[2];
  ASSERT_EQ(pipe2(never2, O_CLOEXEC), 0);
  // These 22 bytes leave the first read waiting in the middle of a dump, while the second waits
  // for its first byte.
  ASSERT_EQ(write(never[1], "[1,2,{},[{\"name\":\"/a\"}", 22), 22);
  TDirectoryList root(nullptr, ".");
  // Static, so that the lambda can set it without a capture. It is reset separately because a
  // static is initialised only once, and a repeated run would start with true.
  static bool stop;
  stop = false;
  // The flag is still false when ReadDumps is called, so the read has to notice a change made
  // while it waits.
  SetMessagePump([] { stop = true; });
  const TDumpResult result = ReadDumps({{never[0], "a"}, {never2[0], "b"}}, root, stop, nullptr);
  // The pump is global to the process and must not stay installed for later tests.
  SetMessagePump(nullptr);
  EXPECT_EQ(result.Status, TDumpStatus::Stopped);
  // The write ends stay open until here: closed earlier, they would end the input, and the read
  // could finish without the stop.
  for (const int fd : {never[0], never[1], never2[0], never2[1]}) close(fd);
}

}  // namespace
