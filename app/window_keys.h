#pragma once
// Keys that act on the whole window wherever its focus is (Ctrl+F, F3, the
// zoom keys). They are read before the focused control sees them, from the
// application's events, and not as QShortcuts: a shortcut fires only while
// its window is the active one, which a window shown without a window
// manager (or under some remote desktops) never becomes, though its
// controls do get the keys.

#include <QObject>
#include <functional>

class QKeyEvent;
class QWidget;

namespace vesk {

// Runs `handle` for every key press going to a control of `window`; when it
// returns true, the key is taken and the control never sees it. Lives as
// long as the window.
void on_window_keys(QWidget *window, std::function<bool(const QKeyEvent &)> handle);

// Ctrl (or Cmd) with the given key, Shift aside: Ctrl+plus is Ctrl+Shift+=
// on many keyboards, and a keypad's keys carry a modifier of their own.
bool is_ctrl_key(const QKeyEvent &e, int key);

} // namespace vesk
