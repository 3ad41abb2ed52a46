// The digest panel: the box's daily digests by date, with PMID citations as
// links that open the paper's PubMed page.

#include "app/research_widget.h"
#include "app/status_line.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"
#include "app/url_opener.h"
#include "panels/pmid.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <vector>

namespace vesk {

namespace {

const QString NO_DATE = QStringLiteral("—");
const QString NO_DIGESTS = QStringLiteral("（尚無快報）");
const QString NO_CONTENT = QStringLiteral("（此日無快報內容）");
const QString INTRO = QStringLiteral(
    "每天 PubMed 頂尖期刊新文 → Gemma-4 整理的繁中早報（附 PMID，引用前自行核對）。連上 box 會自動載入最新一天。");
const QString PMID_RUN = QStringLiteral("pmid");
const QString PMID_NAME_PREFIX = QStringLiteral("pmid_");

// A button or menu entry would read "&" as a mnemonic marker; dates are shown as the box wrote them.
QString shown_as_is(QString label) { return label.replace(u'&', QStringLiteral("&&")); }

// The date menu shows 14 characters; a longer text from the box is cut with
// "…" rather than clipped.
int date_room(const QPushButton *menu) { return 14 * menu->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

// The character under a point of the viewport, or -1 off the text (beyond a
// line's end, in a margin). An exact hit names the character itself, not the
// nearest boundary between two.
int char_under(const QTextEdit *view, const QPoint &viewportPos)
{
    const QPointF p(viewportPos.x() + view->horizontalScrollBar()->value(),
                    viewportPos.y() + view->verticalScrollBar()->value());
    return view->document()->documentLayout()->hitTest(p, Qt::ExactHit);
}

// The format's run names at a character, read through a cursor: the layout's
// formatAt() would walk every block of a long digest on each mouse move.
QStringList format_runs_at(const QTextDocument *doc, int pos)
{
    if (pos < 0) return {};
    QTextCursor c(const_cast<QTextDocument *>(doc));
    c.setPosition(pos);
    // charFormat() is the format of the character before the cursor.
    if (!c.movePosition(QTextCursor::NextCharacter)) return {};
    return c.charFormat().property(ResearchWidget::RUN_NAMES_PROPERTY).toStringList();
}

// The PMID links of one text view: which PMID each link cites, a press
// action per cited PMID, and the pointer over link text. A child of the
// view, so the bindings last exactly as long as the view does, whatever its
// text becomes.
//
// All links share one text format; the PMID of each is kept here as a span
// of document positions. A format per PMID would make the document intern
// ten thousand formats for a long digest, a sixth of its display time. The
// spans stay right because a view only ever grows at its end, and they go
// when the view is emptied.
class PmidLinks : public QObject {
public:
    static PmidLinks *of(const TextBox *view)
    {
        return dynamic_cast<PmidLinks *>(view->findChild<QObject *>(objectNameOf(), Qt::FindDirectChildrenOnly));
    }

    static PmidLinks *ensure(TextBox *view)
    {
        if (PmidLinks *found = of(view)) return found;
        auto *links = new PmidLinks(view);
        links->setObjectName(objectNameOf());
        return links;
    }

    bool isBound(const QString &pmid) const { return m_actions.count(pmid) != 0; }
    // One action per PMID for the view's life: callers bind a PMID once.
    void bind(const QString &pmid, std::function<void()> action) { m_actions[pmid] = std::move(action); }

    // The link text at [start, start + length) cites pmid. Spans come in
    // document order.
    void addSpan(int start, int length, const QString &pmid) { m_spans.push_back({start, start + length, pmid}); }

    // The PMID cited at a character, or an empty text.
    QString pmidAt(int pos) const
    {
        auto it = std::upper_bound(m_spans.begin(), m_spans.end(), pos,
                                   [](int p, const Span &s) { return p < s.end; });
        return it != m_spans.end() && it->start <= pos ? it->pmid : QString();
    }

    QStringList runsAt(int pos) const
    {
        QStringList runs = format_runs_at(m_view->document(), pos);
        if (runs.contains(PMID_RUN)) {
            const QString pmid = pmidAt(pos);
            if (!pmid.isEmpty()) runs.append(PMID_NAME_PREFIX + pmid);
        }
        return runs;
    }

    QStringList bound() const
    {
        QStringList pmids;
        pmids.reserve(qsizetype(m_actions.size()));
        for (const auto &entry : m_actions) pmids.append(entry.first);
        return pmids;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the viewport is watched. Its own cursor is set directly: a
        // leave event can come while the view around it is being destroyed.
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

private:
    struct Span {
        int start;
        int end;
        QString pmid;
    };

    static QString objectNameOf() { return QStringLiteral("vesk_pmid_links"); }

    explicit PmidLinks(TextBox *view) : QObject(view), m_view(view)
    {
        view->viewport()->setMouseTracking(true);
        view->viewport()->installEventFilter(this);
        connect(view, &TextBox::emptied, this, [this] { m_spans.clear(); });
    }

    QStringList runsUnder(const QMouseEvent *e) const { return runsAt(char_under(m_view, e->position().toPoint())); }

    void setOverLink(QWidget *viewport, bool over)
    {
        if (over == m_overLink) return;
        m_overLink = over;
        // Once a link has been left the view keeps the plain arrow, over its
        // plain text too, until a link is entered again.
        viewport->setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    void pressAt(const QStringList &runs) const
    {
        for (const QString &run : runs) {
            if (!run.startsWith(PMID_NAME_PREFIX)) continue;
            auto it = m_actions.find(run.mid(PMID_NAME_PREFIX.size()));
            if (it != m_actions.end()) it->second();
        }
    }

    TextBox *m_view;
    std::map<QString, std::function<void()>> m_actions;
    std::vector<Span> m_spans;
    bool m_overLink = false;
};

// No font of its own: links take the view's font and background. A font in
// the format would also cost a font look-up per distinct PMID at layout time.
QTextCharFormat pmid_look()
{
    QTextCharFormat look;
    look.setForeground(QColor(LINK_BLUE));
    look.setFontUnderline(true);
    return look;
}

QTextCharFormat link_format(const QTextCharFormat &look)
{
    QTextCharFormat f = look;
    f.setProperty(ResearchWidget::RUN_NAMES_PROPERTY, QStringList{PMID_RUN});
    return f;
}

// A digest is mostly Chinese and Latin prose, which the fonts draw glyph by
// glyph: without their shaping rules (kerning, ligatures) a long digest lays
// out in about two thirds of the time. A text with anything that needs those
// rules keeps them, and so does a view that already holds text. Set before
// the text goes in, so that the change re-lays out nothing.
void draw_plainly_where_possible(TextBox *view, const QString &content)
{
    const bool plainly = view->document()->isEmpty() && draws_without_shaping(content);
    const QFont::StyleStrategy strategy = plainly ? QFont::PreferNoShaping : QFont::PreferDefault;
    QFont font = view->document()->defaultFont();
    if (font.styleStrategy() == strategy) return;
    font.setStyleStrategy(strategy);
    view->document()->setDefaultFont(font);
}

// A list of date texts; anything else in the message counts as no dates, and
// an element that is not a text is left out rather than sent back changed.
QStringList dates_of(const JValue &dates)
{
    QStringList out;
    if (!dates.truthy() || !dates.isArray()) return out;
    for (const JValue &d : dates.toArray())
        if (d.isString()) out.append(d.toString());
    return out;
}

} // namespace

// ------------------------------------------------------------ the panel

void ResearchWidget::_tab_digest(QTabWidget *notebook)
{
    QWidget *page = make_frame(notebook, QStringLiteral("digestpage"));
    QVBoxLayout *column = make_column(page);

    QWidget *bar = make_frame(page, QStringLiteral("digestbar"));
    QHBoxLayout *row = make_row(bar, 8, 8, 8, 2);
    QLabel *dateLabel = make_label(bar, QStringLiteral("日期："), FG, BG, ui_font(9));
    row->addWidget(dateLabel);

    _dg_menu = new QPushButton(bar);
    _dg_menu->setFont(ui_font(9));
    _dg_menu->setProperty("vesk_bg", PANEL);
    _dg_menu->setProperty("vesk_fg", FG);
    _dg_menu->setStyleSheet(
        focus_gutter_css(QStringLiteral("QPushButton"))
        + QStringLiteral("QPushButton{background:%1;color:%2;outline:none;padding:1px 4px;text-align:left;}")
              .arg(PANEL, FG));
    // Room for the date (date_room), besides padding, the drop-down mark and
    // the focus mark's gutter.
    const QFontMetrics fm(_dg_menu->font());
    _dg_menu->setFixedWidth(date_room(_dg_menu) + 8 + fm.height() + 2 * FOCUS_MARK_WIDTH);
    // The label names the menu for assistive technology, beside the date it shows.
    dateLabel->setBuddy(_dg_menu);
    _dg_menu_list = new QMenu(_dg_menu);
    _dg_menu->setMenu(_dg_menu_list);
    row->addSpacing(4);
    row->addWidget(_dg_menu);
    row->addSpacing(4);

    row->addSpacing(6);
    _dg_refresh_btn = make_button(bar, QStringLiteral("↻ 更新清單"), MUT, FG, ui_font(9), {8, 0, 8, 0});
    connect(_dg_refresh_btn, &QPushButton::clicked, this, &ResearchWidget::_refresh_digests);
    row->addWidget(_dg_refresh_btn);
    row->addSpacing(6);
    row->addStretch(1);
    _dg_copy_btn = make_button(bar, QStringLiteral("複製"), MUT, FG, ui_font(9), {8, 0, 8, 0});
    connect(_dg_copy_btn, &QPushButton::clicked, this, [this] { _copy(_dg_out); });
    row->addWidget(_dg_copy_btn);
    column->addWidget(bar);

    _dg_out = _mk_output(page, 22);
    _dg_out->setAccessibleName(QStringLiteral("今日快報"));
    _dg_out->append(INTRO + QStringLiteral("\n\n"), QStringLiteral("src"));

    _dg_dates.clear();
    _add_dg_entry(NO_DATE, false);
    _set_dg_date(NO_DATE);

    notebook->addTab(page, QStringLiteral("  📰 今日快報  "));
}

void ResearchWidget::_set_dg_date(const QString &date)
{
    _dg_date = date;
    if (_dg_menu) show_text_within(_dg_menu, date, date_room(_dg_menu));
}

void ResearchWidget::_add_dg_entry(const QString &label, bool load)
{
    QAction *entry = _dg_menu_list->addAction(shown_as_is(label));
    entry->setData(label);
    connect(entry, &QAction::triggered, this, [this, label, load] {
        _set_dg_date(label);
        if (load) _load_digest(label);
    });
}

// ------------------------------------------------------------ actions

void ResearchWidget::_refresh_digests()
{
    if (connected()) _send(msg::digest_list());
}

void ResearchWidget::_load_digest(const QString &date)
{
    if (date.isEmpty() || date == NO_DATE) return;
    _send(msg::digest_get(date));
}

// ------------------------------------------------------------ the box's messages

void ResearchWidget::_handle_digest_list(const JValue &m)
{
    _dg_dates = dates_of(m["dates"]);
    _dg_menu_list->clear();
    if (_dg_dates.isEmpty()) {
        _add_dg_entry(NO_DIGESTS, false);
        _set_dg_date(NO_DIGESTS);
        return;
    }
    for (const QString &date : std::as_const(_dg_dates)) _add_dg_entry(date, true);
    // The box lists the newest first: every list selects and loads it anew.
    const QString newest = _dg_dates.first();
    _set_dg_date(newest);
    _load_digest(newest);
}

void ResearchWidget::_handle_digest_content(const JValue &m)
{
    // A content that is not a text is shown as no content.
    QString content = m["content"].text();
    if (content.isEmpty()) content = NO_CONTENT;
    _dg_out->empty();
    _insert_pmid_links(_dg_out, content);
    _dg_out->scrollToTop();
}

// ------------------------------------------------------------ PMID links

void ResearchWidget::_insert_pmid_links(TextBox *view, const QString &content)
{
    const QTextCharFormat look = pmid_look();
    view->defineRun(PMID_RUN, look);
    const QTextCharFormat link = link_format(look);
    draw_plainly_where_possible(view, content);
    PmidLinks *links = PmidLinks::ensure(view);

    for (const PmidPiece &piece : scan_pmid_citations(content)) {
        const QString text = content.mid(piece.start, piece.length);
        if (!piece.isCitation()) {
            view->append(text);
            continue;
        }
        const int at = view->endPosition();
        view->appendFormatted(text, link);
        links->addSpan(at, view->endPosition() - at, piece.pmid);
        if (!links->isBound(piece.pmid)) {
            const QString url = pubmed_url(piece.pmid);
            links->bind(piece.pmid, [url] { _open_url(url); });
        }
    }
    if (view == _dg_out) _pmid_bound = links->bound();
}

QStringList ResearchWidget::_runs_at(const TextBox *view, int pos)
{
    if (const PmidLinks *links = PmidLinks::of(view)) return links->runsAt(pos);
    return format_runs_at(view->document(), pos);
}

QString ResearchWidget::_link_url_at(const TextBox *view, int pos)
{
    const PmidLinks *links = PmidLinks::of(view);
    if (!links || !format_runs_at(view->document(), pos).contains(PMID_RUN)) return QString();
    const QString pmid = links->pmidAt(pos);
    return pmid.isEmpty() ? QString() : pubmed_url(pmid);
}

} // namespace vesk
