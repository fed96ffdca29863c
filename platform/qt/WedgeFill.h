#pragma once

// Wedges of an ellipse painted straight into 32-bit pixels: the fast path of the canvas
// that paints into an image. Qt-free.
//
// A pixel is filled when its centre lies inside the ellipse and on the inner side of both
// edges of the wedge, the radial lines from the ellipse's centre through the two given
// points. Row by row, the ellipse's span is cut by the two edges' half-planes (one span
// for a wedge up to half a turn, where both hold; two beyond, where either does); each
// edge's bound is walked down the rows as an exact fraction, the way polygon edges are.
// The outline is the ellipse's rim pixels inside the wedge and the two radial lines.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TPixelBuffer {
  std::uint32_t* bits = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;  // pixels from one row to the next
};

// A direction or a point from an ellipse's centre, in half pixels, y up.
struct TDirection {
  long long x, y;
};

class TWedgeFiller {
 public:
  // As TCanvas::Pie: the ellipse inscribed in (x1, y1)-(x2, y2), whose figure covers the
  // pixels x1 .. x2-1 and y1 .. y2-1, from the radial line through (x3, y3) counter-
  // clockwise on screen to the one through (x4, y4); equal points give the whole ellipse.
  // Pixels outside the buffer are left alone. Without `outline` only the fill is painted.
  void Pie(const TPixelBuffer& pixels, int x1, int y1, int x2, int y2, int x3, int y3, int x4,
           int y4, std::uint32_t fill, std::uint32_t pen, bool outline = true);

 private:
  // Works out the rows and the rim of the ellipse of this rectangle; kept for the next
  // call, since a chart paints every wedge in the same one.
  void Prepare(int left, int top, int right, int bottom);
  // Fills rows kFirst..kLast of the prepared ellipse between the edges through d1 and d2
  // (in half pixels, y up), the top one vFirst above the centre; T holds the edges' exact
  // bounds.
  template <class T>
  void FillRows(const TPixelBuffer& pixels, int kFirst, int kLast, long long vFirst, TDirection d1,
                TDirection d2, bool whole, bool narrow, std::uint32_t fill) const;

  bool FPrepared = false;
  int FLeft = 0, FTop = 0, FRight = 0, FBottom = 0;  // the rectangle last prepared
  // Centre and radii in half pixels, so that they are whole numbers for any size; a
  // pixel (i, j) lies at (2i - FCx2, FCy2 - 2j) from the centre, y up.
  long long FCx2 = 0, FCy2 = 0, FA2 = 0, FB2 = 0;
  // Of each row FTop + k: the first and last pixel inside the ellipse (first > last when
  // none is).
  std::vector<int> FRowFirst, FRowLast;
  struct TRimPixel {
    double angle;  // of the pixel's centre seen from the ellipse's centre, in (-pi, pi]
    int x, y;
    long long u, v;  // in half pixels from the centre, y up
  };
  std::vector<TRimPixel> FRim;  // sorted by angle
};
