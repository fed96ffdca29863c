#include "GraphicControl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QtMath>

#include "ImageCanvas.h"

namespace {
int gDesigning = 0;

TShiftState ShiftOf(const QMouseEvent& e) {
  TShiftState s = 0;
  const Qt::KeyboardModifiers m = e.modifiers();
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  const Qt::MouseButtons b = e.buttons();
  if (b & Qt::LeftButton) s |= ssLeft;
  if (b & Qt::RightButton) s |= ssRight;
  if (b & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

bool ButtonOf(const QMouseEvent& e, TMouseButton& button) {
  switch (e.button()) {
    case Qt::LeftButton:
      button = TMouseButton::mbLeft;
      return true;
    case Qt::RightButton:
      button = TMouseButton::mbRight;
      return true;
    case Qt::MiddleButton:
      button = TMouseButton::mbMiddle;
      return true;
    default:
      return false;
  }
}
}  // namespace

TGraphicControl::TDesigning::TDesigning() {
  ++gDesigning;
}
TGraphicControl::TDesigning::~TDesigning() {
  --gDesigning;
}

TGraphicControl::TGraphicControl(QWidget* parent) : QWidget(parent), FDesigning(gDesigning > 0) {
  // Windowless: nothing of its own behind what Paint draws.
  setAutoFillBackground(false);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::PaintTo(TCanvas& canvas) {
  TCanvas* const outer = FCanvas;
  FCanvas = &canvas;
  Paint();
  FCanvas = outer;
}

void TGraphicControl::Invalidate() {
  FImageValid = false;
  update();
}

void TGraphicControl::MouseDown(TMouseButton, TShiftState, int, int) {}

void TGraphicControl::Click() {
  if (OnClick) {
    const auto handler = OnClick;  // the handler may replace itself
    handler(this);
  }
}

void TGraphicControl::paintEvent(QPaintEvent*) {
  // On a high-density screen the image has the screen's pixels, not the layout's.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
  if (!FImageValid || FImage.size() != pixels || FImage.devicePixelRatio() != ratio) {
    FImage = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    FImage.setDevicePixelRatio(ratio);
    // Text measures and draws as it would on the screen the control is on.
    FImage.setDotsPerMeterX(qRound(logicalDpiX() / 0.0254));
    FImage.setDotsPerMeterY(qRound(logicalDpiY() / 0.0254));
    FImage.fill(Qt::transparent);
    {
      TImageCanvas canvas(FImage);
      canvas.AssignFont(font());
      PaintTo(canvas);
    }
    FImageValid = true;
    ++FRenders;
  }
  QPainter painter(this);
  painter.drawImage(0, 0, FImage);
}

void TGraphicControl::resizeEvent(QResizeEvent* event) {
  FImageValid = false;
  QWidget::resizeEvent(event);
}

void TGraphicControl::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) Invalidate();
  QWidget::changeEvent(event);
}

void TGraphicControl::mousePressEvent(QMouseEvent* event) {
  TMouseButton button;
  if (!ButtonOf(*event, button)) return;
  if (button == TMouseButton::mbLeft) FLeftPressed = true;
  const QPoint p = event->position().toPoint();
  MouseDown(button, ShiftOf(*event), p.x(), p.y());
}

void TGraphicControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !FLeftPressed) return;
  FLeftPressed = false;
  if (rect().contains(event->position().toPoint())) Click();
}

// Qt sends press, release, double-click, release; the double-click event stands for the
// second press. Delivering DblClick before that press lets a pick use the first press.
void TGraphicControl::mouseDoubleClickEvent(QMouseEvent* event) {
  TMouseButton button;
  if (!ButtonOf(*event, button)) return;
  FLeftPressed = false;  // the release that ends a double-click is no click
  const QPoint p = event->position().toPoint();
  const TShiftState shift = ShiftOf(*event);
  if (button == TMouseButton::mbLeft) {
    const QPointer<TGraphicControl> alive(this);
    DblClick();
    if (!alive) return;  // a double-click handler may destroy the control
    MouseDown(button, shift | ssDouble, p.x(), p.y());
  } else {
    MouseDown(button, shift, p.x(), p.y());
  }
}
