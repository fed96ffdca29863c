/*
 * Stores one text per panel and paints the row of sunken frames. The setters keep the text with
 * its way of fitting, ask for a repaint of that panel's rectangle and pass the change to
 * AnnouncePanelText. paintEvent later takes the fitted text from PanelShownText, so fonts are
 * measured when painting and not on every change. PanelRect is the geometry that painting, fitting
 * and the limit in SetPanelUtf8 share.
 */
#include "StatusBar.h"

#include <QAccessible>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "Application.h"
#include "StatusBarAccessible.h"

namespace {

// Bytes of the form 10xxxxxx continue a UTF-8 character; counting the other bytes therefore counts
// characters.
bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {
  static const bool accessible = (QAccessible::installFactory(StatusBarAccessibleFactory), true);
  (void)accessible;
}

void TStatusBar::SetPanelWidths(std::vector<int> widths) {
  FPanels.clear();
  for (int w : widths) FPanels.push_back({w, QString(), TFit::Clip, 0, false, {}, {}});
  update();
}

QString TStatusBar::PanelText(int i) const {
  if (i < 0 || i >= PanelCount()) return {};
  const auto& panel = FPanels[static_cast<std::size_t>(i)];
  if (!panel.FromBytes) return panel.Text;
  if (panel.Tail.empty()) return DisplayText(panel.Head);
  return DisplayText(panel.Head) + QChar(0x2026) + DisplayText(panel.Tail);
}

void TStatusBar::SetPanelText(int i, const QString& text) {
  SetPanelText(i, text, -1);
}

void TStatusBar::SetPanelText(int i, const QString& text, qsizetype wholeEnd) {
  if (i < 0 || i >= PanelCount()) return;
  auto& panel = FPanels[static_cast<std::size_t>(i)];
  // The sign must be read before the clamp below turns -1 into 0: after it, a clipped text and one
  // with an end of no characters look alike.
  const TFit fit = wholeEnd < 0 ? TFit::Clip : TFit::KeepEnd;
  wholeEnd = std::clamp<qsizetype>(wholeEnd, 0, text.size());
  // The same text set again in the same way costs neither a repaint nor an announcement.
  if (!panel.FromBytes && panel.Fit == fit && panel.WholeEnd == wholeEnd && panel.Text == text)
    return;
  panel.Fit = fit;
  panel.WholeEnd = wholeEnd;
  panel.FromBytes = false;
  panel.Head.clear();
  panel.Tail.clear();
  panel.Text = text;
  update(PanelRect(i));
  AnnouncePanelText(this, i);
}

void TStatusBar::SetPanelUtf8(int i, std::string_view text) {
  if (i < 0 || i >= PanelCount()) return;
  auto& panel = FPanels[static_cast<std::size_t>(i)];
  // Every character takes at least a pixel, so a panel never shows more characters than
  // it is wide, from either end.
  const std::size_t keep = static_cast<std::size_t>(std::max(TextArea(i).width(), 128));
  std::size_t head = 0;
  // Stops at the first byte of character keep + 1, so no character is cut: with keep at 128, 300
  // ASCII bytes give a head of 128.
  for (std::size_t chars = 0; head < text.size(); ++head) {
    if (!IsContinuationByte(text[head]) && chars++ == keep) break;
  }
  std::size_t tail = text.size();
  // Counts back from the end but not past head. Of those 300 bytes the tail starts at 172, leaving
  // out 44; of 200 bytes it meets head at 128, and the text is kept whole.
  for (std::size_t chars = 0; tail > head && chars < keep;) {
    if (!IsContinuationByte(text[--tail])) ++chars;
  }
  panel.Fit = TFit::ElideMiddle;
  panel.WholeEnd = 0;
  panel.FromBytes = true;
  panel.Text.clear();
  panel.Head.assign(text.substr(0, head));
  panel.Tail.assign(text.substr(tail));
  if (tail == head) {  // nothing left out
    panel.Head += panel.Tail;
    panel.Tail.clear();
  }
  update(PanelRect(i));
  AnnouncePanelText(this, i);
}

QString TStatusBar::PanelShownText(int i) const {
  if (i < 0 || i >= PanelCount()) return {};
  const auto& panel = FPanels[static_cast<std::size_t>(i)];
  const QString text = PanelText(i);
  const QFontMetrics metrics = fontMetrics();
  const int width = TextArea(i).width();
  switch (panel.Fit) {
    case TFit::Clip:
      return text;
    case TFit::ElideMiddle:
      return metrics.elidedText(text, Qt::ElideMiddle, width);
    case TFit::KeepEnd:
      break;
  }
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString end = text.right(panel.WholeEnd);
  const QString start = text.left(text.size() - panel.WholeEnd);
  // The two parts are measured apart; where they do not fit together, the start gives way.
  for (int room = width - metrics.horizontalAdvance(end); room > 0; --room) {
    const QString head = metrics.elidedText(start, Qt::ElideMiddle, room);
    // An empty head for a start that has characters means there is no room even for a mark of the
    // elision; the loop ends so that the fallback can put the ellipsis in.
    if (head.isEmpty() && !start.isEmpty()) break;
    const QString shown = head + end;
    if (metrics.horizontalAdvance(shown) <= width) return shown;
  }
  // Not even an ellipsis fits beside the end: the end is shown whole and clipped.
  return start.isEmpty() ? end : QChar(0x2026) + end;
}

// The index must be from 0 to PanelCount() - 1; it is not checked here. With widths 100 and 50,
// panel 1 starts at 102. The last panel's own width plays no part, since it runs to the bar's
// edge.
QRect TStatusBar::PanelRect(int i) const {
  // Panels sit 2 pixels apart, 2 pixels below the bar's top edge.
  int left = 0;
  for (int k = 0; k < i; ++k) left += FPanels[static_cast<std::size_t>(k)].Width + 2;
  const int right =
      i == PanelCount() - 1 ? width() - 1 : left + FPanels[static_cast<std::size_t>(i)].Width - 1;
  return QRect(QPoint(left, 2), QPoint(right, height() - 1));
}

// Keeps the text off the frame lines. Fitting and drawing both use this area, so a text measured
// to fit is also painted whole.
QRect TStatusBar::TextArea(int i) const {
  return PanelRect(i).adjusted(3, 1, -2, -1);
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  const QColor shadow = palette().color(QPalette::Dark);
  const QColor light = palette().color(QPalette::Light);
  for (int i = 0; i < PanelCount(); ++i) {
    const QRect r = PanelRect(i);
    painter.setPen(shadow);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(light);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    const QRect textArea = TextArea(i);
    painter.setPen(palette().color(QPalette::WindowText));
    // Cuts off what is still too wide. The clip is lifted after the text, or the next panel's
    // frame would not be drawn.
    painter.setClipRect(textArea);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     PanelShownText(i));
    painter.setClipping(false);
  }
}
