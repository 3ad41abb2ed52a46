// The OCR panel: an image goes to the box as an upload stream, the recognised
// text comes back into the panel's view, from where it can be copied or passed
// into the Writing or Query input.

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
// 30 MiB: a whole number of chunks, so the largest image is all full chunks.
constexpr qint64 OCR_LIMIT = 31457280;

const QString OCR_INTRO = QStringLiteral("選參考文獻掃描頁 / 圖表 / 表格 → 機上視覺 OCR（翻拍會自動裁切）→ 文字。"
                                         "可複製或丟進寫作/查詢。\n\n");
} // namespace

// ------------------------------------------------------------ page

void ResearchWidget::_tab_ocr(QTabWidget *notebook)
{
    using namespace upload_panel;
    QWidget *page = make_frame(notebook, QStringLiteral("ocrpage"));
    QVBoxLayout *rows = make_column(page);
    notebook->addTab(page, QStringLiteral("  🖼️ 文件 OCR  "));

    ButtonBar bar(page, QStringLiteral("ocrbar"));
    _o_btn = pick_button(bar.widget(), QStringLiteral("📁 選圖檔 OCR"));
    // A pick and a drop differ only in how the path is found: both end in _take_ocr_file, which
    // claims the upload and starts it.
    connect(_o_btn, &QPushButton::clicked, this, &ResearchWidget::_pick_ocr);
    _o_progress = new UploadProgressBar(bar.widget());
    bar.pack_left(_o_btn, _o_progress);
    _o_copy_btn = bar_button(bar.widget(), QStringLiteral("複製"));
    connect(_o_copy_btn, &QPushButton::clicked, this, [this] { _copy(_o_out); });
    bar.pack_right(_o_copy_btn);
    _o_to_query_btn = bar_button(bar.widget(), QStringLiteral("→ 當查詢"));
    connect(_o_to_query_btn, &QPushButton::clicked, this, [this] { _route_ocr(QStringLiteral("query")); });
    bar.pack_right(_o_to_query_btn, 6);
    _o_to_write_btn = bar_button(bar.widget(), QStringLiteral("→ 丟進寫作"));
    connect(_o_to_write_btn, &QPushButton::clicked, this, [this] { _route_ocr(QStringLiteral("write")); });
    bar.pack_right(_o_to_write_btn);
    rows->addWidget(bar.widget());

    _o_out = _mk_output(page, 20);
    _o_out->setAccessibleName(QStringLiteral("OCR 結果"));
    _o_out->append(OCR_INTRO, QStringLiteral("src"));

    // Made last, because its constructor puts the event filter on the widgets the page holds at
    // that moment; one added later would not be watched. The page owns it as its QObject parent,
    // so no pointer is kept. The first callback only decides the highlight during a drag, the
    // second does the drop.
    new FileDropArea(
        page, [this](const QList<QUrl> &files) { return _drop_would_start(_ocr_panel(), files); },
        [this](const QList<QUrl> &files) { return _drop_ocr(files); });
}

// Built afresh for each call from the panel's members, so the pick, the drop, the worker and the
// reply handler all work with the same limit, flags, turn counter and progress bar.
ResearchWidget::UploadPanel ResearchWidget::_ocr_panel()
{
    return {&ocr_upload(), OCR_LIMIT, QStringLiteral("影像過大（>30MB）。"), _ocr_busy, _ocr_running, &_ocr_turns,
            _o_progress};
}

// ------------------------------------------------------------ picking and uploading

void ResearchWidget::_pick_ocr()
{
    // Asked before the dialog opens, so that nobody chooses a file for an upload that may not
    // start.
    if (!_upload_may_start(_ocr_panel(), Speak::Aloud)) return;
    const QString path = FileDialog::getOpenFileName(
        root, QStringLiteral("選要 OCR 的圖/掃描頁"),
        {QStringLiteral("影像 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp)"), upload_panel::ALL_FILES_FILTER});
    if (path.isEmpty()) return;
    _take_ocr_file(path);
}

// Returns true only once the upload has been handed on. For a drop, FileDropArea turns that into
// an accepted copy or a refusal to the drag's source.
bool ResearchWidget::_take_ocr_file(const QString &path)
{
    // Checked before the flags are touched, so a file refused here leaves nothing to reset.
    if (!_upload_file_size(_ocr_panel(), path, Speak::Aloud)) return false;
    // The dialog ran its own event loop: make sure no worker of this kind got
    // going meanwhile.
    if (_ocr_running->exchange(true)) return false;
    // Reached only by the caller whose exchange found false; one that found true has left with
    // this flag unchanged. It stays set until the box's answer clears it.
    _ocr_busy->store(true);
    _set_status(QStringLiteral("OCR 中：") + base_name(path) + QStringLiteral("（讀圖，稍候）"), INFO);
    _do_ocr_upload(path);
    return true;
}

bool ResearchWidget::_drop_ocr(const QList<QUrl> &files)
{
    return _drop_upload(_ocr_panel(), files, &ResearchWidget::_take_ocr_file);
}

void ResearchWidget::_do_ocr_upload(const QString &path) { _start_upload_worker(_ocr_panel(), path); }

// ------------------------------------------------------------ replies and routing

void ResearchWidget::_handle_doc_ocr_result(const JValue &m)
{
    // Cleared before the outcome is looked at, so a failed OCR ends the wait just as a good one
    // does.
    _ocr_busy->store(false);
    _upload_answered(_ocr_panel());
    // A failure returns before the view is touched, so an earlier result stays readable.
    if (!m["ok"].truthy()) {
        _set_status(QStringLiteral("OCR 失敗：") + m["msg"].text(), WARN);
        return;
    }
    // Replaces the introduction or the previous result; results do not pile up.
    _o_out->replaceAll(m["text"].text());
    _o_out->scrollToTop();
    _work_arrived(_o_out);
    _set_status(QStringLiteral("OCR 完成。可複製或丟進寫作/查詢。"), GOOD);
}

void ResearchWidget::_route_ocr(const QString &dest)
{
    const QString text = trim(_o_out->wholeText());
    if (text.isEmpty()) return;
    // Any value other than "write" goes to the Query input.
    const bool toWrite = dest == u"write";
    TextBox *target = toWrite ? _w_in : _q_in;
    // Text already in the input is kept and the OCR text starts on a new line: "abc" and "xyz"
    // give "abc", a line break, "xyz". A blank input gets no break.
    if (!is_blank(target->wholeText())) target->append(QStringLiteral("\n"));
    target->append(text);
    // Once the text stands in an input it counts as kept, though the OCR view still shows it.
    _work_kept(_o_out);
    _set_status(QStringLiteral("已把 OCR 文字丟進") + (toWrite ? QStringLiteral("寫作") : QStringLiteral("查詢")) +
                    QStringLiteral("輸入框。"),
                GOOD);
}

} // namespace vesk
