/*
 * Shows a list of lines through a model that separates what is stored from what the view knows.
 * Append stores a line at once, but the view sees only the first FShown rows until Publish
 * announces the rest, either straight away or at the outermost EndUpdate. Count, Strings and
 * Objects read the store, so inside a batch they already include lines that the view and
 * SetItemIndex do not.
 */
#include "ListBox.h"

#include <QAbstractListModel>
#include <QMouseEvent>

#include "PainterCanvas.h"

// The items, and how many of them the view has been told about: lines appended inside
// BeginUpdate/EndUpdate reach the view in one insertion.
class TListBoxModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : FShown; }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= FShown) return {};
    return ToQString(FItems.Strings(index.row()));
  }

  void Append(std::string_view text, TObject* object) {
    FItems.AddObject(text, object);
    if (FUpdating == 0) Publish();
  }

  void Publish() {
    if (FItems.Count() == FShown) return;
    // The range includes its last row: with 3 rows shown and 5 stored it is 3 to 4. With nothing
    // new it would run backwards, hence the return above.
    beginInsertRows({}, FShown, FItems.Count() - 1);
    FShown = FItems.Count();
    endInsertRows();
  }

  void Empty() {
    // FUpdating is kept, so clearing inside a batch does not end it.
    beginResetModel();
    FItems.Clear();
    FShown = 0;
    endResetModel();
  }

  TStringList FItems;
  int FShown = 0;
  int FUpdating = 0;
};

TListBox::TListBox(QWidget* parent) : QListView(parent), FModel(new TListBoxModel(this)) {
  setModel(FModel);
  // One row height for all: the view lays out 100,000 rows without measuring each.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

TListBox::~TListBox() = default;

int TListBox::Count() const {
  return FModel->FItems.Count();
}

std::string_view TListBox::Strings(int i) const {
  return FModel->FItems.Strings(i);
}

TObject* TListBox::Objects(int i) const {
  return FModel->FItems.Objects(i);
}

int TListBox::ItemIndex() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void TListBox::SetItemIndex(int i) {
  if (i < 0 || i >= FModel->FShown) {
    clearSelection();
    setCurrentIndex(QModelIndex());
    return;
  }
  const QModelIndex index = FModel->index(i);
  setCurrentIndex(index);
  scrollTo(index);
}

void TListBox::Clear() {
  FModel->Empty();
}

void TListBox::AddObject(std::string_view text, TObject* object) {
  FModel->Append(text, object);
}

void TListBox::BeginUpdate() {
  ++FModel->FUpdating;
}

void TListBox::EndUpdate() {
  // A call without a matching BeginUpdate does nothing.
  if (FModel->FUpdating > 0 && --FModel->FUpdating == 0) FModel->Publish();
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  // Also emitted when no item lies under the pointer.
  if (event->button() == Qt::LeftButton) emit DblClick();
}
