#include "app/text_area.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <vector>

namespace vesk {

namespace {
bool g_draining = false;
std::vector<QPointer<TextBox>> &openBoxes()
{
    static std::vector<QPointer<TextBox>> boxes;
    return boxes;
}
} // namespace

TextBox::TextBox(QWidget *parent, int height_lines) : QTextEdit(parent), m_lines(height_lines)
{
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Tab moves on to the next control, as everywhere else in the window; a
    // tab character would only be typed by mistake.
    setTabChangesFocus(true);
    m_cursor = QTextCursor(document());
    // Layout may grow the range long after an append (a deferred layout, a
    // page shown at a new width): a view that follows its end stays there.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followRange) setScroll(max);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TextBox::onScrolled);
}

void TextBox::onScrolled(int)
{
    // The reader (wheel, bar, keys) moved away from the end: stop following.
    if (!m_settingScroll && !endInSight()) m_followRange = false;
}

void TextBox::setScroll(int value)
{
    m_settingScroll = true;
    verticalScrollBar()->setValue(value);
    m_settingScroll = false;
}

bool TextBox::endInSight() const
{
    const QScrollBar *bar = verticalScrollBar();
    const int halfLine = std::max(1, QFontMetrics(font()).lineSpacing() / 2);
    return bar->value() >= bar->maximum() - halfLine;
}

// Whether the reader was at the end is read before the first edit of a drain
// (or of a lone append), while the scroll bar still shows the reader's view.
void TextBox::noteSightBeforeEdit()
{
    if (m_sightNoted) return;
    m_endWasInSight = endInSight();
    m_sightNoted = true;
}

QString TextBox::textWithoutFinalNewline() const
{
    QString raw = document()->toRawText();
    // Block separators are the newlines that were appended or typed.
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

QString TextBox::wholeText() const { return textWithoutFinalNewline() + u'\n'; }

QTextCursor &TextBox::endCursor()
{
    m_cursor.movePosition(QTextCursor::End);
    return m_cursor;
}

int TextBox::endPosition() { return endCursor().position(); }

void TextBox::defineRun(const QString &name, const QTextCharFormat &format) { m_runs.insert(name, format); }

QTextCharFormat TextBox::runFormat(const QString &name) const { return m_runs.value(name); }

void TextBox::append(const QString &text, const QString &run)
{
    appendFormatted(text, run.isEmpty() ? QTextCharFormat() : m_runs.value(run));
}

void TextBox::appendFormatted(const QString &text, const QTextCharFormat &format)
{
    if (text.isEmpty()) return;
    if (g_draining) openBatch();
    noteSightBeforeEdit();
    QTextCursor &c = endCursor();
    c.insertText(text, format);
}

void TextBox::empty()
{
    if (g_draining) openBatch();
    QTextCursor &c = endCursor();
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    // The first block keeps the format of deleted text: start plain again.
    c.setBlockCharFormat(QTextCharFormat());
    c.setCharFormat(QTextCharFormat());
    // Nothing is left above the end for the reader to be reading.
    m_endWasInSight = true;
    m_sightNoted = true;
    emit emptied();
}

void TextBox::replaceAll(const QString &text)
{
    empty();
    append(text);
}

void TextBox::scrollToEnd()
{
    m_pendingScroll = Scroll::End;
    if (!m_inBatch) applyPendingScroll();
}

void TextBox::followEnd()
{
    // An explicit scroll asked for in the same drain wins.
    if (m_pendingScroll == Scroll::None) m_pendingScroll = Scroll::Follow;
    if (!m_inBatch) applyPendingScroll();
}

void TextBox::scrollToTop()
{
    m_pendingScroll = Scroll::Top;
    if (!m_inBatch) applyPendingScroll();
}

void TextBox::applyPendingScroll()
{
    Scroll s = m_pendingScroll;
    m_pendingScroll = Scroll::None;
    if (s == Scroll::Follow) {
        const bool wasAtEnd = m_sightNoted ? m_endWasInSight : endInSight();
        s = wasAtEnd ? Scroll::End : Scroll::None;
    }
    m_sightNoted = false;
    QScrollBar *bar = verticalScrollBar();
    if (s == Scroll::Top) {
        m_followRange = false;
        setScroll(bar->minimum());
    } else if (s == Scroll::End) {
        m_followRange = true;
        setScroll(bar->maximum());
    }
}

void TextBox::openBatch()
{
    if (m_inBatch) return;
    m_inBatch = true;
    m_sightNoted = false; // read afresh before this drain's first edit
    m_cursor.beginEditBlock();
    openBoxes().push_back(this);
}

void TextBox::closeBatch()
{
    if (!m_inBatch) return;
    m_inBatch = false;
    m_cursor.endEditBlock();
    applyPendingScroll();
}

void TextBox::beginDrain() { g_draining = true; }

void TextBox::endDrain()
{
    g_draining = false;
    auto boxes = std::move(openBoxes());
    openBoxes().clear();
    for (const QPointer<TextBox> &b : boxes)
        if (b) b->closeBatch();
}

bool TextBox::draining() { return g_draining; }

QSize TextBox::sizeHint() const
{
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    const QMargins vm = viewportMargins();
    const int frame = 2 * frameWidth();
    const int h = m_lines * lineHeight + vm.top() + vm.bottom() + frame + int(2 * document()->documentMargin());
    return QSize(QTextEdit::sizeHint().width(), h);
}

QSize TextBox::minimumSizeHint() const
{
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    return QSize(QTextEdit::minimumSizeHint().width(), lineHeight + viewportMargins().top() + viewportMargins().bottom());
}

void TextBox::keyPressEvent(QKeyEvent *e)
{
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (enter && (e->modifiers() & Qt::ControlModifier)) {
        if (m_ctrlEnter) m_ctrlEnter();
        e->accept();
        return;
    }
    if (enter && (e->modifiers() & Qt::ShiftModifier)) {
        // A soft line break would read back as U+2028; a line break is a newline here.
        textCursor().insertText(QStringLiteral("\n"));
        e->accept();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

} // namespace vesk
