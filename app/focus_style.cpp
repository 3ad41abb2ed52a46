#include "app/focus_style.h"

#include "app/palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

namespace vesk {

namespace {

// Room around a check box for its focus mark, so that the mark never covers
// the indicator or the text.
constexpr int CHECK_ROOM_X = FOCUS_MARK_WIDTH + 2;
constexpr int CHECK_ROOM_Y = FOCUS_MARK_WIDTH;

// The mark in the palette's colour that stands out on the surface under it:
// the light INFO on the window's dark surfaces, the deep BTN2 on light ones
// (the tabs of the platform's theme).
QColor mark_colour_on(const QColor &surface) { return QColor(surface.lightness() > 128 ? BTN2 : INFO); }

void draw_mark(QPainter *painter, const QRect &rect, const QColor &colour)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setBrush(Qt::NoBrush);
    QPen pen(colour, FOCUS_MARK_WIDTH);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    // A pen of even width straddles the path: inset by half of it.
    const int half = FOCUS_MARK_WIDTH / 2;
    painter->drawRect(rect.adjusted(half, half, -half, -half));
    painter->restore();
}

void draw_check_indicator(QPainter *painter, const QStyleOption *option)
{
    // Pixel centres, so that the one-pixel edge is crisp.
    const QRectF box = QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const bool hover = option->state & QStyle::State_MouseOver;
    const bool enabled = option->state & QStyle::State_Enabled;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(option->palette.color(QPalette::Base));
    // The edge is what shows an unticked box on the dark window at all.
    painter->setPen(QPen(QColor(hover && enabled ? FG : SUB), 1));
    painter->drawRoundedRect(box, 2, 2);
    painter->setPen(QPen(option->palette.color(QPalette::Text), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal w = box.width();
    const qreal h = box.height();
    if (option->state & QStyle::State_On) {
        QPainterPath tick;
        tick.moveTo(box.left() + 0.22 * w, box.top() + 0.52 * h);
        tick.lineTo(box.left() + 0.42 * w, box.top() + 0.72 * h);
        tick.lineTo(box.left() + 0.78 * w, box.top() + 0.30 * h);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(tick);
    } else if (option->state & QStyle::State_NoChange) {
        painter->drawLine(QPointF(box.left() + 0.25 * w, box.center().y()),
                          QPointF(box.right() - 0.25 * w, box.center().y()));
    }
    painter->restore();
}

} // namespace

FocusStyle::FocusStyle(QStyle *base) : QProxyStyle(base) {}

void FocusStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                               const QWidget *widget) const
{
    switch (element) {
    case PE_FrameFocusRect:
        // The base style's thin, sometimes hidden mark gives way to ours,
        // drawn around the whole control (see drawControl).
        if (widget && widget->inherits("QTabBar"))
            draw_mark(painter, option->rect, mark_colour_on(option->palette.color(QPalette::Button)));
        return;
    case PE_IndicatorCheckBox:
        draw_check_indicator(painter, option);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void FocusStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                             const QWidget *widget) const
{
    if (element == CE_CheckBox) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            // Drawn here rather than by the base style, which would place the
            // indicator and the text by its own measure, not inside the room
            // left for the mark (subElementRect).
            QStyleOptionButton part = *button;
            part.rect = subElementRect(SE_CheckBoxIndicator, button, widget);
            drawPrimitive(PE_IndicatorCheckBox, &part, painter, widget);
            part.rect = subElementRect(SE_CheckBoxContents, button, widget);
            QProxyStyle::drawControl(CE_CheckBoxLabel, &part, painter, widget);
            if (button->state & State_HasFocus)
                draw_mark(painter, button->rect, mark_colour_on(button->palette.color(QPalette::Window)));
            return;
        }
    }
    if (element == CE_TabBarTab) {
        // The tab's own label draws the mark through PE_FrameFocusRect, but
        // only inside the text: mark the whole tab instead.
        if (const auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option)) {
            QStyleOptionTab unmarked = *tab;
            unmarked.state &= ~State_HasFocus;
            QProxyStyle::drawControl(element, &unmarked, painter, widget);
            if (tab->state & State_HasFocus)
                draw_mark(painter, tab->rect.adjusted(1, 1, -1, 0), mark_colour_on(tab->palette.color(QPalette::Button)));
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

QSize FocusStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                   const QWidget *widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_CheckBox) s += QSize(2 * CHECK_ROOM_X, 2 * CHECK_ROOM_Y);
    return s;
}

QRect FocusStyle::subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const
{
    switch (element) {
    case SE_CheckBoxIndicator:
    case SE_CheckBoxContents:
    case SE_CheckBoxClickRect:
    case SE_CheckBoxFocusRect:
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton inner = *button;
            inner.rect = button->rect.adjusted(CHECK_ROOM_X, CHECK_ROOM_Y, -CHECK_ROOM_X, -CHECK_ROOM_Y);
            return QProxyStyle::subElementRect(element, &inner, widget);
        }
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

} // namespace vesk
