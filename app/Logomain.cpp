#include "Logomain.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStatusTipEvent>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "About.h"
#include "Application.h"
#include "ChartValues.h"
#include "CommandLine.h"
#include "CurrentFolder.h"
#include "DumpReader.h"
#include "EntryActions.h"
#include "EntryText.h"
#include "Exclusion.h"
#include "MessagePump.h"
#include "OptnDlg.h"
#include "Pictures.h"
#include "ReadAhead.h"
#include "ShellVerb.h"
#include "TreeDialogs.h"

TMainForm* MainForm = nullptr;

namespace {

// The toolkit reads "[*]" in a caption as its modified marker and drops it; "[*][*]"
// shows as "[*]".
QString LiteralCaption(QString text) {
  return text.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// `text` as one word for a POSIX shell: in single quotes, each quote closed, escaped and
// reopened.
std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// Opens the dump at `path` for reading, as open(2) does (-1 and errno on failure), but
// without blocking the window: a FIFO is waited on until a writer has come (or has come
// and gone), with messages pumped, and `stop` ends the wait (-1 with errno EINTR).
int OpenDump(const std::string& path, const bool& stop) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // With no writer yet, a read would find the end at once; poll waits for one.
    pollfd writer{fd, POLLIN, 0};
    for (;;) {
      ProcessMessages();
      if (stop) {
        ::close(fd);
        errno = EINTR;
        return -1;
      }
      const int ready = poll(&writer, 1, 15);
      if (ready > 0) break;
      if (ready < 0 && errno != EINTR) break;  // the read will say what is wrong
    }
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// --- The open dialog ---------------------------------------------------------------

TOpenDialog::TOpenDialog(QWidget* parent) : QFileDialog(parent) {
  setObjectName(QStringLiteral("OpenDialog"));
  // Qt's own dialog everywhere, so that the rule below holds on every desktop.
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(QFileDialog::AcceptOpen);
  setFileMode(QFileDialog::AnyFile);  // the typed name is not validated
  // "*.*" would hide every name without a dot here; "*" is all files.
  setNameFilter(QStringLiteral("All Files (*)"));
  setDefaultSuffix(QStringLiteral("rtf"));
  // The dialog writes its history, last folder and view mode to the toolkit's per-user
  // settings when it goes; the program keeps no settings, so those point where no file
  // can be made.
  for (const auto format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    QSettings::setPath(format, QSettings::UserScope, QStringLiteral("/dev/null"));
  }
}

void TOpenDialog::accept() {
  const QStringList files = selectedFiles();
  if (files.isEmpty()) return;
  const QFileInfo chosen(files.first());
  if (chosen.isDir()) {  // a folder typed or chosen: go into it, as the dialog does
    QFileDialog::accept();
    return;
  }
  // The path must exist: the name may be anything, its folder may not.
  const QString folder = chosen.absolutePath();
  if (!QFileInfo(folder).isDir()) {
    QMessageBox::warning(this, windowTitle(),
                         tr("%1\nPath does not exist.").arg(QDir::toNativeSeparators(folder)));
    return;
  }
  const QByteArray bytes = QFile::encodeName(folder);
  FConfirmedFolder.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  QFileDialog::accept();
}

// --- Creation and destruction --------------------------------------------------------

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(TrellanFont());
  // The client area below the menu is 542 x 364 and the window cannot be resized.
  centralwidget->setFixedSize(542, 364);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  move(192, 108);
  setWindowIcon(QApplication::windowIcon().isNull() ? TrellanIcon() : QApplication::windowIcon());

  OpenBtn->setIcon(OpenFolderPicture());
  ExitBtn->setIcon(ExitDoorPicture());
  BitBtn1->setIcon(ClosePicture());

  static constexpr TColor kColours[6] = {14737663, 14745599, 14745568,
                                         16777184, 16769248, 16769279};
  for (int n = 1; n <= 6; ++n) PieChart1->SetColour(n, kColours[n - 1]);
  PieChart1->SetListBox(ListBox1);
  PieChart1->SetOnDblClick([this](QObject* Sender) { PieChart1DblClick(Sender); });
  // A screen reader reads each slice as the list and the tooltip name its entry.
  PieChart1->SetSliceText([this](int line) {
    const auto* entry =
        static_cast<const TDirectoryData*>(PieChart1->Values().Pair(line)->source_object);
    if (!entry || !entry->OwnerList()) return QString();
    return DisplayText(SliceText(*entry, *entry->OwnerList(), FSpaceDisplay, FSizeUnits,
                                 LocaleThousandsSeparator()));
  });
  StatusBar->SetPanelWidths({40, 50});

  N1 = new QAction(this);
  N1->setObjectName(QStringLiteral("N1"));
  N1->setSeparator(true);
  FileMenu->insertAction(FileExitItem, N1);
  N2 = new QAction(this);
  N2->setObjectName(QStringLiteral("N2"));
  N2->setSeparator(true);
  View1->insertAction(Options1, N2);
  RefreshFolder1 = new QAction(tr("Refresh &Folder"), this);
  RefreshFolder1->setObjectName(QStringLiteral("RefreshFolder1"));
  RefreshFolder1->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
  RefreshFolder1->setStatusTip(tr("Scan the folder shown again, and only it"));
  View1->insertAction(N2, RefreshFolder1);
  LargestFiles1 = new QAction(tr("&Largest Files..."), this);
  LargestFiles1->setObjectName(QStringLiteral("LargestFiles1"));
  LargestFiles1->setStatusTip(tr("The largest files below the folder shown"));
  View1->insertAction(N2, LargestFiles1);
  FileTypes1 = new QAction(tr("File &Types..."), this);
  FileTypes1->setObjectName(QStringLiteral("FileTypes1"));
  FileTypes1->setStatusTip(tr("The files below the folder shown by type"));
  View1->insertAction(N2, FileTypes1);

  EntryActions = new TEntryActions(this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(500);

  connect(OpenBtn, &QToolButton::clicked, this, &TMainForm::FileOpen);
  connect(FileOpenItem, &QAction::triggered, this, &TMainForm::FileOpen);
  connect(FileImportItem, &QAction::triggered, this, &TMainForm::FileImport);
  connect(FileCompareItem, &QAction::triggered, this, &TMainForm::FileCompare);
  connect(FileRemoteItem, &QAction::triggered, this, &TMainForm::FileRemote);
  connect(StopComparingItem, &QAction::triggered, this, &TMainForm::StopComparingClick);
  connect(ExitBtn, &QToolButton::clicked, this, &TMainForm::FileExit);
  connect(FileExitItem, &QAction::triggered, this, &TMainForm::FileExit);
  connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
  connect(Refresh1, &QAction::triggered, this, &TMainForm::Refresh1Click);
  connect(Options1, &QAction::triggered, this, &TMainForm::Options1Click);
  connect(RefreshFolder1, &QAction::triggered, this, &TMainForm::RefreshFolder1Click);
  connect(LargestFiles1, &QAction::triggered, this, &TMainForm::LargestFiles1Click);
  connect(FileTypes1, &QAction::triggered, this, &TMainForm::FileTypes1Click);
  connect(AboutItem, &QAction::triggered, this, &TMainForm::About);
  connect(btnStop, &QPushButton::clicked, this, &TMainForm::btnStopClick);
  connect(btnUp, &QPushButton::clicked, this, &TMainForm::btnUpClick);
  connect(ListBox1, &TListBox::DblClick, this, &TMainForm::ListBox1DblClick);
  connect(cbxUnits, &QComboBox::activated, this, &TMainForm::cbxUnitsChange);
  connect(cbxDisplay, &QComboBox::activated, this, &TMainForm::cbxDisplayChange);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);

  // As the platform's window creation does: an error out of the creation handler is
  // shown, the rest of the handler is skipped, and the window is made all the same.
  try {
    FormCreate();
  } catch (...) {
    HandleException();
  }
  SpeedPanel->setFocus();
}

TMainForm::~TMainForm() {
  FormDestroy();
}

void TMainForm::FormCreate() {
  qApp->installEventFilter(this);  // ShowHint becomes the application's hint handler
  FHintHandlerInstalled = true;
  FRootList = std::make_unique<TDirectoryList>(nullptr, ".");
  FCurrentList = nullptr;
  FScanning = false;
  FStopScan = false;
  FSpaceDisplay = sdAllocated;
  FSizeUnits = suKB;
  cbxUnits->setCurrentIndex(1);  // selecting from the program runs no change handler
  cbxDisplay->setCurrentIndex(1);
  // The folder context-menu verb. A failed write (a full disk, a folder in the way) is
  // shown, and the program goes on to its first scan.
  try {
    RegisterFolderVerb();
  } catch (const ERegistryException&) {
    HandleException();
  }
  Timer1->start();
}

void TMainForm::FormDestroy() {
  // The chart and the list carry records of the tree: empty them before it goes.
  PieChart1->Clear();
  FCurrentList = nullptr;
  FRootList.reset();
  WaitForRelease();
}

// --- Start, scan, stop, close ----------------------------------------------------------

void TMainForm::Timer1Timer() {
  Timer1->stop();  // runs once in the program's life
  Guarded([this] {
    if (const std::optional<TRemoteFolder>& remote = RemoteArgument()) {
      ScanRemote(*remote);
    } else if (!ImportArguments().empty()) {
      ImportScans(ImportArguments());
    } else {
      if (ParamCount() >= 1) SetCurrentFolder(ParamStr(1));  // a failure keeps the folder
      ScanCurrentFolder();
    }
    // Only a tree on display can be compared.
    if (const std::optional<std::string>& old = CompareArgument(); old && FCurrentList)
      CompareWith(*old);
  });
}

void TMainForm::ScanCurrentFolder() {
  if (FScanning || !FRootList) return;
  PieChart1->Clear();
  setWindowTitle(ApplicationTitle);
  std::string path = GetCurrentFolder();
  // A current folder removed since it was made current is scanned by its name: it reads
  // as empty, and the caption and summary say which folder that was.
  if (path.empty()) path = LastCurrentFolder();
  if (!path.empty() && path.back() != '/') path += '/';
  const TSize clusterSize = ClusterSizeOf(path);
  // Before the scan state: a message box about the exclude file runs its own loop.
  std::shared_ptr<const TExclusion> exclude = ScanExclusion();

  TScanOptions options;
  options.OneFileSystem = OneFileSystem();
  options.Exclude = std::move(exclude);
  // The release of the tree shown until now gives back what the scan freed as well.
  options.KeepFreedMemory = true;
  std::unique_ptr<TDirectoryList> tree;
  try {
    // A stopped scan shows what it found so far.
    tree = BuildTree(path, true, [&](TDirectoryList& root) {
      const std::unique_ptr<TFileSystem> fileSystem = NewDefaultFileSystem();
      ScanDirectory(root, FStopScan, clusterSize, ShowScanProgress, *fileSystem, options);
      return true;
    });
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("Out of memory: the scan of " + path + " was given up");
  }
  ShowNewTree(std::move(tree), TTreeSource{});
}

std::unique_ptr<TDirectoryList> TMainForm::BuildTree(
    const std::string& Path, bool ChartCleared, const std::function<bool(TDirectoryList&)>& Build) {
  const auto showAgain = [&] {
    if (!ChartCleared) {
      if (FComparison) {
        ShowComparison();
      } else {
        ShowFolderSummary();
      }
    } else if (FCurrentList) {
      ShowDirectory(FCurrentList);
    } else {
      StatusBar->SetPanelText(1, QString());
    }
  };
  auto tree = std::make_unique<TDirectoryList>(nullptr, Path);
  bool show = false;
  {
    // Whatever happens in the build, the window leaves the scanning state.
    struct TFinally {
      TMainForm* Form;
      ~TFinally() { Form->ScanFinished(); }
    } finally{this};
    FStopScan = false;
    btnStop->setEnabled(true);
    FScanning = true;
    try {
      show = Build(*tree);
    } catch (...) {
      // The unfinished tree goes first, which gives the memory back.
      tree.reset();
      showAgain();
      throw;
    }
  }
  if (show) return tree;
  tree.reset();
  showAgain();
  return nullptr;
}

void TMainForm::ShowNewTree(std::unique_ptr<TDirectoryList> Tree, TTreeSource Source) {
  // The chart, the list and the comparison name records of the tree shown until now:
  // they let go of it before it goes.
  PieChart1->Clear();
  FComparison.reset();
  std::unique_ptr<TDirectoryList> earlier = std::exchange(FRootList, std::move(Tree));
  FImportFile = std::move(Source.ImportFile);
  FImportFiles = std::move(Source.ImportFiles);
  FRemote = std::move(Source.Remote);
  if (FOldTree) FComparison = std::make_unique<TComparison>(*FRootList, *FOldTree);
  ShowDirectory(FRootList.get());
  PieChart1->Selected = nullptr;
  ReleaseTree(std::move(earlier));
}

void TMainForm::ReleaseTree(std::unique_ptr<TDirectoryList> Tree) {
  // Freeing a large tree and handing its pages back takes a tenth of its scan: done here,
  // it would keep the new tree from the screen that long. Nothing but this thread knows
  // the tree any more, and the tree is plain memory, so another thread may free it. One
  // release at a time: a second tree waits for the first to be gone.
  WaitForRelease();
  auto release = [tree = std::move(Tree)]() mutable {
    tree.reset();
#ifdef __GLIBC__
    // The tree's pages would stay with the process, which would then hold two trees'
    // worth after every rescan; hand them back.
    malloc_trim(0);
#endif
  };
  try {
    FReleasing = std::thread(std::move(release));
  } catch (const std::exception&) {
    // No thread to be had: the tree goes here and now (whether or not it was moved into
    // the thread's state).
    release();
  }
}

void TMainForm::WaitForRelease() {
  if (FReleasing.joinable()) FReleasing.join();
}

std::shared_ptr<const TExclusion> TMainForm::ScanExclusion() {
  // What the command line gave that cannot be used is said once, before the first scan.
  if (const std::vector<std::string> problems = TakeExclusionProblems(); !problems.empty()) {
    QString text = tr("These exclusions are not used:");
    for (const std::string& problem : problems) text += u'\n' + DisplayText(EscapedText(problem));
    QMessageBox::warning(this, ApplicationTitle, text);
  }
  const std::shared_ptr<const TExclusion>& given = CommandLineExclusion();
  const std::string file = ReadsExcludeFile() ? ExcludeFilePath() : std::string();
  struct stat st;
  // Read at every scan, so that an edit shows at the next Refresh; never written.
  if (file.empty() || (stat(file.c_str(), &st) != 0 && errno == ENOENT)) return given;
  auto both = given ? std::make_shared<TExclusion>(*given) : std::make_shared<TExclusion>();
  std::string reason;
  if (both->AddFile(file, reason)) return both;
  QMessageBox::warning(
      this, ApplicationTitle,
      tr("The patterns in %1 are not used: %2.").arg(DisplayText(file), DisplayText(reason)));
  return given;
}

void TMainForm::ScanFinished() {
  FScanning = false;
  FStopScan = false;
  btnStop->setEnabled(false);
  if (FCloseAfterScan) {
    // The close asked for during the scan takes effect now that the scan returned.
    FCloseAfterScan = false;
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  }
}

void ShowScanProgress(const std::string& text) {
  // The text of a deep folder runs to hundreds of kilobytes; the panel keeps what it can show.
  if (MainForm) MainForm->StatusBar->SetPanelUtf8(1, text);
}

namespace {
bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void TMainForm::RefreshFolder1Click() {
  Guarded([this] {
    if (FScanning || !FRootList || !FImportFile.empty() || !FCurrentList) return;
    if (!FComparison) {
      RefreshShownFolder();
      return;
    }
    // The comparison's entries name records that the refresh may replace: its lines go
    // first, and it is made again from the refreshed tree.
    PieChart1->Clear();
    PieChart1->Selected = nullptr;
    FComparison.reset();
    const auto compareAgain = [this] {
      if (FOldTree) FComparison = std::make_unique<TComparison>(*FRootList, *FOldTree);
      ShowDirectory(FRootList.get());
    };
    try {
      RefreshShownFolder();
    } catch (...) {
      compareAgain();
      throw;
    }
    compareAgain();
  });
}

void TMainForm::RefreshShownFolder() {
  TDirectoryList* folder = FCurrentList;
  if (folder == FRootList.get()) {
    ScanCurrentFolder();
    return;
  }
  // The nearest folder that is still there, from the one shown up.
  TDirectoryList* still = folder;
  TDirectoryList* gone = nullptr;  // the highest of those that are not
  while (still->ParentList() && !IsFolder(still->Path())) {
    gone = still;
    still = still->ParentList();
  }
  if (gone) {
    const std::string path = folder->Path();
    PieChart1->Clear();
    PieChart1->Selected = nullptr;
    for (int i = 0; i < still->Count(); ++i) {
      if (still->Data(i) && still->Data(i)->SubList() == gone) {
        RemoveEntry(*still->Data(i));
        break;
      }
    }
    ShowDirectory(still);
    QMessageBox::information(
        this, ApplicationTitle,
        tr("%1 is no longer there; %2 is shown instead.")
            .arg(DisplayText(EscapedText(path)), DisplayText(EscapedText(still->Path()))));
    return;
  }
  RefreshSubtree(*folder);
}

// Whether the whole scan entered `folder`, or listed it and left it empty: left out by a
// pattern, on another file system under -x, or one of its own ancestors. A refresh leaves
// such a folder as empty as the scan did.
bool TMainForm::EnteredByScan(const TDirectoryList& folder) const {
  const TDirectoryList* parent = folder.ParentList();
  if (!parent) return true;
  for (int i = 0; i < parent->Count(); ++i) {
    const TDirectoryData* record = parent->Data(i);
    if (record && record->SubList() == &folder && ExcludedBy(*record)) return false;
  }
  struct stat st, above;
  if (stat(folder.Path().c_str(), &st) != 0) return true;
  if (OneFileSystem() && stat(FRootList->Path().c_str(), &above) == 0 && above.st_dev != st.st_dev)
    return false;
  for (; parent; parent = parent->ParentList()) {
    if (stat(parent->Path().c_str(), &above) == 0 && above.st_dev == st.st_dev &&
        above.st_ino == st.st_ino)
      return false;
  }
  return true;
}

void TMainForm::RefreshSubtree(TDirectoryList& folder) {
  const std::string path = folder.Path();
  const bool enter = EnteredByScan(folder);
  const TSize clusterSize = ClusterSizeOf(path);
  std::shared_ptr<const TExclusion> exclude = ScanExclusion();
  // Patterns with a "/" were written for the folder the whole tree was scanned from.
  const std::string top = FRootList->Path();
  if (exclude && exclude->NeedsPath() && path.size() > top.size()) {
    auto below = std::make_shared<TExclusion>(*exclude);
    below->SetBase(path.substr(top.size()));
    exclude = std::move(below);
  }
  FStopScan = false;
  btnStop->setEnabled(true);
  struct TFinally {
    TMainForm* Form;
    ~TFinally() {
      Form->ScanFinished();
#ifdef __GLIBC__
      // Declared before the fresh tree, so run after it is gone, whichever way the refresh
      // ended: the pages of the entries replaced, or of a refresh given up, go back once.
      malloc_trim(0);
#endif
    }
  } finally{this};
  FScanning = true;
  TDirectoryList fresh(nullptr, path);
  TScanOptions options;
  options.OneFileSystem = OneFileSystem();
  options.Exclude = std::move(exclude);
  options.KeepFreedMemory = true;
  try {
    if (enter) {
      const std::unique_ptr<TFileSystem> fileSystem = NewDefaultFileSystem();
      ScanDirectory(fresh, FStopScan, clusterSize, ShowScanProgress, *fileSystem, options);
    }
  } catch (const std::bad_alloc&) {
    // What the refresh read so far goes; the tree is as it was.
    ShowDirectory(FCurrentList);
    throw std::runtime_error("Out of memory: the refresh of " + path + " was given up");
  }
  if (FStopScan) {
    // Stopped: the folder keeps what the last scan found rather than a part of it.
    ShowDirectory(&folder);
    return;
  }
  // The view may have gone below the folder meanwhile: nothing may show the old entries.
  PieChart1->Clear();
  PieChart1->Selected = nullptr;
  FRootList->Graft(folder, fresh);
  ShowDirectory(&folder);
}

void TMainForm::LargestFiles1Click() {
  Guarded([this] {
    // While a scan runs the tree is still growing.
    if (FScanning || !FCurrentList) return;
    TLargestFilesDialog dialog(this);
    dialog.exec();
  });
}

void TMainForm::FileTypes1Click() {
  Guarded([this] {
    if (FScanning || !FCurrentList) return;
    TFileTypesDialog dialog(this);
    dialog.exec();
  });
}

void TMainForm::btnStopClick() {
  FStopScan = true;
}

void TMainForm::Refresh1Click() {
  Guarded([this] {
    if (FRemote) {
      if (!FScanning) ScanRemote(*FRemote);
    } else if (FImportFile.empty()) {
      ScanCurrentFolder();
    } else if (!FScanning) {
      ImportScans(FImportFiles.empty() ? std::vector<std::string>{FImportFile} : FImportFiles);
    }
  });
}

void TMainForm::FileImport() {
  Guarded([this] {
    if (!ImportDialog) {
      ImportDialog = new QFileDialog(this, tr("Import Scan"));
      ImportDialog->setObjectName(QStringLiteral("ImportDialog"));
      ImportDialog->setOption(QFileDialog::DontUseNativeDialog);
      ImportDialog->setAcceptMode(QFileDialog::AcceptOpen);
      ImportDialog->setFileMode(QFileDialog::ExistingFiles);
      ImportDialog->setNameFilters({QStringLiteral("Scan dumps (*.json *.json.gz *.json.zst)"),
                                    QStringLiteral("All files (*)")});
      const std::string current = GetCurrentFolder();
      if (!current.empty())
        ImportDialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(current)));
    }
    if (ImportDialog->exec() != QDialog::Accepted) return;
    const QStringList files = ImportDialog->selectedFiles();
    if (files.isEmpty()) return;
    std::vector<std::string> paths;
    for (const QString& file : files) paths.push_back(QFile::encodeName(file).toStdString());
    ImportScans(paths);
  });
}

void TMainForm::FileCompare() {
  Guarded([this] {
    QFileDialog dialog(this, tr("Compare with Scan"));
    dialog.setObjectName(QStringLiteral("CompareDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("Scan dumps (*.json *.json.gz *.json.zst)"),
                           QStringLiteral("All files (*)")});
    const std::string current = GetCurrentFolder();
    if (!current.empty())
      dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(current)));
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return;
    CompareWith(QFile::encodeName(files.first()).toStdString());
  });
}

void TMainForm::FileRemote() {
  Guarded([this] {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("RemoteDialog"));
    dialog.setWindowTitle(tr("Scan Remote Folder"));
    auto* form = new QFormLayout(&dialog);  // owned by the dialog, as are its children
    auto* host = new QLineEdit(&dialog);
    host->setObjectName(QStringLiteral("HostEdit"));
    host->setPlaceholderText(tr("user@host, or a name from ~/.ssh/config"));
    auto* folder = new QLineEdit(&dialog);
    folder->setObjectName(QStringLiteral("FolderEdit"));
    folder->setText(QStringLiteral("/"));
    if (FRemote) {
      host->setText(QString::fromStdString(FRemote->Host));
      folder->setText(QFile::decodeName(QByteArray::fromStdString(FRemote->Folder)));
    }
    form->addRow(tr("&Host:"), host);
    form->addRow(tr("&Folder:"), folder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string hostText = host->text().trimmed().toStdString();
    const std::string folderText = QFile::encodeName(folder->text()).toStdString();
    if (hostText.empty() || hostText.front() == '-' || folderText.empty()) {
      QMessageBox::warning(this, ApplicationTitle,
                           tr("A host (as ssh takes it) and a folder are needed."));
      return;
    }
    ScanRemote({hostText, folderText});
  });
}

void TMainForm::StopComparingClick() {
  Guarded([this] { StopComparing(); });
}

void TMainForm::ImportScan(const std::string& File) {
  ImportScans({File});
}

bool TMainForm::ReadDumpFiles(const std::vector<std::string>& Files, TDirectoryList& Tree,
                              TDumpResult& Result, std::vector<std::string>& Paths,
                              QString& Error) {
  Paths.clear();
  for (const std::string& file : Files) {
    std::string path = file;
    if (path != "-" && !path.starts_with('/')) {
      std::string current = GetCurrentFolder();
      if (!current.empty()) path = current + path;
    }
    Paths.push_back(path);
  }
  Error.clear();
  const auto fail = [&](const std::string& path, const QString& why) {
    const QString shown = path == "-" ? tr("standard input") : DisplayText(path);
    Error = shown + QStringLiteral(": ") + why;
  };
  struct TDescriptors {
    std::vector<int> fds;
    ~TDescriptors() {
      for (const int fd : fds)
        if (fd != STDIN_FILENO) ::close(fd);
    }
  } descriptors;
  Result = TDumpResult{};
  int openError = 0;
  std::size_t failed = 0;
  // Opening waits as reading does: Stop and Close end it.
  for (std::size_t i = 0; i < Paths.size() && openError == 0 && !FStopScan; ++i) {
    const std::string& path = Paths[i];
    const bool standardInput = path == "-";
    // Until the dump names its folder, say what is being read: input that is slow to
    // come (a terminal, a FIFO with no writer yet) is seen to be waited for.
    StatusBar->SetPanelUtf8(
        1, "Importing " + (standardInput ? std::string("standard input") : path) + "...");
    const int fd = standardInput ? STDIN_FILENO : OpenDump(path, FStopScan);
    failed = i;
    if (fd < 0) {
      if (!FStopScan) openError = errno;  // a stop is no failure
      break;
    }
    descriptors.fds.push_back(fd);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) openError = EISDIR;
  }
  if (openError == 0 && !FStopScan) {
    if (Paths.size() == 1) {
      Result = ReadDump(descriptors.fds[0], Tree, FStopScan, ShowScanProgress);
    } else {
      std::vector<TDumpInput> inputs;
      const std::vector<std::string> names = MergedFolderNames(Paths);
      for (std::size_t i = 0; i < Paths.size(); ++i)
        inputs.push_back({descriptors.fds[i], names[i]});
      Result = ReadDumps(inputs, Tree, FStopScan, ShowScanProgress, &failed);
    }
  }
  if (openError == 0 && Result.Status != TDumpStatus::Failed && !Result.RootPath.empty())
    return true;
  if (openError != 0) {
    fail(Paths[failed], QString::fromLocal8Bit(std::strerror(openError)));
  } else if (Result.Status == TDumpStatus::Failed) {
    fail(Paths[failed], tr("offset %1: %2").arg(Result.Offset).arg(DisplayText(Result.Reason)));
  }
  return false;
}

void TMainForm::ImportScans(const std::vector<std::string>& Files) {
  if (FScanning || !FRootList || Files.empty()) return;
  const bool readFromInput =
      std::find(FImportFiles.begin(), FImportFiles.end(), "-") != FImportFiles.end() ||
      FImportFile == "-";
  if (std::find(Files.begin(), Files.end(), "-") != Files.end() && readFromInput) {
    QMessageBox::information(this, ApplicationTitle,
                             tr("The scan was read from standard input, which cannot be "
                                "read again."));
    return;
  }
  TDumpResult result;
  std::vector<std::string> paths;
  QString error;
  std::unique_ptr<TDirectoryList> imported = BuildTree(".", false, [&](TDirectoryList& root) {
    return ReadDumpFiles(Files, root, result, paths, error);
  });
  if (!imported) {
    if (!error.isEmpty()) QMessageBox::warning(this, ApplicationTitle, error);
    // Standard input has been read from, whatever came of it: Refresh cannot read it again.
    if (!FCurrentList && std::find(paths.begin(), paths.end(), "-") != paths.end())
      FImportFile = "-";
    return;
  }
  TTreeSource source;
  source.ImportFile = paths.front();
  if (paths.size() > 1) source.ImportFiles = paths;
  ShowNewTree(std::move(imported), std::move(source));
}

void TMainForm::CompareWith(const std::string& File) {
  if (FScanning || !FRootList) return;
  TDumpResult result;
  std::vector<std::string> paths;
  QString error;
  // Half an old tree would show growth that is not there: a stopped read is dropped.
  std::unique_ptr<TDirectoryList> old = BuildTree(".", false, [&](TDirectoryList& root) {
    return ReadDumpFiles({File}, root, result, paths, error) &&
           result.Status != TDumpStatus::Stopped;
  });
  if (!old) {
    if (!error.isEmpty()) QMessageBox::warning(this, ApplicationTitle, error);
    return;
  }
  const std::string& path = paths.front();
  QDateTime since = QDateTime::currentDateTime();
  if (result.Timestamp) {
    since = QDateTime::fromSecsSinceEpoch(*result.Timestamp);
  } else if (path != "-") {
    since = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).lastModified();
  }
  FOldSince = QLocale().toString(since, QLocale::ShortFormat);
  FOldName =
      path == "-" ? tr("standard input") : DisplayText(path.substr(path.find_last_of('/') + 1));
  PieChart1->Clear();
  FComparison.reset();
  FOldTree = std::move(old);
  FComparison = std::make_unique<TComparison>(*FRootList, *FOldTree);
  StopComparingItem->setEnabled(true);
  ShowComparison();
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void TMainForm::StopComparing() {
  if (!FComparison || FScanning) return;
  TDirectoryList* place = const_cast<TDirectoryList*>(FComparison->NewList());
  PieChart1->Clear();
  FComparison.reset();
  FOldTree.reset();
  StopComparingItem->setEnabled(false);
  ShowDirectory(place ? place : FRootList.get());
  PieChart1->Selected = nullptr;
}

void TMainForm::ShowComparison() {
  const TComparison& comparison = *FComparison;
  FCurrentList =
      comparison.NewList() ? const_cast<TDirectoryList*>(comparison.NewList()) : FRootList.get();
  TStringList lines;
  comparison.BuildLines(FSpaceDisplay, FSizeUnits, lines);
  // The chart shows what grew; the list, everything that changed.
  TStringList grew;
  for (int i = 0; i < lines.Count(); ++i) {
    if (static_cast<TCompareEntry*>(lines.Objects(i))->Growth(FSpaceDisplay) > 0)
      grew.AddObject(lines.Strings(i), lines.Objects(i));
  }
  PieChart1->SetValues(grew);
  PieChart1->Selected = nullptr;
  TStringListWithDouble all;
  double total = 0.0;
  LoadValues(lines, all, total);
  ListBox1->BeginUpdate();
  ListBox1->Clear();
  for (int i = 0; i < all.Count(); ++i)
    ListBox1->AddObject(all.Strings(i), all.Pair(i)->source_object);
  ListBox1->EndUpdate();
  StatusBar->SetPanelText(
      1, DisplayText(CompareSummary(comparison, FSpaceDisplay, LocaleThousandsSeparator(),
                                    FOldSince.toStdString())));
  setWindowTitle(ApplicationTitle + QStringLiteral(" - ") +
                 LiteralCaption(DisplayText(comparison.Path())) +
                 tr(" (compared with %1)").arg(LiteralCaption(FOldName)));
  btnUp->setEnabled(!comparison.AtRoot());
}

void TMainForm::OpenCompareEntry(TCompareEntry* Entry) {
  if (!Entry || !FComparison || FScanning) return;
  if (FComparison->Open(*Entry)) ShowComparison();
}

void TMainForm::ScanRemote(const TRemoteFolder& Remote) {
  if (FScanning || !FRootList) return;
  const std::string folder = ShellQuoted(Remote.Folder);
  TDumpResult result;
  QString error;
  std::unique_ptr<TDirectoryList> tree = BuildTree(".", false, [&](TDirectoryList& root) {
    bool missing = false;
    const bool read =
        RunRemote(Remote, "trellan-report -x --export - " + folder, root, result, error, missing);
    // No trellan-report there: ncdu writes the same dump. A shell that found no program
    // wrote none, so the tree is still empty.
    if (read || !missing || !result.RootPath.empty()) return read;
    return RunRemote(Remote, "ncdu -0 -x -o- " + folder, root, result, error, missing);
  });
  if (!tree) {
    if (!error.isEmpty()) {
      QMessageBox::warning(
          this, ApplicationTitle,
          DisplayText(Remote.Host + ":" + Remote.Folder) + QStringLiteral(": ") + error);
    }
    return;
  }
  TTreeSource source;
  source.ImportFile = Remote.Host + ":" + Remote.Folder;
  source.Remote = Remote;
  ShowNewTree(std::move(tree), std::move(source));
}

bool TMainForm::RunRemote(const TRemoteFolder& Remote, const std::string& Command,
                          TDirectoryList& Tree, TDumpResult& Result, QString& Error,
                          bool& Missing) {
  Missing = false;
  Error.clear();
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    Error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    Error = QString::fromLocal8Bit(std::strerror(errno));
    ::close(out[0]);
    ::close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that Stop reaches what ssh starts (a ProxyCommand) too.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Each word its own argument: no shell of ours sees the host or the folder.
  std::string words[] = {"ssh", "-o", "BatchMode=yes", Remote.Host, "--", Command};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ssh", &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    Error = tr("cannot run ssh: %1").arg(QString::fromLocal8Bit(std::strerror(spawned)));
    return false;
  }
  // ssh's own words, kept while the dump is read (a full pipe would stop it).
  std::string said;
  std::thread listener([fd = err[0], &said] {
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (said.size() < 16384) said.append(buffer, static_cast<std::size_t>(n));
    }
  });
  try {
    Result = ReadDump(out[0], Tree, FStopScan, ShowScanProgress);
  } catch (...) {
    kill(-pid, SIGTERM);
    ::close(out[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    listener.join();
    ::close(err[0]);
    throw;
  }
  if (Result.Status != TDumpStatus::Read) kill(-pid, SIGTERM);
  ::close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  listener.join();
  ::close(err[0]);
  if (Result.Status == TDumpStatus::Stopped) return !Result.RootPath.empty();
  if (Result.Status == TDumpStatus::Read) return true;
  const bool exited = WIFEXITED(status);
  Missing = exited && WEXITSTATUS(status) == 127;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (!said.empty()) {
    // Every line of it, each escaped as a name would be.
    std::size_t start = 0;
    while (start <= said.size()) {
      const std::size_t end = std::min(said.find('\n', start), said.size());
      std::string line = said.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!Error.isEmpty()) Error += QStringLiteral("\n");
      Error += DisplayText(line);
      start = end + 1;
    }
  } else if (exited && WEXITSTATUS(status) != 0) {
    Error = tr("ssh ended with status %1").arg(WEXITSTATUS(status));
  } else if (!exited) {
    Error = tr("ssh ended by signal %1").arg(WTERMSIG(status));
  } else {
    Error = tr("offset %1: %2").arg(Result.Offset).arg(DisplayText(Result.Reason));
  }
  return false;
}

void TMainForm::FileOpen() {
  Guarded([this] {
    if (!OpenDialog) OpenDialog = new TOpenDialog(this);
    const std::string current = GetCurrentFolder();
    if (!current.empty()) {
      OpenDialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(current)));
    }
    OpenDialog->selectFile(QStringLiteral("*"));
    if (OpenDialog->exec() != QDialog::Accepted) return;
    // The dialog leaves the current folder where the user confirmed; the name itself
    // is not used.
    SetCurrentFolder(OpenDialog->ConfirmedFolder());
    ScanCurrentFolder();
  });
}

void TMainForm::FileExit() {
  close();
}

void TMainForm::FormCloseQuery(QObject*, bool& CanClose) {
  FStopScan = true;
  (void)CanClose;  // left as it came: the window always closes
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The designed place where the window fits; where it does not (a small screen, a large
  // scale factor), the least move that puts it wholly on the screen.
  if (event->spontaneous() || !screen()) return;
  const QPoint place = FitOnScreen(frameGeometry(), screen()->availableGeometry());
  if (place != frameGeometry().topLeft()) move(place);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  bool CanClose = true;
  FormCloseQuery(this, CanClose);
  if (!CanClose) {
    event->ignore();
  } else if (FScanning) {
    // Closing now would leave the scan running under a closed window; it stops at its
    // next entry and the close follows when it has returned.
    FCloseAfterScan = true;
    event->ignore();
  } else {
    event->accept();
  }
}

// --- The hint line -----------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    if (tip != FApplicationHint) {
      FApplicationHint = tip;
      ShowHint();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm::ShowHint() {
  StatusBar->SetPanelText(0, FApplicationHint);
}

// --- The folder view -----------------------------------------------------------------------

void TMainForm::ShowDirectory(TDirectoryList* List) {
  if (!List) return;
  if (FComparison) {
    ShowComparison();
    return;
  }
  FCurrentList = List;
  {
    TStringList lines;
    BuildChartLines(*List, FSpaceDisplay, FSizeUnits, lines);
    PieChart1->SetValues(lines);
  }
  ShowFolderSummary();
  QString caption = ApplicationTitle + QStringLiteral(" - ");
  if (FRemote) {
    std::string place = FRemote->Host + ":" + FRemote->Folder;
    if (List->ParentList()) place = FRemote->Host + ":" + List->Path();
    caption += LiteralCaption(DisplayText(place)) + QStringLiteral(" (remote)");
  } else if (!FImportFiles.empty() && List == FRootList.get()) {
    caption += tr("%1 dumps (imported)").arg(FImportFiles.size());
  } else {
    caption += LiteralCaption(DisplayText(List->Path()));
    if (!FImportFile.empty()) caption += QStringLiteral(" (imported)");
  }
  setWindowTitle(caption);
  btnUp->setEnabled(List->ParentList() != nullptr);
  // An imported tree names folders that may be another machine's.
  RefreshFolder1->setEnabled(FImportFile.empty());
}

void TMainForm::ShowFolderSummary() {
  if (!FCurrentList) {
    StatusBar->SetPanelText(1, QString());
    return;
  }
  const std::string& path = FCurrentList->Path();
  const std::string summary =
      FolderSummary(*FCurrentList, FSpaceDisplay, LocaleThousandsSeparator());
  // What the folder holds is read whole; its path gives way when the panel is too narrow.
  const std::string_view holds =
      summary.starts_with(path) ? std::string_view(summary).substr(path.size()) : summary;
  StatusBar->SetPanelText(1, DisplayText(summary), DisplayText(holds).size());
}

void TMainForm::OpenEntry(TDirectoryData* Entry) {
  if (!Entry) return;
  if (Entry->SubList()) {
    ShowDirectory(Entry->SubList());
  } else if (Entry->UpList()) {
    ShowDirectory(Entry->UpList());
  }
}

void TMainForm::PieChart1DblClick(QObject*) {
  // The chart carries entries of the size tree, or of the comparison on display.
  Guarded([this] {
    if (FComparison) {
      OpenCompareEntry(static_cast<TCompareEntry*>(PieChart1->Selected));
    } else {
      OpenEntry(static_cast<TDirectoryData*>(PieChart1->Selected));
    }
  });
}

void TMainForm::ListBox1DblClick() {
  Guarded([this] {
    const int i = ListBox1->ItemIndex();
    if (i < 0) return;
    if (FComparison) {
      OpenCompareEntry(static_cast<TCompareEntry*>(ListBox1->Objects(i)));
    } else {
      OpenEntry(static_cast<TDirectoryData*>(ListBox1->Objects(i)));
    }
  });
}

void TMainForm::btnUpClick() {
  Guarded([this] {
    if (FComparison) {
      if (!FScanning && FComparison->Up()) ShowComparison();
      return;
    }
    if (ListBox1->Count() == 0) return;
    // Every entry of a list has the same way up; the first line's will do.
    auto* first = static_cast<TDirectoryData*>(ListBox1->Objects(0));
    if (first && first->UpList()) ShowDirectory(first->UpList());
  });
}

// --- Display settings ------------------------------------------------------------------------

void TMainForm::cbxUnitsChange() {
  Guarded([this] {
    switch (cbxUnits->currentIndex()) {
      case 0:
        FSizeUnits = suBytes;
        break;
      case 1:
        FSizeUnits = suKB;
        break;
      case 2:
        FSizeUnits = suMB;
        break;
      default:
        break;
    }
    ShowDirectory(FCurrentList);
  });
}

void TMainForm::cbxDisplayChange() {
  Guarded([this] {
    switch (cbxDisplay->currentIndex()) {
      case 0:
        FSpaceDisplay = sdNominal;
        break;
      case 1:
        FSpaceDisplay = sdAllocated;
        break;
      case 2:
        FSpaceDisplay = sdSlack;
        break;
      default:
        break;
    }
    ShowDirectory(FCurrentList);
  });
}

void TMainForm::Options1Click() {
  Guarded([this] {
    if (!OptionsDialog) return;
    OptionsDialog->SpaceDisplay = FSpaceDisplay;
    OptionsDialog->SizeUnits = FSizeUnits;
    if (OptionsDialog->exec() != TOptionsDialog::ResultOK) return;
    if (OptionsDialog->SpaceDisplay == FSpaceDisplay && OptionsDialog->SizeUnits == FSizeUnits) {
      return;
    }
    FSpaceDisplay = OptionsDialog->SpaceDisplay;
    FSizeUnits = OptionsDialog->SizeUnits;
    // The tool-bar lists show the settings in force; selecting from the program runs no
    // change handler.
    cbxUnits->setCurrentIndex(static_cast<int>(FSizeUnits));
    cbxDisplay->setCurrentIndex(static_cast<int>(FSpaceDisplay));
    ShowDirectory(FCurrentList);
  });
}

// --- About -----------------------------------------------------------------------------------

void TMainForm::About() {
  Guarded([] {
    if (!AboutBox) return;
    AboutBox->ProductName->setText(AboutTitleLine());
    AboutBox->Version->setText(AboutVersionLine());
    AboutBox->Copyright->setText(AboutMakerLine());
    AboutBox->Comments->setText(AboutNote());
    const QIcon icon =
        QApplication::windowIcon().isNull() ? TrellanIcon() : QApplication::windowIcon();
    AboutBox->ProgramIcon->setPixmap(icon.pixmap(32, 32));
    for (QLabel* label :
         {AboutBox->ProductName, AboutBox->Version, AboutBox->Copyright, AboutBox->Comments}) {
      label->adjustSize();
    }
    AboutBox->exec();
  });
}
