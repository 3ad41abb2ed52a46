#include "app/kept_shaping.h"

#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>

namespace vesk {

struct KeptShaping::Rows {
    std::vector<QTextBlock> rows;
};

namespace {

// Rides on a kept row, which owns it and deletes it with itself.
class KeptMark : public QTextBlockUserData {
public:
    KeptMark(std::weak_ptr<KeptShaping::Rows> rows, const QTextBlock &row) : m_rows(std::move(rows)), m_row(row) {}
    ~KeptMark() override
    {
        // Comparing handles reads no document state: the row may be half gone.
        if (const auto rows = m_rows.lock()) std::erase(rows->rows, m_row);
    }

private:
    std::weak_ptr<KeptShaping::Rows> m_rows;
    QTextBlock m_row;
};

bool is_kept(const QTextBlock &row) { return dynamic_cast<KeptMark *>(row.userData()) != nullptr; }

// QTextLayout has no call that only drops its shaping; a draw does so at its
// end once the cache is off. This one reaches none of the row's lines.
void drop_shaping(QTextLayout *layout)
{
    if (layout->lineCount() == 0) return;
    static QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&pixel);
    layout->draw(&painter, QPointF(), {}, QRectF(0, -10, 1, 1));
}

void let_go(QTextBlock row)
{
    QTextLayout *layout = row.layout();
    layout->setCacheEnabled(false);
    drop_shaping(layout);
    row.setUserData(nullptr); // the mark takes the row out of the list
}

// A row the layout has placed, with the bottom of its last line.
bool ends_above(const QTextBlock &row, qreal y)
{
    const QTextLayout *layout = row.layout();
    return layout->lineCount() > 0 && layout->position().y() + layout->boundingRect().bottom() <= y;
}

// The first row that reaches below y: rows are placed top to bottom, and the
// rows not laid out yet come last.
QTextBlock first_row_below(const QTextDocument *doc, qreal y)
{
    int lo = 0, hi = doc->blockCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (ends_above(doc->findBlockByNumber(mid), y)) lo = mid + 1;
        else hi = mid;
    }
    return doc->findBlockByNumber(lo);
}

} // namespace

KeptShaping::KeptShaping() : m_rows(std::make_shared<Rows>()) {}

KeptShaping::~KeptShaping() = default;

void KeptShaping::keep(const QTextBlock &row)
{
    if (!row.isValid() || row.length() > LONGEST_KEPT_ROW) return;
    if (!is_kept(row)) {
        // A row that carries somebody else's data is left to them.
        if (row.userData()) return;
        QTextBlock(row).setUserData(new KeptMark(m_rows, row));
        m_rows->rows.push_back(row);
    }
    // Again for a row kept before: a measure of its own may have turned
    // the cache off.
    row.layout()->setCacheEnabled(true);
}

void KeptShaping::keepRowsInSight(QTextDocument *doc, qreal top, qreal height)
{
    std::vector<QTextBlock> inSight;
    const qreal bottom = top + height;
    for (QTextBlock row = first_row_below(doc, top); row.isValid(); row = row.next()) {
        const QTextLayout *layout = row.layout();
        if (layout->lineCount() == 0 || layout->position().y() >= bottom) break;
        inSight.push_back(row);
    }
    const std::vector<QTextBlock> kept = m_rows->rows;
    for (const QTextBlock &row : kept)
        if (std::find(inSight.begin(), inSight.end(), row) == inSight.end()) let_go(row);
    for (const QTextBlock &row : inSight) keep(row);
}

void KeptShaping::keepRowsToEnd(QTextDocument *doc, int from, int characters)
{
    int counted = 0;
    for (QTextBlock row = doc->lastBlock(); row.isValid() && counted < characters; row = row.previous()) {
        if (row.position() + row.length() <= from) break;
        keep(row);
        counted += row.length();
    }
}

void KeptShaping::letGoOfAll()
{
    const std::vector<QTextBlock> kept = m_rows->rows;
    for (const QTextBlock &row : kept) let_go(row);
}

std::vector<QTextBlock> KeptShaping::keptRows() const { return m_rows->rows; }

} // namespace vesk
