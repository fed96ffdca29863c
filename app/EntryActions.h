#pragma once

// What the window does with one entry of the folder shown: the context menu of a list
// line or a slice (open, show in the file manager, copy the path, move to the trash), the
// list's keys, and the tooltips of lines and slices.

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

class QMenu;
class QWidget;
class TMainForm;
class TDirectoryData;
class TTrashItem;

class TEntryActions : public QObject {
  Q_OBJECT
 public:
  // Watches the form's list and chart. Owned by the form (its Qt parent).
  explicit TEntryActions(TMainForm* form);

  // The entry of a list line or a slice under a point (list viewport / chart
  // coordinates); nil where there is none.
  TDirectoryData* ListEntryAt(QPoint at) const;
  TDirectoryData* ChartEntryAt(QPoint at) const;
  // The entry's context menu; nil for ".." and for no entry. The caller owns it.
  std::unique_ptr<QMenu> MenuFor(TDirectoryData* entry, QWidget* parent);
  // The tooltip text of an entry of the folder shown; empty for ".." and for none.
  QString TipFor(TDirectoryData* entry) const;

  // The menu's commands.
  void Open(TDirectoryData* entry);
  void ShowInFileManager(TDirectoryData* entry);
  void CopyPath(TDirectoryData* entry);
  // Asks first; on success the tree loses the entry and the folder is shown again.
  void MoveToTrash(TDirectoryData* entry);
  // The tree and the view after `entry` went to the trash.
  void EntryTrashed(TDirectoryData* entry);

  // Where the desktop is reached; tests put their own in.
  // Opens a URL in its default application (QDesktopServices::openUrl).
  std::function<bool(const QUrl& url)> OpenUrl;
  // Asks the file manager to show `uris` selected; calls `done` with whether it answered
  // (org.freedesktop.FileManager1.ShowItems on the session bus).
  std::function<void(const QStringList& uris, std::function<void(bool)> done)> ShowItems;
  // Moves the entry held to the trash; empty on success, else the reason
  // (TTrashItem::MoveToTrash).
  std::function<QString(TTrashItem& item)> Trash;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Pops up the entry's menu at a global position; does nothing without one.
  void PopUp(TDirectoryData* entry, QPoint global, QWidget* parent);
  // Why `entry` cannot go to the trash as the scan saw it (gone, or changed), `item`
  // being what is there now; empty when it can.
  QString Unchanged(const TDirectoryData& entry, const TTrashItem& item) const;
  // A warning that names the entry at `path`: "`what`" and the reason below.
  void Warn(const char* objectName, const QString& what, const QString& reason);

  TMainForm* FForm;  // not owned: the form owns this
  // The watched widgets, all the form's.
  class TListBox* FList = nullptr;
  QWidget* FViewport = nullptr;
  class TPieChart* FChart = nullptr;
};
