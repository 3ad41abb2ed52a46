#pragma once
// The client's own drawing of what a platform style draws poorly on a dark
// window: a clearly visible focus mark on the widgets it is given to (the tab
// bar, the check box), and a check box indicator whose edge shows whether it
// is ticked or not. Everything else is drawn by the base style.

#include <QProxyStyle>

namespace vesk {

class FocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    // base: the style that draws everything else (taken over); none means the
    // application's style.
    explicit FocusStyle(QStyle *base = nullptr);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option, const QWidget *widget) const override;
};

// Width of the focus mark, in pixels, on every kind of control.
inline constexpr int FOCUS_MARK_WIDTH = 2;

} // namespace vesk
