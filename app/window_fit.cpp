/*
 * Cuts the wanted size to the screen, then raises it to the minimum, which therefore wins.
 */
#include "app/window_fit.h"

namespace vesk {

QSize fit_window(QSize wanted, QSize minimum, QSize available)
{
    if (!available.isValid() || available.isEmpty()) return wanted.expandedTo(minimum);
    return wanted.boundedTo(available).expandedTo(minimum);
}

} // namespace vesk
