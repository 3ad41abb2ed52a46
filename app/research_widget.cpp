#include "app/research_widget.h"
#include "app/window_fit.h"

#include "app/file_dialog.h"
#include "app/find_bar.h"
#include "app/text_zoom.h"
#include "app/focus_style.h"
#include "app/one_line.h"
#include "app/status_line.h"
#include "link/text_rules.h"
#include "app/ui_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSaveFile>
#include <QStyle>
#include <QStyleFactory>
#include <QTabBar>
#include <QTabWidget>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

QString DEFAULT_WS;

void init_default_ws() { DEFAULT_WS = read_default_ws(); }

namespace {

const char *const OFFLINE_TEXT = "離線 — 確認 box 開著、線接好。";

// The connection label's texts.
const QString CONNECTING = QStringLiteral("連線中…");
const QString ONLINE = QStringLiteral("已連線");
const QString OFFLINE = QStringLiteral("離線");

// A label of the header or the banner: one line, as tall as its words need
// whatever face draws its pictograph (app/one_line.h).
QLabel *line_label(QWidget *parent, const QString &text, const QString &fg, const QString &bg, const QFont &font)
{
    auto *label = new LineLabel(text, parent);
    label->setFont(font);
    set_label_colors(label, fg, bg);
    return label;
}

// As wide as the widest of texts, so that a change of text moves nothing
// after it in the row.
void hold_widest(QLabel *label, const QStringList &texts)
{
    int widest = 0;
    for (const QString &text : texts) widest = std::max(widest, label->fontMetrics().horizontalAdvance(text));
    label->setMinimumWidth(widest + label->sizeHint().width() - label->fontMetrics().horizontalAdvance(label->text()));
}

// Holds a window at its minimum size where nothing else does: a window
// manager enforces the minimum, but without one (or with one that ignores
// it) the window could be made smaller and its content cut off. Each size
// below the minimum is answered once, so a window manager that insists is
// never fought.
class MinimumSizeKeeper : public QObject {
public:
    explicit MinimumSizeKeeper(QWidget *window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent *>(event)->size();
            const QSize least = m_window->minimumSize();
            if ((size.width() < least.width() || size.height() < least.height()) && size != m_answered) {
                m_answered = size;
                QTimer::singleShot(0, m_window, [w = m_window] { w->resize(w->size().expandedTo(w->minimumSize())); });
            }
        }
        return false;
    }

private:
    QWidget *m_window;
    QSize m_answered;
};

} // namespace

// ------------------------------------------------------------ construction

ResearchWidget::ResearchWidget(AppOptions options)
    : m_options(options),
      m_boxField(std::make_shared<SharedText>()),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    if (DEFAULT_WS.isNull()) init_default_ws();

    // 1. the main window
    root = new QWidget;
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setObjectName(QStringLiteral("root"));
    root->setStyleSheet(QStringLiteral("QWidget#root{background:%1;}").arg(BG));
    root->setWindowTitle(QStringLiteral("VESK 研究站（家用）"));
    root->resize(880, 720);

    // 2. state
    _edge_on = false;
    _q = std::make_shared<EventQueue>();
    _hist = {{QStringLiteral("write"), {}}, {QStringLiteral("query"), {}}};
    _active.reset();
    _ocr_busy = std::make_shared<std::atomic<bool>>(false);
    _asr_busy = std::make_shared<std::atomic<bool>>(false);
    _ocr_running = std::make_shared<std::atomic<bool>>(false);
    _asr_running = std::make_shared<std::atomic<bool>>(false);
    installDispatch();

    // The link exists before the widgets so that the Box field can feed it,
    // but it only starts (step 5) once everything is built.
    // The report runs on the sending thread, which may outlive this object.
    link = std::make_shared<BoxLink>(_q, m_boxField, DEFAULT_WS, m_options.timings,
                                     [self = this, alive = m_alive](const QString &why) {
                                         post_to_gui(alive, [self, why] {
                                             self->_set_status(QStringLiteral("送出失敗: ") + why, ERR);
                                         });
                                     });

    // 3. widgets
    _build_ui();
    _route_file_drops();
    _watch_unsaved_work();

    // 4. the pump: once now, then every interval after each drain
    m_pumpTimer = new QTimer(this);
    m_pumpTimer->setSingleShot(true);
    connect(m_pumpTimer, &QTimer::timeout, this, &ResearchWidget::_pump);
    _pump();

    // 5. the link thread
    if (m_options.start_link) link->start();
}

ResearchWidget::~ResearchWidget()
{
    m_alive->store(false);
    if (link) link->stop();
    delete root;
}

int ResearchWidget::run()
{
    showWindow();
    return QApplication::exec();
}

void ResearchWidget::showWindow()
{
    if (const QScreen *screen = root->screen())
        root->resize(fit_window(root->size(), root->minimumSize(), screen->availableSize()));
    root->show();
}

void ResearchWidget::post_to_gui(const std::shared_ptr<std::atomic<bool>> &alive, std::function<void()> fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, fn = std::move(fn)] {
            if (alive->load()) fn();
        },
        Qt::QueuedConnection);
}

void ResearchWidget::post_to_gui(std::function<void()> fn) const { post_to_gui(m_alive, std::move(fn)); }

void ResearchWidget::post_status(const QString &text, const QString &color) const
{
    auto *self = const_cast<ResearchWidget *>(this);
    post_to_gui([self, text, color] { self->_set_status(text, color); });
}

// ------------------------------------------------------------ the window

QWidget *ResearchWidget::buildHeader()
{
    QWidget *header = make_frame(root, QStringLiteral("box"), BG);
    QHBoxLayout *row = make_row(header, 10, 8, 10, 4);

    row->addWidget(line_label(header, QStringLiteral("🔬 VESK 研究站"), ACC, BG, ui_font(14, true)));
    row->addSpacing(10);
    _dot = line_label(header, QStringLiteral("●"), ERR, BG, ui_font(12));
    _dot->setAccessibleName(QStringLiteral("連線狀態燈"));
    row->addWidget(_dot);
    row->addSpacing(2);
    _conn = line_label(header, CONNECTING, SUB, BG, ui_font(9));
    hold_widest(_conn, {CONNECTING, ONLINE, OFFLINE});
    row->addWidget(_conn);
    row->addSpacing(14);
    row->addWidget(line_label(header, QStringLiteral("Box:"), SUB, BG, ui_font(9)));
    row->addSpacing(2);

    _host = new QLineEdit(DEFAULT_WS, header);
    _host->setFont(mono_font(9));
    _host->setAccessibleName(QStringLiteral("Box 位址"));
    _host->setProperty("vesk_fg", FG);
    _host->setProperty("vesk_bg", PANEL);
    _host->setStyleSheet(focus_gutter_css(QStringLiteral("QLineEdit"))
                         + QStringLiteral("QLineEdit{color:%1;background:%2;padding:1px 2px;}").arg(FG, PANEL));
    _host->setFixedWidth(QFontMetrics(_host->font()).horizontalAdvance(QLatin1Char('0')) * 26 + 8
                         + 2 * FOCUS_MARK_WIDTH);
    m_boxField->set(_host->text());
    connect(_host, &QLineEdit::textChanged, this, [this](const QString &t) { m_boxField->set(t); });
    row->addWidget(_host);

    row->addSpacing(4);
    _reconnect_btn = make_button(header, QStringLiteral("重連"), MUT, FG, ui_font(8), {8, 0, 8, 0});
    _reconnect_btn->setFixedHeight(one_line_button_height(_reconnect_btn));
    connect(_reconnect_btn, &QPushButton::clicked, this, &ResearchWidget::_reconnect);
    row->addWidget(_reconnect_btn);
    row->addSpacing(4);
    row->addStretch(1);
    return header;
}

QWidget *ResearchWidget::buildBanner()
{
    QWidget *outer = make_frame(root, QStringLiteral("box"), BG);
    auto *outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(10, 0, 10, 2);
    QWidget *strip = make_frame(outer, QStringLiteral("box"), PANEL);
    outerLayout->addWidget(strip);
    QHBoxLayout *row = make_row(strip, 8, 3, 8, 3);

    _mode_lbl = line_label(strip, QStringLiteral("研究模式：關（尚未進入地端 AI）"), WARN, PANEL, ui_font(10, true));
    _mode_lbl->setContentsMargins(0, 1, 0, 1); // 4 px above and below in all, with the strip's 3
    row->addWidget(_mode_lbl);
    row->addStretch(1);
    row->addSpacing(16); // the label's and the button's 8 px side margins
    _mode_btn = make_button(strip, QStringLiteral("▶ 進入研究模式（地端 AI）"), BTN, WHITE, ui_font(10, true),
                            {12, 4, 12, 4}, MODE_ACTIVE);
    connect(_mode_btn, &QPushButton::clicked, this, &ResearchWidget::_toggle_mode);
    row->addWidget(_mode_btn);
    return outer;
}

void ResearchWidget::_build_ui()
{
    QVBoxLayout *stack = make_column(root);

    stack->addWidget(buildHeader());
    stack->addWidget(buildBanner());

    QWidget *nbBox = make_frame(root, QStringLiteral("box"), BG);
    auto *nbLayout = new QVBoxLayout(nbBox);
    nbLayout->setContentsMargins(8, 6, 8, 6);
    _notebook = new QTabWidget(nbBox);
    _notebook->setAccessibleName(QStringLiteral("分頁"));
    // The plainest theme the toolkit has (without it the platform's own
    // stays), for the notebook and its tab bar alike, with a focus mark that
    // shows on its tabs.
    auto *theme = new FocusStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    theme->setParent(_notebook);
    _notebook->setStyle(theme);
    _notebook->tabBar()->setStyle(theme);
    // Every tab stays in sight: the window is never narrower than the tabs
    // need (see holdMinimumSize), so no tab hides behind scroll arrows.
    _notebook->setUsesScrollButtons(false);
    nbLayout->addWidget(_notebook);
    stack->addWidget(nbBox, 1);

    _tab_digest(_notebook);
    _tab_write(_notebook);
    _tab_query(_notebook);
    _tab_ocr(_notebook);
    _tab_asr(_notebook);
    _tab_draw(_notebook);
    _notebook->setCurrentIndex(0);

    QWidget *statusBox = make_frame(root, QStringLiteral("box"), BG);
    auto *statusLayout = new QHBoxLayout(statusBox);
    statusLayout->setContentsMargins(12, 0, 12, 6);
    _status = new StatusLine(statusBox);
    _status->setFont(ui_font(9));
    _status->setColors(SUB, BG);
    statusLayout->addWidget(_status, 1);
    _status_color = SUB;
    stack->addWidget(statusBox);

    _set_tab_order();
    _connect_keys();
    install_find_keys(*this);
    new TextZoom(root);
    _focus_main_input();
    holdMinimumSize();
}

// The least size at which every control keeps the room it needs: computed
// from the layouts as built, when the header, the banner and the connection
// label show their longest texts (research mode off, "連線中…"), so it holds
// in every state and changes of text never move it.
void ResearchWidget::holdMinimumSize()
{
    root->ensurePolished();
    root->layout()->activate();
    root->setMinimumSize(root->minimumSizeHint());
    new MinimumSizeKeeper(root);
}

void ResearchWidget::_set_status(const QString &text, const QString &color)
{
    if (!_status) return;
    _status_color = color;
    _status->setColors(color, BG);
    _status->setText(text);
}

// ------------------------------------------------------------ event pump

void ResearchWidget::_pump()
{
    _drain();
    m_pumpTimer->start(m_options.pump_interval_ms);
}

void ResearchWidget::_drain()
{
    int handled = 0;
    TextBox::beginDrain();
    while (auto event = _q->take()) {
        ++handled;
        try {
            if (event->kind == Event::Kind::Conn) {
                if (event->up) {
                    set_label_colors(_dot, GOOD, BG);
                    _conn->setText(ONLINE);
                } else {
                    set_label_colors(_dot, ERR, BG);
                    _conn->setText(OFFLINE);
                    _apply_edge_state(JValue(false));
                    _set_status(QString::fromUtf8(OFFLINE_TEXT), WARN);
                    _on_link_down_panels();
                }
            } else {
                _handle(event->message);
            }
        } catch (...) {
            // A failing handler drops only its own message.
        }
    }
    TextBox::endDrain();
    emit pumped(handled);
}

void ResearchWidget::installDispatch()
{
    using R = ResearchWidget;
    auto bind = [this](void (R::*h)(const JValue &)) { return Handler([this, h](const JValue &m) { (this->*h)(m); }); };
    // Types are compared exactly, case included. A null entry is accepted and
    // changes nothing.
    m_dispatch = {
        {QStringLiteral("digest_list"), bind(&R::_handle_digest_list)},
        {QStringLiteral("digest_content"), bind(&R::_handle_digest_content)},
        {QStringLiteral("edge_ai_state"), bind(&R::_handle_edge_ai_state)},
        {QStringLiteral("edge_ai_error"), bind(&R::_handle_edge_ai_error)},
        {QStringLiteral("research_start"), bind(&R::_handle_research_start)},
        {QStringLiteral("research_chunk"), bind(&R::_handle_research_chunk)},
        {QStringLiteral("research_end"), bind(&R::_handle_research_end)},
        {QStringLiteral("research_sources"), bind(&R::_handle_research_sources)},
        {QStringLiteral("research_busy"), bind(&R::_handle_research_busy)},
        {QStringLiteral("research_error"), bind(&R::_handle_research_error)},
        {QStringLiteral("draw_start"), bind(&R::_handle_draw_start)},
        {QStringLiteral("draw_result"), bind(&R::_handle_draw_result)},
        {QStringLiteral("draw_busy"), bind(&R::_handle_draw_busy)},
        {QStringLiteral("draw_error"), bind(&R::_handle_draw_error)},
        {QStringLiteral("doc_ocr_ready"), Handler()},
        {QStringLiteral("doc_ocr_result"), bind(&R::_handle_doc_ocr_result)},
        {QStringLiteral("research_asr_ready"), Handler()},
        {QStringLiteral("research_asr_status"), bind(&R::_handle_research_asr_status)},
        {QStringLiteral("research_asr_transcript"), bind(&R::_handle_research_asr_transcript)},
        {QStringLiteral("research_asr_summary_start"), bind(&R::_handle_research_asr_summary_start)},
        {QStringLiteral("research_asr_summary_chunk"), bind(&R::_handle_research_asr_summary_chunk)},
        {QStringLiteral("research_asr_summary_end"), bind(&R::_handle_research_asr_summary_end)},
        {QStringLiteral("research_asr_error"), bind(&R::_handle_research_asr_error)},
    };
}

void ResearchWidget::_handle(const JValue &message)
{
    if (!message.isObject()) return;
    const JValue &type = message["type"];
    if (!type.isString()) return;
    auto it = m_dispatch.find(type.toString());
    if (it == m_dispatch.end()) return;
    if (it->second) it->second(message);
}

// ------------------------------------------------------------ link

void ResearchWidget::_send(const JValue &message) { link->send(message); }

void ResearchWidget::_reconnect() { link->reconnect(); }

} // namespace vesk
