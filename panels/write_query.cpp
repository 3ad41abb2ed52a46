// The Writing and Query panels: one conversation each with the box, the
// requests that carry its latest turns, and the streamed replies with their
// sources.

#include "app/research_widget.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"
#include "panels/pmid_links.h"
#include "panels/sources.h"

#include <QCheckBox>
#include <QDate>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QSet>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

const QString WRITE = QStringLiteral("write");
const QString QUERY = QStringLiteral("query");

// Only the latest turns travel with a request; the list itself keeps them all.
constexpr std::size_t HISTORY_WINDOW = 10;
// A stored reply is cut here so that ten turns stay a reasonable request.
constexpr qsizetype ASSISTANT_TURN_LIMIT = 4000;
constexpr qsizetype SOURCES_LOOKED_AT = 15;

const QChar ECHO_MARK = QChar(0x25B6); // "▶", which opens every echoed request

// The box's own busy reply, also shown when a request is refused here because
// the previous reply is still under way.
const QString BUSY_TEXT = QStringLiteral("box 正在看診/生成，稍候再試。");

QPushButton *tool_button(QWidget *parent, const QString &text)
{
    return make_button(parent, text, MUT, FG, ui_font(9), {8, 0, 8, 0});
}

// "🔗 複製 PMID" and "📋 複製", placed in a tool row from the left.
std::pair<QPushButton *, QPushButton *> copy_buttons(QWidget *tools, QHBoxLayout *row)
{
    QPushButton *pmids = tool_button(tools, QStringLiteral("🔗 複製 PMID"));
    QPushButton *copy = tool_button(tools, QStringLiteral("📋 複製"));
    row->addWidget(pmids);
    row->addSpacing(6);
    row->addWidget(copy);
    return {pmids, copy};
}

// The send button stands beside the input and takes the row's whole height.
QPushButton *send_button(QWidget *parent, const QString &text, const QString &bg)
{
    QPushButton *b = make_button(parent, text, bg, WHITE, ui_font(10, true), {12, 0, 12, 0});
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    name_send_button(b);
    return b;
}

QCheckBox *literature_box(QWidget *parent)
{
    auto *box = new QCheckBox(QStringLiteral("附文獻(RAG)"), parent);
    box->setFont(ui_font(9));
    box->setCursor(Qt::PointingHandCursor);
    box->setProperty("vesk_bg", BG);
    box->setProperty("vesk_fg", FG);
    box->setProperty("vesk_indicator", PANEL);
    box->setProperty("vesk_active", BG);
    // The indicator is drawn from the palette, with an edge that shows it
    // unticked too, and the focus mark around the whole box (FocusStyle):
    // styling it through a style sheet would drop the check mark with it.
    auto *style = new FocusStyle;
    style->setParent(box);
    box->setStyle(style);
    QPalette pal = box->palette();
    pal.setColor(QPalette::Base, QColor(PANEL));
    pal.setColor(QPalette::Text, QColor(FG));
    pal.setColor(QPalette::WindowText, QColor(FG));
    pal.setColor(QPalette::Window, QColor(BG));
    box->setPalette(pal);
    return box;
}

// The key under which a reply's conversation is kept. The box names it with
// a text; any other true value keeps its JSON text, so that it still names
// one conversation of its own and never the Writing one.
QString mode_key(const JValue &mode)
{
    if (mode.isString()) return mode.toString();
    return QString::fromLatin1(write_json(mode));
}

QString seconds_text(const JValue &seconds)
{
    if (seconds.isNumber()) return number_text(seconds);
    return QStringLiteral("0");
}

// The box's own text: its PMID citations become links, also one that comes
// in two pieces. The echoed request and the footer line are the client's and
// stay plain.
void append_box_text(TextBox *view, const QString &text, const QString &run = QString())
{
    const int at = view->endPosition();
    view->append(text, run);
    PmidLinks::ensure(view)->boxTextAppended(at, view->endPosition());
}

// What a sources message lists: a list, or a lone element taken as a list of one.
JArray source_items(const JValue &items)
{
    if (items.isArray()) return items.toArray();
    return JArray{items};
}

// What the save dialog proposes for a conversation's view: the first words of
// its first request, or the panel's word and the day's date.
QString conversation_file_name(const std::vector<Turn> &turns, const QString &panel_word)
{
    for (const Turn &turn : turns) {
        if (turn.role != QLatin1String("user")) continue;
        const QString words = file_name_words(turn.content, 30);
        if (!words.isEmpty()) return words;
        break;
    }
    return panel_word + u'-' + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
}

} // namespace

// ------------------------------------------------------------ panels

void ResearchWidget::_tab_write(QTabWidget *notebook)
{
    QWidget *page = make_frame(notebook, QStringLiteral("writepage"));
    QVBoxLayout *rows = make_column(page);
    notebook->addTab(page, QStringLiteral("  ✍️ 寫作  "));

    _w_out = _mk_output(page, 16);
    _w_out->setAccessibleName(QStringLiteral("寫作輸出"));

    QWidget *tools = make_frame(page, QStringLiteral("writetools"));
    QHBoxLayout *toolRow = make_row(tools, 8, 0, 8, 4);
    _w_lit_box = literature_box(tools);
    _w_lit_box->setChecked(_w_lit);
    connect(_w_lit_box, &QCheckBox::toggled, this, [this](bool on) { _w_lit = on; });
    toolRow->addWidget(_w_lit_box);
    toolRow->addStretch(1);
    std::tie(_w_pmid_btn, _w_copy_btn) = copy_buttons(tools, toolRow);
    connect(_w_pmid_btn, &QPushButton::clicked, this, [this] { _copy_pmids(_w_out); });
    connect(_w_copy_btn, &QPushButton::clicked, this, [this] { _copy_formatted(_w_out); });
    _w_clear_btn = tool_button(tools, QStringLiteral("🗑 清空"));
    connect(_w_clear_btn, &QPushButton::clicked, this, [this] {
        if (_may_lose(Work::WriteReply, Losing::Clearing)) _clear(WRITE, _w_out);
    });
    _w_save_btn = tool_button(tools, QStringLiteral("💾 存檔"));
    connect(_w_save_btn, &QPushButton::clicked, this, [this] { _save_reply(WRITE); });
    toolRow->addSpacing(6);
    toolRow->addWidget(_w_clear_btn);
    toolRow->addSpacing(6);
    toolRow->addWidget(_w_save_btn);
    rows->addWidget(tools);

    QWidget *inputs = make_frame(page, QStringLiteral("writeinput"));
    QHBoxLayout *inputRow = make_row(inputs, 8, 0, 8, 8);
    _w_in = _mk_input(inputs, 3);
    _w_in->setAccessibleName(QStringLiteral("寫作輸入"));
    _w_in->setCtrlEnterAction([this] { _send_write(); });
    inputRow->addWidget(_w_in, 1);
    inputRow->addSpacing(6);
    _w_btn = send_button(inputs, QStringLiteral("✍️ 生成\n(Ctrl+↵)"), BTN);
    connect(_w_btn, &QPushButton::clicked, this, &ResearchWidget::_send_write);
    inputRow->addWidget(_w_btn);
    rows->addWidget(inputs);

    _w_out->append(QStringLiteral("給大綱 / bullet / 草稿 → 幫你草擬或潤稿（Intro/Methods/Discussion/摘要/回覆審稿…）。"
                                  "數字與資料原樣保留，缺引用標[CITATION NEEDED]，不杜撰。\n\n"),
                   QStringLiteral("src"));
}

void ResearchWidget::_tab_query(QTabWidget *notebook)
{
    QWidget *page = make_frame(notebook, QStringLiteral("querypage"));
    QVBoxLayout *rows = make_column(page);
    notebook->addTab(page, QStringLiteral("  🔎 文獻查詢  "));

    _q_out = _mk_output(page, 16);
    _q_out->setAccessibleName(QStringLiteral("查詢輸出"));

    QWidget *tools = make_frame(page, QStringLiteral("querytools"));
    QHBoxLayout *toolRow = make_row(tools, 8, 0, 8, 4);
    toolRow->addStretch(1);
    std::tie(_q_pmid_btn, _q_copy_btn) = copy_buttons(tools, toolRow);
    connect(_q_pmid_btn, &QPushButton::clicked, this, [this] { _copy_pmids(_q_out); });
    connect(_q_copy_btn, &QPushButton::clicked, this, [this] { _copy_formatted(_q_out); });
    toolRow->addSpacing(6);
    _q_clear_btn = tool_button(tools, QStringLiteral("🗑 清空"));
    connect(_q_clear_btn, &QPushButton::clicked, this, [this] {
        if (_may_lose(Work::QueryReply, Losing::Clearing)) _clear(QUERY, _q_out);
    });
    toolRow->addWidget(_q_clear_btn);
    // An answer is kept as a draft is: the same save, right of the clear button.
    _q_save_btn = tool_button(tools, QStringLiteral("💾 存檔"));
    connect(_q_save_btn, &QPushButton::clicked, this, [this] { _save_reply(QUERY); });
    toolRow->addSpacing(6);
    toolRow->addWidget(_q_save_btn);
    rows->addWidget(tools);

    QWidget *inputs = make_frame(page, QStringLiteral("queryinput"));
    QHBoxLayout *inputRow = make_row(inputs, 8, 0, 8, 8);
    _q_in = _mk_input(inputs, 2);
    _q_in->setAccessibleName(QStringLiteral("查詢輸入"));
    _q_in->setCtrlEnterAction([this] { _send_query(); });
    inputRow->addWidget(_q_in, 1);
    inputRow->addSpacing(6);
    _q_btn = send_button(inputs, QStringLiteral("🔎 查詢\n(Ctrl+↵)"), BTN2);
    connect(_q_btn, &QPushButton::clicked, this, &ResearchWidget::_send_query);
    inputRow->addWidget(_q_btn);
    rows->addWidget(inputs);

    _q_out->append(QStringLiteral("問臨床/研究問題 → 打機上 22M PubMed + 指引，答案附 PMID。"
                                  "引用前務必自行核對；無支持會明說、不杜撰 PMID。\n\n"),
                   QStringLiteral("src"));
}

// ------------------------------------------------------------ requests

void ResearchWidget::_send_write()
{
    _send_research(WRITE, _w_in, _w_out, _w_lit, QStringLiteral("寫作生成中…（長輸出，稍候）"));
}

void ResearchWidget::_send_query()
{
    _send_research(QUERY, _q_in, _q_out, true, QStringLiteral("檢索 PubMed + 指引中…"));
}

void ResearchWidget::_send_research(const QString &mode, TextBox *input, TextBox *view, bool use_lit,
                                    const QString &busy_text)
{
    const QString text = trim(input->wholeText());
    if (text.isEmpty()) return;
    if (!_guard()) return;
    // The box answers one request at a time: a second one would be refused
    // and would take the reply in progress away from its conversation.
    if (_reply_pending) {
        _set_status(BUSY_TEXT, WARN);
        return;
    }

    input->empty();
    _active = mode;
    view->append(QStringLiteral("\n▶ ") + text + u'\n', QStringLiteral("me"));
    // The user's own request is always shown, wherever the view was.
    view->scrollToEnd();

    std::vector<Turn> &turns = _hist[mode];
    turns.push_back(Turn{QStringLiteral("user"), text});
    _send(msg::research_ask(text, mode, use_lit, last_turns(turns, HISTORY_WINDOW)));
    _reply_pending = true;
    _set_status(busy_text, INFO);
}

void ResearchWidget::_clear(const QString &mode, TextBox *view)
{
    view->empty();
    _hist[mode] = {};
}

void ResearchWidget::_save_reply(const QString &mode)
{
    // Each conversation's file is named by its first request.
    if (mode == WRITE)
        _save(_w_out, conversation_file_name(_hist[WRITE], QStringLiteral("寫作")));
    else
        _save(_q_out, conversation_file_name(_hist[QUERY], QStringLiteral("查詢")));
}

TextBox *ResearchWidget::_out_for(const std::optional<QString> &mode) const
{
    return mode == WRITE ? _w_out : _q_out;
}

// ------------------------------------------------------------ replies

void ResearchWidget::_handle_research_start(const JValue &m)
{
    const JValue &mode = m["mode"];
    if (mode.truthy()) _active = mode_key(mode);
    _out_for(_active)->append(QStringLiteral("\n"));
}

void ResearchWidget::_handle_research_chunk(const JValue &m)
{
    if (!_active) return;
    TextBox *view = _out_for(_active);
    const QString delta = m["delta"].text();
    append_box_text(view, delta);
    if (!delta.isEmpty()) _work_arrived(view);
    view->followEnd();
}

void ResearchWidget::_handle_research_end(const JValue &m)
{
    if (_active) {
        TextBox *view = _out_for(_active);
        // The reply is read back from the view, so the stored turn holds what
        // the user sees: the echoed request onwards, edits included.
        const QString whole = view->wholeText();
        const qsizetype mark = whole.lastIndexOf(ECHO_MARK);
        const QString reply = mark < 0 ? whole : whole.mid(mark + 1);
        _hist[*_active].push_back(Turn{QStringLiteral("assistant"), cp_left(reply, ASSISTANT_TURN_LIMIT)});
        view->append(QStringLiteral("\n— ") + seconds_text(m["seconds"]) + QStringLiteral("s —\n"));
        view->followEnd();
    }
    _set_status(QStringLiteral("完成。"), GOOD);
    _active.reset();
    _reply_pending = false;
}

void ResearchWidget::_handle_research_sources(const JValue &m)
{
    const JValue &items = m["items"];
    if (!items.truthy()) return;

    const QString src = QStringLiteral("src");
    _q_out->append(QStringLiteral("\n📚 來源（引用前務必自行核對）：\n"), src);
    _work_arrived(_q_out);
    const JArray list = source_items(items);
    QSet<QString> written;
    const qsizetype count = std::min<qsizetype>(qsizetype(list.size()), SOURCES_LOOKED_AT);
    for (qsizetype i = 0; i < count; ++i) {
        const QString line = _fmt_src(list[std::size_t(i)]);
        if (line.isEmpty() || written.contains(line)) continue;
        written.insert(line);
        append_box_text(_q_out, QStringLiteral("  • ") + line + u'\n', src);
    }
    _q_out->followEnd();
}

void ResearchWidget::_handle_research_busy(const JValue &)
{
    _set_status(BUSY_TEXT, WARN);
    _active.reset();
    _reply_pending = false;
}

void ResearchWidget::_handle_research_error(const JValue &m)
{
    _set_status(QStringLiteral("錯誤：") + m["msg"].text(), ERR);
    _active.reset();
    _reply_pending = false;
}

} // namespace vesk
