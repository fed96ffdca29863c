// The window's comparison with an older dump, dumps read together, and folders scanned
// on another machine through a stand-in ssh.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <thread>

#include "AppSupport.h"
#include "CommandLine.h"
#include "CurrentFolder.h"
#include "DumpWriter.h"

namespace {

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns; a program started right afterwards reads it whole. An earlier file of that name is
// emptied first.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that does not exist reads as an empty string. StopEndsSshAndWhatItStarted relies on that,
// both to wait for a file to appear and to notice that a process has left /proc.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The words are taken by value because argv needs writable characters that outlive the call. The
// closing null is not counted in argc. The first word stands for the program's name, and
// std::nullopt means the program would go on to its window.
void CommandLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ASSERT_EQ(TakeCommandLine(static_cast<int>(words.size()), argv.data()), std::nullopt);
}

// The compression is not derived from the name: a caller that writes ".zst" or ".gz" has to pass
// the matching value. A failed assertion leaves only this helper, and the test that called it runs
// on.
void Export(const std::string& folder, const std::string& dump,
            TCompression compression = TCompression::None) {
  const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  TExportOptions options;
  options.Compression = compression;
  const bool stop = false;
  ASSERT_TRUE(
      ExportDump(folder, 4096, *NewLocalFileSystem(), fd, "test", stop, nullptr, options).Written);
  close(fd);
}

class CompareTest : public WindowTest {
 protected:
  // The command line is state of the whole process. Taking one without arguments keeps a
  // --compare, --import or --remote of this test from reaching the window of the next.
  void TearDown() override {
    CommandLine({"trellan"});
    WindowTest::TearDown();
  }
  // The chart's labels in its own order. While comparing they are not the same as Lines(): an
  // entry that shrank or is gone is in the list only.
  std::vector<std::string> ChartLines() const {
    std::vector<std::string> lines;
    const TStringListWithDouble& values = form->PieChart1->Values();
    for (int i = 0; i < values.Count(); ++i) lines.emplace_back(values.Strings(i));
    return lines;
  }
  TFixtureFolder dumps;  // outside the scanned tree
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
  // The start-up work hangs on this timer. Stopping it and calling its handler by hand runs that
  // work once, here, before the first expectation, and not again when the event loop next turns.
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Caption(),
            QString::fromStdString("Trellan - " + tree.Path() + " (compared with old.json)"));
  // Only differences are listed, largest growth first: big.bin and small.txt are unchanged and
  // missing. The gone folder counts with all it held, 20 KB in a.dat and 8 KB in deeper, hence
  // -28.0.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1024.0   new.bin", "-28.0   /sub (gone)"}));
  // The chart shows what grew; the list also what shrank.
  EXPECT_EQ(ChartLines(), std::vector<std::string>{"1024.0   new.bin"});
  // 1,048,576 bytes came with new.bin and 28,672 went with sub: 1,048,576 - 28,672 = 1,019,904.
  EXPECT_TRUE(
      Summary().startsWith(QString::fromStdString(tree.Path() + " grew by 1,019,904 bytes since ")))
      << Summary().toStdString();
  EXPECT_FALSE(form->btnUp->isEnabled());

  // A gone folder is entered, and left by ".." and by Up.
  DoubleClickLine("-28.0   /sub (gone)");
  // ".." counts as 0.0 and is sorted with the rest, so it stands above entries that shrank and
  // below those that grew. Row() counts from 0, which puts a.dat at 2 further down.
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
  // The handler is called directly after the index is set. In bytes the same differences read 1024
  // * 1024 = 1048576 and -28 * 1024 = -28672.
  form->cbxUnitsChange();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1048576   new.bin", "-28672   /sub (gone)"}));

  ASSERT_TRUE(form->StopComparingItem->isEnabled());
  form->StopComparingItem->trigger();
  EXPECT_FALSE(form->StopComparingItem->isEnabled());
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  // The list is the scanned tree again, with the sizes themselves and in the unit chosen above.
  // sub was removed before the scan, so it is in no line now that the old dump is gone.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"1048576   new.bin", "40960   big.bin",
                                               "4096   small.txt", "0   /empty"}));
}

// Here the comparison begins after a scan, not on the command line. Equal trees give an empty
// list, which is a valid comparison: the later, broken dump must leave that one standing and not
// fall back to the plain tree.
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
  // The offset in the expected message counts bytes from 0: the 43 characters up to and including
  // the colon after "asize" come first, so byte 43 is the minus sign of -5.
  WriteText(broken, "[1,2,{},[{\"name\":\"/x\"},{\"name\":\"a\",\"asize\":-5}]]");
  // The answer is arranged before the call, since the message box is modal and CompareWith does
  // not return until it is closed. The text it showed is left in `message`.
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

// A folder refreshed from inside a comparison leads back to the comparison's root. There sub has
// grown by both files, 4096 + 8192 = 12288 bytes, shown as 12.0.
TEST_F(CompareTest, RefreshFolderWhileComparingComparesTheRefreshedTree) {
  const std::string old = dumps.Path() + "old.json";
  Export(tree.Path(), old);
  tree.File("sub/grown", 4096);
  CommandLine({"trellan", "--compare", old, tree.Path()});
  CreateWindows();
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Lines(), std::vector<std::string>{"4.0   /sub"});
  DoubleClickLine("4.0   /sub");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"4.0   grown", "0.0   .."}));
  tree.File("sub/later", 8192);
  form->RefreshFolder1->trigger();
  EXPECT_EQ(Caption(),
            QString::fromStdString("Trellan - " + tree.Path() + " (compared with old.json)"));
  EXPECT_EQ(Lines(), std::vector<std::string>{"12.0   /sub"});
}

// Each dump becomes a folder named after its file without the endings: web1.json gives /web1,
// web2.json.gz gives /web2. The first holds sub alone, 28.0; the second the whole tree, 40 + 28 +
// 4 = 72.0.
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

TEST_F(CompareTest, SeveralFilesChosenInImportScanAreReadTogether) {
  Export(tree.Path() + "sub/", dumps.Path() + "one.json");
  Export(tree.Path() + "sub/deeper/", dumps.Path() + "two.json.zst", TCompression::Zstd);
  CreateWindows();
  form->Timer1->stop();
  // Set up before the menu item is triggered, because trigger() returns only when the dialog has
  // closed.
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(dumps.Path()));
    // This is the object name of the line edit in Qt's own file dialog; a native dialog of the
    // desktop would have no such child. Several names are typed each in double quotes, with a
    // space between, and Return accepts them.
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("\"one.json\" \"two.json.zst\"");
    QTest::keyClick(name, Qt::Key_Return);
  });
  form->FileImportItem->trigger();
  EXPECT_EQ(Caption(), "Trellan - 2 dumps (imported)");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"28.0   /one", "8.0   /two"}));
}

// ---- Remote folders through a stand-in ssh ----

class RemoteTest : public CompareTest {
 protected:
  // The program calls ssh with five arguments, so in the script $3 is the host and $5 the remote
  // command. "${5%% *}" is that command's first word. For "slow" the dump is left unfinished and a
  // background sleep keeps the script waiting, which gives Stop both a reader to end and a child
  // of ssh to reach.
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
                  "  slow) sleep 0.2; printf '[1,2,{},[{\"name\":\"/slow\"}'; sleep 1000 &"
                  " echo $! > '" +
                  dumps.Path() +
                  "sleeper'; wait ;;\n"
                  "  *) cat '" +
                  dumps.Path() +
                  "remote.json' ;;\n"
                  "esac\n");
    chmod((bin + "ssh").c_str(), 0755);
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    WriteText(
        dumps.Path() + "remote.json",
        "[1,2,{},[{\"name\":\"/srv/it's\"},{\"name\":\"data\",\"asize\":8192,\"dsize\":8192}]]");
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

// Inside single quotes the remote shell takes everything literally except the quote itself. The
// one in "it's" is written as '\'': the quoting ends, an escaped quote follows, and quoting starts
// again.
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

// The first run exits with 127, the shell's status for a command not found, and a second one asks
// for ncdu. Two runs of five arguments make ten, and args[9] is the last of the second run.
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

// With "refused" ssh itself fails. With "bare" neither program exists over there, and the message
// is that of the last attempt, which names ncdu and not trellan-report.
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

// Whatever the session (a scan, an import, dumps read together, a remote scan), one that
// fails leaves the tree on display whole and the folder shown as it was; one that runs
// out of memory after the user went deeper in the earlier tree leaves that folder shown.
TEST_F(RemoteTest, AFailedSessionKeepsTheTreeAndTheFolderShown) {
  const std::string broken = dumps.Path() + "broken.json";
  WriteText(broken, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\"");
  const std::string good = dumps.Path() + "good.json";
  WriteText(good, "[1,2,{},[{\"name\":\"/srv\"}]]");
  CreateWindows();
  Scan();
  const std::vector<std::string> rootLines = Lines();
  // The address stands for the tree's identity: as long as RootList() returns it, the failed
  // session has not put another tree in its place.
  TDirectoryList* const root = form->RootList();
  tree.File("new.bin", 8192);  // seen by a scan that got through
  // The hook gets the number of the pump and throws on the third, in the middle of a scan. The
  // count goes on between sessions, so it is set to 0 before each case.
  const auto outOfMemory = [this](int pump) {
    if (pump == 3) throw std::bad_alloc();
  };
  const struct {
    const char* name;
    std::function<void()> start;
    std::string message;  // what the message box says begins so
    std::string goInto;   // a folder entered during the session, when not empty
  } cases[] = {
      {"scan",
       [&] {
         TPumpHook::Hook = outOfMemory;
         form->Refresh1Click();
       },
       "Out of memory: the scan of " + tree.Path(), ""},
      {"scan, gone deeper meanwhile",
       [&] {
         // The first pump goes a folder deeper, and the same hook then runs out of memory on the
         // third, so the failure meets a current folder other than the one the scan began with.
         TPumpHook::Hook = [&](int pump) {
           if (pump == 1) {
             // The chart and the list were emptied for the scan: the folder drawn again.
             form->ShowDirectory(form->CurrentList());
             DoubleClickLine("8.0   /deeper");
           }
           outOfMemory(pump);
         };
         form->Refresh1Click();
       },
       "Out of memory: the scan of " + tree.Path(), "deeper/"},
      {"import", [&] { form->ImportScan(broken); }, broken + ": offset", ""},
      {"dumps read together",
       [&] {
         form->ImportScans({good, dumps.Path() + "none.json"});
       },
       dumps.Path() + "none.json: No such file or directory", ""},
      {"remote scan",
       [&] {
         form->ScanRemote({"refused", "/srv"});
       },
       "refused:/srv: ssh:", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoubleClickLine("28.0   /sub");
    TDirectoryList* shown = form->CurrentList();
    std::vector<std::string> lines = Lines();
    AnswerMessage();
    // The first two cases expect the same words; without this the second could pass on the message
    // left by the first.
    message.clear();
    TPumpHook::Pumps = 0;
    c.start();
    TPumpHook::Hook = nullptr;
    EXPECT_TRUE(message.startsWith(QString::fromStdString(c.message))) << message.toStdString();
    EXPECT_FALSE(form->Scanning());
    EXPECT_FALSE(form->btnStop->isEnabled());
    EXPECT_EQ(form->RootList(), root);
    if (!c.goInto.empty()) {
      ASSERT_NE(form->CurrentList(), shown);
      shown = form->CurrentList();
      ASSERT_NE(shown, nullptr);
      EXPECT_EQ(shown->Path(), tree.Path() + "sub/" + c.goInto);
      lines = {"8.0   z", "0.0   .."};
    }
    EXPECT_EQ(form->CurrentList(), shown);
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + shown->Path()));
    EXPECT_EQ(Summary().left(static_cast<int>(shown->Path().size())),
              QString::fromStdString(shown->Path()));
    // The earlier tree is whole, not partly refilled.
    while (form->btnUp->isEnabled()) form->btnUp->click();
    EXPECT_EQ(Lines(), rootLines);
    EXPECT_EQ(form->ImportFile(), "");
  }
  // Refresh still scans the folder.
  form->Refresh1Click();
  EXPECT_NE(form->RootList(), root);
  EXPECT_NE(Row("8.0   new.bin"), -1);
}

TEST_F(RemoteTest, StopEndsSshAndWhatItStarted) {
  CreateWindows();
  Scan();
  const std::string sleeper = dumps.Path() + "sleeper";
  // Stopped once the root is read and ssh's child has begun. The read pumps also while it
  // waits for its first batch, which the stand-in holds back a little, as a slow start does.
  TPumpHook::Hook = [&](int) {
    if (!form->StatusBar->PanelText(1).startsWith(QStringLiteral("Importing /slow"))) return;
    // Waits up to 6000 * 10 ms, a minute, for the sleeper's number to be written. Stopping earlier
    // could end the script before it had a child, and the test would prove nothing.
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
  // The signal takes effect at some later moment, so the state is polled for up to ten seconds. In
  // /proc's stat the state letter follows the command name in parentheses, hence the search for ")
  // Z".
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string text = ReadText(stat);
    if (text.empty() || text.find(") Z") != std::string::npos) break;
    usleep(10000);
  }
  const std::string text = ReadText(stat);
  EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
}

// ---- A real sshd on the loopback ----

// An sshd of the test's own on 127.0.0.1: its host key, the user's key, a high port, and
// a PATH on which the sessions find this build's trellan-report. An `ssh` on the test's
// PATH reaches it under the host name "trellan-test".
class SshdTest : public CompareTest {
 protected:
  void SetUp() override {
    CompareTest::SetUp();
    // Saved before the first possible skip: googletest runs TearDown after a skipped SetUp too,
    // and that would otherwise set PATH to an empty string.
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"}) {
      if (access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    // sshd started by root wants its privilege separation folder.
    if (geteuid() == 0 && mkdir("/run/sshd", 0755) != 0 && errno != EEXIST)
      GTEST_SKIP() << "cannot make /run/sshd";
    keys = dumps.Path() + "ssh/";
    dumps.Dir("ssh");
    dumps.Dir("bin");
    for (const char* key : {"host_key", "user_key"}) {
      ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + keys + key).c_str()), 0);
    }
    const int port = FreePort();
    ASSERT_GT(port, 1024);
    WriteText(keys + "authorized_keys", ReadText(keys + "user_key.pub"));
    // An entry for a port other than 22 has the host in brackets with the port behind it. With
    // StrictHostKeyChecking on, ssh refuses a host not listed here and asks no question.
    WriteText(keys + "known_hosts",
              "[127.0.0.1]:" + std::to_string(port) + " " + ReadText(keys + "host_key.pub"));
    WriteText(keys + "sshd_config",
              "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + keys +
                  "host_key\nAuthorizedKeysFile " + keys +
                  "authorized_keys\nPidFile none\nStrictModes no\nUsePAM no\n"
                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nSetEnv PATH=" TRELLAN_BINARY_DIR
                  "/tools/report:/usr/bin:/bin\n");
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    WriteText(keys + "ssh_config",
              "Host trellan-test\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                  "\n  User " + user->pw_name + "\n  IdentityFile " + keys +
                  "user_key\n  IdentitiesOnly yes\n  UserKnownHostsFile " + keys +
                  "known_hosts\n  GlobalKnownHostsFile /dev/null\n"
                  "  StrictHostKeyChecking yes\n");
    // The wrapper names the real ssh by its full path. Through PATH it would find itself, as its
    // own folder is about to come first.
    WriteText(dumps.Path() + "bin/ssh",
              "#!/bin/sh\nexec /usr/bin/ssh -F '" + keys + "ssh_config' \"$@\"\n");
    chmod((dumps.Path() + "bin/ssh").c_str(), 0755);
    setenv("PATH", (dumps.Path() + "bin:" + savedPath).c_str(), 1);
    StartSshd();
  }
  void TearDown() override {
    if (sshd > 0) {
      kill(sshd, SIGTERM);
      waitpid(sshd, nullptr, 0);
    }
    setenv("PATH", savedPath.c_str(), 1);
    CompareTest::TearDown();
  }
  // Binding to port 0 lets the kernel choose, and getsockname tells which it chose. The port is
  // released again for sshd; should sshd fail to get it, StartSshd skips the test. A failure here
  // gives -1.
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port = ntohs(address.sin_port);
    close(fd);
    return port;
  }
  // Starts sshd and waits until it listens; skips where it cannot run.
  void StartSshd() {
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // -D keeps sshd in the foreground, so the spawned process is the one TearDown signals and
    // reaps; -e sends its log to standard error, which is the pipe.
    std::string words[] = {"/usr/sbin/sshd", "-D", "-e", "-f", keys + "sshd_config"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&sshd, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this end still open here, the read below would never see the end of the pipe if sshd
    // exited early.
    close(err[1]);
    if (spawned != 0) {
      close(err[0]);
      sshd = -1;
      GTEST_SKIP() << "cannot start sshd: " << std::strerror(spawned);
    }
    std::string said;
    char buffer[1024];
    for (;;) {
      // A bound on a start that hangs, not a measure of its speed.
      pollfd fd{err[0], POLLIN, 0};
      if (poll(&fd, 1, 60000) <= 0) break;
      const ssize_t n = read(err[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
      if (said.find("Server listening on") != std::string::npos) {
        listening = true;
        break;
      }
    }
    // Later log lines must not fill the pipe and stop sshd: they go nowhere.
    std::thread([fd = err[0]] {
      char rest[1024];
      while (read(fd, rest, sizeof rest) > 0) {
      }
      close(fd);
    }).detach();
    // An sshd that was started but never said it listens is still recorded in `sshd`, so TearDown
    // ends it after the skip as well.
    if (!listening) GTEST_SKIP() << "sshd cannot run here: " << said;
  }
  std::string savedPath;
  std::string keys;
  pid_t sshd = -1;
  bool listening = false;
};

TEST_F(SshdTest, ScanRemoteFolderShowsTheTreeOfAFolderOnLocalhost) {
  CreateWindows();
  Scan();
  const std::vector<std::string> scanned = Lines();
  WhenModal([&](QWidget* modal) {
    auto* host = modal->findChild<QLineEdit*>("HostEdit");
    auto* folder = modal->findChild<QLineEdit*>("FolderEdit");
    ASSERT_NE(host, nullptr);
    ASSERT_NE(folder, nullptr);
    host->setText("trellan-test");
    folder->setText(QString::fromStdString(tree.Path()));
    qobject_cast<QDialog*>(modal)->accept();
  });
  form->FileRemoteItem->trigger();
  EXPECT_EQ(Caption(),
            QString::fromStdString("Trellan - trellan-test:" + tree.Path() + " (remote)"));
  EXPECT_EQ(Lines(), scanned);
  // Refresh scans it there again.
  tree.File("more", 4096);
  form->Refresh1->trigger();
  // Counted from 0: big.bin, /sub and small.txt, which has the same 4.0, come before it.
  EXPECT_EQ(Row("4.0   more"), 3) << testing::PrintToString(Lines());
}

}  // namespace
