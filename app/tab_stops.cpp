#include "app/tab_stops.h"

#include "app/text_area.h"

#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <cmath>
#include <limits>
#include <optional>

namespace vesk {

namespace {

// Keeps the gaps of one area's tabs visible. Qt places a tab at the next
// regular stop however close it is; a row whose tab would leave less than
// the minimum gets tab positions of its own: the same regular stops, minus
// those too close to the text before them.
//
// Rows are measured and given their positions while the document reports
// the change of their text, before its layout runs: the positions join that
// change, and the row is laid out once, with the shaping done for the
// measure. Set afterwards, each row's positions would be a change of their
// own, and the layout of every change walks every row below it.
class TabGapKeeper : public QObject {
public:
    // stop and minGap in the layout's pixels; scale: the factor by which the
    // layout multiplies tab positions (the font's DPI over 96).
    TabGapKeeper(TextBox *area, qreal stop, qreal minGap, qreal scale)
        : QObject(area), m_area(area), m_stop(stop), m_minGap(minGap), m_scale(scale)
    {
        // The box's text: while the drain's edit block is still open, so that
        // the positions join it.
        connect(area, &TextBox::batchClosing, this, &TabGapKeeper::keepBatchGaps);
        // Any other change (the user's edits, appends outside a drain): as the
        // document reports it. A change set then is laid out on its own
        // before the one reported, a cost only small changes pay.
        connect(area->document(), &QTextDocument::contentsChange, this, &TabGapKeeper::keepChangeGaps);
    }

private:
    void keepBatchGaps(int from)
    {
        keepGaps(from, m_area->document()->characterCount());
        // The document reports the drain's change once its edit block ends;
        // every row from here on is kept already.
        m_keptFrom = from;
        m_keptRevision = m_area->document()->revision();
    }
    void keepChangeGaps(int from, int, int added)
    {
        // The drain's own change, reported after its rows were kept: measuring
        // them again would cost every row with a tab a second shaping. Any
        // later edit opens an edit block of its own, with a new revision.
        const bool keptAtDrain = m_keptRevision == m_area->document()->revision() && from >= m_keptFrom;
        m_keptRevision = -1;
        if (keptAtDrain) return;
        keepGaps(from, from + added);
    }

    // Every row of [from, to] with the positions it needs.
    void keepGaps(int from, int to)
    {
        if (m_keeping) return;
        m_keeping = true;
        QTextDocument *doc = m_area->document();
        const QTextBlock last = doc->findBlock(to);
        std::optional<TextBox::LayoutOnlyChange> change;
        for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
            const QList<QTextOption::Tab> wanted = ownPositions(b);
            if (wanted != b.blockFormat().tabPositions()) {
                if (!change) change.emplace(m_area);
                QTextBlockFormat format = b.blockFormat();
                format.setTabPositions(wanted);
                change->setBlockFormat(b, format);
            }
            if (b == last) break;
        }
        change.reset();
        m_keeping = false;
    }

    qreal nextStop(qreal x) const { return (std::floor(x / m_stop) + 1) * m_stop; }

    // The width the layout gives the block's lines, or none where lines do not wrap.
    qreal lineWidth(const QTextBlock &block, const QTextOption &option) const
    {
        const QTextDocument *doc = m_area->document();
        const qreal page = doc->pageSize().width();
        if (page <= 0 || option.wrapMode() == QTextOption::NoWrap || option.wrapMode() == QTextOption::ManualWrap)
            return std::numeric_limits<qreal>::max();
        const QTextBlockFormat f = block.blockFormat();
        return page - 2 * doc->documentMargin() - f.leftMargin() - f.rightMargin() - f.textIndent()
               - f.indent() * doc->indentWidth();
    }

    // The positions a row needs of its own: none for a row without tabs, one
    // whose tabs all leave the gap at the regular stops, and one that does not
    // fit on one line (each line restarts at the left edge, which one list of
    // positions for the block cannot follow).
    QList<QTextOption::Tab> ownPositions(const QTextBlock &block) const
    {
        const QString text = block.text();
        if (!text.contains(u'\t')) return {};
        // Measured on the row's own layout, which the document lays out
        // afresh right after: its shaping is kept for that.
        QTextLayout *layout = block.layout();
        QTextOption option = m_area->document()->defaultTextOption();
        option.setTextDirection(block.textDirection());
        option.setTabs({});
        const qreal width = lineWidth(block, option);
        const bool kept = layout->cacheEnabled();
        layout->setCacheEnabled(true);
        layout->setTextOption(option);
        layout->beginLayout();
        QTextLine line = layout->createLine();
        if (line.isValid()) line.setLineWidth(width);
        layout->endLayout();
        // A row in sight keeps its shaping between paints (KeptShaping).
        layout->setCacheEnabled(kept);
        if (!line.isValid() || line.textLength() < text.size()) return {};

        // Widths of the text between tabs do not depend on where the tabs
        // stop; replay them against the stops with the minimum gap.
        QList<QTextOption::Tab> wanted;
        int moved = 0;
        qreal x = 0;
        int segmentStart = 0;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] != u'\t') continue;
            x += line.cursorToX(i) - line.cursorToX(segmentStart);
            const qreal regular = nextStop(x);
            const qreal stop = regular - x < m_minGap ? nextStop(regular) : regular;
            moved += stop != regular;
            wanted.append(QTextOption::Tab(stop / m_scale, QTextOption::LeftTab));
            x = stop;
            segmentStart = i + 1;
        }
        // Each tab sent on moves the rest of the row by one stop.
        if (moved == 0 || line.naturalTextWidth() + moved * m_stop > width) return {};
        return wanted;
    }

    TextBox *m_area;
    qreal m_stop;
    qreal m_minGap;
    qreal m_scale;
    bool m_keeping = false;
    // The drain whose rows were kept before the document reported its change.
    int m_keptFrom = 0;
    int m_keptRevision = -1;
};

} // namespace

void set_tab_stops(TextBox *area, int characters)
{
    // Widths come in the layout's pixels; the layout scales tab distances by
    // the font's DPI over 96 on its own.
    const QFontMetricsF metrics(area->font());
    const qreal scale = area->logicalDpiY() / 96.0;
    const qreal stop = characters * metrics.horizontalAdvance(u'0');
    area->setTabStopDistance(stop / scale);
    new TabGapKeeper(area, stop, stop / 2, scale);
}

} // namespace vesk
