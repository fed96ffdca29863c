/*
 * Keeps a list of values sorted largest first, paints it as a pie with labels, and turns a
 * double-click back into one of its lines. SetValues and Clear change the values; each brings the
 * list box into line first, then ValuesChanged raises the generation and tells listeners, and a
 * repaint is requested last. Painting, SliceText and the double-click all read the same FValues
 * and FTotal, so a line index means the same slice in each until the next change.
 */
#include "PieChart.h"

#include <QAccessible>
#include <stdexcept>
#include <vector>

#include "PieChartAccessible.h"

namespace {
constexpr TColor kDefaultColours[6] = {0xE0E0FF, 0xE0FFFF, 0xE0FFE0, 0xFFFFE0, 0xFFE0E0, 0xFFE0FF};
constexpr const char* kSampleLines[] = {"4 Smallest", "6 Smaller", "9 Small",
                                        "11 Large",   "14 Larger", "17 Largest"};

// Turns a colour number into an index of FColour: 1 gives 0 and 6 gives 5, while 0 or 7 throws
// before the array is touched.
std::size_t ColourSlot(int n) {
  if (n < 1 || n > 6) throw std::out_of_range("TPieChart: colour number out of 1..6");
  return static_cast<std::size_t>(n - 1);
}
}  // namespace

TPieChart::TPieChart(QWidget* owner) : TGraphicControl(owner) {
  // A static's initialiser runs once, so the factory is installed with the first chart and not
  // again for later ones; the comma expression only supplies the value.
  static const bool accessible = (QAccessible::installFactory(PieChartAccessibleFactory), true);
  (void)accessible;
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
  // `lines` must not be this chart's own Values(): LoadValues empties FValues before it reads
  // `lines`.
  LoadValues(lines, FValues, FTotal);
  MirrorIntoListBox();
  ValuesChanged();
  Invalidate();
}

void TPieChart::Clear() {
  FValues.Empty();
  if (FListBox) FListBox->Clear();
  ValuesChanged();
  Invalidate();
}

void TPieChart::ValuesChanged() {
  // Raised before the signal, so that a slot comparing Generation() already sees its copies as out
  // of date.
  ++FGeneration;
  emit ValuesReplaced();
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(this, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&event);
}

QString TPieChart::SliceText(int line) const {
  if (line < 0 || line >= FValues.Count()) return {};
  if (FSliceText) return FSliceText(line);
  const std::string_view stripped = FValues.Strings(line);
  QString text = QString::fromUtf8(ChartLabel(stripped));
  text += QStringLiteral(", ") + QString::fromUtf8(ChartNumberText(stripped));
  const double share = FTotal > 0 ? 100.0 * FValues.Value(line) / FTotal : 0.0;
  text += QStringLiteral(", ") + QString::number(share, 'f', 1) + QStringLiteral(" %");
  return text;
}

void TPieChart::MirrorIntoListBox() {
  if (!FListBox) return;
  FListBox->BeginUpdate();
  FListBox->Clear();
  // Rows keep the chart's sorted order and carry the caller's object, not the pair, which the next
  // load releases.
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

  // Both passes visit the same lines with the same values and so reach the same angles;
  // the slice pass keeps the state of each line wide enough for a label, and the label
  // pass visits only those. With 100,000 lines nearly all are hairlines.
  struct TLabelled {
    int line;
    TSliceState state;
  };
  // Labels wait until all slices are drawn; otherwise a later slice could paint over an earlier
  // label.
  std::vector<TLabelled> labelled;
  for (int i = 0; i < FValues.Count(); ++i) {
    AdvanceSlice(state, FValues.Value(i));
    // The copy must be taken before StepOn moves the state past this slice.
    if (LabelRoom(state)) labelled.push_back({i, state});
    StepOn(state);
  }

  canvas.AssignFont(font());
  canvas.SetFontColor(clBlack);
  for (const TLabelled& l : labelled) DrawLabel(l.state, FValues.Strings(l.line));
}

void TPieChart::AdvanceSlice(TPaintState& state, double value) {
  AdvanceAngles(state, value, FTotal, true);
  DrawSlice(state);
}

void TPieChart::DrawSlice(TPaintState& state) {
  if (!SliceDrawn(state)) return;
  TCanvas& canvas = *Canvas();
  canvas.SetBrushColor(FColour[state.colourIndex]);
  // Advanced only for a slice that is drawn, so skipped ones use up no colour; after index 5 comes
  // 0 again.
  state.colourIndex = static_cast<unsigned char>((state.colourIndex + 1) % 6);
  canvas.Pie(0, 0, Width(), Height(), state.startPoint.x, state.startPoint.y, state.endPoint.x,
             state.endPoint.y);
}

void TPieChart::DrawLabel(const TSliceState& state, std::string_view line) {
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

// DblClick receives no position, so it picks with the point kept here.
void TPieChart::MouseDown(TMouseButton, TShiftState, int x, int y) {
  FClickX = x;
  FClickY = y;
}

void TPieChart::DblClick() {
  Click();
  if (!FOnDblClick) return;
  const int picked = PickLine(FValues, FTotal, Width(), Height(), FClickX, FClickY);
  // A miss leaves Selected as it was and calls no handler.
  if (picked < 0) return;
  Selected = FValues.Pair(picked)->source_object;
  // A copy: the handler may replace itself, or the values, while it runs.
  const TNotifyEvent handler = FOnDblClick;
  handler(this);
}
