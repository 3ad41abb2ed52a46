#pragma once
// Keeps the shaped glyphs of the rows (text blocks) a view shows between its
// paints.
//
// Qt lets go of a row's shaping as soon as the row is laid out or drawn, so
// every paint shapes every row in sight again, although none of them changed:
// while a reply streams in, that was a fifth of what each of its repaints
// cost, more for text with links, whose runs are shaped one by one. A row
// kept here is shaped once, when its text or look changes; a row that leaves
// the sight is let go at the next paint, so what is kept stays about one
// screen of text, however long the document grows.

#include <QTextBlock>
#include <memory>
#include <vector>

class QTextDocument;

namespace vesk {

class KeptShaping {
public:
    KeptShaping();
    ~KeptShaping();
    KeptShaping(const KeptShaping &) = delete;
    KeptShaping &operator=(const KeptShaping &) = delete;

    // Keeps the rows of `doc` that a view scrolled to `top` shows in a height
    // of `height` (document coordinates) and lets go of every other.
    void keepRowsInSight(QTextDocument *doc, qreal top, qreal height);
    // Keeps the rows from the one holding `from` to the end, at most
    // `characters` of text counted back from the end: rows about to be laid
    // out that the view will show at its next paint.
    void keepRowsToEnd(QTextDocument *doc, int from, int characters);
    // Lets go of every row kept (a view that is no longer shown).
    void letGoOfAll();

    // The rows kept now, in no particular order.
    std::vector<QTextBlock> keptRows() const;

    // A row longer than this is never kept: a paint shapes only the lines
    // it draws, a kept row holds the shaping of all of its lines.
    static constexpr int LONGEST_KEPT_ROW = 65536;

    struct Rows;

private:
    void keep(const QTextBlock &row);

    // Shared with a mark on every kept row: a row deleted with its text (an
    // edit, emptying the view, the document's end) takes itself out of it.
    std::shared_ptr<Rows> m_rows;
};

} // namespace vesk
