#include "app/text_area.h"
#include "app/paste_html.h"

#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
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
    connect(document(), &QTextDocument::contentsChange, this, &TextBox::onContentsChange);
    // Undo puts back what an edit changed without adding a step of its own.
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] { m_commandAdded = true; });
    // Layout may grow the range long after an append (a deferred layout, a
    // page shown at a new width): a view that follows its end stays there.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_followRange && !m_holdPlace) setScroll(max);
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

bool TextBox::endWasInSight() const { return m_sightNoted ? m_endWasInSight : endInSight(); }

QString TextBox::textWithoutFinalNewline() const
{
    QString raw = document()->toRawText();
    // Block separators are the newlines that were appended or typed.
    raw.replace(QChar::ParagraphSeparator, u'\n');
    return raw;
}

QString TextBox::wholeText() const { return textWithoutFinalNewline() + u'\n'; }

// Set rather than moved there: moving a cursor looks at its block's text
// direction, which reads the whole block, once for every streamed piece.
QTextCursor &TextBox::endCursor()
{
    m_cursor.setPosition(endPosition());
    return m_cursor;
}

int TextBox::endPosition() { return document()->characterCount() - 1; }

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
    OwnEdit own(this);
    QTextCursor &c = endCursor();
    noteBatchChange(c.position());
    c.insertText(text, format);
}

void TextBox::formatRange(int start, int end, const QTextCharFormat &format)
{
    if (end <= start) return;
    if (g_draining) openBatch();
    OwnEdit own(this);
    noteBatchChange(start);
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.setCharFormat(format);
}

void TextBox::empty()
{
    if (g_draining) openBatch();
    OwnEdit own(this);
    noteBatchChange(0);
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

void TextBox::holdPlace(bool hold)
{
    m_holdPlace = hold;
    if (hold) m_followRange = false;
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
        s = endWasInSight() && !m_holdPlace ? Scroll::End : Scroll::None;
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
    m_batchFrom = INT_MAX;
    m_sightNoted = false; // read afresh before this drain's first edit
    m_cursor.beginEditBlock();
    openBoxes().push_back(this);
}

void TextBox::closeBatch()
{
    if (!m_inBatch) return;
    const int from = std::min(m_batchFrom, endPosition());
    emit batchClosing(from);
    keepRowsTheDrainShows(from);
    m_inBatch = false;
    {
        OwnEdit own(this);
        m_cursor.endEditBlock();
    }
    applyPendingScroll();
}

// Rows the drain wrote at the end of a view that follows it are shaped for
// their layout in the drain's edit block and drawn right after: kept from
// the start, they are shaped once instead of twice. Rows beyond a screenful
// would only be let go of at the paint.
void TextBox::keepRowsTheDrainShows(int from)
{
    if (!isVisible() || !endWasInSight() || m_holdPlace) return;
    const QFontMetrics metrics(font());
    const int lines = viewport()->height() / std::max(1, metrics.lineSpacing()) + 1;
    const int perLine = viewport()->width() / std::max(1, metrics.averageCharWidth()) + 1;
    m_kept.keepRowsToEnd(document(), from, lines * perLine);
}

void TextBox::paintEvent(QPaintEvent *e)
{
    m_kept.keepRowsInSight(document(), verticalScrollBar()->value(), viewport()->height());
    QTextEdit::paintEvent(e);
}

void TextBox::hideEvent(QHideEvent *e)
{
    // Nothing is in sight of a view that is not shown.
    m_kept.letGoOfAll();
    QTextEdit::hideEvent(e);
}

TextBox::LayoutOnlyChange::LayoutOnlyChange(TextBox *area) : m_area(area), m_cursor(area->document())
{
    ++m_area->m_ownEdits;
    m_cursor.joinPreviousEditBlock();
}

TextBox::LayoutOnlyChange::~LayoutOnlyChange()
{
    // Outside another change this is where the document reports this one.
    m_cursor.endEditBlock();
    --m_area->m_ownEdits;
}

void TextBox::LayoutOnlyChange::setBlockFormat(const QTextBlock &block, const QTextBlockFormat &format)
{
    m_cursor.setPosition(block.position());
    m_cursor.setBlockFormat(format);
}

void TextBox::noteBatchChange(int position)
{
    if (m_inBatch) m_batchFrom = std::min(m_batchFrom, position);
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
    if (undoKey(e)) return;
    const KeyEdit kind = keyEditOf(e);
    const bool goesOn = kind != KeyEdit::None && kind == m_lastKeyEdit && !textCursor().hasSelection()
                        && textCursor().position() == m_keyEditEnd && document()->availableUndoSteps() == m_keyEditSteps;
    m_keyEdited = false;
    {
        UserInput input(this, goesOn);
        if (!e->text().isEmpty()) typeInOwnLook();
        if (enter && (e->modifiers() & Qt::ShiftModifier)) {
            // A soft line break would read back as U+2028; a line break is a newline here.
            textCursor().insertText(QStringLiteral("\n"));
            e->accept();
        } else {
            QTextEdit::keyPressEvent(e);
        }
    }
    m_lastKeyEdit = textCursor().hasSelection() ? KeyEdit::None : kind;
    m_keyEditEnd = textCursor().position();
    m_keyEditSteps = document()->availableUndoSteps();
    // The layout caught up only when the edit block closed. A key that
    // changed nothing (Ctrl on its way to Ctrl+C, Shift, an arrow that Qt
    // already followed) leaves the reader's place alone.
    if (m_keyEdited) ensureCursorVisible();
}

// A run of typing, or of deleting with one key, is one undo step, as Qt
// itself makes of it.
TextBox::KeyEdit TextBox::keyEditOf(const QKeyEvent *e)
{
    if (e->key() == Qt::Key_Backspace && e->modifiers() == Qt::NoModifier) return KeyEdit::Backspace;
    if (e->key() == Qt::Key_Delete && e->modifiers() == Qt::NoModifier) return KeyEdit::Delete;
    if (!e->text().isEmpty() && e->text().at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier)) return KeyEdit::Typing;
    return KeyEdit::None;
}

// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, on every system.
bool TextBox::undoKey(QKeyEvent *e)
{
    const bool ctrlY = e->key() == Qt::Key_Y && e->modifiers() == Qt::ControlModifier;
    if (!e->matches(QKeySequence::Undo) && !e->matches(QKeySequence::Redo) && !ctrlY) return false;
    if (e->matches(QKeySequence::Undo)) undo();
    else redo();
    m_lastKeyEdit = KeyEdit::None;
    e->accept();
    return true;
}

TextBox::UserInput::UserInput(TextBox *box, bool joinPrevious) : m_box(box), m_block(box->document())
{
    ++m_box->m_userInput;
    if (joinPrevious) m_block.joinPreviousEditBlock();
    else m_block.beginEditBlock();
}

TextBox::UserInput::~UserInput()
{
    // The document tells of the edit here, while it still counts as the user's.
    m_block.endEditBlock();
    --m_box->m_userInput;
}

void TextBox::inputMethodEvent(QInputMethodEvent *e)
{
    // Before the composition shows, so that it is drawn as it will stay.
    typeInOwnLook();
    const QTextCursor c = textCursor();
    const QTextBlock first = document()->findBlock(c.selectionStart());
    const QTextBlock last = document()->findBlock(c.selectionEnd());
    m_imeFrom = first.position();
    m_imeText = textBetween(m_imeFrom, last.position() + last.length());
    {
        UserInput input(this, false);
        QTextEdit::inputMethodEvent(e);
    }
    m_imeFrom = -1;
    m_imeText.clear();
    m_lastKeyEdit = KeyEdit::None;
}

namespace {
// Qt 6.4 reads the first of a source's formats without looking whether there
// is one, and ends the program: a clipboard whose owner has gone (or that
// nobody filled yet) offers exactly such a source to Ctrl+V.
bool carries_data(const QMimeData *source) { return source && !source->formats().isEmpty(); }
} // namespace

bool TextBox::canInsertFromMimeData(const QMimeData *source) const
{
    return carries_data(source) && QTextEdit::canInsertFromMimeData(source);
}

// Every paste (keys, the context menu) and every drop comes here.
void TextBox::insertFromMimeData(const QMimeData *source)
{
    if (!carries_data(source)) return;
    UserInput input(this, false);
    typeInOwnLook();
    if (!m_drop.active) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    // Within a drop: a move has taken its text out by now.
    const int count = document()->characterCount();
    m_drop.taken = m_drop.takenAt >= 0 ? m_drop.countBefore - count : 0;
    m_drop.putAt = textCursor().position();
    QTextEdit::insertFromMimeData(source);
    m_drop.put = document()->characterCount() - count;
}

// A drag of the area's own selection that ends inside it moves the text, as
// moveSelection() does; other drops are copies from elsewhere.
void TextBox::dropEvent(QDropEvent *e)
{
    m_lastKeyEdit = KeyEdit::None;
    if (e->source() == viewport() && e->dropAction() == Qt::MoveAction && textCursor().hasSelection()
        && carries_data(e->mimeData())) {
        // Takes the drop caret away, as Qt's own drop does.
        QDragLeaveEvent leave;
        QTextEdit::dragLeaveEvent(&leave);
        moveSelection(cursorForPosition(e->position().toPoint()).position());
        // The selection is moved: the drag must not take it out a second time.
        e->acceptProposedAction();
        return;
    }
    UserInput input(this, false);
    QTextEdit::dropEvent(e);
}

// Qt's own move is one change from the first place to the last, which would
// take every link and run between them for edited; here it is told as what
// it is: the text taken out, then the same text put in.
void TextBox::moveSelection(int to)
{
    const QTextCursor selection = textCursor();
    if (!selection.hasSelection() || (to >= selection.selectionStart() && to <= selection.selectionEnd())) return;
    const std::unique_ptr<QMimeData> moved(createMimeDataFromSelection());
    QTextCursor target(document());
    target.setPosition(to);
    m_drop = Drop{};
    m_drop.active = true;
    m_drop.takenAt = selection.selectionStart();
    m_drop.countBefore = document()->characterCount();
    {
        UserInput input(this, false);
        QTextCursor taken = selection;
        taken.removeSelectedText();
        // The target follows the text taken out before it.
        setTextCursor(target);
        insertFromMimeData(moved.get());
    }
    m_drop = Drop{};
    m_lastKeyEdit = KeyEdit::None;
}

QMimeData *TextBox::createMimeDataFromSelection() const
{
    return selection_mime_data(textCursor(), m_linkAt);
}

// The insertion cursor takes the format of the character before it, so text
// typed after a link or a `src` run would come in that run's look. Without a
// selection the cursor's format is simply reset; with one, resetting it would
// restyle the selected text, so what replaces a selection is brought to the
// area's own look once it is in (onContentsChange).
void TextBox::typeInOwnLook()
{
    if (textCursor().hasSelection()) return;
    setCurrentCharFormat(QTextCharFormat());
}

namespace {
// Whether every character in [start, end) is in the area's own look.
bool in_own_look(const QTextDocument *doc, int start, int end)
{
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.position() + f.length() <= start) continue;
            if (f.position() >= end) break;
            if (!f.charFormat().properties().isEmpty()) return false;
        }
        // The block's separator carries the format the line break was typed in.
        const int separator = b.position() + b.length() - 1;
        if (separator >= start && separator < end && b.next().isValid()
            && !b.next().charFormat().properties().isEmpty())
            return false;
    }
    return true;
}
} // namespace

// The text of [start, end), block separators as U+2029; the document's
// last, implicit separator is left out.
QString TextBox::textBetween(int start, int end) const
{
    QTextCursor c(document());
    c.setPosition(start);
    c.setPosition(std::min(end, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    return c.selectedText();
}

// An input method's change comes as one change of its whole block, text
// that only got a new composition included: cut it down to the characters
// that differ, ending at the insertion cursor where the text allows (so
// that "[" typed just before a link's "[" is not taken for one inside it).
// A change beyond the blocks read before is kept as reported.
TextBox::Edit TextBox::inputMethodEdit(const Edit &reported) const
{
    const int snapshotEnd = m_imeFrom + int(m_imeText.size());
    const int oldEnd = reported.pos + reported.removed, newEnd = reported.pos + reported.added;
    // What was read stops short of the document's last, implicit separator,
    // which the reported change may include: it is the same before and after.
    const int oldCount = document()->characterCount() - reported.added + reported.removed;
    const int tail = oldEnd == snapshotEnd + 1 && snapshotEnd == oldCount - 1 ? 1 : 0;
    if (reported.pos < m_imeFrom || oldEnd - tail > snapshotEnd || newEnd - tail < reported.pos) return reported;
    const QString before = m_imeText.mid(reported.pos - m_imeFrom, reported.removed - tail);
    const QString after = textBetween(reported.pos, newEnd - tail);
    if (after.size() != reported.added - tail) return reported;

    const int shorter = int(std::min(before.size(), after.size()));
    int suffix = 0;
    while (suffix < shorter && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix)) ++suffix;
    const int afterCursor = reported.pos + int(after.size()) - textCursor().position();
    if (afterCursor >= 0 && afterCursor < suffix) suffix = afterCursor;
    int prefix = 0;
    while (prefix < shorter - suffix && before.at(prefix) == after.at(prefix)) ++prefix;
    return {reported.pos + prefix, int(before.size()) - prefix - suffix, int(after.size()) - prefix - suffix};
}

std::vector<TextBox::Edit> TextBox::editsOf(const Edit &reported) const
{
    if (m_drop.putAt >= 0) {
        std::vector<Edit> edits;
        if (m_drop.taken > 0) edits.push_back({m_drop.takenAt, m_drop.taken, 0});
        if (m_drop.put > 0) edits.push_back({m_drop.putAt, 0, m_drop.put});
        return edits;
    }
    if (m_imeFrom >= 0) return {inputMethodEdit(reported)};
    return {reported};
}

void TextBox::onContentsChange(int pos, int removed, int added)
{
    const bool newStep = std::exchange(m_commandAdded, false);
    if (m_ownEdits > 0) return;
    if (m_userInput > 0 && (removed != 0 || added != 0)) m_keyEdited = true;
    const std::vector<Edit> edits = editsOf({pos, removed, added});
    m_inChange = true;
    if (m_userInput > 0 || newStep) {
        takeUserEdits(edits);
    } else {
        // An undo or redo: the text comes back as it was, in the look it had.
        for (const Edit &edit : edits)
            if (edit.removed != 0 || edit.added != 0) emit userEdited(edit.pos, edit.removed, edit.added);
    }
    m_inChange = false;
    // Steps the answer above added or joined are no later change's.
    m_commandAdded = false;
}

// The user's edits, brought to the area's own look and told on; whatever is
// written in answer joins the user's undo step.
void TextBox::takeUserEdits(const std::vector<Edit> &edits)
{
    QTextCursor step(document());
    step.joinPreviousEditBlock();
    m_answering = true;
    for (const Edit &edit : edits) {
        if (edit.removed == 0 && edit.added == 0) continue;
        const int end = std::min(edit.pos + edit.added, document()->characterCount() - 1);
        if (end > edit.pos && !in_own_look(document(), edit.pos, end)) formatRange(edit.pos, end, QTextCharFormat());
        emit userEdited(edit.pos, edit.removed, edit.added);
    }
    {
        OwnEdit own(this);
        step.endEditBlock();
    }
    m_answering = false;
}

void TextBox::ownWriteDone()
{
    // A drain's writes are one: the history goes when its block closes.
    if (m_inBatch || m_answering) return;
    forgetHistory();
}

void TextBox::forgetHistory()
{
    m_lastKeyEdit = KeyEdit::None;
    QTextDocument *doc = document();
    if (!doc->isUndoRedoEnabled()) return;
    if (m_inChange) {
        doc->clearUndoRedoStacks();
        return;
    }
    // Off and on again: the document also lets go of deleted text that only
    // the history still held, as it does while undo is off.
    doc->setUndoRedoEnabled(false);
    doc->setUndoRedoEnabled(true);
}

} // namespace vesk
