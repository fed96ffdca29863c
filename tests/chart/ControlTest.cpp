// The platform layer under the chart: the graphic control's event order and
// transparency, the painter canvas, and the list box.

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "ChartSupport.h"
#include "PainterCanvas.h"

namespace {

// Drives the controls with synthetic mouse events and reads drawings back from images, without
// showing a window. Send delivers an event at once, so a test can look at the result on the next
// line. TRecordingControl writes down the handlers the base class calls, which turns their order
// into a list to compare. The canvas tests paint into a QImage and check single pixels, and the
// list box test compares the box's own count with the rows of its model.
class ControlTest : public ChartTest {};

// MouseDown and DblClick end here; Click is also passed on to the base class.
class TRecordingControl : public TGraphicControl {
 public:
  using TGraphicControl::TGraphicControl;
  std::vector<std::string> log;

 protected:
  // An entry reads button number, position and, for the press of a double click, a final word:
  // "down 0 3,4 double". The left, right and middle buttons are 0, 1 and 2.
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    log.push_back("down " + std::to_string(static_cast<int>(button)) + " " + std::to_string(x) +
                  "," + std::to_string(y) + ((shift & ssDouble) ? " double" : ""));
  }
  void Click() override {
    log.push_back("click");
    TGraphicControl::Click();
  }
  void DblClick() override { log.push_back("dblclick"); }
};

// `held` is the state after the event, as Qt reports it: it includes the button on a press and no
// longer does on its release. The same point serves as local and global position.
void Send(QWidget& w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(at), QPointF(at), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(&w, &e);
}

// Qt sends a double-click event in place of the second press. The control makes two calls of it,
// first DblClick and then MouseDown with ssDouble, and the release that follows is no second
// click.
TEST_F(ControlTest, DoubleClickIsDeliveredBeforeItsOwnPress) {
  TRecordingControl control;
  control.resize(50, 50);
  int clicks = 0;
  control.OnClick = [&](QObject* sender) {
    ++clicks;
    EXPECT_EQ(sender, &control);
  };
  Send(control, QEvent::MouseButtonPress, {1, 2}, Qt::LeftButton, Qt::LeftButton);
  Send(control, QEvent::MouseButtonRelease, {1, 2}, Qt::LeftButton, Qt::NoButton);
  Send(control, QEvent::MouseButtonDblClick, {3, 4}, Qt::LeftButton, Qt::LeftButton);
  Send(control, QEvent::MouseButtonRelease, {3, 4}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(control.log,
            (std::vector<std::string>{"down 0 1,2", "click", "dblclick", "down 0 3,4 double"}));
  EXPECT_EQ(clicks, 1);
}

// A double click of the right button arrives as one more plain press, without the double mark, and
// its release leaves no entry: four events, three lines.
TEST_F(ControlTest, OtherButtonsOnlyPress) {
  TRecordingControl control;
  control.resize(50, 50);
  Send(control, QEvent::MouseButtonPress, {5, 6}, Qt::RightButton, Qt::RightButton);
  Send(control, QEvent::MouseButtonRelease, {5, 6}, Qt::RightButton, Qt::NoButton);
  Send(control, QEvent::MouseButtonDblClick, {5, 6}, Qt::RightButton, Qt::RightButton);
  Send(control, QEvent::MouseButtonPress, {7, 8}, Qt::MiddleButton, Qt::MiddleButton);
  EXPECT_EQ(control.log, (std::vector<std::string>{"down 1 5,6", "down 1 5,6", "down 2 7,8"}));
}

TEST_F(ControlTest, ReleaseOutsideIsNoClick) {
  TRecordingControl control;
  control.resize(50, 50);
  Send(control, QEvent::MouseButtonPress, {1, 2}, Qt::LeftButton, Qt::LeftButton);
  // x = 80 lies beyond the control's width of 50.
  Send(control, QEvent::MouseButtonRelease, {80, 2}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(control.log, (std::vector<std::string>{"down 0 1,2"}));
}

// The chart paints no background: the parent's shows around the disc, and the disc is
// painted on the widget's real surface.
TEST_F(ControlTest, ChartIsTransparentOverItsParent) {
  QWidget parent;
  parent.resize(320, 320);
  // Without this the parent would not fill itself with the palette's red, and the corner pixel
  // would prove nothing.
  parent.setAutoFillBackground(true);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(255, 0, 0));
  parent.setPalette(palette);
  TPieChart chart(&parent);
  chart.setGeometry(10, 10, 297, 297);
  TStringList lines;
  Fill(lines, {"1 a"});
  chart.SetValues(lines);
  // grab() renders the parent with its children, although neither was shown. The chart sits at
  // (10, 10), so pixel (12, 12) is its own (2, 2).
  const QImage image = parent.grab().toImage();
  EXPECT_EQ(image.pixelColor(12, 12), QColor(255, 0, 0)) << "corner outside the ellipse";
  EXPECT_EQ(image.pixelColor(10 + 148, 10 + 60), QColor(255, 224, 224)) << "inside the disc";
  EXPECT_EQ(image.pixelColor(10 + 148, 10 + 0), QColor(0, 0, 0)) << "the black outline";
}

TEST_F(ControlTest, PainterCanvasDrawsWedgesCounterClockwise) {
  QImage image(101, 101, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is read.
    QPainter painter(&image);
    TPainterCanvas canvas(painter);
    // Colours hold red in the lowest byte and blue in the third, the reverse of Qt's own order.
    canvas.SetPenColor(0x0000FF);    // red
    canvas.SetBrushColor(0xFF0000);  // blue
    // From 3 o'clock counter-clockwise to 12 o'clock: the upper right quarter.
    canvas.Pie(0, 0, 101, 101, 1050, 50, 50, -950);
  }
  EXPECT_EQ(image.pixelColor(75, 25), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(25, 25), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(75, 75), QColor(255, 255, 255));
  EXPECT_EQ(image.pixelColor(100, 50), QColor(255, 255, 255)) << "stops short of the right edge";
}

TEST_F(ControlTest, PainterCanvasTextCellAndBackgroundMode) {
  QImage image(120, 60, QImage::Format_RGB32);
  image.fill(QColor(0, 255, 0));
  QPainter painter(&image);
  TPainterCanvas canvas(painter);
  QFont font("Liberation Sans");
  font.setPixelSize(20);
  canvas.AssignFont(font);
  EXPECT_GT(canvas.TextWidth("Wide"), canvas.TextWidth("i"));
  EXPECT_EQ(canvas.TextWidth(""), 0);
  EXPECT_GT(canvas.TextHeight("x"), 10);
  // SetBkMode returns the mode it replaces; a new canvas starts opaque.
  EXPECT_EQ(canvas.SetBkMode(TBkMode::Transparent), TBkMode::Opaque);
  EXPECT_EQ(canvas.SetBkMode(TBkMode::Opaque), TBkMode::Transparent);
  canvas.TextOut(10, 5, "MMMM");  // opaque: the cell is filled white
  canvas.SetBkMode(TBkMode::Transparent);
  canvas.TextOut(10, 30, "MMMM");
  painter.end();
  // The height of the text cell, taken from the same font the canvas was given.
  const int h = QFontMetrics(font).height();
  // One pure black pixel in the cell's first ten columns is enough; the exact shape depends on the
  // font's rendering.
  bool ink = false;
  for (int y = 5; y < 5 + h; ++y)
    for (int x = 10; x < 20; ++x) ink |= image.pixelColor(x, y) == QColor(0, 0, 0);
  EXPECT_TRUE(ink) << "glyphs drawn below the cell's top-left";
  EXPECT_EQ(image.pixelColor(10, 4), QColor(0, 255, 0)) << "nothing above the cell";
  // The given point is the cell's top-left pixel: row 4 is untouched and row 5 is already white.
  EXPECT_EQ(image.pixelColor(10, 5), QColor(255, 255, 255)) << "opaque cell";
  EXPECT_EQ(image.pixelColor(10, 30), QColor(0, 255, 0)) << "transparent cell";
}

TEST_F(ControlTest, ListBoxItemsSelectionAndDoubleClick) {
  TListBox box;
  TObject a, b;
  box.AddObject("alpha", &a);
  EXPECT_EQ(box.model()->rowCount(), 1) << "outside an update an item shows at once";
  box.BeginUpdate();
  box.AddObject("beta", &b);
  box.AddObject("gamma", nullptr);
  // During an update Count already includes the new items while the model keeps its old rows;
  // EndUpdate brings the two together.
  EXPECT_EQ(box.Count(), 3);
  EXPECT_EQ(box.model()->rowCount(), 1);
  box.EndUpdate();
  EXPECT_EQ(box.model()->rowCount(), 3);
  EXPECT_EQ(box.model()->index(1, 0).data().toString(), "beta");
  EXPECT_EQ(box.Strings(2), "gamma");
  EXPECT_EQ(box.Objects(1), &b);
  // -1 stands for no selection, both when read and when set.
  EXPECT_EQ(box.ItemIndex(), -1);
  box.SetItemIndex(1);
  EXPECT_EQ(box.ItemIndex(), 1);
  box.SetItemIndex(-1);
  EXPECT_EQ(box.ItemIndex(), -1);

  int doubleClicks = 0;
  QObject::connect(&box, &TListBox::DblClick, [&] { ++doubleClicks; });
  box.resize(200, 200);
  // visualRect is in the viewport's coordinates, and item views take their mouse events there, so
  // the events go to the viewport and not to the box.
  const QPoint at = box.visualRect(box.model()->index(0, 0)).center();
  Send(*box.viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  Send(*box.viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  Send(*box.viewport(), QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(doubleClicks, 1);
  // The clicks also moved the selection to the line under the mouse.
  EXPECT_EQ(box.ItemIndex(), 0);

  // Outside an update this empties the model at once, and the selection goes with it.
  box.Clear();
  EXPECT_EQ(box.Count(), 0);
  EXPECT_EQ(box.model()->rowCount(), 0);
  EXPECT_EQ(box.ItemIndex(), -1);
}

}  // namespace
