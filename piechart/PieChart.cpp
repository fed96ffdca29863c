#include "PieChart.h"

#include <stdexcept>
#include <vector>

namespace {
constexpr TColor kDefaultColours[6] = {0xE0E0FF, 0xE0FFFF, 0xE0FFE0, 0xFFFFE0, 0xFFE0E0, 0xFFE0FF};
constexpr const char* kSampleLines[] = {"4 Smallest", "6 Smaller", "9 Small",
                                        "11 Large",   "14 Larger", "17 Largest"};

std::size_t ColourSlot(int n) {
  if (n < 1 || n > 6) throw std::out_of_range("TPieChart: colour number out of 1..6");
  return static_cast<std::size_t>(n - 1);
}
}  // namespace

TPieChart::TPieChart(QWidget* owner) : TGraphicControl(owner) {
  resize(65, 65);
  for (int i = 0; i < 6; ++i) FColour[i] = kDefaultColours[i];
  if (Designing()) {
    TStringList sample;
    for (const char* line : kSampleLines) sample.Add(line);
    SetValues(sample);
  }
}

TPieChart::~TPieChart() = default;

void TPieChart::SetValues(const TStringList& lines) {
  LoadValues(lines, FValues, FTotal);
  MirrorIntoListBox();
  Invalidate();
}

void TPieChart::Clear() {
  FValues.Empty();
  if (FListBox) FListBox->Clear();
  Invalidate();
}

void TPieChart::MirrorIntoListBox() {
  if (!FListBox) return;
  FListBox->BeginUpdate();
  FListBox->Clear();
  for (int i = 0; i < FValues.Count(); ++i)
    FListBox->AddObject(FValues.Strings(i), FValues.Pair(i)->source_object);
  FListBox->EndUpdate();
}

TColor TPieChart::Colour(int n) const {
  return FColour[ColourSlot(n)];
}

void TPieChart::SetColour(int n, TColor colour) {
  FColour[ColourSlot(n)] = colour;
  Invalidate();
}

void TPieChart::Paint() {
  TCanvas& canvas = *Canvas();
  TPaintState state;
  static_cast<TSliceState&>(state) = FirstSlice(Width(), Height());
  canvas.SetPenColor(clBlack);
  if (!(FTotal > 0)) return;

  // The pairs lie in load order, the lines in sorted order: read each pair once.
  std::vector<double> values(static_cast<std::size_t>(FValues.Count()));
  for (int i = 0; i < FValues.Count(); ++i) {
    values[static_cast<std::size_t>(i)] = FValues.Value(i);
    AdvanceSlice(state, {}, true, values[static_cast<std::size_t>(i)]);
  }

  const TSliceState first = FirstSlice(Width(), Height());
  state.startPoint = first.startPoint;
  state.startAngle = first.startAngle;
  canvas.AssignFont(font());
  canvas.SetFontColor(clBlack);
  // Each line's label is derived only once its slice proves wide enough for one: with
  // 100,000 lines nearly all are hairlines.
  for (int i = 0; i < FValues.Count(); ++i)
    AdvanceSlice(state, FValues.Strings(i), false, values[static_cast<std::size_t>(i)]);
}

void TPieChart::AdvanceSlice(TPaintState& state, std::string_view line, bool drawSlices,
                             double value) {
  AdvanceAngles(state, value, FTotal, drawSlices);
  if (drawSlices)
    DrawSlice(state);
  else
    DrawLabel(state, line);
  StepOn(state);
}

void TPieChart::DrawSlice(TPaintState& state) {
  if (!SliceDrawn(state)) return;
  TCanvas& canvas = *Canvas();
  canvas.SetBrushColor(FColour[state.colourIndex]);
  state.colourIndex = static_cast<unsigned char>((state.colourIndex + 1) % 6);
  canvas.Pie(0, 0, Width(), Height(), state.startPoint.x, state.startPoint.y, state.endPoint.x,
             state.endPoint.y);
}

void TPieChart::DrawLabel(const TPaintState& state, std::string_view line) {
  if (!LabelRoom(state)) return;
  const std::string_view label = ChartLabel(StripChartLine(line));
  if (!LabelDrawn(state, label)) return;
  TCanvas& canvas = *Canvas();
  const TBkMode kept = canvas.SetBkMode(TBkMode::Transparent);
  const int textWidth = canvas.TextWidth(label);
  const int textHeight = canvas.TextHeight(label);
  const TLabelPlace place = PlaceLabel(state, Width(), Height(), textWidth, textHeight);
  canvas.TextOut(place.textOut.x, place.textOut.y, label);
  canvas.SetBkMode(kept);
}

void TPieChart::MouseDown(TMouseButton, TShiftState, int x, int y) {
  FClickX = x;
  FClickY = y;
}

void TPieChart::DblClick() {
  Click();
  if (!FOnDblClick) return;
  const int picked = PickLine(FValues, FTotal, Width(), Height(), FClickX, FClickY);
  if (picked < 0) return;
  Selected = FValues.Pair(picked)->source_object;
  // A copy: the handler may replace itself, or the values, while it runs.
  const TNotifyEvent handler = FOnDblClick;
  handler(this);
}
