#pragma once
// The status line, and texts from outside (the box, a file name) shown on
// widgets whose width must not follow them.
//
// A label asks for its text's whole width, so one long message from the box
// would widen the window for good. The status line asks for no width at all:
// what does not fit is cut with "…" on screen, and the whole text stays in its
// tooltip and, for assistive technology, in its name and description. It
// shows itself to assistive technology as a status bar and announces every
// new message.

#include <QColor>
#include <QString>
#include <QWidget>

class QPushButton;

namespace vesk {

class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(QWidget *parent = nullptr);

    // The whole text, whatever part of it is shown.
    QString text() const { return m_text; }
    // Replaces the text and announces it, also when it is the same again: a
    // repeated refusal is a new message for the one who caused it.
    void setText(const QString &text);
    // The text as drawn for the current width.
    QString shownText() const;
    // Whether part of the text is left out on screen.
    bool isCut() const;

    void setColors(const QString &fg, const QString &bg);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // Each message, once set (colours are set before the text).
    void textSet(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Cuts the text anew for the current width and font.
    void relayout();

    QString m_text;
    QString m_shown;
    bool m_cut = false;
    QColor m_fg;
    QColor m_bg;
};

// Text for a button or a menu entry, shown as written: each "&" is doubled,
// so that none of them reads as a mnemonic marker.
QString with_ampersands_shown(QString text);

// A tooltip that shows text exactly as written, wrapped when long.
QString plain_tooltip(const QString &text);

// Shows text on a button of fixed width: cut with "…" where it does not fit
// in room pixels, the whole text in its tooltip (when cut), accessible name
// and description. Ampersands are shown as written, never as mnemonics.
void show_text_within(QPushButton *button, const QString &text, int room);

} // namespace vesk
