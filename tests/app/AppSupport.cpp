#include "AppSupport.h"

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "Application.h"
#include "CommandLine.h"
#include "CurrentFolder.h"
#include "MessagePump.h"
#include "ViewText.h"

namespace fs = std::filesystem;

TFixtureFolder::TFixtureFolder() {
  std::string pattern = (fs::temp_directory_path() / "trellan-app-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern + "/";
}

TFixtureFolder::~TFixtureFolder() {
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

void TFixtureFolder::Dir(const std::string& relative) const {
  fs::create_directory(FPath + relative);
}

// Every byte written: a file of holes would hold no disk space at all.
void TFixtureFolder::File(const std::string& relative, long size) const {
  std::ofstream(FPath + relative, std::ios::binary)
      << std::string(static_cast<std::size_t>(size), '\0');
}

void MakeStandardTree(const TFixtureFolder& f) {
  f.File("big.bin", 40960);
  f.File("Small.TXT", 4096);
  f.Dir("sub");
  f.File("sub/a.dat", 20480);
  f.Dir("sub/deeper");
  f.File("sub/deeper/z", 8192);
  f.Dir("empty");
}

void RealDoubleClick(QWidget* widget, QPoint at) {
  // What a window system delivers: press, release, double-click, release.
  QTest::mousePress(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
  QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
  QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

int TPumpHook::Pumps = 0;
std::function<void(int)> TPumpHook::Hook;

namespace {
// The progress panel as the last pump left it.
QString gProgressAfterPump;

QString ProgressShown() {
  return MainForm ? MainForm->StatusBar->PanelText(1) : QString();
}
}  // namespace

void TPumpHook::Install() {
  SetMessagePump([] {
    // The scan pumps once per folder, right after it showed the folder's progress. A
    // search that waits for its worker threads pumps too, as often as the wait lasts,
    // which depends on the load: such a pump finds the progress as the last one left it,
    // and is neither counted nor hooked.
    if (!MainForm || ProgressShown() != gProgressAfterPump) {
      const int pump = ++Pumps;
      if (Hook) {
        auto hook = Hook;  // the hook may replace itself
        hook(pump);
      }
    }
    QCoreApplication::processEvents();
    gProgressAfterPump = ProgressShown();
  });
}

void TPumpHook::Reset() {
  Pumps = 0;
  Hook = nullptr;
  gProgressAfterPump.clear();
}

namespace {
std::string gHome;
}

const std::string& TestHome() {
  return gHome;
}

namespace {

// One application for the whole test program, made before the first test and destroyed
// after the last, so that the font and window-system caches are released.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Nothing may reach the real home: the folder verb goes below a temporary folder.
    FDataHome = std::make_unique<TFixtureFolder>();
    setenv("XDG_DATA_HOME", FDataHome->Path().c_str(), 1);
    // A home of its own, to see what the program writes there; caches go elsewhere.
    FHome = std::make_unique<TFixtureFolder>();
    FCache = std::make_unique<TFixtureFolder>();
    gHome = FHome->Path();
    setenv("HOME", gHome.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    setenv("XDG_CACHE_HOME", FCache->Path().c_str(), 1);
    FApplication = std::make_unique<QApplication>(FArgc, FArgv);
    QApplication::setQuitOnLastWindowClosed(false);
    InitApplicationLook();
  }
  void TearDown() override {
    FApplication.reset();
    FDataHome.reset();
    FHome.reset();
    FCache.reset();
  }

 private:
  int FArgc = 1;
  char FName[16] = "app_window_test";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<TFixtureFolder> FDataHome;
  std::unique_ptr<TFixtureFolder> FHome;
  std::unique_ptr<TFixtureFolder> FCache;
  std::unique_ptr<QApplication> FApplication;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace

void WindowTest::SetUp() {
  FThreads = std::make_unique<TSavedVariable>("TRELLAN_SEARCH_THREADS");
  setenv("TRELLAN_SEARCH_THREADS", "1", 1);
  startFolder = GetCurrentFolder();
  MakeStandardTree(tree);
  ASSERT_TRUE(SetCurrentFolder(tree.Path()));
  SetCommandLine(std::vector<std::string>{});
  TPumpHook::Reset();
  TPumpHook::Install();
}

void WindowTest::CreateWindows() {
  MainForm = form = new TMainForm;
  AboutBox = new TAboutBox;
  OptionsDialog = new TOptionsDialog;
  form->show();
}

void WindowTest::UseDefaultSearch() {
  unsetenv("TRELLAN_SEARCH_THREADS");
}

void WindowTest::TearDown() {
  FThreads.reset();
  TPumpHook::Reset();
  delete OptionsDialog;
  OptionsDialog = nullptr;
  delete AboutBox;
  AboutBox = nullptr;
  delete form;
  MainForm = form = nullptr;
  SetCurrentFolder(startFolder);
}

void WindowTest::Scan() {
  form->Timer1->stop();
  TPumpHook::Pumps = 0;
  form->Refresh1Click();
}

QString WindowTest::Caption() const {
  return form->windowHandle() ? form->windowHandle()->title() : form->windowTitle();
}

std::vector<std::string> WindowTest::Lines() const {
  std::vector<std::string> lines;
  for (int i = 0; i < form->ListBox1->Count(); ++i) {
    lines.emplace_back(form->ListBox1->Strings(i));
  }
  return lines;
}

int WindowTest::Row(const std::string& line) const {
  for (int i = 0; i < form->ListBox1->Count(); ++i) {
    if (form->ListBox1->Strings(i) == line) return i;
  }
  return -1;
}

void WindowTest::DoubleClickLine(const std::string& line) {
  const int row = Row(line);
  ASSERT_GE(row, 0) << line;
  TListBox* list = form->ListBox1;
  const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
  RealDoubleClick(list->viewport(), at);
}

void WindowTest::DoubleClickSlice(const std::string& line) {
  // Slices run counter-clockwise from 3 o'clock, largest first, each value * 2pi / total.
  const TPieChart* chart = form->PieChart1;
  const auto& values = chart->Values();
  double start = 0;
  for (int i = 0; i < values.Count(); ++i) {
    const double sweep = values.Value(i) * 2 * M_PI / chart->Total();
    if (values.Strings(i) == line) {
      const double middle = start + sweep / 2;
      const int cx = chart->width() / 2, cy = chart->height() / 2;
      const double r = std::min(cx, cy) * 0.6;
      const QPoint at(cx + static_cast<int>(std::lround(r * std::cos(middle))),
                      cy - static_cast<int>(std::lround(r * std::sin(middle))));
      RealDoubleClick(form->PieChart1, at);
      return;
    }
    start += sweep;
  }
  FAIL() << "no slice " << line;
}

void WindowTest::WhenModal(std::function<void(QWidget*)> action) {
  auto* poll = new QTimer;
  poll->setInterval(5);
  // A modal window is active, and its focus set, a few events after it is shown; under
  // load that can be later than the first poll. Give up waiting after a second.
  auto waited = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, action, waited] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (modal->isActiveWindow() || ++*waited > 200)) {
      poll->stop();
      poll->deleteLater();
      action(modal);
    }
  });
  poll->start();
}

std::optional<int> Take(std::vector<std::string> args) {
  args.insert(args.begin(), "trellan");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return TakeCommandLine(static_cast<int>(args.size()), argv.data());
}

void WindowTest::AnswerMessage() {
  WhenModal([this](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    message = box->text();
    box->accept();
  });
}
