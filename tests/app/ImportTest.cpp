// Dumps in the window: --import at start, Import Scan..., Refresh, Stop, broken dumps.

#include <fcntl.h>
#include <unistd.h>

#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <fstream>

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
  // Answers the next message box, keeping its text.
  void AnswerMessage() {
    WhenModal([this](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      message = box->text();
      box->accept();
    });
  }
  TFixtureFolder dumps;  // outside the scanned tree
  QString message;
};

TEST_F(ImportTest, ImportAtStartShowsTheTreeAsTheScanDoesAndNavigates) {
  const std::string dump = dumps.Path() + "tree.json";
  {
    const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_TRUE(ExportDump(tree.Path(), 4096, *NewLocalFileSystem(), fd, "test", nullptr));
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
  TPumpHook::Pumps = 0;
  bool stopEnabled = false;
  TPumpHook::Hook = [&](int pump) {
    if (pump == 5) {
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

}  // namespace
