#pragma once
// A box peer on 127.0.0.1 that takes in what the client sends at a set rate:
// the WebSocket handshake by hand, research mode reported on, then at most
// `rate` bytes a second read off the socket, counted. Qt's own read buffer is
// kept small, so everything not yet read waits in the kernel and the client's
// writes stall behind it, as with a box that reads slowly. Frames are parsed
// as they are taken in; the text of the short ones (everything but chunks)
// is kept. Pings are answered once read.

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace vesk::test {

// Bytes that the kernel holds between the two ends of a loopback connection:
// the sender's send queue and the receiver's receive queue, from /proc/net/tcp.
inline qint64 kernelQueuedBetween(quint16 clientPort, quint16 serverPort)
{
    qint64 n = 0;
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    f.readLine(); // header
    while (!f.atEnd()) {
        const QList<QByteArray> fields = f.readLine().simplified().split(' ');
        if (fields.size() < 5) continue;
        const quint16 local = quint16(fields[1].split(':').value(1).toUInt(nullptr, 16));
        const quint16 remote = quint16(fields[2].split(':').value(1).toUInt(nullptr, 16));
        const QList<QByteArray> queues = fields[4].split(':');
        if (local == clientPort && remote == serverPort) n += queues.value(0).toLongLong(nullptr, 16); // tx
        if (local == serverPort && remote == clientPort) n += queues.value(1).toLongLong(nullptr, 16); // rx
    }
    return n;
}

class SlowPeer : public QObject {
public:
    // rate: bytes a second; 0 reads nothing, a negative rate reads without limit.
    explicit SlowPeer(qint64 rate, QObject *parent = nullptr) : QObject(parent), m_rate(rate)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_tick.setInterval(5);
        connect(&m_tick, &QTimer::timeout, this, [this] { readSome(); });
    }

    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()); }
    void setRate(qint64 rate)
    {
        m_rate = rate;
        m_budget = 0;
        m_clock.restart();
    }

    // Bytes taken in since the handshake.
    qint64 consumed() const { return m_consumed; }
    // Bytes the client has handed to its kernel so far: taken in, waiting in
    // Qt's read buffer here, or held by the kernel in between.
    qint64 clientBytesWritten() const
    {
        if (!m_socket) return 0;
        return m_consumed + m_socket->bytesAvailable()
               + kernelQueuedBetween(m_socket->peerPort(), m_server.serverPort());
    }
    // Every frame of at most 4 KiB, as text, in order.
    QStringList smallFrames;
    int framesStartingWith(const QString &prefix) const
    {
        int n = 0;
        for (const QString &f : smallFrames)
            if (f.startsWith(prefix)) ++n;
        return n;
    }
    qint64 bigFrames = 0; // frames above 4 KiB (chunks)
    int pings = 0;        // pings read (and answered)
    int connections = 0;  // connections accepted
    bool connected() const { return m_socket && m_open; }
    // Sends one text frame to the client, as the box would: at once, however
    // slowly this end reads.
    void send(const QByteArray &text)
    {
        if (!m_socket || !m_open) return;
        QByteArray head(1, char(0x81));
        if (text.size() < 126) {
            head += char(text.size());
        } else {
            head += char(126);
            head += char((text.size() >> 8) & 0xFF);
            head += char(text.size() & 0xFF);
        }
        m_socket->write(head + text);
    }
    void drop()
    {
        if (m_socket) m_socket->abort();
    }

private:
    void accept()
    {
        QTcpSocket *s = m_server.nextPendingConnection();
        ++connections;
        if (m_socket) m_socket->deleteLater();
        m_socket = s;
        m_open = false;
        m_request.clear();
        m_frame = {};
        connect(s, &QTcpSocket::readyRead, this, [this, s] {
            if (s == m_socket && !m_open) handshake();
        });
    }

    void handshake()
    {
        m_request += m_socket->readAll();
        if (!m_request.contains("\r\n\r\n")) return;
        QByteArray key;
        for (const QByteArray &line : m_request.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
        m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        const QByteArray rest = m_request.mid(m_request.indexOf("\r\n\r\n") + 4);
        m_open = true;
        send(R"({"type": "edge_ai_state", "on": true})");
        m_socket->setReadBufferSize(64 * 1024);
        m_consumed += rest.size();
        parse(rest);
        setRate(m_rate);
        m_tick.start();
    }

    void readSome()
    {
        if (!m_socket || !m_open) return;
        qint64 allowed = m_socket->bytesAvailable();
        if (m_rate >= 0) {
            m_budget += m_rate * m_clock.restart() / 1000;
            allowed = std::min(allowed, m_budget);
        }
        if (allowed <= 0) return;
        const QByteArray bytes = m_socket->read(allowed);
        m_consumed += bytes.size();
        if (m_rate >= 0) m_budget -= bytes.size();
        parse(bytes);
    }

    // A client frame: header, mask, payload (masked).
    struct Frame {
        QByteArray head;
        qint64 need = 2;
        qint64 payloadLeft = -1; // -1: in the header
        qint64 pos = 0;
        unsigned char mask[4] = {};
        bool keep = false;
        QByteArray text;
    };

    void parse(const QByteArray &bytes)
    {
        Frame &f = m_frame;
        qsizetype i = 0;
        while (i < bytes.size()) {
            if (f.payloadLeft < 0) {
                f.head.append(bytes[i++]);
                if (f.head.size() == 2) {
                    const int len7 = f.head[1] & 0x7F;
                    f.need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((f.head[1] & 0x80) ? 4 : 0);
                }
                if (f.head.size() < f.need) continue;
                const auto *h = reinterpret_cast<const unsigned char *>(f.head.constData());
                qint64 len = h[1] & 0x7F;
                int p = 2;
                if (len == 126) { len = (qint64(h[2]) << 8) | h[3]; p = 4; }
                else if (len == 127) { len = 0; for (int b = 0; b < 8; ++b) len = (len << 8) | h[2 + b]; p = 10; }
                for (int b = 0; b < 4; ++b) f.mask[b] = (h[1] & 0x80) ? h[p + b] : 0;
                f.payloadLeft = len;
                f.pos = 0;
                f.keep = len <= 4096;
                f.text.clear();
            } else {
                const qint64 take = std::min<qint64>(f.payloadLeft, bytes.size() - i);
                if (f.keep)
                    for (qint64 j = 0; j < take; ++j, ++f.pos) f.text.append(char(bytes[i + j] ^ f.mask[f.pos & 3]));
                i += take;
                f.payloadLeft -= take;
            }
            if (f.payloadLeft == 0) {
                const int opcode = f.head[0] & 0x0F;
                if (opcode == 0x1) {
                    if (f.keep) smallFrames.append(QString::fromUtf8(f.text));
                    else ++bigFrames;
                } else if (opcode == 0x9) {
                    // A ping is answered once it has been read, behind everything sent before it.
                    ++pings;
                    m_socket->write(QByteArray(1, char(0x8A)) + char(f.text.size()) + f.text);
                }
                f = Frame();
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    bool m_open = false;
    QByteArray m_request;
    Frame m_frame;
    qint64 m_rate;
    qint64 m_budget = 0;
    qint64 m_consumed = 0;
    QElapsedTimer m_clock;
    QTimer m_tick;
};

} // namespace vesk::test
