// The OCR panel: an image goes to the box as an upload stream, the recognised
// text comes back into the panel's view, from where it can be copied or passed
// into the Writing or Query input. Also the pick steps and worker plumbing that
// the transcription panel shares.

#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "link/text_rules.h"
#include "panels/upload_panel.h"

#include <QCoreApplication>
#include <QTabWidget>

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
    connect(_o_btn, &QPushButton::clicked, this, &ResearchWidget::_pick_ocr);
    bar.pack_left(_o_btn);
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
}

// ------------------------------------------------------------ picking and uploading

std::optional<QString> ResearchWidget::_pick_upload_file(const std::atomic<bool> &busy, const QString &title,
                                                         const QStringList &filters, qint64 limit,
                                                         const QString &too_large)
{
    if (!_guard()) return std::nullopt;
    if (busy.load()) return std::nullopt;
    const QString path = FileDialog::getOpenFileName(root, title, filters);
    if (path.isEmpty()) return std::nullopt;
    QString error;
    const std::optional<qint64> size = file_size(path, &error);
    if (!size) {
        _set_status(QStringLiteral("讀檔失敗: ") + error, ERR);
        return std::nullopt;
    }
    if (*size > limit) {
        _set_status(too_large, WARN);
        return std::nullopt;
    }
    return path;
}

UploadPorts ResearchWidget::_upload_ports(const std::shared_ptr<std::atomic<bool>> &busy) const
{
    UploadPorts ports;
    // The worker may outlive this object (tests); it holds only shared state.
    std::weak_ptr<BoxLink> weakLink = link;
    ports.send = [weakLink](const QString &frame) {
        if (auto l = weakLink.lock()) l->send_text_and_wait(frame);
    };
    auto alive = m_alive;
    auto *self = const_cast<ResearchWidget *>(this);
    ports.post_status = [alive, self](const QString &text, UploadTone tone) {
        const QString color = tone == UploadTone::Error ? ERR : INFO;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [alive, self, text, color] {
                if (alive->load()) self->_set_status(text, color);
            },
            Qt::QueuedConnection);
    };
    ports.busy = busy;
    return ports;
}

void ResearchWidget::_pick_ocr()
{
    const std::optional<QString> path = _pick_upload_file(
        *_ocr_busy, QStringLiteral("選要 OCR 的圖/掃描頁"),
        {QStringLiteral("影像 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp)"), QStringLiteral("所有檔案 (*.*)")},
        OCR_LIMIT, QStringLiteral("影像過大（>30MB）。"));
    if (!path) return;
    _ocr_busy->store(true);
    _set_status(QStringLiteral("OCR 中：") + base_name(*path) + QStringLiteral("（讀圖，稍候）"), INFO);
    start_upload(*path, ocr_upload(), _upload_ports(_ocr_busy));
}

// The worker's body, run on the calling thread.
void ResearchWidget::_do_ocr_upload(const QString &path) { run_upload(path, ocr_upload(), _upload_ports(_ocr_busy)); }

// ------------------------------------------------------------ replies and routing

void ResearchWidget::_handle_doc_ocr_result(const JValue &m)
{
    _ocr_busy->store(false);
    if (!m["ok"].truthy()) {
        _set_status(QStringLiteral("OCR 失敗：") + m["msg"].text(), WARN);
        return;
    }
    _o_out->replaceAll(m["text"].text());
    _o_out->scrollToTop();
    _set_status(QStringLiteral("OCR 完成。可複製或丟進寫作/查詢。"), GOOD);
}

void ResearchWidget::_route_ocr(const QString &dest)
{
    const QString text = trim(_o_out->wholeText());
    if (text.isEmpty()) return;
    const bool toWrite = dest == u"write";
    TextBox *target = toWrite ? _w_in : _q_in;
    if (!is_blank(target->wholeText())) target->append(QStringLiteral("\n"));
    target->append(text);
    _set_status(QStringLiteral("已把 OCR 文字丟進") + (toWrite ? QStringLiteral("寫作") : QStringLiteral("查詢")) +
                    QStringLiteral("輸入框。"),
                GOOD);
}

} // namespace vesk
