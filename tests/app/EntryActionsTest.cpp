// What the window does with an entry: its context menu and commands, the moves to the
// trash and the tree after them, the list's keys, and the tooltips.

#include <fcntl.h>
#include <unistd.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "AppSupport.h"
#include "CurrentFolder.h"
#include "DumpWriter.h"
#include "EntryActions.h"
#include "ReadAhead.h"
#include "SavedVariable.h"
#include "Trash.h"
#include "TrashInfo.h"
#include "TreeText.h"

namespace fs = std::filesystem;

namespace {

class EntryTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    CreateWindows();
    actions = form->EntryActions;
    actions->OpenUrl = [this](const QUrl& url) {
      opened.push_back(url.toString(QUrl::FullyEncoded).toStdString());
      return true;
    };
  }

  // The entry of the folder shown whose name is `name`, exactly.
  TDirectoryData* EntryNamed(const std::string& name) const {
    for (int row = 0; row < form->ListBox1->Count(); ++row) {
      auto* entry = static_cast<TDirectoryData*>(form->ListBox1->Objects(row));
      if (entry && EntryPath(*entry) == form->CurrentList()->Path() + name) return entry;
    }
    return nullptr;
  }
  TDirectoryData* Entry(const std::string& line) const {
    const int row = Row(line);
    return row < 0 ? nullptr : static_cast<TDirectoryData*>(form->ListBox1->Objects(row));
  }
  std::vector<std::string> MenuTexts(TDirectoryData* entry) const {
    const std::unique_ptr<QMenu> menu = actions->MenuFor(entry, form);
    if (!menu) return {"(none)"};
    std::vector<std::string> texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts.push_back(a->text().toStdString());
    return texts;
  }
  // Answers the trash's question with `button` ("MoveButton" or Cancel), then `after`
  // runs on the next modal box, if any is expected. `whileAsked` runs before the answer.
  static void Answer(bool move, std::function<void(QWidget*)> after = nullptr,
                     std::function<void()> whileAsked = nullptr) {
    WhenModal([move, after, whileAsked](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_TRUE(box);
      ASSERT_EQ(box->objectName(), "TrashQuestion");
      lastQuestion = box->text().toStdString();
      if (whileAsked) whileAsked();
      if (after) WhenModal(after);
      if (move)
        box->findChild<QPushButton*>("MoveButton")->click();
      else
        box->button(QMessageBox::Cancel)->click();
    });
  }
  std::string Trashed(const std::string& name) const {
    return std::string(getenv("XDG_DATA_HOME")) + "/Trash/files/" + name;
  }

  TEntryActions* actions = nullptr;
  std::vector<std::string> opened;
  static std::string lastQuestion;
};
std::string EntryTest::lastQuestion;

// The original paths of everything in the trash below `dataHome`, from its info files.
std::set<std::string> TrashedPaths(const std::string& dataHome) {
  std::set<std::string> paths;
  const fs::path info = dataHome + "/Trash/info";
  if (!fs::is_directory(info)) return paths;
  for (const auto& file : fs::directory_iterator(info)) {
    const std::string name = file.path().filename().string();
    const TTrashInfo read = ReadTrashInfo(file.path().string());
    const std::string inTrash = name.substr(0, name.size() - std::string(".trashinfo").size());
    // Each info file stands beside what it describes.
    if (read.Read && IsDeletionDate(read.Date) &&
        fs::exists(fs::symlink_status(dataHome + "/Trash/files/" + inTrash)))
      paths.insert(read.Path);
  }
  return paths;
}

const std::vector<std::string> kAll{"&Open", "Show in &File Manager", "&Copy Path",
                                    "Move to &Trash..."};

using TTreeLines = std::vector<std::string>;
TTreeLines Rescan(const std::string& path) {
  TDirectoryList root(nullptr, path);
  const bool stop = false;
  ScanDirectory(root, stop, ClusterSizeOf(path), nullptr, *NewDefaultFileSystem());
  return TreeText(root);
}
TTreeLines Shown(TMainForm* form) {
  return TreeText(*form->RootList());
}

TEST_F(EntryTest, MenuEntriesForAFileAFolderAndDotDot) {
  Scan();
  EXPECT_EQ(MenuTexts(Entry("40.0   big.bin")), kAll);
  EXPECT_EQ(MenuTexts(Entry("28.0   /sub")), kAll);
  EXPECT_EQ(MenuTexts(nullptr), std::vector<std::string>{"(none)"});
  DoubleClickLine("28.0   /sub");
  EXPECT_EQ(MenuTexts(Entry("0.0   ..")), std::vector<std::string>{"(none)"});
  // An entry gone since the scan can be neither opened nor shown.
  fs::remove(tree.Path() + "sub/a.dat");
  EXPECT_EQ(MenuTexts(Entry("20.0   a.dat")),
            (std::vector<std::string>{"&Copy Path", "Move to &Trash..."}));

  // During a scan nothing goes to the trash.
  TDirectoryData* file = Entry("8.0   /deeper");
  TPumpHook::Hook = [&](int pump) {
    if (pump == 1) {
      EXPECT_EQ(MenuTexts(file),
                (std::vector<std::string>{"&Open", "Show in &File Manager", "&Copy Path"}));
    }
  };
  Scan();
}

TEST_F(EntryTest, AnImportedTreeOffersNoTrash) {
  const TFixtureFolder dumps;
  const std::string dump = dumps.Path() + "tree.json";
  {
    const int fd = open(dump.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool stop = false;
    ASSERT_TRUE(
        ExportDump(tree.Path(), 4096, *NewLocalFileSystem(), fd, "test", stop, nullptr).Written);
    close(fd);
  }
  form->Timer1->stop();
  form->ImportScan(dump);
  ASSERT_FALSE(form->ImportFile().empty());
  EXPECT_EQ(MenuTexts(Entry("40.0   big.bin")),
            (std::vector<std::string>{"&Open", "Show in &File Manager", "&Copy Path"}));
  actions->MoveToTrash(Entry("40.0   big.bin"));  // asks nothing, does nothing
  EXPECT_TRUE(fs::exists(tree.Path() + "big.bin"));
  // Where the tree names what this machine does not have, only the path is offered.
  fs::remove(tree.Path() + "big.bin");
  EXPECT_EQ(MenuTexts(Entry("40.0   big.bin")), std::vector<std::string>{"&Copy Path"});
}

TEST_F(EntryTest, RightClickMenuKeyAndShiftF10PopUpTheMenu) {
  Scan();
  std::vector<std::string> seen;
  QObject polls;  // goes before `seen`, with every poll still waiting
  const auto watch = [&] {
    auto* poll = new QTimer(&polls);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, &seen] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        poll->stop();
        poll->deleteLater();
        seen.push_back(menu->actions().first()->text().toStdString() + " x" +
                       std::to_string(menu->actions().size()));
        menu->close();
      }
    });
    poll->start();
  };
  TListBox* list = form->ListBox1;
  const QPoint line = list->visualRect(list->model()->index(Row("28.0   /sub"), 0)).center();
  watch();
  QContextMenuEvent click(QContextMenuEvent::Mouse, line, list->viewport()->mapToGlobal(line));
  QApplication::sendEvent(list->viewport(), &click);
  list->SetItemIndex(Row("40.0   big.bin"));
  watch();
  QTest::keyClick(list, Qt::Key_Menu);
  watch();
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  // A slice: the largest, big.bin, holds the top of the chart.
  watch();
  const QPoint top(form->PieChart1->width() / 2, form->PieChart1->height() / 4);
  QContextMenuEvent slice(QContextMenuEvent::Mouse, top, form->PieChart1->mapToGlobal(top));
  QApplication::sendEvent(form->PieChart1, &slice);
  EXPECT_EQ(seen, std::vector<std::string>(4, "&Open x5"));

  // Nothing for "..", nor where there is no line.
  DoubleClickLine("28.0   /sub");
  list->SetItemIndex(Row("0.0   .."));
  watch();
  QTest::keyClick(list, Qt::Key_Menu);
  QTest::qWait(30);
  EXPECT_EQ(seen.size(), 4u);
}

TEST_F(EntryTest, OpenShowInFileManagerAndCopyPath) {
  tree.File("sub/My File.txt", 100);
  Scan();
  DoubleClickLine("32.0   /sub");
  TDirectoryData* file = Entry("4.0   my file.txt");
  ASSERT_TRUE(file);
  actions->Open(file);
  EXPECT_EQ(opened, std::vector<std::string>{"file://" + tree.Path() + "sub/My%20File.txt"});

  std::vector<std::string> shown;
  bool answer = true;
  actions->ShowItems = [&](const QStringList& uris, std::function<void(bool)> done) {
    for (const QString& u : uris) shown.push_back(u.toStdString());
    done(answer);
  };
  opened.clear();
  actions->ShowInFileManager(file);
  EXPECT_EQ(shown, std::vector<std::string>{"file://" + tree.Path() + "sub/My%20File.txt"});
  EXPECT_TRUE(opened.empty()) << "the file manager answered";
  answer = false;
  actions->ShowInFileManager(Entry("8.0   /deeper"));
  EXPECT_EQ(shown.back(), "file://" + tree.Path() + "sub/deeper");
  EXPECT_EQ(opened, std::vector<std::string>{"file://" + tree.Path() + "sub"})
      << "no file manager: its folder opens";

  actions->CopyPath(file);
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->text().toStdString(), tree.Path() + "sub/My File.txt");
  EXPECT_EQ(data->data("text/uri-list").toStdString(),
            "file://" + tree.Path() + "sub/My%20File.txt\r\n");

  // A folder opens in the view, as a double-click does.
  opened.clear();
  actions->Open(Entry("8.0   /deeper"));
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/deeper/");
  EXPECT_TRUE(opened.empty());
}

// A file manager of the test's own on a private session bus: it takes ShowItems calls.
class TFakeFileManager : public QDBusVirtualObject {
 public:
  std::vector<std::string> calls;
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    std::string call = message.interface().toStdString() + "." + message.member().toStdString() +
                       " " + message.signature().toStdString();
    const QList<QVariant> args = message.arguments();
    if (!args.isEmpty())
      for (const QString& uri : args.first().toStringList()) call += " " + uri.toStdString();
    calls.push_back(call);
    connection.send(message.createReply());
    return true;
  }
};

TEST_F(EntryTest, ShowInFileManagerCallsTheFileManagerOnTheSessionBus) {
  if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) GTEST_SKIP() << "no dbus-daemon";
  // A bus of this test's own: nothing reaches the desktop's.
  const TFixtureFolder bus;
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1",
                               QString::fromStdString("--address=unix:dir=" + bus.Path())});
  ASSERT_TRUE(daemon.waitForStarted());
  ASSERT_TRUE(daemon.waitForReadyRead(10000));
  const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
  {
    QDBusConnection manager = QDBusConnection::connectToBus(address, "file-manager");
    ASSERT_TRUE(manager.isConnected());
    TFakeFileManager fake;
    ASSERT_TRUE(manager.registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    ASSERT_TRUE(manager.registerService("org.freedesktop.FileManager1"));

    Scan();
    actions->ShowInFileManager(Entry("4.0   small.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fake.calls.empty(); }, 10000));
    EXPECT_EQ(fake.calls, std::vector<std::string>{"org.freedesktop.FileManager1.ShowItems ass "
                                                   "file://" +
                                                   tree.Path() + "Small.TXT"});
    QTest::qWait(50);
    EXPECT_TRUE(opened.empty()) << "the file manager answered";

    // Once no file manager is there, the folder opens instead.
    manager.unregisterService("org.freedesktop.FileManager1");
    actions->ShowInFileManager(Entry("4.0   small.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    EXPECT_EQ(opened,
              std::vector<std::string>{"file://" + tree.Path().substr(0, tree.Path().size() - 1)});
    manager.unregisterObject("/org/freedesktop/FileManager1");
  }
  QDBusConnection::disconnectFromBus("file-manager");
  daemon.terminate();
  daemon.waitForFinished();
}

TEST_F(EntryTest, AFileAndAFolderGoToTheTrashAndTheTreeMatchesARescan) {
  Scan();
  ASSERT_EQ(tree.Path().rfind("/tmp/", 0), 0u);
  // A file of the root.
  Answer(true);
  actions->MoveToTrash(Entry("4.0   small.txt"));
  EXPECT_EQ(lastQuestion,
            "Move the file \"Small.TXT\" to the trash?\n\nIt holds 4.0 KB allocated.");
  EXPECT_TRUE(fs::exists(Trashed("Small.TXT")));
  EXPECT_FALSE(fs::exists(tree.Path() + "Small.TXT"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "28.0   /sub", "0.0   /empty"}));
  EXPECT_EQ(Summary(),
            QString::fromStdString(tree.Path() + " ... contains 69,632 bytes in 3 files and 3 "
                                                 "directories"));
  EXPECT_EQ(Shown(form), Rescan(tree.Path()));

  // A folder two levels down: every list above loses it, the view stays at sub/.
  DoubleClickLine("28.0   /sub");
  form->ListBox1->SetItemIndex(Row("8.0   /deeper"));
  Answer(true);
  actions->MoveToTrash(Entry("8.0   /deeper"));
  EXPECT_EQ(lastQuestion,
            "Move the folder \"deeper\" to the trash?\n\nIt holds 8.0 KB allocated in 1 file and "
            "0 folders.");
  EXPECT_TRUE(fs::exists(Trashed("deeper/z")));
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"20.0   a.dat", "0.0   .."}));
  EXPECT_EQ(form->ListBox1->ItemIndex(), 1) << "the selection stays where it was";
  EXPECT_EQ(Caption(), QString::fromStdString("Trellan - " + tree.Path() + "sub/"));
  EXPECT_EQ(Shown(form), Rescan(tree.Path()));
  QTest::mouseClick(form->btnUp, Qt::LeftButton);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "20.0   /sub", "0.0   /empty"}));
}

TEST_F(EntryTest, FailuresAndCancelLeaveTheTreeAsItWas) {
  Scan();
  const TTreeLines before = Shown(form);
  const std::vector<std::string> lines = Lines();
  std::string failure;
  const auto readFailure = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->objectName(), "TrashFailed");
    failure = box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
  };

  Answer(false);
  actions->MoveToTrash(Entry("40.0   big.bin"));
  EXPECT_TRUE(fs::exists(tree.Path() + "big.bin"));

  // Gone since the scan: said at once, with no question.
  fs::remove(tree.Path() + "big.bin");
  WhenModal(readFailure);
  actions->MoveToTrash(Entry("40.0   big.bin"));
  EXPECT_EQ(failure, "\"" + tree.Path() +
                         "big.bin\" could not be moved to the trash.\n\nIt is no "
                         "longer there.");
  // Changed since the scan: a file where the folder was.
  fs::remove_all(tree.Path() + "empty");
  tree.File("empty", 10);
  WhenModal(readFailure);
  actions->MoveToTrash(Entry("0.0   /empty"));
  EXPECT_NE(failure.find("It has changed since the scan"), std::string::npos) << failure;
  EXPECT_TRUE(fs::exists(tree.Path() + "empty"));
  // Gone while the question was up.
  Answer(true, readFailure, [&] { fs::rename(tree.Path() + "Small.TXT", tree.Path() + "s"); });
  actions->MoveToTrash(Entry("4.0   small.txt"));
  EXPECT_NE(failure.find("It is no longer there."), std::string::npos) << failure;
  fs::rename(tree.Path() + "s", tree.Path() + "Small.TXT");
  // The trash refuses (permission, no trash on that device...): its reason is shown.
  actions->Trash = [](TTrashItem&) { return QString("Permission denied"); };
  Answer(true, readFailure);
  actions->MoveToTrash(Entry("28.0   /sub"));
  EXPECT_NE(failure.find("Permission denied"), std::string::npos) << failure;

  EXPECT_EQ(Shown(form), before);
  EXPECT_EQ(Lines(), lines);
}

// Names past 245 bytes (their info file's name would pass the 255 a name may have), and
// names whose Path= must be escaped to read back.
TEST_F(EntryTest, LongAndOddNamesGoToTheTrashWithInfoThatReadsBack) {
  const std::string names[] = {std::string(246, 'L'), std::string(255, 'M'), "line\nbreak", "%41",
                               "odd\xFF"};
  for (const std::string& name : names) tree.File(name, 4096);
  Scan();
  const std::string data = getenv("XDG_DATA_HOME");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Answer(true);
    actions->MoveToTrash(EntryNamed(name));
    EXPECT_FALSE(fs::exists(tree.Path() + name));
    EXPECT_EQ(EntryNamed(name), nullptr);
    EXPECT_EQ(TrashedPaths(data).count(tree.Path() + name), 1u);
  }
  EXPECT_EQ(Shown(form), Rescan(tree.Path()));
}

// With the user's data folder missing, the trash is made as the freedesktop.org Trash and
// XDG Base Directory standards say; the folder scanned, the current one, gets nothing.
TEST_F(EntryTest, WithNoDataFolderTheTrashIsMadeAndTheScannedFolderGetsNothing) {
  const TSavedVariable savedData("XDG_DATA_HOME"), savedHome("HOME");
  const TFixtureFolder elsewhere;
  const struct {
    const char* label;
    bool xdg;
    std::string dataHome;
  } cases[] = {
      {"XDG_DATA_HOME missing", true, elsewhere.Path() + "missing/data"},
      {"XDG_DATA_HOME unset and no ~/.local", false, elsewhere.Path() + "home/.local/share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    setenv("HOME", (elsewhere.Path() + "home").c_str(), 1);
    c.xdg ? setenv("XDG_DATA_HOME", c.dataHome.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    Scan();
    ASSERT_EQ(GetCurrentFolder(), tree.Path());
    Answer(true);
    actions->MoveToTrash(Entry("4.0   small.txt"));
    EXPECT_EQ(TrashedPaths(c.dataHome), std::set<std::string>{tree.Path() + "Small.TXT"});
    EXPECT_FALSE(fs::exists(tree.Path() + "files"));
    EXPECT_FALSE(fs::exists(tree.Path() + "info"));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"40.0   big.bin", "28.0   /sub", "0.0   /empty"}));
    tree.File("Small.TXT", 4096);
  }
}

// The question names sub/deeper; while it is up, sub is renamed and a link to another
// tree holding deeper/ takes its place. Nothing moves, and the reason is shown. (The
// trash library's own tests swap in the last instant before the rename too.)
TEST_F(EntryTest, AFolderSwappedWhileAskedSendsNothingToTheTrash) {
  const TFixtureFolder other;
  other.Dir("deeper");
  other.File("deeper/precious.txt", 8192);
  Scan();
  DoubleClickLine("28.0   /sub");
  const std::vector<std::string> lines = Lines();
  std::string failure;
  Answer(
      true,
      [&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->objectName(), "TrashFailed");
        failure = box->text().toStdString();
        box->button(QMessageBox::Ok)->click();
      },
      [&] {
        // Another process makes the swap, as an attacker would.
        const std::string swap = "mv '" + tree.Path() + "sub' '" + tree.Path() +
                                 "sub.old' && ln -s '" + other.Path() + "' '" + tree.Path() +
                                 "sub'";
        ASSERT_EQ(std::system(swap.c_str()), 0);
      });
  actions->MoveToTrash(Entry("8.0   /deeper"));
  EXPECT_EQ(lastQuestion,
            "Move the folder \"deeper\" to the trash?\n\nIt holds 8.0 KB allocated in 1 file and "
            "0 folders.");
  EXPECT_NE(failure.find("It has changed since you were asked; nothing was moved."),
            std::string::npos)
      << failure;
  EXPECT_TRUE(fs::exists(other.Path() + "deeper/precious.txt"));
  EXPECT_TRUE(fs::exists(tree.Path() + "sub.old/deeper/z"));
  EXPECT_EQ(TrashedPaths(getenv("XDG_DATA_HOME")).count(tree.Path() + "sub/deeper"), 0u);
  EXPECT_EQ(Lines(), lines);
}

// Where the user decides on a name (the question, the tooltip, the boxes that name it),
// the controls that break a line or turn the text around show as their bytes; the list
// keeps its text.
TEST_F(EntryTest, NamesThatTurnTheTextAroundShowEscapedWhereTheUserDecides) {
  const std::string name =
      "report\xE2\x80\xAE"
      "fdp.exe";
  const std::string shown = "report\\xe2\\x80\\xaefdp.exe";
  const std::string folder = "dir\xE2\x80\xA8x";
  tree.File(name, 4096);
  tree.Dir(folder);
  tree.File(folder + "/f", 4096);
  Scan();
  EXPECT_GE(Row("4.0   " + name), 0) << "the list's line as before";
  TDirectoryData* entry = EntryNamed(name);
  ASSERT_TRUE(entry);
  EXPECT_EQ(actions->TipFor(entry).toStdString(),
            shown + "\n4,096 bytes (allocated)\n5.0% of the folder");
  Answer(false);
  actions->MoveToTrash(entry);
  EXPECT_EQ(lastQuestion,
            "Move the file \"" + shown + "\" to the trash?\n\nIt holds 4.0 KB allocated.");

  std::map<std::string, std::string> boxes;
  const auto read = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_TRUE(box);
    boxes[box->objectName().toStdString()] = box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
  };
  actions->OpenUrl = [](const QUrl&) { return false; };
  WhenModal(read);
  actions->Open(entry);
  actions->ShowItems = [](const QStringList&, std::function<void(bool)> done) { done(false); };
  DoubleClickLine("4.0   /dir\xE2\x80\xA8x");
  WhenModal(read);
  actions->ShowInFileManager(EntryNamed("f"));
  QTest::mouseClick(form->btnUp, Qt::LeftButton);
  actions->Trash = [](TTrashItem&) { return QString("Permission denied"); };
  Answer(true, read);
  actions->MoveToTrash(EntryNamed(name));
  EXPECT_EQ(boxes["OpenFailed"],
            "\"" + tree.Path() + shown + "\" could not be opened.\n\nNo application took it.");
  EXPECT_EQ(boxes["ShowFailed"].substr(0, boxes["ShowFailed"].find('\n')),
            "The folder \"" + tree.Path() + "dir\\xe2\\x80\\xa8x\" could not be shown.");
  EXPECT_EQ(boxes["TrashFailed"], "\"" + tree.Path() + shown +
                                      "\" could not be moved to the trash.\n\nPermission denied");
}

TEST_F(EntryTest, ReturnOpensBackspaceAndAltUpClimb) {
  Scan();
  TListBox* list = form->ListBox1;
  list->setFocus();
  list->SetItemIndex(Row("28.0   /sub"));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
  list->SetItemIndex(Row("8.0   /deeper"));
  QTest::keyClick(list, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/deeper/");
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
  QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(form->CurrentList(), form->RootList());
  // At the root Up is disabled: the keys do nothing; plain Up still moves the selection.
  QTest::keyClick(list, Qt::Key_Backspace);
  EXPECT_EQ(form->CurrentList(), form->RootList());
  list->SetItemIndex(1);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->ItemIndex(), 0);
  EXPECT_EQ(QApplication::focusWidget(), list) << "focus stays in the list";

  // A line that has the focus frame but no selection (the list was tabbed into) opens too.
  list->clearSelection();
  list->setCurrentIndex(list->model()->index(Row("28.0   /sub"), 0));
  list->selectionModel()->clearSelection();
  ASSERT_EQ(list->ItemIndex(), -1);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(form->CurrentList()->Path(), tree.Path() + "sub/");
}

TEST_F(EntryTest, TooltipsNameTheEntryItsBytesAndItsShare) {
  tree.File("ODD\xFF", 8192);
  Scan();
  const auto tip = [&](const std::string& line) {
    return actions->TipFor(Entry(line)).toStdString();
  };
  EXPECT_EQ(tip("4.0   small.txt"), "Small.TXT\n4,096 bytes (allocated)\n5.0% of the folder");
  EXPECT_EQ(tip("8.0   odd\xFF"), "ODD\\xff\n8,192 bytes (allocated)\n10.0% of the folder");
  EXPECT_EQ(tip("28.0   /sub"), "/sub\n28,672 bytes (allocated)\n35.0% of the folder");
  form->cbxDisplay->setCurrentIndex(0);
  form->cbxDisplayChange();
  EXPECT_EQ(tip("40.0   big.bin"), "big.bin\n40,960 bytes (nominal)\n50.0% of the folder");

  // The tooltip shown over a line, and over a slice (big.bin holds the top of the chart).
  TListBox* list = form->ListBox1;
  const QPoint at = list->visualRect(list->model()->index(Row("4.0   small.txt"), 0)).center();
  QHelpEvent overLine(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &overLine);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_NE(QToolTip::text().indexOf("Small.TXT<br>4,096 bytes"), -1)
      << QToolTip::text().toStdString();
  const QPoint top(form->PieChart1->width() / 2, form->PieChart1->height() / 4);
  QHelpEvent overSlice(QEvent::ToolTip, top, form->PieChart1->mapToGlobal(top));
  QApplication::sendEvent(form->PieChart1, &overSlice);
  EXPECT_NE(QToolTip::text().indexOf("big.bin<br>40,960 bytes"), -1);
  QToolTip::hideText();
  DoubleClickLine("28.0   /sub");
  EXPECT_EQ(tip("0.0   .."), "") << "the way up has none";
}

}  // namespace
