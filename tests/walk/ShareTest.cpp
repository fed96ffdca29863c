// The parts a walk hands over, without threads: a walk driven step by step hands parts of
// its listing over at set points, each part is walked by a walk of its own, and the parts
// put back where their Splits say give exactly what the walk alone gives: the same
// entries in the same order, the same folders entered, the same failures. The parts are
// walked either as soon as they are handed over (as an idle worker would) or only when
// their Split comes (a worker that is late).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostileTrees.h"
#include "LocalSearch.h"
#include "ReadAheadSession.h"
#include "TempFolder.h"

namespace {

using namespace hostile;

// One line per entry, per folder's end and per Split passed: depth, then what it was.
using TLines = std::vector<std::string>;

struct TPlan {
  int every = 0;  // steps between hand-overs; 0: none
  std::size_t folders = 1;
  bool outermost = false;
  bool eager = true;  // parts walked when handed over, else when their Split comes
  // Parts walked with listing buffers lent from one walk to the next, as a worker lends
  // its own (with the levels each walk leaves to the next), rather than each its own.
  bool lent = false;
};

class TSplicer {
 public:
  TSplicer(TPlan plan, TLocalFileSystemOptions options)
      : FPlan(plan), FOptions(std::move(options)) {}

  TLines WalkTop(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto walk = NewLocalWalkAt(fd, path, FOptions, {});
    if (!walk) return {"top not opened"};
    bool broken = false;
    return Walk(*walk, false, broken);
  }
  int Handed() const { return static_cast<int>(FParts.size()); }

 private:
  struct TPart {
    std::unique_ptr<ahead::TTask> task = std::make_unique<ahead::TTask>();
    bool walked = false;
    TLines lines;  // depths relative to the folder the part belongs to
    bool broken = false;
  };

  // Lines with depths from the walk's top folder (0); `part`: the walk of a part handed
  // over, whose top folder goes on in the giver's walk.
  TLines Walk(TLocalWalk& walk, bool part, bool& broken) {
    TLines lines;
    std::vector<bool> brokenAt;
    TSearchRec rec;
    ahead::TTask* tag = nullptr;
    while (walk.Depth() > 0) {
      if (FPlan.every > 0 && ++FSteps % FPlan.every == 0) Hand(walk);
      const std::size_t depth = walk.Depth() - 1;
      brokenAt.resize(walk.Depth() + 1);
      const std::string at = std::to_string(depth) + " ";
      switch (walk.Step(rec, tag)) {
        case TLocalWalk::TStep::Entry: {
          std::string line = at + std::string(rec.Name) + (rec.IsDirectory ? "/" : "") + " size " +
                             std::to_string(rec.Size) + (rec.StatFailed ? " stat failed" : "");
          if (rec.IsDirectory && rec.Excluded < 0) {
            static const char* const kChild[] = {"failed", "loop", "kernel", "excluded", "opened"};
            const auto child = walk.OpenChild();
            line += std::string(" ") + kChild[static_cast<int>(child)];
            if (child == TLocalWalk::TChild::Opened) brokenAt[walk.Depth() - 1] = false;
          }
          lines.push_back(line);
          break;
        }
        case TLocalWalk::TStep::Split: {
          TPart& p = Find(tag);
          if (!p.walked) WalkPart(p);
          lines.push_back(at + "split");
          for (const std::string& l : p.lines) lines.push_back(Deeper(l, depth));
          if (p.broken) brokenAt[depth] = true;
          break;
        }
        case TLocalWalk::TStep::End:
          if (part && walk.Depth() == 1) {
            broken = walk.Failed();
          } else {
            lines.push_back(at + "end" + (walk.Failed() || brokenAt[depth] ? " failed" : ""));
          }
          walk.Pop();
          break;
      }
    }
    return lines;
  }

  void Hand(TLocalWalk& walk) {
    FParts.emplace_back(std::make_unique<TPart>());
    TPart& p = *FParts.back();
    if (!walk.Donate(*p.task->part, p.task.get(), FPlan.folders, FPlan.outermost)) {
      FParts.pop_back();
      return;
    }
    if (FPlan.eager) WalkPart(p);
  }

  void WalkPart(TPart& p) {
    p.walked = true;
    TLocalWalk::TDonation& d = *p.task->part;
    // A part walked while another is under way (walked when handed over) takes a buffer
    // of its own; one walked after another takes the buffer that walk left.
    std::unique_ptr<TListingBuffer> buffer;
    if (FPlan.lent) {
      if (FBuffers.empty()) FBuffers.push_back(std::make_unique<TListingBuffer>());
      buffer = std::move(FBuffers.back());
      FBuffers.pop_back();
    }
    auto walk = NewLocalWalkAt(d.fd, d.name, FOptions, std::move(d.outer), &d.dents, d.relative,
                               buffer.get());
    d.fd = -1;
    if (walk) {
      p.lines = Walk(*walk, true, p.broken);
    } else {
      p.lines = {"part not opened"};
    }
    walk.reset();
    if (buffer) {
      buffer->GiveBack();
      FBuffers.push_back(std::move(buffer));
    }
  }

  TPart& Find(const ahead::TTask* tag) {
    for (auto& p : FParts)
      if (p->task.get() == tag) return *p;
    ADD_FAILURE() << "a Split without its part";
    static TPart none;
    return none;
  }

  // A part's line one folder down: its top folder is the giver's folder at `depth`.
  static std::string Deeper(const std::string& line, std::size_t depth) {
    const std::size_t space = line.find(' ');
    return std::to_string(std::stoul(line.substr(0, space)) + depth) + line.substr(space);
  }

  const TPlan FPlan;
  const TLocalFileSystemOptions FOptions;
  std::vector<std::unique_ptr<TPart>> FParts;
  std::vector<std::unique_ptr<TListingBuffer>> FBuffers;  // not lent at the moment
  long FSteps = 0;
};

// The same without the Split lines: what the walk alone gives has none.
TLines WithoutSplits(const TLines& lines) {
  TLines out;
  for (const std::string& l : lines)
    if (l.size() < 6 || l.compare(l.size() - 6, 6, " split") != 0) out.push_back(l);
  return out;
}

// One folder of many files with long names, its listing many calls long, sub-folders
// among the files (`folders` of them, each with a few files and a folder) when asked.
void HugeFolder(const TTempFolder& t, int files, int folders) {
  for (int i = 0; i < files; ++i) {
    const std::string name = "a-file-with-a-rather-long-name-" + std::to_string(i);
    t.File(name, i % 5000);
    if (folders > 0 && i % (files / folders) == 0) {
      const std::string dir = "folder-" + std::to_string(i);
      t.Dir(dir);
      for (int j = 0; j < 3; ++j) t.File(dir + "/f" + std::to_string(j), j);
      t.Dir(dir + "/inner");
      t.File(dir + "/inner/g", i);
    }
  }
}

struct TShareCase {
  const char* label;
  std::function<void(const TTempFolder&)> build;
  TPlan plan;
  int descriptors = 256;  // held at most by each walk: fewer, and levels are given back
};

void PrintTo(const TShareCase& c, std::ostream* os) {
  *os << c.label;
}

class Shared : public ::testing::TestWithParam<TShareCase> {};

const auto kFlat = [](const TTempFolder& t) { HugeFolder(t, 6000, 0); };
const auto kFlatWithFolders = [](const TTempFolder& t) { HugeFolder(t, 6000, 40); };
const auto kComb = [](const TTempFolder& t) { Comb(t, 40); };

const TShareCase kCases[] = {
    // A huge folder: its listing read on by the hand-overs, pieces of it in order.
    {"FlatNearest", kFlat, {97, 4, false, true}},
    {"FlatOutermost", kFlat, {97, 4, true, true}},
    {"FlatOftenLate", kFlat, {13, 4, false, false}},
    {"FlatWithFoldersNearest", kFlatWithFolders, {61, 2, false, true}},
    {"FlatWithFoldersOutermost", kFlatWithFolders, {61, 8, true, false}},
    // Wide and deep trees: parts from every level, handed on again by their walks.
    {"WideNearest", Wide, {50, 4, false, true}},
    {"WideOutermost", Wide, {50, 4, true, true}},
    {"BushyOutermost", Bushy, {7, 2, true, true}},
    {"BushyNearestLate", Bushy, {5, 1, false, false}},
    {"CombOutermost", kComb, {3, 1, true, true}},
    {"CombNearest", kComb, {3, 1, false, false}},
    // Buffers lent from part to part, their levels with them.
    {"FlatWithFoldersLent", kFlatWithFolders, {61, 2, false, false, true}},
    {"BushyLent", Bushy, {7, 2, true, true, true}},
    {"CombLent", kComb, {3, 1, false, false, true}},
    // Levels that handed parts over, then gave their descriptor back on the way down: the
    // rest of their listing read in behind what they still hold.
    {"FlatWithFoldersFewDescriptors", kFlatWithFolders, {23, 2, true, true}, 2},
    {"CombFewDescriptors", kComb, {3, 1, false, true}, 3},
};

TEST_P(Shared, PartsPutBackAreTheWalkAlone) {
  const TShareCase& c = GetParam();
  TTempFolder temp("/dev/shm");
  c.build(temp);
  TLocalFileSystemOptions options;
  options.DescriptorBudget = c.descriptors;
  TSplicer alone({}, options);
  const TLines expected = alone.WalkTop(temp.Path());
  TSplicer shared(c.plan, options);
  const TLines got = shared.WalkTop(temp.Path());
  EXPECT_GT(shared.Handed(), 0);
  EXPECT_EQ(WithoutSplits(got), expected);
}

INSTANTIATE_TEST_SUITE_P(Trees, Shared, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// A listing that breaks off after some calls, whichever of them a hand-over made: the
// entries before the break, in order, and the folder failed, as the walk alone says.
TEST(SharedFaults, ListingThatBreaksOffIsTheSameWhoeverReadIt) {
  TTempFolder temp("/dev/shm");
  HugeFolder(temp, 6000, 30);
  const std::string top = temp.Path();
  for (int failing : {1, 2, 3, 5}) {
    for (bool outermost : {false, true}) {
      SCOPED_TRACE("listing call " + std::to_string(failing) +
                   (outermost ? ", outermost" : ", nearest"));
      // Each walk counts its own calls: the top folder's listing fails at the same one.
      auto options = [&] {
        TLocalFileSystemOptions o;
        auto calls = std::make_shared<int>(0);
        o.Fault = [calls, failing, top](TFileOp op, std::string_view name) {
          return op == TFileOp::Read && name == top && ++*calls == failing ? EIO : 0;
        };
        return o;
      };
      TSplicer alone({}, options());
      const TLines expected = alone.WalkTop(top);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(expected.back(), "0 end failed");
      TSplicer shared({31, 4, outermost, true}, options());
      EXPECT_EQ(WithoutSplits(shared.WalkTop(top)), expected);
    }
  }
}

}  // namespace
