#pragma once

// Thin pie wedges written straight into 32-bit pixels, reproducing, pixel for pixel, what
// Qt 6's raster engine paints for QPainter::drawPie without antialiasing, with a solid
// brush and a one-pixel cosmetic pen: the wedge's path (the centre, the arc's ends on Qt's
// Bezier ellipse, one cubic), its fill (scan conversion at pixel centres in 26.6 and 16.16
// fixed point) and its outline (the cosmetic stroker's line stepping with its dropout
// control). Only wedges whose path is that simple are taken: one quadrant, an arc the
// stroker draws as a single line. The raster engine strokes at about 20 ns a pixel, and a
// chart of thousands of hairline wedges strokes millions of pixels.

#include <QRectF>
#include <cstdint>

struct TThinWedge {
  QPointF centre, arcStart, control1, control2, arcEnd;
  bool curve;  // false: the arc is empty and the wedge is a line out and back
};

// The wedge drawPie(rect, start16, span16) paints; false when it is not one this file
// reproduces (then draw it with QPainter).
bool MakeThinWedge(const QRectF& rect, int start16, int span16, TThinWedge& wedge);

// Pixels of a 32-bit image (`stride` pixels a row) that the wedge paints: filled with
// `brush`, outlined with `pen` (both 0xAARRGGBB as stored). The wedge must lie inside
// the image.
void PaintThinWedge(const TThinWedge& wedge, std::uint32_t* pixels, int stride, int width,
                    int height, std::uint32_t brush, std::uint32_t pen);
