#include "app/status_line.h"

#include "app/one_line.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

namespace vesk {

namespace {

// What assistive technology sees of the status line: a status bar whose name
// is the whole current message.
class StatusLineAccessible : public QAccessibleWidget {
public:
    explicit StatusLineAccessible(StatusLine *line) : QAccessibleWidget(line, QAccessible::StatusBar) {}

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
        case QAccessible::Description:
            return static_cast<const StatusLine *>(widget())->text();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *status_line_accessible(const QString &className, QObject *object)
{
    if (className == QLatin1String(StatusLine::staticMetaObject.className()) && object && object->isWidgetType())
        return new StatusLineAccessible(static_cast<StatusLine *>(object));
    return nullptr;
}

void announce(QObject *object, QAccessible::Event kind)
{
    QAccessibleEvent event(object, kind);
    QAccessible::updateAccessibility(&event);
}

// However wide the screen, one line of the status line's font holds fewer
// characters than this, so no more of a message is ever laid out: a box that
// sends megabytes in a message must not hold the window for seconds.
constexpr qsizetype LONGEST_LINE = 2000;
// A tooltip longer than a screenful helps no one; the whole text stays in
// the accessible name and description.
constexpr qsizetype LONGEST_TOOLTIP = 4000;

// The first n UTF-16 units of text, never ending inside a surrogate pair,
// with "…" after them when text goes on.
QString head_of(const QString &text, qsizetype n)
{
    if (text.size() <= n) return text;
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n) + QChar(0x2026);
}

// The text on one line: a message from the box may hold line breaks.
QString on_one_line(QString text)
{
    for (QChar &c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    return text;
}

} // namespace

QString with_ampersands_shown(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

QString plain_tooltip(const QString &text)
{
    if (text.isEmpty()) return QString();
    // As rich text, so that a long text wraps instead of running off the
    // screen; escaped, so that markup from the box shows as written.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

StatusLine::StatusLine(QWidget *parent) : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(status_line_accessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // One line, as wide as the window lets it be, never wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void StatusLine::setText(const QString &text)
{
    m_text = text;
    relayout();
    announce(this, QAccessible::NameChanged);
    announce(this, QAccessible::DescriptionChanged);
    emit textSet(m_text);
}

QString StatusLine::shownText() const { return m_shown; }

void StatusLine::relayout()
{
    const QString line = on_one_line(head_of(m_text, LONGEST_LINE));
    m_shown = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
    m_cut = m_text.size() > LONGEST_LINE || m_shown != line;
    setToolTip(m_cut ? plain_tooltip(head_of(m_text, LONGEST_TOOLTIP)) : QString());
    update();
}

void StatusLine::setColors(const QString &fg, const QString &bg)
{
    setProperty("vesk_fg", fg);
    setProperty("vesk_bg", bg);
    m_fg = QColor(fg);
    m_bg = QColor(bg);
    update();
}

QSize StatusLine::sizeHint() const
{
    const QMargins m = contentsMargins();
    // As tall as its words' faces, the Chinese one included, need.
    return QSize(m.left() + m.right(), line_extent(font()).height() + m.top() + m.bottom());
}

QSize StatusLine::minimumSizeHint() const { return sizeHint(); }

void StatusLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), m_bg);
    p.setPen(m_fg);
    p.setFont(font());
    draw_one_line(p, contentsRect(), QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft), m_shown);
}

void StatusLine::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void StatusLine::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        relayout();
    }
}

bool StatusLine::isCut() const { return m_cut; }

void show_text_within(QPushButton *button, const QString &text, int room)
{
    const QString shown = button->fontMetrics().elidedText(text, Qt::ElideRight, room);
    button->setText(with_ampersands_shown(shown));
    button->setToolTip(shown == text ? QString() : plain_tooltip(text));
    button->setAccessibleName(text);
    button->setAccessibleDescription(text);
}

} // namespace vesk
