#pragma once

// The pie chart control: a windowless control that paints labelled values as slices,
// largest first, mirrors them into a list box, and reports the slice double-clicked.

#include <functional>

#include "ChartValues.h"
#include "GraphicControl.h"
#include "ListBox.h"
#include "PieGeometry.h"

class TPieChart;
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TPieChart : public TGraphicControl {
  Q_OBJECT
 public:
  // In design state (see TGraphicControl::TDesigning) the chart starts with six sample
  // lines; otherwise it starts empty.
  explicit TPieChart(QWidget* owner = nullptr);
  ~TPieChart() override;

  // Replaces all values by the valid lines of `lines` (each with its attached object);
  // mirrors them into ListBox and requests a repaint. `lines` stays the caller's.
  void SetValues(const TStringList& lines);
  // Empties the values and ListBox; requests a repaint. FTotal and Selected stay.
  void Clear();

  TListBox* ListBox() const { return FListBox; }
  // Only stores the reference: neither list box changes until the next SetValues or Clear.
  void SetListBox(TListBox* listBox) { FListBox = listBox; }
  const TNotifyEvent& OnDblClick() const { return FOnDblClick; }
  void SetOnDblClick(TNotifyEvent handler) { FOnDblClick = std::move(handler); }

  // What assistive technology reads for a line's slice. By default the line's label, its
  // number and its share of the total; the window gives the texts its list shows.
  using TSliceTextProc = std::function<QString(int line)>;
  void SetSliceText(TSliceTextProc text) { FSliceText = std::move(text); }
  QString SliceText(int line) const;
  // Counts the changes of the values: what was read of the slices before is out of date.
  unsigned Generation() const { return FGeneration; }

 signals:
  // After SetValues and Clear.
  void ValuesReplaced();

 public:
  TColor Colour(int n) const;            // n = 1..6
  void SetColour(int n, TColor colour);  // requests a repaint, even when unchanged

  // The source object of the slice picked by the last successful double-click.
  TObject* Selected = nullptr;

  const TStringListWithDouble& Values() const { return FValues; }
  double Total() const { return FTotal; }
  // Where the mouse button was last pressed, in the chart's own coordinates.
  int ClickX() const { return FClickX; }
  int ClickY() const { return FClickY; }

 protected:
  void Paint() override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void DblClick() override;

 private:
  struct TPaintState : TSliceState {
    unsigned char colourIndex = 0;  // 0..5: the colour of the next drawn slice
  };
  // Moves the state onto the next slice and draws it; the caller then steps on.
  void AdvanceSlice(TPaintState& state, double value);
  void DrawSlice(TPaintState& state);
  void DrawLabel(const TSliceState& state, std::string_view line);
  void MirrorIntoListBox();
  void ValuesChanged();

  TStringListWithDouble FValues;  // owned
  TListBox* FListBox = nullptr;   // not owned
  TNotifyEvent FOnDblClick;
  TSliceTextProc FSliceText;
  unsigned FGeneration = 1;
  int FClickX = 0;
  int FClickY = 0;
  double FTotal = 0.0;
  TColor FColour[6];
};
