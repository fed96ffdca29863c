"""Reads Trellan's window through AT-SPI as a screen reader does, and checks it.

   read_window.py FOLDER   (on the session bus of the program under test)

FOLDER is the scanned fixture; what the window must show is written below. Exits 0 when
everything reads as expected, 1 with the differences otherwise."""

import sys
import time

import pyatspi
from gi.repository import GLib

folder = sys.argv[1]
problems = []


def wait_for(what, find, seconds=60):
    """Polls `find` until it returns something; a loaded machine may take long."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.1)
    print(f"FAIL: gave up waiting for {what}", file=sys.stderr)
    sys.exit(1)


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        if a is not None and a.name == "trellan":
            return a
    return None


def role(node):
    return node.getRoleName()


def find(root, wanted_role, name=None):
    return [n for n in walk(root) if role(n) == wanted_role and (name is None or n.name == name)]


def summary_panel(application):
    for bar in find(application, "status bar"):
        for i in range(bar.childCount):
            panel = bar.getChildAtIndex(i)
            if "contains" in (panel.name or ""):
                return panel
    return None


application = wait_for("the program on the bus", app)
panel = wait_for("the summary in the status bar", lambda: summary_panel(application))


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


expect("summary", panel.name, f"{folder} ... contains 73,728 bytes in 4 files and 3 directories")

# The main window (the other frames are the hidden dialogs).
frames = [f for f in find(application, "frame") if f.name.startswith("Trellan")]
expect("window", [f.name for f in frames], [f"Trellan - {folder}"])
if not frames:
    print("FAIL: no main window", file=sys.stderr)
    sys.exit(1)
frame = frames[0]

for name in ("Open", "Exit"):
    expect(f"tool-bar button {name}", len(find(frame, "push button", name)), 1)
unnamed = [role(n) for n in walk(frame) if role(n) == "push button" and not n.name]
expect("buttons without a name", unnamed, [])

# The file list, not the drop-down lists of the tool bar.
lines = []
file_list = None
for candidate in find(frame, "list"):
    names = [n.name for n in walk(candidate) if role(n) == "list item"]
    if any("   " in name for name in names):
        lines = names
        file_list = candidate
expect("list lines", lines, ["40.0   big.bin", "28.0   /sub", "4.0   small.txt", "0.0   /empty"])

charts = find(frame, "chart")
expect("charts", len(charts), 1)
slices = [charts[0].getChildAtIndex(i) for i in range(charts[0].childCount)] if charts else []
expect("slices", [s.name for s in slices],
       ["big.bin, 40.0 KB, 55.6 %", "/sub, 28.0 KB, 38.9 %", "Small.TXT, 4.0 KB, 5.6 %",
        "/empty, 0.0 KB, 0.0 %"])
if charts:
    chart_box = charts[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for s in slices[:3]:
        box = s.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        inside = (box.x >= chart_box.x and box.y >= chart_box.y and box.width > 0 and
                  box.height > 0 and box.x + box.width <= chart_box.x + chart_box.width and
                  box.y + box.height <= chart_box.y + chart_box.height)
        if not inside:
            problems.append(f"slice {s.name!r} at {tuple(box)} outside the chart at {tuple(chart_box)}")
    value = slices[0].queryValue().currentValue if slices else None
    expect("first slice's value", value, 40.0)
    expect("chart takes focus", charts[0].getState().contains(pyatspi.STATE_FOCUSABLE), False)

# Choosing a line is announced as for any list.
chosen = []


def on_selected(event):
    if event.source is not None and event.detail1 == 1:
        chosen.append((event.type, event.source.name))


pyatspi.Registry.registerEventListener(on_selected, "object:state-changed:selected",
                                       "object:state-changed:focused")
if file_list is not None:
    file_list.queryTable().addRowSelection(1)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not chosen:
        context.iteration(False)
        time.sleep(0.01)
    expect("announced choice", [name for _, name in chosen][:1], ["28.0   /sub"])

# A rescan through the menu: the status bar tells the reader, and the last it hears is
# the summary again (the progress of so small a tree may pass too fast to be heard).
heard = []


def on_name(event):
    if event.source is not None and role(event.source) == "label":
        heard.append(event.source.name)


pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
refresh = find(frame, "menu item", "Refresh")
expect("Refresh menu items", len(refresh), 1)
if refresh:
    action = refresh[0].queryAction()
    action.doAction(0)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not any("contains" in h for h in heard):
        context.iteration(False)
        time.sleep(0.01)
    if not heard or "contains" not in heard[-1]:
        problems.append(f"the reader did not hear the summary last: {heard!r}")

for p in problems:
    print("FAIL:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
