#pragma once
// Tab stops of a text area: regular stops a few characters wide, and a tab
// that always leaves a visible gap.

namespace vesk {

class TextBox;

// Stops every `characters` digit widths of the area's font, measured from the
// left edge of the text. A tab whose next stop is closer than half a stop goes
// on to the stop after it, so that a tab always reads wider than a blank (as
// a terminal's tab always moves at least one cell): "63.4 ± 9.8" ending a hair
// before a stop no longer runs into the next column. Such a row gets its own
// tab positions, set in the same change as its text so that it is laid out
// once; a row that does not fit on one line keeps the regular stops. Call
// once the area has its font.
void set_tab_stops(TextBox *area, int characters = 4);

} // namespace vesk
