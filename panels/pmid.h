#pragma once
// PMID citations in the box's texts: "[PMID", white space, six to nine decimal
// digits of any script, "]". Pure text work; the digest view turns the pieces
// into links.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <vector>

namespace vesk {

// Compiled once at start and only read afterwards. Case-sensitive; the white
// space is the client's own set (information separators and the ideographic
// space included) and \d is every Unicode decimal digit.
extern const QRegularExpression PMID_RE;

// One piece of a scanned text: a plain run or a whole citation.
struct PmidPiece {
    qsizetype start = 0;
    qsizetype length = 0;
    QString pmid; // the cited digits exactly as written; empty for a plain run

    bool isCitation() const { return !pmid.isEmpty(); }
    friend bool operator==(const PmidPiece &, const PmidPiece &) = default;
};

// Splits a text, left to right, into plain runs and citations that together
// cover it exactly. Citations never overlap, and no plain run is empty.
std::vector<PmidPiece> scan_pmid_citations(const QString &text);

// Where a citation that the end of the text may have cut short begins: the
// last "[" when everything from it to the end could still grow into a
// citation ("[", "[PM", "[PMID ", "[PMID 1234"...); otherwise the text's
// size. A text that arrives in pieces is scanned again from there once the
// next piece is in.
qsizetype pmid_cut_short_at(const QString &text);

// A cited PMID as PubMed knows it: every decimal digit, of whatever script
// the citation wrote it in, as its ASCII digit.
QString pmid_ascii(const QString &pmid);

// The PMIDs a text cites, in ASCII digits, each once, in the order of their
// first citation: what a reference manager takes, one a line. Two citations
// of one number in different scripts are one paper.
QStringList cited_pmids(const QString &text);

} // namespace vesk
