#include "app/text_zoom.h"
#include "app/text_area.h"
#include "app/window_keys.h"
#include "app/window_minimum.h"
#include "app/zoom_steps.h"

#include <QKeyEvent>
#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QWheelEvent>
#include <QWidget>

namespace vesk {

namespace {
constexpr int WHEEL_STEP = 120; // one notch of a common wheel
} // namespace

TextZoom::TextZoom(QWidget *window) : QObject(window), m_window(window), m_percent(ZOOM_DESIGNED)
{
    for (TextBox *box : window->findChildren<TextBox *>()) {
        Area area;
        area.box = box;
        area.designedPoints = box->font().pointSizeF();
        for (const QString &name : box->runNames()) area.designedRuns.insert(name, box->runFormat(name));
        area.designedMinimumHeight = box->minimumHeight();
        area.fixedHeight = box->minimumHeight() == box->maximumHeight();
        m_areas.push_back(area);
        // The wheel reaches a text area's viewport first, which would scroll.
        box->viewport()->installEventFilter(this);
    }

    on_window_keys(window, [this](const QKeyEvent &e) {
        // Ctrl+= is Ctrl+plus without Shift, on keyboards where plus needs it.
        if (is_ctrl_key(e, Qt::Key_Plus) || is_ctrl_key(e, Qt::Key_Equal)) zoomIn();
        else if (is_ctrl_key(e, Qt::Key_Minus)) zoomOut();
        else if (is_ctrl_key(e, Qt::Key_0)) reset();
        else return false;
        return true;
    });
}

void TextZoom::zoomIn() { setPercent(zoom_step(m_percent, true)); }
void TextZoom::zoomOut() { setPercent(zoom_step(m_percent, false)); }
void TextZoom::reset() { setPercent(ZOOM_DESIGNED); }

void TextZoom::setPercent(int percent)
{
    percent = std::clamp(percent, ZOOM_STEPS.front(), ZOOM_STEPS.back());
    if (percent == m_percent) return;
    const int from = m_percent;
    m_percent = percent;
    for (Area &area : m_areas)
        if (area.box) apply(area, from, percent);
    follow_layout_minimum(m_window);
    emit zoomed(percent);
}

void TextZoom::apply(Area &area, int from, int to)
{
    TextBox *box = area.box;
    const double factor = to / 100.0;
    // The reader's place: the line at the top stays at the top.
    const bool scrolled = box->verticalScrollBar()->value() > 0 && !box->endInSight();
    const int top = scrolled ? box->cursorForPosition(QPoint(0, 0)).position() : 0;
    // The document's own font, not the widget's: a view may have chosen how
    // its text is shaped there, which a new size must keep.
    QFont font = box->document()->defaultFont();
    font.setPointSizeF(area.designedPoints * factor);
    box->setFont(font);
    for (auto it = area.designedRuns.cbegin(); it != area.designedRuns.cend(); ++it) {
        QTextCharFormat run = it.value();
        if (run.hasProperty(QTextFormat::FontPointSize)) run.setFontPointSize(run.fontPointSize() * factor);
        box->defineRun(it.key(), run);
    }
    rescaleDocument(box, from, to);
    fitHeight(area);
    if (scrolled) keepAtTop(box, top);
}

void TextZoom::keepAtTop(TextBox *box, int position)
{
    const QTextBlock block = box->document()->findBlock(position);
    const QRectF blockRect = box->document()->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const qreal y = blockRect.top() + (line.isValid() ? line.y() : 0);
    box->verticalScrollBar()->setValue(int(y));
}

// Text already in the area that carries a size of its own (the runs) takes
// the new size; everything else follows the area's font by itself.
void TextZoom::rescaleDocument(TextBox *box, int from, int to)
{
    struct Piece {
        int start, end;
        QTextCharFormat format;
    };
    std::vector<Piece> pieces;
    for (QTextBlock b = box->document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            QTextCharFormat format = f.charFormat();
            if (!format.hasProperty(QTextFormat::FontPointSize)) continue;
            format.setFontPointSize(zoomed_points(format.fontPointSize(), from, to));
            pieces.push_back({f.position(), f.position() + f.length(), format});
        }
    }
    for (const Piece &p : pieces) box->formatRange(p.start, p.end, p.format);
}

// An input keeps its number of lines, so that none of them is cut; a view
// keeps its least height, and shows fewer of the larger lines in it.
void TextZoom::fitHeight(Area &area)
{
    if (area.fixedHeight) area.box->setFixedHeight(area.box->sizeHint().height());
}

bool TextZoom::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        auto *wheel = static_cast<QWheelEvent *>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            m_wheel += wheel->angleDelta().y();
            while (m_wheel >= WHEEL_STEP) {
                m_wheel -= WHEEL_STEP;
                zoomIn();
            }
            while (m_wheel <= -WHEEL_STEP) {
                m_wheel += WHEEL_STEP;
                zoomOut();
            }
            wheel->accept();
            return true;
        }
        m_wheel = 0;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk
