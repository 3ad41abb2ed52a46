#include "app/find_bar.h"
#include "app/find_text.h"
#include "app/research_widget.h"
#include "app/ui_helpers.h"
#include "app/window_keys.h"
#include "app/window_minimum.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>

namespace vesk {

namespace {

// The looks of the highlights: every match on a dark gold, the current one
// on the accent colour with dark text, so that it stands out among the rest.
const QString MATCH_BG = QStringLiteral("#6e5400");
const QString PROPERTY_LAST_FOCUS = QStringLiteral("vesk_find_last_focus");

// Highlights are drawn for matches in sight and within one screen above and
// below it: thousands of them in a long digest would cost every paint.
constexpr int SCREENS_AROUND = 1;

QTextEdit::ExtraSelection selection_of(QTextDocument *doc, int start, int length, bool current)
{
    QTextEdit::ExtraSelection s;
    s.cursor = QTextCursor(doc);
    s.cursor.setPosition(start);
    s.cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    if (current) {
        s.format.setBackground(QColor(ACC));
        s.format.setForeground(QColor(BG));
    } else {
        s.format.setBackground(QColor(MATCH_BG));
    }
    return s;
}

} // namespace

FindBar *FindBar::attach(TextBox *view)
{
    QWidget *frame = view->parentWidget();
    auto *layout = frame ? qobject_cast<QBoxLayout *>(frame->layout()) : nullptr;
    if (!layout) return nullptr;
    // The view's frame holds the view alone; the bar goes under it there.
    layout->setDirection(QBoxLayout::TopToBottom);
    auto *bar = new FindBar(view, frame);
    layout->addWidget(bar);
    bar->hide();
    return bar;
}

FindBar *FindBar::of(const TextBox *view)
{
    QWidget *frame = view ? view->parentWidget() : nullptr;
    if (!frame) return nullptr;
    for (FindBar *bar : frame->findChildren<FindBar *>(Qt::FindDirectChildrenOnly))
        if (bar->m_view == view) return bar;
    return nullptr;
}

FindBar::FindBar(TextBox *view, QWidget *parent) : QWidget(parent), m_view(view)
{
    setObjectName(QStringLiteral("findbar"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#findbar{background:%1;}").arg(BG));
    QHBoxLayout *row = make_row(this, 0, 4, 0, 0);

    m_field = new QLineEdit(this);
    m_field->setFont(ui_font(9));
    m_field->setAccessibleName(QStringLiteral("尋找"));
    m_field->setPlaceholderText(QStringLiteral("尋找"));
    m_field->setProperty("vesk_fg", FG);
    m_field->setProperty("vesk_bg", PANEL);
    m_field->setStyleSheet(focus_gutter_css(QStringLiteral("QLineEdit"))
                           + QStringLiteral("QLineEdit{color:%1;background:%2;padding:1px 2px;}").arg(FG, PANEL));
    m_field->setFixedWidth(QFontMetrics(m_field->font()).horizontalAdvance(QLatin1Char('0')) * 24 + 8
                           + 2 * FOCUS_MARK_WIDTH);
    m_field->installEventFilter(this);
    row->addWidget(m_field);
    row->addSpacing(8);

    m_count = make_label(this, QString(), SUB, BG, ui_font(9));
    m_count->setMinimumWidth(QFontMetrics(m_count->font()).horizontalAdvance(QStringLiteral("00000 / 00000")));
    row->addWidget(m_count);
    row->addSpacing(4);

    const auto button = [this, row](const QString &text, void (FindBar::*action)()) {
        QPushButton *b = make_button(this, text, MUT, FG, ui_font(9), {8, 0, 8, 0});
        // The keys do the same from the field; the focus stays there.
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QPushButton::clicked, this, action);
        row->addWidget(b);
        row->addSpacing(4);
        return b;
    };
    m_prev = button(QStringLiteral("上一個"), &FindBar::previous);
    m_next = button(QStringLiteral("下一個"), &FindBar::next);
    row->addStretch(1);
    m_close = button(QStringLiteral("關閉"), &FindBar::close);

    connect(m_field, &QLineEdit::textEdited, this, &FindBar::search);
    connect(m_view->document(), &QTextDocument::contentsChange, this, &FindBar::onContentsChange);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, &FindBar::refreshAfterChange);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (isVisible()) highlight();
    });
    m_viewport = m_view->viewport();
    m_viewport->installEventFilter(this);
}

void FindBar::open(QWidget *focus_back_to)
{
    if (isHidden()) {
        m_focusBack = focus_back_to;
        show();
        follow_layout_minimum(window());
        // Tab from the view reaches the field, and goes on from there as it
        // did from the view.
        QWidget::setTabOrder(m_view, m_field);
        search();
    }
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::close()
{
    if (isHidden()) return;
    const bool focusWasInBar = isAncestorOf(QApplication::focusWidget());
    hide();
    follow_layout_minimum(window());
    m_view->setExtraSelections({});
    m_view->holdPlace(false);
    m_starts.clear();
    m_current = m_currentStart = -1;
    if (focusWasInBar || !QApplication::focusWidget()) {
        QWidget *back = m_focusBack && m_focusBack->isVisible() ? m_focusBack.data() : m_view;
        back->setFocus(Qt::OtherFocusReason);
    }
}

void FindBar::next() { go(step_match(m_current, matchCount(), true)); }
void FindBar::previous() { go(step_match(m_current, matchCount(), false)); }

bool FindBar::foldedStale() const
{
    const int length = m_view->document()->characterCount() - 1;
    return m_foldedValid < length || m_folded.size() != length;
}

// Text before a change stays as it was: only the rest is read and folded
// again, so a reply streaming in costs its new pieces, not the whole text.
const QString &FindBar::foldedText()
{
    if (!foldedStale()) return m_folded;
    // One unit more: a surrogate pair cut at the old end is folded whole.
    const int from = std::clamp(m_foldedValid - 1, 0, int(m_folded.size()));
    QTextCursor rest(m_view->document());
    rest.setPosition(from);
    rest.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    m_folded.truncate(from);
    m_folded += fold_for_find(rest.selectedText());
    m_foldedValid = int(m_folded.size());
    return m_folded;
}

// A new text in the field: the match at the current one's place when it
// still matches there (typing on narrows the search in place), else the
// first from there on, else the first from the top of what is in sight.
void FindBar::search()
{
    m_needle = fold_for_find(m_field->text());
    m_starts = find_all(foldedText(), m_needle);
    int from = m_currentStart;
    if (from < 0) from = m_view->cursorForPosition(QPoint(0, 0)).position();
    m_current = -1;
    go(first_match_from(m_starts, from));
}

void FindBar::go(int index)
{
    m_current = index;
    m_currentStart = index >= 0 ? m_starts.at(std::size_t(index)) : -1;
    if (index >= 0) {
        QTextCursor c(m_view->document());
        c.setPosition(m_currentStart);
        c.setPosition(m_currentStart + int(m_needle.size()), QTextCursor::KeepAnchor);
        // The reader is at this match now: text streaming in keeps it in sight.
        m_view->holdPlace(true);
        m_view->setTextCursor(c);
        m_view->ensureCursorVisible();
    } else {
        m_view->holdPlace(false);
    }
    showCount();
    highlight();
}

void FindBar::onContentsChange(int pos, int removed, int added)
{
    m_foldedValid = std::min(m_foldedValid, pos);
    if (isHidden()) return;
    // The current match moves with text put in before it; one that the
    // change touches is gone.
    if (m_currentStart >= 0) {
        if (pos + removed <= m_currentStart) m_currentStart += added - removed;
        else if (pos < m_currentStart + m_needle.size()) m_currentStart = -2; // look again from nowhere
    }
    if (m_currentStart < 0) m_current = -1;
    m_refresh.start();
}

// The view's text changed while the bar is open: the count follows it, and
// neither the view's cursor nor its scroll moves.
void FindBar::refreshAfterChange()
{
    if (isHidden()) return;
    m_starts = find_all(foldedText(), m_needle);
    m_current = -1;
    if (m_currentStart >= 0) {
        const auto it = std::lower_bound(m_starts.begin(), m_starts.end(), m_currentStart);
        if (it != m_starts.end() && *it == m_currentStart) m_current = int(it - m_starts.begin());
    }
    if (m_current < 0) m_currentStart = -1;
    showCount();
    highlight();
}

void FindBar::showCount()
{
    if (m_needle.isEmpty()) {
        m_count->setText(QString());
        return;
    }
    const bool none = m_starts.empty();
    set_label_colors(m_count, none ? WARN : SUB, BG);
    m_count->setText(QStringLiteral("%1 / %2").arg(m_current + 1).arg(m_starts.size()));
}

void FindBar::highlight()
{
    // While the text changes, the matches wait for the refresh; the
    // highlights shown move with the text meanwhile.
    if (isVisible() && foldedStale()) return;
    QList<QTextEdit::ExtraSelection> marks;
    if (!m_starts.empty() && isVisible()) {
        const int h = m_view->viewport()->height();
        const int from = m_view->cursorForPosition(QPoint(0, -SCREENS_AROUND * h)).position();
        const int to = m_view->cursorForPosition(QPoint(m_view->viewport()->width(), (SCREENS_AROUND + 1) * h)).position();
        const int len = int(m_needle.size());
        QTextDocument *doc = m_view->document();
        auto it = std::lower_bound(m_starts.begin(), m_starts.end(), from - len);
        for (; it != m_starts.end() && *it <= to; ++it) {
            if (*it == m_currentStart) continue;
            marks.append(selection_of(doc, *it, len, false));
        }
        // Last, so that it is drawn over its neighbours.
        if (m_current >= 0) marks.append(selection_of(doc, m_currentStart, len, true));
    }
    m_view->setExtraSelections(marks);
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) previous();
            else next();
            return true;
        }
    }
    // Compared with the viewport kept at the start: the view may be half
    // torn down when its viewport's last events arrive.
    if (watched == m_viewport && event->type() == QEvent::Resize && isVisible()) highlight();
    return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ the window's keys

namespace {

// The bar Ctrl+F opens on the current panel: that of the view in it that
// last had the focus, or of its first view.
FindBar *bar_of_current_panel(const ResearchWidget &app)
{
    QWidget *page = app._notebook->currentWidget();
    if (!page) return nullptr;
    FindBar *first = nullptr;
    for (FindBar *bar : page->findChildren<FindBar *>()) {
        if (!first) first = bar;
        if (bar->view()->property("vesk_find_last_focus").toBool()) return bar;
    }
    return first;
}

} // namespace

void install_find_keys(ResearchWidget &app)
{
    QWidget *window = app.root;
    // Which view of a panel last had the focus (the Transcription panel has two).
    QObject::connect(qApp, &QApplication::focusChanged, window, [window](QWidget *, QWidget *now) {
        auto *view = qobject_cast<TextBox *>(now);
        if (!view || !FindBar::of(view) || view->window() != window) return;
        for (FindBar *bar : view->parentWidget()->parentWidget()->findChildren<FindBar *>())
            bar->view()->setProperty("vesk_find_last_focus", bar->view() == view);
    });
    ResearchWidget *self = &app;
    const auto step = [self](bool forward) {
        FindBar *bar = bar_of_current_panel(*self);
        if (!bar) return;
        // An open bar on another view of the panel goes on there.
        for (FindBar *b : self->_notebook->currentWidget()->findChildren<FindBar *>())
            if (b->isVisible()) bar = b;
        if (bar->isHidden()) bar->open(QApplication::focusWidget());
        else if (forward) bar->next();
        else bar->previous();
    };
    on_window_keys(window, [self, step](const QKeyEvent &e) {
        const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
        if (e.key() == Qt::Key_F && mods == Qt::ControlModifier) {
            FindBar *bar = bar_of_current_panel(*self);
            if (!bar) return false;
            bar->open(QApplication::focusWidget());
        } else if (e.key() == Qt::Key_F3 && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
            step(mods == Qt::NoModifier);
        } else {
            return false;
        }
        return true;
    });
}

} // namespace vesk
