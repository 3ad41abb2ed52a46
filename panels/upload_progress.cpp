/*
 * Draws the state of one upload at a time from counters that its worker updates through shared
 * atomics. begin() takes the shared progress object and starts a poll timer; each tick runs
 * refresh(), which turns the counters into bar position and text. The end comes either from
 * finish() or from refresh() itself, when it sees unsent messages. The progress pointer doubles as
 * the upload's identity, so begin() must come before the finish() that carries the same pointer.
 */
#include "panels/upload_progress.h"

#include "app/palette.h"
#include "link/size_text.h"

#include <QColor>
#include <QFontMetrics>

namespace vesk {

namespace {

// The range is fixed rather than the file size, since QProgressBar counts in int and a large
// file's bytes may not fit.
constexpr int STEPS = 1000;

// A palette colour over the bar's own background, light enough that the text
// in front of it stays readable where the bar is filled and where it is not.
QString tint(const QString &color, double alpha)
{
    const QColor c(color);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

} // namespace

UploadProgressBar::UploadProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setObjectName(QStringLiteral("uploadprogress"));
    setAccessibleName(QStringLiteral("上傳進度"));
    setFont(ui_font(9));
    setRange(0, STEPS);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(font()).height() + 6);
    setLook(Look::Running);
    hide(); // until the first upload

    m_poll.setInterval(POLL_MS);
    connect(&m_poll, &QTimer::timeout, this, &UploadProgressBar::refresh);
    m_hide.setSingleShot(true);
    m_hide.setInterval(SHOW_DONE_MS);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
}

QSize UploadProgressBar::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("上傳失敗: 300 / 300 MB")) + 24, height()};
}

QSize UploadProgressBar::minimumSizeHint() const { return {0, height()}; }

void UploadProgressBar::begin(std::shared_ptr<UploadProgress> progress, qint64 size)
{
    m_progress = std::move(progress);
    m_size = size;
    // A hide timer still running from the previous success would otherwise make the new upload's
    // bar vanish.
    m_hide.stop();
    m_failureShown = false;
    m_answered = false;
    setLook(Look::Running);
    refresh();
    show();
    m_poll.start();
}

void UploadProgressBar::finish(const std::shared_ptr<UploadProgress> &progress, bool ok)
{
    if (!progress || progress != m_progress) return; // an earlier upload's late word
    m_poll.stop();
    if (m_answered) {
        hide();
        return;
    }
    // A failure that refresh() has already found stands, even if ok is true here.
    if (m_look != Look::Failed) setLook(ok ? Look::Done : Look::Failed);
    refresh();
    if (ok) m_hide.start();
}

void UploadProgressBar::box_answered()
{
    // An active poll timer means the upload is still under way. Once it has failed or finished, a
    // reply changes nothing, so a shown failure stays.
    if (m_poll.isActive()) m_answered = true;
}

void UploadProgressBar::refresh()
{
    if (!m_progress || m_failureShown) return;
    if (m_look == Look::Running && !m_answered && m_progress->not_sent.load(std::memory_order_relaxed) > 0)
        setLook(Look::Failed);
    // A negative total means the worker has not read the file yet, so the size given to begin()
    // stands in.
    const qint64 read = m_progress->total.load(std::memory_order_relaxed);
    const qint64 total = read >= 0 ? read : m_size;
    qint64 sent = std::min(m_progress->sent.load(std::memory_order_relaxed), total);
    if (m_look == Look::Done) sent = total;
    // Multiplied first, in 64 bits: 50 of 200 bytes gives 50 * 1000 / 200 = 250. An empty file has
    // no share to compute and jumps from 0 to full on success.
    const int at = total > 0 ? int(sent * STEPS / total) : (m_look == Look::Done ? STEPS : 0);
    QString text = transfer_text(sent, total);
    if (m_look == Look::Failed) text = QStringLiteral("上傳失敗: ") + text;
    // Assistive technology reads the value as a share; the sizes go with it.
    if (accessibleDescription() != text) setAccessibleDescription(text);
    // The text goes through QProgressBar's format, where "%" has a meaning.
    text.replace(u'%', QStringLiteral("%%"));
    if (format() != text) setFormat(text);
    if (value() != at) setValue(at);
    // Frozen after the text is written, so the refresh() in a later finish() keeps these figures.
    if (m_look == Look::Failed) {
        m_failureShown = true;
        m_poll.stop();
    }
}

void UploadProgressBar::setLook(Look look)
{
    m_look = look;
    const QString edge = look == Look::Done ? GOOD : look == Look::Failed ? ERR : INFO;
    const QString text = look == Look::Failed ? ERR : FG;
    const QString chunk = tint(edge, look == Look::Failed ? 0.28 : 0.38);
    setProperty("vesk_state", look == Look::Done ? QStringLiteral("done")
                              : look == Look::Failed ? QStringLiteral("failed")
                                                     : QStringLiteral("running"));
    setProperty("vesk_edge", edge);
    setStyleSheet(QStringLiteral("QProgressBar{background:%1;color:%2;border:1px solid %3;border-radius:3px;"
                                 "text-align:center;padding:0px;}"
                                 "QProgressBar::chunk{background:%4;border-radius:2px;}")
                      .arg(PANEL, text, edge, chunk));
}

} // namespace vesk
