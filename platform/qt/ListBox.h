#pragma once

#include <QListView>

#include "StringList.h"

class TListBoxModel;

// A list box of text lines with attached objects: a list view over a plain model (no
// item widget per line), so that 100,000 lines load fast. Not sorted: items appear in
// the order appended. It owns neither the objects nor anything they refer to.
class TListBox : public QListView {
  Q_OBJECT
 public:
  explicit TListBox(QWidget* parent = nullptr);
  ~TListBox() override;

  int Count() const;
  std::string_view Strings(int i) const;
  TObject* Objects(int i) const;
  // The selected line, -1 when none.
  int ItemIndex() const;
  void SetItemIndex(int i);

  // Empties all items.
  void Clear();
  // Appends an item; batch many with BeginUpdate/EndUpdate.
  void AddObject(std::string_view text, TObject* object);
  void BeginUpdate();
  void EndUpdate();

 signals:
  // A left-button double-click on the list (the Delphi OnDblClick).
  void DblClick();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TListBoxModel* FModel;  // owned by this widget (Qt parent)
};
