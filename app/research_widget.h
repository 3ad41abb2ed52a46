#pragma once
// The application object: owns the window, every panel, the box link and all
// state for the whole run. Everything here runs on the GUI thread except where
// a member says otherwise.

#include "link/event_queue.h"
#include "app/palette.h"
#include "app/status_line.h"
#include "app/text_area.h"
#include "app/unsaved_work.h"
#include "link/box_link.h"
#include "link/json.h"
#include "link/protocol.h"
#include "link/upload.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QUrl;
class QVBoxLayout;
class QWidget;

namespace vesk {

class UploadProgressBar;

// The default box URL, fixed once at start from the environment.
extern QString DEFAULT_WS;
void init_default_ws();

struct AppOptions {
    LinkTimings timings;
    int pump_interval_ms = 60;
    bool start_link = true; // tests that drive the pump by hand leave the link off
    // Tests only: adjusts the ports of each upload worker before it starts,
    // to make it fail where no file can (no thread, no memory).
    std::function<void(UploadPorts &)> upload_ports;
};

class ResearchWidget : public QObject {
    Q_OBJECT
public:
    explicit ResearchWidget(AppOptions options = {});
    ~ResearchWidget() override;

    // Runs the main loop until the window is closed.
    int run();
    // Shows the window at its size, cut down to what its screen has room for.
    void showWindow();

    // ---- window and shell
    QWidget *root = nullptr;
    QLabel *_dot = nullptr;
    QLabel *_conn = nullptr;
    QLineEdit *_host = nullptr;
    QPushButton *_reconnect_btn = nullptr;
    QLabel *_mode_lbl = nullptr;
    QPushButton *_mode_btn = nullptr;
    QTabWidget *_notebook = nullptr;
    StatusLine *_status = nullptr;
    QString _status_color; // the status line's current colour

    // ---- state
    std::shared_ptr<BoxLink> link;           // the box link; owns `ws` and `connected`
    bool _edge_on = false;
    std::shared_ptr<EventQueue> _q;
    std::map<QString, std::vector<Turn>> _hist;
    std::optional<QString> _active;
    // A request was sent and its reply has not ended (end, busy, error or
    // the link's loss): no second request goes out meanwhile.
    bool _reply_pending = false;
    std::shared_ptr<std::atomic<bool>> _ocr_busy;
    std::shared_ptr<std::atomic<bool>> _asr_busy;
    // Set while an upload worker of the kind still sends: a box that answers
    // early, or a lost link, clears the busy flag before the worker is done.
    std::shared_ptr<std::atomic<bool>> _ocr_running;
    std::shared_ptr<std::atomic<bool>> _asr_running;

    bool connected() const { return link && link->connected(); }

    // ---- digest panel
    QString _dg_date;
    QPushButton *_dg_menu = nullptr;   // shows _dg_date; its menu holds the entries
    QMenu *_dg_menu_list = nullptr;
    TextBox *_dg_out = nullptr;
    QStringList _dg_dates;
    QPushButton *_dg_refresh_btn = nullptr;
    QPushButton *_dg_copy_btn = nullptr;

    // ---- writing and query panels
    TextBox *_w_out = nullptr;
    TextBox *_w_in = nullptr;
    bool _w_lit = false;
    QCheckBox *_w_lit_box = nullptr;
    QPushButton *_w_btn = nullptr;
    QPushButton *_w_save_btn = nullptr;
    QPushButton *_w_clear_btn = nullptr;
    TextBox *_q_out = nullptr;
    TextBox *_q_in = nullptr;
    QPushButton *_q_btn = nullptr;
    QPushButton *_q_clear_btn = nullptr;
    QPushButton *_q_save_btn = nullptr;

    // ---- OCR panel
    TextBox *_o_out = nullptr;
    QPushButton *_o_btn = nullptr;
    QPushButton *_o_copy_btn = nullptr;
    QPushButton *_o_to_query_btn = nullptr;
    QPushButton *_o_to_write_btn = nullptr;
    UploadProgressBar *_o_progress = nullptr;

    // ---- transcription panel
    TextBox *_a_tx = nullptr;
    TextBox *_a_sum = nullptr;
    QPushButton *_a_btn = nullptr;
    QPushButton *_a_copy_sum_btn = nullptr;
    QPushButton *_a_copy_tx_btn = nullptr;
    QPushButton *_a_to_write_btn = nullptr;
    UploadProgressBar *_a_progress = nullptr;

    // ---- drawing panel
    TextBox *_d_in = nullptr;
    QPushButton *_d_btn = nullptr;
    QPushButton *_d_save_btn = nullptr;
    QLabel *_d_hint = nullptr;
    QLabel *_d_img_lbl = nullptr;
    QImage _d_img;
    QString _d_b64;

    // ---- shell operations
    void _build_ui();
    void _set_status(const QString &text, const QString &color = SUB);
    void _pump();
    void _drain();
    void _handle(const JValue &message);
    void _reconnect();
    void _send(const JValue &message);
    // Runs fn on the GUI thread later; safe from any thread, and dropped once
    // this object is gone.
    void post_to_gui(std::function<void()> fn) const;
    void post_status(const QString &text, const QString &color) const;
    // The same for a thread that may outlive this object (an upload worker):
    // it holds only `alive`, which this object clears when it goes.
    static void post_to_gui(const std::shared_ptr<std::atomic<bool>> &alive, std::function<void()> fn);

    // ---- keyboard: where the focus goes
    // One tab's controls in reading order, and the one that takes the focus
    // when the tab is chosen (its main input).
    struct TabKeys {
        QWidget *main = nullptr;
        std::vector<QWidget *> order;
    };
    // Every tab's keys, in the notebook's order. A control added to a tab
    // joins the Tab order by being listed here, in its place.
    std::vector<TabKeys> _tab_keys() const;
    // Tab and Shift+Tab: header, banner, tab bar, then the current tab's
    // controls (the other tabs' are hidden and skipped).
    void _set_tab_order();
    // Gives the focus to the current tab's main input.
    void _focus_main_input();
    // Focus on tab changes, Enter in the Box field.
    void _connect_keys();

    // ---- research mode gate
    void _apply_edge_state(const JValue &on);
    void _toggle_mode();
    bool _guard();
    void _handle_edge_ai_state(const JValue &m);
    void _handle_edge_ai_error(const JValue &m);

    // ---- output views and text actions
    TextBox *_mk_output(QWidget *parent, int height = 18);
    TextBox *_mk_input(QWidget *parent, int height_lines);
    void _copy(TextBox *view);
    // suggested_name: the name the save dialog proposes, without extension.
    void _save(TextBox *view, const QString &suggested_name = QString());

    // ---- tab builders
    void _tab_digest(QTabWidget *notebook);
    void _tab_write(QTabWidget *notebook);
    void _tab_query(QTabWidget *notebook);
    void _tab_ocr(QTabWidget *notebook);
    void _tab_asr(QTabWidget *notebook);
    void _tab_draw(QTabWidget *notebook);

    // ---- writing and query
    void _send_write();
    void _send_query();
    // The common steps of both sends, with the panel's own input, view and texts.
    void _send_research(const QString &mode, TextBox *input, TextBox *view, bool use_lit, const QString &busy_text);
    void _clear(const QString &mode, TextBox *view);
    TextBox *_out_for(const std::optional<QString> &mode) const;
    void _handle_research_start(const JValue &m);
    void _handle_research_chunk(const JValue &m);
    void _handle_research_end(const JValue &m);
    void _handle_research_sources(const JValue &m);
    void _handle_research_busy(const JValue &m);
    void _handle_research_error(const JValue &m);

    // ---- digest
    void _set_dg_date(const QString &date);
    void _refresh_digests();
    void _load_digest(const QString &date);
    void _insert_pmid_links(TextBox *view, const QString &content);
    void _handle_digest_list(const JValue &m);
    void _handle_digest_content(const JValue &m);
    // One entry of the date menu: choosing it shows the label as the date and,
    // with load, asks the box for that date's digest.
    void _add_dg_entry(const QString &label, bool load);
    // Text-format property of PMID link text: the names of the runs its
    // format carries ("pmid"), as a QStringList. Links share that format (one
    // per look of the text they stand in); which PMID a link cites is kept
    // beside the text (panels/pmid_links.h).
    static constexpr int RUN_NAMES_PROPERTY = QTextFormat::UserProperty + 1;

    // ---- OCR
    void _pick_ocr();
    void _route_ocr(const QString &dest);
    // The OCR upload of the file at path: its worker starts at once and
    // sends the file (the caller has set the flags and the status text).
    void _do_ocr_upload(const QString &path);
    void _handle_doc_ocr_result(const JValue &m);
    // The steps after the dialog, shared by the pick button and a file
    // dropped on the page: size limit, flags, status, worker. True when the
    // upload started.
    bool _take_ocr_file(const QString &path);
    bool _drop_ocr(const QList<QUrl> &files);

    // ---- what both upload panels share (panels/upload_panel.cpp)
    // One upload panel as the shared steps see it.
    struct UploadPanel {
        const UploadVariant *variant;
        qint64 limit;          // the largest file it sends
        QString too_large;     // what it says of a larger one
        std::shared_ptr<std::atomic<bool>> busy;
        std::shared_ptr<std::atomic<bool>> running;
        UploadTurns *turns;
        UploadProgressBar *bar;
    };
    UploadPanel _ocr_panel();
    UploadPanel _asr_panel();
    UploadTurns _ocr_turns;
    UploadTurns _asr_turns;
    // Whether a step that refuses says why on the status line: aloud for
    // what the user did, silently while a drag only hovers.
    enum class Speak { Silently, Aloud };
    // The rules every pick and every drop starts by, in order. First the
    // gate (which says why it refuses), then silence while the panel is busy
    // or its worker still sends.
    bool _upload_may_start(const UploadPanel &panel, Speak speak);
    // The one file of a drop: not several, no folder.
    std::optional<QString> _dropped_file(const QList<QUrl> &files, Speak speak);
    // The file's size, when it can be read and is within the panel's limit.
    std::optional<qint64> _upload_file_size(const UploadPanel &panel, const QString &path, Speak speak);
    // Whether a drop of these files would start an upload now.
    bool _drop_would_start(const UploadPanel &panel, const QList<QUrl> &files);
    // A drop: the rules, aloud, then `take` with the file.
    bool _drop_upload(const UploadPanel &panel, const QList<QUrl> &files, bool (ResearchWidget::*take)(const QString &));
    // Shows the bar and starts the panel's worker on the file.
    void _start_upload_worker(const UploadPanel &panel, const QString &path);
    // Everything an upload worker may touch, gathered on the GUI thread so the
    // worker never reads this object's members.
    UploadPorts _upload_ports(const UploadPanel &panel, quint64 upload, std::shared_ptr<UploadProgress> progress);
    // The box's final reply to the panel's upload: whatever its worker still
    // reports comes too late to be shown.
    void _upload_answered(const UploadPanel &panel);
    // File drops: the two upload pages take them, every other part of the
    // window refuses them. Once the window is built.
    void _route_file_drops();

    // ---- transcription
    void _pick_asr();
    void _route_asr();
    // The transcription upload of the file at path, as _do_ocr_upload.
    void _do_asr_upload(const QString &path);
    bool _take_asr_file(const QString &path);
    bool _drop_asr(const QList<QUrl> &files);
    void _handle_research_asr_status(const JValue &m);
    void _handle_research_asr_transcript(const JValue &m);
    void _handle_research_asr_summary_start(const JValue &m);
    void _handle_research_asr_summary_chunk(const JValue &m);
    void _handle_research_asr_summary_end(const JValue &m);
    void _handle_research_asr_error(const JValue &m);

    // ---- drawing
    void _send_draw();
    void _save_draw();
    void _show_draw_text(const QString &text);
    void _show_draw_picture(const QImage &picture);
    // The last good picture, or the empty panel's text when none has decoded.
    void _show_last_draw();
    // A lost link never answers the pending request: frees the panel from it.
    void _release_draw_on_link_down();
    void _handle_draw_start(const JValue &m);
    void _handle_draw_result(const JValue &m);
    void _handle_draw_busy(const JValue &m);
    void _handle_draw_error(const JValue &m);

    // ---- copies that paste well, cited PMIDs, and no work lost unasked
    QPushButton *_dg_pmid_btn = nullptr;
    QPushButton *_w_copy_btn = nullptr;
    QPushButton *_w_pmid_btn = nullptr;
    QPushButton *_q_copy_btn = nullptr;
    QPushButton *_q_pmid_btn = nullptr;
    UnsavedWork _unsaved;
    // The view's text twice: as plain text, exactly what a save writes, and
    // as HTML with its Markdown rendered.
    void _copy_formatted(TextBox *view);
    // The PMIDs the view cites, in ASCII digits, one a line.
    void _copy_pmids(TextBox *view);
    // The work a view holds (none for the digest and the inputs).
    std::optional<Work> _work_in(const TextBox *view) const;
    void _work_arrived(const TextBox *view);
    void _work_kept(const TextBox *view);
    WorkState _work_state(Work work) const;
    // Asks about the work before it is lost, when there is any to lose; true
    // when the loss may go ahead (kept, or let go).
    bool _may_lose(Work work, Losing why);
    // Asks about every piece of work a close would lose, in the window's order.
    bool _may_close();
    // Saves or copies, as the question's first answer does.
    void _keep(Work work);
    // Saves a conversation's view with the name its panel proposes.
    void _save_reply(const QString &mode);
    // Follows the views' work, and makes closing the window (title bar,
    // Alt+F4, the desktop) ask first while work would be lost; once
    // everything is built.
    void _watch_unsaved_work();
    // Ends the run without a question: the system asked the program to end.
    void closeWithoutAsking();

    // Called by the pump for a link-down event, after the shell's own work:
    // state that only the lost exchange could have released is released here.
    void _on_link_down_panels();

    const AppOptions &options() const { return m_options; }

    // Message type -> handler, compared exactly. An empty handler accepts the
    // type and does nothing.
    using Handler = std::function<void(const JValue &)>;
    std::map<QString, Handler> &dispatch_table() { return m_dispatch; }

signals:
    // After each drain of the event pump, with the number of events handled.
    void pumped(int events);

private:
    void installDispatch();
    QWidget *buildHeader();
    QWidget *buildBanner();
    void holdMinimumSize();

    AppOptions m_options;
    std::shared_ptr<SharedText> m_boxField;
    std::shared_ptr<std::atomic<bool>> m_alive;
    QTimer *m_pumpTimer = nullptr;
    std::map<QString, Handler> m_dispatch;
    bool m_tabClicked = false; // the tab change under way comes from a click on the tab bar
    bool m_closeUnasked = false; // the window closes without asking about unsaved work
};

} // namespace vesk
