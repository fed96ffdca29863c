/*
 * Presents a TStatusBar to assistive technology as a bar with one child per panel, and limits how
 * often changes are announced. The factory makes the bar's interface, which creates the panel
 * interfaces when they are asked for and keeps their ids. AnnouncePanelText hands a change to
 * TPanelAnnouncer, which sends a NameChanged event at once or after a delay. The event carries no
 * text: a panel's text is read from the bar when asked for, so a delayed event still leads to the
 * newest one.
 */
#include "StatusBarAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "StatusBar.h"

namespace {

// A panel is neither a widget nor a QObject, so it is known by its bar and its index. The QPointer
// turns null when the bar is destroyed, and isValid also fails once the bar has too few panels for
// the index; text and rect then return empty values.
class TPanelAccessible : public QAccessibleInterface {
 public:
  TPanelAccessible(TStatusBar* bar, int panel) : FBar(bar), FPanel(panel) {}

  bool isValid() const override { return FBar && FPanel < FBar->PanelCount(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return FBar ? FBar->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(FBar.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    if (!isValid() || t != QAccessible::Name) return {};
    return FBar->PanelText(FPanel);
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = FBar->PanelRect(FPanel);
    return QRect(FBar->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    s.invisible = !isValid() || !FBar->isVisible();
    return s;
  }

 private:
  QPointer<TStatusBar> FBar;
  int FPanel;
};

class TStatusBarAccessible : public QAccessibleWidget {
 public:
  explicit TStatusBarAccessible(TStatusBar* bar) : QAccessibleWidget(bar, QAccessible::StatusBar) {}
  // Registered interfaces stay in Qt's cache until they are deleted by id, so the bar's interface
  // removes those it registered.
  ~TStatusBarAccessible() override {
    for (QAccessible::Id id : FPanels)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return Bar()->PanelCount(); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // The list grows but does not shrink: after a cut in panels the surplus ids are out of reach
    // through the range check above, and go with the destructor.
    if (FPanels.size() < static_cast<std::size_t>(childCount()))
      FPanels.resize(static_cast<std::size_t>(childCount()), 0);
    QAccessible::Id& id = FPanels[static_cast<std::size_t>(index)];
    // Registered once and then found by id, so a panel keeps the same interface and indexOfChild
    // can compare pointers.
    if (!id) id = QAccessible::registerAccessibleInterface(new TPanelAccessible(Bar(), index));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (std::size_t i = 0; i < FPanels.size(); ++i)
      if (FPanels[i] && QAccessible::accessibleInterface(FPanels[i]) == child)
        return static_cast<int>(i);
    return -1;
  }
  // The point is in screen coordinates. One in the gap between two panels, or above them, belongs
  // to no child.
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint at = Bar()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i)
      if (Bar()->PanelRect(i).contains(at)) return child(i);
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    QString s = QAccessibleWidget::text(t);
    if (t == QAccessible::Name && s.isEmpty()) s = QStringLiteral("Status bar");
    return s;
  }

 private:
  TStatusBar* Bar() const { return static_cast<TStatusBar*>(widget()); }
  mutable std::vector<QAccessible::Id> FPanels;  // 0: not asked for yet
};

// A bar's pace of announcements: a child of the bar, made on the first change while a
// reader listens.
class TPanelAnnouncer : public QObject {
 public:
  static constexpr int kInterval = 250;  // ms between two announcements of one panel

  explicit TPanelAnnouncer(TStatusBar* bar) : QObject(bar), FBar(bar) {
    setObjectName(QStringLiteral("PanelAnnouncer"));
  }

  // The first change of a panel is announced at once, and later ones at most every kInterval.
  // Changes at 0, 100 and 180 ms give one event at 0 and one at about 250: the second change
  // starts a timer of 150 ms, and the third finds it waiting.
  void Changed(int panel) {
    if (panel < 0) return;
    const auto i = static_cast<std::size_t>(panel);
    if (FPanels.size() <= i) FPanels.resize(i + 1);
    TPending& p = FPanels[i];
    if (!p.Last.isValid() || p.Last.hasExpired(kInterval)) {
      Announce(panel);
      return;
    }
    if (p.Waiting) return;
    p.Waiting = true;
    // The interval may run out between the check above and this reading, so the delay is kept from
    // going negative. With this object as the context, the timer's call is dropped if the bar and
    // its announcer are destroyed first.
    QTimer::singleShot(static_cast<int>(std::max<qint64>(0, kInterval - p.Last.elapsed())), this,
                       [this, panel] {
                         // Looked up again by index, because a resize for another panel may have
                         // moved the elements since.
                         FPanels[static_cast<std::size_t>(panel)].Waiting = false;
                         Announce(panel);
                       });
  }

 private:
  struct TPending {
    QElapsedTimer Last;
    bool Waiting = false;
  };
  void Announce(int panel) {
    FPanels[static_cast<std::size_t>(panel)].Last.start();
    // Both can have changed during the delay: the reader may have gone, or the bar may have been
    // given fewer panels.
    if (!QAccessible::isActive() || panel >= FBar->PanelCount()) return;
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(FBar);
    QAccessibleInterface* child = bar ? bar->child(panel) : nullptr;
    if (!child) return;
    QAccessibleEvent event(child, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }

  TStatusBar* FBar;  // the parent
  std::vector<TPending> FPanels;
};

}  // namespace

// Qt tries its factories by class name; nullptr leaves the object to the others.
QAccessibleInterface* StatusBarAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TStatusBar") && object && object->isWidgetType())
    return new TStatusBarAccessible(static_cast<TStatusBar*>(object));
  return nullptr;
}

void AnnouncePanelText(TStatusBar* bar, int panel) {
  // With no reader active, a change costs only this test: no announcer is made and no timer
  // started.
  if (!QAccessible::isActive()) return;
  auto* announcer = bar->findChild<TPanelAnnouncer*>(QString(), Qt::FindDirectChildrenOnly);
  if (!announcer) announcer = new TPanelAnnouncer(bar);
  announcer->Changed(panel);
}
