// Keeping the box's work: copies that paste well into a word processor, the
// PMIDs a view cites, and a question before a close or a clear would lose a
// reply, a text or a picture that the user has not kept yet.

#include "app/paste_html.h"
#include "app/research_widget.h"
#include "app/save_question.h"
#include "link/text_rules.h"
#include "panels/pmid.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

namespace vesk {

namespace {

// Lets the window close only when the check allows it.
class CloseGuard : public QObject {
public:
    CloseGuard(QWidget *window, std::function<bool()> mayClose) : QObject(window), m_mayClose(std::move(mayClose))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::Close || m_mayClose()) return false;
        event->ignore();
        return true;
    }

private:
    std::function<bool()> m_mayClose;
};

} // namespace

// ------------------------------------------------------------ copies

void ResearchWidget::_copy_formatted(TextBox *view)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    const QString text = view->textWithoutFinalNewline();
    auto *data = new QMimeData;
    data->setText(text);
    data->setHtml(markdown_paste_html(text));
    clipboard->setMimeData(data);
    _set_status(QStringLiteral("已複製到剪貼簿。"), GOOD);
    _work_kept(view);
}

void ResearchWidget::_copy_pmids(TextBox *view)
{
    // The citations the view's text holds, as it would be saved: what the
    // user reads as a citation counts, also one they typed or corrected.
    const QStringList pmids = cited_pmids(view->textWithoutFinalNewline());
    if (pmids.isEmpty()) {
        _set_status(QStringLiteral("沒有 PMID。"), SUB);
        return;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    clipboard->setText(pmids.join(u'\n'));
    _set_status(QStringLiteral("已複製 %1 個 PMID。").arg(pmids.size()), GOOD);
}

// ------------------------------------------------------------ unsaved work

std::optional<Work> ResearchWidget::_work_in(const TextBox *view) const
{
    if (!view) return std::nullopt;
    if (view == _w_out) return Work::WriteReply;
    if (view == _q_out) return Work::QueryReply;
    if (view == _o_out) return Work::OcrText;
    if (view == _a_tx) return Work::Transcript;
    if (view == _a_sum) return Work::Summary;
    return std::nullopt;
}

void ResearchWidget::_work_arrived(const TextBox *view)
{
    if (const auto work = _work_in(view)) _unsaved.arrived(*work);
}

void ResearchWidget::_work_kept(const TextBox *view)
{
    if (const auto work = _work_in(view)) _unsaved.kept(*work);
}

WorkState ResearchWidget::_work_state(Work work) const
{
    WorkState state;
    state.arrived = _unsaved.hasArrived(work);
    const auto holds = [](const TextBox *view) { return !is_blank(view->textWithoutFinalNewline()); };
    switch (work) {
    case Work::WriteReply:
    case Work::QueryReply: {
        // A request under way: its reply is coming into this view.
        const TextBox *view = work == Work::WriteReply ? _w_out : _q_out;
        state.streaming = _reply_pending && _out_for(_active) == view;
        state.holds = holds(view);
        break;
    }
    case Work::OcrText:
        state.holds = holds(_o_out);
        break;
    case Work::Transcript:
        state.holds = holds(_a_tx);
        break;
    case Work::Summary:
        // Busy until the summary's end: while it has text, it is still coming.
        state.streaming = _asr_busy->load();
        state.holds = holds(_a_sum);
        break;
    case Work::Drawing:
        state.holds = !_d_b64.isEmpty();
        break;
    }
    return state;
}

bool ResearchWidget::_may_lose(Work work, Losing why)
{
    const WorkState state = _work_state(work);
    if (!would_lose(state)) return true;
    const LossQuestion q = loss_question(work, state.streaming, why);
    switch (SaveQuestion::ask(root, {root->windowTitle(), q.text, q.informative, q.keepLabel})) {
    case SaveQuestion::Answer::Keep: {
        // A save dialog may be cancelled, and a save may fail: then nothing
        // was kept and nothing is lost either.
        const int before = _unsaved.timesKept(work);
        _keep(work);
        return _unsaved.timesKept(work) != before;
    }
    case SaveQuestion::Answer::Discard:
        return true;
    case SaveQuestion::Answer::Cancel:
        break;
    }
    return false;
}

bool ResearchWidget::_may_close()
{
    for (const Work work : ALL_WORK)
        if (!_may_lose(work, Losing::Closing)) return false;
    return true;
}

void ResearchWidget::_keep(Work work)
{
    switch (work) {
    case Work::WriteReply:
        _save_reply(QStringLiteral("write"));
        break;
    case Work::QueryReply:
        _save_reply(QStringLiteral("query"));
        break;
    case Work::OcrText:
        _copy(_o_out);
        break;
    case Work::Transcript:
        _copy(_a_tx);
        break;
    case Work::Summary:
        _copy(_a_sum);
        break;
    case Work::Drawing:
        _save_draw();
        break;
    }
}

void ResearchWidget::_watch_unsaved_work()
{
    // An emptied view has nothing left to lose.
    for (TextBox *view : {_w_out, _q_out, _o_out, _a_tx, _a_sum})
        connect(view, &TextBox::emptied, this, [this, view] {
            if (const auto work = _work_in(view)) _unsaved.gone(*work);
        });
    // While the question (or a save dialog it opens) is up, the window is
    // blocked by it: Qt lets no second close through meanwhile.
    new CloseGuard(root, [this] { return m_closeUnasked || _may_close(); });
}

void ResearchWidget::closeWithoutAsking()
{
    m_closeUnasked = true;
    root->close();
}

} // namespace vesk
