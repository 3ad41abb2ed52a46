#pragma once
// The box link: one WebSocket to the box, kept up for the whole run.
//
// The socket lives on the link thread and only that thread touches it. Every
// other thread sends by posting the finished frame text to the link thread,
// so frames never interleave and a GUI-thread send never waits on the network.

#include "link/event_queue.h"
#include "link/frame_waiter.h"
#include "link/json.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QWebSocket;
class QTimer;

namespace vesk {

// The link's timings. The defaults are the shipped values; tests compress them.
struct LinkTimings {
    int ping_interval_ms = 30000;
    int pong_timeout_ms = 10000;
    int pause_ms = 3000;
    // Ends an attempt whose TCP connect or WebSocket handshake does not
    // complete, so that a silent peer cannot stop the link from trying again.
    int open_timeout_ms = 10000;
};

// Text that one thread keeps current and another reads (the Box field).
class SharedText {
public:
    void set(const QString &t) { std::lock_guard l(m); text = t; }
    QString get() const { std::lock_guard l(m); return text; }
private:
    mutable std::mutex m;
    QString text;
};

// The WebSocket URL a Box field's text names, taken as written: nothing is
// added or corrected. An invalid QUrl when the text is no ws:// or wss:// URL.
QUrl websocket_url(const QString &text);

class BoxLink;

// One connection attempt and, once open, the connection. Held in shared
// ownership so that a sender that already holds it can still use it (and
// fail cleanly) after the link has replaced it.
class Connection {
public:
    bool ended() const { return m_ended.load(); }
    bool opened() const { return m_opened.load(); }
    // Tells this connection from every other of the run: 1 for the first.
    quint64 serial() const { return m_serial; }

private:
    friend class BoxLink;
    quint64 m_serial = 0;
    QWebSocket *socket = nullptr;     // link thread only
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_opened{false};
    bool attemptEnded = false;        // link thread only
    qint64 written = 0;               // bytes handed to the kernel (link thread only)
    qint64 lastFrameStart = 0;        // where the latest frame begins in the stream (link thread only)
    struct Pending { qint64 mark; std::shared_ptr<FrameWaiter> waiter; };
    std::vector<Pending> pending;     // senders waiting to go on, by the mark they wait for (link thread only)
    std::vector<Pending> inFlight;    // waiting senders' frames taken and not yet left, by their end (link thread only)
};

class BoxLink : public QObject {
    Q_OBJECT
public:
    using Reporter = std::function<void(const QString &description)>;

    // box_field: read at the start of every attempt; default_url replaces an
    // empty field. report_send_failure runs on the sending thread and must
    // hand the report to the GUI thread itself.
    BoxLink(std::shared_ptr<EventQueue> queue, std::shared_ptr<SharedText> box_field, QString default_url,
            LinkTimings timings, Reporter report_send_failure);
    ~BoxLink() override;

    // Starts the link thread and its first attempt.
    void start();
    // Stops the link thread (tests and orderly teardown only; the program
    // itself ends without it).
    void stop();

    // _send: any thread, never blocks. A failure is reported, never returned.
    void send(const JValue &message);
    // The send for upload workers: one frame (a message already written in
    // the wire form, write_json's text) of a stream that must stay on one
    // connection. *stream names that connection (0 before the first frame,
    // which sets it); a frame is refused, reported like any failed send, once
    // the link has moved on to another connection.
    //
    // Returns once the connection has taken the frame whole and everything
    // up to the frame before it has been handed to the kernel, or once it has
    // been refused. A slow peer thus cannot make the sender's memory grow: it
    // goes on with at most its last two frames still in the socket, so that
    // the socket always has the next frame at hand while the sender writes
    // another. The answer tells whether the frame was taken and, once it has
    // settled, whether it left whole: a frame taken by a connection that ends
    // before writing it out never leaves, and is not reported on its own.
    // Never call it on the GUI thread.
    std::shared_ptr<FrameWaiter> send_stream_frame(const QString &frame, quint64 *stream);

    // _reconnect: ends the current connection (if open or being made).
    void reconnect();

    bool connected() const { return m_connected.load(); }
    std::shared_ptr<Connection> current() const;

    const LinkTimings &timings() const { return m_timings; }
    QString default_url() const { return m_defaultUrl; }

private:
    void attempt();
    void onOpen(const std::shared_ptr<Connection> &c);
    void onMessage(const QString &text);
    void onClose(const std::shared_ptr<Connection> &c);
    void checkEnded(const std::shared_ptr<Connection> &c);
    void endAttempt(const std::shared_ptr<Connection> &c);
    void writeFrame(const std::shared_ptr<Connection> &c, QString frame,
                    const std::shared_ptr<FrameWaiter> &waiter);
    void onBytesWritten(const std::shared_ptr<Connection> &c, qint64 n);
    void failPending(const std::shared_ptr<Connection> &c, const QString &why);
    void sendPing();
    void abortCurrent();
    void post(const std::shared_ptr<FrameWaiter> &waiter, const QString &frame, quint64 *stream = nullptr);

    std::shared_ptr<EventQueue> m_queue;
    std::shared_ptr<SharedText> m_boxField;
    const QString m_defaultUrl;
    const LinkTimings m_timings;
    Reporter m_report;

    QThread m_thread;
    std::atomic<bool> m_connected{false};
    quint64 m_serials = 0; // connections made so far (link thread only)
    std::atomic<bool> m_stopping{false};
    // Turns true once stop() has run: waiting senders then stop waiting.
    std::shared_ptr<std::atomic<bool>> m_abandoned = std::make_shared<std::atomic<bool>>(false);
    mutable std::mutex m_wsMutex;
    std::shared_ptr<Connection> m_ws;

    QTimer *m_pauseTimer = nullptr;
    QTimer *m_openTimer = nullptr;
    QTimer *m_pingTimer = nullptr;
    QTimer *m_pongTimer = nullptr;
};

} // namespace vesk
