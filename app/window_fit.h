#pragma once
// The window's first size on a given screen.

#include <QSize>

namespace vesk {

// The size a window that asks for `wanted` opens at on a screen whose free
// area is `available`: as asked where it fits, otherwise cut down to the
// free area (a high-density scale makes 880×720 larger than many laptop
// screens), but never below `minimum`, at which nothing is cut off.
QSize fit_window(QSize wanted, QSize minimum, QSize available);

} // namespace vesk
