#include "panels/sources.h"

#include "link/text_rules.h"

namespace vesk {

namespace {

// A field the box sends as a text. A number (a year, a count) still reads as
// itself; false, null and every other kind read as nothing.
QString field_text(const JValue &v)
{
    if (!v.truthy()) return QString();
    if (v.isString()) return trim(v.toString());
    if (v.isNumber()) return number_text(v);
    return QString();
}

} // namespace

QString _fmt_src(const JValue &item)
{
    if (item.isString()) return trim(item.toString());
    if (!item.isObject()) return QString();

    const QString tag = field_text(item["tag"]);
    const QString title = field_text(item["title"]);
    const QString source = field_text(item["source"]);
    QString line;
    if (!tag.isEmpty()) line += u'[' + tag + QStringLiteral("] ");
    line += title;
    if (!source.isEmpty() && source != title) line += QStringLiteral(" — ") + source;
    return trim(line);
}

} // namespace vesk
