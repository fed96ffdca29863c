#pragma once

// The chart as assistive technology sees it: a chart whose children are its slices, one
// per line in the list's order, each named by the chart's slice text and placed on the
// screen at the box of the wedge it paints. The chart itself takes no focus: keyboard
// users reach every entry through the list.

class QAccessibleInterface;
class QObject;
class QString;

// The factory for TPieChart; installed once, when the first chart is made.
QAccessibleInterface* PieChartAccessibleFactory(const QString& className, QObject* object);
