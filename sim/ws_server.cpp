/*
 * Accepts loopback connections and runs each through handshake, open and closing states, with
 * settings that can slow, silence or break it. Socket bytes arrive through onReadyRead() or, when
 * a read rate is set, through onSlowReadTick(); both feed consume(), which passes them to the
 * handshake parser or the frame reader. Complete messages leave as signals. A disconnect, whether
 * by abort() or the peer, ends in onDisconnected(), which emits closed() once and schedules
 * deletion, so the server holds guarded pointers. The settings are shared by pointer and must
 * outlive the connections.
 */
#include "ws_server.h"

#include "sim_settings.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#elif defined(Q_OS_UNIX)
#include <sys/socket.h>
#endif

namespace {

// Large enough for the biggest upload chunk message with room to spare.
constexpr qint64 kMaxMessageBytes = 64LL * 1024 * 1024;
constexpr int kSlowReadTickMs = 50;
constexpr int kSmallReceiveWindow = 16 * 1024;
constexpr int kLargeReceiveWindow = 4 * 1024 * 1024;

qint64 slowReadBufferSize(qint64 bytesPerSecond)
{
    // One tick's worth of bytes: 100000 bytes per second gives 5000. The lower bound matters
    // because Qt takes a size of 0 as an unlimited buffer.
    return std::clamp<qint64>(bytesPerSecond * kSlowReadTickMs / 1000, 256, 1024 * 1024);
}

} // namespace

WsConnection::WsConnection(QTcpSocket *socket, const SimSettings *settings, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_settings(settings)
    , m_reader(kMaxMessageBytes)
    , m_slowReadTimer(new QTimer(this))
{
    m_socket->setParent(this);
    m_slowReadTimer->setInterval(kSlowReadTickMs);
    connect(m_slowReadTimer, &QTimer::timeout, this, &WsConnection::onSlowReadTick);
    connect(m_socket, &QTcpSocket::readyRead, this, &WsConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &WsConnection::onDisconnected);
    setReadRate(settings->slowReadBytesPerSec);
}

void WsConnection::sendText(const QByteArray &utf8)
{
    if (m_state != State::Open)
        return;
    m_socket->write(ws::encodeFrame(ws::Opcode::Text, utf8));
}

void WsConnection::abort()
{
    if (m_state == State::Closed)
        return;
    // A zero linger time turns the close into a reset, as when a cable is
    // pulled mid-transfer and the box's stack gives up on the connection.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor >= 0) {
        const linger resetAtOnce{1, 0};
#if defined(Q_OS_WIN)
        ::setsockopt(SOCKET(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&resetAtOnce),
                     sizeof resetAtOnce);
#elif defined(Q_OS_UNIX)
        ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &resetAtOnce, sizeof resetAtOnce);
#endif
    }
    m_socket->abort();
    // abort() normally reports the disconnect itself; make sure it is reported once.
    onDisconnected();
}

void WsConnection::setReadRate(qint64 bytesPerSecond)
{
    m_readRate = bytesPerSecond;
    if (m_readRate > 0) {
        // A bounded Qt buffer makes Qt stop taking bytes from the kernel, and a
        // small kernel window makes the client's sends back up soon after.
        m_socket->setReadBufferSize(slowReadBufferSize(m_readRate));
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kSmallReceiveWindow);
        // Credit saved under an earlier rate is dropped, so a change starts without a burst.
        m_readAllowance = 0;
        m_slowReadTimer->start();
    } else {
        m_slowReadTimer->stop();
        m_socket->setReadBufferSize(0);
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kLargeReceiveWindow);
        // Bytes already buffered during slow reading may raise no new readyRead, so one read is
        // queued. Running it from the event loop also lets the constructor's caller connect its
        // slots before a message is delivered.
        QTimer::singleShot(0, this, &WsConnection::onReadyRead);
    }
}

void WsConnection::onReadyRead()
{
    if (m_readRate > 0 || m_state == State::Closed)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (!bytes.isEmpty())
        consume(bytes);
}

void WsConnection::onSlowReadTick()
{
    if (m_state == State::Closed)
        return;
    // Credit grows by one tick's share and fractions carry over. At 100 bytes per second a tick
    // adds 5, capped at 10, so an idle spell cannot save up a burst; at 5 bytes per second it adds
    // 0.25, and the cap's floor of 1.0 lets one byte through every fourth tick.
    const double perTick = double(m_readRate) * kSlowReadTickMs / 1000.0;
    m_readAllowance = std::min(m_readAllowance + perTick, std::max(perTick * 2, 1.0));
    const qint64 wanted = std::min<qint64>(qint64(m_readAllowance), m_socket->bytesAvailable());
    // A read of at least one byte also lets Qt fill its bounded buffer again.
    const QByteArray bytes = m_socket->read(std::max<qint64>(wanted, 0));
    m_readAllowance -= double(bytes.size());
    if (!bytes.isEmpty())
        consume(bytes);
}

void WsConnection::consume(const QByteArray &bytes)
{
    if (m_state == State::Handshake) {
        consumeHandshake(bytes);
        return;
    }
    if (m_state != State::Open)
        return;
    m_reader.append(bytes);
    processFrames();
}

void WsConnection::consumeHandshake(const QByteArray &bytes)
{
    m_request.append(bytes);
    const ws::HandshakeResult result = ws::parseHandshake(m_request);
    switch (result.status) {
    case ws::HandshakeResult::Status::Incomplete:
        return;
    case ws::HandshakeResult::Status::Rejected:
        m_state = State::Closing;
        m_socket->write(result.response);
        m_socket->disconnectFromHost();
        return;
    case ws::HandshakeResult::Status::Accepted:
        break;
    }
    m_socket->write(result.response);
    // Set before opened() is emitted, because sendText() drops anything sent in another state.
    m_state = State::Open;
    const QByteArray rest = m_request.mid(result.consumed);
    m_request.clear();
    emit opened();
    // A slot of opened() may have ended the connection, so the state is read again. Frames sent
    // right behind the request are handled now, as no further bytes may come to trigger it.
    if (m_state == State::Open && !rest.isEmpty()) {
        m_reader.append(rest);
        processFrames();
    }
}

void WsConnection::processFrames()
{
    ws::Frame frame;
    // Handling a frame can end the connection, and frames still buffered after that are ignored.
    while (m_state == State::Open) {
        switch (m_reader.next(frame)) {
        case ws::FrameReader::Status::NeedMore:
            return;
        case ws::FrameReader::Status::Failed:
            failConnection(m_reader.failureCode(), m_reader.failureReason());
            return;
        case ws::FrameReader::Status::GotFrame:
            handleFrame(frame);
            break;
        }
    }
}

void WsConnection::handleFrame(ws::Frame &frame)
{
    // Control frames return without touching m_fragment, so a ping between two fragments does not
    // disturb the message.
    switch (frame.opcode) {
    case ws::Opcode::Ping:
        if (!m_settings->noPong)
            m_socket->write(ws::encodeFrame(ws::Opcode::Pong, frame.payload));
        return;
    case ws::Opcode::Pong:
        return;
    case ws::Opcode::Close:
        answerClose(frame.payload);
        return;
    case ws::Opcode::Text:
    case ws::Opcode::Binary:
        if (m_fragmentOpcode) {
            failConnection(ws::ProtocolError, "new message inside a fragmented one");
            return;
        }
        if (frame.fin) {
            deliverMessage(frame.opcode, frame.payload);
            return;
        }
        m_fragmentOpcode = frame.opcode;
        m_fragment = std::move(frame.payload);
        return;
    case ws::Opcode::Continuation:
        if (!m_fragmentOpcode) {
            failConnection(ws::ProtocolError, "continuation without a message");
            return;
        }
        // The reader limits single frames; this limits their sum, or many small fragments could
        // grow without bound.
        if (m_fragment.size() + frame.payload.size() > kMaxMessageBytes) {
            failConnection(ws::MessageTooBig, "message too big");
            return;
        }
        m_fragment.append(frame.payload);
        if (frame.fin) {
            const ws::Opcode opcode = *m_fragmentOpcode;
            // The fragment state is cleared before delivery, so slots run with the connection
            // ready for a new message.
            const QByteArray message = std::move(m_fragment);
            m_fragment = QByteArray();
            m_fragmentOpcode.reset();
            deliverMessage(opcode, message);
        }
        return;
    }
}

void WsConnection::deliverMessage(ws::Opcode opcode, const QByteArray &payload)
{
    if (opcode == ws::Opcode::Binary) {
        emit binaryReceived(payload);
        return;
    }
    // Tested on the joined message, as a character may be split between two fragments.
    if (!ws::isValidUtf8(payload.constData(), payload.size())) {
        failConnection(ws::InvalidPayload, "text message is not UTF-8");
        return;
    }
    emit textReceived(payload);
}

void WsConnection::answerClose(const QByteArray &payload)
{
    if (payload.size() == 1) {
        failConnection(ws::ProtocolError, "close payload of one byte");
        return;
    }
    // Echo the peer's status code, as the closing handshake asks.
    m_socket->write(ws::encodeFrame(ws::Opcode::Close, payload.left(2)));
    // The state changes before disconnectFromHost(), which may report the disconnect at once; set
    // afterwards, it would overwrite Closed. Data already written is still sent first.
    m_state = State::Closing;
    m_socket->disconnectFromHost();
}

void WsConnection::failConnection(quint16 code, const QByteArray &reason)
{
    m_socket->write(ws::encodeClose(code, reason));
    m_state = State::Closing;
    m_socket->disconnectFromHost();
}

void WsConnection::onDisconnected()
{
    if (m_state == State::Closed)
        return;
    m_state = State::Closed;
    m_slowReadTimer->stop();
    emit closed();
    // Deferred, because this may run inside a call on this object or its socket.
    deleteLater();
}

WsServer::WsServer(const SimSettings *settings, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_settings(settings)
{
    connect(m_server, &QTcpServer::newConnection, this, &WsServer::onNewConnection);
}

bool WsServer::listen(quint16 port)
{
    // With port 0 the system picks a free one, which port() then reports.
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 WsServer::port() const
{
    return m_server->serverPort();
}

QString WsServer::errorString() const
{
    return m_server->errorString();
}

void WsServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *connection = new WsConnection(socket, m_settings, this);
        // Entries of deleted connections have turned null and are cleared out here, so the list
        // does not keep growing.
        m_connections.removeAll(nullptr);
        m_connections.append(connection);
        // Tied to the connection as context, so the timer does nothing once that is deleted.
        if (m_settings->dropAfterMs > 0)
            QTimer::singleShot(m_settings->dropAfterMs, connection, &WsConnection::abort);
        emit connectionAccepted(connection);
    }
}

void WsServer::abortAll()
{
    // A copy is walked, because abort() emits closed() and slots may run code that changes the
    // list.
    const auto connections = m_connections;
    for (const QPointer<WsConnection> &connection : connections) {
        if (connection)
            connection->abort();
    }
}

void WsServer::setReadRate(qint64 bytesPerSecond)
{
    // Reaches only connections that exist now; later ones take their rate from the settings in
    // their constructor.
    for (const QPointer<WsConnection> &connection : std::as_const(m_connections)) {
        if (connection)
            connection->setReadRate(bytesPerSecond);
    }
}

void WsServer::broadcastText(const QByteArray &utf8)
{
    for (const QPointer<WsConnection> &connection : std::as_const(m_connections)) {
        if (connection && connection->isOpen())
            connection->sendText(utf8);
    }
}
