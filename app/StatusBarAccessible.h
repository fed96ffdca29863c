#pragma once

// The status bar as assistive technology sees it: a status bar whose children are its
// panels, each a static text that reads the panel's whole text (not the elided one).

class QAccessibleInterface;
class QObject;
class QString;
class TStatusBar;

// The factory for TStatusBar; installed once, when the first bar is made.
QAccessibleInterface* StatusBarAccessibleFactory(const QString& className, QObject* object);

// Tells assistive technology that the text of `panel` changed. The scan reports every
// folder it enters: while one change follows another, a reader hears of them a few times
// a second, and always of the last.
void AnnouncePanelText(TStatusBar* bar, int panel);
