#pragma once
// Small builders for the client's flat widgets. Colours are kept as dynamic
// properties ("vesk_bg", "vesk_fg", "vesk_active") beside the style sheet, so
// that the look can be read back exactly.

#include "app/focus_style.h"
#include "app/palette.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QVariant>

namespace vesk {

struct Padding {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// A plain widget painted in its own background colour. The style sheet names
// the widget, so that it does not reach the widgets inside.
inline QWidget *make_frame(QWidget *parent, const QString &name, const QString &bg = BG)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QStringLiteral("QWidget#%1{background:%2;}").arg(name, bg));
    w->setProperty("vesk_bg", bg);
    return w;
}

// A row of widgets with the given margins and no spacing of its own.
inline QHBoxLayout *make_row(QWidget *row, int left, int top, int right, int bottom)
{
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(left, top, right, bottom);
    layout->setSpacing(0);
    return layout;
}

// A column of rows filling the widget, without margins or spacing.
inline QVBoxLayout *make_column(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// Every focusable control stands in a gutter of FOCUS_MARK_WIDTH pixels that
// shows the surface under it, and the gutter takes the focus mark's colour
// while the control has the focus. The mark thus lies on the window's dark
// surfaces whatever the control's own colour, and showing it moves nothing.
// The style sheet rules for a widget class (QPushButton, QLineEdit, QTextEdit).
inline QString focus_gutter_css(const QString &widgetClass)
{
    return QStringLiteral("%1{border:%2px solid transparent;background-clip:padding;}%1:focus{border-color:%3;}")
        .arg(widgetClass)
        .arg(FOCUS_MARK_WIDTH)
        .arg(INFO);
}

inline void apply_button_style(QPushButton *b)
{
    const QString bg = b->property("vesk_bg").toString();
    const QString fg = b->property("vesk_fg").toString();
    const QString active = b->property("vesk_active").toString();
    const auto pad = b->property("vesk_pad").value<QList<int>>();
    QString css = focus_gutter_css(QStringLiteral("QPushButton"));
    css += QStringLiteral("QPushButton{background:%1;color:%2;padding:%3px %4px %5px %6px;}")
               .arg(bg, fg)
               .arg(pad.value(1))
               .arg(pad.value(2))
               .arg(pad.value(3))
               .arg(pad.value(0));
    if (!active.isEmpty())
        css += QStringLiteral("QPushButton:hover,QPushButton:pressed{background:%1;}").arg(active);
    css += QStringLiteral("QPushButton:disabled{color:%1;}").arg(SUB);
    b->setStyleSheet(css);
}

inline void set_button_colors(QPushButton *b, const QString &bg, const QString &fg, const QString &active = {})
{
    b->setProperty("vesk_bg", bg);
    b->setProperty("vesk_fg", fg);
    b->setProperty("vesk_active", active);
    apply_button_style(b);
}

// A flat button: no border, pointing-hand cursor, inner margins. Its text is
// its accessible name and stays so when the text changes.
inline QPushButton *make_button(QWidget *parent, const QString &text, const QString &bg, const QString &fg,
                                const QFont &font, Padding pad, const QString &active = {})
{
    auto *b = new QPushButton(text, parent);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setProperty("vesk_pad", QVariant::fromValue(QList<int>{pad.left, pad.top, pad.right, pad.bottom}));
    set_button_colors(b, bg, fg, active);
    return b;
}

// A send button shows its keyboard shortcut on a second line, "(Ctrl+↵)".
// Assistive technology reads the first line as the button's name and hears
// the shortcut in words, as its description, instead of a name with a line
// break and an arrow in it.
inline void name_send_button(QPushButton *b)
{
    b->setAccessibleName(b->text().section(u'\n', 0, 0));
    b->setAccessibleDescription(QStringLiteral("Ctrl+Enter"));
}

inline void set_label_colors(QLabel *l, const QString &fg, const QString &bg)
{
    l->setProperty("vesk_fg", fg);
    l->setProperty("vesk_bg", bg);
    l->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;}").arg(fg, bg));
}

// A label's accessible name is its text, and follows it: never set one.
inline QLabel *make_label(QWidget *parent, const QString &text, const QString &fg, const QString &bg, const QFont &font)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    set_label_colors(l, fg, bg);
    return l;
}

} // namespace vesk
