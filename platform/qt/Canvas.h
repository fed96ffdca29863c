#pragma once

// The drawing surface that controls paint through. It offers only what the chart needs,
// each operation behaving as its GDI namesake does on a default device context
// (counter-clockwise arcs, text aligned at the top-left of its cell).

#include <QFont>
#include <cstdint>
#include <string_view>

using TColor = std::uint32_t;  // red in the low byte, then green, then blue
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr int RedOf(TColor c) {
  return static_cast<int>(c & 0xFF);
}
inline constexpr int GreenOf(TColor c) {
  return static_cast<int>((c >> 8) & 0xFF);
}
inline constexpr int BlueOf(TColor c) {
  return static_cast<int>((c >> 16) & 0xFF);
}

// Text background: TRANSPARENT draws the glyphs only, OPAQUE fills their cell too.
enum class TBkMode { Transparent = 1, Opaque = 2 };

class TCanvas {
 public:
  virtual ~TCanvas() = default;

  virtual void SetPenColor(TColor colour) = 0;
  virtual void SetBrushColor(TColor colour) = 0;
  // Fills with the brush and outlines with the pen the wedge of the ellipse inscribed in
  // (x1, y1)-(x2, y2), from the radial line through (x3, y3) counter-clockwise to the one
  // through (x4, y4). Equal points give the whole ellipse.
  virtual void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) = 0;
  // The canvas font takes every attribute of `font`.
  virtual void AssignFont(const QFont& font) = 0;
  virtual void SetFontColor(TColor colour) = 0;
  // Extent of `text` in the current font; 0 when it cannot be measured.
  virtual int TextWidth(std::string_view text) = 0;
  virtual int TextHeight(std::string_view text) = 0;
  // Draws `text` with the top-left corner of its cell at (x, y).
  virtual void TextOut(int x, int y, std::string_view text) = 0;
  // Sets the text background mode; returns the previous one.
  virtual TBkMode SetBkMode(TBkMode mode) = 0;
};
