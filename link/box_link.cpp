#include "link/box_link.h"

#include "link/text_rules.h"
#include "link/json.h"
#include "link/protocol.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace vesk {

namespace {
const QString NO_CONNECTION = QStringLiteral("未連上 box（連線已中斷）");

// A ping waits behind everything queued on the connection before it, and its
// pong comes only once the box has read all of that. Left to itself the
// kernel's send buffer grows to megabytes (about 3 MB measured on loopback,
// beside the socket's own queue of up to two upload frames), which a box that
// reads 0.3 MB/s needs over 10 s for: longer than a pong may take, so the
// link ended in the middle of every such upload. Bounded, what waits ahead
// of a ping is under a megabyte.
constexpr int SEND_BUFFER_BYTES = 128 * 1024;

void bound_send_buffer(QWebSocket *socket)
{
    // The connection's TCP socket is the WebSocket's child; QWebSocket has no
    // setter of its own for the kernel's buffers.
    if (auto *tcp = socket->findChild<QAbstractSocket *>())
        tcp->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SEND_BUFFER_BYTES);
}
} // namespace

// ------------------------------------------------------------ BoxLink

BoxLink::BoxLink(std::shared_ptr<EventQueue> queue, std::shared_ptr<SharedText> box_field, QString default_url,
                 LinkTimings timings, Reporter report_send_failure)
    : m_queue(std::move(queue)),
      m_boxField(std::move(box_field)),
      m_defaultUrl(std::move(default_url)),
      m_timings(timings),
      m_report(std::move(report_send_failure))
{
    m_thread.setObjectName(QStringLiteral("box-link"));
    m_pauseTimer = new QTimer(this);
    m_pauseTimer->setSingleShot(true);
    m_openTimer = new QTimer(this);
    m_openTimer->setSingleShot(true);
    m_pingTimer = new QTimer(this);
    m_pongTimer = new QTimer(this);
    m_pongTimer->setSingleShot(true);
    connect(m_pauseTimer, &QTimer::timeout, this, &BoxLink::attempt);
    connect(m_openTimer, &QTimer::timeout, this, &BoxLink::abortCurrent);
    connect(m_pingTimer, &QTimer::timeout, this, &BoxLink::sendPing);
    connect(m_pongTimer, &QTimer::timeout, this, &BoxLink::abortCurrent);
    moveToThread(&m_thread);
}

BoxLink::~BoxLink() { stop(); }

void BoxLink::start()
{
    m_thread.start();
    QMetaObject::invokeMethod(this, &BoxLink::attempt, Qt::QueuedConnection);
}

void BoxLink::stop()
{
    if (!m_thread.isRunning()) return;
    m_stopping = true;
    QThread *home = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    QMetaObject::invokeMethod(this, [this, home] {
        m_pauseTimer->stop();
        m_openTimer->stop();
        m_pingTimer->stop();
        m_pongTimer->stop();
        if (auto c = current()) {
            if (c->socket) {
                c->socket->disconnect(this);
                c->socket->abort();
                delete c->socket;
                c->socket = nullptr;
            }
            c->m_ended = true;
            failPending(c, QStringLiteral("box 連線已停止"));
        }
        if (home) moveToThread(home);
    }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Frames posted after the link thread's last turn are never answered.
    m_abandoned->store(true);
}

std::shared_ptr<Connection> BoxLink::current() const
{
    std::lock_guard l(m_wsMutex);
    return m_ws;
}

QUrl websocket_url(const QString &text)
{
    // Only printable ASCII: a blank, a control character or a letter outside
    // ASCII would be percent-encoded on the way, that is corrected.
    for (QChar ch : text)
        if (ch.unicode() <= 0x20 || ch.unicode() >= 0x7F) return QUrl();
    // Strict parsing refuses what the tolerant mode would silently mend
    // ("a b" into "a%20b", "{" into "%7B", a stray "%").
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"ws" && scheme != u"wss")) return QUrl();
    // A WebSocket URL has neither user information nor a fragment; the
    // connection would drop them without a word.
    if (!url.userInfo().isEmpty() || url.hasFragment()) return QUrl();
    return url;
}

// One attempt: read the Box field, make a new connection, open it. Everything
// after that is driven by the socket's signals and the link's timers.
void BoxLink::attempt()
{
    if (m_stopping) return;
    QString url = trim(m_boxField->get());
    if (url.isEmpty()) url = m_defaultUrl;

    auto c = std::make_shared<Connection>();
    c->m_serial = ++m_serials;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    c->socket = socket;
    // Every message leaves as one frame, however long (the default splits at 512 KiB).
    socket->setOutgoingFrameSize(QWebSocket::maxOutgoingFrameSize());
    {
        std::lock_guard l(m_wsMutex);
        m_ws = c;
    }
    connect(socket, &QWebSocket::connected, this, [this, c] { onOpen(c); });
    connect(socket, &QWebSocket::textMessageReceived, this, &BoxLink::onMessage);
    connect(socket, &QWebSocket::disconnected, this, [this, c] { onClose(c); });
    // The error callback does nothing by itself; an error may end the attempt,
    // which checkEnded notices once the socket has settled.
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, c](QAbstractSocket::SocketError) { QTimer::singleShot(0, this, [this, c] { checkEnded(c); }); });
    connect(socket, &QWebSocket::pong, this, [this] { m_pongTimer->stop(); });
    connect(socket, &QWebSocket::bytesWritten, this, [this, c](qint64 n) { onBytesWritten(c, n); });
    connect(socket, &QWebSocket::stateChanged, this, [this, c](QAbstractSocket::SocketState s) {
        // A closing handshake that the peer never completes must not hang.
        if (s == QAbstractSocket::ClosingState) m_openTimer->start(m_timings.pong_timeout_ms);
    });

    m_openTimer->start(m_timings.open_timeout_ms);
    const QUrl qurl = websocket_url(url);
    if (!qurl.isValid()) {
        endAttempt(c); // no WebSocket URL: the attempt fails at once
        return;
    }
    socket->open(qurl);
    QTimer::singleShot(0, this, [this, c] { checkEnded(c); });
}

void BoxLink::onOpen(const std::shared_ptr<Connection> &c)
{
    if (c->attemptEnded) return;
    m_openTimer->stop();
    c->m_opened = true;
    bound_send_buffer(c->socket);
    m_connected = true;
    m_queue->post(Event{Event::Kind::Conn, true, {}});
    // The greeting goes straight onto this connection; a failed send skips the rest.
    for (const JValue &m : {msg::client_hello(), msg::get_edge_ai_state(), msg::digest_list()}) {
        if (c->socket->sendTextMessage(QString::fromLatin1(write_json(m))) <= 0) break;
    }
    m_pingTimer->start(m_timings.ping_interval_ms);
}

void BoxLink::onMessage(const QString &text)
{
    JValue v;
    if (!parse_json(text, v)) return; // not JSON: dropped, the connection stays
    m_queue->post(Event{Event::Kind::Msg, false, std::move(v)});
}

void BoxLink::onClose(const std::shared_ptr<Connection> &c)
{
    if (c->attemptEnded) return;
    if (c->opened()) {
        m_connected = false;
        m_queue->post(Event{Event::Kind::Conn, false, {}});
    }
    endAttempt(c);
}

void BoxLink::checkEnded(const std::shared_ptr<Connection> &c)
{
    if (c->attemptEnded || !c->socket) return;
    if (c->socket->state() == QAbstractSocket::UnconnectedState) onClose(c);
}

void BoxLink::abortCurrent()
{
    auto c = current();
    if (!c || c->attemptEnded || !c->socket) return;
    c->socket->abort();
    QTimer::singleShot(0, this, [this, c] { checkEnded(c); });
}

// The end of every attempt, whatever ended it: exactly once per connection.
void BoxLink::endAttempt(const std::shared_ptr<Connection> &c)
{
    if (c->attemptEnded) return;
    c->attemptEnded = true;
    c->m_ended = true;
    m_openTimer->stop();
    m_pingTimer->stop();
    m_pongTimer->stop();
    failPending(c, QStringLiteral("連線已結束"));
    if (QWebSocket *s = c->socket) {
        c->socket = nullptr;
        s->disconnect(this);
        s->abort();
        s->deleteLater();
    }
    m_connected = false;
    m_queue->post(Event{Event::Kind::Conn, false, {}});
    if (!m_stopping) m_pauseTimer->start(m_timings.pause_ms);
}

void BoxLink::sendPing()
{
    auto c = current();
    if (!c || !c->socket || c->attemptEnded) return;
    c->socket->ping();
    // Counted from the first ping left unanswered.
    if (!m_pongTimer->isActive()) m_pongTimer->start(m_timings.pong_timeout_ms);
}

void BoxLink::reconnect()
{
    QMetaObject::invokeMethod(this, &BoxLink::abortCurrent, Qt::QueuedConnection);
}

void BoxLink::send(const JValue &message) { post(nullptr, QString::fromLatin1(write_json(message))); }

std::shared_ptr<FrameWaiter> BoxLink::send_stream_frame(const QString &frame, quint64 *stream)
{
    auto waiter = std::make_shared<FrameWaiter>(m_abandoned);
    post(waiter, frame, stream);
    waiter->wait();
    return waiter;
}

// A frame that a waiting sender will never see leave: let it go on, and count
// the frame as not sent. Reported first, if at all, so that the report
// reaches the GUI before anything the sender posts after it.
static void refuse(const std::shared_ptr<FrameWaiter> &waiter, const QString &why = {})
{
    if (!waiter) return;
    waiter->release(false, why);
    waiter->settle(false);
}

void BoxLink::post(const std::shared_ptr<FrameWaiter> &waiter, const QString &frame, quint64 *stream)
{
    auto c = current();
    if (!c) { // before the first attempt: dropped without a sign
        refuse(waiter);
        return;
    }
    // A stream's frames after the one its connection lost would reach a
    // connection that never saw its beginning.
    const bool elsewhere = stream && *stream != 0 && *stream != c->serial();
    if (c->ended() || elsewhere) {
        const QString why = NO_CONNECTION;
        m_report(why);
        refuse(waiter, why);
        return;
    }
    if (stream) *stream = c->serial();
    const bool posted = QMetaObject::invokeMethod(
        this, [this, c, frame, waiter]() mutable { writeFrame(c, std::move(frame), waiter); }, Qt::QueuedConnection);
    if (!posted) refuse(waiter);
}

void BoxLink::writeFrame(const std::shared_ptr<Connection> &c, QString frame,
                         const std::shared_ptr<FrameWaiter> &waiter)
{
    QString why;
    // Where this frame begins in the connection's byte stream.
    const qint64 start = c->socket ? c->written + c->socket->bytesToWrite() : 0;
    if (c->attemptEnded || !c->socket) why = NO_CONNECTION;
    else if (!c->opened() || c->socket->state() != QAbstractSocket::ConnectedState)
        why = QStringLiteral("未連上 box（連線尚未建立）");
    else if (c->socket->sendTextMessage(frame) <= 0)
        why = QStringLiteral("寫入連線失敗（%1）").arg(c->socket->errorString());
    // The socket holds its own copy now: let go of the text before the
    // sender may go on, so that it can write its next frame over the same
    // storage instead of copying it.
    frame = QString();
    if (!why.isEmpty()) {
        m_report(why);
        refuse(waiter, why);
        return;
    }
    const qint64 previousStart = c->lastFrameStart;
    c->lastFrameStart = start;
    if (!waiter) return;
    // The frame has left once the socket has written out everything queued
    // up to its end, which is where the socket's queue ends now.
    c->inFlight.push_back({c->written + c->socket->bytesToWrite(), waiter});
    // The waiting sender goes on once everything before the previous frame
    // has reached the kernel. Waiting for this frame's own turn instead left
    // the socket idle while the sender woke, wrote its next frame and handed
    // it over, each time: uploads ran at 0.8 of the loopback's speed, against
    // 0.9 to 1.0 with one frame more in hand. Memory stays bounded by about
    // three frames.
    if (c->written >= previousStart) waiter->release(true);
    else c->pending.push_back({previousStart, waiter});
}

void BoxLink::onBytesWritten(const std::shared_ptr<Connection> &c, qint64 n)
{
    c->written += n;
    // Settled before the senders are let go, so that a sender that wakes
    // finds everything that has left counted as such.
    auto finishUpTo = [&c](std::vector<Connection::Pending> &list, auto &&finish) {
        std::size_t done = 0;
        while (done < list.size() && list[done].mark <= c->written) finish(*list[done++].waiter);
        if (done) list.erase(list.begin(), list.begin() + std::ptrdiff_t(done));
    };
    finishUpTo(c->inFlight, [](FrameWaiter &w) { w.settle(true); });
    finishUpTo(c->pending, [](FrameWaiter &w) { w.release(true); });
}

void BoxLink::failPending(const std::shared_ptr<Connection> &c, const QString &)
{
    // Frames this connection took and never wrote out: they never leave. They
    // are not reported one by one (each was handed over whole; the connection
    // ended under it); the sender counts them. Then the senders go on.
    for (auto &p : c->inFlight) p.waiter->settle(false);
    c->inFlight.clear();
    for (auto &p : c->pending) p.waiter->release(true);
    c->pending.clear();
}

} // namespace vesk
