#include "panels/pmid_links.h"

#include "app/palette.h"
#include "app/research_widget.h"
#include "app/url_opener.h"
#include "panels/pmid.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace vesk {

namespace {

const QString PMID_RUN = QStringLiteral("pmid");
const QString PMID_NAME_PREFIX = QStringLiteral("pmid_");
constexpr int RUN_NAMES = ResearchWidget::RUN_NAMES_PROPERTY;
// The colour the text had before it became a link (a `src` line of a sources
// block), so that a link the user breaks gets it back.
constexpr int COLOUR_BEFORE_LINK = QTextFormat::UserProperty + 2;

// No font of its own: links take the font and background of the text they
// stand in. A font in the format would also cost a font look-up per distinct
// PMID at layout time.
QTextCharFormat link_look()
{
    QTextCharFormat look;
    look.setForeground(QColor(LINK_BLUE));
    look.setFontUnderline(true);
    look.setProperty(RUN_NAMES, QStringList{PMID_RUN});
    return look;
}

// Link text in the look of the text it was: the digest's plain text gives
// exactly link_look(), so every link of a view shares one or two formats.
QTextCharFormat as_link(QTextCharFormat f)
{
    // Nearly every link stands in text of the same look as the one before.
    static QTextCharFormat lastText, lastLink;
    if (f == lastText && !lastLink.isEmpty()) return lastLink;
    lastText = f;
    if (!f.hasProperty(RUN_NAMES)) {
        if (f.hasProperty(QTextFormat::ForegroundBrush)) f.setProperty(COLOUR_BEFORE_LINK, f.foreground());
        f.merge(link_look());
    }
    lastLink = f;
    return f;
}

QTextCharFormat as_text(QTextCharFormat f)
{
    if (!f.hasProperty(RUN_NAMES)) return f;
    if (f.hasProperty(COLOUR_BEFORE_LINK)) f.setForeground(f.brushProperty(COLOUR_BEFORE_LINK));
    else f.clearForeground();
    f.clearProperty(COLOUR_BEFORE_LINK);
    f.clearProperty(QTextFormat::TextUnderlineStyle);
    f.clearProperty(QTextFormat::FontUnderline);
    f.clearProperty(RUN_NAMES);
    return f;
}

// Gives every stretch of [start, end) whose format differs the format that
// change() makes of it, so that text of two looks keeps both. The stretches
// are read from the end: a new link stands at the end of its line, and a
// fragment's position costs a walk of the document's fragment tree.
void reformat(TextBox *view, int start, int end, QTextCharFormat (*change)(QTextCharFormat))
{
    struct Piece {
        int start;
        int end;
        QTextCharFormat format;
    };
    std::vector<Piece> pieces;
    const QTextDocument *doc = view->document();
    for (QTextBlock b = doc->findBlock(end - 1); b.isValid() && b.position() + b.length() > start; b = b.previous()) {
        // The line break at the block's end has the format of the next block.
        const int separator = b.position() + b.length() - 1;
        if (separator >= start && separator < end && b.next().isValid())
            pieces.push_back({separator, separator + 1, b.next().charFormat()});
        for (QTextBlock::iterator it = b.end(); it != b.begin();) {
            const QTextFragment f = (--it).fragment();
            const int from = f.position(), to = from + f.length();
            if (to <= start) break;
            if (from < end) pieces.push_back({std::max(start, from), std::min(end, to), f.charFormat()});
        }
    }
    for (const Piece &p : pieces) {
        const QTextCharFormat changed = change(p.format);
        if (changed != p.format) view->formatRange(p.start, p.end, changed);
    }
}

// The character under a point of the viewport, or -1 off the text (beyond a
// line's end, in a margin). An exact hit names the character itself, not the
// nearest boundary between two.
int char_under(const QTextEdit *view, const QPoint &viewportPos)
{
    const QPointF p(viewportPos.x() + view->horizontalScrollBar()->value(),
                    viewportPos.y() + view->verticalScrollBar()->value());
    return view->document()->documentLayout()->hitTest(p, Qt::ExactHit);
}

QString object_name() { return QStringLiteral("vesk_pmid_links"); }

} // namespace

// ------------------------------------------------------------ the view's links

PmidLinks *PmidLinks::of(const TextBox *view)
{
    // Asked for every streamed piece, mostly for the same view as the last time.
    static const TextBox *lastView = nullptr;
    static QPointer<PmidLinks> lastLinks;
    if (view == lastView && lastLinks && lastLinks->m_view == view) return lastLinks;
    auto *links = dynamic_cast<PmidLinks *>(view->findChild<QObject *>(object_name(), Qt::FindDirectChildrenOnly));
    lastView = view;
    lastLinks = links;
    return links;
}

PmidLinks *PmidLinks::ensure(TextBox *view)
{
    if (PmidLinks *found = of(view)) return found;
    auto *links = new PmidLinks(view);
    links->setObjectName(object_name());
    return links;
}

PmidLinks::PmidLinks(TextBox *view) : QObject(view), m_view(view)
{
    QTextCharFormat run = link_look();
    run.clearProperty(RUN_NAMES);
    view->defineRun(PMID_RUN, run);
    view->viewport()->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
    connect(view, &TextBox::emptied, this, &PmidLinks::forgetAll);
    connect(view, &TextBox::userEdited, this, &PmidLinks::followUserEdit);
    connect(view, &TextBox::batchClosing, this, &PmidLinks::linkPendingText);
    // A copy of a selection carries the links as addresses.
    view->setLinkSource([this](int pos) { return urlAt(pos); });
}

QString PmidLinks::urlAt(int pos) const
{
    if (!formatRunsAt(m_view->document(), pos).contains(PMID_RUN)) return QString();
    const QString pmid = pmidAt(pos);
    return pmid.isEmpty() ? QString() : pubmed_url(pmid);
}

void PmidLinks::appendLinked(const QString &content)
{
    const QTextCharFormat look = link_look();
    for (const PmidPiece &piece : scan_pmid_citations(content)) {
        const QString text = content.mid(piece.start, piece.length);
        if (!piece.isCitation()) {
            m_view->append(text);
            continue;
        }
        const int at = m_view->endPosition();
        m_view->appendFormatted(text, look);
        addSpan(at, m_view->endPosition(), piece.pmid);
        bindOnce(piece.pmid);
    }
}

void PmidLinks::boxTextAppended(int start, int end)
{
    if (end <= start) return;
    if (!m_pending.empty() && m_pending.back().end == start) m_pending.back().end = end;
    else m_pending.push_back({start, end});
    if (!TextBox::draining()) linkPendingText();
}

void PmidLinks::linkPendingText()
{
    std::vector<Range> pending;
    pending.swap(m_pending);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        Range r = pending[i];
        if (m_cutShort.end == r.start) r.start = m_cutShort.start;
        m_cutShort = Range{};
        const QString text = textBetween(r.start, r.end);
        for (const PmidPiece &piece : scan_pmid_citations(text))
            if (piece.isCitation()) link(r.start + int(piece.start), r.start + int(piece.start + piece.length), piece.pmid);
        // Only the last stretch can go on: what follows the others is not the box's text.
        if (i + 1 == pending.size()) {
            const qsizetype cut = pmid_cut_short_at(text);
            if (cut < text.size()) m_cutShort = Range{r.start + int(cut), r.end};
        }
    }
}

void PmidLinks::link(int start, int end, const QString &pmid)
{
    reformat(m_view, start, end, as_link);
    addSpan(start, end, pmid);
    bindOnce(pmid);
}

void PmidLinks::addSpan(int start, int end, const QString &pmid)
{
    // Links come at the end of the view: appending is the common case.
    if (m_spans.empty() || m_spans.back().end <= start) {
        m_spans.push_back({start, end, pmid});
        return;
    }
    auto at = std::upper_bound(m_spans.begin(), m_spans.end(), start,
                               [](int p, const Span &s) { return p < s.start; });
    m_spans.insert(at, Span{start, end, pmid});
}

void PmidLinks::bindOnce(const QString &pmid)
{
    // One action per PMID for the view's life.
    if (m_actions.count(pmid)) return;
    const QString url = pubmed_url(pmid);
    m_actions[pmid] = [url] { _open_url(url); };
}

// Positions in [pos, pos + removed) were replaced by added characters.
void PmidLinks::followUserEdit(int pos, int removed, int added)
{
    const int editEnd = pos + removed;
    const int shift = added - removed;

    // Spans that end at or before the edit stay; the first one that ends after it:
    auto it = std::upper_bound(m_spans.begin(), m_spans.end(), pos, [](int p, const Span &s) { return p < s.end; });
    std::vector<Range> remnants;
    auto broken = it;
    // An edit inside a link, or one that takes part of it, ends that link.
    // Text inserted right at a link's start is before it (start == editEnd).
    while (broken != m_spans.end() && broken->start < editEnd) ++broken;
    for (auto b = it; b != broken; ++b) {
        if (b->start < pos) remnants.push_back({b->start, pos});
        if (b->end > editEnd) remnants.push_back({editEnd + shift, b->end + shift});
    }
    it = m_spans.erase(it, broken);
    for (; it != m_spans.end(); ++it) {
        it->start += shift;
        it->end += shift;
    }

    if (m_cutShort.start >= 0) {
        if (editEnd <= m_cutShort.start) {
            m_cutShort.start += shift;
            m_cutShort.end += shift;
        } else if (pos <= m_cutShort.end) {
            // The user wrote into a citation the box had begun: its end, when it comes, stays plain.
            m_cutShort = Range{};
        }
    }

    for (const Range &r : remnants) reformat(m_view, r.start, r.end, as_text);
    takeBackLinks(pos, pos + added);
}

namespace {
bool has_link_look(const QTextDocument *doc, int start, int end)
{
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.position() + f.length() <= start) continue;
            if (f.position() >= end) break;
            if (f.charFormat().hasProperty(RUN_NAMES)) return true;
        }
    return false;
}
} // namespace

// Text that the user adds is in the view's own look by now, so link-look text
// here came back through an undo or a redo, as it was when it was a link:
// whole citations (their number is in their text) and nothing else.
void PmidLinks::takeBackLinks(int start, int end)
{
    const QTextDocument *doc = m_view->document();
    end = std::min(end, doc->characterCount() - 1);
    if (end <= start || !has_link_look(doc, start, end)) return;
    // A link may begin before the change and end after it.
    const int from = doc->findBlock(start).position();
    const QTextBlock last = doc->findBlock(end - 1);
    const int to = std::min(last.position() + last.length(), doc->characterCount() - 1);
    const QString text = textBetween(from, to);
    for (const PmidPiece &piece : scan_pmid_citations(text)) {
        if (!piece.isCitation()) continue;
        const int s = from + int(piece.start), e = s + int(piece.length);
        if (!pmidAt(s).isEmpty() || !formatRunsAt(doc, s).contains(PMID_RUN) || !formatRunsAt(doc, e - 1).contains(PMID_RUN))
            continue;
        addSpan(s, e, piece.pmid);
        bindOnce(piece.pmid);
    }
}

void PmidLinks::forgetAll()
{
    m_spans.clear();
    m_pending.clear();
    m_cutShort = Range{};
}

QString PmidLinks::textBetween(int start, int end) const
{
    QTextCursor c(m_view->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    // Line breaks read as U+2029, which is white space to the pattern as a line feed is.
    return c.selectedText();
}

// ------------------------------------------------------------ reading links

QString PmidLinks::pmidAt(int pos) const
{
    auto it = std::upper_bound(m_spans.begin(), m_spans.end(), pos, [](int p, const Span &s) { return p < s.end; });
    return it != m_spans.end() && it->start <= pos ? it->pmid : QString();
}

QStringList PmidLinks::runsAt(int pos) const
{
    QStringList runs = formatRunsAt(m_view->document(), pos);
    if (runs.contains(PMID_RUN)) {
        const QString pmid = pmidAt(pos);
        if (!pmid.isEmpty()) runs.append(PMID_NAME_PREFIX + pmid);
    }
    return runs;
}

QStringList PmidLinks::bound() const
{
    QStringList pmids;
    pmids.reserve(qsizetype(m_actions.size()));
    for (const auto &entry : m_actions) pmids.append(entry.first);
    return pmids;
}

// Read through a cursor: the layout's formatAt() would walk every block of a
// long digest on each mouse move.
QStringList PmidLinks::formatRunsAt(const QTextDocument *doc, int pos)
{
    if (pos < 0) return {};
    QTextCursor c(const_cast<QTextDocument *>(doc));
    c.setPosition(pos);
    // charFormat() is the format of the character before the cursor.
    if (!c.movePosition(QTextCursor::NextCharacter)) return {};
    return c.charFormat().property(RUN_NAMES).toStringList();
}

// ------------------------------------------------------------ pointer and press

bool PmidLinks::eventFilter(QObject *watched, QEvent *event)
{
    // Only the viewport is watched. Its own cursor is set directly: a leave
    // event can come while the view around it is being destroyed.
    auto *viewport = qobject_cast<QWidget *>(watched);
    if (!viewport) return false;
    switch (event->type()) {
    case QEvent::MouseMove:
        setOverLink(viewport, runsUnder(static_cast<QMouseEvent *>(event)).contains(PMID_RUN));
        break;
    case QEvent::Leave:
        setOverLink(viewport, false);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: // the second press of a double click is a press too
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            pressAt(runsUnder(static_cast<QMouseEvent *>(event)));
        break;
    default:
        break;
    }
    // Never consumed: the view places its cursor and selects as on any click.
    return false;
}

QStringList PmidLinks::runsUnder(const QMouseEvent *e) const
{
    return runsAt(char_under(m_view, e->position().toPoint()));
}

void PmidLinks::setOverLink(QWidget *viewport, bool over)
{
    if (over == m_overLink) return;
    m_overLink = over;
    // Once a link has been left the view keeps the plain arrow, over its
    // plain text too, until a link is entered again.
    viewport->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void PmidLinks::pressAt(const QStringList &runs) const
{
    for (const QString &run : runs) {
        if (!run.startsWith(PMID_NAME_PREFIX)) continue;
        auto it = m_actions.find(run.mid(PMID_NAME_PREFIX.size()));
        if (it != m_actions.end()) it->second();
    }
}

} // namespace vesk
