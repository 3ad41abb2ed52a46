/*
 * Writes JSON text piece by piece without building a document tree. JsonObject collects its
 * members in one byte array: each adding method writes the separator and name, appends the value
 * and returns the object for chaining, so call order is output order. Strings pass through
 * jsonString(), while lists, raw values and number tokens are inserted as given and must already
 * be valid JSON.
 */
#include "json_out.h"

namespace {

void appendUnicodeEscape(QByteArray &out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4)
        out.append(hex[(unit >> shift) & 0xF]);
}

} // namespace

QByteArray jsonString(const QString &text, bool asciiOnly)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out.append('"');
    qsizetype rawStart = -1; // start of a run of characters written raw as UTF-8
    // Converting a whole run at once keeps surrogate pairs together; halves converted separately
    // would not give valid UTF-8.
    const auto flushRaw = [&](qsizetype end) {
        if (rawStart >= 0)
            out.append(QStringView(text).mid(rawStart, end - rawStart).toUtf8());
        rawStart = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        const bool plainAscii = unit >= 0x20 && unit < 0x7F && unit != '"' && unit != '\\';
        if (plainAscii || (unit >= 0x80 && !asciiOnly)) {
            if (rawStart < 0)
                rawStart = i;
            continue;
        }
        flushRaw(i);
        switch (unit) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: appendUnicodeEscape(out, unit); break;
        }
    }
    flushRaw(text.size());
    out.append('"');
    return out;
}

QByteArray jsonList(const QList<QByteArray> &items)
{
    return '[' + items.join(", ") + ']';
}

void JsonObject::startMember(const char *name)
{
    if (!m_members.isEmpty())
        m_members.append(", ");
    // The name is written unescaped, so it must contain no quote, backslash or control character.
    m_members.append('"').append(name).append("\": ");
}

JsonObject &JsonObject::text(const char *name, const QString &value)
{
    startMember(name);
    m_members.append(jsonString(value, m_asciiOnly));
    return *this;
}

JsonObject &JsonObject::number(const char *name, const QByteArray &token)
{
    startMember(name);
    m_members.append(token);
    return *this;
}

JsonObject &JsonObject::number(const char *name, qint64 value)
{
    return number(name, QByteArray::number(value));
}

JsonObject &JsonObject::boolean(const char *name, bool value)
{
    startMember(name);
    m_members.append(value ? "true" : "false");
    return *this;
}

JsonObject &JsonObject::raw(const char *name, const QByteArray &json)
{
    startMember(name);
    m_members.append(json);
    return *this;
}
