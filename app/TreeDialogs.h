#pragma once

// The dialogs about the whole subtree of the folder shown: its largest files, and its
// files by kind with a chart of their shares. Both read the tree as it is (no copy) and
// are modal, so the tree cannot change under them except by what they do themselves.

#include <QDialog>

class QTreeWidget;
class QTreeWidgetItem;
class QLabel;
class TMainForm;
class TDirectoryData;
class TPieChart;

class TLargestFilesDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kFiles = 100;
  // A child of `form`, about the folder it shows.
  explicit TLargestFilesDialog(TMainForm* form);
  // Lists the files again (after a move to the trash from its menu).
  void Fill();
  QTreeWidget* Files;  // size, path below the folder; owned by the dialog
  QLabel* Heading;
  // The file of a line; nil for none.
  TDirectoryData* FileAt(QTreeWidgetItem* item) const;
  // Shows the file's folder in the window with the file's line chosen, and closes.
  void ShowFile(TDirectoryData* file);

 private:
  void ContextMenu(const QPoint& at);
  TMainForm* FForm;  // not owned: the dialog's parent
};

class TFileTypesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFileTypesDialog(TMainForm* form);
  void Fill();
  QTreeWidget* Kinds;  // kind, files, size; owned by the dialog
  QLabel* Heading;
  TPieChart* Chart;  // the kinds' shares, largest slice first

 private:
  TMainForm* FForm;
};
