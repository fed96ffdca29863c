/*
 * Builds two tables about the subtree of the main form's current folder: one of files by size, one
 * of file kinds beside a pie chart. Each constructor lays out its widgets and ends with Fill,
 * which reads the folder, the display mode and the unit from the form anew. A row of the files
 * table holds a plain pointer to its tree entry; FileAt gives it back to ShowFile and to the
 * context menu, which fills the table again when its action took the entry out of the tree.
 */
#include "TreeDialogs.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "Application.h"
#include "EntryActions.h"
#include "EntryText.h"
#include "Logomain.h"
#include "PieChart.h"
#include "TreeStats.h"
#include "ViewText.h"

namespace {

QTreeWidget* NewTable(QWidget* parent, const QStringList& headers) {
  auto* table = new QTreeWidget(parent);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);  // a hundred lines or thousands of kinds, laid out at once
  table->setHeaderLabels(headers);
  table->setSortingEnabled(false);
  table->setAllColumnsShowFocus(true);
  return table;
}

// Close has the reject role in a QDialogButtonBox, so its click arrives as rejected, not accepted.
QDialogButtonBox* CloseButton(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

// ---- Largest files ----

TLargestFilesDialog::TLargestFilesDialog(TMainForm* form) : QDialog(form), FForm(form) {
  setObjectName(QStringLiteral("LargestFilesDialog"));
  setWindowTitle(tr("Largest Files"));
  Heading = new QLabel(this);
  Files = NewTable(this, {tr("Size"), tr("Path")});
  Files->setObjectName(QStringLiteral("Files"));
  Files->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Heading);
  layout->addWidget(Files);
  layout->addWidget(CloseButton(this));
  resize(560, 420);
  // A double-click or Enter.
  connect(Files, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { Guarded([&] { ShowFile(FileAt(item)); }); });
  connect(Files, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { Guarded([&] { ContextMenu(at); }); });
  // Comes last because Fill writes to the heading and the table made above.
  Fill();
}

void TLargestFilesDialog::Fill() {
  Files->clear();
  const TDirectoryList* folder = FForm->CurrentList();
  // Without a folder the table stays empty and the heading is left as it was.
  if (!folder) return;
  const TSpaceDisplay display = FForm->SpaceDisplay();
  const TSizeUnits units = FForm->SizeUnits();
  Heading->setText(
      tr("The largest files below %1, %2 size in %3:")
          .arg(DisplayText(EscapedText(folder->Path())), DisplayName(display), UnitName(units)));
  QList<QTreeWidgetItem*> items;
  for (TDirectoryData* file : LargestFiles(*folder, display, kFiles)) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(FormatSizeNumber(EntryValue(*file, display), units)));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(1, DisplayText(EscapedText(PathBelow(*file, *folder))));
    // The entry belongs to the tree, not to the row, so the pointer holds only while the tree
    // keeps it. It goes in as void* and must come out as void* in FileAt, since QVariant matches
    // the stored type.
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(file)));
    items.append(item);
  }
  // Added in one call, so the view takes in the whole list at once; from here the table owns the
  // items. The column is sized afterwards, when there is content to measure.
  Files->addTopLevelItems(items);
  Files->resizeColumnToContents(0);
  if (!items.isEmpty()) Files->setCurrentItem(items.first());
}

// A null item, as itemAt gives for a click below the last row, yields a null file.
TDirectoryData* TLargestFilesDialog::FileAt(QTreeWidgetItem* item) const {
  return item ? static_cast<TDirectoryData*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TLargestFilesDialog::ShowFile(TDirectoryData* file) {
  // An entry without an owner list has no folder to show; the dialog then stays open.
  if (!file || !file->OwnerList()) return;
  // Hides the dialog before the main window is worked on, so that its modal hold is over when the
  // list there takes the focus. The dialog object is not destroyed by this call, so its members
  // can still be used.
  accept();
  FForm->ShowDirectory(file->OwnerList());
  TListBox* list = FForm->ListBox1;
  // The folder must be shown first, as the rows searched are those of its list. The entry is
  // matched by pointer, not by its text; if no row has it, the selection is not touched here.
  for (int row = 0; row < list->Count(); ++row) {
    if (list->Objects(row) == file) {
      list->SetItemIndex(row);
      break;
    }
  }
  list->setFocus();
}

void TLargestFilesDialog::ContextMenu(const QPoint& at) {
  TDirectoryData* file = FileAt(Files->itemAt(at));
  // The menu is owned here and deleted on return; a null one means there is nothing to offer at
  // this place.
  const std::unique_ptr<QMenu> menu = FForm->EntryActions->MenuFor(file, this);
  if (!menu) return;
  // The position is relative to the viewport, not to the table with its header. exec returns after
  // the menu has closed, so the check below sees what the chosen action did.
  menu->exec(Files->viewport()->mapToGlobal(at));
  // A move to the trash took the file out of the tree.
  if (file && EntryLine(*file).empty()) Fill();
}

// ---- File types ----

TFileTypesDialog::TFileTypesDialog(TMainForm* form) : QDialog(form), FForm(form) {
  setObjectName(QStringLiteral("FileTypesDialog"));
  setWindowTitle(tr("File Types"));
  Heading = new QLabel(this);
  Kinds = NewTable(this, {tr("Type"), tr("Files"), tr("Size")});
  Kinds->setObjectName(QStringLiteral("Kinds"));
  Chart = new TPieChart(this);
  Chart->setObjectName(QStringLiteral("TypesChart"));
  Chart->setMinimumSize(220, 220);
  static constexpr TColor kColours[6] = {14737663, 14745599, 14745568,
                                         16777184, 16769248, 16769279};
  // The chart counts its colours from 1 and the array from 0: colour 1 is kColours[0], colour 6 is
  // kColours[5].
  for (int n = 1; n <= 6; ++n) Chart->SetColour(n, kColours[n - 1]);
  auto* row = new QHBoxLayout;
  row->addWidget(Kinds, 3);
  row->addWidget(Chart, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Heading);
  layout->addLayout(row);
  layout->addWidget(CloseButton(this));
  resize(720, 420);
  Fill();
}

void TFileTypesDialog::Fill() {
  Kinds->clear();
  // Cleared before the folder is checked, so that table and chart are both empty when there is
  // none.
  Chart->Clear();
  const TDirectoryList* folder = FForm->CurrentList();
  if (!folder) return;
  const TSpaceDisplay display = FForm->SpaceDisplay();
  const TSizeUnits units = FForm->SizeUnits();
  Heading->setText(
      tr("The files below %1 by type, %2 size in %3:")
          .arg(DisplayText(EscapedText(folder->Path())), DisplayName(display), UnitName(units)));
  QList<QTreeWidgetItem*> items;
  TStringList lines;
  // One pass makes both the rows and the chart's lines, so the two agree in order, in name and in
  // the number as formatted for the chosen unit.
  for (const TFileKind& kind : FileKinds(*folder, display)) {
    const std::string number = FormatSizeNumber(kind.Size, units);
    const std::string name = EscapedText(KindText(kind.Kind));
    auto* item = new QTreeWidgetItem;
    item->setText(0, DisplayText(name));
    item->setText(1, QString::number(kind.Files));
    item->setText(2, QString::fromStdString(number));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    items.append(item);
    // The chart's slices, as the main chart's lines: the number, three blanks, the label.
    lines.Add(number + "   " + name);
  }
  Kinds->addTopLevelItems(items);
  // Only the two number columns are fitted to their content; the type column keeps its width.
  for (int c = 1; c < 3; ++c) Kinds->resizeColumnToContents(c);
  Chart->SetValues(lines);
}
