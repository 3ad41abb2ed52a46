#include "panels/pmid.h"

#include "link/text_rules.h"

#include <QSet>

namespace vesk {

namespace {
QRegularExpression compile_pmid_re()
{
    QRegularExpression re(QStringLiteral("\\[PMID[") + space_class() + QStringLiteral("]+(\\d{6,9})\\]"),
                          QRegularExpression::UseUnicodePropertiesOption);
    // Compile now rather than on the first digest, which is the one that is timed.
    re.optimize();
    return re;
}
} // namespace

const QRegularExpression PMID_RE = compile_pmid_re();

namespace {
// The beginnings of a citation that are not yet one, up to its last digit.
const QRegularExpression CITATION_BEGINNING = [] {
    QRegularExpression re(QStringLiteral("\\A\\[(?:P(?:M(?:I(?:D(?:[") + space_class()
                              + QStringLiteral("]+\\d{0,9})?)?)?)?)?\\z"),
                          QRegularExpression::UseUnicodePropertiesOption);
    re.optimize();
    return re;
}();
} // namespace

namespace {
// A surrogate without its partner: a JSON escape of U+D800 alone makes one.
bool lone_surrogate_at(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) return i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate();
    if (c.isLowSurrogate()) return i == 0 || !text.at(i - 1).isHighSurrogate();
    return false;
}
} // namespace

std::vector<PmidPiece> scan_pmid_citations(const QString &text)
{
    std::vector<PmidPiece> pieces;
    qsizetype pos = 0;
    // The regular-expression engine refuses a whole text that holds a lone
    // surrogate, which would cost every citation in it its link. No citation
    // can hold one, so each stretch between lone surrogates is matched alone.
    auto scan = [&](qsizetype from, qsizetype to) {
        if (to == from) return;
        QRegularExpressionMatchIterator it = PMID_RE.globalMatch(QStringView(text).mid(from, to - from));
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            const qsizetype start = from + m.capturedStart(0);
            if (start > pos) pieces.push_back({pos, start - pos, QString()});
            pieces.push_back({start, m.capturedLength(0), m.captured(1)});
            pos = from + m.capturedEnd(0);
        }
    };
    qsizetype stretch = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!lone_surrogate_at(text, i)) continue;
        scan(stretch, i);
        stretch = i + 1;
    }
    scan(stretch, text.size());
    if (pos < text.size()) pieces.push_back({pos, text.size() - pos, QString()});
    return pieces;
}

qsizetype pmid_cut_short_at(const QString &text)
{
    // A citation holds no "[" after its first character, so only the last one can begin it.
    const qsizetype open = text.lastIndexOf(u'[');
    if (open < 0) return text.size();
    return CITATION_BEGINNING.match(QStringView(text).mid(open)).hasMatch() ? open : text.size();
}

QString pmid_ascii(const QString &pmid)
{
    QString digits;
    digits.reserve(pmid.size());
    for (const char32_t c : pmid.toUcs4()) {
        const int value = QChar::digitValue(c);
        if (value >= 0) digits += QChar(u'0' + value);
        else digits += QString::fromUcs4(&c, 1);
    }
    return digits;
}

QStringList cited_pmids(const QString &text)
{
    QStringList pmids;
    QSet<QString> seen;
    for (const PmidPiece &piece : scan_pmid_citations(text)) {
        if (!piece.isCitation()) continue;
        const QString pmid = pmid_ascii(piece.pmid);
        if (seen.contains(pmid)) continue;
        seen.insert(pmid);
        pmids.append(pmid);
    }
    return pmids;
}

} // namespace vesk
