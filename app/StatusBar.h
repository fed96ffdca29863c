#pragma once

#include <QString>
#include <QWidget>
#include <vector>

// A status bar of text panels side by side, each in a sunken frame; the last panel runs
// to the right edge. Setting a text only stores it and asks for a repaint, so that the
// scan can report every folder without laying anything out.
class TStatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);

  // Replaces the panels by ones of these widths (texts empty).
  void SetPanelWidths(std::vector<int> widths);
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  QString PanelText(int i) const;
  void SetPanelText(int i, const QString& text);
  // The panel's area in the bar's coordinates.
  QRect PanelRect(int i) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TStatusPanel {
    int Width;
    QString Text;
  };
  std::vector<TStatusPanel> FPanels;
};
