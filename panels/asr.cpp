// The transcription panel: a recording goes to the box as an upload stream;
// the transcript comes back whole, then a summary in pieces. Either can be
// copied, and the summary (or else the transcript) passed into the Writing input.

#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "link/text_rules.h"
#include "panels/file_drop.h"
#include "panels/upload_panel.h"
#include "panels/upload_progress.h"

#include <QTabWidget>
#include <QUrl>

namespace vesk {

namespace {
// 300 MiB: a whole number of chunks, so the largest recording is all full chunks.
constexpr qint64 ASR_LIMIT = 314572800;

// Shown in the transcript view only until the first upload, which empties that view.
const QString ASR_INTRO = QStringLiteral("選本機錄音檔（wav/mp3/m4a…，演講／會議／訪談／口述）→ 機上Breeze 轉逐字稿 → "
                                         "自動出摘要。音訊不出這台機器。\n\n");
} // namespace

// ------------------------------------------------------------ page

void ResearchWidget::_tab_asr(QTabWidget *notebook)
{
    using namespace upload_panel;
    QWidget *page = make_frame(notebook, QStringLiteral("asrpage"));
    QVBoxLayout *rows = make_column(page);
    notebook->addTab(page, QStringLiteral("  🎙️ 語音轉逐字稿  "));

    ButtonBar bar(page, QStringLiteral("asrbar"));
    _a_btn = pick_button(bar.widget(), QStringLiteral("🎙️ 選音檔轉逐字稿"));
    connect(_a_btn, &QPushButton::clicked, this, &ResearchWidget::_pick_asr);
    _a_progress = new UploadProgressBar(bar.widget());
    bar.pack_left(_a_btn, _a_progress);
    _a_copy_sum_btn = bar_button(bar.widget(), QStringLiteral("複製摘要"));
    connect(_a_copy_sum_btn, &QPushButton::clicked, this, [this] { _copy(_a_sum); });
    bar.pack_right(_a_copy_sum_btn);
    _a_copy_tx_btn = bar_button(bar.widget(), QStringLiteral("複製逐字稿"));
    connect(_a_copy_tx_btn, &QPushButton::clicked, this, [this] { _copy(_a_tx); });
    bar.pack_right(_a_copy_tx_btn, 6);
    _a_to_write_btn = bar_button(bar.widget(), QStringLiteral("→ 丟進寫作"));
    connect(_a_to_write_btn, &QPushButton::clicked, this, &ResearchWidget::_route_asr);
    bar.pack_right(_a_to_write_btn);
    rows->addWidget(bar.widget());

    heading(page, QStringLiteral("asrtxlabel"), QStringLiteral("逐字稿（Breeze 本機辨識）"), 4);
    _a_tx = _mk_output(page, 10);
    _a_tx->setAccessibleName(QStringLiteral("逐字稿"));
    heading(page, QStringLiteral("asrsumlabel"), QStringLiteral("重點摘要（Gemma-4）"), 2);
    _a_sum = _mk_output(page, 8);
    _a_sum->setAccessibleName(QStringLiteral("重點摘要"));

    _a_tx->append(ASR_INTRO, QStringLiteral("src"));
    // The worker clears this flag only when an upload fails, so the panel sets the idle state here
    // itself and the box's closing replies restore it later.
    _asr_busy->store(false);

    // The first callback only answers whether a drop would be taken; the second one starts the
    // upload.
    new FileDropArea(
        page, [this](const QList<QUrl> &files) { return _drop_would_start(_asr_panel(), files); },
        [this](const QList<QUrl> &files) { return _drop_asr(files); });
}

ResearchWidget::UploadPanel ResearchWidget::_asr_panel()
{
    // Put together anew on each call around the same flags, turn counter and progress bar, so
    // every caller sees one state. The bar exists only once _tab_asr has run.
    return {&asr_upload(), ASR_LIMIT, QStringLiteral("音檔過大（>300MB）。"), _asr_busy, _asr_running, &_asr_turns,
            _a_progress};
}

// ------------------------------------------------------------ picking and uploading

void ResearchWidget::_pick_asr()
{
    // Asked before the dialog opens, so that nobody picks a file that would then be refused.
    if (!_upload_may_start(_asr_panel(), Speak::Aloud)) return;
    const QString path = FileDialog::getOpenFileName(
        root, QStringLiteral("選要轉逐字稿的音檔"),
        {QStringLiteral("音訊 (*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.opus *.wma)"), upload_panel::ALL_FILES_FILTER});
    // A cancelled dialog gives an empty path; flags and texts are still untouched.
    if (path.isEmpty()) return;
    _take_asr_file(path);
}

// The common path of the dialog and of a drop. True means that the upload was passed on to its
// worker.
bool ResearchWidget::_take_asr_file(const QString &path)
{
    // The size is checked before the running flag is claimed, so a refused file leaves no flag to
    // undo.
    if (!_upload_file_size(_asr_panel(), path, Speak::Aloud)) return false;
    // The dialog ran its own event loop: make sure no worker of this kind got
    // going meanwhile.
    if (_asr_running->exchange(true)) return false;
    // From here this upload holds the running flag, and only the upload's own end clears it: a
    // return added before _do_asr_upload would block every later recording. Busy lasts longer than
    // running, until the box sends the summary's end or an error.
    _asr_busy->store(true);
    _a_tx->empty();
    // An old summary left here would be preferred by _route_asr over the new transcript.
    _a_sum->empty();
    // Set before the worker starts, so that this text cannot cover a quick failure report.
    _set_status(QStringLiteral("上傳中：") + base_name(path), INFO);
    _do_asr_upload(path);
    return true;
}

bool ResearchWidget::_drop_asr(const QList<QUrl> &files)
{
    return _drop_upload(_asr_panel(), files, &ResearchWidget::_take_asr_file);
}

void ResearchWidget::_do_asr_upload(const QString &path) { _start_upload_worker(_asr_panel(), path); }

// ------------------------------------------------------------ replies and routing

void ResearchWidget::_handle_research_asr_status(const JValue &m)
{
    const JValue &note = m["msg"];
    _set_status(note.isAbsent() ? QStringLiteral("轉錄中…") : note.text(), INFO);
}

void ResearchWidget::_handle_research_asr_transcript(const JValue &m)
{
    // The transcript is only the halfway point: busy stays set, because the summary is still to
    // come.
    _a_tx->replaceAll(m["text"].text());
    _a_tx->scrollToTop();
    _work_arrived(_a_tx);
    const JValue &seconds = m["seconds"];
    // Without a numeric duration the status reads "?s".
    const QString took = seconds.isNumber() ? number_text(seconds) : QStringLiteral("?");
    _set_status(QStringLiteral("逐字稿完成（") + took + QStringLiteral("s），摘要生成中…"), INFO);
}

// The pieces that follow are only appended, so the view has to start empty.
void ResearchWidget::_handle_research_asr_summary_start(const JValue &) { _a_sum->empty(); }

void ResearchWidget::_handle_research_asr_summary_chunk(const JValue &m)
{
    _a_sum->append(m["delta"].text());
    _a_sum->followEnd();
    _work_arrived(_a_sum);
}

void ResearchWidget::_handle_research_asr_summary_end(const JValue &)
{
    _asr_busy->store(false);
    _upload_answered(_asr_panel());
    _set_status(QStringLiteral("完成：逐字稿 + 摘要。可複製或丟進寫作。"), GOOD);
}

void ResearchWidget::_handle_research_asr_error(const JValue &m)
{
    // An error may also come after the transcript; whatever text has arrived stays in the views.
    _asr_busy->store(false);
    _upload_answered(_asr_panel());
    _set_status(QStringLiteral("語音轉錄失敗：") + m["msg"].text(), WARN);
}

void ResearchWidget::_route_asr()
{
    // Trimming comes first, so a summary of nothing but line breaks counts as empty and the
    // transcript is taken instead.
    QString text = trim(_a_sum->wholeText());
    TextBox *passed = _a_sum;
    if (text.isEmpty()) {
        text = trim(_a_tx->wholeText());
        passed = _a_tx;
    }
    if (text.isEmpty()) return;
    _w_in->replaceAll(text);
    // Names the view that the text really came from, which is the transcript after a fallback.
    _work_kept(passed);
    _set_status(QStringLiteral("已丟進寫作分頁（切到 ✍️ 寫作）。"), GOOD);
}

} // namespace vesk
