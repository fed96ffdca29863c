/*
 * Gives the main form's list and chart their tool tips, context menu and keys, and carries out
 * what the user picks for an entry. The event filter sees events before the widgets do, turns a
 * position or the selected row into an entry, and hands it to the tip or to the menu, whose
 * actions call back into this object. While a comparison is shown no entry is found, so tips and
 * menus stay away. Opening, showing and trashing go through replaceable function members that the
 * constructor fills with defaults. Entries are plain pointers into the scanned tree, so the tree
 * must outlive their use.
 */
#include "EntryActions.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QToolTip>
#include <cerrno>
#include <cstring>

#include "Application.h"
#include "EntryText.h"
#include "Logomain.h"
#include "Trash.h"

namespace {

// FileUrl's text is already percent-encoded, so it is parsed as such; encoding it again would turn
// each "%" into "%25".
QUrl UrlOf(const std::string& path) {
  return QUrl::fromEncoded(QByteArray::fromStdString(FileUrl(path)));
}

// Null gives false, so callers test for null themselves.
bool IsDotDot(const TDirectoryData* entry) {
  return entry && EntryLine(*entry) == "..";
}

// The folder that holds the entry.
std::string FolderOf(const TDirectoryData& entry) {
  // The entry must have an owner list. "/usr/" becomes "/usr", while "/" keeps its only character.
  std::string folder = entry.OwnerList()->Path();
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

// Reports through `done` whether a file manager took the request: before returning when there is
// no session bus, otherwise later from the event loop, after a reply, an error or ten seconds
// without an answer. If `context` is destroyed first, the watcher goes with it and `done` is not
// called.
void DefaultShowItems(QObject* context, const QStringList& uris, std::function<void(bool)> done) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    done(false);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"),
      QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // The second argument is the startup id, which may be empty.
  call << uris << QString();
  // Asynchronous: a file manager that is being started must not freeze the window.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                   [watcher, done = std::move(done)] {
                     // The watcher is still emitting its signal here, and the next line still
                     // reads it, so its deletion has to wait for the event loop.
                     watcher->deleteLater();
                     done(!watcher->isError());
                   });
}

// A path or name as a message box shows it: every byte readable, nothing that breaks the
// line or turns the text around.
QString Shown(std::string_view bytes) {
  return DisplayText(EscapedText(bytes));
}

QString ErrorText(int error) {
  return DisplayText(std::strerror(error));
}

// Why a move to the trash did not happen; `asked`: after the user said yes.
QString TrashFaultText(const TTrashResult& result, bool asked) {
  // Only the move that failed leaves the switch, to be explained by the system's error text; the
  // other faults have wording of their own.
  switch (result.Fault) {
    case TTrashFault::None:
      return {};
    case TTrashFault::Gone:
      return QObject::tr("It is no longer there.");
    case TTrashFault::Changed:
      return asked ? QObject::tr("It has changed since you were asked; nothing was moved.")
                   : QObject::tr("It has changed since the scan; scan again first.");
    case TTrashFault::NoTrash:
      if (result.Where.empty()) return QObject::tr("There is no home folder to hold the trash.");
      return QObject::tr("The trash \"%1\" cannot be used: %2.")
          .arg(Shown(result.Where), ErrorText(result.Error));
    case TTrashFault::OtherDevice:
      return QObject::tr(
                 "The trash \"%1\" is on another file system: it would have to be copied "
                 "there, and Trellan only moves.")
          .arg(Shown(result.Where));
    case TTrashFault::HoldsTrash:
      return QObject::tr("It holds the trash \"%1\".").arg(Shown(result.Where));
    case TTrashFault::MoveFailed:
      break;
  }
  return ErrorText(result.Error);
}

// Runs after the question was answered, hence `true`: a change found now is told as one since the
// asking. An empty text means the item was moved.
QString DefaultTrash(TTrashItem& item) {
  return TrashFaultText(item.MoveToTrash(), true);
}

}  // namespace

// The filter sits on the list and on its viewport because mouse events arrive at the viewport and
// keys at the list. The widget pointers are copied so that eventFilter can compare them without
// reaching through the form, which may be half destroyed by then.
TEntryActions::TEntryActions(TMainForm* form) : QObject(form), FForm(form) {
  setObjectName(QStringLiteral("EntryActions"));
  OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  ShowItems = [this](const QStringList& uris, std::function<void(bool)> done) {
    DefaultShowItems(this, uris, std::move(done));
  };
  Trash = DefaultTrash;
  FList = FForm->ListBox1;
  FViewport = FList->viewport();
  FChart = FForm->PieChart1;
  FList->installEventFilter(this);
  FViewport->installEventFilter(this);
  FChart->installEventFilter(this);
}

// `at` is in the viewport's coordinates; below the last line there is no valid index and so no
// entry.
TDirectoryData* TEntryActions::ListEntryAt(QPoint at) const {
  // A comparison's lines are not entries of one tree.
  if (FForm->Comparison()) return nullptr;
  const QModelIndex index = FForm->ListBox1->indexAt(at);
  if (!index.isValid()) return nullptr;
  return static_cast<TDirectoryData*>(FForm->ListBox1->Objects(index.row()));
}

// Finds the slice from the same values, total and size the chart holds; a negative line means the
// point is on none.
TDirectoryData* TEntryActions::ChartEntryAt(QPoint at) const {
  if (FForm->Comparison()) return nullptr;
  const TPieChart* chart = FForm->PieChart1;
  const int line =
      PickLine(chart->Values(), chart->Total(), chart->Width(), chart->Height(), at.x(), at.y());
  if (line < 0) return nullptr;
  return static_cast<TDirectoryData*>(chart->Values().Pair(line)->source_object);
}

// An empty text means no tip, and eventFilter then hides the one on show.
QString TEntryActions::TipFor(TDirectoryData* entry) const {
  if (!entry || IsDotDot(entry) || !entry->OwnerList()) return {};
  return DisplayText(
      EntryTip(*entry, *entry->OwnerList(), FForm->SpaceDisplay(), LocaleThousandsSeparator()));
}

// Null means there is nothing to offer, as for ".." or an entry without a path. The actions keep
// the bare entry pointer, so the menu must not outlive the tree. Each runs inside Guarded, because
// an exception may not pass through Qt's signal delivery.
std::unique_ptr<QMenu> TEntryActions::MenuFor(TDirectoryData* entry, QWidget* parent) {
  if (!entry || IsDotDot(entry)) return nullptr;
  const std::string path = EntryPath(*entry);
  if (path.empty()) return nullptr;
  auto menu = std::make_unique<QMenu>(parent);
  menu->setObjectName(QStringLiteral("EntryMenu"));
  // What is not on this machine (any more) can be neither opened nor shown.
  if (Exists(path)) {
    menu->addAction(tr("&Open"), this, [this, entry] { Guarded([&] { Open(entry); }); });
    menu->addAction(tr("Show in &File Manager"), this,
                    [this, entry] { Guarded([&] { ShowInFileManager(entry); }); });
  }
  menu->addAction(tr("&Copy Path"), this, [this, entry] { Guarded([&] { CopyPath(entry); }); });
  // An imported tree may name another machine's files, whatever this one has there.
  if (!FForm->Scanning() && FForm->ImportFile().empty()) {
    menu->addSeparator();
    menu->addAction(tr("Move to &Trash..."), this,
                    [this, entry] { Guarded([&] { MoveToTrash(entry); }); });
  }
  return menu;
}

// exec returns once the menu has closed, and only then is the menu deleted.
void TEntryActions::PopUp(TDirectoryData* entry, QPoint global, QWidget* parent) {
  const std::unique_ptr<QMenu> menu = MenuFor(entry, parent);
  if (menu) menu->exec(global);
}

// An entry with a list of its own is shown in the main form; any other goes to the desktop's
// application for it.
void TEntryActions::Open(TDirectoryData* entry) {
  if (!entry) return;
  if (entry->SubList()) {
    FForm->OpenEntry(entry);  // as a double-click does
    return;
  }
  const std::string path = EntryPath(*entry);
  if (!path.empty() && !OpenUrl(UrlOf(path)))
    Warn("OpenFailed", tr("\"%1\" could not be opened.").arg(Shown(path)),
         tr("No application took it."));
}

void TEntryActions::ShowInFileManager(TDirectoryData* entry) {
  if (!entry) return;
  const std::string path = EntryPath(*entry);
  if (path.empty()) return;
  const std::string folder = FolderOf(*entry);
  // The answer may come after this method has returned, so the callback holds a copy of the
  // folder's path rather than the entry. When no file manager answers, the containing folder is
  // opened instead, without the entry being selected.
  ShowItems({QString::fromLatin1(FileUrl(path))}, [this, folder](bool answered) {
    if (!answered && !OpenUrl(UrlOf(folder)))
      Warn("ShowFailed", tr("The folder \"%1\" could not be shown.").arg(Shown(folder)),
           tr("Neither a file manager nor any other application took it."));
  });
}

void TEntryActions::CopyPath(TDirectoryData* entry) {
  if (!entry) return;
  const std::string path = EntryPath(*entry);
  if (path.empty()) return;
  // Two forms of one path: the text shows replacement characters for bytes that are not UTF-8,
  // while the URI list carries them percent-encoded and so loses none. Lines of a URI list end in
  // CR LF.
  auto* data = new QMimeData;
  data->setText(DisplayText(path));
  data->setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(FileUrl(path) + "\r\n"));
  QApplication::clipboard()->setMimeData(data);  // the clipboard takes it
}

// Compares what the item holds now with what the scan recorded; empty means they agree. A file
// scanned at 4096 bytes and now 5000 is refused if it has one link, but with two links its size is
// not compared. A folder is checked only for still being a folder, not for its contents.
QString TEntryActions::Unchanged(const TDirectoryData& entry, const TTrashItem& item) const {
  if (!item.Status().Ok()) return TrashFaultText(item.Status(), false);
  const struct stat& st = item.Seen();
  const bool folder = S_ISDIR(st.st_mode);
  // A hard link's later names were counted with no size; their size says nothing.
  const bool sizeChanged = !folder && st.st_nlink <= 1 && st.st_size != entry.Nominal();
  if (folder != (entry.SubList() != nullptr) || sizeChanged)
    return tr("It has changed since the scan; scan again first.");
  return {};
}

void TEntryActions::Warn(const char* objectName, const QString& what, const QString& reason) {
  QMessageBox box(QMessageBox::Warning, ApplicationTitle, what + QStringLiteral("\n\n") + reason,
                  QMessageBox::Ok, FForm);
  box.setObjectName(QString::fromLatin1(objectName));
  box.exec();
}

// The order matters: the item is taken hold of, compared with the scan, asked about, and only then
// moved. The entry leaves the tree last, so a refusal or failure at any step leaves the display as
// it was.
void TEntryActions::MoveToTrash(TDirectoryData* entry) {
  if (!entry || IsDotDot(entry) || FForm->Scanning() || !FForm->ImportFile().empty()) return;
  const std::string path = EntryPath(*entry);
  if (path.empty()) return;
  const QString failed = tr("\"%1\" could not be moved to the trash.").arg(Shown(path));
  // Held from here on: what moves is what the user is asked about, or nothing.
  TTrashItem item(path);
  if (const QString reason = Unchanged(*entry, item); !reason.isEmpty()) {
    Warn("TrashFailed", failed, reason);
    return;
  }
  QMessageBox box(QMessageBox::Question, ApplicationTitle,
                  DisplayText(TrashQuestion(*entry, FForm->SpaceDisplay(), FForm->SizeUnits(),
                                            LocaleThousandsSeparator())),
                  QMessageBox::NoButton, FForm);
  box.setObjectName(QStringLiteral("TrashQuestion"));
  QPushButton* move = box.addButton(tr("Move to Trash"), QMessageBox::AcceptRole);
  move->setObjectName(QStringLiteral("MoveButton"));
  // Cancel is the default, so that a stray Enter moves nothing.
  box.setDefaultButton(box.addButton(QMessageBox::Cancel));
  box.exec();
  // Closing the box in any other way than by the move button counts as no. Scanning is asked again
  // because the box runs an event loop in which a scan can start.
  if (box.clickedButton() != move || FForm->Scanning()) return;

  if (const QString reason = Trash(item); !reason.isEmpty()) {
    Warn("TrashFailed", failed, reason);
    return;
  }
  EntryTrashed(entry);
}

// The row is read before the list is shown anew, and selected again afterwards, so that the
// selection lands on the entry that followed. With the last of five lines removed, row 4 becomes
// min(4, 3) = 3; an emptied list gets no selection.
void TEntryActions::EntryTrashed(TDirectoryData* entry) {
  TListBox* list = FForm->ListBox1;
  const int row = list->ItemIndex();
  if (!RemoveEntry(*entry)) return;
  FForm->ShowDirectory(FForm->CurrentList());
  if (row >= 0 && list->Count() > 0) list->SetItemIndex(std::min(row, list->Count() - 1));
}

// Returning true keeps the event from the widget; whatever is not handled goes on to the base
// class.
bool TEntryActions::eventFilter(QObject* watched, QEvent* event) {
  // The widgets send events while they are being destroyed too: only the pointers are
  // compared until the event proves to be one of ours.
  const QEvent::Type type = event->type();
  if (type != QEvent::ToolTip && type != QEvent::ContextMenu && type != QEvent::KeyPress)
    return QObject::eventFilter(watched, event);
  TListBox* list = FList;
  TPieChart* chart = FChart;
  const bool onList = watched == FList || watched == FViewport;

  // Only the viewport is taken for the list here, because the position is used as it stands, in
  // the watched widget's coordinates.
  if (event->type() == QEvent::ToolTip && (watched == FViewport || watched == chart)) {
    auto* help = static_cast<QHelpEvent*>(event);
    TDirectoryData* entry = watched == chart ? ChartEntryAt(help->pos()) : ListEntryAt(help->pos());
    const QString tip = TipFor(entry);
    if (tip.isEmpty()) {
      QToolTip::hideText();
    } else {
      // Plain text, whatever the name holds: a name may look like markup.
      const QString html = QStringLiteral("<p style='white-space:pre'>%1</p>")
                               .arg(tip.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")));
      // The tip goes away when the pointer leaves this line's rectangle; the chart's empty
      // rectangle sets no such bound.
      const QRect area = watched == chart ? QRect() : list->visualRect(list->indexAt(help->pos()));
      QToolTip::showText(help->globalPos(), html, static_cast<QWidget*>(watched), area);
    }
    return true;
  }

  if (event->type() == QEvent::ContextMenu && (onList || watched == chart)) {
    auto* e = static_cast<QContextMenuEvent*>(event);
    Guarded([&] {
      if (watched == chart) {
        PopUp(ChartEntryAt(e->pos()), e->globalPos(), chart);
      } else if (e->reason() == QContextMenuEvent::Mouse) {
        // The event may have come to the list or to its viewport, and indexAt wants viewport
        // coordinates; for the viewport itself the mapping changes nothing.
        const QPoint at = list->viewport()->mapFrom(static_cast<QWidget*>(watched), e->pos());
        PopUp(ListEntryAt(at), e->globalPos(), list);
      } else {
        // A menu asked for by key belongs to the selected line, wherever the pointer is, and opens
        // at that line's centre. The return below leaves only the lambda, so the event is still
        // consumed.
        const int row = list->ItemIndex();
        if (row < 0 || FForm->Comparison()) return;
        const QRect line = list->visualRect(list->model()->index(row, 0));
        PopUp(static_cast<TDirectoryData*>(list->Objects(row)),
              list->viewport()->mapToGlobal(line.center()), list);
      }
    });
    return true;
  }

  if (event->type() == QEvent::KeyPress && watched == list) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Enter on the keypad carries the keypad modifier; without dropping it, the test for no
    // modifiers would fail.
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
      // Tabbing into the list gives a line the focus frame but selects none; Enter opens the
      // line the user sees framed.
      if (list->ItemIndex() < 0 && list->currentIndex().isValid()) {
        list->SetItemIndex(list->currentIndex().row());
      }
      FForm->ListBox1DblClick();
      return true;
    }
    if ((key->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
        (key->key() == Qt::Key_Up && mods == Qt::AltModifier)) {
      // The key is consumed even when there is no way up, so the list does not act on it.
      if (FForm->btnUp->isEnabled()) FForm->btnUpClick();
      return true;
    }
    if ((key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier) ||
        (key->key() == Qt::Key_Menu && mods == Qt::NoModifier)) {
      // Goes back through this filter as a keyboard request, which takes its place from the
      // selected line and reads neither of the positions given here.
      QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
      return eventFilter(list, &menu);
    }
  }
  return QObject::eventFilter(watched, event);
}
