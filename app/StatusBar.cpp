#include "StatusBar.h"

#include <QPainter>
#include <QStyle>

TStatusBar::TStatusBar(QWidget* parent) : QWidget(parent) {}

void TStatusBar::SetPanelWidths(std::vector<int> widths) {
  FPanels.clear();
  for (int w : widths) FPanels.push_back({w, QString()});
  update();
}

QString TStatusBar::PanelText(int i) const {
  if (i < 0 || i >= PanelCount()) return {};
  return FPanels[static_cast<std::size_t>(i)].Text;
}

void TStatusBar::SetPanelText(int i, const QString& text) {
  if (i < 0 || i >= PanelCount()) return;
  auto& panel = FPanels[static_cast<std::size_t>(i)];
  if (panel.Text == text) return;
  panel.Text = text;
  update(PanelRect(i));
}

QRect TStatusBar::PanelRect(int i) const {
  // Panels sit 2 pixels apart, 2 pixels below the bar's top edge.
  int left = 0;
  for (int k = 0; k < i; ++k) left += FPanels[static_cast<std::size_t>(k)].Width + 2;
  const int right =
      i == PanelCount() - 1 ? width() - 1 : left + FPanels[static_cast<std::size_t>(i)].Width - 1;
  return QRect(QPoint(left, 2), QPoint(right, height() - 1));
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
    const QRect textArea = r.adjusted(3, 1, -2, -1);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setClipRect(textArea);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     FPanels[static_cast<std::size_t>(i)].Text);
    painter.setClipping(false);
  }
}
