#include "app/tab_stops.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <cmath>
#include <set>

namespace vesk {

namespace {

// Keeps the gaps of one area's tabs visible. Qt places a tab at the next
// regular stop however close it is; a block whose tab would leave less than
// the minimum gets tab positions of its own: the same regular stops, minus
// those too close to the text before them.
class TabGapKeeper : public QObject {
public:
    // stop and minGap in the layout's pixels; scale: the factor by which the
    // layout multiplies tab positions (the font's DPI over 96).
    TabGapKeeper(QTextEdit *area, qreal stop, qreal minGap, qreal scale)
        : QObject(area), m_area(area), m_stop(stop), m_minGap(minGap), m_scale(scale)
    {
        connect(area->document(), &QTextDocument::contentsChange, this, &TabGapKeeper::noteChange);
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, &TabGapKeeper::mendNoted);
    }

private:
    void noteChange(int from, int, int added)
    {
        if (m_mending) return;
        QTextDocument *doc = m_area->document();
        const QTextBlock last = doc->findBlock(from + added);
        for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
            if (b.text().contains(u'\t')) m_noted.insert(b.position());
            if (b == last) break;
        }
        // After the edit's layout, once the event loop has caught up.
        if (!m_noted.empty()) m_timer.start();
    }

    void mendNoted()
    {
        const std::set<int> noted = std::move(m_noted);
        m_noted.clear();
        m_mending = true;
        for (int position : noted) mendBlock(m_area->document()->findBlock(position));
        m_mending = false;
    }

    qreal nextStop(qreal x) const { return (std::floor(x / m_stop) + 1) * m_stop; }

    void mendBlock(const QTextBlock &block)
    {
        if (!block.isValid() || !block.text().contains(u'\t')) return;
        // Laying out this block now, should it still wait for its turn.
        m_area->document()->documentLayout()->blockBoundingRect(block);
        QTextLayout *layout = block.layout();
        // A wrapped block restarts at the left edge on each line, which one
        // list of positions for the block cannot follow: regular stops only.
        if (!layout || layout->lineCount() != 1) return;
        const QTextLine line = layout->lineAt(0);
        const QString text = block.text();

        // Widths of the text between tabs do not depend on where the tabs
        // stop; replay them against the stops with the minimum gap.
        QList<QTextOption::Tab> wanted;
        bool needed = false;
        qreal x = 0;
        int segmentStart = 0;
        for (int i = 0; i < text.size(); ++i) {
            if (text[i] != u'\t') continue;
            x += line.cursorToX(i) - line.cursorToX(segmentStart);
            const qreal regular = nextStop(x);
            const qreal stop = regular - x < m_minGap ? nextStop(regular) : regular;
            needed = needed || stop != regular;
            wanted.append(QTextOption::Tab(stop / m_scale, QTextOption::LeftTab));
            x = stop;
            segmentStart = i + 1;
        }
        QTextBlockFormat format = block.blockFormat();
        const QList<QTextOption::Tab> current = format.tabPositions();
        if (!needed) wanted.clear();
        if (current == wanted) return;
        format.setTabPositions(wanted);
        QTextCursor cursor(block);
        QTextDocument *doc = m_area->document();
        doc->setProperty(LAYOUT_ONLY_EDIT, true);
        cursor.setBlockFormat(format);
        doc->setProperty(LAYOUT_ONLY_EDIT, false);
    }

    QPointer<QTextEdit> m_area;
    qreal m_stop;
    qreal m_minGap;
    qreal m_scale;
    std::set<int> m_noted;
    QTimer m_timer;
    bool m_mending = false;
};

} // namespace

void set_tab_stops(QTextEdit *area, int characters)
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
