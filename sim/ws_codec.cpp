/*
 * Turns raw bytes into WebSocket handshakes and frames, and messages back into bytes.
 * parseHandshake() is given the whole request gathered so far until it accepts or rejects; what
 * follows the consumed bytes belongs to a FrameReader. There append() adds bytes and next() is
 * called repeatedly, yielding one unmasked frame at a time until it needs more input or fails.
 * Outgoing frames are built by encodeFrame(), also used by encodeClose().
 */
#include "ws_codec.h"

#include <QCryptographicHash>
#include <QList>

#include <cstring>

namespace ws {

namespace {

constexpr qsizetype kMaxRequestBytes = 16 * 1024;
constexpr qsizetype kCompactThreshold = 1024 * 1024;

QByteArray httpError(const QByteArray &status, const QByteArray &extraHeaders = {})
{
    return "HTTP/1.1 " + status + "\r\n" + extraHeaders
           + "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

HandshakeResult rejected(const QByteArray &response)
{
    HandshakeResult result;
    result.status = HandshakeResult::Status::Rejected;
    result.response = response;
    return result;
}

// Compares whole comma-separated items without regard to case, so the value "keep-alive, Upgrade"
// contains the token "upgrade".
bool hasToken(const QByteArray &headerValue, const QByteArray &token)
{
    const QList<QByteArray> parts = headerValue.split(',');
    for (const QByteArray &part : parts) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QByteArray acceptKey(const QByteArray &clientKey)
{
    // A constant fixed by RFC 6455; with any other value clients would refuse the handshake.
    static const QByteArray guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return QCryptographicHash::hash(clientKey + guid, QCryptographicHash::Sha1).toBase64();
}

QByteArray encodeFrame(Opcode opcode, const QByteArray &payload)
{
    QByteArray frame;
    const quint64 length = quint64(payload.size());
    // Ten spare bytes cover the largest header: two basic bytes plus an eight-byte length.
    frame.reserve(payload.size() + 10);
    frame.append(char(0x80 | quint8(opcode)));
    // The shortest length form is chosen, high byte first: a payload of 300 bytes is announced as
    // 126, 0x01, 0x2C.
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xFFFF) {
        frame.append(char(126));
        frame.append(char(length >> 8));
        frame.append(char(length & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

QByteArray encodeClose(quint16 code, const QByteArray &reason)
{
    QByteArray payload;
    payload.append(char(code >> 8));
    payload.append(char(code & 0xFF));
    // Control frames carry at most 125 bytes.
    payload.append(reason.left(123));
    return encodeFrame(Opcode::Close, payload);
}

bool isValidUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        quint32 lowest;
        quint32 cp;
        // The lead byte gives the number of continuation bytes and the lowest code point that
        // needs this many. For C0 80 the result is 0, below 0x80, so it is rejected as overlong.
        if ((c & 0xE0) == 0xC0) {
            extra = 1; lowest = 0x80; cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2; lowest = 0x800; cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3; lowest = 0x10000; cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off at the end is invalid, so callers must pass a complete text and not a
        // fragment.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
        if (cp < lowest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

HandshakeResult parseHandshake(const QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Without the blank line the request is incomplete and the caller retries with more bytes; the
    // size limit keeps a client that never ends its headers from growing the buffer forever.
    if (headerEnd < 0) {
        if (buffer.size() > kMaxRequestBytes)
            return rejected(httpError("431 Request Header Fields Too Large"));
        return {};
    }

    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET" || !requestLine[2].startsWith("HTTP/1."))
        return rejected(httpError("400 Bad Request"));

    QByteArray upgrade, connection, key, version;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value;
        else if (name == "connection")
            connection = value;
        else if (name == "sec-websocket-key")
            key = value;
        else if (name == "sec-websocket-version")
            version = value;
    }

    // The key must decode to 16 bytes, as RFC 6455 demands. A missing upgrade, connection or key
    // header leaves its value empty and fails here too.
    if (!hasToken(upgrade, "websocket") || !hasToken(connection, "upgrade")
        || QByteArray::fromBase64(key).size() != 16)
        return rejected(httpError("400 Bad Request"));
    if (version != "13")
        return rejected(httpError("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n"));

    HandshakeResult result;
    result.status = HandshakeResult::Status::Accepted;
    result.consumed = headerEnd + 4;
    result.response = "HTTP/1.1 101 Switching Protocols\r\n"
                      "Upgrade: websocket\r\n"
                      "Connection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: " + acceptKey(key) + "\r\n\r\n";
    return result;
}

FrameReader::FrameReader(qint64 maxPayload)
    : m_maxPayload(maxPayload)
{
}

void FrameReader::append(const QByteArray &bytes)
{
    m_buffer.append(bytes);
}

FrameReader::Status FrameReader::next(Frame &frame)
{
    // A failure is permanent: later calls return it again without looking at the buffer.
    if (m_failureCode != 0)
        return Status::Failed;

    const qsizetype available = m_buffer.size() - m_offset;
    if (available < 2) {
        compact();
        return Status::NeedMore;
    }
    // Points into m_buffer, so it holds only until append() or compact() changes the buffer.
    const auto *head = reinterpret_cast<const unsigned char *>(m_buffer.constData() + m_offset);
    const bool fin = head[0] & 0x80;
    const quint8 opcodeBits = head[0] & 0x0F;
    if (head[0] & 0x70)
        return fail(ProtocolError, "reserved bits set without an extension");
    const bool isControl = opcodeBits & 0x08;
    if (opcodeBits > 0x2 && !(opcodeBits >= 0x8 && opcodeBits <= 0xA))
        return fail(ProtocolError, "unknown opcode");
    if (!(head[1] & 0x80))
        return fail(ProtocolError, "client frame not masked");

    qsizetype headerSize = 2;
    quint64 length = head[1] & 0x7F;
    if (length == 126) {
        headerSize += 2;
        if (available < headerSize)
            return Status::NeedMore;
        length = (quint64(head[2]) << 8) | head[3];
    } else if (length == 127) {
        headerSize += 8;
        if (available < headerSize)
            return Status::NeedMore;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | head[2 + i];
        if (length >> 63)
            return fail(ProtocolError, "frame length out of range");
    }
    if (isControl && (length > 125 || !fin))
        return fail(ProtocolError, "bad control frame");
    // Checked as soon as the length is known, before the payload is awaited, so a reader does not
    // wait for an oversized frame to arrive. It also bounds the length for the additions and casts
    // below.
    if (length > quint64(m_maxPayload))
        return fail(MessageTooBig, "frame too big");

    const unsigned char *mask = head + headerSize;
    headerSize += 4;
    // Nothing has been consumed yet, so the next call parses the same header again once more bytes
    // are there.
    if (quint64(available) < quint64(headerSize) + length)
        return Status::NeedMore;

    frame.fin = fin;
    frame.opcode = Opcode(opcodeBits);
    frame.payload.resize(qsizetype(length));
    const unsigned char *src = head + headerSize;
    auto *dst = reinterpret_cast<unsigned char *>(frame.payload.data());
    // The four mask bytes repeat over the payload: byte 5 uses mask[1].
    for (qsizetype i = 0; i < qsizetype(length); ++i)
        dst[i] = src[i] ^ mask[i & 3];

    m_offset += headerSize + qsizetype(length);
    compact();
    return Status::GotFrame;
}

FrameReader::Status FrameReader::fail(quint16 code, const char *reason)
{
    m_failureCode = code;
    m_failureReason = reason;
    return Status::Failed;
}

// Dropping the consumed front moves the rest down, so it waits until at least half the buffer, or
// 1 MiB, is consumed: at offset 400 of 1000 bytes nothing moves, at 600 the last 400 do.
void FrameReader::compact()
{
    if (m_offset == 0)
        return;
    if (m_offset == m_buffer.size()) {
        m_buffer.resize(0);
        m_offset = 0;
    } else if (m_offset >= kCompactThreshold || m_offset * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

} // namespace ws
