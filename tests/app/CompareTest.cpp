// The window's comparison with an older dump, dumps read together, and folders scanned
// on another machine through a stand-in ssh.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppSupport.h"
#include "CommandLine.h"
#include "CurrentFolder.h"
#include "DumpWriter.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void CommandLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ASSERT_EQ(TakeCommandLine(static_cast<int>(words.size()), argv.data()), std::nullopt);
}

void Export(const std::string& folder, const std::string& dump,
            TCompression compression = TCompression::None) {
  const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  TExportOptions options;
  options.Compression = compression;
  ASSERT_TRUE(ExportDump(folder, 4096, *NewLocalFileSystem(), fd, "test", nullptr, options));
  close(fd);
}

class CompareTest : public WindowTest {
 protected:
  void TearDown() override {
    CommandLine({"trellan"});
    WindowTest::TearDown();
  }
  void AnswerMessage() {
    WhenModal([this](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      message = box->text();
      box->accept();
    });
  }
  std::vector<std::string> ChartLines() const {
    std::vector<std::string> lines;
    const TStringListWithDouble& values = form->PieChart1->Values();
    for (int i = 0; i < values.Count(); ++i) lines.emplace_back(values.Strings(i));
    return lines;
  }
  TFixtureFolder dumps;  // outside the scanned tree
  QString message;
};

TEST_F(CompareTest, CompareAtStartShowsGrowthGoneFoldersAndStopsBackToTheTree) {
  const std::string old = dumps.Path() + "old.json";
  Export(tree.Path(), old);
  std::filesystem::remove_all(tree.Path() + "sub");
  tree.File("new.bin", 1048576);
  // OLD is named from where the user stands; the scan makes FOLDER current.
  ASSERT_TRUE(SetCurrentFolder(dumps.Path()));
  CommandLine({"trellan", "--compare", "old.json", tree.Path()});
  CreateWindows();
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Caption(),
            QString::fromStdString("Trellan - " + tree.Path() + " (compared with old.json)"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1024.0   new.bin", "-28.0   /sub (gone)"}));
  // The chart shows what grew; the list also what shrank.
  EXPECT_EQ(ChartLines(), std::vector<std::string>{"1024.0   new.bin"});
  EXPECT_TRUE(
      Summary().startsWith(QString::fromStdString(tree.Path() + " grew by 1,019,904 bytes since ")))
      << Summary().toStdString();
  EXPECT_FALSE(form->btnUp->isEnabled());

  // A gone folder is entered, and left by ".." and by Up.
  DoubleClickLine("-28.0   /sub (gone)");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0.0   ..", "-8.0   /deeper (gone)",
                                               "-20.0   a.dat (gone)"}));
  EXPECT_TRUE(ChartLines().empty());
  EXPECT_EQ(Caption(),
            QString::fromStdString("Trellan - " + tree.Path() + "sub/ (compared with old.json)"));
  EXPECT_TRUE(form->btnUp->isEnabled());
  DoubleClickLine("-8.0   /deeper (gone)");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0.0   ..", "-8.0   z (gone)"}));
  DoubleClickLine("0.0   ..");
  EXPECT_EQ(Row("-20.0   a.dat (gone)"), 2);
  form->btnUpClick();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1024.0   new.bin", "-28.0   /sub (gone)"}));

  // Other displays keep comparing.
  form->cbxUnits->setCurrentIndex(0);
  form->cbxUnitsChange();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1048576   new.bin", "-28672   /sub (gone)"}));

  ASSERT_TRUE(form->StopComparingItem->isEnabled());
  form->StopComparingItem->trigger();
  EXPECT_FALSE(form->StopComparingItem->isEnabled());
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1048576   new.bin", "40960   big.bin",
                                               "4096   small.txt", "0   /empty"}));
}

TEST_F(CompareTest, ATreeComparedWithItselfShowsNothingAndABrokenDumpChangesNothing) {
  const std::string dump = dumps.Path() + "same.json.zst";
  Export(tree.Path(), dump, TCompression::Zstd);
  CreateWindows();
  Scan();
  form->CompareWith(dump);
  EXPECT_TRUE(Lines().empty());
  EXPECT_TRUE(Summary().contains(" grew by 0 bytes since ")) << Summary().toStdString();
  const QString caption = Caption();
  const QString summary = Summary();

  const std::string broken = dumps.Path() + "broken.json";
  WriteText(broken, "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"asize\":-5}]]");
  AnswerMessage();
  form->CompareWith(broken);
  EXPECT_EQ(message.toStdString(), broken + ": offset 43: asize is negative");
  EXPECT_EQ(Caption(), caption);
  EXPECT_EQ(Summary(), summary);
  EXPECT_TRUE(Lines().empty());

  // Refresh scans again and compares again.
  tree.File("later", 4096);
  form->Refresh1->trigger();
  EXPECT_EQ(Lines(), std::vector<std::string>{"4.0   later"});
}

TEST_F(CompareTest, SeveralDumpsAreOneTreeOfAFolderEach) {
  const std::string a = dumps.Path() + "web1.json";
  const std::string b = dumps.Path() + "web2.json.gz";
  Export(tree.Path() + "sub/", a);
  Export(tree.Path(), b, TCompression::Gzip);
  CommandLine({"trellan", "--import", a, "--import", b});
  CreateWindows();
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Caption(), "Trellan - 2 dumps (imported)");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"72.0   /web2", "28.0   /web1"}));
  DoubleClickLine("28.0   /web1");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "8.0   /deeper", "0.0   .."}));
  EXPECT_EQ(Caption(), "Trellan - /web1/ (imported)");
  DoubleClickLine("0.0   ..");
  EXPECT_EQ(Caption(), "Trellan - 2 dumps (imported)");
  // Refresh reads them all again.
  form->Refresh1->trigger();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"72.0   /web2", "28.0   /web1"}));
}

// ---- Remote folders through a stand-in ssh ----

class RemoteTest : public CompareTest {
 protected:
  void SetUp() override {
    CompareTest::SetUp();
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    bin = dumps.Path() + "bin/";
    dumps.Dir("bin");
    // The stand-in logs its arguments, one a line, and acts by the host it is given.
    WriteText(bin + "ssh",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$@\" >> '" +
                  dumps.Path() +
                  "args'\n"
                  "case \"$3\" in\n"
                  "  refused) echo 'ssh: connect to host refused port 22: Connection refused' >&2;"
                  " exit 255 ;;\n"
                  "  bare) echo \"sh: 1: ${5%% *}: not found\" >&2; exit 127 ;;\n"
                  "  ncdu-only) case \"$5\" in ncdu*) cat '" +
                  dumps.Path() +
                  "remote.json' ;;"
                  " *) echo 'sh: 1: trellan-report: not found' >&2; exit 127 ;; esac ;;\n"
                  "  slow) printf '[1,2,{},[{\"name\":\"/slow\"}'; sleep 1000 & echo $! > '" +
                  dumps.Path() +
                  "sleeper'; wait ;;\n"
                  "  *) cat '" +
                  dumps.Path() +
                  "remote.json' ;;\n"
                  "esac\n");
    chmod((bin + "ssh").c_str(), 0755);
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    WriteText(dumps.Path() + "remote.json",
              "[1,2,{},[{\"name\":\"/srv/it's\"},{\"name\":\"data\",\"asize\":8192}]]");
  }
  void TearDown() override {
    setenv("PATH", savedPath.c_str(), 1);
    CompareTest::TearDown();
  }
  std::vector<std::string> Args() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(dumps.Path() + "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string savedPath;
  std::string bin;
};

TEST_F(RemoteTest, TheDumpStreamsFromSshWithTheFolderQuotedForTheRemoteShell) {
  CommandLine({"trellan", "--remote", "me@host:/srv/it's"});
  CreateWindows();
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Caption(), "Trellan - me@host:/srv/it's (remote)");
  EXPECT_EQ(Lines(), std::vector<std::string>{"8.0   data"});
  EXPECT_EQ(Args(), (std::vector<std::string>{"-o", "BatchMode=yes", "me@host", "--",
                                              "trellan-report -x --export - '/srv/it'\\''s'"}));
}

TEST_F(RemoteTest, WithoutTrellanReportThereNcduWritesTheDump) {
  CreateWindows();
  Scan();
  form->ScanRemote({"ncdu-only", "/srv"});
  EXPECT_EQ(Caption(), "Trellan - ncdu-only:/srv (remote)");
  EXPECT_EQ(Lines(), std::vector<std::string>{"8.0   data"});
  const std::vector<std::string> args = Args();
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[9], "ncdu -0 -x -o- '/srv'");
}

TEST_F(RemoteTest, SshsOwnWordsAreShownAndTheViewKeepsWhatItShowed) {
  CreateWindows();
  Scan();
  const std::vector<std::string> lines = Lines();
  const QString caption = Caption();
  const struct {
    std::string host;
    QString message;
  } cases[] = {
      {"refused", "refused:/srv: ssh: connect to host refused port 22: Connection refused"},
      {"bare", "bare:/srv: sh: 1: ncdu: not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    AnswerMessage();
    form->ScanRemote({c.host, "/srv"});
    EXPECT_EQ(message.toStdString(), c.message.toStdString());
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(Caption(), caption);
  }
}

TEST_F(RemoteTest, StopEndsSshAndWhatItStarted) {
  CreateWindows();
  Scan();
  const std::string sleeper = dumps.Path() + "sleeper";
  // The read pumps once it has the root; by then ssh has begun, and its child soon is.
  TPumpHook::Hook = [&](int) {
    for (int tries = 0; tries < 6000 && ReadText(sleeper).empty(); ++tries) usleep(10000);
    form->btnStopClick();
  };
  form->ScanRemote({"slow", "/srv"});
  TPumpHook::Hook = nullptr;
  EXPECT_EQ(Caption(), "Trellan - slow:/srv (remote)");
  const std::string pid = ReadText(sleeper);
  ASSERT_FALSE(pid.empty());
  // The sleeper got the signal: it is gone, or a zombie no one reaps yet.
  const std::string stat = "/proc/" + pid.substr(0, pid.find('\n')) + "/stat";
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string text = ReadText(stat);
    if (text.empty() || text.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  const std::string text = ReadText(stat);
  EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
}

}  // namespace
