#pragma once
// One line of the window's text, as tall as the faces that draw its words
// need and no taller, whatever face draws a pictograph in it.
//
// Qt makes a line as tall as the tallest face among its characters. The
// window's texts are Latin and Chinese, and the Chinese face is taller than
// the Latin one: a widget sized by the Latin face alone cuts the tails of g
// and y and the underscores off its text. Pictographs (🔬, the tabs'
// pictures) come from whatever face the platform finds for them: a colour
// emoji face, a symbol or math face whose metrics are several lines tall,
// or none at all. A row sized by that face grows to many times its height
// and draws its words far below the rest of the row.

#include <QLabel>

class QPainter;
class QPushButton;

namespace vesk {

struct LineExtent {
    qreal ascent = 0;
    qreal descent = 0;
    int height() const;
};

// Ascent and descent of a line of Latin and Chinese text in font, each part
// in the face that really draws it (the font's own, a substitute, or the
// Chinese face it falls back to); pictographs do not count.
LineExtent line_extent(const QFont &font);

// Where the baseline of such a line goes, centred in a box of the given top
// and height.
qreal centred_baseline(const LineExtent &line, qreal top, qreal height);

// Draws text on one line in box with the painter's font and pen: placed
// along the line by align (left, right or centred), its baseline centred by
// the line's extent.
void draw_one_line(QPainter &painter, const QRect &box, Qt::Alignment align, const QString &text);

// A label of one plain line, sized and drawn by its line's extent.
class LineLabel : public QLabel {
    Q_OBJECT
public:
    explicit LineLabel(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int heightFor(int textHeight) const;
};

// The height Qt's style gives a push button that holds one line of its
// font's Latin and Chinese text.
int one_line_button_height(const QPushButton *button);

} // namespace vesk
