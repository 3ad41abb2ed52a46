#pragma once
// Text rules shared by every part of the client: the white-space set, trimming,
// code-point lengths and cuts. Qt's own trimmed()/isSpace() miss the four
// information separators, so everything here goes through these helpers.

#include <QString>

namespace vesk {

// U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

// The same set as one regular-expression character class body (no brackets).
QString space_class();

// Removes white space of the set above at both ends.
QString trim(const QString &s);

// True when the text holds nothing but white space.
bool is_blank(const QString &s);

// Length in Unicode code points (a pictograph above U+FFFF counts once).
qsizetype cp_length(const QString &s);

// The first n code points; never splits a surrogate pair.
QString cp_left(const QString &s, qsizetype n);

// True when every character of the text can be drawn as the font's own glyph
// for it, one after the other: Latin, Greek, Cyrillic, Han, kana, Bopomofo
// and common characters (punctuation, symbols, single pictographs), decimal
// digits of any script, tabs and line breaks. False as soon as one needs the
// font's shaping rules: a script that joins or reorders its letters, a
// combining mark, a joiner or other invisible format character, a variation
// selector, a regional indicator (flags), a skin-tone modifier or a tag.
bool draws_without_shaping(const QString &text);

// The first words of a text as a file name (without extension): white space
// runs become one blank, characters that no file system here allows
// (<>:"/\|?* and control characters) go, whole words are kept up to
// max_cp code points (a first word longer than that is cut), and dots and
// blanks at either end go. Empty when nothing usable is left, or when the
// words would name a Windows device (CON, NUL, COM1…).
QString file_name_words(const QString &text, qsizetype max_cp);

// Base name of a path by this platform's rules: after the last '/' (and, on
// Windows, after the last '\\' as well).
QString base_name(const QString &path);

} // namespace vesk
