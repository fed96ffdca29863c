// Dumps in the window: --import at start, Import Scan..., Refresh, Stop, broken dumps.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "AppSupport.h"
#include "CommandLine.h"
#include "DumpWriter.h"

namespace {

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Reads a command line as the entry does, --import and all.
void CommandLine(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ASSERT_EQ(TakeCommandLine(static_cast<int>(words.size()), argv.data()), std::nullopt);
}

class ImportTest : public WindowTest {
 protected:
  void TearDown() override {
    CommandLine({"trellan"});
    WindowTest::TearDown();
  }
  TFixtureFolder dumps;  // outside the scanned tree
};

TEST_F(ImportTest, ImportAtStartShowsTheTreeAsTheScanDoesAndNavigates) {
  const std::string dump = dumps.Path() + "tree.json";
  {
    const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool stop = false;
    ASSERT_TRUE(
        ExportDump(tree.Path(), 4096, *NewLocalFileSystem(), fd, "test", stop, nullptr).Written);
    close(fd);
  }
  CommandLine({"trellan", "--import", dump});
  CreateWindows();
  form->Timer1->stop();
  form->Timer1Timer();
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + " (imported)"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "28.0   /sub", "4.0   small.txt",
                                               "0.0   /empty"}));
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() +
                                   " ... contains 73,728 bytes in 4 files and 3 directories"));
  EXPECT_EQ(form->ImportFile(), dump);
  EXPECT_FALSE(form->btnStop->isEnabled());

  DoubleClickLine("28.0   /sub");
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/ (imported)"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "8.0   /deeper", "0.0   .."}));
  DoubleClickLine("8.0   /deeper");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"8.0   z", "0.0   .."}));
  form->btnUp->click();
  form->btnUp->click();
  EXPECT_EQ(form->CurrentList(), form->RootList());
  EXPECT_FALSE(form->btnUp->isEnabled());
}

TEST_F(ImportTest, RefreshReadsTheDumpAgainAndOpenScansOnceMore) {
  const std::string dump = dumps.Path() + "d.json";
  WriteText(dump, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":2048,\"dsize\":4096}]]");
  CreateWindows();
  form->Timer1->stop();
  form->ImportScan(dump);
  EXPECT_EQ(Lines(), std::vector<std::string>{"4.0   a"});
  EXPECT_EQ(Caption(), "Trellan - /srv/ (imported)");

  WriteText(dump,
            "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":2048,\"dsize\":4096},"
            "[{\"name\":\"new\"},{\"name\":\"b\",\"asize\":1,\"dsize\":1024}]]]");
  QTest::keyClick(form, Qt::Key_F5);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"4.0   a", "1.0   /new"}));
  EXPECT_EQ(form->CurrentList(), form->RootList());

  // Open goes back to scanning folders; Refresh then scans too.
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(QString::fromStdString(tree.Path()));
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("any");
    QTest::keyClick(name, Qt::Key_Return);
  });
  form->FileOpenItem->trigger();
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path()));
  EXPECT_EQ(form->ImportFile(), "");
  tree.File("later.bin", 8192);
  form->Refresh1Click();
  EXPECT_GE(Row("8.0   later.bin"), 0);
}

TEST_F(ImportTest, ImportScanAsksForAFileAmongDumpsOrAllFiles) {
  const std::string dump = dumps.Path() + "host.json";
  WriteText(dump,
            "[1,2,{},[{\"name\":\"/host\"},[{\"name\":\"var\"},{\"name\":\"log\",\"asize\":3}]]]");
  CreateWindows();
  form->Timer1->stop();
  const QList<QAction*> file = form->FileMenu->actions();
  ASSERT_GE(file.size(), 2);
  EXPECT_EQ(file[1], form->FileImportItem);
  EXPECT_EQ(form->FileImportItem->text(), "&Import Scan...");
  WhenModal([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(),
              (QStringList{"Scan dumps (*.json *.json.gz *.json.zst)", "All files (*)"}));
    dialog->setDirectory(QString::fromStdString(dumps.Path()));
    QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    name->setText("host.json");
    QTest::keyClick(name, Qt::Key_Return);
  });
  form->FileImportItem->trigger();
  EXPECT_EQ(Caption(), "Trellan - /host/ (imported)");
  EXPECT_EQ(Lines(), std::vector<std::string>{"0.0   /var"});

  // A cancelled dialog changes nothing.
  WhenModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
  form->FileImportItem->trigger();
  EXPECT_EQ(Caption(), "Trellan - /host/ (imported)");
}

TEST_F(ImportTest, ADumpThatCannotBeReadIsNamedAndTheViewKeepsWhatItShowed) {
  CreateWindows();
  Scan();
  form->cbxUnits->setCurrentIndex(0);
  form->cbxUnitsChange();
  const std::vector<std::string> lines = Lines();
  const QString caption = Caption();
  const QString summary = Summary();
  const std::string broken = dumps.Path() + "broken.json";
  WriteText(broken, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":-5}]]");
  const std::pair<std::string, QString> cases[] = {
      {broken, QString::fromStdString(broken) + ": offset 45: asize is negative"},
      {dumps.Path() + "missing.json",
       QString::fromStdString(dumps.Path()) + "missing.json: No such file or directory"},
      {dumps.Path(), QString::fromStdString(dumps.Path()) + ": Is a directory"},
  };
  for (const auto& [file, text] : cases) {
    SCOPED_TRACE(file);
    message.clear();
    AnswerMessage();
    form->ImportScan(file);
    EXPECT_EQ(message.toStdString(), text.toStdString());
    EXPECT_EQ(Lines(), lines);
    EXPECT_EQ(Caption(), caption);
    EXPECT_EQ(Summary(), summary);
    EXPECT_EQ(form->ImportFile(), "");
    EXPECT_FALSE(form->Scanning());
    EXPECT_FALSE(form->btnStop->isEnabled());
  }
  // And Refresh still scans the folder.
  form->Refresh1Click();
  EXPECT_EQ(Lines(), lines);
}

TEST_F(ImportTest, StopEndsALongImportAndShowsWhatWasRead) {
  std::string text = "[1,2,{},[{\"name\":\"/big\"}";
  for (int d = 0; d < 50; ++d) {
    text += ",[{\"name\":\"d" + std::to_string(d) + "\"}";
    for (int f = 0; f < 3; ++f) text += ",{\"name\":\"f" + std::to_string(f) + "\",\"asize\":1024}";
    text += "]";
  }
  text += "]]";
  const std::string dump = dumps.Path() + "big.json";
  WriteText(dump, text);
  CreateWindows();
  form->Timer1->stop();
  bool stopEnabled = false;
  // Stop when the fourth folder is announced. (Counting pumps would not do: while the
  // reader is slow to start, under load, the window pumps with the file's name shown.)
  TPumpHook::Hook = [&](int) {
    if (form->StatusBar->PanelText(1) == QStringLiteral("Importing /big/d3/...")) {
      stopEnabled = form->btnStop->isEnabled();
      form->btnStop->click();
    }
  };
  form->ImportScan(dump);
  EXPECT_TRUE(stopEnabled);
  EXPECT_FALSE(form->btnStop->isEnabled());
  EXPECT_FALSE(form->Scanning());
  ASSERT_NE(form->RootList(), nullptr);
  // The root and four folders were announced; the fourth was stopped before its entries.
  EXPECT_EQ(form->RootList()->DirCount(), 4);
  EXPECT_EQ(form->RootList()->FileCount(), 9);
  EXPECT_EQ(Caption(), "Trellan - /big/ (imported)");
  EXPECT_EQ(form->ImportFile(), dump);
}

// Writes `text` into the FIFO at `path`, whose reader is open.
void WriteToFifo(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << "no reader on " << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

// Should the open block the window, a writer comes after a while and lets it go with a
// dump of its own, so that the test fails instead of hanging.
class TUnblocker {
 public:
  explicit TUnblocker(std::string fifo)
      : FThread([this, fifo = std::move(fifo)] {
          std::unique_lock lock(FMutex);
          if (FDone.wait_for(lock, std::chrono::seconds(60), [this] { return FReturned; })) return;
          const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) return;
          const std::string dump = "[1,2,{},[{\"name\":\"/blocked\"}]]";
          [[maybe_unused]] const ssize_t n = write(fd, dump.data(), dump.size());
          close(fd);
        }) {}
  ~TUnblocker() {
    {
      std::lock_guard lock(FMutex);
      FReturned = true;
    }
    FDone.notify_all();
    FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FReturned = false;
  std::thread FThread;
};

// Runs `action` at the window's next look at its messages: inside a wait, when the import
// waits.
void WhenWaiting(QObject* context, std::function<void()> action) {
  QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

// A FIFO with no writer: the window goes on while the import waits for one; Stop and Close
// end the wait; a writer that comes is read. At start and on Refresh of a dump replaced by
// a FIFO.
TEST_F(ImportTest, AFifoWithNoWriterLeavesTheWindowResponsive) {
  const std::string fifo = dumps.Path() + "pipe.json";
  const std::string dump =
      "[1,2,{},[{\"name\":\"/fifo\"},{\"name\":\"a\",\"asize\":4096,\"dsize\":4096}]]";
  enum TAct { Stop, Close, Write };
  const struct {
    TAct act;
    bool refresh;  // the FIFO replaces a dump already on display
  } cases[] = {{Stop, false}, {Close, false}, {Write, false}, {Stop, true}, {Write, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "act " << c.act << (c.refresh ? ", on Refresh" : ""));
    CreateWindows();
    form->Timer1->stop();
    std::vector<std::string> before;
    if (c.refresh) {
      WriteText(fifo,
                "[1,2,{},[{\"name\":\"/file\"},{\"name\":\"b\",\"asize\":8192,\"dsize\":8192}]]");
      form->ImportScan(fifo);
      before = Lines();
      ASSERT_EQ(before, std::vector<std::string>{"8.0   b"});
      unlink(fifo.c_str());
    }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool waited = false;
    WhenWaiting(form, [&] {
      waited = form->Scanning() && form->btnStop->isEnabled() &&
               Summary() == QString::fromStdString("Importing " + fifo + "...");
      switch (c.act) {
        case Stop:
          form->btnStop->click();
          break;
        case Close:
          form->close();
          break;
        case Write:
          WriteToFifo(fifo, dump);
          break;
      }
    });
    {
      const TUnblocker unblocker(fifo);
      if (c.refresh) {
        form->Refresh1Click();
      } else {
        form->ImportScan(fifo);
      }
    }
    EXPECT_TRUE(waited);
    EXPECT_FALSE(form->Scanning());
    EXPECT_FALSE(form->btnStop->isEnabled());
    if (c.act == Write) {
      EXPECT_EQ(Lines(), std::vector<std::string>{"4.0   a"});
      EXPECT_EQ(Caption(), "Trellan - /fifo/ (imported)");
    } else {
      EXPECT_EQ(Lines(), before);
      EXPECT_EQ(Summary().isEmpty(), !c.refresh) << Summary().toStdString();
    }
    if (c.act == Close) {
      QApplication::processEvents();
      EXPECT_FALSE(form->isVisible());
    }
    unlink(fifo.c_str());
    TearDown();
  }
}

// Standard input from a terminal that nobody types into: the window says it reads it, and
// once stopped, standard input is not read again.
TEST_F(ImportTest, AStoppedImportOfStandardInputSaysSoAndIsNotReadAgain) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const int saved = dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(input[0], STDIN_FILENO), STDIN_FILENO);
  CreateWindows();
  form->Timer1->stop();
  QString progress;
  WhenWaiting(form, [&] {
    progress = Summary();
    form->btnStop->click();
  });
  form->ImportScan("-");
  EXPECT_EQ(progress.toStdString(), "Importing standard input...");
  EXPECT_FALSE(form->Scanning());
  EXPECT_EQ(Summary(), "");
  EXPECT_EQ(form->ImportFile(), "-");

  // Whatever is typed later is not read: Refresh says why.
  ASSERT_EQ(write(input[1], "[1,2,{},[{\"name\":\"/x\"}]]", 23), 23);
  AnswerMessage();
  form->Refresh1Click();
  EXPECT_EQ(message.toStdString(),
            "The scan was read from standard input, which cannot be read again.");
  EXPECT_EQ(Lines(), std::vector<std::string>{});
  EXPECT_EQ(Caption().toStdString(), "Trellan");

  dup2(saved, STDIN_FILENO);
  close(saved);
  close(input[0]);
  close(input[1]);
}

}  // namespace

// A scan and an import are one session: whichever made the tree on display, a scan that
// runs out of memory leaves it as it was (an imported tree stays imported, and Refresh
// reads its dump again), and an import that cannot be read leaves a scanned tree so.
TEST_F(ImportTest, AFailedSessionKeepsTheTreeShownWhateverMadeIt) {
  const std::string dump = dumps.Path() + "d.json";
  WriteText(dump, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\",\"asize\":2048,\"dsize\":4096}]]");
  CreateWindows();
  form->Timer1->stop();
  form->ImportScan(dump);
  ASSERT_EQ(Caption(), "Trellan - /srv/ (imported)");
  TPumpHook::Hook = [](int pump) {
    if (pump == 2) throw std::bad_alloc();
  };
  AnswerMessage();
  TPumpHook::Pumps = 0;
  form->Timer1Timer();  // a scan of the current folder, as at start (Refresh would import)
  EXPECT_NE(message.indexOf("Out of memory"), -1) << message.toStdString();
  EXPECT_EQ(Caption(), "Trellan - /srv/ (imported)");
  EXPECT_EQ(Lines(), std::vector<std::string>{"4.0   a"});
  EXPECT_EQ(form->ImportFile(), dump);
  WriteText(dump, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"b\",\"asize\":1,\"dsize\":1024}]]");
  TPumpHook::Hook = nullptr;
  form->Refresh1Click();
  EXPECT_EQ(Lines(), std::vector<std::string>{"1.0   b"});

  // Now a scanned tree, and a dump that breaks off.
  form->Timer1Timer();
  const std::vector<std::string> scanned = Lines();
  const QString caption = Caption();
  WriteText(dump, "[1,2,{},[{\"name\":\"/srv\"},{\"name\":\"a\"");
  AnswerMessage();
  form->ImportScan(dump);
  EXPECT_NE(message.indexOf("truncated"), -1) << message.toStdString();
  EXPECT_EQ(Lines(), scanned);
  EXPECT_EQ(Caption(), caption);
  EXPECT_EQ(form->ImportFile(), "");
  EXPECT_FALSE(form->Scanning());
}
