#pragma once

// The pie chart control: a windowless control that paints labelled values as slices,
// largest first, mirrors them into a list box, and reports the slice double-clicked.

#include <QColor>
#include <functional>

#include "ChartValues.h"
#include "GraphicControl.h"
#include "ListBox.h"

using TColor = std::uint32_t;  // red in the low byte, then green, then blue
class TPieChart;
using TNotifyEvent = std::function<void(QObject* Sender)>;

class TPieChart : public TGraphicControl {
  Q_OBJECT
 public:
  explicit TPieChart(QWidget* owner = nullptr);
  ~TPieChart() override;

  // Replaces all values by the valid lines of `lines` (each with its attached object);
  // mirrors them into ListBox and requests a repaint. `lines` stays the caller's.
  void SetValues(const TStringList& lines);
  // Empties the values and ListBox; requests a repaint. FTotal and Selected stay.
  void Clear();

  TListBox* ListBox() const { return FListBox; }
  void SetListBox(TListBox* listBox) { FListBox = listBox; }
  const TNotifyEvent& OnDblClick() const { return FOnDblClick; }
  void SetOnDblClick(TNotifyEvent handler) { FOnDblClick = std::move(handler); }

  TColor Colour(int n) const;          // n = 1..6
  void SetColour(int n, TColor colour);  // requests a repaint, even when unchanged

  // The source object of the slice picked by the last successful double-click.
  TObject* Selected = nullptr;

  const TStringListWithDouble& Values() const { return FValues; }
  double Total() const { return FTotal; }

  // ... painting and picking members (Paint, MouseDown, DblClick) are added by the
  // chart's implementation.

 private:
  TStringListWithDouble FValues;  // owned
  TListBox* FListBox = nullptr;   // not owned
  TNotifyEvent FOnDblClick;
  int FClickX = 0;
  int FClickY = 0;
  double FTotal = 0.0;
  TColor FColour[6];
};
