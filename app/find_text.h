#pragma once
// Finding text in a view as a reader of mixed Chinese and English expects:
// case does not matter, and full-width forms (ＳＧＬＴ２, the ideographic
// space) match their half-width twins. Widget-free.
//
// Folding keeps every position: the folded text has exactly the UTF-16 units
// of the original, so a match found in it stands at the same place in the
// document. A character is folded only where its folded form has the same
// length (a surrogate pair stays a pair, a single unit a single unit).

#include <QString>
#include <vector>

namespace vesk {

// The folded form of text, unit for unit.
QString fold_for_find(const QString &text);

// Where the folded needle starts in the folded haystack, from left to right,
// matches not overlapping. An empty needle finds nothing. A match never
// begins or ends inside a surrogate pair.
std::vector<int> find_all(const QString &folded_haystack, const QString &folded_needle);

// The match after (forward) or before `current` among `count`, wrapping
// around; -1 when there is none. A current of -1 starts from the ends.
int step_match(int current, int count, bool forward);

// The first match starting at or after `position` (matches sorted), or the
// first of all when none does; -1 when there is none.
int first_match_from(const std::vector<int> &starts, int position);

} // namespace vesk
