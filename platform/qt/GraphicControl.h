#pragma once

// A windowless control: a transparent widget (no background of its own, the parent shows
// through) that paints through a TCanvas and forwards presses and double-clicks to
// overridable operations.
//
// What Paint draws is kept in an image with a transparent background: Paint runs again
// only after Invalidate, a resize or a change of font; a paint event in between only
// copies the image onto the parent's surface.

#include <QImage>
#include <QWidget>
#include <functional>

#include "Canvas.h"

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1u << 0;
inline constexpr TShiftState ssAlt = 1u << 1;
inline constexpr TShiftState ssCtrl = 1u << 2;
inline constexpr TShiftState ssLeft = 1u << 3;
inline constexpr TShiftState ssRight = 1u << 4;
inline constexpr TShiftState ssMiddle = 1u << 5;
inline constexpr TShiftState ssDouble = 1u << 6;

class TGraphicControl : public QWidget {
  Q_OBJECT
 public:
  explicit TGraphicControl(QWidget* parent = nullptr);
  ~TGraphicControl() override;

  // While one of these lives, every control constructed is in design state, as a form
  // designer builds it (it shows sample content instead of starting empty).
  class TDesigning {
   public:
    TDesigning();
    ~TDesigning();
    TDesigning(const TDesigning&) = delete;
    TDesigning& operator=(const TDesigning&) = delete;
  };
  bool Designing() const { return FDesigning; }

  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetWidth(int w) { resize(w, height()); }
  void SetHeight(int h) { resize(width(), h); }

  // The canvas of the paint in progress; null outside Paint.
  TCanvas* Canvas() const { return FCanvas; }
  // Runs Paint on `canvas` (the paint event does the same on the widget's own surface).
  void PaintTo(TCanvas& canvas);
  // Marks what Paint drew as out of date and the control's area for painting; the paint
  // itself comes from the event loop.
  virtual void Invalidate();
  // How many times Paint has drawn the kept image.
  int Renders() const { return FRenders; }

  // The base click event, fired by Click.
  std::function<void(QObject* sender)> OnClick;

 protected:
  virtual void Paint() {}
  // Every press of any button, in control coordinates.
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  // A left press released over the control (not the release that ends a double-click).
  virtual void Click();
  // A left-button double-click; it comes after the first press and its release, and
  // before the press that belongs to the double-click.
  virtual void DblClick() {}

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TCanvas* FCanvas = nullptr;
  QImage FImage;  // what Paint drew last
  bool FImageValid = false;
  int FRenders = 0;
  bool FDesigning;
  bool FLeftPressed = false;  // a left press whose release is a click
};
