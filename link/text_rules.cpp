/*
 * Answers questions about characters and cuts texts to size: white space, length in code points,
 * whether a text can be drawn without shaping, and words fit for a file name. QString stores
 * UTF-16, so the functions that count or classify characters join surrogate pairs first, while
 * trimming looks at single units. The file-name rules build on the others, using is_space to
 * split, and cp_length and cp_left to stay within the limit.
 */
#include "link/text_rules.h"

#include <QStringList>

namespace vesk {

bool is_space(char32_t c)
{
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x1C && c <= 0x20) return true;
    // A quick way out for ordinary ASCII, which has no more white space above 0x20.
    if (c < 0x85) return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The same set as is_space, written as ranges for a regular-expression character class. The two
// lists have to change together.
QString space_class()
{
    return QStringLiteral("\\x{0009}-\\x{000D}\\x{001C}-\\x{0020}\\x{0085}\\x{00A0}\\x{1680}"
                          "\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}");
}

// Every character of the white-space set lies in the BMP, so trimming can look
// at single UTF-16 units: a surrogate is never white space.
QString trim(const QString &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && is_space(s.at(begin).unicode())) ++begin;
    while (end > begin && is_space(s.at(end - 1).unicode())) --end;
    // Nothing to trim: returning s shares its data instead of copying it.
    if (begin == 0 && end == s.size()) return s;
    return s.mid(begin, end - begin);
}

// The empty text counts as blank.
bool is_blank(const QString &s)
{
    for (QChar c : s)
        if (!is_space(c.unicode())) return false;
    return true;
}

qsizetype cp_length(const QString &s)
{
    qsizetype n = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        // A pair counts as one; a lone surrogate also counts as one, so any text has a length.
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString cp_left(const QString &s, qsizetype n)
{
    if (n <= 0) return QString();
    qsizetype count = 0;
    const qsizetype size = s.size();
    for (qsizetype i = 0; i < size; ++i) {
        // i always stands at the start of a character here, so the cut never splits a surrogate
        // pair.
        if (count == n) return s.left(i);
        if (s.at(i).isHighSurrogate() && i + 1 < size && s.at(i + 1).isLowSurrogate()) ++i;
        ++count;
    }
    return s;
}

QString base_name(const QString &path)
{
#ifdef Q_OS_WIN
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
#else
    const qsizetype cut = path.lastIndexOf(u'/');
#endif
    // Without a separator cut is -1, and the whole path is returned. A path ending in a separator
    // gives the empty text.
    return path.mid(cut + 1);
}

bool draws_without_shaping(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text.at(i + 1).unicode());
            ++i;
        }
        if (c < 0x80) {
            if (c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') continue;
            return false;
        }
        // Regional indicators and skin-tone modifiers are symbols of the common script and would
        // pass the checks below, though they combine with their neighbours into one picture.
        if ((c >= 0x1F1E6 && c <= 0x1F1FF)     // regional indicators
            || (c >= 0x1F3FB && c <= 0x1F3FF)  // skin-tone modifiers
            || (c >= 0xE0000 && c <= 0xE007F)) // tags
            return false;
        switch (QChar::category(c)) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Other_Format:
        case QChar::Other_Control:
        // Pairs were joined above, so this is a surrogate standing alone.
        case QChar::Other_Surrogate:
            return false;
        case QChar::Number_DecimalDigit:
            // Decimal digits pass whatever their script: the Devanagari digit U+0966 is accepted
            // although Devanagari letters are not.
            continue;
        default:
            break;
        }
        switch (QChar::script(c)) {
        case QChar::Script_Common:
        case QChar::Script_Latin:
        case QChar::Script_Greek:
        case QChar::Script_Cyrillic:
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Bopomofo:
            continue;
        default:
            return false;
        }
    }
    return true;
}

namespace {
bool allowed_in_file_name(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
        return false;
    default:
        return true;
    }
}

bool names_a_device(const QString &name)
{
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL")};
    // Windows takes "NUL.txt" or "nul .md" as the device too.
    const QString stem = name.section(u'.', 0, 0).trimmed().toUpper();
    if (devices.contains(stem)) return true;
    // The length test comes first and makes reading index 3 valid. "com1.txt" matches; "COM0" and
    // "COM10" do not.
    return stem.size() == 4 && (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT")))
           && stem.at(3) >= u'1' && stem.at(3) <= u'9';
}
} // namespace

QString file_name_words(const QString &text, qsizetype max_cp)
{
    QStringList words(1);
    for (char32_t c : text.toUcs4()) {
        // Asked before allowed_in_file_name, which would drop a tab or line break and join the
        // words around it. So a tab between a and b gives "a b", while "a/b" gives "ab".
        if (is_space(c)) {
            if (!words.last().isEmpty()) words.append(QString());
        } else if (allowed_in_file_name(c)) {
            words.last() += QString::fromUcs4(&c, 1);
        }
    }
    QString name;
    for (const QString &word : words) {
        if (word.isEmpty()) continue;
        const QString longer = name.isEmpty() ? word : name + u' ' + word;
        // Whole words are added while they fit. With a limit of 8, "alpha beta" gives "alpha",
        // since both words need 10.
        if (cp_length(longer) <= max_cp) {
            name = longer;
            continue;
        }
        // Only a first word that is too long by itself is cut within the word.
        if (name.isEmpty()) name = cp_left(word, max_cp);
        break;
    }
    qsizetype from = 0;
    while (from < name.size() && (name[from] == u'.' || name[from] == u' ')) ++from;
    qsizetype to = name.size();
    while (to > from && (name[to - 1] == u'.' || name[to - 1] == u' ')) --to;
    name = name.mid(from, to - from);
    // Checked last, on the final form, because dropping characters or trimming can produce a
    // device name: ".nul" becomes "nul". The caller gets an empty text both here and when nothing
    // usable was left.
    if (names_a_device(name)) return QString();
    return name;
}

} // namespace vesk
