// The read-ahead's streams without its threads: the record format, and the reader that
// follows the parts handed over so that the scan reads the tree in its own order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReadAheadSession.h"
#include "StreamFormat.h"

namespace {

using namespace ahead;

TSearchRec Entry(std::string_view name, bool directory = false) {
  TSearchRec rec;
  rec.Name = name;
  rec.IsDirectory = directory;
  rec.Size = 1000 + static_cast<std::int64_t>(name.size());
  rec.Device = 7;
  rec.Inode = 42;
  rec.Links = 1;
  rec.Blocks = 8;  // what a file of 1-4096 bytes holds
  return rec;
}

// Each field that the format writes only when it differs from its folder's (device,
// links), each flag, names of every length up to the longest: back as they went in, and
// every record a whole number of 8 bytes.
TEST(StreamFormat, EntriesComeBackAsTheyWentIn) {
  struct TCase {
    const char* label;
    TSearchRec rec;
  } cases[] = {
      {"a plain file", Entry("f")},
      {"another device",
       [] {
         TSearchRec r = Entry("mnt", true);
         r.Device = 9;
         return r;
       }()},
      {"hard links",
       [] {
         TSearchRec r = Entry("linked");
         r.Links = 3;
         return r;
       }()},
      {"both, a link",
       [] {
         TSearchRec r = Entry("x");
         r.Device = 0;
         r.Links = 0;
         r.NotRegular = true;
         return r;
       }()},
      {"stat failed",
       [] {
         TSearchRec r = Entry("locked", true);
         r.StatFailed = true;
         r.Size = 0;
         return r;
       }()},
      {"empty name", Entry("")},
      {"a hole",
       [] {
         TSearchRec r = Entry("sparse");
         r.Size = std::int64_t{5} << 30;
         r.Blocks = 8;
         return r;
       }()},
      {"blocks not known",
       [] {
         TSearchRec r = Entry("unknown");
         r.Blocks = -1;
         return r;
       }()},
  };
  std::vector<std::string> names;
  for (std::size_t n = 0; n <= 255; n += 17) names.push_back(std::string(n, 'n'));
  for (const TCase& c : cases) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(c.label) + ", name of " + std::to_string(name.size()));
      TSearchRec in = c.rec;
      if (!in.Name.empty()) in.Name = name;
      const THead head = EntryHead(in, 7);
      const std::size_t bytes = RecordBytes(head);
      EXPECT_EQ(bytes % 8, 0u);
      std::vector<char> buffer(bytes + 8, '\xee');
      WriteEntry(buffer.data(), head, in);
      EXPECT_EQ(buffer[bytes], '\xee') << "written past its size";
      EXPECT_EQ(ReadHead(buffer.data()).kind, kEntry);
      TSearchRec out;
      ReadEntry(buffer.data(), 7, out);
      EXPECT_EQ(out.Name, in.Name);
      EXPECT_EQ(out.IsDirectory, in.IsDirectory);
      EXPECT_EQ(out.Size, in.Size);
      EXPECT_EQ(out.Device, in.Device);
      EXPECT_EQ(out.Inode, in.Inode);
      EXPECT_EQ(out.Links, in.Links);
      EXPECT_EQ(out.Blocks, in.Blocks);
      EXPECT_EQ(out.StatFailed, in.StatFailed);
      EXPECT_EQ(out.NotRegular, in.NotRegular);
    }
  }
}

TEST(StreamFormat, OpenAndSplitKeepTheirBodies) {
  alignas(8) char buffer[64] = {};
  WriteOpen(buffer, TOpenRec{0xfedcba9876543210u, 65536});
  ASSERT_EQ(ReadHead(buffer).kind, kOpen);
  EXPECT_EQ(RecordBytes(ReadHead(buffer)), sizeof(THead) + sizeof(TOpenRec));
  EXPECT_EQ(ReadOpen(buffer).device, 0xfedcba9876543210u);
  EXPECT_EQ(ReadOpen(buffer).cluster, 65536);
  auto* part = reinterpret_cast<TTask*>(buffer + 8);
  WriteSplit(buffer, part);
  EXPECT_EQ(ReadSplit(buffer), part);
  WriteHead(buffer, kEmpty, static_cast<std::uint8_t>(TNotEntered::KernelFiles));
  EXPECT_EQ(ReadHead(buffer).failed, static_cast<std::uint8_t>(TNotEntered::KernelFiles));
  EXPECT_EQ(RecordBytes(ReadHead(buffer)), sizeof(THead));
}

// What the reader gives of streams written on this thread: the top folder's entries with
// a part of them handed over (it comes where its Split is), a sub-folder entered, one not
// entered and why, one that failed, and the entries of a folder the reader did not
// enter, which it skips.
TEST(StreamReader, FollowsTheSplitsInTheScansOrder) {
  const bool stop = false;
  TSessionConfig config;
  auto session = std::make_shared<TSession>(config, &stop);
  TTask* top = session->StartUnthreaded("/t/");
  TTask* part = session->AddPart();
  session->PutOpen(*top, TOpenRec{5, 4096});
  session->PutEntry(*top, Entry("a"), 5);
  session->PutSplit(*top, part);
  session->PutEntry(*top, Entry("sub", true), 5);
  session->PutOpen(*top, TOpenRec{5, 4096});
  session->PutEntry(*top, Entry("inner"), 5);
  session->Put(*top, kClose, 1);  // its listing broke off
  session->PutEntry(*top, Entry("loop", true), 5);
  session->Put(*top, kEmpty, static_cast<std::uint8_t>(TNotEntered::Loop));
  session->PutEntry(*top, Entry("locked", true), 5);
  session->Put(*top, kFailed);
  session->PutEntry(*top, Entry("skipped", true), 5);
  session->PutOpen(*top, TOpenRec{6, 512});
  session->PutEntry(*top, Entry("never-read"), 6);
  session->Put(*top, kClose);
  session->PutEntry(*top, Entry("z"), 5);
  session->Put(*top, kClose);
  session->EndStream(*top);
  // Many entries, past a chunk: the part's stream runs over several.
  for (int i = 0; i < 300; ++i) session->PutEntry(*part, Entry("m" + std::to_string(i)), 5);
  session->EndStream(*part);

  TOpenRec open{};
  bool failed = false;
  ASSERT_TRUE(session->Top(open, failed));
  EXPECT_EQ(open.device, 5u);
  EXPECT_EQ(open.cluster, 4096);
  std::vector<std::string> read;
  TSearchRec rec;
  while (session->Next(1, rec, failed)) {
    read.emplace_back(rec.Name);
    if (rec.Name == "sub") {
      ASSERT_EQ(session->Child(1, open), TNotEntered::None);
      while (session->Next(2, rec, failed)) read.emplace_back("sub/" + std::string(rec.Name));
      EXPECT_TRUE(failed) << "sub's listing broke off";
    } else if (rec.Name == "loop") {
      EXPECT_EQ(session->Child(1, open), TNotEntered::Loop);
    } else if (rec.Name == "locked") {
      EXPECT_EQ(session->Child(1, open), TNotEntered::Unreadable);
    }
  }
  EXPECT_FALSE(failed);
  std::vector<std::string> expected = {"a"};
  for (int i = 0; i < 300; ++i) expected.push_back("m" + std::to_string(i));
  for (const char* name : {"sub", "sub/inner", "loop", "locked", "skipped", "z"})
    expected.push_back(name);
  EXPECT_EQ(read, expected);
  session->Shutdown();
}

// A builder that is never asked anything: the streams below are written by hand.
class TIdleBuilder final : public TPartBuilder {
 public:
  std::shared_ptr<TPartArena> NewArena() override { return nullptr; }
  void Start(TPartOutput&, const std::shared_ptr<TPartArena>&) override {}
  void Folder(const TSearchRec&, const TWalkFolder&, const TWalkFolder&, TNotEntered) override {}
  void File(const TSearchRec&, const TWalkFolder&) override {}
  bool Leave(bool) override { return false; }
  std::shared_ptr<TPartBuilder> Part(std::size_t) override { return nullptr; }
  void Hole(const std::shared_ptr<TPartBuilder>&) override {}
  void End() override {}
};

// A stream of built steps starts in a tiny chunk, which a step with a long name outgrows:
// every length of name comes back whole, whether it opens a stream or follows others.
TEST(StreamReader, BuiltStepsOfEveryNameLengthComeBackWhole) {
  const bool stop = false;
  TSessionConfig config;
  config.top = std::make_shared<TIdleBuilder>();
  auto session = std::make_shared<TSession>(config, &stop);
  TTask* top = session->StartUnthreaded("/t/");
  session->PutOpen(*top, TOpenRec{5, 4096});
  std::vector<int> folders(256);
  std::vector<TTask*> parts;
  for (std::size_t length = 0; length < folders.size(); length += 17) {
    // Alone in its stream...
    TTask* part = session->AddPart();
    part->builder = config.top;
    session->PutEnter(*part, &folders[length], std::string(length, 'p'));
    session->PutShut(*part, &folders[length], false);
    session->EndStream(*part);
    session->PutSplit(*top, part);
    parts.push_back(part);
    // ... and after the others in the top's.
    session->PutEnter(*top, &folders[length], std::string(length, 't'));
    session->PutShut(*top, &folders[length], true);
  }
  session->EndStream(*top);

  TOpenRec open{};
  bool failed = false;
  ASSERT_TRUE(session->Top(open, failed));
  std::vector<std::string> read;
  TPartStep step;
  while (session->NextStep(step)) {
    switch (step.Kind) {
      case TPartStep::TKind::Enter:
        read.push_back("enter " + std::string(step.Name) + " " +
                       std::to_string(static_cast<int*>(step.Item) - folders.data()));
        break;
      case TPartStep::TKind::Close:
        read.push_back("close " + std::to_string(static_cast<int*>(step.Item) - folders.data()) +
                       (step.Broken ? " broken" : ""));
        break;
      case TPartStep::TKind::PartBegin:
        read.emplace_back("begin");
        break;
      case TPartStep::TKind::PartEnd:
        read.emplace_back("end");
        break;
      case TPartStep::TKind::Link:
        read.emplace_back("link");
        break;
    }
    if (read.size() > 6 * folders.size()) break;
  }
  std::vector<std::string> expected;
  for (std::size_t length = 0; length < folders.size(); length += 17) {
    const std::string at = std::to_string(length);
    for (const std::string& line :
         {std::string("begin"), "enter " + std::string(length, 'p') + " " + at, "close " + at,
          std::string("end"), "enter " + std::string(length, 't') + " " + at,
          "close " + at + " broken"})
      expected.push_back(line);
  }
  expected.emplace_back("end");  // the top's
  EXPECT_EQ(read, expected);
  EXPECT_EQ(parts.size(), 16u);
  session->Shutdown();
}

}  // namespace
