/*
 * Measures a fixed sample of Latin and Chinese once per call and bases sizes and baselines on that
 * extent, not on the text shown. LineLabel takes its size hints from line_extent() and paints
 * through draw_one_line(), which centres by the same extent, so what is reserved matches what is
 * drawn. Buttons get only a height here; their style still draws them.
 */
#include "app/one_line.h"

#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtMath>

namespace vesk {

namespace {

// Letters with ascenders and descenders, an underscore and Chinese: every
// face the window's words are drawn in takes part.
const QString SAMPLE = QStringLiteral("Ag_y 研究字");

} // namespace

int LineExtent::height() const { return qCeil(ascent + descent); }

LineExtent line_extent(const QFont &font)
{
    // No line width is set, so endLayout() is what lays the line out; its ascent and descent are
    // valid only after that call.
    QTextLayout layout(SAMPLE, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return {line.ascent(), line.descent()};
}

qreal centred_baseline(const LineExtent &line, qreal top, qreal height)
{
    // Ascent 11.2 and descent 3.1 round up to 15; in a box of height 20 the baseline falls 2.5 +
    // 11.2 = 13.7 below top.
    return top + (height - line.height()) / 2.0 + line.ascent;
}

void draw_one_line(QPainter &painter, const QRect &box, Qt::Alignment align, const QString &text)
{
    const int width = painter.fontMetrics().horizontalAdvance(text);
    qreal x = box.left();
    if (align & Qt::AlignRight)
        x = box.left() + box.width() - width;
    else if (align & Qt::AlignHCenter)
        x = box.left() + (box.width() - width) / 2.0;
    // The baseline from the words' faces, not from the whole laid-out line,
    // which a tall pictograph face would push down.
    painter.drawText(QPointF(x, centred_baseline(line_extent(painter.font()), box.top(), box.height())), text);
}

LineLabel::LineLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

// Height 30 with a contents height of 26 and margin 2 gives 4 + 4 + textHeight, whatever the
// label's current size.
int LineLabel::heightFor(int textHeight) const
{
    // Whatever frame and margins surround the text.
    return height() - contentsRect().height() + 2 * margin() + textHeight;
}

QSize LineLabel::sizeHint() const
{
    return QSize(QLabel::sizeHint().width(), heightFor(line_extent(font()).height()));
}

QSize LineLabel::minimumSizeHint() const
{
    return QSize(QLabel::minimumSizeHint().width(), heightFor(line_extent(font()).height()));
}

void LineLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawFrame(&p);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // draw_one_line() knows no layout direction, so the alignment is mirrored for right-to-left
    // here.
    draw_one_line(p, box, QStyle::visualAlignment(layoutDirection(), alignment()), text());
}

int one_line_button_height(const QPushButton *button)
{
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    const QSize contents(button->fontMetrics().horizontalAdvance(button->text()), line_extent(button->font()).height());
    option.rect.setSize(contents);
    return button->style()->sizeFromContents(QStyle::CT_PushButton, &option, contents, button).height();
}

} // namespace vesk
