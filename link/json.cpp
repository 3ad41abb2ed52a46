/*
 * Holds JSON values, reads them from text and writes them back as ASCII. A JValue pairs a kind
 * with its data, and its accessors give a neutral default when the kind does not match, so lookups
 * can be chained without checks. Reader walks the text once by recursive descent and builds values
 * from the inside out; writeValue takes the same tree apart again. Numbers carry their token
 * beside the double, which lets whole numbers pass through reading, comparing and writing digit
 * for digit.
 */
#include "link/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vesk {

namespace {
// The accessors return references, so their defaults have to outlive the call. A function-local
// static is built on first use and shared by every later caller.
const JValue &absentValue()
{
    static const JValue v;
    return v;
}
const JArray &emptyArray()
{
    static const JArray a;
    return a;
}
const JObject &emptyObject()
{
    static const JObject o;
    return o;
}
// Whole with the text "0", so a value that is no number prints as "0" and not as "0.0".
const JNumber &zeroNumber()
{
    static const JNumber n{0, true, QStringLiteral("0")};
    return n;
}
} // namespace

JValue JValue::null()
{
    JValue v;
    v.m_kind = Kind::Null;
    return v;
}

JValue::JValue(bool b) : m_kind(Kind::Bool), m_data(b) {}
JValue::JValue(int n) : JValue(qint64(n)) {}
// The text keeps every digit where the double cannot: 9007199254740993 is stored as the double
// 9007199254740992 but still written with its final 3.
JValue::JValue(qint64 n) : m_kind(Kind::Number), m_data(JNumber{double(n), true, QString::number(n)}) {}
// Not whole and without a token, so 8.0 prints as "8.0" and does not equal JValue(8).
JValue::JValue(double d) : m_kind(Kind::Number), m_data(JNumber{d, false, QString()}) {}
// Without this overload a string literal would become a bool, because C++ prefers the built-in
// pointer-to-bool conversion to one through QString.
JValue::JValue(const char *s) : m_kind(Kind::String), m_data(QString::fromUtf8(s)) {}
JValue::JValue(const QString &s) : m_kind(Kind::String), m_data(s) {}
// Lists and objects sit behind a shared pointer to const. Copying a JValue copies only the
// pointer, and the shared contents cannot change under another copy.
JValue::JValue(JArray a) : m_kind(Kind::Array), m_data(std::make_shared<const JArray>(std::move(a))) {}
JValue::JValue(JObject o) : m_kind(Kind::Object), m_data(std::make_shared<const JObject>(std::move(o))) {}

// Takes the number as it is, token included; the reader uses this to keep what was written.
JValue JValue::number(const JNumber &n)
{
    JValue v;
    v.m_kind = Kind::Number;
    v.m_data = n;
    return v;
}

JValue JValue::object(std::initializer_list<std::pair<QString, JValue>> members)
{
    return JValue(JObject(members));
}

bool JValue::toBool() const { return m_kind == Kind::Bool && std::get<bool>(m_data); }

// The reference points into this value or at the shared zero, so it must not be kept longer than
// the value itself. The same holds for toArray and toObject.
const JNumber &JValue::toNumber() const
{
    return m_kind == Kind::Number ? std::get<JNumber>(m_data) : zeroNumber();
}

QString JValue::toString() const
{
    return m_kind == Kind::String ? std::get<QString>(m_data) : QString();
}

const JArray &JValue::toArray() const
{
    return m_kind == Kind::Array ? *std::get<std::shared_ptr<const JArray>>(m_data) : emptyArray();
}

const JObject &JValue::toObject() const
{
    return m_kind == Kind::Object ? *std::get<std::shared_ptr<const JObject>>(m_data) : emptyObject();
}

const JValue &JValue::operator[](const QString &key) const
{
    if (m_kind != Kind::Object) return absentValue();
    const JObject &o = toObject();
    // Searches from the back, so {"a":1,"a":2} gives 2. The cost grows with the number of members.
    for (auto it = o.rbegin(); it != o.rend(); ++it)
        if (it->first == key) return it->second;
    return absentValue();
}

// A member holding null counts as contained; one holding an absent value does not, which matches
// the writer leaving it out.
bool JValue::contains(const QString &key) const { return !(*this)[key].isAbsent(); }

bool JValue::truthy() const
{
    switch (m_kind) {
    case Kind::Absent:
    case Kind::Null: return false;
    case Kind::Bool: return std::get<bool>(m_data);
    case Kind::Number: return std::get<JNumber>(m_data).value != 0; // NaN counts as true
    case Kind::String: return !std::get<QString>(m_data).isEmpty();
    case Kind::Array: return !toArray().empty();
    case Kind::Object: return !toObject().empty();
    }
    return false;
}

QString JValue::text() const { return toString(); }

bool JValue::operator==(const JValue &o) const
{
    if (m_kind != o.m_kind) return false;
    switch (m_kind) {
    case Kind::Absent:
    case Kind::Null: return true;
    case Kind::Bool: return toBool() == o.toBool();
    case Kind::Number: {
        const JNumber &a = toNumber(), &b = o.toNumber();
        // Whole numbers compare by their digits, since two different ones above 2^53 can share the
        // same double.
        if (a.whole && b.whole) return a.text == b.text;
        // 8 and 8.0 differ here, and NaN differs from itself, so a list holding a NaN is unequal
        // even to its own copy.
        return a.value == b.value && a.whole == b.whole;
    }
    case Kind::String: return toString() == o.toString();
    case Kind::Array: return toArray() == o.toArray();
    // Compares members pair by pair in order: {"a":1,"b":2} does not equal {"b":2,"a":1}.
    case Kind::Object: return toObject() == o.toObject();
    }
    return false;
}

// The shortest digits that read back to the same double, laid out as
// Python's repr does: plain decimals with at least one digit after the point
// while the decimal exponent lies in -4..15 (100000.0, 0.0001), exponent form
// with at least two exponent digits outside that range (1e+16, 1.5e-07).
QString shortest_decimal(double value)
{
    // Scientific form gives the shortest digits and the exponent apart:
    // "-d.ddde+XX".
    char buf[64];
    // Without a precision argument to_chars yields the shortest digits that read back exactly. The
    // value has to be finite: infinity and NaN come out without an exponent to cut at.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const QString sci = QString::fromLatin1(buf, res.ptr - buf);
    const qsizetype e = sci.indexOf(u'e');
    const int exponent = sci.mid(e + 1).toInt();
    if (exponent < -4 || exponent >= 16) return sci;

    // The sign is set aside so that only digits are counted: -1.25e+01 leaves "125" with exponent
    // 1, the point goes after two digits, and the result is "-12.5".
    const bool negative = sci.startsWith(u'-');
    QString digits = sci.mid(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.remove(u'.');
    // The point goes after exponent + 1 digits, padded with zeros either way.
    const int point = exponent + 1;
    QString out;
    if (point <= 0) {
        // 1.5e-03 has digits "15" and point -2, so two zeros go in between: "0.0015".
        out = QStringLiteral("0.") + QString(-point, u'0') + digits;
    } else if (point >= digits.size()) {
        // 1e+05 has the single digit "1" and point 6, so five zeros follow: "100000.0". Zero
        // itself comes out as "0.0".
        out = digits + QString(point - digits.size(), u'0') + QStringLiteral(".0");
    } else {
        out = digits.left(point) + u'.' + digits.mid(point);
    }
    return negative ? u'-' + out : out;
}

QString number_text(const JNumber &n)
{
    // Tested before the value is looked at: a whole number of 400 digits is infinite as a double,
    // yet still prints all its digits.
    if (n.whole && !n.text.isEmpty()) return n.text;
    if (!std::isfinite(n.value)) {
        // A token such as 1e999 reads as infinity but prints as it was written. Finite fractions
        // do not use their token, so 12.50 prints as "12.5".
        if (!n.text.isEmpty()) return n.text;
        return std::isnan(n.value) ? QStringLiteral("NaN")
                                   : (n.value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity"));
    }
    return shortest_decimal(n.value);
}

// Gives "0" for a value that is not a number, through the default of toNumber.
QString number_text(const JValue &v) { return number_text(v.toNumber()); }

// ---------------------------------------------------------------- reader

namespace {

// Each parse method starts with p on the first character of its token and on success leaves p just
// behind it. After a failure p may stand anywhere, and the whole parse is given up. The pointers
// refer to the caller's text, which must outlive the reader.
class Reader {
public:
    Reader(const QString &text, int maxDepth)
        : p(text.constData()), end(text.constData() + text.size()), maxDepth(maxDepth) {}

    bool parseDocument(JValue &out)
    {
        skipWs();
        if (!parseValue(out, 0)) return false;
        skipWs();
        // Anything left after the first value makes the text invalid, as in "1 2".
        return p == end;
    }

private:
    const QChar *p;
    const QChar *end;
    int maxDepth;

    void skipWs()
    {
        while (p < end) {
            const char16_t c = p->unicode();
            if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') ++p;
            else break;
        }
    }

    // Moves p only on a full match, so a caller can try a word and then go on with something else
    // from the same place. The length is checked before any character is read.
    bool literal(const char *word)
    {
        const qsizetype n = qsizetype(std::strlen(word));
        if (end - p < n) return false;
        for (qsizetype i = 0; i < n; ++i)
            if (p[i].unicode() != char16_t(word[i])) return false;
        p += n;
        return true;
    }

    bool parseValue(JValue &out, int depth)
    {
        if (p >= end) return false;
        switch (p->unicode()) {
        // Only lists and objects add a level. The outermost one is level 1, so with a limit of 200
        // the 201st nested bracket fails.
        case u'{': return parseObject(out, depth + 1);
        case u'[': return parseArray(out, depth + 1);
        case u'"': {
            QString s;
            if (!parseString(s)) return false;
            out = JValue(s);
            return true;
        }
        case u't': if (literal("true")) { out = JValue(true); return true; } return false;
        case u'f': if (literal("false")) { out = JValue(false); return true; } return false;
        case u'n': if (literal("null")) { out = JValue::null(); return true; } return false;
        // Python's json module writes these for non-finite floats; read them too.
        case u'N': if (literal("NaN")) { out = special("NaN", NAN); return true; } return false;
        case u'I': if (literal("Infinity")) { out = special("Infinity", INFINITY); return true; } return false;
        default: return parseNumber(out);
        }
    }

    static JValue special(const char *text, double v)
    {
        return JValue::number(JNumber{v, false, QString::fromLatin1(text)});
    }

    bool parseNumber(JValue &out)
    {
        const QChar *start = p;
        if (p < end && p->unicode() == u'-') {
            ++p;
            // After the minus sign either this word or digits may follow; a failed match leaves p
            // on the first digit.
            if (literal("Infinity")) { out = special("-Infinity", -INFINITY); return true; }
        }
        if (p >= end) return false;
        // A leading zero stands alone. For "01" the number ends after the 0, and the caller then
        // fails on the 1.
        if (p->unicode() == u'0') ++p;
        else if (p->unicode() >= u'1' && p->unicode() <= u'9') {
            while (p < end && p->unicode() >= u'0' && p->unicode() <= u'9') ++p;
        } else return false;
        bool whole = true;
        if (p < end && p->unicode() == u'.') {
            whole = false;
            ++p;
            const QChar *digits = p;
            while (p < end && p->unicode() >= u'0' && p->unicode() <= u'9') ++p;
            if (p == digits) return false;
        }
        if (p < end && (p->unicode() == u'e' || p->unicode() == u'E')) {
            whole = false;
            ++p;
            if (p < end && (p->unicode() == u'+' || p->unicode() == u'-')) ++p;
            const QChar *digits = p;
            while (p < end && p->unicode() >= u'0' && p->unicode() <= u'9') ++p;
            if (p == digits) return false;
        }
        const qsizetype len = p - start;
        QByteArray ascii(len, Qt::Uninitialized);
        // The scan above let only ASCII characters through, so narrowing each one loses nothing.
        for (qsizetype i = 0; i < len; ++i) ascii[i] = char(start[i].unicode());
        double value = 0;
        // from_chars ignores the locale, so the point is the decimal separator everywhere. It
        // leaves value untouched when the result is out of range, hence the branch below.
        auto res = std::from_chars(ascii.constData(), ascii.constData() + len, value);
        if (res.ec == std::errc::result_out_of_range) {
            // Too large or too small for a double: keep the sign of the magnitude.
            const bool tiny = ascii.contains("e-") || ascii.contains("E-");
            value = tiny ? 0.0 : (ascii.startsWith('-') ? -INFINITY : INFINITY);
        }
        JNumber n{value, whole, QString::fromLatin1(ascii)};
        out = JValue::number(n);
        return true;
    }

    static int hexValue(char16_t c)
    {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    bool parseString(QString &s)
    {
        ++p; // opening quote
        // Start of the stretch not yet copied into s. It is flushed at each backslash and at the
        // closing quote, and set again behind every escape.
        const QChar *runStart = p;
        // Fast path: copy runs without escapes in one go.
        while (p < end) {
            const char16_t c = p->unicode();
            if (c == u'"') {
                s.append(runStart, p - runStart);
                ++p;
                return true;
            }
            if (c < 0x20) return false; // raw control characters are not JSON
            if (c != u'\\') {
                ++p;
                continue;
            }
            s.append(runStart, p - runStart);
            ++p;
            if (p >= end) return false;
            switch (p->unicode()) {
            case u'"': s.append(u'"'); break;
            case u'\\': s.append(u'\\'); break;
            case u'/': s.append(u'/'); break;
            case u'b': s.append(u'\b'); break;
            case u'f': s.append(u'\f'); break;
            case u'n': s.append(u'\n'); break;
            case u'r': s.append(u'\r'); break;
            case u't': s.append(u'\t'); break;
            case u'u': {
                // p stands on the u, so five characters are needed: the u and its four digits.
                if (end - p < 5) return false;
                int v = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int h = hexValue(p[i].unicode());
                    if (h < 0) return false;
                    v = v * 16 + h;
                }
                // A lone surrogate is kept as the unit it names.
                s.append(QChar(char16_t(v)));
                // Steps onto the last hex digit; the shared step after the switch then moves past
                // it.
                p += 4;
                break;
            }
            default: return false;
            }
            ++p;
            runStart = p;
        }
        return false;
    }

    bool parseArray(JValue &out, int depth)
    {
        if (depth > maxDepth) return false;
        ++p;
        JArray items;
        skipWs();
        // The empty list is handled apart because the loop demands a value after every comma,
        // which is also why "[1,]" is refused.
        if (p < end && p->unicode() == u']') {
            ++p;
            out = JValue(std::move(items));
            return true;
        }
        while (true) {
            skipWs();
            JValue item;
            if (!parseValue(item, depth)) return false;
            items.push_back(std::move(item));
            skipWs();
            if (p >= end) return false;
            if (p->unicode() == u',') { ++p; continue; }
            if (p->unicode() == u']') { ++p; break; }
            return false;
        }
        out = JValue(std::move(items));
        return true;
    }

    bool parseObject(JValue &out, int depth)
    {
        if (depth > maxDepth) return false;
        ++p;
        JObject members;
        skipWs();
        if (p < end && p->unicode() == u'}') {
            ++p;
            out = JValue(std::move(members));
            return true;
        }
        while (true) {
            skipWs();
            if (p >= end || p->unicode() != u'"') return false;
            QString key;
            if (!parseString(key)) return false;
            skipWs();
            if (p >= end || p->unicode() != u':') return false;
            ++p;
            skipWs();
            JValue value;
            if (!parseValue(value, depth)) return false;
            // Repeated names are all kept in the order read; lookup settles which one counts.
            members.emplace_back(std::move(key), std::move(value));
            skipWs();
            if (p >= end) return false;
            if (p->unicode() == u',') { ++p; continue; }
            if (p->unicode() == u'}') { ++p; break; }
            return false;
        }
        out = JValue(std::move(members));
        return true;
    }
};

// ---------------------------------------------------------------- writer

void writeString(QByteArray &out, const QString &s)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QChar *p = s.constData();
    const QChar *end = p + s.size();
    while (p < end) {
        // Copy plain printable runs at once: chunk messages are long Base64 texts.
        const QChar *run = p;
        while (p < end) {
            const char16_t c = p->unicode();
            if (c < 0x20 || c > 0x7E || c == u'"' || c == u'\\') break;
            ++p;
        }
        if (p > run) {
            const qsizetype n = p - run;
            const qsizetype at = out.size();
            // Grows the buffer once per run and then fills it. The pointer is taken after the
            // resize, which may move the data.
            out.resize(at + n);
            char *dst = out.data() + at;
            for (qsizetype i = 0; i < n; ++i) dst[i] = char(run[i].unicode());
        }
        if (p >= end) break;
        const char16_t c = p->unicode();
        switch (c) {
        case u'"': out.append("\\\""); break;
        case u'\\': out.append("\\\\"); break;
        case u'\b': out.append("\\b"); break;
        case u'\f': out.append("\\f"); break;
        case u'\n': out.append("\\n"); break;
        case u'\r': out.append("\\r"); break;
        case u'\t': out.append("\\t"); break;
        default: {
            const char esc[6] = {'\\', 'u', hex[(c >> 12) & 0xF], hex[(c >> 8) & 0xF],
                                 hex[(c >> 4) & 0xF], hex[c & 0xF]};
            out.append(esc, 6);
        }
        }
        ++p;
    }
    out.append('"');
}

void writeValue(QByteArray &out, const JValue &v)
{
    switch (v.kind()) {
    case JValue::Kind::Absent:
    // Absent becomes null when it stands alone or in a list, where dropping it would shift the
    // items behind it.
    case JValue::Kind::Null: out.append("null"); break;
    case JValue::Kind::Bool: out.append(v.toBool() ? "true" : "false"); break;
    case JValue::Kind::Number: {
        const JNumber &n = v.toNumber();
        // The digits go out as stored and not through the double, so large whole numbers stay
        // exact.
        if (n.whole && !n.text.isEmpty()) out.append(n.text.toLatin1());
        else if (std::isfinite(n.value)) out.append(number_text(n).toLatin1());
        else out.append("null"); // not representable in JSON
        break;
    }
    case JValue::Kind::String: writeString(out, v.toString()); break;
    case JValue::Kind::Array: {
        out.append('[');
        bool first = true;
        for (const JValue &item : v.toArray()) {
            if (!first) out.append(", ");
            first = false;
            writeValue(out, item);
        }
        out.append(']');
        break;
    }
    case JValue::Kind::Object: {
        out.append('{');
        bool first = true;
        for (const auto &[key, value] : v.toObject()) {
            // Skipped before the separator is written, so no stray comma appears: an absent "a"
            // followed by "b" of 1 gives {"b": 1}.
            if (value.isAbsent()) continue;
            if (!first) out.append(", ");
            first = false;
            writeString(out, key);
            out.append(": ");
            writeValue(out, value);
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

bool parse_json(const QString &text, JValue &out, int max_depth)
{
    Reader r(text, max_depth);
    JValue v;
    if (!r.parseDocument(v)) return false;
    // out changes only on success; after a failed parse the caller still has its former value.
    out = std::move(v);
    return true;
}

QByteArray write_json(const JValue &v)
{
    QByteArray out;
    // Room for the text and its two quotes, which is exact when nothing needs escaping; otherwise
    // the buffer grows.
    if (v.isString()) out.reserve(v.toString().size() + 2);
    writeValue(out, v);
    return out;
}

} // namespace vesk
