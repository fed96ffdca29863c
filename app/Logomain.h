#pragma once

// The main window: the scan driver, the folder view and its navigation, the display
// settings, and the commands of the menu and the tool bar.

#include <QFileDialog>
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "Comparison.h"
#include "DumpReader.h"
#include "FileInfo.h"
#include "ViewText.h"
#include "ui_Logomain.h"

// The open-file dialog that serves as the folder picker: a name need not exist, but the
// folder it names must.
class TOpenDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit TOpenDialog(QWidget* parent);
  // The folder in which the user confirmed, as bytes; empty before a confirmation.
  std::string ConfirmedFolder() const { return FConfirmedFolder; }

 public slots:
  void accept() override;

 private:
  std::string FConfirmedFolder;
};

class TEntryActions;

class TMainForm : public QMainWindow, public Ui::TMainForm {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  QTimer* Timer1;                       // one-shot start timer, 500 ms
  TOpenDialog* OpenDialog = nullptr;    // made when first needed
  QFileDialog* ImportDialog = nullptr;  // the same
  QAction* N1;                          // the separators of the File and View menus
  QAction* N2;
  QAction* RefreshFolder1;  // View > Refresh Folder (Shift+F5), for a scanned tree
  QAction* LargestFiles1;   // View > Largest Files... and File Types...
  QAction* FileTypes1;
  // The context menu, keys and tooltips of the list and the chart; owned by the form.
  TEntryActions* EntryActions;

  // Shows `List` (nothing for nil): the chart and the list, the summary, the caption, Up.
  void ShowDirectory(TDirectoryList* List);
  // Shows the list that `Entry` leads to: its sub-folder, else the folder above.
  void OpenEntry(TDirectoryData* Entry);
  // Reads the dump `File` ("-": standard input) in place of a scan, as the scan driver
  // scans: Stop ends it early, and the tree read so far is shown. A dump that cannot be
  // read is named in a message box and the view keeps what it showed. Opening waits as
  // reading does (a FIFO for its writer), with Stop and Close at hand.
  void ImportScan(const std::string& File);
  // The same for several dumps at once, read into one tree with a folder for each.
  void ImportScans(const std::vector<std::string>& Files);
  // Reads the older dump `File` and shows the tree on display compared with it: each
  // entry's growth, gone ones marked. One that cannot be read is named in a message box
  // and the view keeps what it showed.
  void CompareWith(const std::string& File);
  // Back to the ordinary view of the same tree.
  void StopComparing();
  // Scans FOLDER on HOST over ssh: the remote trellan-report, else ncdu, writes the dump
  // that is read as it streams. Stop ends ssh and what it started. A failure shows ssh's
  // own words in a message box and the view keeps what it showed.
  void ScanRemote(const TRemoteFolder& Remote);

  // Read access to the window's state.
  TDirectoryList* RootList() const { return FRootList.get(); }
  // Returns once the tree shown before the one on display is released, its memory given
  // back (that goes on beside the window after a new tree is shown).
  void WaitForRelease();
  TDirectoryList* CurrentList() const { return FCurrentList; }
  bool Scanning() const { return FScanning; }
  bool StopScan() const { return FStopScan; }
  // The dump the tree on display was read from (absolute); empty for a scanned tree. "-"
  // (standard input) also once standard input was read with nothing on display.
  const std::string& ImportFile() const { return FImportFile; }
  // The comparison on display; nil in the ordinary view.
  const TComparison* Comparison() const { return FComparison.get(); }
  // The remote folder the tree on display was scanned from.
  const std::optional<TRemoteFolder>& Remote() const { return FRemote; }
  TSpaceDisplay SpaceDisplay() const { return FSpaceDisplay; }
  TSizeUnits SizeUnits() const { return FSizeUnits; }
  // The application's hint: that of the control under the mouse or of the menu item
  // highlighted, empty when there is none.
  QString ApplicationHint() const { return FApplicationHint; }

  void FormCloseQuery(QObject* Sender, bool& CanClose);

 public slots:
  void Timer1Timer();
  void FileOpen();
  void FileImport();
  void FileCompare();
  void FileRemote();
  void StopComparingClick();
  void FileExit();
  void Refresh1Click();
  void btnStopClick();
  void ShowHint();
  void PieChart1DblClick(QObject* Sender);
  void ListBox1DblClick();
  void btnUpClick();
  void cbxUnitsChange();
  void cbxDisplayChange();
  void Options1Click();
  void RefreshFolder1Click();
  void LargestFiles1Click();
  void FileTypes1Click();
  void About();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void ScanCurrentFolder();
  void ScanFinished();
  // What the next scan leaves out: the command line's patterns and the user's exclude
  // file's. A file that cannot be used is named in a message box and left out.
  std::shared_ptr<const TExclusion> ScanExclusion();
  // Scans `folder` (below the root) again and puts what it holds now in place of what it
  // held; a stop leaves it as it was.
  void RefreshSubtree(TDirectoryList& folder);
  bool EnteredByScan(const TDirectoryList& folder) const;
  // Status panel 1 tells what the list on display holds (nothing without one).
  void ShowFolderSummary();
  // Where a tree on display came from: what Refresh reads or scans again.
  struct TTreeSource {
    std::string ImportFile;  // empty: a scan of the current folder
    std::vector<std::string> ImportFiles;
    std::optional<TRemoteFolder> Remote;
  };
  // One tree session, for a scan, an import, a merged import and a remote scan alike.
  // `Build` fills a fresh root list named `Path` while the window is in the scanning
  // state (Stop, the pump and the progress work) and says whether there is something to
  // show: read whole, or stopped part-way. The tree on display stays whole meanwhile, and
  // stays for good when `Build` says no or throws (the unfinished tree is released
  // first); then what was shown is shown again: drawn again when the chart was cleared
  // for the session (`ChartCleared`), its summary only otherwise.
  std::unique_ptr<TDirectoryList> BuildTree(const std::string& Path, bool ChartCleared,
                                            const std::function<bool(TDirectoryList&)>& Build);
  // Shows a tree just built in place of the one on display, which is released once
  // nothing refers to it any more.
  void ShowNewTree(std::unique_ptr<TDirectoryList> Tree, TTreeSource Source);
  // Releases a tree no longer shown, on a thread of its own.
  void ReleaseTree(std::unique_ptr<TDirectoryList> Tree);
  // Opens and reads `Files` (several into one tree) into `Tree`, with progress and Stop.
  // False when there is nothing to show, with the reason in `Error` unless stopped early.
  bool ReadDumpFiles(const std::vector<std::string>& Files, TDirectoryList& Tree,
                     TDumpResult& Result, std::vector<std::string>& Paths, QString& Error);
  void ShowComparison();
  // Refresh Folder's work: the folder shown scanned again in the tree.
  void RefreshShownFolder();
  void OpenCompareEntry(TCompareEntry* Entry);
  // Runs one remote command; false with what went wrong in `Error`, and in `Missing` when
  // the remote shell found no such program.
  bool RunRemote(const TRemoteFolder& Remote, const std::string& Command, TDirectoryList& Tree,
                 TDumpResult& Result, QString& Error, bool& Missing);

  std::unique_ptr<TDirectoryList> FRootList;
  TDirectoryList* FCurrentList = nullptr;
  bool FScanning = false;
  bool FStopScan = false;
  TSpaceDisplay FSpaceDisplay = sdAllocated;
  TSizeUnits FSizeUnits = suKB;
  QString FApplicationHint;
  bool FHintHandlerInstalled = false;
  bool FCloseAfterScan = false;              // the window was closed while a scan ran
  std::string FImportFile;                   // what Refresh reads again; empty: it scans
  std::vector<std::string> FImportFiles;     // all of them, when several were read together
  std::optional<TRemoteFolder> FRemote;      // what Refresh scans again over ssh
  std::unique_ptr<TDirectoryList> FOldTree;  // the older side of the comparison
  std::unique_ptr<TComparison> FComparison;  // nil in the ordinary view
  QString FOldName;                          // the older dump's file name
  QString FOldSince;                         // when it was made, in the user's locale
  std::thread FReleasing;                    // the release of the tree shown before
};

extern TMainForm* MainForm;

// The scan's progress procedure: the text goes into status panel 1 of MainForm.
void ShowScanProgress(const std::string& text);
