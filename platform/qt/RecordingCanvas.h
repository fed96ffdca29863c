#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Canvas.h"

// A canvas that draws nothing and records every call, for tests and traces. Text extents
// come from a fixed size when one is set (reproducible anywhere), otherwise from the real
// metrics of the assigned font.
class TRecordingCanvas : public TCanvas {
 public:
  enum class TOp {
    PenColor,
    BrushColor,
    Pie,
    Font,
    FontColor,
    TextWidth,
    TextHeight,
    TextOut,
    BkMode
  };
  struct TCall {
    TOp op;
    std::array<int, 8> args{};  // Pie: the eight coordinates; TextOut: x, y; BkMode: new mode
    TColor colour = 0;          // PenColor, BrushColor, FontColor
    std::string text;           // TextWidth, TextHeight, TextOut
  };

  TRecordingCanvas() = default;
  void SetTextExtent(int width, int height) { FExtent = {width, height}; }

  void SetPenColor(TColor colour) override;
  void SetBrushColor(TColor colour) override;
  void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
  void AssignFont(const QFont& font) override;
  void SetFontColor(TColor colour) override;
  int TextWidth(std::string_view text) override;
  int TextHeight(std::string_view text) override;
  void TextOut(int x, int y, std::string_view text) override;
  TBkMode SetBkMode(TBkMode mode) override;

  const std::vector<TCall>& Calls() const { return FCalls; }
  const QFont& Font() const { return FFont; }
  TBkMode BkMode() const { return FBkMode; }
  void Forget() { FCalls.clear(); }

  // The drawing calls only, one line each: "pie X1 Y1 X2 Y2 X3 Y3 X4 Y4 #RRGGBB" with the
  // brush colour in effect, and "text X Y LABEL".
  std::vector<std::string> Trace() const;

 private:
  std::vector<TCall> FCalls;
  std::optional<std::array<int, 2>> FExtent;
  QFont FFont;
  TBkMode FBkMode = TBkMode::Opaque;
};
