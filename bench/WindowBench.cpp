// The window's side of bench/window.sh: the real windows, made as the program makes them,
// timed from the process's start to the caption naming the scanned folder, then over
// Refreshes (time and resident memory after each) and ShowDirectory of one folder.
//
//   trellan-window-bench FOLDER [--refreshes N] [--show FOLDER] [--trash FOLDER] [--stats]
//                        [--refresh-folder NAME [--folder-refreshes N]]
//
// FOLDER is scanned by the start timer as in the program. --show scans another folder
// afterwards and times ShowDirectory of its root list (the call, and the call with the
// paint that follows). --trash scans another folder and moves its largest sub-folder (or,
// without one, a file) to the trash (XDG_DATA_HOME's), timing the move and the update of
// the tree and the view after it (with its paint). Prints "key value" lines. TRELLAN_BENCH_T0
// (nanoseconds of the realtime clock, as date +%s%N gives) marks the start; without it, the
// process's own. --stats times the Largest Files and File Types dialogs on FOLDER's tree
// (made and filled, median of 5) and the resident memory they add. --refresh-folder times
// Refresh Folder of FOLDER's sub-folder NAME, N times (default 100), with the resident
// memory after each.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "About.h"
#include "Application.h"
#include "CurrentFolder.h"
#include "EntryActions.h"
#include "Logomain.h"
#include "OptnDlg.h"
#include "QtMessagePump.h"
#include "Trash.h"
#include "TreeDialogs.h"
#include "ViewText.h"

namespace {

long long RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Lets the window paint what the last step changed.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  const char* t0Text = std::getenv("TRELLAN_BENCH_T0");
  const long long t0 = t0Text ? std::atoll(t0Text) : RealtimeNs();
  RaiseDescriptorLimit();
  QApplication app(argc, argv);
  std::string folder, showFolder, trashFolder;
  int refreshes = 10;
  bool stats = false;
  std::string refreshFolder;
  int folderRefreshes = 100;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--refreshes") && i + 1 < argc) {
      refreshes = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--show") && i + 1 < argc) {
      showFolder = argv[++i];
    } else if (!std::strcmp(argv[i], "--trash") && i + 1 < argc) {
      trashFolder = argv[++i];
    } else if (!std::strcmp(argv[i], "--stats")) {
      stats = true;
    } else if (!std::strcmp(argv[i], "--refresh-folder") && i + 1 < argc) {
      refreshFolder = argv[++i];
    } else if (!std::strcmp(argv[i], "--folder-refreshes") && i + 1 < argc) {
      folderRefreshes = std::atoi(argv[++i]);
    } else {
      folder = argv[i];
    }
  }
  if (folder.empty()) {
    std::fprintf(stderr,
                 "usage: trellan-window-bench FOLDER [--refreshes N] [--show FOLDER] [--trash "
                 "FOLDER]\n");
    return 2;
  }
  SetCommandLine(std::vector<std::string>{folder});
  LocaleThousandsSeparator();
  InitApplicationLook();
  InstallQtMessagePump();
  MainForm = new TMainForm;
  AboutBox = new TAboutBox;
  OptionsDialog = new TOptionsDialog;
  TMainForm* form = MainForm;

  QObject::connect(form, &QWidget::windowTitleChanged, [&](const QString& title) {
    static bool seen = false;
    if (seen || !title.startsWith(QStringLiteral("Trellan - "))) return;
    seen = true;
    std::printf("start_to_caption_ms %.1f\n", (RealtimeNs() - t0) / 1e6);
    // The rest runs once the first scan has returned to the message loop.
    QTimer::singleShot(0, [&] {
      Settle();
      form->WaitForRelease();
      std::printf("rss_after_first_scan_kb %ld\n", ResidentKb());
      std::vector<double> times;
      for (int i = 1; i <= refreshes; ++i) {
        QElapsedTimer t;
        t.start();
        form->Refresh1Click();
        Settle();
        times.push_back(t.nsecsElapsed() / 1e6);
        // The tree shown before is released beside the window: its memory is read once
        // that is done.
        form->WaitForRelease();
        std::printf("refresh %d ms %.1f rss_kb %ld\n", i, times.back(), ResidentKb());
      }
      std::printf("refresh_median_ms %.1f\n", Median(times));
      if (stats) {
        const TDirectoryList& root = *form->RootList();
        std::printf("stats_entries %lld\n",
                    static_cast<long long>(root.FileCount() + root.DirCount()));
        const long before = ResidentKb();
        std::vector<double> largest, kinds;
        long peak = before;
        for (int i = 0; i < 5; ++i) {
          QElapsedTimer t;
          t.start();
          {
            TLargestFilesDialog dialog(form);
            largest.push_back(t.nsecsElapsed() / 1e6);
            peak = std::max(peak, ResidentKb());
          }
          t.restart();
          {
            TFileTypesDialog dialog(form);
            kinds.push_back(t.nsecsElapsed() / 1e6);
            peak = std::max(peak, ResidentKb());
          }
        }
        std::printf("largest_files_ms %.1f\n", Median(largest));
        std::printf("file_types_ms %.1f\n", Median(kinds));
        std::printf("stats_rss_before_kb %ld\nstats_rss_peak_kb %ld\n", before, peak);
      }
      if (!refreshFolder.empty()) {
        TDirectoryData* sub = nullptr;
        TDirectoryList* root = form->RootList();
        for (int i = 0; i < root->Count(); ++i)
          if (root->Strings(i) == "/" + refreshFolder) sub = root->Data(i);
        if (sub && sub->SubList()) {
          form->ShowDirectory(sub->SubList());
          std::printf("refresh_folder_entries %d\n", sub->SubList()->Count() - 1);
          std::vector<double> times;
          for (int i = 1; i <= folderRefreshes; ++i) {
            QElapsedTimer t;
            t.start();
            form->RefreshFolder1Click();
            Settle();
            times.push_back(t.nsecsElapsed() / 1e6);
            std::printf("refresh_folder %d ms %.1f rss_kb %ld\n", i, times.back(), ResidentKb());
          }
          std::printf("refresh_folder_median_ms %.1f\n", Median(times));
        }
      }
      if (!showFolder.empty() && SetCurrentFolder(showFolder)) {
        form->Refresh1Click();
        Settle();
        form->WaitForRelease();
        std::vector<double> call, painted;
        for (int i = 0; i < 7; ++i) {
          QElapsedTimer t;
          t.start();
          form->ShowDirectory(form->RootList());
          call.push_back(t.nsecsElapsed() / 1e6);
          Settle();
          painted.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("show_entries %d\n", form->RootList()->Count());
        std::printf("show_directory_ms %.1f\n", Median(call));
        std::printf("show_directory_painted_ms %.1f\n", Median(painted));
      }
      if (!trashFolder.empty() && SetCurrentFolder(trashFolder)) {
        form->Refresh1Click();
        Settle();
        form->WaitForRelease();
        TDirectoryData* largest = nullptr;
        for (int i = 0; i < form->RootList()->Count(); ++i) {
          TDirectoryData* d = form->RootList()->Data(i);
          if (d->SubList() && (!largest || d->SubList()->Count() > largest->SubList()->Count()))
            largest = d;
        }
        // A folder of files only: one of them leaves the folder shown.
        if (!largest && form->RootList()->Count() > 0) largest = form->RootList()->Data(0);
        if (largest) {
          std::printf("trash_entries %d\n",
                      largest->SubList() ? largest->SubList()->Count() - 1 : 1);
          std::printf("shown_entries %d\n", form->RootList()->Count());
          QElapsedTimer t;
          t.start();
          TTrashItem item(EntryPath(*largest));
          const QString failed = form->EntryActions->Trash(item);
          std::printf("trash_move_ms %.1f%s\n", t.nsecsElapsed() / 1e6,
                      failed.isEmpty() ? "" : (" failed: " + failed.toStdString()).c_str());
          t.restart();
          form->EntryActions->EntryTrashed(largest);
          std::printf("trash_update_ms %.1f\n", t.nsecsElapsed() / 1e6);
          Settle();
          std::printf("trash_update_painted_ms %.1f\n", t.nsecsElapsed() / 1e6);
        }
      }
      std::fflush(stdout);
      form->close();
    });
  });
  form->show();
  const int result = QApplication::exec();
  delete OptionsDialog;
  delete AboutBox;
  delete MainForm;
  return result;
}
