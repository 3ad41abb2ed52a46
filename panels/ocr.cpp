// The OCR panel: an image goes to the box as an upload stream, the recognised
// text comes back into the panel's view, from where it can be copied or passed
// into the Writing or Query input. Also the pick and drop steps and the worker
// plumbing that the transcription panel shares.

#include "app/file_dialog.h"
#include "app/research_widget.h"
#include "link/text_rules.h"
#include "panels/file_drop.h"
#include "panels/upload_panel.h"
#include "panels/upload_progress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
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

    new FileDropArea(
        page, [this](const QList<QUrl> &files) { return _drop_would_start(files, *_ocr_busy, *_ocr_running, OCR_LIMIT); },
        [this](const QList<QUrl> &files) { return _drop_ocr(files); });
}

// ------------------------------------------------------------ picking and uploading

bool ResearchWidget::_upload_may_start(const std::atomic<bool> &busy, const std::atomic<bool> &running)
{
    if (!_guard()) return false;
    // A worker that still sends keeps the panel as silent as a busy flag
    // does: two streams of one kind must never interleave on the wire.
    return !busy.load() && !running.load();
}

std::optional<qint64> ResearchWidget::_upload_file_size(const QString &path, qint64 limit, const QString &too_large)
{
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
    return size;
}

std::optional<QString> ResearchWidget::_dropped_file(const QList<QUrl> &files)
{
    if (files.size() != 1 || !files.first().isLocalFile()) {
        _set_status(QStringLiteral("一次只能放入一個檔案。"), WARN);
        return std::nullopt;
    }
    const QString path = files.first().toLocalFile();
    if (QFileInfo(path).isDir()) {
        _set_status(QStringLiteral("資料夾無法上傳，請放入單一檔案。"), WARN);
        return std::nullopt;
    }
    return path;
}

bool ResearchWidget::_drop_would_start(const QList<QUrl> &files, const std::atomic<bool> &busy,
                                       const std::atomic<bool> &running, qint64 limit) const
{
    if (!connected() || !_edge_on || busy.load() || running.load()) return false;
    if (files.size() != 1 || !files.first().isLocalFile()) return false;
    const QFileInfo info(files.first().toLocalFile());
    return info.isFile() && info.size() <= limit;
}

void ResearchWidget::_start_upload_worker(const QString &path, qint64 size, const UploadVariant &variant,
                                          const std::shared_ptr<std::atomic<bool>> &busy,
                                          const std::shared_ptr<std::atomic<bool>> &running, UploadProgressBar *bar)
{
    auto progress = std::make_shared<UploadProgress>();
    if (bar) bar->begin(progress, size);
    start_upload(path, variant, _upload_ports(busy, running, bar, progress));
}

UploadPorts ResearchWidget::_upload_ports(const std::shared_ptr<std::atomic<bool>> &busy,
                                          const std::shared_ptr<std::atomic<bool>> &running, UploadProgressBar *bar,
                                          std::shared_ptr<UploadProgress> progress) const
{
    UploadPorts ports;
    // The worker may outlive this object (tests); it holds only shared state.
    std::weak_ptr<BoxLink> weakLink = link;
    // Every frame of one upload goes over the connection its first one took.
    auto stream = std::make_shared<quint64>(0);
    ports.send = [weakLink, stream](const QString &frame) -> std::shared_ptr<FrameWaiter> {
        if (auto l = weakLink.lock()) return l->send_stream_frame(frame, stream.get());
        return FrameWaiter::refused();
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
    ports.running = running;
    ports.progress = progress;
    if (bar) {
        QPointer<UploadProgressBar> shown(bar);
        ports.finished = [alive, shown, progress](bool ok) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [alive, shown, progress, ok] {
                    if (alive->load() && shown) shown->finish(progress, ok);
                },
                Qt::QueuedConnection);
        };
    }
    return ports;
}

void ResearchWidget::_pick_ocr()
{
    if (!_upload_may_start(*_ocr_busy, *_ocr_running)) return;
    const QString path = FileDialog::getOpenFileName(
        root, QStringLiteral("選要 OCR 的圖/掃描頁"),
        {QStringLiteral("影像 (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp)"), upload_panel::ALL_FILES_FILTER});
    if (path.isEmpty()) return;
    _take_ocr_file(path);
}

bool ResearchWidget::_take_ocr_file(const QString &path)
{
    const std::optional<qint64> size = _upload_file_size(path, OCR_LIMIT, QStringLiteral("影像過大（>30MB）。"));
    if (!size) return false;
    // The dialog ran its own event loop: make sure no worker of this kind got
    // going meanwhile.
    if (_ocr_running->exchange(true)) return false;
    _ocr_busy->store(true);
    _set_status(QStringLiteral("OCR 中：") + base_name(path) + QStringLiteral("（讀圖，稍候）"), INFO);
    _start_upload_worker(path, *size, ocr_upload(), _ocr_busy, _ocr_running, _o_progress);
    return true;
}

bool ResearchWidget::_drop_ocr(const QList<QUrl> &files)
{
    if (!_upload_may_start(*_ocr_busy, *_ocr_running)) return false;
    const std::optional<QString> path = _dropped_file(files);
    return path && _take_ocr_file(*path);
}

void ResearchWidget::_route_file_drops()
{
    // The two upload pages take file drops themselves (see their builders).
    QList<QWidget *> uploadPages;
    for (int i = 0; i < _notebook->count(); ++i) {
        QWidget *page = _notebook->widget(i);
        if (page->isAncestorOf(_o_btn) || page->isAncestorOf(_a_btn)) uploadPages.append(page);
    }
    refuse_file_drops(root, uploadPages);
}

// The worker's body, run on the calling thread.
void ResearchWidget::_do_ocr_upload(const QString &path)
{
    run_upload(path, ocr_upload(), _upload_ports(_ocr_busy, _ocr_running, nullptr, nullptr));
}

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
    _work_arrived(_o_out);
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
    _work_kept(_o_out);
    _set_status(QStringLiteral("已把 OCR 文字丟進") + (toWrite ? QStringLiteral("寫作") : QStringLiteral("查詢")) +
                    QStringLiteral("輸入框。"),
                GOOD);
}

} // namespace vesk
