#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A status bar of text panels side by side, each in a sunken frame; the last panel runs
// to the right edge. Setting a text only stores it and asks for a repaint, so that the
// scan can report every folder without laying anything out. A text wider than its panel
// is clipped at the right, elided in the middle, or elided in the middle of its start
// with its end kept whole, as it was set.
class TStatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit TStatusBar(QWidget* parent = nullptr);

  // Replaces the panels by ones of these widths (texts empty).
  void SetPanelWidths(std::vector<int> widths);
  int PanelCount() const { return static_cast<int>(FPanels.size()); }
  QString PanelText(int i) const;
  // A text clipped at the right when it is too wide.
  void SetPanelText(int i, const QString& text);
  // A text whose last `wholeEnd` characters are always shown whole: when it is too wide,
  // the middle of what comes before them is elided.
  void SetPanelText(int i, const QString& text, qsizetype wholeEnd);
  // A text in UTF-8 bytes (what is not UTF-8 shows as replacement characters), of any
  // length, elided in the middle when it is too wide: only as much of its start and of its
  // end as the panel could ever show is kept, so that the cost does not grow with the text.
  void SetPanelUtf8(int i, std::string_view text);
  // The text as the panel shows it: elided to the panel's width as it was set; a text
  // that is clipped is given whole.
  QString PanelShownText(int i) const;
  // The panel's area in the bar's coordinates.
  QRect PanelRect(int i) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class TFit : std::uint8_t { Clip, ElideMiddle, KeepEnd };
  struct TStatusPanel {
    int Width;
    QString Text;
    TFit Fit = TFit::Clip;
    qsizetype WholeEnd = 0;  // with KeepEnd: the characters at the end always shown
    // A text set as bytes: its start and its end, with an ellipsis between them when the
    // middle was left out; converted when read.
    bool FromBytes = false;
    std::string Head, Tail;
  };
  QRect TextArea(int i) const;
  std::vector<TStatusPanel> FPanels;
};
