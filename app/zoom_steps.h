#pragma once
// The text sizes of the window, as percentages of the designed sizes, and the
// step from one to the next. Widget-free.

#include <algorithm>
#include <array>
#include <cmath>

namespace vesk {

inline constexpr std::array<int, 11> ZOOM_STEPS{70, 80, 90, 100, 110, 125, 150, 175, 200, 225, 250};
inline constexpr int ZOOM_DESIGNED = 100;

// The next size up (or down) from `percent`, which need not be one of the
// steps; the ends stay where they are.
inline int zoom_step(int percent, bool larger)
{
    if (larger) {
        for (int s : ZOOM_STEPS)
            if (s > percent) return s;
        return std::max(percent, ZOOM_STEPS.back());
    }
    for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
        if (*it < percent) return *it;
    return std::min(percent, ZOOM_STEPS.front());
}

// A designed size in points at the given percentage. A size that was itself
// zoomed before (from `from_percent`) is first brought back to its designed
// size, read to a quarter point, so that steps up and down never drift.
inline double zoomed_points(double points, int from_percent, int to_percent)
{
    const double designed = std::round(points * 100.0 / from_percent * 4.0) / 4.0;
    return designed * to_percent / 100.0;
}

} // namespace vesk
