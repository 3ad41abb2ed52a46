#pragma once
// Tab stops of a text area: regular stops a few characters wide, and a tab
// that always leaves a visible gap.

class QTextEdit;

namespace vesk {

// Set on the document while its tab positions change: an edit of the layout
// alone, which text areas must not take for the user's edit of the text.
inline constexpr char LAYOUT_ONLY_EDIT[] = "vesk_layout_only_edit";

// Stops every `characters` digit widths of the area's font, measured from the
// left edge of the text. A tab whose next stop is closer than half a stop goes
// on to the stop after it, so that a tab always reads wider than a blank (as
// a terminal's tab always moves at least one cell): "63.4 ± 9.8" ending a hair
// before a stop no longer runs into the next column. Call once the area has
// its font.
void set_tab_stops(QTextEdit *area, int characters = 4);

} // namespace vesk
