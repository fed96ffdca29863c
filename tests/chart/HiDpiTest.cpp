// The kept image on a screen of twice the density: it has the screen's pixels, so slices
// and labels are drawn as sharp as on any other screen.

#include <QPixmap>
#include <cstdlib>

#include "ChartSupport.h"

namespace {

// Before the application is made (in the test environment's SetUp).
const int gScale = setenv("QT_SCALE_FACTOR", "2", 1);

TEST(HiDpiTest, TheKeptImageHasTheScreensPixels) {
  ASSERT_EQ(gScale, 0);
  TPieChart chart;
  chart.resize(120, 120);
  TStringList lines;
  Fill(lines, {"3 a", "1 b"});
  chart.SetValues(lines);
  ASSERT_EQ(chart.devicePixelRatioF(), 2.0);
  const QImage image = chart.grab().toImage();
  ASSERT_EQ(image.size(), QSize(240, 240));
  EXPECT_EQ(chart.Renders(), 1);
  EXPECT_EQ(image.pixelColor(120, 60), QColor(0xFF, 0xE0, 0xE0)) << "the first slice";
  // Drawn at the screen's pixels, the rim is not made of 2 x 2 blocks.
  int split = 0;
  for (int y = 0; y + 1 < 240; y += 2)
    for (int x = 0; x + 1 < 240; x += 2)
      if (image.pixel(x, y) != image.pixel(x + 1, y) || image.pixel(x, y) != image.pixel(x, y + 1))
        ++split;
  EXPECT_GT(split, 100);
}

}  // namespace
