#pragma once

// A small RFC 6455 server on QTcpServer. Not QWebSocketServer: that one
// answers every ping by itself and always reads the socket dry, and the
// simulator must be able to do neither.

#include "ws_codec.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;
struct SimSettings;

class WsConnection : public QObject
{
    Q_OBJECT
public:
    WsConnection(QTcpSocket *socket, const SimSettings *settings, QObject *parent);

    bool isOpen() const { return m_state == State::Open; }
    void sendText(const QByteArray &utf8);
    // Ends the TCP connection at once, without a close frame.
    void abort();
    void setReadRate(qint64 bytesPerSecond);

signals:
    void opened();
    void textReceived(const QByteArray &utf8);
    void binaryReceived(const QByteArray &bytes);
    void closed();

private:
    enum class State { Handshake, Open, Closing, Closed };

    void onReadyRead();
    void onSlowReadTick();
    void consume(const QByteArray &bytes);
    void consumeHandshake(const QByteArray &bytes);
    void processFrames();
    void handleFrame(ws::Frame &frame);
    void deliverMessage(ws::Opcode opcode, const QByteArray &payload);
    void answerClose(const QByteArray &payload);
    void failConnection(quint16 code, const QByteArray &reason);
    void onDisconnected();

    QTcpSocket *m_socket;
    const SimSettings *m_settings;
    State m_state = State::Handshake;
    QByteArray m_request;
    ws::FrameReader m_reader;
    std::optional<ws::Opcode> m_fragmentOpcode;
    QByteArray m_fragment;
    QTimer *m_slowReadTimer;
    qint64 m_readRate = 0;
    double m_readAllowance = 0;
};

class WsServer : public QObject
{
    Q_OBJECT
public:
    WsServer(const SimSettings *settings, QObject *parent);

    bool listen(quint16 port);
    quint16 port() const;
    QString errorString() const;

    void abortAll();
    void setReadRate(qint64 bytesPerSecond);
    void broadcastText(const QByteArray &utf8);

signals:
    // Emitted at TCP accept, before the handshake, so that the receiver
    // can connect to the connection's signals before any message arrives.
    void connectionAccepted(WsConnection *connection);

private:
    void onNewConnection();

    QTcpServer *m_server;
    const SimSettings *m_settings;
    QList<QPointer<WsConnection>> m_connections;
};
