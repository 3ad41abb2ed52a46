// The digest panel: the box's daily digests by date, with PMID citations as
// links that open the paper's PubMed page (panels/pmid_links.h).

#include "app/research_widget.h"
#include "app/status_line.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"
#include "app/url_opener.h"
#include "panels/pmid_links.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vesk {

namespace {

const QString DATE_CAPTION = QStringLiteral("日期：");
const QString NO_DATE = QStringLiteral("—");
const QString NO_DIGESTS = QStringLiteral("（尚無快報）");
const QString NO_CONTENT = QStringLiteral("（此日無快報內容）");
const QString INTRO = QStringLiteral(
    "每天 PubMed 頂尖期刊新文 → Gemma-4 整理的繁中早報（附 PMID，引用前自行核對）。連上 box 會自動載入最新一天。");

// The date menu shows 14 characters; a longer text from the box is cut with
// "…" rather than clipped.
int date_room(const QPushButton *menu) { return 14 * menu->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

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
    QLabel *dateLabel = make_label(bar, DATE_CAPTION, FG, BG, ui_font(9));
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
    // The caption labels the menu for assistive technology (see _set_dg_date).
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
    _dg_pmid_btn = make_button(bar, QStringLiteral("🔗 複製 PMID"), MUT, FG, ui_font(9), {8, 0, 8, 0});
    connect(_dg_pmid_btn, &QPushButton::clicked, this, [this] { _copy_pmids(_dg_out); });
    row->addWidget(_dg_pmid_btn);
    row->addSpacing(6);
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
    if (!_dg_menu) return;
    show_text_within(_dg_menu, date, date_room(_dg_menu));
    // A button is named by its text alone, whatever labels it: the name
    // says what the date is, as the caption beside it does on screen.
    _dg_menu->setAccessibleName(DATE_CAPTION + date);
}

void ResearchWidget::_add_dg_entry(const QString &label, bool load)
{
    QAction *entry = _dg_menu_list->addAction(with_ampersands_shown(label));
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
    draw_plainly_where_possible(view, content);
    PmidLinks::ensure(view)->appendLinked(content);
}

} // namespace vesk
