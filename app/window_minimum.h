#pragma once
// A window's least size when what it holds grows at run time (a larger text
// size, a find bar opened): never below the size it was built with, and
// never below what its layouts now need, so that nothing is cut off or
// overlaps in the smallest window.

class QWidget;

namespace vesk {

// Sets the window's minimum size to its layouts' present need, but never
// below the minimum it had at the first call. A window smaller than that
// grows to it.
void follow_layout_minimum(QWidget *window);

} // namespace vesk
