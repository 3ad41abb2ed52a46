// What the two upload panels (OCR and transcription) share: the rules a pick
// and a drop start by, the worker's start and everything it may touch, and
// the routing of file drops.

#include "panels/upload_panel.h"

#include "app/research_widget.h"
#include "panels/file_drop.h"
#include "panels/upload_progress.h"

#include <QFileInfo>
#include <QPointer>
#include <QTabWidget>
#include <QUrl>

namespace vesk {

// ------------------------------------------------------------ the rules of a pick and a drop

bool ResearchWidget::_upload_may_start(const UploadPanel &panel, Speak speak)
{
    const bool gate = speak == Speak::Aloud ? _guard() : connected() && _edge_on;
    if (!gate) return false;
    // A worker that still sends keeps the panel as silent as a busy flag
    // does: two streams of one kind must never interleave on the wire.
    return !panel.busy->load() && !panel.running->load();
}

std::optional<QString> ResearchWidget::_dropped_file(const QList<QUrl> &files, Speak speak)
{
    auto refuse = [&](const QString &why) -> std::optional<QString> {
        if (speak == Speak::Aloud) _set_status(why, WARN);
        return std::nullopt;
    };
    if (files.size() != 1 || !files.first().isLocalFile()) return refuse(QStringLiteral("一次只能放入一個檔案。"));
    const QString path = files.first().toLocalFile();
    if (QFileInfo(path).isDir()) return refuse(QStringLiteral("資料夾無法上傳，請放入單一檔案。"));
    return path;
}

std::optional<qint64> ResearchWidget::_upload_file_size(const UploadPanel &panel, const QString &path, Speak speak)
{
    QString error;
    const std::optional<qint64> size = file_size(path, &error);
    if (!size) {
        if (speak == Speak::Aloud) _set_status(QStringLiteral("讀檔失敗: ") + error, ERR);
        return std::nullopt;
    }
    if (*size > panel.limit) {
        if (speak == Speak::Aloud) _set_status(panel.too_large, WARN);
        return std::nullopt;
    }
    return size;
}

bool ResearchWidget::_drop_would_start(const UploadPanel &panel, const QList<QUrl> &files)
{
    if (!_upload_may_start(panel, Speak::Silently)) return false;
    const std::optional<QString> path = _dropped_file(files, Speak::Silently);
    return path && _upload_file_size(panel, *path, Speak::Silently);
}

bool ResearchWidget::_drop_upload(const UploadPanel &panel, const QList<QUrl> &files,
                                  bool (ResearchWidget::*take)(const QString &))
{
    if (!_upload_may_start(panel, Speak::Aloud)) return false;
    const std::optional<QString> path = _dropped_file(files, Speak::Aloud);
    return path && (this->*take)(*path);
}

// ------------------------------------------------------------ the worker

void ResearchWidget::_start_upload_worker(const UploadPanel &panel, const QString &path)
{
    auto progress = std::make_shared<UploadProgress>();
    // The bar shows the size from the start; the worker's own count takes
    // over once it has read the file.
    if (panel.bar) panel.bar->begin(progress, file_size(path, nullptr).value_or(0));
    start_upload(path, *panel.variant, _upload_ports(panel, panel.turns->begin(), progress));
}

UploadPorts ResearchWidget::_upload_ports(const UploadPanel &panel, quint64 upload,
                                          std::shared_ptr<UploadProgress> progress)
{
    UploadPorts ports;
    // The worker may outlive this object (tests); it holds only shared state,
    // and what it posts runs only while this object lives.
    std::weak_ptr<BoxLink> weakLink = link;
    // Every frame of one upload goes over the connection its first one took.
    auto stream = std::make_shared<quint64>(0);
    ports.send = [weakLink, stream](const QString &frame) -> std::shared_ptr<FrameWaiter> {
        if (auto l = weakLink.lock()) return l->send_stream_frame(frame, stream.get());
        return FrameWaiter::refused();
    };
    ResearchWidget *self = this;
    UploadTurns *turns = panel.turns;
    std::shared_ptr<std::atomic<bool>> busy = panel.busy;
    ports.post_status = [alive = m_alive, self, turns, busy, upload](const QString &text, UploadTone tone) {
        post_to_gui(alive, [self, turns, busy, upload, text, tone] {
            // The box's final reply has the last word: a report of an upload
            // it has answered comes too late. The closing note also needs a
            // panel that still waits for that reply (a lost link ends the wait).
            if (!turns->awaits_box(upload)) return;
            if (tone == UploadTone::Info && !busy->load()) return;
            self->_set_status(text, tone == UploadTone::Error ? ERR : INFO);
        });
    };
    ports.busy = panel.busy;
    ports.running = panel.running;
    ports.progress = progress;
    if (panel.bar) {
        QPointer<UploadProgressBar> shown(panel.bar);
        ports.finished = [alive = m_alive, shown, progress](bool ok) {
            post_to_gui(alive, [shown, progress, ok] {
                if (shown) shown->finish(progress, ok);
            });
        };
    }
    if (m_options.upload_ports) m_options.upload_ports(ports);
    return ports;
}

void ResearchWidget::_upload_answered(const UploadPanel &panel)
{
    panel.turns->box_answered();
    if (panel.bar) panel.bar->box_answered();
}

// ------------------------------------------------------------ file drops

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

} // namespace vesk
