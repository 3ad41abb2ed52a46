#include "app/find_text.h"

#include <algorithm>

namespace vesk {

namespace {

// Half-width twins of the full-width and half-width forms block (U+FF00..U+FFEF)
// and of the ideographic space; 0 where a character has none of one unit.
char16_t narrow(char16_t c)
{
    if (c == 0x3000) return u' ';
    if (c >= 0xFF01 && c <= 0xFF5E) return char16_t(c - 0xFF01 + 0x21); // ！..～ -> !..~
    switch (c) {
    case 0xFF5F: return 0x2985; // ｟
    case 0xFF60: return 0x2986; // ｠
    case 0xFFE0: return 0x00A2; // ￠
    case 0xFFE1: return 0x00A3; // ￡
    case 0xFFE2: return 0x00AC; // ￢
    case 0xFFE3: return 0x00AF; // ￣
    case 0xFFE4: return 0x00A6; // ￤
    case 0xFFE5: return 0x00A5; // ￥
    case 0xFFE6: return 0x20A9; // ￦
    default: return 0;
    }
}

char16_t fold_unit(char16_t c)
{
    if (const char16_t n = narrow(c)) c = n;
    const char32_t folded = QChar::toCaseFolded(char32_t(c));
    // Simple case folding keeps a BMP character in the BMP; a fold that
    // landed on a surrogate would break the text's pairs.
    if (folded > 0xFFFF || QChar::isSurrogate(folded)) return c;
    return char16_t(folded);
}

} // namespace

QString fold_for_find(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    const char16_t *in = reinterpret_cast<const char16_t *>(text.constData());
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = in[i];
        if (c < 0x80) {
            o[i] = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t cp = QChar::surrogateToUcs4(c, in[i + 1]);
            char32_t folded = QChar::toCaseFolded(cp);
            if (folded <= 0xFFFF) folded = cp; // would shorten the text by one unit
            o[i] = QChar::highSurrogate(folded);
            o[i + 1] = QChar::lowSurrogate(folded);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            o[i] = c; // a lone half of a pair stays as it is
        } else {
            o[i] = fold_unit(c);
        }
    }
    return out;
}

std::vector<int> find_all(const QString &folded_haystack, const QString &folded_needle)
{
    std::vector<int> starts;
    const qsizetype len = folded_needle.size();
    if (len == 0) return starts;
    const QStringView hay(folded_haystack);
    qsizetype from = 0;
    while ((from = hay.indexOf(QStringView(folded_needle), from)) >= 0) {
        const qsizetype end = from + len;
        // Half a pair on either side would cut a character in two.
        const bool cutsPairAtStart = hay.at(from).isLowSurrogate() && from > 0 && hay.at(from - 1).isHighSurrogate();
        const bool cutsPairAtEnd = end < hay.size() && hay.at(end).isLowSurrogate() && hay.at(end - 1).isHighSurrogate();
        if (cutsPairAtStart || cutsPairAtEnd) {
            ++from;
            continue;
        }
        starts.push_back(int(from));
        from = end;
    }
    return starts;
}

int step_match(int current, int count, bool forward)
{
    if (count <= 0) return -1;
    if (current < 0 || current >= count) return forward ? 0 : count - 1;
    return forward ? (current + 1) % count : (current + count - 1) % count;
}

int first_match_from(const std::vector<int> &starts, int position)
{
    if (starts.empty()) return -1;
    const auto it = std::lower_bound(starts.begin(), starts.end(), position);
    return it == starts.end() ? 0 : int(it - starts.begin());
}

} // namespace vesk
