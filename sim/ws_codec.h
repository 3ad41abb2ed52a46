#pragma once

// The byte-level half of the simulator's RFC 6455 server: the opening
// handshake and the frame format. No sockets here, so every rule can be
// exercised on plain byte arrays.

#include <QByteArray>
#include <QString>

namespace ws {

enum class Opcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

enum CloseCode : quint16 {
    NormalClosure = 1000,
    ProtocolError = 1002,
    InvalidPayload = 1007,
    MessageTooBig = 1009,
};

QByteArray acceptKey(const QByteArray &clientKey);

// Server frames are never masked and never fragmented.
QByteArray encodeFrame(Opcode opcode, const QByteArray &payload);
QByteArray encodeClose(quint16 code, const QByteArray &reason = {});

bool isValidUtf8(const char *data, qsizetype size);

struct HandshakeResult {
    enum class Status { Incomplete, Accepted, Rejected };
    Status status = Status::Incomplete;
    QByteArray response;   // what to write back (101, or an HTTP error)
    qsizetype consumed = 0; // bytes of the request, the blank line included
};

// Reads the client's HTTP upgrade request from the front of `buffer`.
HandshakeResult parseHandshake(const QByteArray &buffer);

struct Frame {
    bool fin = false;
    Opcode opcode = Opcode::Continuation;
    QByteArray payload; // already unmasked
};

// Cuts client frames out of a growing byte stream. The buffer is read
// through an offset and compacted only once the consumed part dominates,
// so a stream of large frames costs linear time.
class FrameReader
{
public:
    enum class Status { NeedMore, GotFrame, Failed };

    explicit FrameReader(qint64 maxPayload);

    void append(const QByteArray &bytes);
    Status next(Frame &frame);

    quint16 failureCode() const { return m_failureCode; }
    QByteArray failureReason() const { return m_failureReason; }

private:
    Status fail(quint16 code, const char *reason);
    void compact();

    QByteArray m_buffer;
    qsizetype m_offset = 0;
    qint64 m_maxPayload;
    quint16 m_failureCode = 0;
    QByteArray m_failureReason;
};

} // namespace ws
